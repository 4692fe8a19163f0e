// Request and reply records of the numbered service functions. Declared once and compiled unchanged
// into the server and libQuillmoor, so both sides agree on every byte.
//
// Layout: records made only of scalars, fixed arrays and other such records are byte-packed; their
// sizes and offsets are asserted below. A record that owns a std::vector keeps natural alignment:
// a vector at an unaligned offset makes every call on it misaligned (undefined behaviour, and fatal
// under the sanitizer build). Its packed members keep their packed layout inside it; no code walks
// such a record byte by byte, and both deliverables use sizeof() of the same declaration.
//
// Every record is cleared when made: scalars and arrays zero, vectors empty. Copies are deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Types.h"

typedef UINT32 UINT;
typedef UINT32 DWORD;
typedef UINT16 WORD;
typedef char CHAR;
typedef UINT8* PUINT8;
typedef CHAR16* PCHAR16;
typedef char* PCHAR;
typedef _GUID GUID;
typedef _FILETIME FILETIME;

static_assert(sizeof(std::vector<UINT8>) == 24, "vector members are assumed three pointers wide");

// ---------------------------------------------------------------------------------------------
// Plain packed records
// ---------------------------------------------------------------------------------------------
#pragma pack(push, 1)

// A range on a device, in bytes.
struct _DATA_PAIR_Q {
    UINT64 Offset{};
    UINT64 Size{};
};
typedef _DATA_PAIR_Q DATA_PAIR_Q, *PDATA_PAIR_Q;

// An LVM name or word: at most 123 units and a NUL.
struct _LVM_NAME {
    CHAR16 Chars[124]{};
};
typedef _LVM_NAME LVM_NAME, *PLVM_NAME;

// An LVM UUID in its 38-character hyphenated form and a NUL.
struct _LVM_ID {
    CHAR16 Chars[39]{};
};
typedef _LVM_ID LVM_ID, *PLVM_ID;

// An id at the end of a request text, which a text may leave out: it then reads as an empty id.
struct _TAIL_ID : _LVM_ID {
    _TAIL_ID() = default;
    _TAIL_ID(const _LVM_ID& id) : _LVM_ID(id) {}
};

// ---- disks and partitions ----

struct _DISK_INFO {
    UINT64 TotalSectorCount{};
    UINT32 Signature{};
    UINT16 Attributes{};
    UINT8 Healthy{};
    UINT8 Overlapped{};
    UINT8 Overflow{};
    UINT8 NotInitialized{};
    UINT8 VirtualDevice{};
    UINT8 InvalidBoot{};
    UINT16 BytesPerSector{};
    UINT16 Headers{};
    UINT16 Cylinders{};
    UINT16 SectorsPerTrack{};
    UINT16 Index{};
    GUID DiskID{};
    UINT16 PartitionTableCount{};
    UINT64 FirstAvailableSector{};
    UINT64 LastAvailableSector{};
    CHAR16 DeviceName[64]{};
    CHAR16 DeviceDesc[256]{};
};
typedef _DISK_INFO DISK_INFO, *PDISK_INFO;

struct _MBR_ATTR {
    UINT32 HostSector{};
    UINT8 BootIndicator{};
    UINT8 FileSystemFlag{};
    UINT8 StartCylinder{};
    UINT8 StartSector{};
    UINT8 StartHeader{};
    UINT8 EndCylinder{};
    UINT8 EndSector{};
    UINT8 EndHeader{};
};
typedef _MBR_ATTR MBR_ATTR, *PMBR_ATTR;

struct _GPT_ATTR {
    GUID PartitionType{};
    GUID PartitionID{};
    UINT64 Attributes{};
    CHAR16 Name[36]{};
};
typedef _GPT_ATTR GPT_ATTR, *PGPT_ATTR;

struct _PART_TYPE {
    MBR_ATTR MBR{};
    GPT_ATTR GPT{};
};
typedef _PART_TYPE PART_TYPE, *PPART_TYPE;

struct _PART_INFO {
    UINT64 StartSector{};
    UINT64 LastSector{};
    UINT16 Index{};
    UINT16 HostDiskIndex{};
    UINT16 BytesPerSector{};
    UINT8 IsMBR{};
    UINT8 ReferencedByOtherInterface{};
    UINT8 Mounted{};
    UINT8 Healthy{};
    UINT8 Overlapped{};
    UINT8 Overflow{};
    UINT32 Attributes{};
    CHAR16 DeviceName[256]{};
    CHAR16 VolumeName[256]{};
    PART_TYPE Type{};
};
typedef _PART_INFO PART_INFO, *PPART_INFO;

// ---- directory listing ----

struct _FILE_INFO_LINUX {
    UINT64 NodeNumber{};
    UINT32 Mode{};
    UINT32 LinkCount{};
    UINT64 SerialNumber{};
    UINT64 OwnerID{};
    UINT64 GroupID{};
    UINT64 DeviceNumber{};
    UINT64 BlockSize{};
    UINT64 AllocatedBlocks{};
};
typedef _FILE_INFO_LINUX FILE_INFO_LINUX, *PFILE_INFO_LINUX;

struct _FILE_INFO_NTFS {
    UINT64 FileRecordIndex{};
    UINT16 UsedCount{};
};
typedef _FILE_INFO_NTFS FILE_INFO_NTFS, *PFILE_INFO_NTFS;

struct _FILE_INFO_FAT {
    UINT32 FirstCluster{};
};
typedef _FILE_INFO_FAT FILE_INFO_FAT, *PFILE_INFO_FAT;

struct _FILE_INFO_HFS {
    UINT32 FileType{};
    UINT32 CreatorType{};
    UINT16 FinderFlags{};
};
typedef _FILE_INFO_HFS FILE_INFO_HFS, *PFILE_INFO_HFS;

struct _FILE_INFORMATION {
    UINT32 Attributes{};
    UINT64 FileSize{};
    FILETIME CreationTime{};
    FILETIME LastAccessTime{};
    FILETIME LastWriteTime{};
    FILE_INFO_LINUX Linux{};
    FILE_INFO_NTFS NTFS{};
    FILE_INFO_FAT FAT{};
    FILE_INFO_HFS HFS{};
    CHAR16 FileName[260]{};
    CHAR16 DOSCompatibleFileName[13]{};
};
typedef _FILE_INFORMATION FILE_INFORMATION, *PFILE_INFORMATION;

struct _STOP_ENUM_PATH {
    char Handle[19]{};
};
typedef _STOP_ENUM_PATH STOP_ENUM_PATH, *PSTOP_ENUM_PATH;

// ---- tasks, backup files, volume paths ----

struct _QUERY_TASK {
    UINT ErrorCode{};
    UINT16 TaskID{};
    UINT16 StepIndex{};
    UINT16 TotalStep{};
    UINT16 Progress{};
};
typedef _QUERY_TASK QUERY_TASK, *PQUERY_TASK;

struct _ANALYSIS_CONFIG {
    CHAR16 FileName[256]{};
};
typedef _ANALYSIS_CONFIG ANALYSIS_CONFIG, *PANALYSIS_CONFIG;

struct _QUERY_BASE_VOL_NAME {
    UINT16 HostDiskIndex{};
    UINT16 HostPartIndex{};
    int ReturnBufferCount{};
};
typedef _QUERY_BASE_VOL_NAME QUERY_BASE_VOLUME_NAME, *PQUERY_BASE_VOLUME_NAME;

