/*
 * Gives the disk, partition, listing and volume-assignment records of the service interface their
 * text codecs, each by naming its members in the order their values stand in the text. Most
 * records take a plain member list made into a codec by SERIALIZER2_DEFINE_ROW_RECORD. The disk
 * range request, the listing request and its stop, and the disk and listing replies spell out a
 * Visit whose reading and writing branches differ. Their readers pass requested counts through
 * BoundRequestedCount once the members are read and take listing handles through a ListingHandle
 * view over the record's handle bytes; reply writers hand their entries to LeadingRecords.
 */
#include "Serializer2DiskRecords.h"

#include "Serializer2MemberForms.h"

// "_22": the browser asks for a range of disks.
template <> struct Serializer2::RecordMembers<_ENUM_DISK> {
    template <typename V> static bool Visit(_ENUM_DISK& r, V& v)
    {
        // ok keeps the outcome of the read from before Count is touched, so a failed read still
        // leaves a bounded Count behind and the failure is still answered.
        bool ok = v(&r.StartIndex, &r.Count);
        // Only a reading visitor replaces Count with what BoundRequestedCount answers; a writer
        // sends Count as the record holds it.
        if constexpr (V::Reading)
            r.Count = BoundRequestedCount(r.Count);
        return ok;
    }
};
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_DISK)

template <> struct Serializer2::RecordMembers<_ENUM_DISK::_RETURN> {
    template <typename V> static bool Visit(_ENUM_DISK::_RETURN& r, V& v)
    {
        if constexpr (V::Reading) {
            // kUnkeptAddress takes the second place: its number is read and dropped, and 0 is
            // written there, so the reply's second value never comes from or goes to a record
            // member.
            return v(&r.ErrorCode, &kUnkeptAddress, &r.CountOfEntry, &r.TotalCount, &r.Entries);
        } else {
            // Writing puts Entries behind a LeadingRecords view built with kMaxRequestedEntries
            // and the record Export, in the same place in the list where reading takes the vector
            // itself.
            LeadingRecords<_DISK_INFO> entries{&r.Entries, kMaxRequestedEntries, &Serializer2::Export};
            return v(&r.ErrorCode, &kUnkeptAddress, &r.CountOfEntry, &r.TotalCount, &entries);
        }
    }
};
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_DISK::_RETURN)

SERIALIZER2_RECORD_MEMBERS(_DISK_INFO, &r.TotalSectorCount, &r.Signature, &r.Attributes, &r.Healthy, &r.Overlapped,
                           &r.Overflow, &r.NotInitialized, &r.VirtualDevice, &r.InvalidBoot, &r.BytesPerSector,
                           &r.Headers, &r.Cylinders, &r.SectorsPerTrack, &r.Index, &r.DiskID, &r.PartitionTableCount,
                           &r.FirstAvailableSector, &r.LastAvailableSector, &r.DeviceName, &r.DeviceDesc)
SERIALIZER2_DEFINE_ROW_RECORD(_DISK_INFO)

SERIALIZER2_RECORD_MEMBERS(_MBR_ATTR, &r.HostSector, &r.BootIndicator, &r.FileSystemFlag, &r.StartCylinder,
                           &r.StartSector, &r.StartHeader, &r.EndCylinder, &r.EndSector, &r.EndHeader)
SERIALIZER2_DEFINE_ROW_RECORD(_MBR_ATTR)

SERIALIZER2_RECORD_MEMBERS(_GPT_ATTR, &r.PartitionType, &r.PartitionID, &r.Attributes, &r.Name)
SERIALIZER2_DEFINE_ROW_RECORD(_GPT_ATTR)

// Both table entries travel, whichever table the partition belongs to.
SERIALIZER2_RECORD_MEMBERS(_PART_TYPE, &r.MBR, &r.GPT)
SERIALIZER2_DEFINE_ROW_RECORD(_PART_TYPE)

SERIALIZER2_RECORD_MEMBERS(_PART_INFO, &r.StartSector, &r.LastSector, &r.Index, &r.HostDiskIndex, &r.BytesPerSector,
                           &r.IsMBR, &r.ReferencedByOtherInterface, &r.Mounted, &r.Healthy, &r.Overlapped, &r.Overflow,
                           &r.Attributes, &r.DeviceName, &r.VolumeName, &r.Type)
SERIALIZER2_DEFINE_ROW_RECORD(_PART_INFO)

SERIALIZER2_RECORD_MEMBERS(_ENUM_PART, &r.HostDiskIndex, &r.StartIndex, &r.Count)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_PART)

SERIALIZER2_RECORD_MEMBERS(_ENUM_PART::_RETURN, &r.ErrorCode, &kUnkeptAddress, &r.CountOfEntry, &r.TotalCount,
                           &r.Entries)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_PART::_RETURN)

// "_11": the browser sends the handle between its quotes and Reserved followed by a stray quote
// (read as its number).
template <> struct Serializer2::RecordMembers<_ENUM_PATH> {
    template <typename V> static bool Visit(_ENUM_PATH& r, V& v)
    {
        if constexpr (V::Reading) {
            // The view's reader fails the record, and leaves the handle all zeros, when the field
            // does not read or fills every handle byte with no zero among them.
            ListingHandle handle{r.Handle};
            bool ok = v(&r.Path, &handle, &r.Reserved, &r.RequestCount, &r.ID);
            // As for the disk range, RequestCount is bounded after the read whether or not the
            // read succeeded.
            r.RequestCount = BoundRequestedCount(r.RequestCount);
            return ok;
        } else {
            // Writing takes r.Handle directly, without the view and its checks.
            return v(&r.Path, &r.Handle, &r.Reserved, &r.RequestCount, &r.ID);
        }
    }
};
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_PATH)

