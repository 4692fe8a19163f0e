// Little-endian loads and stores of on-disk and on-wire fields, and GUIDs in their stored form.
// Bytes are assembled one by one, so any address and any host byte order will do.
#pragma once

#include <cstddef>
#include <cstring>

#include "Types.h"

namespace ByteOrder {

inline UINT16 LE16(const void* at)
{
    const UINT8* p = static_cast<const UINT8*>(at);
    return static_cast<UINT16>(p[0] | (p[1] << 8));
}
inline UINT32 LE32(const void* at)
{
    const UINT8* p = static_cast<const UINT8*>(at);
    return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
           (static_cast<UINT32>(p[3]) << 24);
}
inline UINT64 LE64(const void* at)
{
    const UINT8* p = static_cast<const UINT8*>(at);
    return static_cast<UINT64>(LE32(p)) | (static_cast<UINT64>(LE32(p + 4)) << 32);
}

inline void PutLE16(void* at, UINT16 value)
{
    UINT8* p = static_cast<UINT8*>(at);
    p[0] = static_cast<UINT8>(value);
    p[1] = static_cast<UINT8>(value >> 8);
}
inline void PutLE32(void* at, UINT32 value)
{
    UINT8* p = static_cast<UINT8*>(at);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<UINT8>(value >> (8 * i));
}
inline void PutLE64(void* at, UINT64 value)
{
    UINT8* p = static_cast<UINT8*>(at);
    PutLE32(p, static_cast<UINT32>(value));
    PutLE32(p + 4, static_cast<UINT32>(value >> 32));
}

// A GUID as stored on disk: the first three fields little-endian, the last eight bytes as they stand.
inline _GUID GuidLE(const void* at)
{
    const UINT8* p = static_cast<const UINT8*>(at);
    _GUID id;
    id.Data1 = LE32(p);
    id.Data2 = LE16(p + 4);
    id.Data3 = LE16(p + 6);
    std::memcpy(id.Data4, p + 8, 8);
    return id;
}
inline void PutGuidLE(void* at, const _GUID& id)
{
    UINT8* p = static_cast<UINT8*>(at);
    PutLE32(p, id.Data1);
    PutLE16(p + 4, id.Data2);
    PutLE16(p + 6, id.Data3);
    std::memcpy(p + 8, id.Data4, 8);
}

inline bool IsZero(const void* at, size_t count)
{
    const UINT8* p = static_cast<const UINT8*>(at);
    for (size_t i = 0; i < count; ++i) {
        if (p[i])
            return false;
    }
    return true;
}

}  // namespace ByteOrder
