// lvm2's own reading of a group or a free physical volume, right before a tool.
#include "Launcher/ToolsReading.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "LVM/InfNode.h"
#include "Interface/Storage/StorageDevice.h"
#include "LVM/LVMBackupFile.h"
#include "LVM/LVMConfiguration.h"
#include "LVM/LVMGroupNow.h"
#include "LVM/LVMMetadataCopies.h"
#include "LVM/LVMNameRules.h"
#include "LVM/LVMPhysicalVolume.h"
#include "Launcher/ToolDevices.h"
#include "Launcher/ToolRunner.h"
#include "Log.h"
#include "Utility.h"

using namespace LVM_META;

namespace ToolsReading {

namespace {

constexpr UINT32 kInvalid = ORBK_ERR_INVALID_PARAMETER;

// A node of the form copies are compared by (CopySection): each text as "<count>:<units>", a value
// after "=", then the entries in parentheses. Read back so that single keys can be left out.
struct FormNode {
    std::u16string Name;
    std::unique_ptr<FormNode> Value;
    std::vector<FormNode> Children;
};

// The parser that made the form bounds its nesting; the bound here keeps a broken form from
// recursing without end.
constexpr int kMostDepth = CInfNode::kMaxDepth + 4;

bool ReadText(const std::u16string& form, size_t& at, std::u16string& text)
{
    size_t count = 0;
    bool any = false;
    while (at < form.size() && form[at] >= u'0' && form[at] <= u'9') {
        if (count > form.size())
            return false;
        count = count * 10 + static_cast<size_t>(form[at] - u'0');
        ++at;
        any = true;
    }
    if (!any || at >= form.size() || form[at] != u':')
        return false;
    ++at;
    if (count > form.size() - at)
        return false;
    text.assign(form, at, count);
    at += count;
    return true;
}

bool ReadNode(const std::u16string& form, size_t& at, FormNode& node, int depth)
{
    if (depth > kMostDepth || !ReadText(form, at, node.Name))
        return false;
    if (at < form.size() && form[at] == u'=') {
        ++at;
        node.Value = std::make_unique<FormNode>();
        if (!ReadNode(form, at, *node.Value, depth + 1))
            return false;
    }
    if (at >= form.size() || form[at] != u'(')
        return false;
    ++at;
    while (at < form.size() && form[at] != u')') {
        node.Children.emplace_back();
        if (!ReadNode(form, at, node.Children.back(), depth + 1))
            return false;
    }
    if (at >= form.size())
        return false;
    ++at;
    return true;
}

bool ReadForm(const std::u16string& form, std::vector<FormNode>& top)
{
    size_t at = 0;
    while (at < form.size()) {
        top.emplace_back();
        if (!ReadNode(form, at, top.back(), 0))
            return false;
    }
    return true;
}

bool Same(const FormNode& a, const FormNode& b)
{
    if (a.Name != b.Name || !a.Value != !b.Value || a.Children.size() != b.Children.size())
        return false;
    if (a.Value && !Same(*a.Value, *b.Value))
        return false;
    for (size_t i = 0; i < a.Children.size(); ++i) {
        if (!Same(a.Children[i], b.Children[i]))
            return false;
    }
    return true;
}

bool Same(const std::vector<FormNode>& a, const std::vector<FormNode>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!Same(a[i], b[i]))
            return false;
    }
    return true;
}

// The entries of a section or a list: the parser keeps them under the value node.
std::vector<FormNode>& Entries(FormNode& node) { return node.Value ? node.Value->Children : node.Children; }

FormNode* Find(std::vector<FormNode>& entries, const char16_t* name)
{
    for (FormNode& entry : entries) {
        if (entry.Name == name)
            return &entry;
    }
    return nullptr;
}

// A value's text without the double quotes it was written in.
std::u16string Unquoted(const FormNode* entry)
{
    if (!entry || !entry->Value)
        return std::u16string();
    std::u16string text = entry->Value->Name;
    if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
        text = text.substr(1, text.size() - 2);
    return text;
}

