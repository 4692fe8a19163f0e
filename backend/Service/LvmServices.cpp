// The LVM queries and changes: each handler relays one record to the LVM manager's node or to a
// volume group's node and answers what the node answers. All checking is the manager's.
#include <cstring>
#include <type_traits>

#include "DeviceCommands.h"
#include "Log.h"
#include "ObjectService.h"
#include "QuillmoorService.h"
#include "Service/ServiceFrame.h"

using namespace FileSystem;

namespace {

// Every node in this file is opened with both read and write sharing.
constexpr UINT32 kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The node that takes the LVM manager's commands; volume groups have their own nodes below
// /VolumeGroups.
const CHAR16 kManagerNode[] = u"/StorageCenter/LVMManager";

void LogInfo(const CString16& text) { LogWrite(LOG_TAG_INFO, 0, &text); }
// Wraps a plain string in a CString16 for the log.
void LogInfo(const CHAR16* text)
{
    CString16 line(text);
    LogInfo(line);
}

// Opens the node and sends one command. openFailed tells the caller which step answered.
UINT32 Relay(const CString16& path, UINT32 code, void* input, UINT32 inputLength, void* output, INT32 outLength,
             bool* openFailed = nullptr)
{
    IFileHandle* handle = nullptr;
    UINT32 result = ServiceOpenNode(&handle, path, kShare);
    // Set before the result is checked, so the caller can tell whether the open or the command
    // produced the code.
    if (openFailed)
        *openFailed = result != 0;
    if (result != 0)
        return result;
    // The command's result is the answer, and the handle is released whatever that result is.
    result = handle->DeviceCommand(code, input, inputLength, output, outLength);
    handle->Release();
    return result;
}

UINT32 ManagerRelay(UINT32 code, void* input, UINT32 inputLength, void* output, INT32 outLength)
{
    // Each manager command opens the node anew; no handle is kept between calls.
    return Relay(CString16(kManagerNode), code, input, inputLength, output, outLength);
}

// One request record to the manager, with its reply record (or none): 87 when either is missing.
template <class Request, class Reply = void>
UINT32 ManagerRequest(Request* request, const CHAR16* line, UINT32 code, Reply* reply = nullptr)
{
    // With Reply left as void there is no reply buffer: outLength stays 0 and a null pointer is
    // sent as the output.
    constexpr bool hasReply = !std::is_void_v<Reply>;
    // A null request is refused for every command. A null reply is refused only for commands that
    // have a Reply type.
    if (!request || (hasReply && !reply))
        return ORBK_ERR_INVALID_PARAMETER;
    // A null line skips the log, as CreateLogicalVolume does.
    if (line)
        LogInfo(line);
    INT32 outLength = 0;
    if constexpr (hasReply)
        outLength = sizeof(Reply);
    // Sends the whole request record by its static size, and the reply record, if any, by its
    // size.
    return ManagerRelay(code, request, sizeof(Request), reply, outLength);
}

// A group's name becomes a node path: it must name one node below "/VolumeGroups".
bool VolumeGroupPath(const CHAR16* name, size_t capacity, CString16& path)
{
    if (!name)
        return false;
    size_t length = RecordTextLength(name, capacity);
    // Empty names and names that fill the whole capacity are refused.
    if (length == 0 || length >= capacity)
        return false;
    // The 256-unit copy adds the NUL that the caller's record may lack after the name, so Compare
    // and += get a terminated string.
    CHAR16 copy[256];
    if (length >= sizeof(copy) / sizeof(copy[0]))
        return false;
    std::memcpy(copy, name, length * 2);
    copy[length] = 0;
    // A slash would let the name reach a node below a group or outside /VolumeGroups.
    for (size_t i = 0; i < length; ++i) {
        if (copy[i] == u'/')
            return false;
    }
    // The dot names would resolve to /VolumeGroups itself or to its parent.
    if (CString16::Compare(copy, u".") == 0 || CString16::Compare(copy, u"..") == 0)
        return false;
    // Example: "vg0" becomes "/VolumeGroups/vg0", with 14 units of prefix before the name.
    path = CString16(u"/VolumeGroups/");
    path += copy;
    return true;
}

}  // namespace