struct _QUERY_LV_VOL_NAME {
    LVM_NAME VolumeGroup{};
    LVM_NAME Volume{};
    int ReturnBufferCount{};
};
typedef _QUERY_LV_VOL_NAME QUERY_LOGICAL_VOLUME_NAME, *PQUERY_LOGICAL_VOLUME_NAME;

struct _QUERY_LDM_VOL_NAME {
    GUID DynamceVolume{};
    int ReturnBufferCount{};
};
typedef _QUERY_LDM_VOL_NAME QUERY_DYNAMIC_VOLUME_NAME, *PQUERY_DYNAMIC_VOLUME_NAME;

struct _ASSIGN_VOLUME {
    struct _RETURN {
        UINT32 ErrorCode{};
        CHAR16 AccessName[256]{};
    };
    typedef _RETURN RETURN, *PRETURN;

    UINT AccessFlags{};
    UINT ShareFlags{};
    CHAR16 SourceDevice[256]{};
    CHAR16 RequestPath[256]{};
    int CountOfPath{};
};
typedef _ASSIGN_VOLUME ASSIGN_VOLUME, *PASSIGN_VOLUME;

struct _CREATE_TEMP_MOUNT_PATH {
    PCHAR16 RequestPath{};
    int CountOfPath{};
};
typedef _CREATE_TEMP_MOUNT_PATH CREATE_TEMP_MOUNT_PATH, *PCREATE_TEMP_MOUNT_PATH;

// ---- LVM requests without vectors ----

// The group's sequence number a change request says its page showed. A request text without the
// member names none (Named false): 0 is a number like any other, since the page shows the number
// in 16 bits and a group passes 65536 on the way up.
struct _SHOWN_NUMBER {
    UINT32 Value{};
    bool Named{};

    _SHOWN_NUMBER() = default;
    _SHOWN_NUMBER(UINT32 value) : Value(value), Named(true) {}
};
typedef _SHOWN_NUMBER SHOWN_NUMBER, *PSHOWN_NUMBER;

// A place as a page showed it: its disk's device name and size in sectors, and the entry's first
// sector and sector count (for a whole disk, 0 and the disk's size). An empty name names no place.
struct _SHOWN_PLACE {
    CHAR16 DiskName[64]{};
    UINT64 DiskSectors{};
    UINT64 StartSector{};
    UINT64 SectorCount{};
};
typedef _SHOWN_PLACE SHOWN_PLACE, *PSHOWN_PLACE;

struct _CREATE_PV {
    struct _RETURN {
        UINT32 ErrorCode{};
        LVM_ID ID{};
    };
    typedef _RETURN RETURN, *PRETURN;

    UINT16 HostDiskIndex{};
    UINT16 HostPartIndex{};
    UINT64 BootLoaderBytes{};
    UINT64 MetaDataAreaBytes{};
    UINT64 VolumeBytes{};
    UINT8 MetaDataCopies{};
    UINT8 LabelSector{};
    bool IgnoreMetadata{};
    bool ZeroHeader{};
    LVM_ID ID{};
    UINT8 LVMMajorVer{};
    UINT8 LVMMedVer{};
    UINT16 LVMMinorVer{};
    UINT16 DiskDevice{};
    // The file system the page showed at the place (PART_FS_*), after the page's empty list: the
    // one the tool may wipe there. A text without it names none, and nothing is wiped.
    UINT32 ShownFileSystem{};
    // The place as the page showed it, after the file system: the tool runs only on that very place,
    // whatever the indices above name once the disks were listed again. A text without it names none.
    _SHOWN_PLACE ShownPlace{};
};
typedef _CREATE_PV CREATE_PHYSICAL_VOLUME, *PCREATE_PHYSICAL_VOLUME;

struct _DESTROY_PV {
    UINT16 HostDiskIndex{};
    UINT16 HostPartIndex{};
    // The id of the physical volume at that place as the page showed it (travels after the page's
    // empty list): the place is cleared only while it holds that very volume. Empty: nothing runs.
    _TAIL_ID ShownVolumeID{};
};
typedef _DESTROY_PV DESTROY_PHYSICAL_VOLUME, *PDESTROY_PHYSICAL_VOLUME;

struct _DELETE_VG {
    LVM_ID VolumeGroup{};
    // The group's sequence number as the page showed it (see _MODIFY_LV::ShownSequenceNo).
    _SHOWN_NUMBER ShownSequenceNo{};
};
typedef _DELETE_VG DELETE_VOLUME_GROUP, *PDELETE_VOLUME_GROUP;

struct _LV_RAID0 {
    UINT32 BytesPerStripe{};
    UINT16 DeviceCount{};
};
typedef _LV_RAID0 LV_RAID0, *PLV_RAID0;

struct _LV_RAID1 {
    UINT32 BytesPerRegion{};
    UINT32 MinRecoveryKBytes{};
    UINT32 MaxRecoveryKBytes{};
    UINT16 DeviceCount{};
};
typedef _LV_RAID1 LV_RAID1, *PLV_RAID1;

struct _LV_RAID4_10 {
    UINT32 BytesPerStripe{};
    UINT32 BytesPerRegion{};
    UINT32 MinRecoveryKBytes{};
    UINT32 MaxRecoveryKBytes{};
    UINT16 DeviceCount{};
};
typedef _LV_RAID4_10 LV_RAID4_10, *PLV_RAID4_10;

struct _LV_RAID5 {
    UINT16 DeviceCount{};
    UINT16 Order{};
    UINT32 BytesPerStripe{};
    UINT32 BytesPerRegion{};
    UINT32 MinRecoveryKBytes{};
    UINT32 MaxRecoveryKBytes{};
};
typedef _LV_RAID5 LV_RAID5, *PLV_RAID5;

struct _LV_RAID6 {
    UINT16 DeviceCount{};
    UINT16 Order{};
    UINT32 BytesPerStripe{};
    UINT32 BytesPerRegion{};
    UINT32 MinRecoveryKBytes{};
    UINT32 MaxRecoveryKBytes{};
};
typedef _LV_RAID6 LV_RAID6, *PLV_RAID6;

struct _LV_SIMPLE {
    UINT32 Reserved{};
};
typedef _LV_SIMPLE LV_SIMPLE, *PLV_SIMPLE;

struct _LV_SNAPSHOT {
    LVM_NAME SourceVolume{};
    UINT16 SectorsPerChunk{};
};
typedef _LV_SNAPSHOT LV_SNAPSHOT, *PLV_SNAPSHOT;

struct _PV_SECTION {
    LVM_ID ID{};
    UINT32 StartPE{};
    UINT32 PECount{};
};
typedef _PV_SECTION PV_SECTION, *PPV_SECTION;

// ---- LVM information ----

struct _VG_INFO {
    UINT32 ErrorCode{};
    LVM_NAME Name{};
    LVM_ID ID{};
    UINT32 SectorsPerExtent{};
    UINT16 SequenceNo{};
    UINT16 MetaCopyCount{};
    UINT32 HealthyStatus{};
    UINT32 Status{};
    UINT32 Flags{};
    UINT16 MaxLogicalVolumeCount{};
    UINT16 MaxPhysicalVolumeCount{};
    UINT16 PhysicalVolumeCount{};
    UINT16 AllocationPolicy{};
    UINT16 LogicalVolumeCount{};
    LVM_NAME Format{};
    UINT64 TotalBytes{};
    UINT64 TotalFreeBytes{};
    UINT64 MinContinuousFreeBytes{};
    UINT64 MaxContinuousFreeBytes{};
    UINT16 MinContinuousPVIndex{};
    UINT16 MaxContinuousPVIndex{};
    int CountOfTagsString{};
    CHAR16 SystemID[129]{};
    // With VG_HEALTH_STOPPED_KEY: the key the reading stopped at, as the disk's text names it, and
    // the word of that key it stopped at (without its quotes; empty when the key itself stopped it).
    LVM_NAME StoppedKey{};
    LVM_NAME StoppedWord{};
};
typedef _VG_INFO VOLUME_GROUP_INFO, *PVOLUME_GROUP_INFO;

