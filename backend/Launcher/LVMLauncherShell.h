// CLVMLauncherShell: the one place where the back-end changes LVM state. It turns a command record
// of the LVM manager into lvm2 command lines, runs them through the shell runner and judges each
// run by its exit status and its words. Every outside value (names, tags, UUIDs, paths) is checked
// against LVM's character sets and single-quoted before it reaches a line; anything else is
// refused with 87 before a tool runs. Every device a tool is handed, and every group and volume a
// tool acts on, goes through the check before tools (ToolPreflight), against the disk as it is at
// that moment.
#pragma once

#include <string>
#include <vector>

#include "LVM/LVMCommands.h"
#include "Launcher/ToolDevices.h"
#include "Launcher/ToolRunner.h"
#include "ServiceInterface.h"
#include "String16.h"
#include "Types.h"

namespace LVM_META {
struct _LVM_VOLUME_GROUP;
}

class CLVMLauncherShell {
public:
    CLVMLauncherShell() {}
    virtual ~CLVMLauncherShell() {}

    UINT32 CreatePhysicalVolume(_CMD_CREATE_PV* command);
    UINT32 DestroyPhysicalVolume(_CMD_DESTROY_PV* command);
    UINT32 ModifyPhysicalVolume(_CMD_MODIFY_PV* command);
    UINT32 CreateVolumeGroup(_CMD_CREATE_VG* command, LVM_META::_LVM_PHYSICAL_VOLUME** volumes, int count);
    UINT32 AddPhysicalVolume(_CMD_CHANGE_VG* command);
    UINT32 RemovePhysicalVolume(_CMD_CHANGE_VG* command);
    // vgreduce --removemissing of the command's group (never forced): every member lvm2 finds no
    // device for leaves it.
    UINT32 RemoveMissingMembers(_CMD_CHANGE_VG* command);
    UINT32 DeleteVolumeGroup(_CMD_DELETE_VG* command);
    UINT32 ModifyVolumeGroup(_CMD_MODIFY_VG* command);
    UINT32 CreateLogicalVolume(_CMD_CREATE_LV* command);
    // Type builders: check the type record, round Bytes (and the stripe size) in place, and write
    // the type's options; 87 for parameters outside the type's rules.
    UINT32 CreateSimpleVolume(CString16& options, _CMD_CREATE_LV* command);
    UINT32 CreateRAID0Volume(CString16& options, _CMD_CREATE_LV* command);
    UINT32 CreateRAID1Volume(CString16& options, _CMD_CREATE_LV* command);
    UINT32 CreateRAID4Volume(CString16& options, _CMD_CREATE_LV* command);
    UINT32 CreateRAID5Volume(CString16& options, _CMD_CREATE_LV* command);
    UINT32 CreateRAID6Volume(CString16& options, _CMD_CREATE_LV* command);
    UINT32 CreateRAID10Volume(CString16& options, _CMD_CREATE_LV* command);
    UINT32 CreateSnapshotVolume(CString16& options, _CMD_CREATE_LV* command);
    // 1 when every section starts inside its volume and is not empty (also for no section); the
    // number of distinct volumes and the sum of the counts in the two outputs.
    int CheckPEs(void* unused, std::vector<_CMD_PV_SECTION>& sections, UINT64* total, int* count);
    // lvremove -f of a volume when nothing outside what goes with it needs any of that, and no cache
    // is attached to it; refused (87) naming those otherwise.
    UINT32 DeleteLogicalVolume(LVM_META::_LVM_CONFIGURATION* configuration, LVM_META::_LVM_LOGICAL_VOLUME* volume);
    // The other volumes of the group that need the volume: the snapshots of an origin (by their
    // copy-on-write volumes), the thin volumes of a pool, and volumes built on it.
    static std::vector<CString16> VolumesNeeding(const LVM_META::_LVM_VOLUME_GROUP& group,
                                                 const LVM_META::_LVM_LOGICAL_VOLUME& volume);
    // The volume and what lvm2 removes with it: its legs and logs, a pool's data and metadata, a
    // cache's origin, each with its own parts, and the record of a snapshot it holds the copy of.
    static std::vector<const LVM_META::_LVM_LOGICAL_VOLUME*> VolumesGoingWith(
        const LVM_META::_LVM_VOLUME_GROUP& group, const LVM_META::_LVM_LOGICAL_VOLUME& volume);
    // All a removal that ran takes: those, the hidden origin a detached cache gives back to the
    // volume it cached, and the spare for pool metadata once no pool is left.
    static std::vector<const LVM_META::_LVM_LOGICAL_VOLUME*> VolumesRemovedWith(
        const LVM_META::_LVM_VOLUME_GROUP& group, const LVM_META::_LVM_LOGICAL_VOLUME& volume);
    UINT32 ModifyLogicalVolume(_CMD_MODIFY_LV* command);
    // vgcfgbackup into a private folder of our own (CBackupWorkFolder); the text, its description
    // line removed, then replaces Path through its folder as opened before the run
    // (CBackupTarget: 0, its answers, or 87 for a failed run).
    UINT32 BackupVolumeGroup(LVM_META::_LVM_CONFIGURATION* configuration, _BR_VG* request);
    // Deactivates the group and restores its metadata from the bytes the caller read and checked,
    // handed to the tool as a copy in a private folder of our own, never as the user's file.
    // members: the model's volumes the text names, each of which the tool writes; every one must
    // pass the check before tools, and fit its device now as backup (the text, read) sizes it.
    // current: the model's group of that name, if any, which must be the one on the disks now; it
    // alone is deactivated first (deactivated, when given, tells whether that ran), and the metadata
    // is written only when that deactivation found it and the group is still the one checked.
    UINT32 RestoreVolumeGroup(const CHAR16* group, const std::string& checked,
                              const std::vector<LVM_META::_LVM_PHYSICAL_VOLUME*>& members,
                              const LVM_META::_LVM_CONFIGURATION& backup,
                              LVM_META::_LVM_CONFIGURATION* current = nullptr, bool* deactivated = nullptr);
    // Activates the volumes (one run for all that fit one line), of the group of groupId only when
    // given; 0, or 87 when a run failed (logged).
    UINT32 ActiveLogicalVolume(const CHAR16* group, const CString16* volumes, int count,
                               const CHAR16* groupId = nullptr);
    UINT32 RenameVolumeGroup(LVM_META::_LVM_CONFIGURATION* configuration, const CHAR16* newName);
    UINT32 RenameLogicalVolume(LVM_META::_LVM_CONFIGURATION* configuration, LVM_META::_LVM_LOGICAL_VOLUME* volume,
                               const CHAR16* newName);