UINT32 EnumVolumeGroup(_ENUM_LVM_NAME* request, _ENUM_LVM_NAME::_RETURN* reply)
{
    CString16 text;
    text.Format(u"Try to enum %d VolumeGroup(s) from index %d.\r\n", static_cast<int>(request->Count),
                static_cast<int>(request->StartIndex));
    LogInfo(text);
    bool openFailed = false;
    // Relays the caller's request and reply records unchanged, at their full sizes.
    UINT32 result = Relay(CString16(kManagerNode), CMD_LVM_ENUM_VOLUME_GROUPS, request, sizeof(*request), reply,
                          sizeof(*reply), &openFailed);
    // An open failure returns at once, with no further log lines.
    if (openFailed)
        return result;
    // A command failure is logged in hex, and "Done." still follows it.
    if (result != 0) {
        text.Format(u"Query VG with error code %XH.\r\n", result);
        LogInfo(text);
    }
    LogInfo(u"Done.\r\n");
    return result;
}

UINT32 QueryVolumeGroupInformation(const CHAR16* name, size_t capacity, _VG_INFO* info)
{
    CString16 path;
    if (!VolumeGroupPath(name, capacity, path))
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 text;
    // Skipping 14 units leaves out "/VolumeGroups/", so only the group's name is logged.
    text.Format(u"Try to query base information of VolumeGroup %s.\r\n", static_cast<CHAR16*>(path) + 14);
    LogInfo(text);
    bool openFailed = false;
    // There is no input record: the group is chosen by the node path alone.
    UINT32 result = Relay(path, CMD_VG_QUERY_INFO, nullptr, 0, info, sizeof(*info), &openFailed);
    if (!openFailed)
        LogInfo(u"Done.\r\n");
    return result;
}

UINT32 QueryPhysicalVolumeInformation(const _LVM_NAME& name, UINT16 start, UINT16 count,
                                      _ENUM_VG_VOLUME::_PV_RETURN* reply)
{
    CString16 path;
    // The same name capacity that _4 passes.
    if (!VolumeGroupPath(name.Chars, 124, path))
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 text;
    text.Format(u"Try to query physical volume information of VolumeGroup %s.\r\n", static_cast<CHAR16*>(path) + 14);
    LogInfo(text);
    // The start index and the count travel as two 16-bit values, 4 bytes in all.
    UINT16 range[2] = {start, count};
    bool openFailed = false;
    UINT32 result = Relay(path, CMD_VG_ENUM_PHYSICAL_VOLUMES, range, sizeof(range), reply, sizeof(*reply), &openFailed);
    // Only an open failure is logged here, with the full node path and its code. A command failure
    // returns after "Done." is logged.
    if (openFailed) {
        text.Format(u"Open file %s fail with error code %XH.\r\n", static_cast<CHAR16*>(path), result);
        LogInfo(text);
        return result;
    }
    LogInfo(u"Done.\r\n");
    return result;
}

UINT32 QueryLogicalVolumeInformation(const _LVM_NAME& name, UINT16 start, UINT16 count, _LV_STRUCT* reply)
{
    CString16 path;
    if (!VolumeGroupPath(name.Chars, 124, path))
        return ORBK_ERR_INVALID_PARAMETER;
    // Unlike the other group queries, this one opens the node itself and writes no log lines.
    IFileHandle* handle = nullptr;
    UINT32 result = ServiceOpenNode(&handle, path, kShare);
    if (result != 0)
        return result;
    // Zeroed before the command, so a reply the node leaves untouched reads as holding no entries.
    reply->CountOfEntry = 0;
    UINT16 range[2] = {start, count};
    INT32 outLength = sizeof(*reply);
    result = handle->DeviceCommand(CMD_VG_ENUM_LOGICAL_VOLUMES, range, sizeof(range), reply, outLength);
    handle->Release();
    return result;
}

UINT32 QueryOrphanPhysicalVolumeInformation(_ENUM_DISK* request, _ENUM_VG_VOLUME::_PV_RETURN* reply)
{
    LogInfo(u"Try to query ungroupped physical volume information.\r\n");
    bool openFailed = false;
    // Ungrouped physical volumes belong to no group node, so the request goes to the manager's
    // node.
    UINT32 result = Relay(CString16(kManagerNode), CMD_LVM_ENUM_ORPHAN_PVS, request, sizeof(*request), reply,
                          sizeof(*reply), &openFailed);
    if (!openFailed)
        LogInfo(u"Done.\r\n");
    return result;
}

