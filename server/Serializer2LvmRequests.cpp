#include "Serializer2LvmRequests.h"

#include "Serializer2MemberForms.h"

SERIALIZER2_RECORD_MEMBERS(_PV_SECTION, &r.ID, &r.StartPE, &r.PECount)
SERIALIZER2_DEFINE_ROW_RECORD(_PV_SECTION)

SERIALIZER2_RECORD_MEMBERS(_LV_SIMPLE, &r.Reserved)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_SIMPLE)

SERIALIZER2_RECORD_MEMBERS(_LV_RAID0, &r.BytesPerStripe, &r.DeviceCount)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_RAID0)

SERIALIZER2_RECORD_MEMBERS(_LV_RAID1, &r.BytesPerRegion, &r.MinRecoveryKBytes, &r.MaxRecoveryKBytes, &r.DeviceCount)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_RAID1)

SERIALIZER2_RECORD_MEMBERS(_LV_RAID4_10, &r.BytesPerStripe, &r.BytesPerRegion, &r.MinRecoveryKBytes,
                           &r.MaxRecoveryKBytes, &r.DeviceCount)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_RAID4_10)

SERIALIZER2_RECORD_MEMBERS(_LV_RAID5, &r.DeviceCount, &r.Order, &r.BytesPerStripe, &r.BytesPerRegion,
                           &r.MinRecoveryKBytes, &r.MaxRecoveryKBytes)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_RAID5)

SERIALIZER2_RECORD_MEMBERS(_LV_RAID6, &r.DeviceCount, &r.Order, &r.BytesPerStripe, &r.BytesPerRegion,
                           &r.MinRecoveryKBytes, &r.MaxRecoveryKBytes)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_RAID6)

// The front end sends the source name of a snapshot as its units and one 0 ({{0},0} for the other
// kinds of volume); the missing units read as 0.
SERIALIZER2_RECORD_MEMBERS(_LV_SNAPSHOT, &r.SourceVolume, &r.SectorsPerChunk)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_SNAPSHOT)

// The page sends an empty list after the whole-disk flag; the file system it showed there follows (0,
// none, when a text leaves it out), then the place it showed (none when left out).
template <> struct Serializer2::RecordMembers<_CREATE_PV> {
    template <typename V> static bool Visit(_CREATE_PV& r, V& v)
    {
        if constexpr (V::Reading) {
            OptionalCharList unkept;
            return v(&r.HostDiskIndex, &r.HostPartIndex, &r.BootLoaderBytes, &r.MetaDataAreaBytes, &r.VolumeBytes,
                     &r.MetaDataCopies, &r.LabelSector, &r.IgnoreMetadata, &r.ZeroHeader, &r.ID, &r.LVMMajorVer,
                     &r.LVMMedVer, &r.LVMMinorVer, &r.DiskDevice, &unkept, &r.ShownFileSystem, &r.ShownPlace);
        } else {
            return v(&r.HostDiskIndex, &r.HostPartIndex, &r.BootLoaderBytes, &r.MetaDataAreaBytes, &r.VolumeBytes,
                     &r.MetaDataCopies, &r.LabelSector, &r.IgnoreMetadata, &r.ZeroHeader, &r.ID, &r.LVMMajorVer,
                     &r.LVMMedVer, &r.LVMMinorVer, &r.DiskDevice, &r.ShownFileSystem, &r.ShownPlace);
        }
    }
};
SERIALIZER2_DEFINE_ROW_RECORD(_CREATE_PV)

SERIALIZER2_RECORD_MEMBERS(_CREATE_PV::_RETURN, &r.ErrorCode, &r.ID)
SERIALIZER2_DEFINE_ROW_RECORD(_CREATE_PV::_RETURN)

