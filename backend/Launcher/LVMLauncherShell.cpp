// The lvm tool launcher.
#include "Launcher/LVMLauncherShell.h"

#define LAUNCHER_STUB(...)                                                                                             \
    {                                                                                                                  \
        return ORBK_ERR_NOT_SUPPORTED;                                                                                 \
    }
UINT32 CLVMLauncherShell::CreatePhysicalVolume(_CMD_CREATE_PV*)
    LAUNCHER_STUB() UINT32 CLVMLauncherShell::DestroyPhysicalVolume(_CMD_DESTROY_PV*)
        LAUNCHER_STUB() UINT32 CLVMLauncherShell::ModifyPhysicalVolume(_CMD_MODIFY_PV*)
            LAUNCHER_STUB() UINT32 CLVMLauncherShell::CreateVolumeGroup(_CMD_CREATE_VG*,
                                                                        LVM_META::_LVM_PHYSICAL_VOLUME**, int)
                LAUNCHER_STUB() UINT32 CLVMLauncherShell::AddPhysicalVolume(_CMD_CHANGE_VG*)
                    LAUNCHER_STUB() UINT32 CLVMLauncherShell::RemovePhysicalVolume(_CMD_CHANGE_VG*)
                        LAUNCHER_STUB() UINT32 CLVMLauncherShell::DeleteVolumeGroup(_CMD_DELETE_VG*)
                            LAUNCHER_STUB() UINT32 CLVMLauncherShell::ModifyVolumeGroup(_CMD_MODIFY_VG*)
                                LAUNCHER_STUB() UINT32 CLVMLauncherShell::CreateLogicalVolume(_CMD_CREATE_LV*)
                                    LAUNCHER_STUB() UINT32 CLVMLauncherShell::CreateSimpleVolume(CString16&,
                                                                                                 _CMD_CREATE_LV*)
                                        LAUNCHER_STUB() UINT32
    CLVMLauncherShell::CreateRAID0Volume(CString16&, _CMD_CREATE_LV*)
        LAUNCHER_STUB() UINT32 CLVMLauncherShell::CreateRAID1Volume(CString16&, _CMD_CREATE_LV*)
            LAUNCHER_STUB() UINT32 CLVMLauncherShell::CreateRAID4Volume(CString16&, _CMD_CREATE_LV*)
                LAUNCHER_STUB() UINT32 CLVMLauncherShell::CreateRAID5Volume(CString16&, _CMD_CREATE_LV*)
                    LAUNCHER_STUB() UINT32 CLVMLauncherShell::CreateRAID6Volume(CString16&, _CMD_CREATE_LV*)
                        LAUNCHER_STUB() UINT32 CLVMLauncherShell::CreateRAID10Volume(CString16&, _CMD_CREATE_LV*)
                            LAUNCHER_STUB() UINT32 CLVMLauncherShell::CreateSnapshotVolume(CString16&, _CMD_CREATE_LV*)
                                LAUNCHER_STUB() int CLVMLauncherShell::CheckPEs(void*, std::vector<_CMD_PV_SECTION>&,
                                                                                UINT64*, int*)
{
    return 0;
}
UINT32 CLVMLauncherShell::DeleteLogicalVolume(const CHAR16*, const CHAR16*, int, const CHAR16*)
    LAUNCHER_STUB() UINT32 CLVMLauncherShell::ModifyLogicalVolume(_CMD_MODIFY_LV*)
        LAUNCHER_STUB() UINT32 CLVMLauncherShell::BackupVolumeGroup(_BR_VG*)
            LAUNCHER_STUB() UINT32 CLVMLauncherShell::RestoreVolumeGroup(_BR_VG*)
                LAUNCHER_STUB() void CLVMLauncherShell::ActiveLogicalVolume(const CHAR16*, const CString16*, int)
{
}
UINT32 CLVMLauncherShell::RenameVolumeGroup(const CHAR16*, const CHAR16*, int, const CHAR16*)
    LAUNCHER_STUB() UINT32 CLVMLauncherShell::RenameLogicalVolume(const CHAR16*, const CHAR16*, const CHAR16*, int,
                                                                  const CHAR16*)
        LAUNCHER_STUB() bool CLVMLauncherShell::IsValidName(const CHAR16*)
{
    return false;
}
bool CLVMLauncherShell::IsValidTag(const CHAR16*) { return false; }
bool CLVMLauncherShell::IsValidUUID(const CHAR16*) { return false; }
bool CLVMLauncherShell::IsValidPath(const CHAR16*) { return false; }
void CLVMLauncherShell::AppendQuoted(CString16&, const CHAR16*) {}
CString16 CLVMLauncherShell::StripTagQuotes(const CHAR16* tag) { return CString16(tag ? tag : u""); }
int CLVMLauncherShell::Run(CString16&) { return 0; }
UINT32 QueryDiskInfo(int, _DISK_INFO*) { return ORBK_ERR_NOT_SUPPORTED; }
void TransferFileName(const CHAR16*, CString16&) {}
CString16 PartitionDevicePath(const CHAR16* diskPath, int) { return CString16(diskPath ? diskPath : u""); }
