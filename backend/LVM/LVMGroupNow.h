// A group's metadata as lvm2 will read it now: from every disk the back end sees that holds a copy
// of it (the model's members and any other), the newest copy. What discovery takes, what the
// manager reads again after a tool run, and what the check before tools compares the model with.
#pragma once

#include <memory>
#include <vector>

#include "InfNode.h"
#include "LVMBackupFile.h"
#include "LVMConfiguration.h"
#include "String16.h"
#include "Types.h"

namespace LVM_META {

// A configuration read for a moment: deleted with its records when it goes.
typedef std::unique_ptr<_LVM_CONFIGURATION, void (*)(_LVM_CONFIGURATION*)> ReadingPtr;

inline ReadingPtr EmptyReading() { return ReadingPtr(nullptr, DiscardReading); }

// The sequence number of the group section of a parsed metadata text, 0 when it holds none.
UINT64 TextSequenceNo(const CInfNode* tree);

// The id (dashed) and name of the group section of a parsed metadata text; both empty when it
// holds none, the id empty when it carries none of lvm2's form.
void TextGroup(const CInfNode* tree, CString16& id, CString16& name);

// A member of the group (by the model's list) whose areas hold another group's copy now: lvm2
// reads that other group from it, and a tool on this group would write over it.
struct TakenMember {
    CString16 Device;  // the member's device, as the page names it (its id without one)
    CString16 Group;   // the other group's name as its copy gives it
};

// What the reading found besides the copy it chose.
struct GroupFindings {
    // Members holding another group's copy.
    std::vector<TakenMember> Taken;
    // Copies of the chosen number differ, on whichever disks: lvm2 may read either.
    bool Differs = false;
    // ReadGroupNow: the chosen copy's reading stopped at a key, or a word of a key, it does not read
    // (as _LVM_CONFIGURATION's StoppedKey and StoppedWord).
    bool Stopped = false;
    CString16 StoppedKey;
    CString16 StoppedWord;
};

// The current text of the group, parsed (the tree is the caller's): of the copies of the group (by
// its id) that the disks the back end sees hold now, members and others alike, the one that
// TakesPlace of all the others. Every member's areas are asked, so that the model's ignored-metadata
// bits and each member's CopySequenceNo and CopySection follow the disk (a member holding another
// group's copy holds none of this one); found (when given) receives what else the disks hold. 0; the reader's error; or 1359 when no disk holds a text of the group.
UINT32 ReadGroupText(_LVM_CONFIGURATION* configuration, CString16& text, CInfNode** tree,
                     GroupFindings* found = nullptr);

// That text read into a new reading. 0; ReadGroupText's failure; or 1359 with notGroup set (when
// given) when the text does not read as a group.
UINT32 ReadGroupNow(_LVM_CONFIGURATION* configuration, ReadingPtr& reading, CString16& text,
                    bool* notGroup = nullptr, GroupFindings* found = nullptr);

}  // namespace LVM_META
