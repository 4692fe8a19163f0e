// The LVM manager's device commands: every LVM request of the service functions arrives here,
// is checked against the model, answered (queries) or handed to an operation (changes).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeviceCommands.h"
#include "FileSystemManager/FixedText.h"
#include "LVMLineage.h"
#include "LVMManager.h"
#include "LVMManagerReading.h"
#include "Launcher/ShownPlace.h"
#include "Launcher/ToolPreflight.h"
#include "LVMNodes.h"
#include "LVMSegment.h"
#include "LVMShownObjects.h"
#include "Log.h"
#include "ObjectService.h"
#include "VolumeNode.h"

using namespace LVM_META;

namespace {

// Tag that LogUnhandled and LogAssert take along with a number, so each call's place in these
// commands stands apart in the log.
const char s_szCmd[] = "Cmd";
// The tag of the one LogUnhandled call in the query for a logical volume's name.
const char s_szManager[] = "LVMManager";
constexpr UINT32 kShare = 3;

// Takes the text by reference, so callers pass a CString16 where LogWrite wants its address.
void LogText(const CHAR16* tag, int indent, const CString16& text) { LogWrite(tag, indent, &text); }

// A text that arrives as an array of numbers: its last unit counts as 0.
CString16 RecordName(const _LVM_NAME& name) { return FixedText(name.Chars, 124, 123); }
// An id field of 39 units, read by the same rule as the 124-unit names above: at most 38 units are
// taken.
CString16 RecordID(const _LVM_ID& id) { return FixedText(id.Chars, 39, 38); }
// Takes as many units as the vector holds, with no fixed field to end the text in; an empty vector
// passes a length of 0.
CString16 VectorText(const std::vector<CHAR16>& units) { return FixedText(units.data(), units.size()); }
// A backup directory that names nothing means no backup file.
const CHAR16* DirectoryOrNull(const CString16& path) { return path.Count() ? static_cast<CHAR16*>(path) : nullptr; }

// 122 with the needed size written where the buffer holds more than 3 bytes.
UINT32 TooSmall(void* output, INT32& outLength, UINT32 needed)
{
    // The needed size is a 4-byte UINT32, so more than 3 bytes is room for all of it. outLength
    // itself is not changed here: the tag query clears it, while logical-volume creation and
    // physical-volume changes leave it as given.
    if (output && outLength > 3)
        std::memcpy(output, &needed, sizeof(needed));
    return ORBK_ERR_BUFFER_TOO_SMALL;
}

// nullptr when no group of that name is held; callers answer that with a refusal of their own.
_LVM_CONFIGURATION* GroupByName(std::vector<_LVM_CONFIGURATION*>& groups, const CString16& name)
{
    _LVM_CONFIGURATION* found = nullptr;
    FilterVectorObject(groups, FilterVolumeGroupByName, static_cast<const CHAR16*>(name), &found);
    return found;
}

// As GroupByName, but matched by the group's id text; used where the request names the group by id
// (tags, deletion, extend and reduce, and changes of the group).
_LVM_CONFIGURATION* GroupByID(std::vector<_LVM_CONFIGURATION*>& groups, const CString16& id)
{
    _LVM_CONFIGURATION* found = nullptr;
    FilterVectorObject(groups, FilterVolumeGroupByID, id, &found);
    return found;
}

// group must not be null, since it is dereferenced; every caller passes a group it found first.
// Gives nullptr when the group holds no volume of that name.
_LVM_LOGICAL_VOLUME* VolumeByName(_LVM_CONFIGURATION* group, const CString16& name)
{
    _LVM_LOGICAL_VOLUME* found = nullptr;
    FilterVectorObject(group->VolumeGroup.LogicalVolumes, FilterLogicalVolumeByName, name, &found);
    return found;
}

// Writes the tags as "tag,tag" with the last separator a NUL, into at most capacity units; the
// counts follow the rules of the tag replies. The units are written bytewise.
void WriteTags(const std::vector<CString16>& tags, UINT8* buffer, size_t capacity, UINT16* written, UINT16* total)
{
    // used and capacity count 16-bit units while buffer counts bytes, so every offset is doubled.
    // Example with capacity 10 and tags "ab", "cdef", "xyzwvut": "ab," fills units 0-2 (used 3)
    // and "cdef," fills units 3-7 (used 8). The 7-unit tag does not fit the 2 units left and is
    // skipped, and unit 7 becomes the NUL. That gives written 8 and total 3+5+8 = 16.
    size_t used = 0;
    UINT32 counted = 0;
    for (const CString16& tag : tags) {
        size_t length = static_cast<size_t>(tag.Count());
        // Every tag is counted into the total, whether written or not, so the total tells the
        // caller how many units all the tags need.
        counted += static_cast<UINT32>(length + 1);
        // A tag needs its length plus one unit for its separator. Skipping a tag that does not fit
        // still lets a later, shorter one in, so the written tags need not be a prefix of the
        // list. With capacity 0, every tag is skipped.
        if (length >= capacity - used)
            continue;
        if (length)
            std::memcpy(buffer + used * 2, static_cast<CHAR16*>(tag), length * 2);
        CHAR16 comma = u',';
        // Each written tag is followed by a comma; the last of these becomes the NUL below.
        std::memcpy(buffer + (used + length) * 2, &comma, 2);
        used += length + 1;
        // used never passes capacity, since a tag is written only when length + 1 <= capacity -
        // used. Once the buffer is full, no further tag can fit.
        if (used == capacity)
            break;
    }
    // With nothing written, no NUL is placed and written stays 0; the buffer keeps the zeros both
    // callers cleared it to.
    if (used) {
        CHAR16 zero = 0;
        // The final comma, at unit used - 1, becomes the terminator, so written counts the NUL
        // too.
        std::memcpy(buffer + (used - 1) * 2, &zero, 2);
    }
    *written = static_cast<UINT16>(used);
    *total = static_cast<UINT16>(counted);
}

// A tag area of CountOfTagsString units after an entry of a backup's description.
void AppendTags(std::vector<UINT8>& out, const std::vector<CString16>& tags, INT32 units)
{
    // A record whose tag count is 0 or negative gets no tag area at all.
    if (units <= 0)
        return;
    size_t start = out.size();
    // The whole area is appended zero-filled, however much of it the tags take. The next record
    // therefore starts units * 2 bytes after start, where the record's own count tells a reader to
    // look.
    out.resize(start + static_cast<size_t>(units) * 2, 0);
    // The counts are not kept: the record appended before already carries the area's size.
    UINT16 written = 0;
    UINT16 total = 0;
    WriteTags(tags, out.data() + start, static_cast<size_t>(units), &written, &total);
}

// Appends the record's raw bytes, padding included, in the machine's byte order; only plain
// records without owned pointers make sense here.
template <class T> void AppendRecord(std::vector<UINT8>& out, const T& record)
{
    const UINT8* bytes = reinterpret_cast<const UINT8*>(&record);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The tags of a request as the tools take them (split at NULs and commas), each compared with the
// stored tags in their quoted form.
bool HasStoredTag(const std::vector<CString16>& stored, const CString16& tag)
{
    // Example: a requested tag backup matches a stored entry "backup" in quotes, or a bare backup.
    CString16 quoted;
    quoted.Format(u"\"%s\"", static_cast<CHAR16*>(tag));
    for (const CString16& entry : stored) {
        // Either form of the stored entry counts as a match, the quoted one or the bare one.
        if (entry == quoted || entry == tag)
            return true;
    }
    return false;
}

// The volume a user knows a volume of the group by: the visible one that lvm2 removes it with (a
// pool for its hidden data, a raid for its images, each nested part for the outermost), itself when
// it is visible or nothing owns it.
const _LVM_LOGICAL_VOLUME& VisibleOwner(const _LVM_VOLUME_GROUP& group, const _LVM_LOGICAL_VOLUME& volume)
{
    // A visible volume is its own owner, with no search.
    if (volume.Status & LV_STATUS_VISIBLE)
        return volume;
    // The owner is the first visible volume, in the group's order, whose parts include this one.
    // The volume itself and hidden volumes are never candidates.
    for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes) {
        if (!other || other == &volume || !(other->Status & LV_STATUS_VISIBLE))
            continue;
        for (const _LVM_LOGICAL_VOLUME* part : CLVMLauncherShell::VolumesGoingWith(group, *other)) {
            if (part == &volume)
                return *other;
        }
    }
    // A hidden volume that no visible one takes with it is named as itself.
    return volume;
}

// A volume that others are built on (an origin, a snapshot's store, a thin pool) keeps its size
// here: 5, with the line naming what is built on it.
UINT32 RefuseResizeOfUsedVolume(const _LVM_VOLUME_GROUP& group, const _LVM_LOGICAL_VOLUME& volume)
{
    // The group's name, used in every line below as the group part of group/volume.
    const CHAR16* name = group.Name;
    CString16 reason;
    // Once a reason is set, the rest of the scan does nothing.
    for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes) {
        if (!other || !reason.Empty())
            continue;
        for (const _LVM_SEGMENT& segment : other->Segments) {
            // A snapshot segment whose target is this volume's name means the volume is itself a
            // snapshot. It is refused as such, naming the source held in that same segment.
            if (segment.Type == SEG_SNAPSHOT && reason.Empty() &&
                volume.Name == FixedText(segment.Snapshot.TargetVolume, 124, 123))
                reason.Format(u"Logical volume %s/%s is a snapshot of %s/%s: it is not resized here. Resize it with "
                              u"the system's tools. Nothing is run.",
                              name, static_cast<const CHAR16*>(volume.Name), name,
                              static_cast<const CHAR16*>(FixedText(segment.Snapshot.SourceVolume, 124, 123)));
        }
    }
    // Otherwise the line lists what VolumesNeeding reports, each name turned into the volume the
    // user knows.
    if (reason.Empty()) {
        std::vector<CString16> users;
        // Each name is looked up in the group, and the last volume of that name wins. A name that
        // matches no volume is shown as it stands.
        for (const CString16& user : CLVMLauncherShell::VolumesNeeding(group, volume)) {
            CString16 shown = name;
            shown += u"/";
            const _LVM_LOGICAL_VOLUME* found = nullptr;
            for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes)
                found = other && other->Name == user ? other : found;
            shown += found ? VisibleOwner(group, *found).Name : user;
            // Several hidden parts can share one visible owner, so each owner is listed once.
            if (!Contains(users, shown))
                users.push_back(shown);
        }
        CString16 list;
        // With no users known, the line has no parenthesis.
        if (!users.empty())
            list.Format(u" (%s)", static_cast<CHAR16*>(ToolPreflight::ShortList(users)));
        reason.Format(u"Logical volume %s/%s is not resized here while other volumes are built on it%s. Resize it "
                      u"with the system's tools. Nothing is run.",
                      name, static_cast<const CHAR16*>(volume.Name), static_cast<CHAR16*>(list));
    }
    // The reason is kept for the page, and the answer is 5 whatever Refuse returns.
    ToolPreflight::Refuse(reason);
    return ORBK_ERR_ACCESS_DENIED;
}