// Where a section stands in a group's text: what its keys mean depends on it.
enum class Place { Group, Members, Member, Volumes, Volume, Other };

// Keys lvm2 writes for information only: what it exports and what an older lvm2 wrote may differ
// in them for the same group.
bool InformationKey(Place place, const std::u16string& key)
{
    switch (place) {
    case Place::Group:
        return key == u"format";
    case Place::Member:
        return key == u"device" || key == u"device_id" || key == u"device_id_type" || key == u"dev_size";
    case Place::Volume:
        return key == u"creation_time" || key == u"creation_host";
    default:
        return false;
    }
}

// Lists whose words are a set: their order means nothing to lvm2.
bool WordSet(const std::u16string& key) { return key == u"status" || key == u"flags" || key == u"tags"; }

Place Inside(Place place, const std::u16string& key)
{
    switch (place) {
    case Place::Group:
        return key == u"physical_volumes" ? Place::Members : key == u"logical_volumes" ? Place::Volumes : Place::Other;
    case Place::Members:
        return Place::Member;
    case Place::Volumes:
        return Place::Volume;
    default:
        return Place::Other;
    }
}

bool ByName(const FormNode& a, const FormNode& b) { return a.Name < b.Name; }

// A comment on a line of its own: the parser keeps it as a node of no name.
bool Comment(const FormNode& node) { return node.Name.empty() && !node.Value && node.Children.empty(); }

// A section's entries in the form that means the same to lvm2 whatever the layout: comment lines
// (in lists too) and information keys out, keys in the order of their names, word sets in the order of their
// words. Lists other than word sets keep their order (a volume's legs). The form's own bound keeps
// the recursion bounded.
void Canonical(std::vector<FormNode>& entries, Place place)
{
    std::erase_if(entries,
                  [place](const FormNode& entry) { return Comment(entry) || InformationKey(place, entry.Name); });
    for (FormNode& entry : entries) {
        if (!entry.Value || entry.Value->Name.empty())
            continue;
        std::vector<FormNode>& inside = entry.Value->Children;
        if (entry.Value->Name.front() == u'{') {
            Canonical(inside, Inside(place, entry.Name));
        } else if (entry.Value->Name.front() == u'[') {
            std::erase_if(inside, Comment);
            if (WordSet(entry.Name))
                std::stable_sort(inside.begin(), inside.end(), ByName);
        }
    }
    std::stable_sort(entries.begin(), entries.end(), ByName);
}

// Every group section of the form in that form.
void Canonical(std::vector<FormNode>& top)
{
    for (FormNode& section : top)
        Canonical(Entries(section), Place::Group);
}

// The flag lvm2 sets on a member it finds no device for, as the text writes it.
constexpr const char16_t* kMissing = u"\"MISSING\"";

// One member of the group's text, by its id.
struct Member {
    std::u16string ID;
    std::u16string Device;  // lvm2's device for it now (its hint); empty without one
    bool Missing = false;   // flagged MISSING
    FormNode* Node = nullptr;
};

// The members of every group section of the form, each with its device hint (the device lvm2 sees
// now; the comparison leaves it out as an information key).
std::vector<Member> TakeMembers(std::vector<FormNode>& top)
{
    std::vector<Member> members;
    for (FormNode& section : top) {
        FormNode* volumes = Find(Entries(section), u"physical_volumes");
        if (!volumes)
            continue;
        for (FormNode& volume : Entries(*volumes)) {
            std::vector<FormNode>& entries = Entries(volume);
            Member member;
            member.Node = &volume;
            member.ID = Unquoted(Find(entries, u"id"));
            member.Device = Unquoted(Find(entries, u"device"));
            if (FormNode* flags = Find(entries, u"flags")) {
                for (const FormNode& word : Entries(*flags))
                    member.Missing = member.Missing || word.Name == kMissing;
            }
            members.push_back(member);
        }
    }
    return members;
}

