// The signatures on a device right before a tool that labels it, in the page's names.
#include "Launcher/SignaturesNow.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Launcher/PlaceNow.h"
#include "Launcher/ToolPreflight.h"
#include "PipeRun.h"
#include "StorageDevice.h"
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
    bool Table = false;  // listed as a partition table, which wipefs leaves inside a partition unless forced
    UINT32 Kind = 0;     // PART_FS_* or SHOWN_*, 0 for any other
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

// One listing line, "TYPE OFFSET USAGE"; the type kept to the characters libblkid's names use.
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
    found.Table = false;
    if (end != std::string::npos) {
        const size_t digits = line.find_first_not_of(' ', end);
        if (digits != std::string::npos) {
            found.Offset = std::strtoull(line.c_str() + digits, nullptr, 16);
            const size_t gap = line.find(' ', digits);
            const size_t usage = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
            found.Table = usage != std::string::npos && line.compare(usage, 15, "partition-table") == 0;
        }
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
    const UINT32 result =
        RunProgram({"wipefs", "--no-act", "--noheadings", "--output", "TYPE,OFFSET,USAGE", "--", path},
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

UINT32 Check(const CString16& device, bool whole, UINT32 named, const PlaceNow::Place& now, bool& wipe)
{
    CString16 reason;
    const UINT32 result = Judge(device, whole, named, now, wipe, reason);
    return result == 0 || reason.Empty() ? result : ToolPreflight::Refuse(reason);
}

UINT32 Judge(const CString16& device, bool whole, UINT32 named, const PlaceNow::Place& now, bool& wipe,
             CString16& reason)
{
    wipe = false;
    reason = CString16();
    std::string path;
    if (!Utf16ToUtf8Strict(static_cast<const CHAR16*>(device), path) || path.empty())
        return kInvalid;
    std::vector<Signature> found;
    bool cut = false;
    if (List(path, found, cut) != 0) {
        reason.Format(u"The signatures on %s cannot be listed now, nothing is run.",
                      static_cast<const CHAR16*>(device));
        return kInvalid;
    }
    if (found.empty())
        return 0;
    const UINT32 sectorSize = now.Read ? now.SectorSize : 0;
    const UINT64 bytes = now.Read ? now.Bytes : 0;
    const UINT32 readerKind = now.Read ? now.Kind : 0;
    UINT32 boot = 0;
    for (Signature& one : found) {
        // lvm2 refuses an md member even when told yes: nothing is asked of it.
        if (one.Type == "linux_raid_member") {
            reason.Format(u"%s is a member of an md RAID array: lvm2 does not label it, nothing is run.",
                          static_cast<const CHAR16*>(device));
            return kInvalid;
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
    // the listing does not see it and the new volume's data area takes it), each listed once. One
    // whose primary header fails its checks is listed by its protective MBR and backup: that is
    // whole only while the readers take that very table, empty, from its backup.
    const bool fromBackup = now.GPTFromBackup && now.Shows(SHOWN_EMPTY_GPT);
    const bool wholeGPT = (gptParts == 7 && found.size() == 3) || (gptParts == 3 && found.size() == 2) ||
                          (fromBackup && gptParts == 5 && found.size() == 2);
    bool onlyNamed = Shown(named, whole) && !cut && (named != SHOWN_EMPTY_GPT || wholeGPT);
    std::vector<CString16> names, unshown, others;
    bool nested = false;
    for (const Signature& one : found) {
        onlyNamed = onlyNamed && one.Kind == named;
        AddOnce(names, KindName(one.Kind) ? CString16(KindName(one.Kind)) : Listed(one));
        // What no reading of the page names at such a place: a reload shows nothing new there.
        if (!Shown(one.Kind, whole)) {
            AddOnce(unshown, Listed(one));
            nested = nested || (one.Table && !whole);
        }
        if (one.Kind != named)
            AddOnce(others, Listed(one));
    }
    if (onlyNamed) {
        wipe = true;
        return 0;
    }
    // wipefs leaves a table inside a partition unless forced.
    CString16 remover;
    remover.Format(nested ? u"wipefs --all --force %s" : u"wipefs --all %s", static_cast<const CHAR16*>(device));
    if (!unshown.empty()) {
        reason.Format(u"%s holds %s, which the page does not name on %s: to make a physical volume there, remove %s "
                      u"outside (%s), then reload the page. Nothing is run.",
                      static_cast<const CHAR16*>(device), static_cast<const CHAR16*>(ToolPreflight::ShortList(unshown)),
                      whole ? u"a whole disk" : u"a partition",
                      unshown.size() == 1 ? u"that signature" : u"those signatures",
                      static_cast<const CHAR16*>(remover));
        return kInvalid;
    }
    const CHAR16* shown = ShownName(named);
    // The readers show the place as the page did: a reload would show the same, so the line names
    // what the listing holds beside it and what lets the place be used.
    if (now.Shows(named)) {
        // Only the named kind, but not as a whole (a GPT missing a header): each is named as listed.
        if (others.empty()) {
            for (const Signature& one : found)
                AddOnce(others, Listed(one));
        }
        reason.Format(u"%s holds %s, where the page shows %s%s: to make a physical volume there, remove %s outside "
                      u"(%s), then reload the page. Nothing is run.",
                      static_cast<const CHAR16*>(device), static_cast<const CHAR16*>(ToolPreflight::ShortList(others)),
                      shown ? u"" : u"no file system", shown ? shown : u"",
                      others.size() == 1 ? u"that signature" : u"those signatures",
                      static_cast<const CHAR16*>(remover));
        return kInvalid;
    }
    CString16 what;
    what.Format(u"%s holds %s now, where the page showed %s%s", static_cast<const CHAR16*>(device),
                static_cast<const CHAR16*>(ToolPreflight::ShortList(names)), shown ? u"" : u"no file system",
                shown ? shown : u"");
    reason = ToolPreflight::StaleLine(what);
    return kInvalid;
}

}  // namespace SignaturesNow
