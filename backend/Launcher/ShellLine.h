// The pieces every kind of launcher request builds its tool lines from: numbers and quoted values
// appended to a line, the devices from the check before tools, and the judging of a run's words.
#pragma once

#include <vector>

#include "LVM/LVMCommands.h"
#include "ServiceInterface.h"
#include "String16.h"
#include "Types.h"

namespace LVM_META {
struct _LVM_CONFIGURATION;
struct _LVM_LOGICAL_VOLUME;
struct _LVM_PHYSICAL_VOLUME;
struct _LVM_VOLUME_GROUP;
}  // namespace LVM_META

namespace ShellLine {

inline constexpr char s_szLauncher[] = "Launcher/Shell";
inline constexpr UINT32 kInvalid = ORBK_ERR_INVALID_PARAMETER;

void LogText(const CHAR16* tag, const CString16& text);
void AppendNumber(CString16& line, long long value);
bool Contains(const CString16& text, const CHAR16* word);
// Rounds value up to a multiple of unit (unit not 0); false when that overflows.
bool RoundUp(UINT64& value, UINT64 unit);
// Values placed with a 32-bit decimal must fit it.
bool Fits32(UINT64 value);
bool Fits64(UINT64 value);
// The device a tool is given for a place, from the check before every tool: nothing runs on a
// place that fails it. recordBytes (when given) receives the record's size in bytes, 0 for a whole
// disk.
UINT32 ToolDevice(int disk, bool whole, UINT64 startSector, UINT32 bytesPerSector, CString16& device,
                  const LVM_META::_LVM_PHYSICAL_VOLUME* volume, bool makes = false, UINT64* recordBytes = nullptr);
// The device of a model physical volume: its disk, or its partition as the kernel has it; never
// one that is not that volume now, or reaches past its partition.
UINT32 VolumeDevice(LVM_META::_LVM_PHYSICAL_VOLUME* volume, CString16& device, bool leaving = false);
// " 'vg'/'lv'" and its checks.
bool AppendVolume(CString16& line, const CHAR16* group, const CHAR16* volume);
// " --select 'vg_uuid=...&&vg_seqno=N[&&<field>=<id>]'": lvm2 then acts on the named group (and
// volume) only while it is the one the check before tools found. False for an id outside the UUID
// form.
bool AppendSelection(CString16& line, const LVM_META::_LVM_VOLUME_GROUP& group, UINT32 sequence,
                     const CHAR16* field = nullptr, const CHAR16* id = nullptr, const CHAR16* condition = nullptr);
// " <option> 'tag'" for each tag; false for a tag outside LVM's tag set.
bool AppendTags(CString16& line, const CHAR16* option, const std::vector<CString16>& tags);
// " 'dev':first-last" for each section.
UINT32 AppendSections(CString16& line, const std::vector<_CMD_PV_SECTION>& sections);
// The members of the group that pass the check before tools, where one with free extents fails it.
UINT32 AppendUsableMembers(CString16& line, LVM_META::_LVM_CONFIGURATION* configuration);
UINT64 GroupExtentBytes(LVM_META::_LVM_CONFIGURATION* configuration);
UINT32 GroupSectorBytes(LVM_META::_LVM_CONFIGURATION* configuration);
void AppendRecovery(CString16& options, UINT32 maxKBytes, UINT32 minKBytes, UINT32 regionBytes);
// The size in bytes of the device at the path, or 0 when it cannot be told.
UINT64 DeviceBytes(const CString16& device);
UINT32 Judge(bool ok);
// True when one line of the output, its blanks around it removed, is exactly the text.
bool HasLine(const CString16& output, const CHAR16* text);
bool Striped(const LVM_META::_LVM_LOGICAL_VOLUME* volume);
// A volume of striped segments that nothing uses: one commit changes it.
bool Linear(const LVM_META::_LVM_LOGICAL_VOLUME* volume);
// The store of a snapshot: striped, and used by the one snapshot segment alone.
bool SnapshotStore(const LVM_META::_LVM_LOGICAL_VOLUME* volume);

}  // namespace ShellLine