// The browser evaluates the reply: the handle goes out as a quoted hexadecimal text or escaped.
template <> struct Serializer2::RecordMembers<_ENUM_PATH::_RETURN> {
    template <typename V> static bool Visit(_ENUM_PATH::_RETURN& r, V& v)
    {
        ListingHandle handle{r.Handle};
        if constexpr (V::Reading) {
            return v(&r.ErrorCode, &kUnkeptAddress, &r.Reserved2, &handle, &r.CountInEntries, &r.CountOfEntries,
                     &r.Entries);
        } else {
            LeadingRecords<_FILE_INFORMATION> entries{&r.Entries, kMaxRequestedEntries, &Serializer2::Export};
            return v(&r.ErrorCode, &kUnkeptAddress, &r.Reserved2, &handle, &r.CountInEntries, &r.CountOfEntries,
                     &entries);
        }
    }
};
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_PATH::_RETURN)

template <> struct Serializer2::RecordMembers<_STOP_ENUM_PATH> {
    template <typename V> static bool Visit(_STOP_ENUM_PATH& r, V& v)
    {
        if constexpr (V::Reading) {
            // The stop request carries the handle alone: read through the view with its checks,
            // written from r.Handle as it stands.
            ListingHandle handle{r.Handle};
            return v(&handle);
        } else {
            return v(&r.Handle);
        }
    }
};
SERIALIZER2_DEFINE_ROW_RECORD(_STOP_ENUM_PATH)

SERIALIZER2_RECORD_MEMBERS(_FILE_INFO_LINUX, &r.NodeNumber, &r.Mode, &r.LinkCount, &r.SerialNumber, &r.OwnerID,
                           &r.GroupID, &r.DeviceNumber, &r.BlockSize, &r.AllocatedBlocks)
SERIALIZER2_DEFINE_ROW_RECORD(_FILE_INFO_LINUX)

SERIALIZER2_RECORD_MEMBERS(_FILE_INFO_NTFS, &r.FileRecordIndex, &r.UsedCount)
SERIALIZER2_DEFINE_ROW_RECORD(_FILE_INFO_NTFS)

SERIALIZER2_RECORD_MEMBERS(_FILE_INFO_FAT, &r.FirstCluster)
SERIALIZER2_DEFINE_ROW_RECORD(_FILE_INFO_FAT)

SERIALIZER2_RECORD_MEMBERS(_FILE_INFO_HFS, &r.FileType, &r.CreatorType, &r.FinderFlags)
SERIALIZER2_DEFINE_ROW_RECORD(_FILE_INFO_HFS)

// All four per-file-system parts travel, whatever the entry's file system.
SERIALIZER2_RECORD_MEMBERS(_FILE_INFORMATION, &r.Attributes, &r.FileSize, &r.CreationTime, &r.LastAccessTime,
                           &r.LastWriteTime, &r.Linux, &r.NTFS, &r.FAT, &r.HFS, &r.FileName, &r.DOSCompatibleFileName)
SERIALIZER2_DEFINE_ROW_RECORD(_FILE_INFORMATION)

SERIALIZER2_RECORD_MEMBERS(_ANALYSIS_CONFIG, &r.FileName)
SERIALIZER2_DEFINE_ROW_RECORD(_ANALYSIS_CONFIG)

SERIALIZER2_RECORD_MEMBERS(_QUERY_BASE_VOL_NAME, &r.HostDiskIndex, &r.HostPartIndex, &r.ReturnBufferCount)
SERIALIZER2_DEFINE_ROW_RECORD(_QUERY_BASE_VOL_NAME)

SERIALIZER2_RECORD_MEMBERS(_QUERY_LDM_VOL_NAME, &r.DynamceVolume, &r.ReturnBufferCount)
SERIALIZER2_DEFINE_ROW_RECORD(_QUERY_LDM_VOL_NAME)

SERIALIZER2_RECORD_MEMBERS(_QUERY_LV_VOL_NAME, &r.VolumeGroup, &r.Volume, &r.ReturnBufferCount)
SERIALIZER2_DEFINE_ROW_RECORD(_QUERY_LV_VOL_NAME)

SERIALIZER2_RECORD_MEMBERS(_ASSIGN_VOLUME, &r.AccessFlags, &r.ShareFlags, &r.SourceDevice, &r.RequestPath,
                           &r.CountOfPath)
SERIALIZER2_DEFINE_ROW_RECORD(_ASSIGN_VOLUME)

SERIALIZER2_RECORD_MEMBERS(_ASSIGN_VOLUME::_RETURN, &r.ErrorCode, &r.AccessName)
SERIALIZER2_DEFINE_ROW_RECORD(_ASSIGN_VOLUME::_RETURN)

// RequestPath stands for the four units it points at (zeros when it points nowhere).
SERIALIZER2_RECORD_MEMBERS(_CREATE_TEMP_MOUNT_PATH, &r.RequestPath, &r.CountOfPath)
SERIALIZER2_DEFINE_ROW_RECORD(_CREATE_TEMP_MOUNT_PATH)
