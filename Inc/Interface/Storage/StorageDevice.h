// The sector-addressed device interface of the back-end, its description record and the
// member-section record from which composed devices are built.
#pragma once

#include <cstddef>
#include <vector>

#include "Object.h"
#include "Types.h"

class CString16;

// Disk attribute bits of a device's profile, owned by the storage managers.
enum : UINT16 {
    DISK_ATTRIBUTE_MBR = 0x0001,
    DISK_ATTRIBUTE_GPT = 0x0002,
    DISK_ATTRIBUTE_UNINITIALIZED = 0x0004,
    DISK_ATTRIBUTE_LUKS = 0x0800,
    DISK_ATTRIBUTE_RAID_MEMBER = 0x2000,
    DISK_ATTRIBUTE_LVM_PV = 0x8000,
};
// On a disk without a table: the file system a reader recognises at its start (one of PART_FS_*).
enum : UINT16 { DISK_FILE_SYSTEM_SHIFT = 4, DISK_FILE_SYSTEM_MASK = 0x00F0 };
// In a partition's attributes: a LUKS header at its start, an md superblock in it, and the file
// system a reader recognises at its start (one of PART_FS_*, shifted into PART_FILE_SYSTEM_MASK).
enum : UINT16 { PART_FLAG_RAID_MEMBER = 0x2000, PART_FLAG_LUKS = 0x8000 };
enum : UINT32 { PART_FILE_SYSTEM_SHIFT = 8, PART_FILE_SYSTEM_MASK = 0x0F00 };
enum : UINT32 { PART_FS_EXT2 = 1, PART_FS_EXT3 = 2, PART_FS_EXT4 = 3, PART_FS_FAT = 4, PART_FS_NTFS = 5 };
// What else the page may show at a place it offers for a new physical volume, beside PART_FS_*
// (which fit the 4-bit fields above): the one signature the tool may wipe there. Request values only.
enum : UINT32 {
    SHOWN_LUKS = 16,             // a LUKS header at a partition's start
    SHOWN_EMPTY_DOS_TABLE = 17,  // a whole disk's DOS table without entries
    SHOWN_EMPTY_GPT = 18,        // a whole disk's GPT without entries, with its protective MBR
};
// An LVM label whose metadata the LVM manager refuses, and why (one of LVM_REFUSED_*): in a disk's
// attributes (a disk without a table) and in a partition's. No tool is run on such a place.
enum : UINT16 { DISK_LVM_REFUSED_SHIFT = 8, DISK_LVM_REFUSED_MASK = 0x0300 };
enum : UINT32 { PART_LVM_REFUSED_SHIFT = 16, PART_LVM_REFUSED_MASK = 0x30000 };
enum : UINT32 {
    LVM_REFUSED_UNREADABLE = 1,  // an area header or the metadata text does not check out or parse
    LVM_REFUSED_NAMES = 2,       // a name or identifier in the label or the metadata breaks LVM's rules
    LVM_REFUSED_DUPLICATE = 3,   // the label's id is a physical volume's that another device carries too
};

// The answer of a transfer that moved fewer bytes than asked (the end of the device included).
constexpr UINT32 ORBK_ERR_HANDLE_EOF = 38;

class IBlockAccess;
// Completion of an asynchronous transfer: result, device, user value, buffer, sector count.
typedef void (*BlockCompletion)(UINT32 result, IBlockAccess* device, void* user, void* buffer, UINT32 count);

class ORBK_API IBlockAccess {
public:
    virtual ~IBlockAccess() {}
    virtual UINT32 Lock() = 0;
    virtual UINT32 Unlock() = 0;
    virtual UINT32 Flush() = 0;
    virtual UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) = 0;
    virtual UINT32 WriteAbsolute(UINT64 sector, void* buffer, UINT32 count) = 0;
    virtual UINT32 ReadAbsoluteAsync(UINT64 sector, void* buffer, UINT32 count, BlockCompletion completion,
                                     void* user) = 0;
    virtual UINT32 WriteAbsoluteAsync(UINT64 sector, void* buffer, UINT32 count, BlockCompletion completion,
                                      void* user) = 0;
};

// Device kinds of the profile.
enum : UINT32 {
    DEVICE_KIND_DISK = 1,
    DEVICE_KIND_COMPOSED = 4,
};

class ORBK_API IBlockDevice : public IBlockAccess, public IObject {
public:
#pragma pack(push, 1)
    // The 556-byte device description.
    struct _DEVICE_PROFILE {
        UINT32 Cylinders;
        UINT32 Heads;
        UINT32 SectorsPerTrack;
        UINT64 TotalSectors;
        UINT32 BytesPerSector;
        UINT32 Kind;     // 1 disk device, 4 composed device
        UINT32 SubKind;  // 0 disk; 1 section, stripe, transaction; 3 mirror
        UINT16 DiskIndex;
        UINT16 Attributes;
        UINT8 CreationValue;
        UINT8 ReadOnly;
        UINT8 Reserved;
        UINT8 MembersReady;  // 0 for a disk device; a composed device clears it when a member has 0
        UINT32 SectionCount;
        CHAR16 Name[256];
    };

