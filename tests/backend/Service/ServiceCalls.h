// The disk listing through the numbered functions, for the tests that run the real back-end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Launcher/ToolDevices.h"
#include "QuillmoorService.h"
#include "../HostFS/HostTempTree.h"

namespace ServiceCalls {

// Every disk _1 lists (up to 64).
inline std::vector<_DISK_INFO> Disks()
{
    _ENUM_DISK request;
    _ENUM_DISK::_RETURN reply;
    PrepareReply(request, reply, 64);
    UINT32 answer = _1(&request, &reply);
    EXPECT_TRUE(answer == 0 || answer == 30) << answer;
    return std::vector<_DISK_INFO>(reply.Entries.begin(), reply.Entries.begin() + reply.CountOfEntry);
}

inline std::string DeviceName(const _DISK_INFO& disk)
{
    CHAR16 name[64];
    std::memcpy(name, disk.DeviceName, sizeof(name));
    name[63] = 0;
    return Narrow(name);
}

// The whole path the back end attached the disk by: the record's DeviceName holds its first 63
// units only, and paths under a long temporary folder share those.
inline std::string DiskPath(const _DISK_INFO& disk)
{
    CString16 path;
    EXPECT_EQ(QueryDiskPath(disk.Index, path), 0u) << disk.Index;
    return Narrow(path);
}

// The place a page loaded now shows for a disk (whole) or its partition record of that index: the
// disk's name and size, the entry's start and size.
inline _SHOWN_PLACE ShownPlace(UINT16 disk, bool whole, UINT16 part = 0)
{
    _SHOWN_PLACE place;
    for (const _DISK_INFO& info : Disks()) {
        if (info.Index != disk)
            continue;
        std::memcpy(place.DiskName, info.DeviceName, sizeof(place.DiskName));
        place.DiskSectors = info.TotalSectorCount;
        place.SectorCount = info.TotalSectorCount;
    }
    EXPECT_NE(place.DiskName[0], 0) << "no disk " << disk;
    if (whole)
        return place;
    bool found = false;
    for (const _PART_INFO& record : PartitionRecords(disk)) {
        if (record.Index != part)
            continue;
        place.StartSector = record.StartSector;
        place.SectorCount = record.LastSector - record.StartSector + 1;
        found = true;
    }
    EXPECT_TRUE(found) << "no record " << part << " on disk " << disk;
    return place;
}

// A fresh back-end that sees the machine's disks and the given devices; what _1 then lists.
inline std::vector<_DISK_INFO> StartWith(const std::vector<std::string>& devices)
{
    std::string list;
    for (const auto& device : devices)
        list += device + ",";
    CString16 text = Wide(list);
    EXPECT_EQ(_0(), 1u);
    EXPECT_EQ(_20(text), 0u);
    return Disks();
}

}  // namespace ServiceCalls
