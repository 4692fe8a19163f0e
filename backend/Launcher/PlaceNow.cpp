// A place as the back end's readers show it now.
#include "Launcher/PlaceNow.h"

#include <cstring>
#include <string>
#include <vector>

#include "DescriptorDevice.h"
#include "FileSystemManager/FileSystemSignature.h"
#include "LUKSManager.h"
#include "LVM/LVMOnDisk.h"
#include "Partition/TablesNow.h"
#include "StorageDevice.h"
#include "Utf8Convert.h"

namespace PlaceNow {

namespace {

bool HoldsLUKSHeader(IBlockDevice& device, UINT32 sectorSize)
{
    std::vector<UINT8> sector(sectorSize, 0);
    return device.ReadAbsolute(0, sector.data(), 1) == 0 && HasLUKSSignature(sector.data(), sector.size());
}

bool HoldsLabel(IBlockDevice& device, UINT32 sectorSize, UINT64 total)
{
    using namespace LVM_META;
    const UINT32 sectors = (kLabelScanBytes + sectorSize - 1) / sectorSize;
    if (total < sectors)
        return false;
    std::vector<UINT8> head(static_cast<size_t>(sectors) * sectorSize, 0);
    _LABEL_INFO label;
    return device.ReadAbsolute(0, head.data(), sectors) == 0 && ParseLabel(head.data(), kLabelScanBytes, label) == 0;
}

}  // namespace

Place Read(const CString16& device, bool whole)
{
    Place place;
    std::string path;
    if (!Utf16ToUtf8Strict(static_cast<const CHAR16*>(device), path) || path.empty())
        return place;
    CDescriptorDevice reader(path);
    if (!reader.Opened())
        return place;
    IBlockDevice::_DEVICE_PROFILE profile;
    std::memset(&profile, 0, sizeof(profile));
    reader.GetProfile(&profile);
    const UINT64 total = profile.TotalSectors;
    const UINT32 size = profile.BytesPerSector;
    if (total == 0 || size < 512 || size > 65536 || total > ~0ull / size)
        return place;
    place.Read = true;
    place.SectorSize = size;
    place.Bytes = total * size;
    place.Offered = true;
    place.Labelled = HoldsLabel(reader, size, total);
    if (!whole) {
        // The file system a reader recognises comes first; a LUKS header is named where none is.
        place.Kind = RecognisedFileSystem(&reader, 0, total - 1, size);
        if (place.Kind == 0 && HoldsLUKSHeader(reader, size))
            place.Kind = SHOWN_LUKS;
        place.Offered = !place.Labelled;
        return place;
    }
    std::vector<TablesNow::Entry> entries;
    TablesNow::Layout layout;
    const UINT32 result = TablesNow::Read(&reader, entries, &layout);
    if (layout.Table) {
        // A protective entry without a GPT is shown as a partition; a GPT shows its own entries
        // alone, an MBR all of its.
        bool shown = result != 0;
        for (const TablesNow::Entry& entry : entries)
            shown = shown || !layout.GPT || !entry.IsMBR;
        place.Offered = !shown;
        place.Kind = layout.GPT ? SHOWN_EMPTY_GPT : SHOWN_EMPTY_DOS_TABLE;
        place.GPTFromBackup = layout.GPT && layout.FromBackup;
        return place;
    }
    if (result != 0) {
        place.Read = false;
        return place;
    }
    // No table: the file system written on the whole disk; a LUKS header makes it used whole.
    place.Kind = RecognisedFileSystem(&reader, 0, total - 1, size);
    place.Offered = !HoldsLUKSHeader(reader, size) && !place.Labelled;
    return place;
}

}  // namespace PlaceNow