void DropMissing(FormNode& volume)
{
    FormNode* flags = Find(Entries(volume), u"flags");
    if (!flags)
        return;
    std::vector<FormNode>& words = Entries(*flags);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i].Name == kMissing) {
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

const _LVM_PHYSICAL_VOLUME* ModelMember(const _LVM_VOLUME_GROUP& group, const std::u16string& id)
{
    for (const _LVM_PHYSICAL_VOLUME* member : group.PhysicalVolumes) {
        if (member && !id.empty() && std::u16string(static_cast<const CHAR16*>(member->IDText)) == id)
            return member;
    }
    return nullptr;
}

// Whether the back end reads a volume of that id on one of its disks.
bool HeldVolume(const _LVM_CONFIGURATION& group, const std::u16string& id)
{
    const _LVM_PHYSICAL_VOLUME* member = ModelMember(group.VolumeGroup, id);
    if (member && member->LabelReader)
        return true;
    if (group.Seen) {
        for (const _LVM_PHYSICAL_VOLUME* volume : *group.Seen) {
            if (volume && volume->LabelReader && std::u16string(static_cast<const CHAR16*>(volume->IDText)) == id)
                return true;
        }
    }
    return false;
}

// The whole disk of a block device: itself, or the disk a partition's sysfs folder sits in.
bool WholeDisk(dev_t device, dev_t& disk)
{
    disk = device;
    const std::string folder = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    struct stat marker;
    if (stat((folder + "/partition").c_str(), &marker) != 0)
        return true;
    std::string text;
    if (!ReadTextFile((folder + "/../dev").c_str(), text, 64))
        return false;
    unsigned int high = 0, low = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &high, &low) != 2)
        return false;
    disk = makedev(high, low);
    return true;
}

// Whether the path is one of the disks the back end holds, or a partition of one.
bool OnHeldDisk(const std::u16string& path)
{
    std::string narrow = CString16(path.c_str()).ToUTF8String();
    struct stat status;
    dev_t disk = 0;
    if (narrow.empty() || stat(narrow.c_str(), &status) != 0 || !S_ISBLK(status.st_mode) ||
        !WholeDisk(status.st_rdev, disk))
        return false;
    for (int index : HeldDisks()) {
        IBlockDevice* held = HeldDisk(index);
        if (!held)
            continue;
        struct stat heldStatus;
        const int handle = static_cast<int>(held->GetDeviceHandle());
        const bool same =
            handle > 0 && fstat(handle, &heldStatus) == 0 && S_ISBLK(heldStatus.st_mode) && heldStatus.st_rdev == disk;
        held->Release();
        if (same)
            return true;
    }
    return false;
}

// A report's lines, each split into its words.
std::vector<std::vector<std::string>> Lines(const std::string& output)
{
    std::vector<std::vector<std::string>> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::vector<std::string> words;
        size_t at = start;
        while (at < end) {
            while (at < end && (output[at] == ' ' || output[at] == '\t' || output[at] == '\r'))
                ++at;
            const size_t word = at;
            while (at < end && output[at] != ' ' && output[at] != '\t' && output[at] != '\r')
                ++at;
            if (at > word)
                words.emplace_back(output, word, at - word);
        }
        lines.push_back(words);
        start = end + 1;
    }
    return lines;
}

// What lvm2 said when it could not answer, for the log: the refusal's line says what it means.
void LogOutput(const CString16& output)
{
    CString16 line(u"lvm2's reading before a tool failed: ");
    line += output;
    line += u"\r\n";
    LogWrite(LOG_TAG_ERROR, 0, &line);
}

// A device as a reason shows it: only a path of the tools' characters.
CString16 ShownDevice(const std::u16string& device)
{
    CString16 path(device.c_str());
    return IsValidToolPath(path) ? path : CString16(u"a device");
}