// The GPT manager first; the MBR manager when the GPT manager does not answer 0.
UINT32 QueryBaseVolume(_QUERY_BASE_VOL_NAME* request, CHAR16* name)
{
    LogInfo(u"Try to mount base volume.\r\n");
    UINT32 result =
        Relay(CString16(u"/StorageCenter/GPTManager"), CMD_MOUNT_BASE_VOLUME, request, sizeof(*request), name, 0);
    // Any nonzero answer from the GPT manager sends the same request to the MBR manager, whose
    // answer is then returned as it is.
    if (result == 0)
        return 0;
    return Relay(CString16(u"/StorageCenter/MBRManager"), CMD_MOUNT_BASE_VOLUME, request, sizeof(*request), name, 0);
}

UINT32 QueryLogicalVolume(_QUERY_LV_VOL_NAME* request, CHAR16* name)
{
    LogInfo(u"Try to mount logical volume.\r\n");
    // ReturnBufferCount counts 16-bit units and becomes bytes in 64 bits. Example: 260 units give
    // 520 bytes. A null buffer or a size outside 0..0x7FFFFFFF sends 0 instead.
    INT64 bytes = static_cast<INT64>(request->ReturnBufferCount) * 2;
    if (!name || bytes < 0 || bytes > 0x7FFFFFFF)
        bytes = 0;
    return ManagerRelay(CMD_LVM_QUERY_LV_VOLUME, request, sizeof(*request), name, static_cast<INT32>(bytes));
}

