// The caches the file-system readers read through: a cache of provider-made objects keyed by a
// 64-bit id, and a window cache over a block device whose objects are fixed-size units. Objects
// handed out are pinned until released; an unpinned object stays cached on standby until its slot
// is needed.
#pragma once

#include <cstddef>
#include <vector>

#include "StorageDevice.h"
#include "Types.h"

namespace FSCache {

// Makes, activates and disposes of the objects of a cache.
class IObjectProvider {
public:
    virtual ~IObjectProvider() {}
    // A new object for the id; load nonzero to read its content.
    virtual UINT32 CreateObject(UINT64 id, void** object, void* context, int load) = 0;
    // Frees an object the cache drops; by default an array of bytes.
    virtual void DeleteObject(void* object) { delete[] static_cast<UINT8*>(object); }
    virtual UINT32 FlushObject(UINT64, void*, int, int) { return ORBK_ERR_NOT_SUPPORTED; }
    // The object's last pin went.
    virtual void StandbyObject(void*) {}
    // A cached object is handed out again.
    virtual UINT32 ActiveObject(UINT64, void*, void*) { return 0; }
};

class ICacheHolder {
public:
    virtual ~ICacheHolder() {}
    // Pins the id's object; 1359 when every slot holds a pinned object.
    virtual UINT32 QueryObject(UINT64 id, void** object, UINT32* size, void* context, int flag) = 0;
    // Takes one pin; 1 when the id was cached, else 0.
    virtual int ReleaseObject(UINT64 id) = 0;
    // Takes one pin from every pinned object.
    virtual void ReleaseAll() = 0;
    virtual UINT32 Flush(UINT64 id, int first, int second) = 0;
};

// A cache of at most slots objects of the provider (which stays the caller's).
ICacheHolder* CreateSimpleCacheHolder(IObjectProvider* provider, UINT32 objectSize, UINT32 flags, UINT32 slots);

// Units of unitBytes counted from firstSector of the device, for sectorCount sectors, read in
// windows of windowBytes (raised to a whole number of units). A unit that does not lie wholly
// inside the sector count answers 84. Null for sizes that do not fit together.
ICacheHolder* CreateBlockDeviceCacheHolder(IBlockDevice* device, UINT64 firstSector, UINT64 sectorCount,
                                           UINT32 bytesPerSector, UINT32 unitBytes, UINT32 windowBytes);

// 84: a cluster or unit past the end of its data.
constexpr UINT32 ERR_PAST_END = 84;

// Pins the id's object and hands it out as a T; *object stays null on a failure.
template <class T> UINT32 QueryAs(ICacheHolder* cache, UINT64 id, T** object)
{
    *object = nullptr;
    void* found = nullptr;
    UINT32 result = cache->QueryObject(id, &found, nullptr, nullptr, 1);
    if (!result)
        *object = static_cast<T*>(found);
    return result;
}

inline bool IsPowerOfTwo(UINT64 value) { return value && !(value & (value - 1)); }

// The device's profile, cleared first; false when the device has none or reports no sector size.
bool ReadProfile(IBlockDevice* device, IBlockDevice::_DEVICE_PROFILE* profile);

// The boot sector an attacher works from: the one it was given, else the device's first sector
// read into holder. Null with the reason in *result when neither can be had.
const UINT8* BootSector(IBlockDevice* device, const void* given, std::vector<UINT8>& holder, UINT32* result);

}  // namespace FSCache