// A removal of missing members runs lvm2's removal of every missing member of the group: the
// request names exactly those, and no volume has extents on any of them (hidden volumes too).
// 0, or 87 with the reason kept.
UINT32 CheckMissingRemoval(const _LVM_CONFIGURATION& configuration, const std::vector<_LVM_PHYSICAL_VOLUME*>& named)
{
    const _LVM_VOLUME_GROUP& group = configuration.VolumeGroup;
    std::vector<CString16> present, others;
    // named must hold no null entries: each is dereferenced. A named volume with a LabelReader is
    // on a disk now and so is not missing.
    for (const _LVM_PHYSICAL_VOLUME* volume : named) {
        if (volume->LabelReader)
            present.push_back(volume->IDText);
    }
    // Members without a LabelReader that the request leaves out; lvm2 would remove them as well.
    for (_LVM_PHYSICAL_VOLUME* member : group.PhysicalVolumes) {
        if (member && !member->LabelReader && !Contains(named, member))
            others.push_back(member->IDText);
    }
    CString16 reason;
    // The checks come in order: present volumes, then missing members left out, then missing
    // volumes still holding extents. The first that applies is the refusal.
    if (!present.empty()) {
        reason.Format(u"Physical volume(s) %s of volume group %s are present: remove the missing ones alone. Nothing "
                      u"is run.",
                      static_cast<CHAR16*>(ToolPreflight::ShortList(present)), static_cast<const CHAR16*>(group.Name));
        return ToolPreflight::Refuse(reason);
    }
    if (!others.empty()) {
        reason.Format(u"lvm2 removes every missing physical volume of volume group %s at once: choose %s too. Nothing "
                      u"is run.",
                      static_cast<const CHAR16*>(group.Name), static_cast<CHAR16*>(ToolPreflight::ShortList(others)));
        return ToolPreflight::Refuse(reason);
    }
    // A volume counts as used when any instance of any segment of any logical volume names it. An
    // empty volume name never matches.
    for (const _LVM_PHYSICAL_VOLUME* volume : named) {
        std::vector<CString16> users;
        for (const _LVM_LOGICAL_VOLUME* lv : group.LogicalVolumes) {
            if (!lv)
                continue;
            bool uses = false;
            for (const _LVM_SEGMENT& segment : lv->Segments) {
                for (const _SEG_INSTANCE& instance : segment.Instances)
                    uses = uses || (!volume->Name.Empty() && instance.Name == volume->Name);
            }
            // A hidden part is named by the volume the user knows.
            if (uses && !Contains(users, VisibleOwner(group, *lv).Name))
                users.push_back(VisibleOwner(group, *lv).Name);
        }
        // With no extents found but dependants recorded, the member is refused through
        // RefuseMemberInUse rather than with the line below.
        if (users.empty() && !volume->Dependants.empty())
            return RefuseMemberInUse(*volume);
        if (users.empty())
            continue;
        // The refusal names every user, hidden parts by their owner; the scan stops at the first
        // named volume that has users.
        reason.Format(u"Physical volume %s is missing and still used by volume(s) %s: nothing is run.",
                      static_cast<const CHAR16*>(volume->IDText),
                      static_cast<CHAR16*>(ToolPreflight::ShortList(users)));
        return ToolPreflight::Refuse(reason);
    }
    // 0 only when every named volume is missing, no missing member is left out, and none has users
    // or dependants.
    return 0;
}

// A member of a group whose reading stopped at a key: 87 with the line naming the key, else 0.
UINT32 RefuseMemberOfStoppedGroup(const _LVM_PHYSICAL_VOLUME* volume)
{
    CString16 reason;
    // A null volume, or one in no group, passes with 0 and is left to the caller's own checks;
    // group creation refuses a null volume right after.
    if (volume && volume->Configuration && CheckReadWhole(*volume->Configuration, reason) != 0)
        return ToolPreflight::Refuse(reason);
    return 0;
}

}  // namespace

UINT32 LVM_META::CheckShownGroup(_LVM_CONFIGURATION* configuration, const _SHOWN_NUMBER& shown)
{
    // No group gives 87 with no reason kept.
    if (!configuration)
        return ORBK_ERR_INVALID_PARAMETER;
    const _LVM_VOLUME_GROUP& group = configuration->VolumeGroup;
    const CHAR16* name = group.Name;
    const unsigned page = shown.Value;
    CString16 reason;
    // A group whose reading stopped is refused before its number is judged at all.
    if (CheckReadWhole(*configuration, reason) != 0)
        return ToolPreflight::Refuse(reason);
    // A request that names no number can never match, so it is refused before Lineage is asked.
    if (!shown.Named) {
        reason.Format(u"The request on volume group %s does not name the sequence number the page showed: reload the "
                      u"page. Nothing is run.",
                      name);
        return ToolPreflight::Refuse(reason);
    }
    // Lineage::Check weighs the group's id, its number and its Section now against the number the
    // page showed; only Accepted lets the change run.
    switch (Lineage::Check(group.IDText, group.SequenceNo, configuration->Section, shown.Value)) {
    case Lineage::Verdict::Accepted:
        return 0;
    case Lineage::Verdict::NotServed:
        reason.Format(u"Volume group %s was not shown at sequence number %u, or what was shown then is not known any "
                      u"more: reload the page. Nothing is run.",
                      name, page);
        break;
    case Lineage::Verdict::Ambiguous:
        // Reloading shows the same number again: only a change of the group tells the states apart.
        reason.Format(u"Volume group %s was shown with different contents under sequence number %u, so the number "
                      u"does not tell which one the page showed. Nothing is run; once the group has changed (with "
                      u"the system's tools), reload the page.",
                      name, page);
        break;
    case Lineage::Verdict::Changed:
        // Only the low 16 bits are compared. Example: page 5 with the group at 65541 gives 65541 &
        // 0xFFFF = 5, so the first line says number 65541 holds other contents now. With page 5
        // and the group at 6, the second line names both numbers.
        if ((group.SequenceNo & 0xFFFFu) == (page & 0xFFFFu))
            reason.Format(u"Volume group %s changed since the page read it (it holds other contents at sequence "
                          u"number %u now): reload the page. Nothing is run.",
                          name, static_cast<unsigned>(group.SequenceNo));
        else
            reason.Format(u"Volume group %s changed since the page read it (the page showed sequence number %u, %u "
                          u"now): reload the page. Nothing is run.",
                          name, page, static_cast<unsigned>(group.SequenceNo));
        break;
    }
    // Every verdict but Accepted ends here, with its line kept for the page.
    return ToolPreflight::Refuse(reason);
}

