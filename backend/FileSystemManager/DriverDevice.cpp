// The attachers' device helpers.
#include "FileSystemManager/DriverDevice.h"

#include <cstring>

namespace DriverDevice {

bool ReadProfile(IBlockDevice* device, IBlockDevice::_DEVICE_PROFILE* profile)
{
    // Cleared before the device is even checked, so a caller sees a zeroed profile on any failure.
    std::memset(profile, 0, sizeof(*profile));
    return device && device->GetProfile(profile) && profile->BytesPerSector;
}

const UINT8* BootSector(IBlockDevice* device, const void* given, std::vector<UINT8>& holder, UINT32* result)
{
    *result = 0;
    if (given)
        return static_cast<const UINT8*>(given);
    // Sector sizes outside 512 to 65536 bytes are refused before anything is allocated or read.
    UINT32 bytes = device->GetBytesPerSector();
    if (bytes < 512 || bytes > 65536) {
        *result = ORBK_ERR_INVALID_PARAMETER;
        return nullptr;
    }
    holder.assign(bytes, 0);
    *result = device->ReadAbsolute(0, holder.data(), 1);
    // On success the returned pointer lives in holder, so it stays valid only while holder is
    // neither changed nor destroyed.
    return *result ? nullptr : holder.data();
}

}  // namespace DriverDevice