struct _PV_INFO {
    UINT16 HostDiskIndex{};
    UINT16 HostPartIndex{};
    UINT64 StartSector{};
    UINT64 LastSector{};
    UINT64 SectorCount{};
    UINT64 FreeSectorCount{};
    UINT16 BytesPerSector{};
    UINT32 HealthyStatus{};
    UINT32 Status{};
    UINT32 Flags{};
    UINT64 StartPESector{};
    UINT64 ExtentsInDataSection{};
    UINT64 SectorCountInDesc{};
    DATA_PAIR_Q BootArea{};
    DATA_PAIR_Q MetadataArea[2]{};
    UINT8 Existing{};
    UINT8 MetaDataCopies{};
    LVM_NAME Name{};
    LVM_ID ID{};
    LVM_NAME HostVolumeGroupName{};
    LVM_ID HostVolumeGroupID{};
    int CountOfTagsString{};
};
typedef _PV_INFO PHYSICAL_VOLUME_INFO, *PPHYSICAL_VOLUME_INFO;

// The packed parts of _LV_INFO, reached as _LV_INFO::_VOLUME, _LV_INFO::_SEGMENT and so on.
struct _LV_INFO_VOLUME {
    UINT32 HealthyStatus{};
    UINT32 Status{};
    UINT32 Flags{};
    UINT16 SegmentCount{};
    UINT8 AllocationPolicy{};
    bool Persistent{};
    UINT64 BytesInVolume{};
    UINT64 CreateTime{};
    UINT32 ReadAheadSectors{};
    UINT32 Major{};
    UINT32 Minor{};
    UINT8 Healthy{};
    CHAR16 Creator[256]{};
    LVM_NAME Name{};
    LVM_ID ID{};
    LVM_NAME HostVolumeGroupName{};
    LVM_ID HostVolumeGroupID{};
    int CountOfTagsString{};
    CHAR16 DMDeviceName[256]{};
};

struct _LV_INFO_STRIPE {
    UINT16 DeviceCount{};
    UINT16 SectorsPerStripe{};
};

struct _LV_INFO_MIRROR {
    UINT32 WriteBehind{};
    UINT16 DeviceCount{};
    UINT16 RegionSectors{};
    UINT32 MinRecoveryRate{};
    UINT32 MaxRecoveryRate{};
    LVM_NAME Log{};
};

struct _LV_INFO_SNAPSHOT {
    UINT16 SectorsPerChunk{};
    LVM_NAME SourceVolume{};
    LVM_NAME TargetVolume{};
};

struct _LV_INFO_RAID {
    UINT16 DeviceCount{};
    UINT16 SectorsPerStripe{};
    UINT16 RegionSectors{};
    UINT32 MinRecoveryRate{};
    UINT32 MaxRecoveryRate{};
};

struct _LV_INFO_CACHE {
    LVM_NAME OriginalVolume{};
    LVM_NAME CacheVolume{};
};

struct _LV_INFO_CACHE_SETTINGS {
    UINT32 MigrationThreshold{};
};

struct _LV_INFO_CACHEPOOL {
    _LV_INFO_CACHE_SETTINGS Settings{};
    UINT16 SectorsPerChunk{};
    LVM_NAME Data{};
    LVM_NAME MetaData{};
    LVM_NAME Mode{};
    LVM_NAME Policy{};
};

struct _LV_INFO_THIN {
    UINT16 TransactionID{};
    UINT16 DeviceID{};
    LVM_NAME Pool{};
};

struct _LV_INFO_THINPOOL {
    UINT16 TransactionID{};
    UINT16 SectorsPerChunk{};
    UINT16 ZeroNewBlock{};
    LVM_NAME MetaData{};
    LVM_NAME Pool{};
    LVM_NAME Discards{};
};

struct _LV_INFO_SEGMENT {
    UINT32 HealthyStatus{};
    CHAR16 Name[32]{};
    UINT64 StartExtent{};
    UINT64 ExtentCount{};
    UINT16 Type{};
    UINT16 InstanceCount{};
    UINT8 InstanceType{};
    UINT8 Accessable{};
    _LV_INFO_STRIPE Stripe{};
    _LV_INFO_MIRROR Mirror{};
    _LV_INFO_SNAPSHOT Snapshot{};
    _LV_INFO_RAID Raid{};
    _LV_INFO_CACHE Cache{};
    _LV_INFO_CACHEPOOL CachePool{};
    _LV_INFO_THIN Thin{};
    _LV_INFO_THINPOOL ThinPool{};
};

struct _LV_INFO_INSTANCE {
    UINT64 StartExtent{};
    UINT64 LastExtent{};
    UINT64 ExtentCount{};
    UINT8 Accessable{};
    UINT8 Pad{};
    LVM_NAME Name{};
};

struct _MODIFY_PV_RETURN {
    UINT32 ErrorCode{};
    PHYSICAL_VOLUME_INFO Volume{};
    VOLUME_GROUP_INFO VolumeGroup{};
};

// Descriptor of the two-call byte buffers of _7 and _17.
struct _LV_STRUCT {
    UINT16 CountOfEntry{};
    UINT32 BufferSize{};
    PUINT8 Buffer{};
};
typedef _LV_STRUCT LV_STRUCT, *PLV_STRUCT;

#pragma pack(pop)

// ---------------------------------------------------------------------------------------------
// Records that own vectors (natural alignment; see the head of this file)
// ---------------------------------------------------------------------------------------------

// Replies whose entry array belongs to the caller: ErrorCode, Reserved (the array's address),
// the counts, then the vector. PrepareReply() below sets them up together.
struct _ENUM_DISK_RETURN {
    UINT32 ErrorCode{};
    UINT64 Reserved{};
    UINT16 CountOfEntry{};
    UINT16 TotalCount{};
    std::vector<_DISK_INFO> Entries;
};

struct _ENUM_PART_RETURN {
    UINT32 ErrorCode{};
    UINT64 Reserved{};
    UINT16 CountOfEntry{};
    UINT16 TotalCount{};
    std::vector<_PART_INFO> Entries;
};

struct _ENUM_PATH_RETURN {
    UINT32 ErrorCode{};
    UINT64 Reserved{};
    BOOL Reserved2{};
    char Handle[19]{};
    UINT CountInEntries{};
    UINT CountOfEntries{};
    std::vector<_FILE_INFORMATION> Entries;
};

struct _ENUM_LVM_NAME_RETURN {
    UINT32 ErrorCode{};
    UINT64 Reserved{};
    UINT16 CountOfEntry{};
    UINT16 TotalCount{};
    std::vector<_LVM_NAME> Entries;
};

struct _ENUM_VG_VOLUME_PV_RETURN {
    UINT32 ErrorCode{};
    UINT64 Reserved{};
    UINT16 CountOfEntry{};
    UINT16 TotalCount{};
    std::vector<_PV_INFO> Entries;
};