// Dynamic (LDM) volumes are not carried.
UINT32 QueryDynamicalVolume(_QUERY_LDM_VOL_NAME*, CHAR16*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 QueryPhysicalVolumeTags(_QUERY_TAGS* request, _QUERY_TAGS::_RETURN* reply)
{
    // The three tag queries share one record type and differ only in command and log line.
    return ManagerRequest(request, u"Try to Query Tags of Physical Volume.\r\n", CMD_LVM_QUERY_PV_TAGS, reply);
}

UINT32 QueryLogicalVolumeTags(_QUERY_TAGS* request, _QUERY_TAGS::_RETURN* reply)
{
    return ManagerRequest(request, u"Try to Query Tags of Logical Volume.\r\n", CMD_LVM_QUERY_LV_TAGS, reply);
}

UINT32 QueryVolumeGroupTags(_QUERY_TAGS* request, _QUERY_TAGS::_RETURN* reply)
{
    return ManagerRequest(request, u"Try to Query Tags of Volume Group.\r\n", CMD_LVM_QUERY_VG_TAGS, reply);
}

UINT32 AssignVolume(_ASSIGN_VOLUME* request, _ASSIGN_VOLUME::_RETURN* reply)
{
    LogInfo(u"Try to mount Volume.\r\n");
    // Assigning goes to the volume manager's node, not to the LVM manager's.
    return Relay(CString16(u"/StorageCenter/VolumeManager"), CMD_VOLUME_ASSIGN, request, sizeof(*request), reply,
                 sizeof(*reply));
}

UINT32 CreatePhysicalVolume(_CREATE_PV* request, _LVM_ID* id)
{
    // The id record is the reply, so a null one is refused before anything is sent.
    return ManagerRequest(request, u"Try to create physical volume.\r\n", CMD_LVM_CREATE_PV, id);
}

UINT32 DestroyPhysicalVolume(_DESTROY_PV* request)
{
    // No reply record: only the result code comes back.
    return ManagerRequest(request, u"Try to destroy physical volume.\r\n", CMD_LVM_DESTROY_PV);
}

UINT32 CreateVolumeGroup(_CREATE_VG* request, _LVM_ID* id)
{
    return ManagerRequest(request, u"Try to create volume group.\r\n", CMD_LVM_CREATE_VG, id);
}

UINT32 DeleteVolumeGroup(_DELETE_VG* request)
{
    return ManagerRequest(request, u"Try to delete Volume Group.\r\n", CMD_LVM_DELETE_VG);
}

UINT32 AppendPhysicalVolume(_CHANGE_PV* request)
{
    // Extending and reducing a group share _CHANGE_PV; only the command code differs.
    return ManagerRequest(request, u"Try to append Physical Volume into Volume Group.\r\n", CMD_LVM_EXTEND_VG);
}

UINT32 RemovePhysicalVolume(_CHANGE_PV* request)
{
    return ManagerRequest(request, u"Try to remove Physical Volume from Volume Group.\r\n", CMD_LVM_REDUCE_VG);
}

UINT32 CreateLogicalVolume(_CREATE_LV* request, _LVM_ID* id)
{
    // No line of its own; the manager writes the new volume's id, so a missing one is refused as for _100.
    return ManagerRequest(request, nullptr, CMD_LVM_CREATE_LV, id);
}

UINT32 DeleteLogicalVolume(_DELETE_LV* request)
{
    LogInfo(u"Try to delete Logical Volume.\r\n");
    // Relayed directly rather than through ManagerRequest, so there is no null check here. A
    // failure code is logged in hex.
    UINT32 result = ManagerRelay(CMD_LVM_DELETE_LV, request, sizeof(*request), nullptr, 0);
    if (result != 0) {
        CString16 text;
        text.Format(u"Delete Logical Volume fail with error code %XH.\r\n", result);
        LogInfo(text);
    }
    return result;
}

UINT32 ModifyPhysicalVolume(_MODIFY_PV* request, _MODIFY_PV::_RETURN* reply)
{
    // This physical volume change has a reply record; the logical volume and group changes below
    // have none.
    return ManagerRequest(request, u"Try to modify Physical Volume.\r\n", CMD_LVM_MODIFY_PV, reply);
}

UINT32 ModifyLogicalVolume(_MODIFY_LV* request)
{
    return ManagerRequest(request, u"Try to modify Logical Volume.\r\n", CMD_LVM_MODIFY_LV);
}

UINT32 ModifyVolumeGroup(_MODIFY_VG* request)
{
    return ManagerRequest(request, u"Try to modify Volume Group.\r\n", CMD_LVM_MODIFY_VG);
}

UINT32 BackupRestoreVolumeGroup(_BR_VG* request)
{
    return ManagerRequest(request, u"Try to backup/restore Volume Group.\r\n", CMD_LVM_BACKUP_RESTORE_VG);
}

UINT32 RenameVolumeGroup(_RENAME_VG* request)
{
    // Renames also go to the manager's node, not to the group's node.
    return ManagerRequest(request, u"Try to rename Volume Group.\r\n", CMD_LVM_RENAME_VG);
}

UINT32 RenameLogicalVolume(_RENAME_LV* request)
{
    return ManagerRequest(request, u"Try to rename Logical Volume.\r\n", CMD_LVM_RENAME_LV);
}

extern "C" {

UINT32 _3(_ENUM_LVM_NAME* request, _ENUM_LVM_NAME::_RETURN* reply)
{
    // Each exported entry builds a CServiceCall first, which lives for the whole call.
    CServiceCall call;
    // Null records are refused here because EnumVolumeGroup reads the request while logging.
    if (!request || !reply)
        return ORBK_ERR_INVALID_PARAMETER;
    return EnumVolumeGroup(request, reply);
}

UINT32 _4(CHAR16* name, _VG_INFO* info)
{
    CServiceCall call;
    // Only info is checked here; VolumeGroupPath refuses a null name.
    if (!info)
        return ORBK_ERR_INVALID_PARAMETER;
    return QueryVolumeGroupInformation(name, 124, info);
}

UINT32 _5(_ENUM_VG_VOLUME* request, _ENUM_VG_VOLUME::_PV_RETURN* reply)
{
    CServiceCall call;
    if (!request || !reply)
        return ORBK_ERR_INVALID_PARAMETER;
    // The request's name and range are split out, and the node receives only the range.
    return QueryPhysicalVolumeInformation(request->Name, request->StartIndex, request->Count, reply);
}

UINT32 _6(_ENUM_DISK* request, _ENUM_VG_VOLUME::_PV_RETURN* reply)
{
    CServiceCall call;
    if (!request || !reply)
        return ORBK_ERR_INVALID_PARAMETER;
    return QueryOrphanPhysicalVolumeInformation(request, reply);
}

UINT32 _7(_ENUM_VG_VOLUME* request, _LV_STRUCT* reply)
{
    CServiceCall call;
    if (!request || !reply)
        return ORBK_ERR_INVALID_PARAMETER;
    return QueryLogicalVolumeInformation(request->Name, request->StartIndex, request->Count, reply);
}

UINT32 _8(_QUERY_BASE_VOL_NAME* request, CHAR16* name)
{
    CServiceCall call;
    // The name buffer may be null; it is passed on to the managers as it is.
    if (!request)
        return ORBK_ERR_INVALID_PARAMETER;
    return QueryBaseVolume(request, name);
}

UINT32 _9(_QUERY_LV_VOL_NAME* request, CHAR16* name)
{
    CServiceCall call;
    // QueryLogicalVolume turns a null name into a zero output length.
    if (!request)
        return ORBK_ERR_INVALID_PARAMETER;
    return QueryLogicalVolume(request, name);
}

UINT32 _10(_QUERY_LDM_VOL_NAME* request, CHAR16* name)
{
    CServiceCall call;
    // No check, since the arguments are never read.
    return QueryDynamicalVolume(request, name);
}

UINT32 _12(_QUERY_TAGS* request, _QUERY_TAGS::_RETURN* reply)
{
    CServiceCall call;
    // No checks here: ManagerRequest refuses null request and reply records, as for the other
    // entries that call it.
    return QueryPhysicalVolumeTags(request, reply);
}

UINT32 _13(_QUERY_TAGS* request, _QUERY_TAGS::_RETURN* reply)
{
    CServiceCall call;
    return QueryLogicalVolumeTags(request, reply);
}

UINT32 _14(_QUERY_TAGS* request, _QUERY_TAGS::_RETURN* reply)
{
    CServiceCall call;
    return QueryVolumeGroupTags(request, reply);
}

UINT32 _15(_ASSIGN_VOLUME* request, _ASSIGN_VOLUME::_RETURN* reply)
{
    CServiceCall call;
    if (!request || !reply)
        return ORBK_ERR_INVALID_PARAMETER;
    return AssignVolume(request, reply);
}

UINT32 _100(_CREATE_PV* request, _LVM_ID* id)
{
    CServiceCall call;
    return CreatePhysicalVolume(request, id);
}

UINT32 _101(_DESTROY_PV* request)
{
    CServiceCall call;
    return DestroyPhysicalVolume(request);
}

UINT32 _102(_CREATE_VG* request, _LVM_ID* id)
{
    CServiceCall call;
    return CreateVolumeGroup(request, id);
}

UINT32 _103(_DELETE_VG* request)
{
    CServiceCall call;
    return DeleteVolumeGroup(request);
}

UINT32 _104(_CHANGE_PV* request)
{
    CServiceCall call;
    return AppendPhysicalVolume(request);
}

UINT32 _105(_CHANGE_PV* request)
{
    CServiceCall call;
    return RemovePhysicalVolume(request);
}

UINT32 _106(_CREATE_LV* request, _LVM_ID* id)
{
    CServiceCall call;
    return CreateLogicalVolume(request, id);
}

UINT32 _107(_DELETE_LV* request)
{
    CServiceCall call;
    // Checked here because DeleteLogicalVolume relays without ManagerRequest's check.
    if (!request)
        return ORBK_ERR_INVALID_PARAMETER;
    return DeleteLogicalVolume(request);
}

UINT32 _108(_MODIFY_PV* request, _MODIFY_PV::_RETURN* reply)
{
    CServiceCall call;
    return ModifyPhysicalVolume(request, reply);
}

UINT32 _109(_MODIFY_LV* request)
{
    CServiceCall call;
    return ModifyLogicalVolume(request);
}

UINT32 _110(_MODIFY_VG* request)
{
    CServiceCall call;
    return ModifyVolumeGroup(request);
}

UINT32 _111(_BR_VG* request)
{
    CServiceCall call;
    return BackupRestoreVolumeGroup(request);
}

UINT32 _112(_RENAME_VG* request)
{
    CServiceCall call;
    return RenameVolumeGroup(request);
}

UINT32 _113(_RENAME_LV* request)
{
    CServiceCall call;
    return RenameLogicalVolume(request);
}

}  // extern "C"
