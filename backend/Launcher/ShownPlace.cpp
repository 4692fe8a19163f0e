// The shown place of a Create PV request, found as the disks are now.
#include "Launcher/ShownPlace.h"

#include <cstring>
#include <vector>

#include "Launcher/ToolDevices.h"
#include "Launcher/ToolPreflight.h"
#include "String16.h"

namespace ShownPlace {

namespace {

constexpr int kNameUnits = sizeof(_SHOWN_PLACE::DiskName) / sizeof(CHAR16);

CString16 NameOf(const CHAR16* units)
{
    int length = 0;
    while (length < kNameUnits && units[length] != 0)
        ++length;
    return CString16(length + 1, units, length);
}

// The names as the page has them: the record's units up to its end, whatever follows the zero.
bool SameName(const CHAR16* a, const CHAR16* b)
{
    for (int i = 0; i < kNameUnits; ++i) {
        if (a[i] != b[i])
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

UINT32 Stale(const CString16& what) { return ToolPreflight::Refuse(ToolPreflight::StaleLine(what)); }

}  // namespace

UINT32 Find(const _SHOWN_PLACE& shown, bool whole, int& disk, _PART_INFO& record)
{
    disk = -1;
    record = _PART_INFO{};
    _SHOWN_PLACE place;
    std::memcpy(static_cast<void*>(&place), &shown, sizeof(place));
    if (place.DiskName[0] == 0)
        return Stale(CString16(u"The request does not name the place its page showed (a page older than the server)"));
    const CString16 name = NameOf(place.DiskName);
    const unsigned long long diskSectors = place.DiskSectors, start = place.StartSector, count = place.SectorCount;
    // The page sends a whole disk from its start over all of it, and a partition of some sectors.
    if (whole ? (start != 0 || count != diskSectors) : count == 0) {
        CString16 what;
        if (whole)
            what.Format(u"The request names the whole disk %s by %llu sectors from sector %llu, not by all %llu of "
                        u"it: nothing is run.",
                        static_cast<const CHAR16*>(name), count, start, diskSectors);
        else
            what.Format(u"The request names a partition of %s with no sectors: nothing is run.",
                        static_cast<const CHAR16*>(name));
        return ToolPreflight::Refuse(what);
    }
    std::vector<int> named;
    bool otherSize = false;
    UINT64 sizeNow = 0;
    for (int held : HeldDisks()) {
        _DISK_INFO info;
        if (QueryDiskInfo(held, &info) != 0 || !SameName(info.DeviceName, place.DiskName))
            continue;
        if (info.TotalSectorCount != diskSectors) {
            otherSize = true;
            sizeNow = info.TotalSectorCount;
            continue;
        }
        named.push_back(held);
    }
    CString16 what;
    if (named.empty() && otherSize) {
        what.Format(u"Disk %s holds %llu sectors now, where the page showed %llu", static_cast<const CHAR16*>(name),
                    static_cast<unsigned long long>(sizeNow), diskSectors);
        return Stale(what);
    }
    if (named.empty()) {
        what.Format(u"Disk %s that the page showed is not here now", static_cast<const CHAR16*>(name));
        return Stale(what);
    }
    if (named.size() > 1) {
        what.Format(u"More than one disk is named %s now", static_cast<const CHAR16*>(name));
        return Stale(what);
    }
    disk = named.front();
    if (whole)
        return 0;
    // The entry of the shown start and size; entries that share its start stay for the check before
    // the tool, which refuses them with what the page shows of them.
    bool started = false;
    unsigned long long sectorsNow = 0;
    const _PART_INFO* shownNow = nullptr;
    const std::vector<_PART_INFO> records = PartitionRecords(disk);
    for (const _PART_INFO& one : records) {
        if (one.StartSector != start)
            continue;
        started = true;
        sectorsNow = one.LastSector >= one.StartSector ? one.LastSector - one.StartSector + 1 : 0;
        if (sectorsNow == count && !shownNow)
            shownNow = &one;
    }
    if (!started) {
        what.Format(u"The partition at sector %llu of %s that the page showed is not in the disk's table now", start,
                    static_cast<const CHAR16*>(name));
        return Stale(what);
    }
    if (!shownNow) {
        what.Format(u"The partition at sector %llu of %s holds %llu sectors now, where the page showed %llu", start,
                    static_cast<const CHAR16*>(name), sectorsNow, count);
        return Stale(what);
    }
    std::memcpy(static_cast<void*>(&record), shownNow, sizeof(record));
    return 0;
}

}  // namespace ShownPlace