struct _ENUM_VG_VOLUME_LV_RETURN {
    UINT32 ErrorCode{};
    UINT16 CountOfEntry{};
    UINT16 TotalCount{};
    std::vector<_LV_INFO_VOLUME> Entries;
};

// In the two segment replies TotalCount precedes CountOfEntry.
struct _ENUM_LV_SEGMENT_RETURN {
    UINT32 ErrorCode{};
    UINT16 TotalCount{};
    UINT16 CountOfEntry{};
    std::vector<_LV_INFO_SEGMENT> Entries;
};

struct _ENUM_LV_SEGMENT_INSTANCE_RETURN {
    UINT32 ErrorCode{};
    UINT16 TotalCount{};
    UINT16 CountOfEntry{};
    std::vector<_LV_INFO_INSTANCE> Entries;
};

struct _QUERY_TAGS_RETURN {
    UINT32 ErrorCode{};
    UINT64 Reserved{};
    UINT16 CountOfChars{};
    UINT16 TotalCount{};
    std::vector<CHAR16> Buffer;
};

// Text reply of _16 (lvm version) and _18 (mkfs types).
struct _GET_LVM_VER {
    UINT32 ErrorCode{};
    UINT64 Reserved{};
    UINT16 CountOfBuffer{};
    UINT16 CountOfChars{};
    std::vector<CHAR16> Buffer;
};
typedef _GET_LVM_VER GET_LVM_VER, *PGET_LVM_VER;

struct _FORMAT_VOLUME {
    std::vector<CHAR16> FormatCommand;
    std::vector<CHAR16> Volume;
};
typedef _FORMAT_VOLUME FORMAT_VOLUME, *PFORMAT_VOLUME;

// ---- LVM change requests ----

// One logical volume as a page showed it: its id and its size in bytes.
struct _SHOWN_VOLUME {
    _LVM_ID ID{};
    UINT64 Bytes{};
};

// A group's logical volumes as a page showed them, hidden ones included, at the end of a request
// text. A text without the list names none (Named false), which differs from an empty list: a page
// shown the group with no volumes sends []. A list of bare ids (texts from before sizes travelled)
// names none either.
struct _SHOWN_VOLUMES {
    std::vector<_SHOWN_VOLUME> Volumes;
    bool Named{};
};

struct _BR_VG {
    BOOL Backup{};
    LVM_NAME VolumeGroup{};
    CHAR16 Path[256]{};
    // The group's sequence number as the page showed it; a restore of a group the page does not
    // show has none.
    _SHOWN_NUMBER ShownSequenceNo{};
    // A restore's: every volume of the group as the page showed it (after ShownSequenceNo). The
    // restore rewrites the group's volumes, so it runs only while the group holds each of them as
    // shown, no larger, and no other. A backup ignores it.
    _SHOWN_VOLUMES ShownVolumes;
    // A backup's: the id of the group the page showed under the name (after ShownVolumes, which a
    // backup sends empty). It writes only that group, never another made under its name since; an
    // empty id writes nothing. A restore names the group by the file's id.
    _TAIL_ID ShownGroupID{};
};
typedef _BR_VG BACKUP_RESTORE_VOLUME_GROUP, *PBACKUP_RESTORE_VOLUME_GROUP;

struct _CREATE_VG {
    LVM_NAME Name{};
    UINT16 MaxPhysicalVolumeCount{};
    UINT16 MaxLogicalVolumeCount{};
    UINT8 MetaDataCopies{};
    bool Clustered{};
    UINT32 BytesPerExtent{};
    std::vector<CHAR16> Tags;
    std::vector<_LVM_ID> HostPhysicalVolumes;
    BOOL Backup{};
    std::vector<CHAR16> BackupPath;
};
typedef _CREATE_VG CREATE_VOLUME_GROUP, *PCREATE_VOLUME_GROUP;

struct _CHANGE_PV {
    LVM_ID VolumeGroup{};
    std::vector<_LVM_ID> Volumes;
    BOOL Backup{};
    std::vector<CHAR16> BackupPath;
    // The group's sequence number as the page showed it (travels after BackupPath).
    _SHOWN_NUMBER ShownSequenceNo{};
};
typedef _CHANGE_PV CHANGE_PHYSICAL_VOLUME, *PCHANGE_PHYSICAL_VOLUME;

struct _CREATE_LV {
    LVM_NAME VolumeGroup{};
    LVM_NAME Name{};
    UINT64 Bytes{};
    UINT16 Type{};
    bool ActiveVolume{};
    bool Contiguous{};
    bool ReadOnly{};
    bool ClearHeader{};
    bool Persistent{};
    UINT32 Minor{};
    UINT16 ReadAheadSectors{};
    LV_RAID0 RAID0{};
    LV_RAID1 RAID1{};
    LV_RAID4_10 RAID{};
    LV_RAID5 RAID5{};
    LV_RAID6 RAID6{};
    LV_SIMPLE Simple{};
    LV_SNAPSHOT Snapshot{};
    std::vector<CHAR16> Tags;
    std::vector<_PV_SECTION> PhysicalVolumes;
    BOOL Backup{};
    std::vector<CHAR16> BackupPath;
    // The group's sequence number as the page showed it (travels after BackupPath).
    _SHOWN_NUMBER ShownSequenceNo{};
    // A snapshot's origin as the page showed it, by id (after ShownSequenceNo): the snapshot is
    // taken only of that very volume. Unused by the other kinds.
    _TAIL_ID ShownSourceID{};
    // The id of the group the page showed under VolumeGroup (after ShownSourceID): the volume is
    // made only in that very group, whoever renamed or made groups since. Empty: nothing runs.
    _TAIL_ID ShownGroupID{};
};
typedef _CREATE_LV CREATE_LOGICAL_VOLUME, *PCREATE_LOGICAL_VOLUME;

struct _DELETE_LV {
    LVM_NAME VolumeGroup{};
    LVM_NAME Volume{};
    BOOL Backup{};
    std::vector<CHAR16> BackupPath;
    // The group's sequence number as the page showed it (travels after BackupPath).
    _SHOWN_NUMBER ShownSequenceNo{};
    // The id of the volume the request acts on, as the page showed it (after ShownSequenceNo): the
    // volume of that name runs a tool only while it is that very volume, whoever renamed, removed
    // or made volumes since. Empty (a text without it): nothing runs.
    _TAIL_ID ShownVolumeID{};
};
typedef _DELETE_LV DELETE_LOGICAL_VOLUME, *PDELETE_LOGICAL_VOLUME;

struct _MODIFY_PV {
    typedef _MODIFY_PV_RETURN _RETURN, RETURN, *PRETURN;

    UINT16 HostDiskIndex{};
    UINT16 HostPartIndex{};
    UINT16 Mask{};
    bool IgnoreMetadata{};
    bool Allocatable{};
    std::vector<CHAR16> AddTags;
    std::vector<CHAR16> RemoveTags;
    UINT64 NewVolumeBytes{};
    BOOL Backup{};
    std::vector<CHAR16> BackupPath;
    // The group's sequence number as the page showed it (travels after BackupPath).
    _SHOWN_NUMBER ShownSequenceNo{};
    // The id of the physical volume at that place as the page showed it (after ShownSequenceNo):
    // its tools run only while the place holds that very volume. Empty: nothing runs.
    _TAIL_ID ShownVolumeID{};
    // The id of the group the page showed the volume in (after ShownVolumeID), empty for one it
    // showed in no group: its tools run only while the volume is still there.
    _TAIL_ID ShownGroupID{};
};
typedef _MODIFY_PV MODIFY_PHYSICAL_VOLUME, *PMODIFY_PHYSICAL_VOLUME;