    // One run of sectors of a member device (52 bytes). In a section description's header record
    // Type is the describing device's kind, the first 32 bits of Member are 0 and the next 32 bits
    // hold the number of records that follow at this level.
    struct _STORAGE_SECTION_ENTRY {
        UINT32 Type;
        IBlockDevice* Member;
        UINT32 DiskIndex;
        UINT32 MemberNumber;
        UINT64 LogicalStart;
        UINT64 Length;
        UINT64 MemberStart;
        UINT64 MemberLast;
    };
#pragma pack(pop)

    ~IBlockDevice() override {}

    virtual UINT16 GetDiskIndex() = 0;
    virtual void SetDiskIndex(UINT32 index) = 0;
    virtual UINT16 GetAttributes() = 0;
    // New attributes = (old | set) & ~clear; answers them.
    virtual UINT16 SetAttributes(UINT16 set, UINT16 clear) = 0;
    virtual UINT8 GetSectorsPerTrack() = 0;
    virtual UINT8 GetHeaders() = 0;
    virtual UINT32 GetBytesPerSector() = 0;
    // Stores the flag in the read-only byte; answers the previous byte.
    virtual int SetReadOnly(int flag) = 0;
    virtual UINT32 Restart() = 0;
    // 1 with the profile copied, 0 when the device has none yet.
    virtual int GetProfile(_DEVICE_PROFILE* profile) = 0;
    virtual void GetDeviceName(CString16& name) = 0;
    virtual void GetDeviceDesc(CString16& desc) = 0;
    // Appends the section description (52-byte records); 1, or 0 on failure.
    virtual int GetSections(std::vector<UINT8>& sections) = 0;
    // The host handle (file descriptor of a disk device, 0 for composed devices).
    virtual INT64 GetDeviceHandle() = 0;
    // ReadAbsolute past every cache (the kernel's page cache of the node, a cache device's windows),
    // as lvm2 reads its labels and metadata: another node of the same sectors (a partition's own
    // device) may have written them since. A device that keeps no cache reads as ReadAbsolute.
    virtual UINT32 ReadDirect(UINT64 sector, void* buffer, UINT32 count) { return ReadAbsolute(sector, buffer, count); }
};

static_assert(sizeof(IBlockDevice::_DEVICE_PROFILE) == 556);
static_assert(offsetof(IBlockDevice::_DEVICE_PROFILE, TotalSectors) == 12);
static_assert(offsetof(IBlockDevice::_DEVICE_PROFILE, BytesPerSector) == 20);
static_assert(offsetof(IBlockDevice::_DEVICE_PROFILE, Kind) == 24);
static_assert(offsetof(IBlockDevice::_DEVICE_PROFILE, SubKind) == 28);
static_assert(offsetof(IBlockDevice::_DEVICE_PROFILE, DiskIndex) == 32);
static_assert(offsetof(IBlockDevice::_DEVICE_PROFILE, Attributes) == 34);
static_assert(offsetof(IBlockDevice::_DEVICE_PROFILE, CreationValue) == 36);
static_assert(offsetof(IBlockDevice::_DEVICE_PROFILE, ReadOnly) == 37);
static_assert(offsetof(IBlockDevice::_DEVICE_PROFILE, MembersReady) == 39);
static_assert(offsetof(IBlockDevice::_DEVICE_PROFILE, SectionCount) == 40);
static_assert(offsetof(IBlockDevice::_DEVICE_PROFILE, Name) == 44);
static_assert(sizeof(IBlockDevice::_STORAGE_SECTION_ENTRY) == 52);
static_assert(offsetof(IBlockDevice::_STORAGE_SECTION_ENTRY, Member) == 4);
static_assert(offsetof(IBlockDevice::_STORAGE_SECTION_ENTRY, DiskIndex) == 12);
static_assert(offsetof(IBlockDevice::_STORAGE_SECTION_ENTRY, MemberNumber) == 16);
static_assert(offsetof(IBlockDevice::_STORAGE_SECTION_ENTRY, LogicalStart) == 20);
static_assert(offsetof(IBlockDevice::_STORAGE_SECTION_ENTRY, Length) == 28);
static_assert(offsetof(IBlockDevice::_STORAGE_SECTION_ENTRY, MemberStart) == 36);
static_assert(offsetof(IBlockDevice::_STORAGE_SECTION_ENTRY, MemberLast) == 44);

// Appends one 52-byte record to a section description.
ORBK_API void AppendSectionEntry(std::vector<UINT8>& sections, const IBlockDevice::_STORAGE_SECTION_ENTRY& entry);
// Appends a header record: {kind, 0, count}.
ORBK_API void AppendSectionHeader(std::vector<UINT8>& sections, UINT32 kind, UINT32 count);
