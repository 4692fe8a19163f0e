// A block device held in memory that records every transfer, can be told to fail, and counts
// the live instances, for the composed devices, the providers and the cache holders.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "CommonBlockDevice.h"
#include "MemoryDisk.h"

namespace CountingTest {

struct TransferRecord {
    bool Write;
    UINT64 Sector;
    UINT32 Count;
    bool operator==(const TransferRecord& other) const
    {
        return Write == other.Write && Sector == other.Sector && Count == other.Count;
    }
};

inline std::atomic<int> g_LiveDevices{0};

// The test kit's memory disk, each transfer recorded before it runs.
class CCountingDevice : public OrbkTest::CMemoryDisk {
public:
    // Sector s starts with the tag tagBase + s, so misplaced transfers show.
    CCountingDevice(UINT64 sectors, UINT32 bytesPerSector = 512, UINT64 tagBase = 0)
        : CMemoryDisk(u"counting", sectors, bytesPerSector, 0, 0)
    {
        for (UINT64 s = 0; s < sectors; ++s) {
            UINT64 tag = tagBase + s;
            std::memcpy(Data.data() + s * bytesPerSector, &tag, sizeof(tag));
        }
        ++g_LiveDevices;
    }
    ~CCountingDevice() override { --g_LiveDevices; }

    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override
    {
        Log.push_back({false, sector, count});
        if (FailReads)
            return FailReads;
        ExpectInside(sector, count);
        return CMemoryDisk::ReadAbsolute(sector, buffer, count);
    }
    UINT32 WriteAbsolute(UINT64 sector, void* buffer, UINT32 count) override
    {
        Log.push_back({true, sector, count});
        if (FailWrites)
            return FailWrites;
        ExpectInside(sector, count);
        return CMemoryDisk::WriteAbsolute(sector, buffer, count);
    }
    int GetSections(std::vector<UINT8>& sections) override
    {
        AppendSectionHeader(sections, DEVICE_KIND_DISK, 1);
        _STORAGE_SECTION_ENTRY run{};
        run.Type = 1;
        run.DiskIndex = m_Profile.DiskIndex;
        run.Length = m_Profile.TotalSectors;
        run.MemberLast = m_Profile.TotalSectors - 1;
        AppendSectionEntry(sections, run);
        return 1;
    }
    INT64 GetDeviceHandle() override { return 0; }

    // The first 8 bytes of a sector.
    UINT64 Tag(UINT64 sector) const
    {
        UINT64 tag = 0;
        std::memcpy(&tag, Data.data() + sector * m_Profile.BytesPerSector, sizeof(tag));
        return tag;
    }
    std::vector<TransferRecord> Writes() const
    {
        std::vector<TransferRecord> writes;
        std::copy_if(Log.begin(), Log.end(), std::back_inserter(writes),
                     [](const TransferRecord& r) { return r.Write; });
        return writes;
    }

    std::vector<TransferRecord> Log;
    UINT32 FailReads = 0;   // every read fails with it while nonzero
    UINT32 FailWrites = 0;  // every write fails with it while nonzero

private:
    // Transfers outside the device are a fault of the caller: they must never come here.
    void ExpectInside(UINT64 sector, UINT32 count) const
    {
        const UINT64 total = Sectors();
        EXPECT_LT(sector, total);
        EXPECT_LE(count, total - std::min(sector, total));
    }
};

inline IBlockDevice::_STORAGE_SECTION_ENTRY Section(IBlockDevice* member, UINT64 length, UINT64 start = 0,
                                                    UINT32 type = 1)
{
    IBlockDevice::_STORAGE_SECTION_ENTRY entry{};
    entry.Type = type;
    entry.Member = member;
    entry.Length = length;
    entry.MemberStart = start;
    entry.MemberLast = start + length - 1;
    return entry;
}

// The tags of count sectors of a buffer.
inline std::vector<UINT64> Tags(const std::vector<UINT8>& buffer, UINT32 sectorSize)
{
    std::vector<UINT64> tags;
    for (size_t at = 0; at + sectorSize <= buffer.size(); at += sectorSize) {
        UINT64 tag = 0;
        std::memcpy(&tag, buffer.data() + at, sizeof(tag));
        tags.push_back(tag);
    }
    return tags;
}

}  // namespace CountingTest
