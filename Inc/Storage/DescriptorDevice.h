// CDescriptorDevice: a read-only block device over a path opened on its own, read past the page
// cache where the kernel allows it, so that what it reads is what the device holds now (another
// descriptor's cached copy, or a partition's writes cached under the partition's node, cannot
// stand in for it). Writes are refused.
#pragma once

#include <sys/stat.h>

#include <string>

#include "CommonBlockDevice.h"

// What a read past the page cache gave: 0 with every byte; 14 without memory for the aligned buffer;
// 38 short of the end; 0xFFFFFFFF for an error, whose errno is Error. Done: the bytes read.
struct AlignedRead {
    UINT32 Result = 0;
    UINT64 Done = 0;
    int Error = 0;
};

// Reads bytes at a byte offset through a descriptor opened for direct I/O, by way of a buffer
// aligned as such reads need (sectorSize, at least a page); the buffer gets them only when all came.
ORBK_API AlignedRead ReadAligned(int handle, UINT64 offset, void* buffer, UINT64 bytes, UINT64 sectorSize);

class ORBK_API CDescriptorDevice : public CCommonBlockDevice {
public:
    // Opens the path read-only (block devices and regular files only) and learns its sector size
    // and size; Opened() tells whether that worked.
    explicit CDescriptorDevice(const std::string& path);
    ~CDescriptorDevice() override;

    bool Opened() const { return m_Handle >= 0; }
    // The opened node's status (its device number, for a block device).
    const struct stat& Status() const { return m_Status; }

    // 0; 38 past the end; 87 for a count or an offset that does not fit; 0xFFFFFFFF for an error.
    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    UINT32 WriteAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    int GetSections(std::vector<UINT8>& sections) override;
    INT64 GetDeviceHandle() override;

private:
    int m_Handle = -1;
    struct stat m_Status {};
};