// The page sends an empty list after the place; the id of the volume it showed there follows (empty
// when a text leaves it out).
template <> struct Serializer2::RecordMembers<_DESTROY_PV> {
    template <typename V> static bool Visit(_DESTROY_PV& r, V& v)
    {
        if constexpr (V::Reading) {
            OptionalCharList unkept;
            return v(&r.HostDiskIndex, &r.HostPartIndex, &unkept, &r.ShownVolumeID);
        } else {
            return v(&r.HostDiskIndex, &r.HostPartIndex, &r.ShownVolumeID);
        }
    }
};
SERIALIZER2_DEFINE_ROW_RECORD(_DESTROY_PV)

// The unkept list before Backup: required when reading these four, never written.
SERIALIZER2_BACKUP_RECORD_MEMBERS(_CREATE_VG, std::vector<char>, &r.Name, &r.MaxPhysicalVolumeCount,
                                  &r.MaxLogicalVolumeCount, &r.MetaDataCopies, &r.Clustered, &r.BytesPerExtent, &r.Tags,
                                  &r.HostPhysicalVolumes)
SERIALIZER2_DEFINE_ROW_RECORD(_CREATE_VG)

// The page sends an empty list after the id; the group's sequence number as the page showed it
// follows (none named when a text leaves it out).
template <> struct Serializer2::RecordMembers<_DELETE_VG> {
    template <typename V> static bool Visit(_DELETE_VG& r, V& v)
    {
        if constexpr (V::Reading) {
            OptionalCharList unkept;
            return v(&r.VolumeGroup, &unkept, &r.ShownSequenceNo);
        } else {
            return v(&r.VolumeGroup, &r.ShownSequenceNo);
        }
    }
};
SERIALIZER2_DEFINE_ROW_RECORD(_DELETE_VG)

SERIALIZER2_BACKUP_RECORD_MEMBERS_TAIL(_CHANGE_PV, std::vector<char>, (&r.ShownSequenceNo), &r.VolumeGroup, &r.Volumes)
SERIALIZER2_DEFINE_ROW_RECORD(_CHANGE_PV)

// All seven parameter records travel, whatever Type says.
SERIALIZER2_BACKUP_RECORD_MEMBERS_TAIL(_CREATE_LV, std::vector<char>, (&r.ShownSequenceNo, &r.ShownSourceID, &r.ShownGroupID), &r.VolumeGroup, &r.Name, &r.Bytes, &r.Type,
                                  &r.ActiveVolume, &r.Contiguous, &r.ReadOnly, &r.ClearHeader, &r.Persistent, &r.Minor,
                                  &r.ReadAheadSectors, &r.RAID0, &r.RAID1, &r.RAID, &r.RAID5, &r.RAID6, &r.Simple,
                                  &r.Snapshot, &r.Tags, &r.PhysicalVolumes)
SERIALIZER2_DEFINE_ROW_RECORD(_CREATE_LV)

// The size and the group's sequence number the page showed come last: a text without them asks
// nothing the back end would run.
SERIALIZER2_BACKUP_RECORD_MEMBERS_TAIL(_MODIFY_LV, std::vector<char>, (&r.ShownVolumeBytes, &r.ShownSequenceNo, &r.ShownVolumeID), &r.Mask, &r.MinRecoveryRateKBytes,
                                  &r.MaxRecoveryRateKBytes, &r.PoolMetaDataBytes, &r.WriteBehind, &r.AddWriteMostlyPV,
                                  &r.RemoveWriteMostlyPV, &r.ReadAheadSectors, &r.ForceSync, &r.ErrorWhenFull,
                                  &r.ReadOnly, &r.ZeroHeader, &r.Referesh, &r.Monitor, &r.Poll, &r.Discards, &r.Major,
                                  &r.Minor, &r.Persistent, &r.SyncAction, &r.ModifyFileSystem, &r.NewVolumeBytes,
                                  &r.StripeBytes, &r.StripeCount, &r.AllocationPolicy, &r.VolumeGroup, &r.Volume,
                                  &r.AddTags, &r.RemoveTags, &r.HostPVs)