// Reads a backup file's text, as the caller passes it, into a reading of its own rather than the
// model's groups. It answers with that group in the page's records: one block of data behind a
// descriptor.
UINT32 CLVMManagerRAW::AnalysisConfigFile(const char* text, int length, void* output, int outLength)
{
    // A length of 0 passes here and then fails the format check below.
    if (!text || length < 0)
        return ORBK_ERR_INVALID_PARAMETER;
    // The text is copied so that it can be cut at its first zero.
    std::string bytes(text, static_cast<size_t>(length));
    // The caller's two terminating zeros, or any zero inside, end the text.
    bytes.resize(std::strlen(bytes.c_str()));
    // Only a text carrying lvm2's "Text Format Volume Group" marker is read on; anything else is
    // refused as badly formed.
    if (bytes.find("\"Text Format Volume Group\"") == std::string::npos)
        return ORBK_ERR_BAD_FORMAT;
    CString16 wide(bytes.c_str());
    // When the widened text has no units, a literal empty string is parsed rather than the buffer
    // of an empty CString16.
    std::unique_ptr<CInfNode> tree(CInfNode::DispatchTextSetting(wide.Count() ? static_cast<CHAR16*>(wide) : u""));
    // A tree with no first node describes no group.
    if (!tree || !tree->GetFirstChild())
        return ORBK_ERR_BAD_FORMAT;
    ReadingPtr reading(new _LVM_CONFIGURATION(), DiscardReading);
    if (!reading)
        return ORBK_ERR_NO_MEMORY;
    // The reading takes what it needs from the tree, which is freed right after. DiscardReading
    // frees the reading itself when this returns.
    reading->DispatchSetting(tree->GetFirstChild());
    tree.reset();
    _LVM_VOLUME_GROUP& group = reading->VolumeGroup;

    // Layout of data: the group's record and tags, then each physical volume's record and tags.
    // Then comes each logical volume's record and tags, followed by each of its segments, each
    // segment followed by its instances.
    std::vector<UINT8> data;
    _VG_INFO info;
    FillUserVolumeGroupInfo(&info, reading.get());
    AppendRecord(data, info);
    AppendTags(data, group.Tags, info.CountOfTagsString);
    // A null physical volume still gets a record, with an empty tag list passed.
    for (_LVM_PHYSICAL_VOLUME* volume : group.PhysicalVolumes) {
        _PV_INFO entry;
        FillUserPhysicalVolumeInfo(&entry, volume);
        AppendRecord(data, entry);
        AppendTags(data, volume ? volume->Tags : std::vector<CString16>(), entry.CountOfTagsString);
    }
    // Null logical volumes, unlike null physical ones, get no record at all.
    for (_LVM_LOGICAL_VOLUME* volume : group.LogicalVolumes) {
        if (!volume)
            continue;
        _LV_INFO_VOLUME entry;
        FillVolume(entry, reading.get(), volume);
        // Nothing of a backup file runs on this machine.
        entry.Healthy = 0;
        // The device-mapper name field is cleared over its whole size as well.
        std::memset(static_cast<void*>(entry.DMDeviceName), 0, sizeof(entry.DMDeviceName));
        AppendRecord(data, entry);
        AppendTags(data, volume->Tags, entry.CountOfTagsString);
        for (const _LVM_SEGMENT& segment : volume->Segments) {
            _LV_INFO_SEGMENT record;
            FillSegment(record, segment);
            AppendRecord(data, record);
            for (const _SEG_INSTANCE& instance : segment.Instances) {
                _LV_INFO_INSTANCE leg;
                FillInstance(leg, instance);
                AppendRecord(data, leg);
            }
        }
    }

    // The reported size counts the 14-byte descriptor in front of the data.
    UINT64 needed64 = static_cast<UINT64>(data.size()) + sizeof(_LV_STRUCT);
    // Kept at or below 0x7FFFFFFF, so the size fits in a UINT32 and compares with the int
    // outLength below.
    if (needed64 > 0x7FFFFFFF)
        return ORBK_ERR_NO_MEMORY;
    UINT32 needed = static_cast<UINT32>(needed64);
    // A buffer smaller than the descriptor gets only the needed size, and only when it holds at
    // least 4 bytes.
    if (!output || outLength < static_cast<int>(sizeof(_LV_STRUCT))) {
        if (output && outLength >= 4)
            std::memcpy(output, &needed, sizeof(needed));
        return ORBK_ERR_BUFFER_TOO_SMALL;
    }
    _LV_STRUCT reply;
    // The caller's descriptor is read first, since its Buffer names where the data goes.
    std::memcpy(&reply, output, sizeof(reply));
    // The data must fit whole behind the descriptor.
    if (static_cast<UINT32>(outLength) < needed || !reply.Buffer) {
        // Example: 100 bytes of data need 114. An outLength below 114, or a null Buffer, gets the
        // descriptor back with BufferSize 114 and no data. outLength counts descriptor and data
        // together, even though the data goes to Buffer.
        reply.BufferSize = needed;
        std::memcpy(output, &reply, sizeof(reply));
        return ORBK_ERR_BUFFER_TOO_SMALL;
    }
    reply.BufferSize = needed;
    // The data is written to Buffer, and the descriptor goes back to output with the size filled
    // in.
    if (!data.empty())
        std::memcpy(reply.Buffer, data.data(), data.size());
    std::memcpy(output, &reply, sizeof(reply));
    return 0;
}

