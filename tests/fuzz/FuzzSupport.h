// Helpers shared by the fuzz targets: exact-size copies of the input (so a read past its end is
// caught), a block device over a byte image, and a scripted connection.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HttpResponser.h"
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

// A block device over a byte image, its last sector filled up with zeros; a read that reaches past
// the image fails with 38, as at the end of a real disk.
class MemoryBlockDevice : public IBlockDevice {
public:
    MemoryBlockDevice(const uint8_t* data, size_t size, UINT32 sectorSize)
        : m_Image(data, data + size), m_uSector(sectorSize)
    {
        m_Image.resize((size + sectorSize - 1) / sectorSize * sectorSize);
    }

    UINT64 SectorCount() const { return m_Image.size() / m_uSector; }

    UINT32 Lock() override { return 1; }
    UINT32 Unlock() override { return 1; }
    UINT32 Flush() override { return 0; }
    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override
    {
        UINT64 sectors = SectorCount();
        if (sector > sectors || count > sectors - sector)
            return ORBK_ERR_HANDLE_EOF;
        if (count)
            std::memcpy(buffer, m_Image.data() + sector * m_uSector, static_cast<size_t>(count) * m_uSector);
        return 0;
    }
    // The readers never write; a write would be a fault.
    UINT32 WriteAbsolute(UINT64, void*, UINT32) override { std::abort(); }
    UINT32 ReadAbsoluteAsync(UINT64, void*, UINT32, BlockCompletion, void*) override { return 50; }
    UINT32 WriteAbsoluteAsync(UINT64, void*, UINT32, BlockCompletion, void*) override { std::abort(); }
    UINT16 GetDiskIndex() override { return 0; }
    void SetDiskIndex(UINT32) override {}
    UINT16 GetAttributes() override { return m_uAttributes; }
    UINT16 SetAttributes(UINT16 set, UINT16 clear) override { return m_uAttributes = (m_uAttributes | set) & ~clear; }
    UINT8 GetSectorsPerTrack() override { return 63; }
    UINT8 GetHeaders() override { return 255; }
    UINT32 GetBytesPerSector() override { return m_uSector; }
    int SetReadOnly(int) override { return 1; }
    UINT32 Restart() override { return 50; }
    int GetProfile(_DEVICE_PROFILE* profile) override
    {
        std::memset(profile, 0, sizeof(*profile));
        profile->TotalSectors = SectorCount();
        profile->BytesPerSector = m_uSector;
        profile->Kind = DEVICE_KIND_DISK;
        profile->Heads = 255;
        profile->SectorsPerTrack = 63;
        profile->Attributes = m_uAttributes;
        return 1;
    }
    void GetDeviceName(CString16& name) override { name = u"/dev/fuzz"; }
    void GetDeviceDesc(CString16& desc) override { desc = u"fuzz image"; }
    int GetSections(std::vector<UINT8>&) override { return 0; }
    INT64 GetDeviceHandle() override { return -1; }

private:
    std::vector<UINT8> m_Image;
    UINT32 m_uSector;
    UINT16 m_uAttributes = 0;
};

// A connection whose reads hand out the given bytes in pieces of a fixed size, then report the
// peer closed. Whatever is sent is dropped.
class Connection : public IHttpResponser {
public:
    Connection(const uint8_t* data, size_t size, size_t piece) : m_Bytes(data, data + size), m_uPiece(piece ? piece : 1)
    {
    }

    BOOL IsHttps() override { return FALSE; }
    void SetHost(UINT32, UINT16) override {}
    void SetTimeout(int) override {}
    void ClearHeader() override {}
    int AddHeader(const char* p) override { return p ? 1 : 0; }
    int RemoveHeader(const char* p) override { return p ? 1 : 0; }
    int FindHeader(const char*, const char*& value) override
    {
        value = nullptr;
        return 0;
    }
    UINT32 Connect(TRANSFER_PROTOCOL) override { return 0; }
    UINT32 SendHeader(const char*) override { return 0; }
    UINT32 SendData(const void*, UINT32) override { return 0; }
    UINT32 ReadResult(void* buffer, int size, int& count) override
    {
        count = Recv(buffer, size);
        return 0;
    }
    UINT32 Close() override { return 0; }
    int GetSocket() override { return -1; }
    BOOL CheckCompression(const char*, const char*) override { return FALSE; }
    BOOL CheckUncompression(const char*) override { return FALSE; }
    int Send(const void*, int length) override { return length; }
    int Recv(void* buffer, int size) override
    {
        if (size <= 0)
            return 0;
        size_t n = std::min({m_Bytes.size() - m_uPosition, m_uPiece, static_cast<size_t>(size)});
        if (n)
            std::memcpy(buffer, m_Bytes.data() + m_uPosition, n);
        m_uPosition += n;
        return static_cast<int>(n);
    }
    BOOL WaitReadable(int) override { return TRUE; }

private:
    std::vector<uint8_t> m_Bytes;
    size_t m_uPiece;
    size_t m_uPosition = 0;
};

}  // namespace Fuzz