SERIALIZER2_DEFINE_ROW_RECORD(_MODIFY_LV)

// The other change requests that end with Backup: the unkept list is read when it is there. The
// group's sequence number as the page showed it comes last.
SERIALIZER2_BACKUP_RECORD_MEMBERS_TAIL(_DELETE_LV, OptionalCharList, (&r.ShownSequenceNo, &r.ShownVolumeID), &r.VolumeGroup, &r.Volume)
SERIALIZER2_DEFINE_ROW_RECORD(_DELETE_LV)

SERIALIZER2_BACKUP_RECORD_MEMBERS_TAIL(_MODIFY_PV, OptionalCharList, (&r.ShownSequenceNo, &r.ShownVolumeID, &r.ShownGroupID), &r.HostDiskIndex, &r.HostPartIndex, &r.Mask,
                                  &r.IgnoreMetadata, &r.Allocatable, &r.AddTags, &r.RemoveTags, &r.NewVolumeBytes)
SERIALIZER2_DEFINE_ROW_RECORD(_MODIFY_PV)

SERIALIZER2_RECORD_MEMBERS(_MODIFY_PV::_RETURN, &r.ErrorCode, &r.Volume, &r.VolumeGroup)
SERIALIZER2_DEFINE_ROW_RECORD(_MODIFY_PV::_RETURN)

SERIALIZER2_BACKUP_RECORD_MEMBERS_TAIL(_MODIFY_VG, OptionalCharList, (&r.ShownSequenceNo), &r.Mask, &r.ExtentBytes, &r.AllocationPolicy,
                                  &r.MaxLogicalVolumeCount, &r.MaxPhysicalVolumeCount, &r.Refresh, &r.Monitor, &r.Poll,
                                  &r.Resizeable, &r.MetaDataCopies, &r.SystemID, &r.AddTags, &r.RemoveTags,
                                  &r.VolumeGroupID)
SERIALIZER2_DEFINE_ROW_RECORD(_MODIFY_VG)

// Path is 256 numbers at the record's own level; the group's sequence number as the page showed it
// follows, then the volumes it showed with their sizes and the group's id (written only where the
// record names the volumes).
template <> struct Serializer2::RecordMembers<_BR_VG> {
    template <typename V> static bool Visit(_BR_VG& r, V& v)
    {
        if (V::Reading || r.ShownVolumes.Named)
            return v(&r.Backup, &r.VolumeGroup, &r.Path, &r.ShownSequenceNo, &r.ShownVolumes, &r.ShownGroupID);
        return v(&r.Backup, &r.VolumeGroup, &r.Path, &r.ShownSequenceNo);
    }
};
SERIALIZER2_DEFINE_ROW_RECORD(_BR_VG)

SERIALIZER2_BACKUP_RECORD_MEMBERS_TAIL(_RENAME_VG, OptionalCharList, (&r.ShownSequenceNo, &r.ShownGroupID), &r.Name, &r.NewName)
SERIALIZER2_DEFINE_ROW_RECORD(_RENAME_VG)

SERIALIZER2_BACKUP_RECORD_MEMBERS_TAIL(_RENAME_LV, OptionalCharList, (&r.ShownSequenceNo, &r.ShownVolumeID), &r.VolumeGroupName, &r.VolumeName,
                                       &r.NewVolumeName)
SERIALIZER2_DEFINE_ROW_RECORD(_RENAME_LV)

SERIALIZER2_RECORD_MEMBERS(_FORMAT_VOLUME, &r.FormatCommand, &r.Volume)
SERIALIZER2_DEFINE_ROW_RECORD(_FORMAT_VOLUME)

SERIALIZER2_RECORD_MEMBERS(_QUERY_TASK, &r.ErrorCode, &r.TaskID, &r.StepIndex, &r.TotalStep, &r.Progress)
SERIALIZER2_DEFINE_ROW_RECORD(_QUERY_TASK)
