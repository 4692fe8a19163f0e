// What several service tests send and read back as a page would: the line a refusal kept, a
// physical volume's id as lvm2 reports it, and the group requests of a page that may be older.
#pragma once

#include <string>

#include "LVM/LVMCommands.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "ToolMessage.h"

namespace LvmServicesTest {

inline std::string Reason() { return LvmTest::Narrow(CString16(ToolMessage().c_str())); }

inline std::string PvId(LvmSandbox& box, const std::string& device)
{
    std::string id = box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", device}).out;
    id.erase(0, id.find_first_not_of(" "));
    return id.substr(0, id.find_first_of(" \n"));
}

// Backup (or restore) of group dsA to (from) a file of the sandbox.
inline _BR_VG BackupRequest(LvmSandbox& box, bool backup)
{
    _BR_VG request;
    request.Backup = backup ? 1 : 0;
    request.VolumeGroup = Name("dsA");
    RecordTextSet(request.Path, 256, Wide(box.Dir() + "/dsA.vg"));
    return request;
}

inline UINT32 RemoveGroup(const std::string& id, const _SHOWN_NUMBER& shown)
{
    _DELETE_VG request;
    request.VolumeGroup = Id(id);
    request.ShownSequenceNo = shown;
    return _103(&request);
}

inline UINT32 TagGroup(const std::string& id, const char* tag, const _SHOWN_NUMBER& shown)
{
    _MODIFY_VG request;
    request.Mask = MODIFY_VG_ADD_TAGS;
    request.AddTags = Units(tag);
    request.VolumeGroupID = Id(id);
    request.ShownSequenceNo = shown;
    return _110(&request);
}

}  // namespace LvmServicesTest