struct _MODIFY_LV {
    UINT32 Mask{};
    UINT32 MinRecoveryRateKBytes{};
    UINT32 MaxRecoveryRateKBytes{};
    UINT64 PoolMetaDataBytes{};
    UINT32 WriteBehind{};
    std::vector<_LVM_ID> AddWriteMostlyPV;
    std::vector<_LVM_ID> RemoveWriteMostlyPV;
    UINT16 ReadAheadSectors{};
    bool ForceSync{};
    bool ErrorWhenFull{};
    bool ReadOnly{};
    bool ZeroHeader{};
    bool Referesh{};
    bool Monitor{};
    bool Poll{};
    UINT8 Discards{};
    UINT32 Major{};
    UINT32 Minor{};
    bool Persistent{};
    bool SyncAction{};
    bool ModifyFileSystem{};
    UINT64 NewVolumeBytes{};
    UINT32 StripeBytes{};
    UINT32 StripeCount{};
    UINT8 AllocationPolicy{};
    LVM_NAME VolumeGroup{};
    LVM_NAME Volume{};
    std::vector<CHAR16> AddTags;
    std::vector<CHAR16> RemoveTags;
    std::vector<_PV_SECTION> HostPVs;
    BOOL Backup{};
    std::vector<CHAR16> BackupPath;
    // The volume's size the page showed when it asked for the resize (travels after BackupPath): a
    // resize runs only while the volume has it still, in the direction from it to NewVolumeBytes.
    // 0 (a text without it): no resize runs.
    UINT64 ShownVolumeBytes{};
    // The group's sequence number as the page showed it (after ShownVolumeBytes): a tool runs only
    // while the group is the one the page showed, or that group changed since by our own tools
    // alone. A text without it names none: nothing runs on the group.
    _SHOWN_NUMBER ShownSequenceNo{};
    // The id of the volume the request acts on, as the page showed it (after ShownSequenceNo): the
    // volume of that name runs a tool only while it is that very volume, whoever renamed, removed
    // or made volumes since. Empty (a text without it): nothing runs.
    _TAIL_ID ShownVolumeID{};
};
typedef _MODIFY_LV MODIFY_LOGICAL_VOLUME, *PMODIFY_LOGICAL_VOLUME;

struct _MODIFY_VG {
    UINT32 Mask{};
    UINT32 ExtentBytes{};
    UINT8 AllocationPolicy{};
    UINT8 MaxLogicalVolumeCount{};
    UINT8 MaxPhysicalVolumeCount{};
    bool Refresh{};
    bool Monitor{};
    bool Poll{};
    bool Resizeable{};
    UINT16 MetaDataCopies{};
    std::vector<CHAR16> SystemID;
    std::vector<CHAR16> AddTags;
    std::vector<CHAR16> RemoveTags;
    LVM_ID VolumeGroupID{};
    BOOL Backup{};
    std::vector<CHAR16> BackupPath;
    // The group's sequence number as the page showed it (travels after BackupPath).
    _SHOWN_NUMBER ShownSequenceNo{};
};
typedef _MODIFY_VG MODIFY_VOLUME_GROUP, *PMODIFY_VOLUME_GROUP;

struct _RENAME_VG {
    LVM_NAME Name{};
    LVM_NAME NewName{};
    BOOL Backup{};
    std::vector<CHAR16> BackupPath;
    // The group's sequence number as the page showed it (travels after BackupPath).
    _SHOWN_NUMBER ShownSequenceNo{};
    // The id of the group the page showed under Name (after ShownSequenceNo): only that very group
    // is renamed. Empty: nothing runs.
    _TAIL_ID ShownGroupID{};
};
typedef _RENAME_VG RENAME_VOLUME_GROUP, *PRENAME_VOLUME_GROUP;

struct _RENAME_LV {
    LVM_NAME VolumeGroupName{};
    LVM_NAME VolumeName{};
    LVM_NAME NewVolumeName{};
    BOOL Backup{};
    std::vector<CHAR16> BackupPath;
    // The group's sequence number as the page showed it (travels after BackupPath).
    _SHOWN_NUMBER ShownSequenceNo{};
    // The id of the volume the request acts on, as the page showed it (after ShownSequenceNo): the
    // volume of that name runs a tool only while it is that very volume, whoever renamed, removed
    // or made volumes since. Empty (a text without it): nothing runs.
    _TAIL_ID ShownVolumeID{};
};
typedef _RENAME_LV RENAME_LOGICAL_VOLUME, *PRENAME_LOGICAL_VOLUME;

// ---- server-side aggregates of one volume group ----

struct _LV_INFO_SEGMENT_INFO {
    _LV_INFO_SEGMENT Info{};
    std::vector<_LV_INFO_INSTANCE> Instances;
};

struct _LV_INFO {
    typedef _LV_INFO_VOLUME _VOLUME, VOLUME, *PVOLUME;
    typedef _LV_INFO_SEGMENT _SEGMENT, SEGMENT, *PSEGMENT;
    typedef _LV_INFO_INSTANCE _INSTANCE, INSTANCE, *PINSTANCE;
    typedef _LV_INFO_SEGMENT_INFO _SEGMENT_INFO, SEGMENT_INFO, *PSEGMENT_INFO;
    typedef _LV_INFO_STRIPE _STRIPE, STRIPE;
    typedef _LV_INFO_MIRROR _MIRROR, MIRROR;
    typedef _LV_INFO_SNAPSHOT _SNAPSHOT, SNAPSHOT;
    typedef _LV_INFO_RAID _RAID, RAID;
    typedef _LV_INFO_CACHE _CACHE, CACHE;
    typedef _LV_INFO_CACHE_SETTINGS _CACHE_SETTINGS, CACHE_SETTINGS;
    typedef _LV_INFO_CACHEPOOL _CACHEPOOL, CACHEPOOL;
    typedef _LV_INFO_THIN _THIN, THIN;
    typedef _LV_INFO_THINPOOL _THINPOOL, THINPOOL;

    VOLUME BaseInfo{};
    std::vector<_SEGMENT_INFO> Segments;
};
typedef _LV_INFO LOGICAL_VOLUME_INFO, *PLOGICAL_VOLUME_INFO;

struct _LV_TOTAL {
    LOGICAL_VOLUME_INFO Volume{};
    std::vector<CHAR16> Tags;
};
typedef _LV_TOTAL LV_TOTAL, *PLV_TOTAL;

struct _PV_TOTAL {
    PHYSICAL_VOLUME_INFO Info{};
    std::vector<CHAR16> Tags;
};
typedef _PV_TOTAL PV_TOTAL, *PPV_TOTAL;

struct _VG_TOTAL {
    UINT32 ErrorCode{};
    VOLUME_GROUP_INFO Info{};
    std::vector<CHAR16> Tags;
    std::vector<_LV_TOTAL> LVs;
    std::vector<_PV_TOTAL> PVs;
};
typedef _VG_TOTAL VG_TOTAL, *PVG_TOTAL;

// ---------------------------------------------------------------------------------------------
// Packed request records whose nested reply owns a vector
// ---------------------------------------------------------------------------------------------
#pragma pack(push, 1)

