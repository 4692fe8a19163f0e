// ToolPreflight: the one check that runs right before every lvm2 tool that writes, against the
// disk as it is at that moment rather than the model, which may be minutes old. Every device the
// launcher hands a tool comes from here, so that no tool can skip it. A failed part refuses with
// 87 and runs nothing; its reason is logged and kept as the thread's tool message, so that the page
// shows it as it shows a tool's own line.
//
// What is checked:
//  - the model's record: exactly one partition record starts there, not marked as overlapping or
//    outside the disk, and the kernel has a partition of exactly its start and size; neither it nor
//    a whole disk carries an LVM label whose metadata was refused;
//  - the device: the device the tool is given is the disk the model read (the device the back end
//    holds open, by its device number), or a partition of that very disk; a link that names
//    another disk now is refused;
//  - the table: read again from the disk, the record is still there with the same start and size,
//    and the same checks as the partition managers' (no sector shared with any entry or table
//    sector of the disk, inside the usable area) find nothing;
//  - the physical volume: a tool given one finds the label of that volume's UUID on the device,
//    not larger than its partition, and (for the tools of one the model holds in no group) no
//    group's metadata on it; a tool that makes one finds no label, and no file system but the one
//    its page showed;
//  - the group and the volume: a tool that acts on a group or one of its volumes (most of them
//    given only names) finds the group its members' disks hold now to be the one the model read:
//    its id, sequence number and content (any change since, by anyone, refuses, even one that
//    wrote the same number again), and the volume's id, name and size;
//  - lvm2's own reading (ToolsReading), once the back end's checks pass: the tools read disks and
//    areas the back end may not, so the group as lvm2 reads it must carry the content checked
//    above, and a volume the model holds free must be in no group as lvm2 reads it.
// A request that runs several tools checks again before each tool after the first (Steps): the
// group's number may then have moved by the request's own commits alone.
#pragma once

#include <string>
#include <vector>

#include "String16.h"
#include "Types.h"

namespace LVM_META {
struct _LVM_CONFIGURATION;
struct _LVM_LOGICAL_VOLUME;
struct _LVM_PHYSICAL_VOLUME;
}

