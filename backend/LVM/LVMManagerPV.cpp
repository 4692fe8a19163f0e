// Physical-volume operations: create, destroy and change one, then bring the model in line.
#include <unistd.h>

#include <cstring>
#include <memory>

#include "DeviceCommands.h"
#include "Launcher/ToolPreflight.h"
#include "LVMBackupFile.h"
#include "LVMManager.h"
#include "LVMManagerReading.h"
#include "LVMNodes.h"
#include "Log.h"
#include "ObjectService.h"

using namespace LVM_META;

namespace {

const char s_szCmd[] = "Cmd";
constexpr UINT32 kShare = 3;
constexpr int kDiscoveryAttempts = 10;

}  // namespace

UINT32 CLVMManagerRAW::GetPartitionInformation(int disk, int part, IBlockDevice** device, _PART_INFO* info)
{
    *device = nullptr;
    CString16 path;
    path.Format(u"/Disks/Disk%d/Part%d", disk, part);
    INT32 outLength = sizeof(_PART_INFO);
    UINT32 result = ServiceNodeCommand(path, kShare, CMD_PART_QUERY_INFO, nullptr, 0, info, outLength);
    if (result != 0)
        return result;
    path.Format(u"/Disks/Disk%d", disk);
    IBlockDevice* found = nullptr;
    outLength = sizeof(found);
    result = ServiceNodeCommand(path, kShare, CMD_DISK_QUERY_DEVICE, nullptr, 0, &found, outLength);
    if (result == 0)
        *device = found;
    return result;
}

UINT32 CLVMManagerRAW::OrganizePhysicalVolume(int disk, int part, int wholeDisk, CLVMUUID* id)
{
    IBlockDevice* device = nullptr;
    if (wholeDisk) {
        if (!QueryDeviceInstance(disk, &device) || !device)
            return ORBK_ERR_INTERNAL;
        // Already under m_Lock: the unlocked body.
        UINT32 attached = _AttachDevice(device);
        device->Release();
        if (attached != 0)
            return ORBK_ERR_BAD_FORMAT;
    } else {
        _PART_INFO info;
        UINT32 result = GetPartitionInformation(disk, part, &device, &info);
        if (result != 0) {
            if (device)
                device->Release();
            return result;
        }
        bool recorded = false;
        for (int attempt = 0; attempt < kDiscoveryAttempts && !recorded; ++attempt) {
            // The volume the tool just made, on the partition the kernel has at that place now.
            if (HandlePartitionChange(&info, device, 0, nullptr, true) != 0)
                recorded = true;
            else
                usleep(1000 * 1000);
        }
        if (device)
            device->Release();
        if (!recorded)
            return ORBK_ERR_BAD_FORMAT;
    }
    // A whole disk's volume is found by its disk alone, whatever partition index the request named.
    _PV_POSITION position = {static_cast<UINT16>(disk), static_cast<UINT16>(part), wholeDisk != 0};
    _LVM_PHYSICAL_VOLUME* volume = nullptr;
    FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByPosition, position, &volume);
    // A run that answered well but left no volume at the place made nothing.
    if (!volume)
        return ORBK_ERR_BAD_FORMAT;
    *id = volume->ID;
    return 0;
}

UINT32 CLVMManagerRAW::CreatePhysicalVolume(_CMD_CREATE_PV* command, _LVM_ID* id)
{
    CLVMUUID uuid;
    UINT32 result = m_Launcher.CreatePhysicalVolume(command);
    if (result != 0)
        return result;
    result = OrganizePhysicalVolume(command->HostDiskIndex, command->HostPartIndex, command->DiskDevice, &uuid);
    if (result != 0) {
        // The tool made the volume: the answer says so with the id its label carries, which the
        // page's next load reads; a failure here would report a success as one. A label that is
        // another volume's (a copy), or not the id asked for, is no volume the tool made.
        CString16 made;
        if (!ToolPreflight::LabelIDNow(command->Device, made))
            return result;
        _LVM_PHYSICAL_VOLUME* other = nullptr;
        FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByID, made, &other);
        if (other || (command->ID && command->ID[0] && made != CString16(command->ID)))
            return result;
        CString16 text;
        text.Format(u"Physical volume %s was created on %s; the model takes it at the next reading (%XH).\r\n",
                    static_cast<CHAR16*>(made), static_cast<CHAR16*>(command->Device), result);
        LogWrite(LOG_TAG_ERROR, 0, &text);
        RecordTextSet(*id, made);
        return 0;
    }
    CString16 text = uuid.ToString();
    RecordTextSet(*id, text);
    if (command->IgnoreMetadata) {
        _LVM_PHYSICAL_VOLUME* volume = nullptr;
        FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByID, text, &volume);
        if (!volume || !volume->LabelReader)
            LogAssert(s_szCmd, 128);
        else
            volume->LabelReader->SetIgnoreMetaData(1);
    }
    return 0;
}

