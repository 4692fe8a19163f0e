// Little-endian field access for on-disk partition structures.
#pragma once

#include <cstring>

#include "Types.h"

namespace PartitionBytes {

inline UINT16 LE16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
inline UINT32 LE32(const UINT8* p)
{
    return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
           (static_cast<UINT32>(p[3]) << 24);
}
inline UINT64 LE64(const UINT8* p) { return static_cast<UINT64>(LE32(p)) | (static_cast<UINT64>(LE32(p + 4)) << 32); }

inline void PutLE16(UINT8* p, UINT16 v)
{
    p[0] = static_cast<UINT8>(v);
    p[1] = static_cast<UINT8>(v >> 8);
}
inline void PutLE32(UINT8* p, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<UINT8>(v >> (8 * i));
}
inline void PutLE64(UINT8* p, UINT64 v)
{
    PutLE32(p, static_cast<UINT32>(v));
    PutLE32(p + 4, static_cast<UINT32>(v >> 32));
}

// A GUID as stored on disk: the first three fields little-endian, the last eight bytes as they stand.
inline _GUID GuidLE(const UINT8* p)
{
    _GUID id;
    id.Data1 = LE32(p);
    id.Data2 = LE16(p + 4);
    id.Data3 = LE16(p + 6);
    std::memcpy(id.Data4, p + 8, 8);
    return id;
}

inline bool IsZero(const UINT8* p, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (p[i])
            return false;
    }
    return true;
}

}  // namespace PartitionBytes
