/*
 * Names the members, in text order, of the records that describe LVM volume groups, physical and
 * logical volumes, their segments and segment instances, and the totals that bundle them, each
 * list made into a codec by SERIALIZER2_DEFINE_ROW_RECORD. Records nest: _VG_TOTAL holds Info,
 * Tags, LVs and PVs; _LV_TOTAL a Volume and its Tags; _LV_INFO its BaseInfo and Segments. A
 * segment record lists every kind-specific part, stripe, mirror, snapshot, RAID, cache, cache
 * pool, thin and thin pool, whatever its Type, so each of them travels for every segment.
 * _GET_LVM_VER is the only record here with kUnkeptAddress.
 */
#include "Serializer2LvmViews.h"

#include "Serializer2MemberForms.h"

// The list fixes the text form with no member names: a text {512,1024} puts 512 into Offset and
// 1024 into Size, so swapping the two members here would swap what every such text means, in this
// record and in any record listing it as a member.
SERIALIZER2_RECORD_MEMBERS(_DATA_PAIR_Q, &r.Offset, &r.Size)
SERIALIZER2_DEFINE_ROW_RECORD(_DATA_PAIR_Q)

SERIALIZER2_RECORD_MEMBERS(_VG_INFO, &r.ErrorCode, &r.Name, &r.ID, &r.SectorsPerExtent, &r.SequenceNo, &r.MetaCopyCount,
                           &r.HealthyStatus, &r.Status, &r.Flags, &r.MaxLogicalVolumeCount, &r.MaxPhysicalVolumeCount,
                           &r.PhysicalVolumeCount, &r.AllocationPolicy, &r.LogicalVolumeCount, &r.Format, &r.TotalBytes,
                           &r.TotalFreeBytes, &r.MinContinuousFreeBytes, &r.MaxContinuousFreeBytes,
                           &r.MinContinuousPVIndex, &r.MaxContinuousPVIndex, &r.CountOfTagsString, &r.SystemID,
                           &r.StoppedKey, &r.StoppedWord)
SERIALIZER2_DEFINE_ROW_RECORD(_VG_INFO)

// MetadataArea is the two-record array: its records stand in a row, without brackets of their own.
SERIALIZER2_RECORD_MEMBERS(_PV_INFO, &r.HostDiskIndex, &r.HostPartIndex, &r.StartSector, &r.LastSector, &r.SectorCount,
                           &r.FreeSectorCount, &r.BytesPerSector, &r.HealthyStatus, &r.Status, &r.Flags,
                           &r.StartPESector, &r.ExtentsInDataSection, &r.SectorCountInDesc, &r.BootArea,
                           &r.MetadataArea, &r.Existing, &r.MetaDataCopies, &r.Name, &r.ID, &r.HostVolumeGroupName,
                           &r.HostVolumeGroupID, &r.CountOfTagsString)
SERIALIZER2_DEFINE_ROW_RECORD(_PV_INFO)

SERIALIZER2_RECORD_MEMBERS(_PV_TOTAL, &r.Info, &r.Tags)
SERIALIZER2_DEFINE_ROW_RECORD(_PV_TOTAL)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_STRIPE, &r.DeviceCount, &r.SectorsPerStripe)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_STRIPE)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_MIRROR, &r.WriteBehind, &r.DeviceCount, &r.RegionSectors, &r.MinRecoveryRate,
                           &r.MaxRecoveryRate, &r.Log)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_MIRROR)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_SNAPSHOT, &r.SectorsPerChunk, &r.SourceVolume, &r.TargetVolume)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_SNAPSHOT)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_RAID, &r.DeviceCount, &r.SectorsPerStripe, &r.RegionSectors, &r.MinRecoveryRate,
                           &r.MaxRecoveryRate)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_RAID)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_CACHE, &r.OriginalVolume, &r.CacheVolume)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_CACHE)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_CACHE_SETTINGS, &r.MigrationThreshold)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_CACHE_SETTINGS)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_CACHEPOOL, &r.Settings, &r.SectorsPerChunk, &r.Data, &r.MetaData, &r.Mode,
                           &r.Policy)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_CACHEPOOL)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_THIN, &r.TransactionID, &r.DeviceID, &r.Pool)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_THIN)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_THINPOOL, &r.TransactionID, &r.SectorsPerChunk, &r.ZeroNewBlock, &r.MetaData,
                           &r.Pool, &r.Discards)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_THINPOOL)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_VOLUME, &r.HealthyStatus, &r.Status, &r.Flags, &r.SegmentCount, &r.AllocationPolicy,
                           &r.Persistent, &r.BytesInVolume, &r.CreateTime, &r.ReadAheadSectors, &r.Major, &r.Minor,
                           &r.Healthy, &r.Creator, &r.Name, &r.ID, &r.HostVolumeGroupName, &r.HostVolumeGroupID,
                           &r.CountOfTagsString, &r.DMDeviceName)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_VOLUME)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_SEGMENT, &r.HealthyStatus, &r.Name, &r.StartExtent, &r.ExtentCount, &r.Type,
                           &r.InstanceCount, &r.InstanceType, &r.Accessable, &r.Stripe, &r.Mirror, &r.Snapshot, &r.Raid,
                           &r.Cache, &r.CachePool, &r.Thin, &r.ThinPool)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_SEGMENT)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_INSTANCE, &r.StartExtent, &r.LastExtent, &r.ExtentCount, &r.Accessable, &r.Pad,
                           &r.Name)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_INSTANCE)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO_SEGMENT_INFO, &r.Info, &r.Instances)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO_SEGMENT_INFO)

SERIALIZER2_RECORD_MEMBERS(_LV_INFO, &r.BaseInfo, &r.Segments)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_INFO)

SERIALIZER2_RECORD_MEMBERS(_LV_TOTAL, &r.Volume, &r.Tags)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_TOTAL)

SERIALIZER2_RECORD_MEMBERS(_VG_TOTAL, &r.ErrorCode, &r.Info, &r.Tags, &r.LVs, &r.PVs)
SERIALIZER2_DEFINE_ROW_RECORD(_VG_TOTAL)

// Reserved holds the address of Buffer while the back end fills it.
SERIALIZER2_RECORD_MEMBERS(_GET_LVM_VER, &r.ErrorCode, &kUnkeptAddress, &r.CountOfBuffer, &r.CountOfChars, &r.Buffer)
SERIALIZER2_DEFINE_ROW_RECORD(_GET_LVM_VER)