UINT32 CLVMManagerRAW::DestroyPhysicalVolume(_CMD_DESTROY_PV* command)
{
    _PV_POSITION key = {command->HostDiskIndex, command->HostPartIndex};
    _LVM_PHYSICAL_VOLUME* volume = nullptr;
    size_t position = FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByPosition, key, &volume);
    // A member of a group is not removed.
    if (!volume || volume->Configuration)
        return ORBK_ERR_INVALID_PARAMETER;
    command->DiskDevice = volume->Partition.StartSector == 0 ? 1 : 0;
    command->StartSector = volume->Partition.StartSector;
    command->BytesPerSector = volume->Partition.BytesPerSector;
    command->Volume = volume;
    UINT32 result = m_Launcher.DestroyPhysicalVolume(command);
    if (result != 0)
        return result;
    return UnorganizePhysicalVolume(position, 1);
}

UINT32 CLVMManagerRAW::ModifyPhysicalVolume(_CMD_MODIFY_PV* command, size_t position, _MODIFY_PV::_RETURN* reply)
{
    if (position >= m_PhysicalVolumes.size() || !m_PhysicalVolumes[position])
        return ORBK_ERR_INVALID_PARAMETER;
    _LVM_PHYSICAL_VOLUME* volume = m_PhysicalVolumes[position];
    _LVM_CONFIGURATION* configuration = volume->Configuration;
    _MODIFY_PV::_RETURN answer;

    if (!configuration) {
        const unsigned int runs = CLVMLauncherShell::RunCount();
        const UINT32 failure = m_Launcher.ModifyPhysicalVolume(command);
        // A refusal changes nothing; a later step refused or failed keeps what the earlier ones did.
        if (failure != 0 && CLVMLauncherShell::RunCount() == runs)
            return failure;
        if (!volume->LabelReader)
            return failure != 0 ? failure : ORBK_ERR_INTERNAL;
        // The label is read again: a new UUID or size shows there.
        UINT32 result = volume->LabelReader->Initialize(static_cast<INT32>(volume->Partition.BytesPerSector));
        if (result != 0)
            return failure != 0 ? failure : result;
        CString16 oldText = volume->IDText;
        bool inUse = false;
        volume->FollowMetadataAreas(inUse);
        volume->LabelReader->GetVolumeID(volume->ID);
        volume->IDText = volume->ID.ToString();
        UINT32 bytesPerSector = volume->Partition.BytesPerSector;
        volume->SectorCountInDesc = bytesPerSector ? volume->LabelReader->GetDeviceSize() / bytesPerSector : 0;
        // A new UUID moves the node, so that later requests find the volume under it.
        if (volume->IDText != oldText && volume->Node) {
            result = ServiceRemoveNode(PhysicalVolumePath(oldText), 0);
            if (result == 0)
                result = ServiceInsertNode(PhysicalVolumePath(volume->IDText), volume->Node);
            if (result != 0)
                return failure != 0 ? failure : result;
        }
        FillUserPhysicalVolumeInfo(&answer.Volume, volume);
        std::memcpy(static_cast<void*>(reply), &answer, sizeof(answer));
        return failure;
    }

    CConfigurationLockGuard guard(configuration);
    const RunStart start = StartRun(configuration);
    const unsigned int runs = start.Runs;
    UINT32 failure = m_Launcher.ModifyPhysicalVolume(command);
    // A refusal changes nothing; the model follows a group found in another state.
    if (failure != 0 && CLVMLauncherShell::RunCount() == runs) {
        guard.Release();
        return FollowFailedRun(*this, configuration, failure, runs);
    }
    _PART_INFO partition;
    std::memcpy(static_cast<void*>(&partition), &volume->Partition, sizeof(partition));

    ReadingPtr reading = EmptyReading();
    UINT32 result = ReadGroupAgain(*this, configuration, reading, 478);
    if (result != 0)
        return failure != 0 ? failure : result;
    // A failed run leaves the model alone unless an earlier step of it changed the group.
    if (failure != 0 && reading->VolumeGroup.SequenceNo == configuration->VolumeGroup.SequenceNo)
        return failure;
    const bool own = failure == 0 && OwnChange(start, *reading);
    if (failure == 0 && command->Backup && command->BackupPath &&
        Backup(command->BackupPath, configuration, u"ModifyPV") != 0)
        LogAssert(s_szCmd, 471);
    _LVM_PHYSICAL_VOLUME* found = nullptr;
    FilterVectorObject(reading->VolumeGroup.PhysicalVolumes, FilterPhysicalVolumeByName, volume->Name, &found);
    if (!found) {
        LogUnhandled(s_szCmd, 487);
        // Gone from its group by someone else while a later step waited: the group is read whole.
        if (failure != 0) {
            guard.Release();
            return FollowFailedRun(*this, configuration, failure, runs);
        }
        return ORBK_ERR_INTERNAL;
    }

    result = ReleaseMemberNode(configuration->VolumeGroup.Name, volume);
    UINT32 second = ServiceRemoveNode(PhysicalVolumePath(volume->IDText), 0);
    if (result == 0)
        result = second;
    if (result != 0)
        return result;

    UpdatePhysicalVolume(volume, found);
    volume->ID = found->ID;
    volume->IDText = found->IDText;
    std::memcpy(static_cast<void*>(&volume->Partition), &partition, sizeof(partition));
    volume->SectorCount = partition.LastSector - partition.StartSector + 1;
    if (volume->LabelReader) {
        UINT64 offset = 0;
        UINT64 size = 0;
        volume->LabelReader->GetBootAreaPosition(&offset, &size);
        volume->BootArea.Offset = offset;
        volume->BootArea.Size = size;
        for (int i = 0; i < 2; ++i) {
            offset = 0;
            size = 0;
            volume->LabelReader->GetMetaDataAreaPosition(i, &offset, &size);
            volume->MetadataArea[i].Offset = offset;
            volume->MetadataArea[i].Size = size;
        }
    }

    // Both nodes return under the identity the volume has now.
    result = PublishMemberNode(configuration, volume);
    second = volume->Node ? ServiceInsertNode(PhysicalVolumePath(volume->IDText), volume->Node) : 0;
    if (result == 0)
        result = second;
    if (result != 0)
        return result;

    // The group's id and sequence number go into the model only with its volumes read with them:
    // the group is read again whole, so that a change by someone else since the check is not taken
    // for this run's.
    guard.Release();
    FollowFailedRun(*this, configuration, 0, runs);
    configuration = volume->Configuration;
    if (!configuration)
        return failure != 0 ? failure : ORBK_ERR_INTERNAL;
    if (own)
        NoteOwnChange(start, configuration);
    const CString16 group = configuration->VolumeGroup.Name;

    FillUserPhysicalVolumeInfo(&answer.Volume, volume);
    answer.Volume.FreeSectorCount = configuration->VolumeGroup.SectorsPerExtent * volume->FreeExtents;
    RecordTextSet(answer.Volume.HostVolumeGroupName, group);
    RecordTextSet(answer.Volume.HostVolumeGroupID, configuration->VolumeGroup.IDText);
    FillUserVolumeGroupInfo(&answer.VolumeGroup, configuration);
    std::memcpy(static_cast<void*>(reply), &answer, sizeof(answer));
    return failure;
}
