// The md RAID manager (slot 0, "RAIDManager"): looks for md superblocks on every disk and partition
// offered to it without claiming any, marks whole-disk members, and attaches the machine's active
// md arrays to the storage center so that they are discovered like disks.
#pragma once

#include <cstddef>
#include <vector>

#include "Lock.h"
#include "ObjectStub.h"
#include "StorageManager.h"
#include "String16.h"

class CSystemBlockDevice;
template <class T> class CManagerInstance;

// One member found: the region examined and the superblock read there (4096 bytes or more).
class CRAIDComponent09 {
public:
    // Takes a reference on the device; the buffer is the superblock as read.
    CRAIDComponent09(IBlockDevice* device, UINT64 first, UINT64 last, UINT32 bytesPerSector,
                     std::vector<UINT8> superBlock);
    virtual ~CRAIDComponent09();
    // The array identifier: set_uuid0 to set_uuid3 as the four 32-bit parts.
    virtual void GetArrayID(_GUID& id);
    // Frees the buffer, releases the device and deletes the component.
    virtual void Destroy();

    IBlockDevice* Device() const { return m_pDevice; }
    UINT64 FirstSector() const { return m_qwFirst; }
    UINT64 LastSector() const { return m_qwLast; }
    const std::vector<UINT8>& SuperBlock() const { return m_SuperBlock; }

protected:
    IBlockDevice* m_pDevice;
    UINT64 m_qwFirst;
    UINT64 m_qwLast;
    UINT32 m_dwBytesPerSector;
    std::vector<UINT8> m_SuperBlock;
};

// A version 1.x member: the same record viewed as a 1.x superblock.
class CRAIDComponent1X : public CRAIDComponent09 {
public:
    using CRAIDComponent09::CRAIDComponent09;
    // The 16 bytes of set_uuid.
    void GetArrayID(_GUID& id) override;
};

class IRAIDManager : public IStorageManager {
public:
    ~IRAIDManager() override {}
    virtual UINT32 QueryDeviceInstance(int disk, IBlockDevice** device) = 0;
    // 0 and a new component, 11 when no superblock is found, or the error of a read.
    virtual UINT32 DetectComponent(CRAIDComponent09** component, IBlockDevice* device, UINT64 first, UINT64 last,
                                   UINT32 bytesPerSector) = 0;
    virtual UINT32 RegisterComponent(CRAIDComponent09* component) = 0;
    virtual UINT32 ReportArray() = 0;
    virtual UINT32 RemoveArray() = 0;
    virtual UINT32 TryRemoveDevice(IBlockDevice* device, CString16& name) = 0;
    virtual UINT32 RemoveDevice(IBlockDevice* device, CString16& name) = 0;
};

class CRAIDManagerRAW : public IRAIDManager {
public:
    CRAIDManagerRAW();
    ~CRAIDManagerRAW() override;

    void GetTypeID(_GUID& id) override;
    void GetName(CString16& name) override;
    UINT32 Initialize() override;
    // The reported arrays of the base, which nothing fills: 0.
    UINT32 GetDeviceCount() override;
    // Looks for a member in an inserted partition; never claims it (0).
    int PartitionChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, int disk, int part,
                                UINT32 event, int flag) override;
    int VolumeChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, UINT32 event) override;
    // Marks a whole-disk member, reports the arrays, and passes the disk on (17).
    UINT32 AttachDevice(IBlockDevice* device) override;
    UINT32 DetachDevice(IBlockDevice* device, int flag) override;
    FileSystem::IAccessObject* GetNodeInstance() override;
    UINT32 Stop() override;

    UINT32 QueryDeviceInstance(int disk, IBlockDevice** device) override;
    UINT32 DetectComponent(CRAIDComponent09** component, IBlockDevice* device, UINT64 first, UINT64 last,
                           UINT32 bytesPerSector) override;
    UINT32 RegisterComponent(CRAIDComponent09* component) override;
    UINT32 ReportArray() override;
    UINT32 RemoveArray() override;
    UINT32 TryRemoveDevice(IBlockDevice* device, CString16& name) override;
    UINT32 RemoveDevice(IBlockDevice* device, CString16& name) override;

protected:
    CString16 m_sName;
    CObjectStubFileDevice m_Stub;
    CSpinLock m_ArrayLock;
    std::vector<IBlockDevice*> m_Pending;
    std::vector<IBlockDevice*> m_Reported;
    std::vector<CRAIDComponent09*> m_Components;
};

// The Linux flavour: reads the active arrays when it registers and attaches one disk device each.
class CRAIDManagerLinux : public CRAIDManagerRAW {
public:
    struct _ARRAY_MAP {
        CString16 Name;              // the name under /dev/md/
        CString16 Path;              // the array's block device node
        UINT64 Size;                 // in 512-byte sectors, as the kernel reports it
        CSystemBlockDevice* Device;  // attached to the storage center, which holds its reference
        bool Tried;                  // a device was built for it (or could not be)
    };

