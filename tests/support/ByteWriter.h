// Writes little-endian fields into a byte image that a test builds (a disk image, a record); the
// image grows to take a field written past its end.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ByteOrder.h"

class ByteWriter {
public:
    explicit ByteWriter(std::vector<UINT8>& image) : m_Image(image) {}

    ByteWriter& U8(size_t at, UINT8 value)
    {
        *Room(at, 1) = value;
        return *this;
    }
    ByteWriter& U16(size_t at, UINT16 value)
    {
        ByteOrder::PutLE16(Room(at, 2), value);
        return *this;
    }
    ByteWriter& U32(size_t at, UINT32 value)
    {
        ByteOrder::PutLE32(Room(at, 4), value);
        return *this;
    }
    ByteWriter& U64(size_t at, UINT64 value)
    {
        ByteOrder::PutLE64(Room(at, 8), value);
        return *this;
    }
    ByteWriter& Guid(size_t at, const _GUID& id)
    {
        ByteOrder::PutGuidLE(Room(at, 16), id);
        return *this;
    }
    ByteWriter& Bytes(size_t at, const void* data, size_t count)
    {
        if (count)
            std::memcpy(Room(at, count), data, count);
        return *this;
    }
    ByteWriter& Text(size_t at, const std::string& text) { return Bytes(at, text.data(), text.size()); }

private:
    UINT8* Room(size_t at, size_t count)
    {
        if (m_Image.size() < at + count)
            m_Image.resize(at + count, 0);
        return m_Image.data() + at;
    }
    std::vector<UINT8>& m_Image;
};