struct _ENUM_DISK {
    typedef _ENUM_DISK_RETURN _RETURN, RETURN, *PRETURN;
    UINT16 StartIndex{};
    UINT16 Count{};
};
typedef _ENUM_DISK ENUM_DISK, *PENUM_DISK;

struct _ENUM_PART {
    typedef _ENUM_PART_RETURN _RETURN, RETURN, *PRETURN;
    UINT16 HostDiskIndex{};
    UINT16 StartIndex{};
    UINT16 Count{};
};
typedef _ENUM_PART ENUM_PART, *PENUM_PART;

struct _ENUM_PATH {
    typedef _ENUM_PATH_RETURN _RETURN, RETURN, *PRETURN;
    CHAR16 Path[256]{};
    char Handle[19]{};
    BOOL Reserved{};
    UINT16 RequestCount{};
    UINT64 ID{};
};
typedef _ENUM_PATH ENUM_PATH, *PENUM_PATH;

struct _ENUM_LVM_NAME {
    typedef _ENUM_LVM_NAME_RETURN _RETURN, RETURN, *PRETURN;
    UINT16 StartIndex{};
    UINT16 Count{};
};
typedef _ENUM_LVM_NAME ENUM_LVM_NAME, *PENUM_LVM_NAME;

struct _ENUM_VG_VOLUME {
    typedef _ENUM_VG_VOLUME_PV_RETURN _PV_RETURN, PV_RETURN, *PPV_RETURN;
    typedef _ENUM_VG_VOLUME_LV_RETURN _LV_RETURN, LV_RETURN, *PLV_RETURN;
    LVM_NAME Name{};
    UINT16 StartIndex{};
    UINT16 Count{};
};
typedef _ENUM_VG_VOLUME ENUM_VG_VOLUME, *PENUM_VG_VOLUME;

struct _ENUM_LV_SEGMENT {
    typedef _ENUM_LV_SEGMENT_RETURN _RETURN, RETURN, *PRETURN;
    LVM_NAME VolumeGroupName{};
    LVM_NAME VolumeName{};
    UINT16 StartIndex{};
    UINT16 Count{};
};
typedef _ENUM_LV_SEGMENT ENUM_LV_SEGMENT, *PENUM_LV_SEGMENT;

struct _ENUM_LV_SEGMENT_INSTANCE {
    typedef _ENUM_LV_SEGMENT_INSTANCE_RETURN _RETURN, RETURN, *PRETURN;
    LVM_NAME VolumeGroupName{};
    LVM_NAME VolumeName{};
    UINT16 HostSegmentIndex{};
    UINT16 StartIndex{};
    UINT16 Count{};
};
typedef _ENUM_LV_SEGMENT_INSTANCE ENUM_LV_SEGMENT_INSTANCE, *PENUM_LV_SEGMENT_INSTANCE;

struct _QUERY_TAGS {
    typedef _QUERY_TAGS_RETURN _RETURN, RETURN, *PRETURN;
    LVM_ID ID{};
    UINT16 CountOfBuffer{};
};
typedef _QUERY_TAGS QUERY_TAGS, *PQUERY_TAGS;

#pragma pack(pop)

// ---------------------------------------------------------------------------------------------
// Layout checks
// ---------------------------------------------------------------------------------------------
#define ORBK_RECORD_AT(type, member, offset) static_assert(offsetof(type, member) == (offset), #type "::" #member)

static_assert(sizeof(_DATA_PAIR_Q) == 16);
static_assert(sizeof(_LVM_NAME) == 248 && sizeof(_LVM_ID) == 78);

static_assert(sizeof(_DISK_INFO) == 704);
ORBK_RECORD_AT(_DISK_INFO, Signature, 8);
ORBK_RECORD_AT(_DISK_INFO, Attributes, 12);
ORBK_RECORD_AT(_DISK_INFO, BytesPerSector, 20);
ORBK_RECORD_AT(_DISK_INFO, Index, 28);
ORBK_RECORD_AT(_DISK_INFO, DiskID, 30);
ORBK_RECORD_AT(_DISK_INFO, FirstAvailableSector, 48);
ORBK_RECORD_AT(_DISK_INFO, DeviceName, 64);
ORBK_RECORD_AT(_DISK_INFO, DeviceDesc, 192);
static_assert(sizeof(_MBR_ATTR) == 12 && sizeof(_GPT_ATTR) == 112 && sizeof(_PART_TYPE) == 124);
static_assert(sizeof(_PART_INFO) == 1180);
ORBK_RECORD_AT(_PART_INFO, Index, 16);
ORBK_RECORD_AT(_PART_INFO, IsMBR, 22);
ORBK_RECORD_AT(_PART_INFO, Attributes, 28);
ORBK_RECORD_AT(_PART_INFO, DeviceName, 32);
ORBK_RECORD_AT(_PART_INFO, VolumeName, 544);
ORBK_RECORD_AT(_PART_INFO, Type, 1056);
static_assert(sizeof(_ENUM_DISK) == 4 && sizeof(_ENUM_PART) == 6 && sizeof(_ENUM_LVM_NAME) == 4);

static_assert(sizeof(_ENUM_PATH) == 545);
ORBK_RECORD_AT(_ENUM_PATH, Handle, 512);
ORBK_RECORD_AT(_ENUM_PATH, Reserved, 531);
ORBK_RECORD_AT(_ENUM_PATH, RequestCount, 535);
ORBK_RECORD_AT(_ENUM_PATH, ID, 537);
static_assert(sizeof(_STOP_ENUM_PATH) == 19);
static_assert(sizeof(_FILE_INFO_LINUX) == 64 && sizeof(_FILE_INFO_NTFS) == 10 && sizeof(_FILE_INFO_FAT) == 4 &&
              sizeof(_FILE_INFO_HFS) == 10);
static_assert(sizeof(_FILE_INFORMATION) == 670);
ORBK_RECORD_AT(_FILE_INFORMATION, FileSize, 4);
ORBK_RECORD_AT(_FILE_INFORMATION, Linux, 36);
ORBK_RECORD_AT(_FILE_INFORMATION, FileName, 124);
ORBK_RECORD_AT(_FILE_INFORMATION, DOSCompatibleFileName, 644);
static_assert(sizeof(_ANALYSIS_CONFIG) == 512);
static_assert(sizeof(_QUERY_TASK) == 12);
static_assert(sizeof(_QUERY_BASE_VOL_NAME) == 8 && sizeof(_QUERY_LV_VOL_NAME) == 500 &&
              sizeof(_QUERY_LDM_VOL_NAME) == 20);
static_assert(sizeof(_ASSIGN_VOLUME) == 1036 && sizeof(_ASSIGN_VOLUME::_RETURN) == 516);
static_assert(sizeof(_CREATE_TEMP_MOUNT_PATH) == 12);

