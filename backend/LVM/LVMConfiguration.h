// _LVM_CONFIGURATION: one copy of a volume group's text metadata, read into the model.
#pragma once

#include <string>
#include <vector>

#include "InfNode.h"
#include "LVMVolumeGroup.h"
#include "Lock.h"
#include "ObjectStub.h"
#include "String16.h"
#include "Types.h"

class CVolumeGroupNode;

namespace LVM_META {

struct _LVM_CONFIGURATION {
    CString16 Contents;
    CString16 Description;
    UINT64 CreateTime = 0;
    CString16 Creator;
    CString16 CreatorSystemID;
    UINT16 Version = 0;
    UINT32 SettingMask = 0;
    _LVM_VOLUME_GROUP VolumeGroup;
    // The copy the group was read from, in the form copies are compared by (CopySection): two
    // readings of one sequence number are one group only when this is the same.
    std::u16string Section;
    // Every physical volume the back end sees (the manager's list; null for a reading): lvm2 reads a
    // group from every disk that holds a copy of it, so the group is read again from all of them.
    const std::vector<_LVM_PHYSICAL_VOLUME*>* Seen = nullptr;
    // The volumes not yet usable; owns nothing.
    std::vector<_LVM_LOGICAL_VOLUME*> PendingLogicalVolumes;
    // The nodes through which the manager publishes the group's volumes; no target until then.
    CObjectStubFileDevice PhysicalVolumeStub{u"PhysicalVolumes"};
    CObjectStubFileDevice BadPhysicalVolumeStub{u"BadPhysicalVolumes"};
    CObjectStubFileDevice LogicalVolumeStub{u"LogicalVolumes"};
    CObjectStubFileDevice BadLogicalVolumeStub{u"BadLogicalVolumes"};
    // Taken by the manager while it changes the configuration.
    CSpinLock Lock;
    // Set by the group's node when it is published.
    CVolumeGroupNode* Node = nullptr;
    // The reader stopped at a key it does not read (StoppedKey, as the text names it), or at a word
    // of a known key it does not read (StoppedWord, without its quotes; empty at a key): what it
    // read before is not the group. Discovery keeps only the group's name, id and number and the
    // members that carry its copy, and no request runs on it.
    bool ReadStopped = false;
    CString16 StoppedKey;
    CString16 StoppedWord;

    _LVM_CONFIGURATION();
    ~_LVM_CONFIGURATION();
    _LVM_CONFIGURATION(const _LVM_CONFIGURATION&) = delete;
    _LVM_CONFIGURATION& operator=(const _LVM_CONFIGURATION&) = delete;

    // Fills the header values and the group from the first child of a parsed tree's root.
    int DispatchSetting(CInfNode* first);
    // Compares this copy (newly read) with another: 0xFFFFFFFF another group, 1 when this
    // copy's group carries a problem bit afterwards, 0 otherwise.
    UINT32 HealthyCheck(_LVM_CONFIGURATION* other);
    void ShowConfiguration() const;
};

// Why no request runs on a group whose reading stopped at a key it does not read: 87 with the line
// naming the key in reason; for any other group, its mark's line (CheckGroupMarks) or 0.
UINT32 CheckReadWhole(const _LVM_CONFIGURATION& configuration, CString16& reason);
// That line, for the group of that name and the key as its text names it, with the word where the
// reading stopped at one (each shown within LVM's name characters, at most 64 of them).
CString16 StoppedKeyLine(const CString16& group, const CString16& key, const CString16& word = CString16());

}  // namespace LVM_META
