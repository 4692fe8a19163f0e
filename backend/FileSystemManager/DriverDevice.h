// What the file-system drivers' attachers need of the block device they are handed.
#pragma once

#include <vector>

#include "StorageDevice.h"
#include "Types.h"

namespace DriverDevice {

// 84: a cluster, block or position past the end of its data.
constexpr UINT32 ERR_PAST_END = 84;

inline bool IsPowerOfTwo(UINT64 value) { return value && !(value & (value - 1)); }

// The device's profile, cleared first; false when the device has none or reports no sector size.
bool ReadProfile(IBlockDevice* device, IBlockDevice::_DEVICE_PROFILE* profile);

// The boot sector an attacher works from: the one it was given, else the device's first sector
// read into holder. Null with the reason in *result when neither can be had.
const UINT8* BootSector(IBlockDevice* device, const void* given, std::vector<UINT8>& holder, UINT32* result);

}  // namespace DriverDevice