static_assert(sizeof(_CREATE_PV) == 272 && sizeof(_SHOWN_PLACE) == 152);
ORBK_RECORD_AT(_CREATE_PV, BootLoaderBytes, 4);
ORBK_RECORD_AT(_CREATE_PV, MetaDataCopies, 28);
ORBK_RECORD_AT(_CREATE_PV, ID, 32);
ORBK_RECORD_AT(_CREATE_PV, LVMMajorVer, 110);
ORBK_RECORD_AT(_CREATE_PV, DiskDevice, 114);
ORBK_RECORD_AT(_CREATE_PV, ShownFileSystem, 116);
ORBK_RECORD_AT(_CREATE_PV, ShownPlace, 120);
ORBK_RECORD_AT(_SHOWN_PLACE, DiskSectors, 128);
static_assert(sizeof(_CREATE_PV::_RETURN) == 82);
static_assert(sizeof(_SHOWN_NUMBER) == 5 && std::is_trivially_copyable_v<_SHOWN_NUMBER>);
static_assert(sizeof(_DESTROY_PV) == 82 && sizeof(_DELETE_VG) == 83);
ORBK_RECORD_AT(_DESTROY_PV, ShownVolumeID, 4);
static_assert(sizeof(_LV_RAID0) == 6 && sizeof(_LV_RAID1) == 14 && sizeof(_LV_RAID4_10) == 18 &&
              sizeof(_LV_RAID5) == 20 && sizeof(_LV_RAID6) == 20 && sizeof(_LV_SIMPLE) == 4 &&
              sizeof(_LV_SNAPSHOT) == 250);
static_assert(sizeof(_PV_SECTION) == 86);

static_assert(sizeof(_ENUM_VG_VOLUME) == 252);
static_assert(sizeof(_QUERY_TAGS) == 80);
static_assert(sizeof(_ENUM_LV_SEGMENT) == 500 && sizeof(_ENUM_LV_SEGMENT_INSTANCE) == 502);
static_assert(sizeof(_LV_STRUCT) == 14);
ORBK_RECORD_AT(_LV_STRUCT, BufferSize, 2);
ORBK_RECORD_AT(_LV_STRUCT, Buffer, 6);

static_assert(sizeof(_VG_INFO) == 1402);
ORBK_RECORD_AT(_VG_INFO, PhysicalVolumeCount, 354);
ORBK_RECORD_AT(_VG_INFO, LogicalVolumeCount, 358);
ORBK_RECORD_AT(_VG_INFO, CountOfTagsString, 644);
ORBK_RECORD_AT(_VG_INFO, SystemID, 648);
static_assert(sizeof(_PV_INFO) == 780);
ORBK_RECORD_AT(_PV_INFO, BootArea, 74);
ORBK_RECORD_AT(_PV_INFO, Name, 124);
ORBK_RECORD_AT(_PV_INFO, ID, 372);
ORBK_RECORD_AT(_PV_INFO, CountOfTagsString, 776);
static_assert(sizeof(_LV_INFO::_VOLUME) == 1725);
ORBK_RECORD_AT(_LV_INFO_VOLUME, SegmentCount, 12);
ORBK_RECORD_AT(_LV_INFO_VOLUME, Creator, 45);
ORBK_RECORD_AT(_LV_INFO_VOLUME, ID, 805);
ORBK_RECORD_AT(_LV_INFO_VOLUME, CountOfTagsString, 1209);
ORBK_RECORD_AT(_LV_INFO_VOLUME, DMDeviceName, 1213);
static_assert(sizeof(_LV_INFO::_SEGMENT) == 3366);
ORBK_RECORD_AT(_LV_INFO_SEGMENT, InstanceCount, 86);
ORBK_RECORD_AT(_LV_INFO_SEGMENT, Stripe, 90);
ORBK_RECORD_AT(_LV_INFO_SEGMENT, ThinPool, 2616);
static_assert(sizeof(_LV_INFO::_INSTANCE) == 274);
ORBK_RECORD_AT(_LV_INFO_INSTANCE, Name, 26);
static_assert(sizeof(_MODIFY_PV::_RETURN) == 2186);
#undef ORBK_RECORD_AT

// Plain records are copied with memcpy and walked in byte buffers.
static_assert(std::is_trivially_copyable_v<_DISK_INFO> && std::is_trivially_copyable_v<_PART_INFO> &&
              std::is_trivially_copyable_v<_FILE_INFORMATION> && std::is_trivially_copyable_v<_VG_INFO> &&
              std::is_trivially_copyable_v<_PV_INFO> && std::is_trivially_copyable_v<_LV_INFO::_VOLUME> &&
              std::is_trivially_copyable_v<_LV_INFO::_SEGMENT> && std::is_trivially_copyable_v<_LV_INFO::_INSTANCE> &&
              std::is_trivially_copyable_v<_LVM_NAME> && std::is_trivially_copyable_v<_LVM_ID> &&
              std::is_trivially_copyable_v<_LV_STRUCT>);
static_assert(alignof(_LV_INFO::_INSTANCE) == 1 && alignof(_LVM_NAME) == 1, "packed records sit at any byte");

// ---------------------------------------------------------------------------------------------
// Fixed text members. Packed records put CHAR16 arrays at odd offsets, so these copy bytewise.
// ---------------------------------------------------------------------------------------------

// Units of the text in a fixed array of `capacity` units, before its NUL (capacity when none).
inline size_t RecordTextLength(const void* text, size_t capacity)
{
    const UINT8* p = static_cast<const UINT8*>(text);
    for (size_t i = 0; i < capacity; ++i) {
        CHAR16 unit;
        std::memcpy(&unit, p + 2 * i, 2);
        if (unit == 0) {
            return i;
        }
    }
    return capacity;
}

// Stores at most capacity - 1 units of `source` (up to its NUL, and at most `count` units) and a NUL;
// the rest of the array is cleared. Returns the units stored before the NUL.
inline size_t RecordTextSet(void* destination, size_t capacity, const CHAR16* source, size_t count = SIZE_MAX)
{
    if (capacity == 0) {
        return 0;
    }
    size_t n = source ? RecordTextLength(source, count < capacity - 1 ? count : capacity - 1) : 0;
    UINT8* p = static_cast<UINT8*>(destination);
    if (n) {
        std::memmove(p, source, n * 2);
    }
    std::memset(p + n * 2, 0, (capacity - n) * 2);
    return n;
}

inline size_t RecordTextSet(_LVM_NAME& name, const CHAR16* source, size_t count = SIZE_MAX)
{
    return RecordTextSet(name.Chars, 124, source, count);
}

inline size_t RecordTextSet(_LVM_ID& id, const CHAR16* source, size_t count = SIZE_MAX)
{
    return RecordTextSet(id.Chars, 39, source, count);
}

inline size_t RecordTextLength(const _LVM_NAME& name) { return RecordTextLength(name.Chars, 124); }
inline size_t RecordTextLength(const _LVM_ID& id) { return RecordTextLength(id.Chars, 39); }

// Exact comparison of two stored names or identifiers, up to their NULs.
inline bool RecordTextEqual(const _LVM_NAME& a, const _LVM_NAME& b)
{
    size_t n = RecordTextLength(a);
    return n == RecordTextLength(b) && std::memcmp(a.Chars, b.Chars, n * 2) == 0;
}

inline bool RecordTextEqual(const _LVM_ID& a, const _LVM_ID& b)
{
    size_t n = RecordTextLength(a);
    return n == RecordTextLength(b) && std::memcmp(a.Chars, b.Chars, n * 2) == 0;
}

// ---------------------------------------------------------------------------------------------
// Arrays owned by the caller
//
// Caller: PrepareReply() sizes the vector to the asked number of cleared entries, stores its address
// in Reserved, sets the request's count to the same number and the counts the back-end fills to 0.
// Back-end: ReplyEntries() hands out the entry storage only when the reply still names its own
// vector and that vector holds the asked number, so a stale or short reply is refused, not written.
// ---------------------------------------------------------------------------------------------