namespace ToolPreflight {

// A place a tool is about to be given.
struct Target {
    int Disk = 0;
    bool Whole = false;  // the disk itself rather than a partition of it
    UINT64 StartSector = 0;
    UINT32 BytesPerSector = 0;
    // A tool that makes a physical volume: it must find none there, and no file system but the one
    // its page showed (ShownFileSystem, PART_FS_* or 0), whatever the back end has read there since.
    bool MakesVolume = false;
    UINT32 ShownFileSystem = 0;
    // Otherwise the physical volume the tool works on, as the model read it: the label on the
    // device must carry its UUID (without one, any label will do).
    const LVM_META::_LVM_PHYSICAL_VOLUME* Volume = nullptr;
    // The volume leaves its group (vgreduce): the way to mend one larger than its partition, so
    // that alone does not refuse it; the label must still be the one the page showed.
    bool Leaving = false;
    // When not empty, the UUID the label must carry in place of Volume's: the one the request's
    // own tool gave it.
    CString16 LabelID;
};

// A target for the place of a disk (a whole disk, or the partition starting at startSector).
Target At(int disk, bool whole, UINT64 startSector, UINT32 bytesPerSector,
          const LVM_META::_LVM_PHYSICAL_VOLUME* volume = nullptr, bool makesVolume = false);

// The device the tool is given: 0 with device (and recordBytes, the record's size in bytes, 0 for
// a whole disk); 87 with the reason logged and kept; or the disk query's failure.
UINT32 Check(const Target& target, CString16& device, UINT64* recordBytes = nullptr);
// The same for a physical volume of the model, at its place.
UINT32 CheckVolume(const LVM_META::_LVM_PHYSICAL_VOLUME* volume, CString16& device, bool leaving = false);

// The group a tool acts on, and (when given) its volume, against what the group's members hold now:
// 0, or 87 with the reason logged and kept ("... changed since the page read it").
UINT32 CheckGroup(LVM_META::_LVM_CONFIGURATION* group, const LVM_META::_LVM_LOGICAL_VOLUME* volume = nullptr);

// Physical volumes that the model read free of any group and that a tool is to give a group (a
// restore): each must still hold no group's metadata on its disk now, or the tool would write
// over a group the page never showed. 0, or 87 with the reason logged and kept.
UINT32 CheckStillFree(const std::vector<LVM_META::_LVM_PHYSICAL_VOLUME*>& volumes);

// A resize of the volume from the size the page showed (shownBytes) to newBytes, in extents of
// extentBytes: 0 with extents, the new size; 87 for sizes the tool cannot be given, or with the
// reason logged and kept when the page showed another size than the model's (it asked from that
// size, so its direction is not known) or the volume has the new size already. The check before
// the tool finds the model's size on disk.
UINT32 CheckResize(const LVM_META::_LVM_CONFIGURATION& group, const LVM_META::_LVM_LOGICAL_VOLUME& volume,
                   UINT64 extentBytes, UINT64 shownBytes, UINT64 newBytes, UINT64& extents);

// A tool whose selection of the group at sequence changed nothing: where the group is at another
// number or id now, another program wrote it between the check and the tool, and 87 comes with that
// reason logged and kept; otherwise 87 alone (the tool's own failure).
UINT32 SelectedNothing(LVM_META::_LVM_CONFIGURATION* group, UINT32 sequence, const CHAR16* tool);

// The dashed UUID the label on the device carries now; false when none can be read.
bool LabelIDNow(const CString16& device, CString16& id);

// Logs the reason a tool is not run and keeps it as the thread's tool message; answers 87.
UINT32 Refuse(const CString16& reason);
// Names for a reason, joined with ", " and cut (" and 2 more") short enough that the kept message
// still ends in what it says of the run.
CString16 ShortList(const std::vector<CString16>& names);

// What a stale page meets (what: the sentence without its end), ended with the reload line.
CString16 StaleLine(const CString16& what);

// What the record of the model says of the place (passed to the disk check).
struct Place {
    bool IsMBR = true;
    UINT64 LastSector = 0;  // of the record; unused for a whole disk
};

// The part that reads the disk now (device, table, label). 0, or 87 with reason set. Command-line
// tests that name devices no machine has put a stand-in here; everything else keeps the default.
typedef UINT32 (*DiskCheckRoutine)(const Target& target, const Place& place, const CString16& device,
                                   CString16& reason);
UINT32 CheckDiskNow(const Target& target, const Place& place, const CString16& device, CString16& reason);
extern DiskCheckRoutine DiskCheck;

// A later tool of a request: the number the group is at by the request's own commits so far, and
// what the reason says of the request ("lvchange ran; the resize is not run").
struct Later {
    UINT32 Sequence = 0;
    // The group's content as read right after the last tool of the request (null: not read).
    const std::u16string* Content = nullptr;
    CString16 Progress;
};

// The part that reads the group's metadata on its members now and compares it with the model (at
// the model's number, or later's). 0, or 87 with reason set. Command-line tests whose groups no
// disk holds put a stand-in here.
typedef UINT32 (*GroupCheckRoutine)(LVM_META::_LVM_CONFIGURATION& group,
                                    const LVM_META::_LVM_LOGICAL_VOLUME* volume, const Later* later,
                                    CString16& reason);
UINT32 CheckGroupNow(LVM_META::_LVM_CONFIGURATION& group, const LVM_META::_LVM_LOGICAL_VOLUME* volume,
                     const Later* later, CString16& reason);
extern GroupCheckRoutine GroupCheck;

// The tools of one request, each checked right before it runs. Made before the first tool, whose
// check it makes (First); the launcher tells it each tool that ran (Ran) and asks it before each
// later one (Before). A later tool runs only while the group holds the model's id and name at the
// model's number moved by the request's own commits (none of an unknown count), the volume has its
// id, name and size, and the physical volume's place carries the label the page showed (or the one
// the request's own tool gave it). Otherwise the rest is refused with 87, naming what ran.
class Steps {
public:
    explicit Steps(LVM_META::_LVM_CONFIGURATION* group, const LVM_META::_LVM_LOGICAL_VOLUME* volume = nullptr);

    // The check before the first tool: the group and the volume.
    UINT32 First();
    // The same for the tools of a physical volume at place: its device (given to the tools) first,
    // and a volume the model holds in no group must hold no group's metadata now (checked again
    // before each later tool).
    UINT32 First(const Target& place, CString16& device);
    // A tool of the request ended well, after its commits were counted (tool: its name, as the
    // reason names it). relabelled: it gave the physical volume a new UUID, read now from its label.
    void Ran(const CHAR16* tool, bool relabelled = false);
    // Right before the next tool (next: what it does, "the resize"): 0 while nothing ran or all is
    // as the request left it; otherwise 87 with the reason logged and kept.
    UINT32 Before(const CHAR16* next);

    // The number the group is at by the request's own commits: what a selection carries.
    UINT32 Sequence() const;
    // ToolPreflight::SelectedNothing of the request's group at Sequence.
    UINT32 SelectedNothing(const CHAR16* tool) const;
    // The UUID the physical volume's label carries by the request's own tools.
    const CString16& VolumeID() const { return m_Place.LabelID; }

private:
    LVM_META::_LVM_CONFIGURATION* m_Group;
    const LVM_META::_LVM_LOGICAL_VOLUME* m_Volume;
    unsigned int m_Known = 0;
    unsigned int m_Unknown = 0;
    std::vector<CString16> m_Ran;
    std::u16string m_Content;
    bool m_HasContent = false;
    bool m_HasPlace = false;
    Target m_Place;
    CString16 m_Device;
};

}  // namespace ToolPreflight