// What the page meets where lvm2 reads a group from a disk the back end was not given.
CString16 UnheldDiskLine(const std::u16string& device)
{
    CString16 what;
    what.Format(u"lvm2 reads it from %s too, a disk the server does not hold: add it under Setting, Attached "
                u"Devices",
                static_cast<const CHAR16*>(ShownDevice(device)));
    return what;
}

}  // namespace

UINT32 CheckGroup(const _LVM_CONFIGURATION& group, const std::u16string* content, const CString16& tail,
                  CString16& reason)
{
    const _LVM_VOLUME_GROUP& model = group.VolumeGroup;
    const CHAR16* name = model.Name;
    auto refuse = [&](const CString16& what) {
        reason.Format(u"Volume group %s changed since the page read it (%s%s", name, static_cast<const CHAR16*>(what),
                      static_cast<const CHAR16*>(tail));
        return kInvalid;
    };
    if (!content)
        return refuse(CString16(u"what the last tool left could not be read to compare lvm2's reading with"));
    if (!IsValidLVMName(name))
        return refuse(CString16(u"its name cannot be given to lvm2"));
    CBackupWorkFolder work;
    if (work.Path().empty())
        return refuse(CString16(u"lvm2's reading of it cannot be taken now"));
    CString16 path;
    path.FromUTF8((work.Path() + "/reading").c_str());
    CString16 line(u"vgcfgbackup -f ");
    ToolRunner::AppendBackupPath(line, path);
    line += u" ";
    ToolRunner::AppendQuoted(line, name);
    std::string bytes;
    CString16 text;
    if (!ToolRunner::RunQuery(line)) {
        LogOutput(line);
        return refuse(CString16(u"lvm2 cannot read it now"));
    }
    if (ReadBackupBytes(work.Descriptor(), "reading", bytes) != 0 || bytes.find('\0') != std::string::npos ||
        text.FromUTF8(bytes.c_str()) == 0)
        return refuse(CString16(u"lvm2 cannot read it now"));
    std::unique_ptr<CInfNode> tree(CInfNode::DispatchTextSetting(text));
    if (!tree)
        return refuse(CString16(u"lvm2 cannot read it now"));
    CString16 id, textName;
    TextGroup(tree.get(), id, textName);
    if (model.IDText.Empty() || !(id == model.IDText) || !(textName == model.Name))
        return refuse(CString16(u"lvm2 reads another volume group under its name now"));

    std::vector<FormNode> read, expected;
    if (!ReadForm(CopySection(tree.get()), read) || !ReadForm(*content, expected))
        return refuse(CString16(u"lvm2 cannot read it now"));
    std::vector<Member> readMembers = TakeMembers(read);
    const std::vector<Member> expectedMembers = TakeMembers(expected);
    // A member lvm2 finds no device for: the same group when the back end holds it without one too,
    // so that a group shown with a missing member can still be mended.
    const Member* lost = nullptr;
    for (Member& member : readMembers) {
        if (!member.Missing)
            continue;
        bool flaggedBefore = false;
        for (const Member& before : expectedMembers)
            flaggedBefore = flaggedBefore || (before.ID == member.ID && before.Missing);
        const _LVM_PHYSICAL_VOLUME* held = ModelMember(model, member.ID);
        if (flaggedBefore)
            continue;
        if (held && !held->LabelReader)
            DropMissing(*member.Node);
        else if (!lost)
            lost = &member;
    }
    // The device a member is read from that the back end does not read: what the user can attach.
    // Whatever the content, a tool would act on a disk no page shows.
    for (const Member& member : readMembers) {
        if (member.Missing || member.Device.empty() || member.Device.front() != u'/' || HeldVolume(group, member.ID) ||
            OnHeldDisk(member.Device))
            continue;
        return refuse(UnheldDiskLine(member.Device));
    }
    Canonical(read);
    Canonical(expected);
    if (Same(read, expected) && !lost)
        return 0;
    if (lost) {
        CString16 what;
        what.Format(u"lvm2 finds no device for its physical volume %s now",
                    static_cast<const CHAR16*>(CString16(lost->ID.c_str())));
        return refuse(what);
    }
    CString16 what;
    what.Format(u"lvm2 reads other contents of it now, at sequence number %llu",
                static_cast<unsigned long long>(TextSequenceNo(tree.get())));
    return refuse(what);
}

