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

// The common road of a driver's attacher: a new Manager mounted on the device, then the file
// system that make() builds over it and start() brings up; each is deleted again when its own
// step fails, and *service is set only on success.
template <class Manager, class Boot, class Service, class Make, class Start>
UINT32 AttachVolume(IBlockDevice* device, Boot boot, Service** service, Make make, Start start)
{
    Manager* manager = new Manager;
    UINT32 result = manager->MountVolume(device, boot);
    if (result) {
        delete manager;
        return result;
    }
    auto* fileSystem = make(manager);
    result = start(fileSystem, manager);
    if (result) {
        delete fileSystem;
        return result;
    }
    *service = fileSystem;
    return 0;
}

}  // namespace DriverDevice
