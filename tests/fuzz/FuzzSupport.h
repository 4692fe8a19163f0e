// Helpers shared by the fuzz targets: exact-size copies of the input (so a read past its end is
// caught) and a block device over a byte image; the scripted connection is the test kit's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MemoryDisk.h"
#include "StorageDevice.h"
#include "String16.h"
#include "Types.h"

namespace Fuzz {

// Takes control bytes from the front of the input; zero once it runs out.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_pData(data), m_uSize(size) {}
    uint8_t Byte()
    {
        if (!m_uSize)
            return 0;
        --m_uSize;
        return *m_pData++;
    }
    const uint8_t* Data() const { return m_pData; }
    size_t Size() const { return m_uSize; }

private:
    const uint8_t* m_pData;
    size_t m_uSize;
};

// A zero-terminated copy of bytes in a heap block of exactly their length and the zero.
class Text {
public:
    Text(const void* data, size_t size) : m_pBlock(static_cast<char*>(std::malloc(size + 1))), m_uSize(size)
    {
        if (m_pBlock) {
            if (size)
                std::memcpy(m_pBlock, data, size);
            m_pBlock[size] = 0;
        }
    }
    ~Text() { std::free(m_pBlock); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    char* Get() const { return m_pBlock; }
    size_t Size() const { return m_uSize; }

private:
    char* m_pBlock;
    size_t m_uSize;
};

// The bytes read as UTF-16LE units, with a terminating zero unit.
inline std::u16string Units(const uint8_t* data, size_t size)
{
    std::u16string out(size / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return out;
}

// A block device over a byte image (the test kit's memory disk); the readers never write, so a
// write aborts.
inline OrbkTest::CMemoryDisk* NewMemoryDevice(const uint8_t* data, size_t size, UINT32 sectorSize)
{
    auto* device = new OrbkTest::CMemoryDisk(data, size, sectorSize, u"/dev/fuzz");
    device->AbortOnWrite = true;
    return device;
}

}  // namespace Fuzz