Membership GroupOf(const CString16& device, const CString16& id, CString16& group)
{
    group = CString16();
    if (!IsValidToolPath(device) || id.Empty())
        return Membership::Unread;
    CString16 line(u"pvs --noheadings -o pv_uuid,vg_uuid,vg_name ");
    ToolRunner::AppendQuoted(line, device);
    if (!ToolRunner::RunQuery(line)) {
        LogOutput(line);
        return Membership::Unread;
    }
    // Each line: the volume's id, then its group's id and name when it has a group. Warnings share
    // the output; they never start with an id.
    const std::string wanted = id.ToUTF8String();
    for (const std::vector<std::string>& words : Lines(line.ToUTF8String())) {
        if (words.empty() || words.front() != wanted)
            continue;
        if (words.size() == 1)
            return Membership::Free;
        group.FromUTF8(words.back().c_str());
        return Membership::InGroup;
    }
    return Membership::Other;
}

UINT32 CheckFree(const CString16& device, const CString16& id, CString16& reason)
{
    if (!IsValidToolPath(device) || id.Empty()) {
        reason = u"The physical volume's device cannot be asked of lvm2";
        return kInvalid;
    }
    CString16 group;
    switch (GroupOf(device, id, group)) {
    case Membership::Free:
        return 0;
    case Membership::InGroup:
        reason.Format(u"Physical volume %s is in a volume group as lvm2 reads it now", static_cast<const CHAR16*>(id));
        return kInvalid;
    case Membership::Unread:
        reason.Format(u"lvm2 reads no physical volume on %s now", static_cast<const CHAR16*>(device));
        return kInvalid;
    case Membership::Other:
        break;
    }
    reason.Format(u"lvm2 reads another physical volume than %s on %s now", static_cast<const CHAR16*>(id),
                  static_cast<const CHAR16*>(device));
    return kInvalid;
}

bool UnheldDevice(const CString16& id, CString16& what)
{
    if (id.Empty())
        return false;
    CString16 line(u"pvs --noheadings -o pv_uuid,pv_name");
    if (!ToolRunner::RunQuery(line)) {
        LogOutput(line);
        return false;
    }
    // Each line: a volume's id, then its device. Warnings share the output; they never start with an id.
    const std::string wanted = id.ToUTF8String();
    for (const std::vector<std::string>& words : Lines(line.ToUTF8String())) {
        if (words.size() != 2 || words.front() != wanted || words.back().empty() || words.back().front() != '/')
            continue;
        CString16 device;
        if (device.FromUTF8(words.back().c_str()) == 0)
            continue;
        const std::u16string path(static_cast<const CHAR16*>(device));
        if (OnHeldDisk(path))
            return false;
        what = UnheldDiskLine(path);
        return true;
    }
    return false;
}

UINT32 CheckNoGroup(const CHAR16* name, CString16& reason)
{
    if (!IsValidLVMName(name))
        return kInvalid;
    CString16 line(u"vgs --noheadings -o vg_name,vg_uuid");
    if (!ToolRunner::RunQuery(line)) {
        LogOutput(line);
        reason = u"The volume groups lvm2 reads cannot be listed now";
        return kInvalid;
    }
    // Each line: a group's name, then its id. Warnings share the output; none is a name and an id.
    const std::string wanted = CString16(name).ToUTF8String();
    for (const std::vector<std::string>& words : Lines(line.ToUTF8String())) {
        if (words.size() == 2 && words.front() == wanted) {
            reason.Format(
                u"Volume group %s is on the disks as lvm2 reads them now, and the restore would write over it", name);
            return kInvalid;
        }
    }
    return 0;
}

}  // namespace ToolsReading