    explicit CRAIDManagerLinux(CManagerInstance<CRAIDManagerLinux>* instance);
    ~CRAIDManagerLinux() override;

    UINT32 Initialize() override;
    UINT32 ReportArray() override;
    UINT32 RemoveArray() override;

    // Reads the arrays from the listing script's output (one "kernel-name name size" per array).
    void ParseArrayListing(const CString16& output);
    // Waits (bounded, milliseconds) until every attached array has been offered to the managers:
    // 1 when all were, 0 on time-out.
    int WaitArraysOffered(UINT32 timeout);
    std::vector<_ARRAY_MAP> GetArrays();
    // The directory of the arrays' device nodes, "/dev/" unless a test points it elsewhere.
    static void SetDeviceDirectory(const CHAR16* directory);

private:
    CSpinLock m_MapLock;
    std::vector<_ARRAY_MAP> m_Arrays;
    CManagerInstance<CRAIDManagerLinux>* m_pInstance;
};

// The single instance with the reference its creation hands out (the storage center takes it over).
CRAIDManagerLinux* GetRAIDManagerInstance();
// The arrays of the running instance are offered to the managers (bounded wait); 1 when there is
// no instance or all were offered.
int WaitRAIDArraysOffered(UINT32 timeout);

// The md superblocks, little-endian on disk: the fields the search reads, at their offsets in the
// version 0.90 and 1.x layouts. Read through the byte-order helpers at these offsets.
#pragma pack(push, 1)
struct _RAID_SUPER_BLOCK_09 {
    UINT32 md_magic;
    UINT32 major_version;  // 0 for this layout
    UINT8 Reserved1[12];
    UINT32 set_uuid0;
    UINT8 Reserved2[28];
    UINT32 set_uuid1;
    UINT32 set_uuid2;
    UINT32 set_uuid3;
    UINT8 Reserved3[88];
    UINT32 sb_csum;
    UINT8 Reserved4[3940];
};
// The fixed part; max_dev 16-bit device-role slots follow it and are covered by the checksum.
struct _RAID_SUPER_BLOCK_1X {
    UINT32 magic;
    UINT32 major_version;  // 1 for this layout
    UINT8 Reserved1[8];
    UINT8 set_uuid[16];
    UINT8 Reserved2[112];
    UINT64 super_offset;  // the superblock's own sector, in 512-byte units from the member's start
    UINT8 Reserved3[64];
    UINT32 sb_csum;
    UINT32 max_dev;
    UINT8 Reserved4[32];
};
#pragma pack(pop)
static_assert(sizeof(_RAID_SUPER_BLOCK_09) == 4096);
static_assert(offsetof(_RAID_SUPER_BLOCK_09, major_version) == 4);
static_assert(offsetof(_RAID_SUPER_BLOCK_09, set_uuid0) == 20);
static_assert(offsetof(_RAID_SUPER_BLOCK_09, set_uuid1) == 52);
static_assert(offsetof(_RAID_SUPER_BLOCK_09, set_uuid2) == 56);
static_assert(offsetof(_RAID_SUPER_BLOCK_09, set_uuid3) == 60);
static_assert(offsetof(_RAID_SUPER_BLOCK_09, sb_csum) == 152);
static_assert(sizeof(_RAID_SUPER_BLOCK_1X) == 256);
static_assert(offsetof(_RAID_SUPER_BLOCK_1X, major_version) == 4);
static_assert(offsetof(_RAID_SUPER_BLOCK_1X, set_uuid) == 16);
static_assert(offsetof(_RAID_SUPER_BLOCK_1X, super_offset) == 144);
static_assert(offsetof(_RAID_SUPER_BLOCK_1X, sb_csum) == 216);
static_assert(offsetof(_RAID_SUPER_BLOCK_1X, max_dev) == 220);

// The superblock search of one region of a device, without a manager. version receives 0 for
// 0.90 and 1 for 1.x, sector the device sector it was read from.
namespace RAIDSuperBlock {
constexpr UINT32 MD_MAGIC = 0xA92B4EFC;
// The folded sum of a 0.90 superblock (4096 bytes) with sb_csum counted as 0 equals sb_csum.
bool Check09(const UINT8* buffer, size_t length);
// A 1.x superblock: magic, super_offset (in 512-byte units from the member's start) and checksum;
// a max_dev whose checksum range runs past the buffer is refused.
bool Check1X(const UINT8* buffer, size_t length, UINT64 offset512);
UINT32 Find(IBlockDevice* device, UINT64 first, UINT64 last, UINT32 bytesPerSector, std::vector<UINT8>& superBlock,
            int& version, UINT64& sector);
}  // namespace RAIDSuperBlock