    // Checks of outside values, before they reach a command line (the rules are LVMNameRules'; the
    // check before tools uses them too).
    // LVM's name rule: letters, digits and "+_.-", no leading "-", not "." or "..", 1 to 127 units.
    static bool IsValidName(const CHAR16* name);
    // LVM's tag set: letters, digits and "_+.-/=!:&#", 1 to 1024 units. A tag stored with its
    // enclosing double quotes is checked without them.
    static bool IsValidTag(const CHAR16* tag);
    // The 38-character 6-4-4-4-4-4-6 dashed form.
    static bool IsValidUUID(const CHAR16* uuid);
    // An absolute path of letters, digits and "/._-+@:,=~%"; at most 1023 units.
    static bool IsValidPath(const CHAR16* path);
    // Appends the value between single quotes, each "'" written as '\''.
    static void AppendQuoted(CString16& line, const CHAR16* value);
    // A tag as stored in the model keeps its double quotes; the tools take it without them.
    static CString16 StripTagQuotes(const CHAR16* tag);

    // The runner's, kept here for the launcher's callers (ToolRunner holds them).
    // Time-out of a tool run: a tool that changes state is never cut off while it works.
    static constexpr unsigned int kToolTimeoutMs = ToolRunner::kToolTimeoutMs;
    // Replaces the time-out of every later run (tests give a short one).
    static void SetToolTimeout(unsigned int milliseconds);

    // The shell line that runs a tool line: its stderr joins its output, sync follows when asked,
    // and the tool's exit status is printed last as a marker line.
    static CString16 Wrap(const CString16& body, bool sync);
    // Runs the tool line through the shell runner; the tool's output (marker removed) replaces the
    // line. 1 when the run started and the tool ended with status 0, else 0 (a run that never
    // started or hit the time-out has no marker). A failed run keeps the tool's last line as the
    // thread's tool message.
    static int Run(CString16& line, bool sync);
    // The same for a tool that only reads: not counted as a run, and its failure keeps no message.
    static int RunQuery(CString16& line);
    // Tool runs this thread has started so far. A caller compares the count before and after a
    // call to tell a refusal before any tool (nothing changed, whatever the disks hold now) from a
    // run that may have changed something.
    static unsigned int RunCount();
};

// Appends the name with a backslash before each of the shell's special characters.
void TransferFileName(const CHAR16* name, CString16& output);