// m_Lock is held for the whole call, checks included, so no other holder of that lock changes the
// model between a check and the change it guards.
UINT32 CLVMManagerRAW::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    CLVMLockGuard lock(m_Lock);
    switch (code) {
    case CMD_LVM_QUERY_LV_VOLUME: {
        if (!input || inputLength < sizeof(_QUERY_LV_VOL_NAME))
            return ORBK_ERR_INVALID_PARAMETER;
        // An output of 3 bytes or less is refused and outLength cleared. Past this point at least
        // 2 units remain: room for a cut name and its NUL.
        if (!output || outLength <= 3) {
            LogUnhandled(s_szManager, 301);
            outLength = 0;
            return ORBK_ERR_BUFFER_TOO_SMALL;
        }
        _QUERY_LV_VOL_NAME request;
        std::memcpy(&request, input, sizeof(request));
        _LVM_CONFIGURATION* configuration = GroupByName(m_Configurations, RecordName(request.VolumeGroup));
        if (!configuration)
            return ORBK_ERR_NOT_FOUND;
        // The group's own lock is held while its volume is found and named.
        CConfigurationLockGuard guard(configuration);
        _LVM_LOGICAL_VOLUME* volume = VolumeByName(configuration, RecordName(request.Volume));
        if (!volume)
            return ORBK_ERR_NOT_FOUND;
        CString16 name;
        UINT32 result = 0;
        // A volume with a node gives that node's name. One without a node is registered first,
        // which yields the name; a failed registration is the answer.
        if (volume->VolumeNode)
            volume->VolumeNode->GetName(name);
        else
            result = RegisterVolume(configuration, volume, name);
        if (result != 0)
            return result;
        // Example: outLength 10 gives 5 units. A 7-unit name copies 4 units with the NUL at unit
        // 4, and outLength becomes 16, the bytes the whole name needs. A shorter name is copied
        // whole with its NUL.
        size_t units = static_cast<size_t>(outLength) / 2;
        size_t length = static_cast<size_t>(name.Count());
        size_t copy = length < units ? length : units - 1;
        if (copy)
            std::memcpy(output, static_cast<CHAR16*>(name), copy * 2);
        CHAR16 zero = 0;
        std::memcpy(static_cast<UINT8*>(output) + copy * 2, &zero, 2);
        // The answer is 0 even when the name was cut. An outLength larger than the one given is
        // how the caller learns that.
        outLength = static_cast<INT32>((length + 1) * 2);
        return 0;
    }

    case CMD_LVM_QUERY_PV_TAGS:
    case CMD_LVM_QUERY_LV_TAGS:
    case CMD_LVM_QUERY_VG_TAGS: {
        if (!input || inputLength < sizeof(_QUERY_TAGS))
            return ORBK_ERR_INVALID_PARAMETER;
        _QUERY_TAGS request;
        std::memcpy(static_cast<void*>(&request), input, sizeof(request));
        // A reply of no units is refused before the output is looked at.
        if (request.CountOfBuffer == 0)
            return ORBK_ERR_INVALID_PARAMETER;
        // A reply too small for its header gets that size written when there is room, and
        // outLength is cleared.
        if (!output || outLength < static_cast<INT32>(sizeof(_QUERY_TAGS::_RETURN))) {
            UINT32 result = TooSmall(output, outLength, sizeof(_QUERY_TAGS::_RETURN));
            outLength = 0;
            return result;
        }
        _QUERY_TAGS::_RETURN* reply = static_cast<_QUERY_TAGS::_RETURN*>(output);
        CHAR16* buffer = nullptr;
        // ReplyEntries decides whether the reply holds CountOfBuffer units and where they start;
        // when it does not, the answer is 87.
        if (!ReplyEntries(*reply, request.CountOfBuffer, buffer))
            return ORBK_ERR_INVALID_PARAMETER;
        CString16 id = RecordID(request.ID);
        const std::vector<CString16>* tags = nullptr;
        // The id is looked up by kind. Physical volumes are searched among all held volumes, and
        // logical volumes across every group, where the first group holding the id wins. Groups
        // are searched among the groups.
        if (code == CMD_LVM_QUERY_PV_TAGS) {
            _LVM_PHYSICAL_VOLUME* volume = nullptr;
            FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByID, id, &volume);
            if (volume)
                tags = &volume->Tags;
        } else if (code == CMD_LVM_QUERY_LV_TAGS) {
            for (_LVM_CONFIGURATION* configuration : m_Configurations) {
                _LVM_LOGICAL_VOLUME* volume = nullptr;
                if (configuration)
                    FilterVectorObject(configuration->VolumeGroup.LogicalVolumes, FilterLogicalVolumeByID, id, &volume);
                if (volume) {
                    tags = &volume->Tags;
                    break;
                }
            }
        } else {
            _LVM_CONFIGURATION* configuration = GroupByID(m_Configurations, id);
            if (configuration)
                tags = &configuration->VolumeGroup.Tags;
        }
        // An id that names nothing of the kind asked for is 2.
        if (!tags)
            return ORBK_ERR_NOT_FOUND;
        // The whole unit buffer is cleared, so units past the written tags read as zeros.
        std::memset(buffer, 0, static_cast<size_t>(request.CountOfBuffer) * 2);
        reply->CountOfChars = 0;
        reply->TotalCount = 0;
        // CountOfChars gets the units written, NUL included, and TotalCount the units all tags
        // need, so a caller can ask again with that many.
        WriteTags(*tags, reinterpret_cast<UINT8*>(buffer), request.CountOfBuffer, &reply->CountOfChars,
                  &reply->TotalCount);
        return 0;
    }

    case CMD_LVM_ANALYSIS_CONFIG:
        // Inputs past 0x7FFFFFFF are refused before being cast to int.
        if (inputLength > 0x7FFFFFFF)
            return ORBK_ERR_INVALID_PARAMETER;
        return AnalysisConfigFile(static_cast<const char*>(input), static_cast<int>(inputLength), output, outLength);

    case CMD_LVM_ENUM_VOLUME_GROUPS: {
        if (!input || inputLength < sizeof(_ENUM_LVM_NAME))
            return ORBK_ERR_INVALID_PARAMETER;
        _ENUM_LVM_NAME request;
        std::memcpy(&request, input, sizeof(request));
        size_t groups = m_Configurations.size();
        // StartIndex 0 is always accepted, even with no groups; any other value must name a group
        // that exists.
        if (request.StartIndex != 0 && request.StartIndex >= groups)
            return ORBK_ERR_INVALID_PARAMETER;
        if (DeviceCheckOutput(output, outLength, sizeof(_ENUM_LVM_NAME::_RETURN)) != 0)
            return ORBK_ERR_BUFFER_TOO_SMALL;
        // The reply's own size is fixed; the names go into the entries that ReplyEntries places.
        outLength = sizeof(_ENUM_LVM_NAME::_RETURN);
        _ENUM_LVM_NAME::_RETURN* reply = static_cast<_ENUM_LVM_NAME::_RETURN*>(output);
        _LVM_NAME* entries = nullptr;
        if (!ReplyEntries(*reply, request.Count, entries))
            return ORBK_ERR_INVALID_PARAMETER;
        CString16 text;
        text.Format(u"Volume group count %d.\r\n", static_cast<int>(groups));
        LogText(LOG_TAG_INFO, 0, text);
        reply->CountOfEntry = 0;
        // TotalCount counts all groups, and CountOfEntry only those written. Example: with 5
        // groups, StartIndex 3 and Count 4, groups 3 and 4 are written.
        reply->TotalCount = static_cast<UINT16>(groups);
        for (size_t i = request.StartIndex; i < groups && i < static_cast<size_t>(request.StartIndex) + request.Count;
             ++i) {
            RecordTextSet(entries[reply->CountOfEntry], m_Configurations[i]->VolumeGroup.Name);
            ++reply->CountOfEntry;
        }
        return 0;
    }

    case CMD_LVM_ENUM_ORPHAN_PVS: {
        if (!input || inputLength < sizeof(_ENUM_DISK))
            return ORBK_ERR_INVALID_PARAMETER;
        if (DeviceCheckOutput(output, outLength, sizeof(_ENUM_VG_VOLUME::_PV_RETURN)) != 0)
            return ORBK_ERR_BUFFER_TOO_SMALL;
        _ENUM_DISK request;
        std::memcpy(&request, input, sizeof(request));
        _ENUM_VG_VOLUME::_PV_RETURN* reply = static_cast<_ENUM_VG_VOLUME::_PV_RETURN*>(output);
        _PV_INFO* entries = nullptr;
        if (!ReplyEntries(*reply, request.Count, entries))
            return ORBK_ERR_INVALID_PARAMETER;
        // All Count entries are cleared first, so those past the free volumes found read as empty.
        for (UINT16 i = 0; i < request.Count; ++i)
            entries[i] = _PV_INFO{};
        reply->CountOfEntry = 0;
        reply->TotalCount = 0;
        outLength = sizeof(_ENUM_VG_VOLUME::_PV_RETURN);
        UINT32 orphans = 0;
        for (_LVM_PHYSICAL_VOLUME* volume : m_PhysicalVolumes) {
            // A free volume is one with no Configuration; only these are counted and shown.
            if (!volume || volume->Configuration)
                continue;
            // StartIndex counts free volumes only, not positions in the model's list. Example:
            // with free volumes at list positions 1, 4 and 6, StartIndex 1 starts at position 4.
            if (orphans >= request.StartIndex && reply->CountOfEntry < request.Count) {
                _PV_INFO& entry = entries[reply->CountOfEntry++];
                FillUserPhysicalVolumeInfo(&entry, volume);
                entry.FreeSectorCount = ~0ull;
            }
            ++orphans;
        }
        // TotalCount counts every free volume, including those before StartIndex and those past
        // Count.
        reply->TotalCount = static_cast<UINT16>(orphans);
        return 0;
    }

    case CMD_LVM_CREATE_PV: {
        if (!input || inputLength < sizeof(_CREATE_PV))
            return ORBK_ERR_INVALID_PARAMETER;
        if (DeviceCheckOutput(output, outLength, sizeof(_LVM_ID)) != 0)
            return ORBK_ERR_BUFFER_TOO_SMALL;
        _CREATE_PV request;
        std::memcpy(static_cast<void*>(&request), input, sizeof(request));
        // The place the page showed, as the disks are now: never what its indices name since.
        int diskIndex = -1;
        _PART_INFO part;
        // ShownPlace::Find turns the place the page showed into a disk index and a partition as
        // they are now; its failure is the answer.
        UINT32 result = ShownPlace::Find(request.ShownPlace, request.DiskDevice != 0, diskIndex, part);
        if (result != 0)
            return result;
        // The request's own disk index is overwritten with the one found.
        request.HostDiskIndex = static_cast<UINT16>(diskIndex);
        UINT64 bytes = request.VolumeBytes;
        UINT64 startSector = 0;
        UINT32 bytesPerSector = 0;
        if (request.DiskDevice) {
            _DISK_INFO disk;
            result = QueryDiskInfo(request.HostDiskIndex, &disk);
            if (result != 0)
                return result;
            // A size of 0 means the whole disk. Example: 512-byte sectors times 2000000 sectors
            // give 1024000000 bytes.
            if (bytes == 0)
                bytes = static_cast<UINT64>(disk.BytesPerSector) * disk.TotalSectorCount;
        } else {
            request.HostPartIndex = part.Index;
            // A size of 0 means the whole partition, last sector included. Example: sectors 2048
            // to 4095 of 512 bytes give 2048 * 512 = 1048576 bytes.
            if (bytes == 0)
                bytes = static_cast<UINT64>(part.BytesPerSector) * (part.LastSector - part.StartSector + 1);
            // Only a partition passes its start sector and sector size; a whole disk sends 0 for
            // both.
            startSector = part.StartSector;
            bytesPerSector = part.BytesPerSector;
        }
        CString16 id = RecordID(request.ID);
        _CMD_CREATE_PV command;
        command.BootLoaderBytes = request.BootLoaderBytes;
        command.MetaDataAreaBytes = request.MetaDataAreaBytes;
        command.VolumeBytes = bytes;
        command.HostDiskIndex = request.HostDiskIndex;
        command.HostPartIndex = request.HostPartIndex;
        command.MetaDataCopies = request.MetaDataCopies;
        command.LabelSector = request.LabelSector;
        command.IgnoreMetadata = request.IgnoreMetadata ? 1 : 0;
        command.ZeroHeader = request.ZeroHeader ? 1 : 0;
        // The operation gets the model's physical volumes as a pointer and a count; an empty list
        // is passed as a null pointer.
        command.PhysicalVolumes = m_PhysicalVolumes.empty() ? nullptr : m_PhysicalVolumes.data();
        command.PhysicalVolumeCount = static_cast<INT32>(m_PhysicalVolumes.size());
        command.ID = id;
        command.LVMMajorVer = request.LVMMajorVer;
        command.LVMMedVer = request.LVMMedVer;
        command.LVMMinorVer = request.LVMMinorVer;
        command.DiskDevice = request.DiskDevice ? 1 : 0;
        command.StartSector = startSector;
        command.BytesPerSector = bytesPerSector;
        command.ShownFileSystem = request.ShownFileSystem;
        return CreatePhysicalVolume(&command, static_cast<_LVM_ID*>(output));
    }

    case CMD_LVM_DESTROY_PV: {
        if (!input || inputLength < sizeof(_DESTROY_PV))
            return ORBK_ERR_INVALID_PARAMETER;
        _DESTROY_PV request;
        std::memcpy(static_cast<void*>(&request), input, sizeof(request));
        // Only the volume the page showed at that place, free of any group as the page offers it.
        _PV_POSITION key = {request.HostDiskIndex, request.HostPartIndex};
        _LVM_PHYSICAL_VOLUME* volume = nullptr;
        FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByPosition, key, &volume);
        if (!volume)
            return RefuseEmptyPlace(request.HostDiskIndex, request.HostPartIndex);
        // The checks run in order: a group whose reading stopped, then the id the page showed at
        // that place, then membership against an empty group id, which is the free state.
        if (UINT32 refused = RefuseMemberOfStoppedGroup(volume))
            return refused;
        if (UINT32 refused = CheckShownPhysicalVolume(*volume, RecordID(request.ShownVolumeID)))
            return refused;
        if (UINT32 refused = CheckShownMembership(*volume, CString16(), m_Configurations))
            return refused;
        _CMD_DESTROY_PV command;
        command.HostDiskIndex = request.HostDiskIndex;
        command.HostPartIndex = request.HostPartIndex;
        return DestroyPhysicalVolume(&command);
    }

    case CMD_LVM_CREATE_VG: {
        if (!input || inputLength < sizeof(_CREATE_VG))
            return ORBK_ERR_INVALID_PARAMETER;
        if (DeviceCheckOutput(output, outLength, sizeof(_LVM_ID)) != 0)
            return ORBK_ERR_BUFFER_TOO_SMALL;
        _CREATE_VG* request = static_cast<_CREATE_VG*>(input);
        CString16 name = RecordName(request->Name);
        CString16 backupPath = VectorText(request->BackupPath);
        _CMD_CREATE_VG command;
        command.Name = name;
        command.MaxPhysicalVolumeCount = request->MaxPhysicalVolumeCount;
        command.MaxLogicalVolumeCount = request->MaxLogicalVolumeCount;
        command.MetaDataCopies = request->MetaDataCopies;
        command.Clustered = request->Clustered ? 1 : 0;
        command.BytesPerExtent = request->BytesPerExtent;
        command.Backup = request->Backup;
        command.BackupPath = DirectoryOrNull(backupPath);
        HandleTags(command.Tags, request->Tags);
        // Every wanted volume is checked before anything runs, and the first that fails ends the
        // request.
        for (const _LVM_ID& wanted : request->HostPhysicalVolumes) {
            CString16 text = RecordID(wanted);
            CLVMUUID uuid;
            // An id text that does not parse as a split id is 87.
            if (!uuid.InitSplitID(text))
                return ORBK_ERR_INVALID_PARAMETER;
            _LVM_PHYSICAL_VOLUME* volume = nullptr;
            // Matched by UUID value, not by id text.
            for (_LVM_PHYSICAL_VOLUME* candidate : m_PhysicalVolumes) {
                if (candidate && candidate->ID == uuid) {
                    volume = candidate;
                    break;
                }
            }
            // A volume of a group whose reading stopped is refused with its reason, ahead of the
            // plain 87 for a volume that is gone or already in a group.
            if (UINT32 refused = RefuseMemberOfStoppedGroup(volume))
                return refused;
            if (!volume || volume->Configuration)
                return ORBK_ERR_INVALID_PARAMETER;
            UINT32 sector = volume->Partition.BytesPerSector;
            // The extent size must be a multiple of each volume's sector size, and a volume of
            // sector size 0 takes only an extent size of 0. Example: 4096-byte sectors take
            // 4194304 but refuse 6144, since 6144 % 4096 = 2048.
            if (sector == 0 ? request->BytesPerExtent != 0 : request->BytesPerExtent % sector != 0)
                return ORBK_ERR_INVALID_PARAMETER;
            // The group is made on these volumes, named by their id text.
            command.HostPhysicalVolumes.push_back(volume->IDText);
        }
        return CreateVolumeGroup(&command, static_cast<_LVM_ID*>(output));
    }

    case CMD_LVM_DELETE_VG: {
        if (!input || inputLength < sizeof(_DELETE_VG))
            return ORBK_ERR_INVALID_PARAMETER;
        _DELETE_VG request;
        std::memcpy(static_cast<void*>(&request), input, sizeof(request));
        // Found by id; when the group is gone, the refusal names the id.
        _LVM_CONFIGURATION* configuration = GroupByID(m_Configurations, RecordID(request.VolumeGroup));
        if (!configuration)
            return RefuseGroupIDGone(RecordID(request.VolumeGroup));
        if (UINT32 refused = CheckShownGroup(configuration, request.ShownSequenceNo))
            return refused;
        // The page offers Remove VG only for a group it shows without volumes: any volume now was made
        // since, and the page is stale.
        _SHOWN_VOLUMES none;
        // A named, empty list: the group must hold no volume at all.
        none.Named = true;
        if (UINT32 refused = CheckShownWholeGroup(*configuration, none))
            return refused;
        _CMD_DELETE_VG command;
        command.Configuration = configuration;
        return DeleteVolumeGroup(&command);
    }

    case CMD_LVM_CREATE_LV: {
        if (!input || inputLength < sizeof(_CREATE_LV))
            return ORBK_ERR_INVALID_PARAMETER;
        // An output too small for an id gets the size written when there is room; outLength is
        // left as given.
        if (!output || outLength < static_cast<INT32>(sizeof(_LVM_ID))) {
            LogUnhandled(s_szCmd, 1521);
            return TooSmall(output, outLength, sizeof(_LVM_ID));
        }
        _CREATE_LV* request = static_cast<_CREATE_LV*>(input);
        CString16 groupName = RecordName(request->VolumeGroup);
        _LVM_CONFIGURATION* configuration = GroupByName(m_Configurations, groupName);
        if (!configuration)
            return RefuseGroupGone(groupName);
        // The id the page showed is checked before its sequence number.
        if (UINT32 refused = CheckShownGroupID(*configuration, RecordID(request->ShownGroupID)))
            return refused;
        if (UINT32 refused = CheckShownGroup(configuration, request->ShownSequenceNo))
            return refused;
        CString16 name = RecordName(request->Name);
        // The name "snapshot" is refused outright.
        if (name == u"snapshot")
            return ORBK_ERR_INVALID_PARAMETER;
        // A name the group holds already is 80.
        if (VolumeByName(configuration, name))
            return ORBK_ERR_EXISTS;
        CString16 backupPath = VectorText(request->BackupPath);
        _CMD_CREATE_LV command;
        command.Configuration = configuration;
        command.Name = name;
        command.Bytes = request->Bytes;
        command.Type = request->Type;
        command.ActiveVolume = request->ActiveVolume ? 1 : 0;
        command.Contiguous = request->Contiguous ? 1 : 0;
        command.ReadOnly = request->ReadOnly ? 1 : 0;
        command.ClearHeader = request->ClearHeader ? 1 : 0;
        command.ReadAheadSectors = request->ReadAheadSectors;
        command.Persistent = request->Persistent ? 1 : 0;
        command.Minor = request->Minor;
        command.Backup = request->Backup;
        command.BackupPath = DirectoryOrNull(backupPath);
        HandleTags(command.Tags, request->Tags);
        // Each type takes its parameters from its own part of the request; RAID4 and RAID10 share
        // one part.
        switch (request->Type) {
        case LV_TYPE_SIMPLE:
            command.SetParameters(request->Simple);
            break;
        case LV_TYPE_RAID0:
            command.SetParameters(request->RAID0);
            break;
        case LV_TYPE_RAID1:
            command.SetParameters(request->RAID1);
            break;
        case LV_TYPE_RAID4:
        case LV_TYPE_RAID10:
            command.SetParameters(request->RAID);
            break;
        case LV_TYPE_RAID5:
            command.SetParameters(request->RAID5);
            break;
        case LV_TYPE_RAID6:
            command.SetParameters(request->RAID6);
            break;
        case LV_TYPE_SNAPSHOT: {
            // The snapshot is of the volume the page showed as its origin.
            CString16 sourceName = RecordName(request->Snapshot.SourceVolume);
            // The source is looked up by name and then checked against the id the page showed for
            // it.
            _LVM_LOGICAL_VOLUME* source = VolumeByName(configuration, sourceName);
            if (!source)
                return RefuseVolumeGone(groupName, sourceName);
            if (UINT32 refused = CheckShownVolume(*configuration, *source, RecordID(request->ShownSourceID)))
                return refused;
            command.SetParameters(request->Snapshot);
            break;
        }
        // An unknown type is logged but not refused: the command goes on with no type parameters
        // set.
        default:
            LogUnhandled(s_szCmd, 1560);
            break;
        }
        // Each section names a member by id, with a first extent and a count of extents.
        for (const _PV_SECTION& section : request->PhysicalVolumes) {
            _PV_SECTION copy;
            std::memcpy(static_cast<void*>(&copy), &section, sizeof(copy));
            CString16 memberID = RecordID(copy.ID);
            _LVM_PHYSICAL_VOLUME* volume = nullptr;
            // Only members of this group, as the model holds them, are taken.
            FilterVectorObject(configuration->VolumeGroup.PhysicalVolumes, FilterPhysicalVolumeByID, memberID, &volume);
            // A section on a volume outside the group is refused: without it lvm2 would place
            // the volume anywhere. The page showed it as a member: it left the group since.
            if (!volume) {
                // A volume held outside the group is first checked against the page's claim that
                // it was in this group. When that check passes, or no volume has the id, it is
                // refused as gone.
                _LVM_PHYSICAL_VOLUME* elsewhere = nullptr;
                FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByID, memberID, &elsewhere);
                UINT32 refused =
                    elsewhere ? CheckShownMembership(*elsewhere, configuration->VolumeGroup.IDText, m_Configurations)
                              : 0;
                return refused ? refused : RefusePhysicalVolumeGone(memberID);
            }
            // The section carries the model's volume, not its id.
            command.PhysicalVolumes.push_back(_CMD_PV_SECTION{volume, copy.StartPE, copy.PECount});
        }
        UINT32 result = CreateLogicalVolume(&command, static_cast<_LVM_ID*>(output));
        // A failure is logged and returned unchanged.
        if (result != 0)
            LogAssert(s_szCmd, 1582);
        return result;
    }

    case CMD_LVM_DELETE_LV: {
        if (!input || inputLength < sizeof(_DELETE_LV))
            return ORBK_ERR_INVALID_PARAMETER;
        _DELETE_LV* request = static_cast<_DELETE_LV*>(input);
        CString16 groupName = RecordName(request->VolumeGroup);
        CString16 volumeName = RecordName(request->Volume);
        CString16 text;
        // Each attempt is logged before any lookup.
        text.Format(u"Try to delete %s/%s.\r\n", static_cast<CHAR16*>(groupName), static_cast<CHAR16*>(volumeName));
        LogText(LOG_TAG_INFO, 0, text);
        _LVM_CONFIGURATION* configuration = GroupByName(m_Configurations, groupName);
        if (!configuration)
            return RefuseGroupGone(groupName);
        if (UINT32 refused = CheckShownGroup(configuration, request->ShownSequenceNo))
            return refused;
        _LVM_LOGICAL_VOLUME* volume = VolumeByName(configuration, volumeName);
        // A name the group lacks is logged together with every volume the group holds, indented by
        // 4, before the refusal.
        if (!volume) {
            text.Format(u"Can't find %s/%s.\r\n", static_cast<CHAR16*>(groupName), static_cast<CHAR16*>(volumeName));
            LogText(LOG_TAG_INFO, 0, text);
            for (_LVM_LOGICAL_VOLUME* other : configuration->VolumeGroup.LogicalVolumes) {
                if (!other)
                    continue;
                text.Format(u"Logical Volume %s/%s.\r\n", static_cast<CHAR16*>(groupName),
                            static_cast<CHAR16*>(other->Name));
                LogText(LOG_TAG_INFO, 4, text);
            }
            return RefuseVolumeGone(groupName, volumeName);
        }
        if (UINT32 refused = CheckShownVolume(*configuration, *volume, RecordID(request->ShownVolumeID)))
            return refused;
        // A mounted volume is 5, and nothing runs.
        if (CheckMount(groupName, volumeName))
            return ORBK_ERR_ACCESS_DENIED;
        CString16 backupPath = VectorText(request->BackupPath);
        _CMD_DELETE_LV command;
        command.Configuration = configuration;
        command.Volume = volume;
        command.Backup = request->Backup;
        command.BackupPath = DirectoryOrNull(backupPath);
        UINT32 result = DeleteLogicalVolume(&command);
        // A failure is logged and returned unchanged.
        if (result != 0)
            LogAssert(s_szCmd, 1640);
        return result;
    }

    case CMD_LVM_EXTEND_VG:
    case CMD_LVM_REDUCE_VG: {
        if (!input || inputLength < sizeof(_CHANGE_PV))
            return ORBK_ERR_INVALID_PARAMETER;
        _CHANGE_PV* request = static_cast<_CHANGE_PV*>(input);
        // Extend and reduce share these checks: extend takes free volumes, reduce takes members of
        // this group.
        bool extend = code == CMD_LVM_EXTEND_VG;
        // Extend with no volumes is refused here; reduce with none reaches the empty check below.
        if (extend && request->Volumes.empty())
            return ORBK_ERR_INVALID_PARAMETER;
        _LVM_CONFIGURATION* configuration = GroupByID(m_Configurations, RecordID(request->VolumeGroup));
        if (!configuration)
            return RefuseGroupIDGone(RecordID(request->VolumeGroup));
        if (UINT32 refused = CheckShownGroup(configuration, request->ShownSequenceNo))
            return refused;
        CString16 backupPath = VectorText(request->BackupPath);
        _CMD_CHANGE_VG command;
        command.Configuration = configuration;
        command.Backup = request->Backup;
        command.BackupPath = DirectoryOrNull(backupPath);
        // The page offers free volumes to append and unused members to remove.
        const CString16 none;
        for (const _LVM_ID& wanted : request->Volumes) {
            CString16 id = RecordID(wanted);
            _LVM_PHYSICAL_VOLUME* volume = nullptr;
            FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByID, id, &volume);
            // An id the model does not hold is refused as gone before its membership is checked.
            if (!volume)
                return RefusePhysicalVolumeGone(id);
            if (UINT32 refused =
                    CheckShownMembership(*volume, extend ? none : configuration->VolumeGroup.IDText, m_Configurations))
                return refused;
            // A member without a device has no disk to name: lvm2 takes it out as missing.
            if (!extend && !volume->LabelReader) {
                // One missing member marks the whole command as a removal of missing members.
                command.Missing = true;
            } else if (!extend && !volume->Dependants.empty()) {
                // A present member that dependants rely on is refused. A missing one with
                // dependants is left to CheckMissingRemoval.
                return RefuseMemberInUse(*volume);
            }
            command.PhysicalVolumes.push_back(volume);
        }
        if (command.PhysicalVolumes.empty())
            return ORBK_ERR_INVALID_PARAMETER;
        // CheckMissingRemoval sees every named volume, present ones included, and refuses a mix of
        // present and missing volumes.
        if (command.Missing) {
            if (UINT32 refused = CheckMissingRemoval(*configuration, command.PhysicalVolumes))
                return refused;
        }
        return extend ? AddPhysicalVolume(&command) : RemovePhysicalVolume(&command);
    }

    case CMD_LVM_MODIFY_PV: {
        if (!input || inputLength < sizeof(_MODIFY_PV))
            return ORBK_ERR_INVALID_PARAMETER;
        if (!output || outLength < static_cast<INT32>(sizeof(_MODIFY_PV::_RETURN))) {
            LogUnhandled(s_szCmd, 1700);
            return TooSmall(output, outLength, sizeof(_MODIFY_PV::_RETURN));
        }
        _MODIFY_PV* request = static_cast<_MODIFY_PV*>(input);
        _PV_POSITION key = {request->HostDiskIndex, request->HostPartIndex};
        _LVM_PHYSICAL_VOLUME* volume = nullptr;
        // The volume's position in m_PhysicalVolumes goes along to ModifyPhysicalVolume.
        size_t position = FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByPosition, key, &volume);
        if (!volume)
            return RefuseEmptyPlace(request->HostDiskIndex, request->HostPartIndex);
        // First the id the page showed at that place, then the group it showed the volume in.
        if (UINT32 refused = CheckShownPhysicalVolume(*volume, RecordID(request->ShownVolumeID)))
            return refused;
        // The group the page showed it in, before that group's number is compared below.
        if (UINT32 refused = CheckShownMembership(*volume, RecordID(request->ShownGroupID), m_Configurations))
            return refused;
        _LVM_CONFIGURATION* configuration = volume->Configuration;
        UINT16 mask = request->Mask;
        // The device's size in bytes, the most a resize may ask for.
        UINT64 deviceBytes = volume->SectorCount * volume->Partition.BytesPerSector;
        if (!configuration) {
            // A free volume has no group metadata, so allocatability and tag changes are refused
            // for it.
            if (mask & (MODIFY_PV_ALLOCATABLE | MODIFY_PV_ADD_TAGS | MODIFY_PV_REMOVE_TAGS))
                return ORBK_ERR_INVALID_PARAMETER;
            if (mask & MODIFY_PV_RESIZE) {
                // The least size of a free volume is the end of its first metadata area plus the
                // second area and the boot area. Example: area 0 at 4096 of 1044480 bytes, area 1
                // of 1048576 and no boot area need 2097152 bytes.
                UINT64 least = volume->MetadataArea[0].Offset + volume->MetadataArea[0].Size +
                               volume->MetadataArea[1].Size + volume->BootArea.Size;
                if (request->NewVolumeBytes < least || request->NewVolumeBytes > deviceBytes)
                    return ORBK_ERR_INVALID_PARAMETER;
            }
        } else if (mask & MODIFY_PV_RESIZE) {
            // Extents in use stay inside the volume; a volume never grows past its device.
            UINT64 used = 0;
            // used ends one past the highest extent that any striped or mirror instance on this
            // volume reaches; other segment types are not counted.
            for (_LVM_LOGICAL_VOLUME* lv : configuration->VolumeGroup.LogicalVolumes) {
                if (!lv)
                    continue;
                for (const _LVM_SEGMENT& segment : lv->Segments) {
                    if (segment.Type != SEG_STRIPED && segment.Type != SEG_MIRROR)
                        continue;
                    for (const _SEG_INSTANCE& instance : segment.Instances) {
                        if (volume->Name == instance.Name && instance.LastExtent + 1 > used)
                            used = instance.LastExtent + 1;
                    }
                }
            }
            // Example: extents start at sector 2048, the highest used extent is 9 (used 10) and an
            // extent is 8192 sectors, giving (2048 + 81920) * 512 = 42991616 bytes at least.
            // Sectors are taken as 512 bytes here, whatever the volume's own sector size.
            UINT64 least = (volume->StartPESector + used * configuration->VolumeGroup.SectorsPerExtent) * 512;
            if (request->NewVolumeBytes < least || request->NewVolumeBytes > deviceBytes)
                return ORBK_ERR_INVALID_PARAMETER;
        }
        CString16 backupPath = VectorText(request->BackupPath);
        _CMD_MODIFY_PV command;
        // Tags to add must be given, and none may be stored already in either form.
        if (mask & MODIFY_PV_ADD_TAGS) {
            HandleTags(command.AddTags, request->AddTags);
            if (command.AddTags.empty())
                return ORBK_ERR_INVALID_PARAMETER;
            for (const CString16& tag : command.AddTags) {
                if (HasStoredTag(volume->Tags, tag))
                    return ORBK_ERR_INVALID_PARAMETER;
            }
        }
        // Tags to remove must all be stored; each goes to the tool in quotes.
        if (mask & MODIFY_PV_REMOVE_TAGS) {
            std::vector<CString16> tags;
            HandleTags(tags, request->RemoveTags);
            if (tags.empty())
                return ORBK_ERR_INVALID_PARAMETER;
            for (const CString16& tag : tags) {
                if (!HasStoredTag(volume->Tags, tag))
                    return ORBK_ERR_INVALID_PARAMETER;
                CString16 quoted;
                quoted.Format(u"\"%s\"", static_cast<CHAR16*>(tag));
                command.RemoveTags.push_back(quoted);
            }
        }
        // The request is compared with the areas as they are on disk now.
        bool inUse = false;
        volume->FollowMetadataAreas(inUse);
        // A change that asks for the state the volume already has drops out of the mask; the
        // resize and tag bits are never dropped this way.
        bool ignored = (volume->Status & PV_STATUS_IGNORED_METADATA) != 0;
        if ((mask & MODIFY_PV_IGNORE_METADATA) && (request->IgnoreMetadata != 0) == ignored)
            mask &= ~MODIFY_PV_IGNORE_METADATA;
        if ((mask & MODIFY_PV_ALLOCATABLE) &&
            (request->Allocatable != 0) == ((volume->Status & PV_STATUS_ALLOCATABLE) != 0))
            mask &= ~MODIFY_PV_ALLOCATABLE;
        _MODIFY_PV::_RETURN* reply = static_cast<_MODIFY_PV::_RETURN*>(output);
        // With nothing left to change, the reply is the volume as it is now and nothing runs, not
        // even the group's number check.
        if (mask == 0) {
            _MODIFY_PV::_RETURN answer;
            FillUserPhysicalVolumeInfo(&answer.Volume, volume);
            std::memcpy(static_cast<void*>(reply), &answer, sizeof(answer));
            return 0;
        }
        // A member's tools write its group's metadata.
        if (configuration) {
            // A free volume has no group, and so no number to check.
            if (UINT32 refused = CheckShownGroup(configuration, request->ShownSequenceNo))
                return refused;
        }
        command.HostDiskIndex = request->HostDiskIndex;
        command.HostPartIndex = request->HostPartIndex;
        // A free volume passes a null group name.
        command.VolumeGroupName = configuration ? static_cast<const CHAR16*>(configuration->VolumeGroup.Name) : nullptr;
        command.Mask = mask;
        command.IgnoreMetadata = request->IgnoreMetadata ? 1 : 0;
        command.Allocatable = request->Allocatable ? 1 : 0;
        command.NewVolumeBytes = request->NewVolumeBytes;
        // A volume that starts at sector 0 is passed as a whole disk.
        command.DiskDevice = volume->Partition.StartSector == 0 ? 1 : 0;
        command.StartSector = volume->Partition.StartSector;
        command.BytesPerSector = volume->Partition.BytesPerSector;
        command.Volume = volume;
        command.Backup = request->Backup;
        command.BackupPath = DirectoryOrNull(backupPath);
        // The operation fills the reply; a failure is logged and returned unchanged.
        UINT32 result = ModifyPhysicalVolume(&command, position, reply);
        if (result != 0)
            LogAssert(s_szCmd, 1780);
        return result;
    }

    case CMD_LVM_MODIFY_LV: {
        if (!input || inputLength < sizeof(_MODIFY_LV))
            return ORBK_ERR_INVALID_PARAMETER;
        _MODIFY_LV* request = static_cast<_MODIFY_LV*>(input);
        CString16 groupName = RecordName(request->VolumeGroup);
        _LVM_CONFIGURATION* configuration = GroupByName(m_Configurations, groupName);
        if (!configuration)
            return RefuseGroupGone(groupName);
        if (UINT32 refused = CheckShownGroup(configuration, request->ShownSequenceNo))
            return refused;
        CString16 volumeName = RecordName(request->Volume);
        _LVM_LOGICAL_VOLUME* volume = VolumeByName(configuration, volumeName);
        if (!volume)
            return RefuseVolumeGone(groupName, volumeName);
        if (UINT32 refused = CheckShownVolume(*configuration, *volume, RecordID(request->ShownVolumeID)))
            return refused;
        // A mounted volume is 5, and nothing runs.
        if (CheckMount(groupName, volume->Name))
            return ORBK_ERR_ACCESS_DENIED;
        _CMD_MODIFY_LV command;
        // CheckModifyLogicalVolumeParameter both checks the request and fills the command; false
        // means 87.
        if (!CheckModifyLogicalVolumeParameter(configuration, volume, request, &command))
            return ORBK_ERR_INVALID_PARAMETER;
        // What other volumes are built on keeps its size; its tags and settings change as any
        // volume's do.
        if (!volume->Dependants.empty() && (command.Mask & (MODIFY_LV_RESIZE | MODIFY_LV_POOL_METADATA)))
            return RefuseResizeOfUsedVolume(configuration->VolumeGroup, *volume);
        // Settings and tags that the size check leaves alone reach the operation along with their
        // backup choice.
        CString16 backupPath = VectorText(request->BackupPath);
        command.Configuration = configuration;
        command.Volume = volume;
        command.Backup = request->Backup;
        command.BackupPath = DirectoryOrNull(backupPath);
        UINT32 result = ModifyLogicalVolume(&command);
        if (result != 0)
            LogAssert(s_szCmd, 1810);
        return result;
    }

    case CMD_LVM_MODIFY_VG: {
        if (!input || inputLength < sizeof(_MODIFY_VG))
            return ORBK_ERR_INVALID_PARAMETER;
        _MODIFY_VG* request = static_cast<_MODIFY_VG*>(input);
        _LVM_CONFIGURATION* configuration = GroupByID(m_Configurations, RecordID(request->VolumeGroupID));
        if (!configuration)
            return RefuseGroupIDGone(RecordID(request->VolumeGroupID));
        if (UINT32 refused = CheckShownGroup(configuration, request->ShownSequenceNo))
            return refused;
        _CMD_MODIFY_VG command;
        if (!CheckModifyVolumeGroupParameter(configuration, request, &command))
            return ORBK_ERR_INVALID_PARAMETER;
        // A request that changes nothing answers 0 without running anything.
        if (command.Mask == 0)
            return 0;
        CString16 backupPath = VectorText(request->BackupPath);
        command.Configuration = configuration;
        command.Backup = request->Backup;
        command.BackupPath = DirectoryOrNull(backupPath);
        UINT32 result = ModifyVolumeGroup(&command);
        if (result != 0)
            LogAssert(s_szCmd, 1840);
        return result;
    }

    case CMD_LVM_BACKUP_RESTORE_VG: {
        if (!input || inputLength < sizeof(_BR_VG))
            return ORBK_ERR_INVALID_PARAMETER;
        // A copy (the record owns a vector), whose texts are then ended within their fields.
        _BR_VG request = *static_cast<const _BR_VG*>(input);
        // The group's name ends within its 124 units, and the path within its 256.
        request.VolumeGroup.Chars[123] = 0;
        request.Path[255] = 0;
        // The Backup flag chooses between writing a backup file and restoring from one.
        return request.Backup ? BackupVolumeGroup(&request) : RestoreVolumeGroup(&request);
    }

    case CMD_LVM_RENAME_LV: {
        if (!input || inputLength < sizeof(_RENAME_LV))
            return ORBK_ERR_INVALID_PARAMETER;
        _RENAME_LV* request = static_cast<_RENAME_LV*>(input);
        CString16 groupName = RecordName(request->VolumeGroupName);
        _LVM_CONFIGURATION* configuration = GroupByName(m_Configurations, groupName);
        if (!configuration)
            return RefuseGroupGone(groupName);
        if (UINT32 refused = CheckShownGroup(configuration, request->ShownSequenceNo))
            return refused;
        CString16 volumeName = RecordName(request->VolumeName);
        _LVM_LOGICAL_VOLUME* volume = VolumeByName(configuration, volumeName);
        if (!volume)
            return RefuseVolumeGone(groupName, volumeName);
        // The id the page showed for the volume must match the one found by name.
        if (UINT32 refused = CheckShownVolume(*configuration, *volume, RecordID(request->ShownVolumeID)))
            return refused;
        CString16 newName = RecordName(request->NewVolumeName);
        CString16 backupPath = VectorText(request->BackupPath);
        // The group is read again whole afterwards, which replaces the configuration: its lock is
        // not held around the rename.
        return RenameLogicalVolume(configuration, volume, newName, request->Backup, DirectoryOrNull(backupPath));
    }

    case CMD_LVM_RENAME_VG: {
        if (!input || inputLength < sizeof(_RENAME_VG))
            return ORBK_ERR_INVALID_PARAMETER;
        _RENAME_VG* request = static_cast<_RENAME_VG*>(input);
        CString16 name = RecordName(request->Name);
        _LVM_CONFIGURATION* configuration = GroupByName(m_Configurations, name);
        if (!configuration)
            return RefuseGroupGone(name);
        // The id the page showed is checked before its sequence number.
        if (UINT32 refused = CheckShownGroupID(*configuration, RecordID(request->ShownGroupID)))
            return refused;
        if (UINT32 refused = CheckShownGroup(configuration, request->ShownSequenceNo))
            return refused;
        CString16 newName = RecordName(request->NewName);
        CString16 backupPath = VectorText(request->BackupPath);
        return RenameVolumeGroup(configuration, newName, request->Backup, DirectoryOrNull(backupPath));
    }

    default:
        // Codes not listed are answered as unknown, and nothing runs.
        return ORBK_ERR_UNKNOWN_COMMAND;
    }
}