inline std::vector<_DISK_INFO>& ReplyVector(_ENUM_DISK::_RETURN& r) { return r.Entries; }
inline std::vector<_PART_INFO>& ReplyVector(_ENUM_PART::_RETURN& r) { return r.Entries; }
inline std::vector<_FILE_INFORMATION>& ReplyVector(_ENUM_PATH::_RETURN& r) { return r.Entries; }
inline std::vector<_LVM_NAME>& ReplyVector(_ENUM_LVM_NAME::_RETURN& r) { return r.Entries; }
inline std::vector<_PV_INFO>& ReplyVector(_ENUM_VG_VOLUME::_PV_RETURN& r) { return r.Entries; }
inline std::vector<CHAR16>& ReplyVector(_QUERY_TAGS::_RETURN& r) { return r.Buffer; }
inline std::vector<CHAR16>& ReplyVector(_GET_LVM_VER& r) { return r.Buffer; }

template <class Reply> inline void PrepareReplyVector(Reply& reply, size_t count)
{
    auto& entries = ReplyVector(reply);
    typedef typename std::remove_reference_t<decltype(entries)>::value_type Entry;
    entries.assign(count, Entry{});
    reply.Reserved = count ? static_cast<UINT64>(reinterpret_cast<uintptr_t>(entries.data())) : 0;
    reply.ErrorCode = 0;
}

// A range request and its entry list: the count asked, the list sized to it, nothing filled yet.
template <typename Request, typename Reply> inline void PrepareRangeReply(Request& request, Reply& reply, UINT16 count)
{
    request.Count = count;
    PrepareReplyVector(reply, count);
    reply.CountOfEntry = 0;
    reply.TotalCount = 0;
}

inline void PrepareReply(_ENUM_DISK& request, _ENUM_DISK::_RETURN& reply, UINT16 count)
{
    PrepareRangeReply(request, reply, count);
}

inline void PrepareReply(_ENUM_PART& request, _ENUM_PART::_RETURN& reply, UINT16 count)
{
    PrepareRangeReply(request, reply, count);
}

inline void PrepareReply(_ENUM_LVM_NAME& request, _ENUM_LVM_NAME::_RETURN& reply, UINT16 count)
{
    PrepareRangeReply(request, reply, count);
}

// _5: the physical volumes of one group.
inline void PrepareReply(_ENUM_VG_VOLUME& request, _ENUM_VG_VOLUME::_PV_RETURN& reply, UINT16 count)
{
    PrepareRangeReply(request, reply, count);
}

// _6: the physical volumes without a group take an _ENUM_DISK range.
inline void PrepareReply(_ENUM_DISK& request, _ENUM_VG_VOLUME::_PV_RETURN& reply, UINT16 count)
{
    PrepareRangeReply(request, reply, count);
}

inline void PrepareReply(_ENUM_PATH& request, _ENUM_PATH::_RETURN& reply, UINT16 count)
{
    request.RequestCount = count;
    PrepareReplyVector(reply, count);
    reply.CountInEntries = 0;
    reply.CountOfEntries = 0;
}

// Tag texts: the capacity is counted in UTF-16 units.
inline void PrepareReply(_QUERY_TAGS& request, _QUERY_TAGS::_RETURN& reply, UINT16 capacity)
{
    request.CountOfBuffer = capacity;
    PrepareReplyVector(reply, capacity);
    reply.CountOfChars = 0;
    reply.TotalCount = 0;
}

inline void PrepareReply(_GET_LVM_VER& reply, UINT16 capacity)
{
    reply.CountOfBuffer = capacity;
    PrepareReplyVector(reply, capacity);
    reply.CountOfChars = 0;
}

// Back-end side: the caller's storage for `count` entries, or false when the reply does not hold
// that many at the address it announces in Reserved.
template <class Reply, class Entry> inline bool ReplyEntries(Reply& reply, size_t count, Entry*& entries)
{
    auto& vector = ReplyVector(reply);
    static_assert(std::is_same_v<Entry, typename std::remove_reference_t<decltype(vector)>::value_type>);
    entries = nullptr;
    if (count == 0) {
        return true;
    }
    if (vector.size() < count || reply.Reserved != static_cast<UINT64>(reinterpret_cast<uintptr_t>(vector.data()))) {
        return false;
    }
    entries = vector.data();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reply byte buffers of _7 and _17: entries back to back, no gaps, no alignment.
// ---------------------------------------------------------------------------------------------

// Back-end side: counts every entry and copies one only when it ends within the buffer.
class CReplyBufferWriter {
public:
    CReplyBufferWriter(void* buffer, size_t capacity)
        : m_pBuffer(static_cast<UINT8*>(buffer)), m_Capacity(buffer ? capacity : 0)
    {
    }

    // Returns whether the entry was written.
    bool Append(const void* entry, size_t bytes)
    {
        bool fits = m_Needed <= m_Capacity && bytes <= m_Capacity - m_Needed;
        if (fits && bytes) {
            std::memcpy(m_pBuffer + m_Needed, entry, bytes);
        }
        return Advance(bytes, fits);
    }

    // Zero units, such as the padding of a tag area.
    bool AppendZero(size_t bytes)
    {
        bool fits = m_Needed <= m_Capacity && bytes <= m_Capacity - m_Needed;
        if (fits && bytes) {
            std::memset(m_pBuffer + m_Needed, 0, bytes);
        }
        return Advance(bytes, fits);
    }

    // Bytes that every entry appended so far takes.
    UINT64 Needed() const { return m_Needed; }
    // True while every entry has been written.
    bool Complete() const { return m_Complete; }

private:
    bool Advance(size_t bytes, bool fits)
    {
        m_Needed += bytes;
        m_Complete = m_Complete && fits;
        return fits;
    }

    UINT8* m_pBuffer;
    size_t m_Capacity;
    UINT64 m_Needed = 0;
    bool m_Complete = true;
};

// Reading side: hands out bytes only while they lie within the buffer.
class CReplyBufferReader {
public:
    CReplyBufferReader(const void* data, size_t size)
        : m_pData(static_cast<const UINT8*>(data)), m_Size(data ? size : 0)
    {
    }

    bool Has(size_t bytes) const { return bytes <= m_Size - m_Offset; }
    size_t Remaining() const { return m_Size - m_Offset; }
    size_t Offset() const { return m_Offset; }

    // Copies the next `bytes` bytes; copies nothing and answers false when fewer remain.
    bool Read(void* out, size_t bytes)
    {
        if (!Has(bytes)) {
            return false;
        }
        if (bytes) {
            std::memcpy(out, m_pData + m_Offset, bytes);
        }
        m_Offset += bytes;
        return true;
    }

private:
    const UINT8* m_pData;
    size_t m_Size;
    size_t m_Offset = 0;
};

// Server side, in server/ServiceInterface.cpp. Each answers 0, or 11 when an entry, a tag area or a
// count reaches past the buffer; entries read whole before the fault stay in the output.

// `count` logical volumes of a _7 buffer, appended to `volumes`; their tags stay empty (they come from _13).
UINT32 ReadLogicalVolumeBuffer(const UINT8* data, size_t size, UINT16 count, std::vector<_LV_TOTAL>& volumes);
// The data area of a _17 reply: the group with its tags, its physical and its logical volumes.
UINT32 ReadVolumeGroupBuffer(const UINT8* data, size_t size, _VG_TOTAL& group);
// A whole _17 reply vector: the 14-byte descriptor followed by the data area it describes.
UINT32 ReadAnalysisReply(const std::vector<UINT8>& reply, _VG_TOTAL& group);
