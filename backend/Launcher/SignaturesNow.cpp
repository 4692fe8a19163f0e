// The signatures on a device right before a tool that labels it, in the page's names.
#include "Launcher/SignaturesNow.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DescriptorDevice.h"
#include "FileSystemManager/FileSystemSignature.h"
#include "Launcher/ToolPreflight.h"
#include "PipeRun.h"
#include "Utf8Convert.h"

namespace SignaturesNow {

namespace {

constexpr UINT32 kInvalid = ORBK_ERR_INVALID_PARAMETER;
constexpr unsigned int kListingTimeoutMs = 30000;
// More than any device holds; a listing cut here never earns a yes.
constexpr size_t kMostSignatures = 32;
constexpr size_t kMostTypeBytes = 32;
// Where sector 0 keeps its boot mark, which libblkid also reads as a DOS table.
constexpr UINT64 kBootMarkOffset = 0x1FE;

struct Signature {
    std::string Type;
    UINT64 Offset = 0;
    UINT32 Kind = 0;  // PART_FS_* or SHOWN_*, 0 for any other
};

// The page's name of each kind it shows, as held now and as shown.
const CHAR16* KindName(UINT32 kind)
{
    switch (kind) {
    case PART_FS_EXT2:
        return u"ext2";
    case PART_FS_EXT3:
        return u"ext3";
    case PART_FS_EXT4:
        return u"ext4";
    case PART_FS_FAT:
        return u"FAT";
    case PART_FS_NTFS:
        return u"NTFS";
    case SHOWN_LUKS:
        return u"LUKS";
    case SHOWN_EMPTY_DOS_TABLE:
        return u"a DOS partition table";
    case SHOWN_EMPTY_GPT:
        return u"a GPT";
    default:
        return nullptr;
    }
}

const CHAR16* ShownName(UINT32 kind)
{
    switch (kind) {
    case SHOWN_EMPTY_DOS_TABLE:
        return u"an empty DOS partition table";
    case SHOWN_EMPTY_GPT:
        return u"an empty GPT";
    default:
        return KindName(kind);
    }
}

// The kind the back end's own reader finds at the device's start: the page's ext generation comes
// from it, and libblkid may count another for the same superblock. With the device's sector size
// and bytes, where a GPT keeps its headers.
UINT32 ReaderKind(const std::string& path, UINT32& sectorSize, UINT64& bytes)
{
    sectorSize = 0;
    bytes = 0;
    CDescriptorDevice device(path);
    if (!device.Opened())
        return 0;
    IBlockDevice::_DEVICE_PROFILE profile;
    std::memset(&profile, 0, sizeof(profile));
    device.GetProfile(&profile);
    if (profile.TotalSectors == 0 || profile.BytesPerSector == 0 ||
        profile.TotalSectors > ~0ull / profile.BytesPerSector)
        return 0;
    sectorSize = profile.BytesPerSector;
    bytes = profile.TotalSectors * profile.BytesPerSector;
    return RecognisedFileSystem(&device, 0, profile.TotalSectors - 1, profile.BytesPerSector);
}

UINT32 KindOf(const std::string& type, UINT32 readerKind)
{
    if (type == "ext2" || type == "ext3" || type == "ext4") {
        if (readerKind == PART_FS_EXT2 || readerKind == PART_FS_EXT3 || readerKind == PART_FS_EXT4)
            return readerKind;
        return type == "ext2" ? PART_FS_EXT2 : type == "ext3" ? PART_FS_EXT3 : PART_FS_EXT4;
    }
    if (type == "vfat")
        return PART_FS_FAT;
    if (type == "ntfs")
        return PART_FS_NTFS;
    if (type == "crypto_LUKS")
        return SHOWN_LUKS;
    return 0;
}

// Whether the page names a kind at such a place: file systems anywhere, a LUKS header on a
// partition, an empty table on a whole disk.
bool Shown(UINT32 kind, bool whole)
{
    switch (kind) {
    case PART_FS_EXT2:
    case PART_FS_EXT3:
    case PART_FS_EXT4:
    case PART_FS_FAT:
    case PART_FS_NTFS:
        return true;
    case SHOWN_LUKS:
        return !whole;
    case SHOWN_EMPTY_DOS_TABLE:
    case SHOWN_EMPTY_GPT:
        return whole;
    default:
        return false;
    }
}

// A signature as wipefs lists it.
CString16 Listed(const Signature& one)
{
    CString16 name;
    if (!one.Type.empty())
        name.FromUTF8(one.Type.c_str());
    else
        name = u"an unnamed signature";
    return name;
}

void AddOnce(std::vector<CString16>& names, const CString16& name)
{
    for (const CString16& other : names) {
        if (other == name)
            return;
    }
    names.push_back(name);
}

// One listing line, "TYPE OFFSET"; the type kept to the characters libblkid's names use.
bool ParseLine(const std::string& line, Signature& found)
{
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos)
        return false;
    const size_t end = line.find(' ', at);
    const std::string type = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    found.Type.clear();
    for (char c : type) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.' || c == '+';
        if (found.Type.size() < kMostTypeBytes)
            found.Type += plain ? c : '?';
    }
    found.Offset = ~0ull;
    if (end != std::string::npos) {
        const size_t digits = line.find_first_not_of(' ', end);
        if (digits != std::string::npos)
            found.Offset = std::strtoull(line.c_str() + digits, nullptr, 16);
    }
    return true;
}

