// Shared by the manager's operations: a new reading of a group's metadata, the configuration
// lock held for a scope, and the node paths of the model.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LVMBackupFile.h"
#include "LVMConfiguration.h"
#include "LVMGroupNow.h"
#include "String16.h"

class CLVMManagerRAW;
class CLVMVolumeNode;
struct _SHOWN_NUMBER;

namespace LVM_META {

// Reads the registered group's metadata again from its disks into a new reading. 0; the reader's
// error; or 1359 when the text does not read as a group ("Detect config fail" and the unhandled
// section record with the caller's line are logged).
UINT32 ReadGroupAgain(CLVMManagerRAW& manager, _LVM_CONFIGURATION* configuration, ReadingPtr& reading, int failLine);

// A volume keeps its "/Volumes" node through a new reading of its group: the nodes are taken off
// the old reading's volumes by the volumes' ids, and each follows the record of the same id in the
// new reading (null when none was registered), under the names the volume has now, or is withdrawn.
typedef std::vector<std::pair<CString16, CLVMVolumeNode*>> KeptVolumeNodes;
void KeepVolumeNodes(_LVM_CONFIGURATION* older, KeptVolumeNodes& kept);
void FollowVolumeNodes(_LVM_CONFIGURATION* newer, KeptVolumeNodes& kept);

// Re-registers a group from its members' labels after a change that its disks now hold: the old
// configuration goes with its nodes (its lock must not be held), and the group is read again and
// published under the name it now has. 0 or the first failure.
UINT32 Rediscover(CLVMManagerRAW& manager, _LVM_CONFIGURATION* configuration, std::vector<CString16>& ids,
                  const CString16& name);

// After a launcher call on the group that failed or was cut short (or one whose model update would
// otherwise take the disk's id and sequence number without the volumes read with them): the group
// is read again and, when its disks no longer hold what the model shows (another sequence number,
// name or content, or no readable metadata), it is registered anew from its members, so that the
// model follows the disk.
// A call that ran no tool (runsBefore, CLVMLauncherShell::RunCount() before it, is unchanged) and
// was refused (87) is followed only when the disks hold the group of the same id in another state
// (another number, or the same number written again with other content): pages that showed the
// model's state are refused from then on all the same, since the state they were shown is not the
// one read. Another group under the name, or none readable, and any other answer without a run,
// leave the model alone until the page's reload reads everything again. The configuration's lock
// must not be held, and the configuration may be gone afterwards. Answers the call's failure
// unchanged.
UINT32 FollowFailedRun(CLVMManagerRAW& manager, _LVM_CONFIGURATION* configuration, UINT32 failure,
                       unsigned int runsBefore);

// What the model held of a group right before an operation's tools ran: the number the check
// before them compares the disks with, and the counts that tell what the run wrote.
struct RunStart {
    CString16 ID;
    UINT32 Sequence = 0;
    std::u16string Section;
    unsigned int Runs = 0;
    unsigned int Known = 0;
    unsigned int Unknown = 0;
    std::vector<CString16> Volumes;  // id texts
};
RunStart StartRun(_LVM_CONFIGURATION* configuration);

// Whether the reading after the run is the group as the run's own tools left it: the same id, the
// number the check found moved by exactly the commits the tools made (all of a known number), and
// the volumes as they were but for the one of the name the run made (added) and exactly those of the
// ids it removed (removed). Anything else, or any doubt, is a change from outside.
bool OwnChange(const RunStart& start, const _LVM_CONFIGURATION& reading, const CString16& added = CString16(),
               const std::vector<CString16>& removed = std::vector<CString16>());

// After a run that did what it was asked, where the disks hold more than its own change (or the
// group cannot be read again): the line saying so is logged and kept as the tool message, and the
// group is registered anew from its members as they read now, whole (members, volumes, segments,
// tags), under the name the disks give it. The configuration's lock must not be held, and it may
// be gone afterwards. 0 or the new registration's failure.
UINT32 TakeOutsideChange(CLVMManagerRAW& manager, _LVM_CONFIGURATION* configuration,
                         const _LVM_CONFIGURATION* reading);

// The model moved by the run's own change alone, now read back: pages that showed the group before
// it may still act.
void NoteOwnChange(const RunStart& start, const _LVM_CONFIGURATION* configuration);

// A request acts on the group only from a page that showed it as the model holds it now, or before
// changes of our own alone since (shown: the sequence number the page showed, where the request
// names one): 0, or 87 with the reload line logged and kept. The disks are compared with the model
// right before each tool.
UINT32 CheckShownGroup(_LVM_CONFIGURATION* configuration, const _SHOWN_NUMBER& shown);

// The UUID texts of the group's logical volumes, in order.
std::vector<CString16> VolumeIDs(const _LVM_CONFIGURATION& configuration);

// The UUID texts of the group's members, in order.
std::vector<CString16> MemberIDs(_LVM_CONFIGURATION* configuration);

// Each member of the model takes the free-extent count of the same volume in the reading.
void TakeFreeExtents(_LVM_CONFIGURATION* model, _LVM_CONFIGURATION* reading);

// Holds a configuration's lock from construction until Release or the end of the scope.
class CConfigurationLockGuard {
public:
    explicit CConfigurationLockGuard(_LVM_CONFIGURATION* configuration) : m_pLock(&configuration->Lock)
    {
        m_pLock->Acquire();
    }
    ~CConfigurationLockGuard() { Release(); }
    void Release()
    {
        if (m_pLock)
            m_pLock->Release();
        m_pLock = nullptr;
    }
    CConfigurationLockGuard(const CConfigurationLockGuard&) = delete;
    CConfigurationLockGuard& operator=(const CConfigurationLockGuard&) = delete;

private:
    CSpinLock* m_pLock;
};

// "/VolumeGroups/<group>" followed by the tail.
inline CString16 GroupNodePath(const CString16& group, const CHAR16* tail = nullptr)
{
    CString16 path(u"/VolumeGroups/");
    path += group;
    if (tail)
        path += tail;
    return path;
}

inline CString16 GroupVolumePath(const CString16& group, const CString16& volume)
{
    CString16 path = GroupNodePath(group, u"/LogicalVolumes/");
    path += volume;
    return path;
}

inline CString16 PhysicalVolumePath(const CString16& id)
{
    CString16 path(u"/PhysicalVolumes/");
    path += id;
    return path;
}

}  // namespace LVM_META