// 0 with the signatures wipefs lists on the device; 87 when it cannot list them.
UINT32 List(const std::string& path, std::vector<Signature>& found, bool& cut)
{
    found.clear();
    cut = false;
    CString16 output;
    INT32 status = PIPE_STATUS_NOT_RUN;
    const UINT32 result = RunProgram({"wipefs", "--no-act", "--noheadings", "--output", "TYPE,OFFSET", "--", path},
                                     kListingTimeoutMs, output, &status);
    std::string text;
    if (result != 0 || status != 0 || !Utf16ToUtf8Strict(static_cast<const CHAR16*>(output), text))
        return kInvalid;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos)
            stop = text.size();
        Signature one;
        if (ParseLine(text.substr(start, stop - start), one)) {
            if (found.size() == kMostSignatures) {
                cut = true;
                break;
            }
            found.push_back(one);
        }
        start = stop + 1;
    }
    return 0;
}

}  // namespace

UINT32 Check(const CString16& device, bool whole, UINT32 named, bool& wipe)
{
    wipe = false;
    std::string path;
    if (!Utf16ToUtf8Strict(static_cast<const CHAR16*>(device), path) || path.empty())
        return kInvalid;
    std::vector<Signature> found;
    bool cut = false;
    if (List(path, found, cut) != 0) {
        CString16 reason;
        reason.Format(u"The signatures on %s cannot be listed now, nothing is run.",
                      static_cast<const CHAR16*>(device));
        return ToolPreflight::Refuse(reason);
    }
    if (found.empty())
        return 0;
    UINT32 sectorSize = 0;
    UINT64 bytes = 0;
    const UINT32 readerKind = ReaderKind(path, sectorSize, bytes);
    UINT32 boot = 0;
    for (Signature& one : found) {
        // lvm2 refuses an md member even when told yes: nothing is asked of it.
        if (one.Type == "linux_raid_member") {
            CString16 reason;
            reason.Format(u"%s is a member of an md RAID array: lvm2 does not label it, nothing is run.",
                          static_cast<const CHAR16*>(device));
            return ToolPreflight::Refuse(reason);
        }
        one.Kind = KindOf(one.Type, readerKind);
        if (one.Kind == PART_FS_FAT || one.Kind == PART_FS_NTFS)
            boot = one.Kind;
    }
    // The boot sector of a FAT or NTFS ends in the mark a DOS table has: it is that file system's.
    // Else that mark is a DOS table's; a protective MBR and the two headers are a GPT's.
    int gptParts = 0;
    for (Signature& one : found) {
        if (one.Kind != 0)
            continue;
        if (one.Type == "dos" && one.Offset == kBootMarkOffset) {
            one.Kind = boot ? boot : SHOWN_EMPTY_DOS_TABLE;
        } else if (one.Type == "PMBR" && one.Offset == kBootMarkOffset) {
            one.Kind = SHOWN_EMPTY_GPT;
            gptParts |= 1;
        } else if (one.Type == "gpt" && sectorSize != 0 &&
                   (one.Offset == sectorSize || one.Offset == bytes - sectorSize)) {
            one.Kind = SHOWN_EMPTY_GPT;
            gptParts |= one.Offset == sectorSize ? 2 : 4;
        }
    }
    // A GPT is wiped only whole: its protective MBR and primary header, and the backup header when
    // one lies at the disk's end (a table written for a smaller disk has its backup inside, where
    // the listing does not see it and the new volume's data area takes it), each listed once.
    const bool wholeGPT = (gptParts == 7 && found.size() == 3) || (gptParts == 3 && found.size() == 2);
    bool onlyNamed = Shown(named, whole) && !cut && (named != SHOWN_EMPTY_GPT || wholeGPT);
    std::vector<CString16> names, unshown;
    for (const Signature& one : found) {
        onlyNamed = onlyNamed && one.Kind == named;
        AddOnce(names, KindName(one.Kind) ? CString16(KindName(one.Kind)) : Listed(one));
        // What no reading of the page names at such a place: a reload shows nothing new there.
        if (!Shown(one.Kind, whole))
            AddOnce(unshown, Listed(one));
    }
    if (onlyNamed) {
        wipe = true;
        return 0;
    }
    CString16 what;
    if (!unshown.empty()) {
        what.Format(u"%s holds %s, which the page does not name on %s: to make a physical volume there, remove %s "
                    u"outside (for example with wipefs), then reload the page. Nothing is run.",
                    static_cast<const CHAR16*>(device), static_cast<const CHAR16*>(ToolPreflight::ShortList(unshown)),
                    whole ? u"a whole disk" : u"a partition",
                    unshown.size() == 1 ? u"that signature" : u"those signatures");
        return ToolPreflight::Refuse(what);
    }
    const CHAR16* shown = ShownName(named);
    what.Format(u"%s holds %s now, where the page showed %s%s", static_cast<const CHAR16*>(device),
                static_cast<const CHAR16*>(ToolPreflight::ShortList(names)), shown ? u"" : u"no file system",
                shown ? shown : u"");
    return ToolPreflight::Refuse(ToolPreflight::StaleLine(what));
}

}  // namespace SignaturesNow
