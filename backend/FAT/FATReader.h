// The FAT reader: recognises a FAT32 volume, checks its boot and FSInfo sectors, lays it out,
// reads its allocation table and loads the root directory's cluster chain. It decodes no entry
// and has no nodes; nothing is ever written. Every boot-sector field is checked before use.
#pragma once

#include <memory>
#include <vector>

#include "Container/CacheHolder.h"
#include "Container/ProviderBlock.h"
#include "FileSystemManager/DriverDevice.h"
#include "FileSystem.h"
#include "FileSystemManager/FileSystemDriver.h"
#include "Lock.h"
#include "StorageDevice.h"
#include "String16.h"

// The driver row "FAT" of g_FileSystemDrivers.
extern const _FILE_SYSTEM_DRIVER_ENTRY FATFSEntry;

// The boot sector's fields, read little-endian from a copy of at least 512 bytes.
struct CFAT_BPB {
    UINT16 BytesPerSector;
    UINT8 SectorsPerCluster;
    UINT16 ReservedSectors;
    UINT8 NumberOfFATs;
    UINT16 RootEntries;
    UINT16 TotalSectors16;
    UINT16 SectorsPerFAT16;
    UINT32 HiddenSectors;
    UINT32 TotalSectors32;
    UINT32 SectorsPerFAT32;
    UINT16 ExtendedFlags;
    UINT32 RootCluster;
    UINT16 FSInfoSector;
    UINT16 Signature;

    static CFAT_BPB Parse(const UINT8* sector);
    // The general check against the device's sector size.
    bool IsValidBPB(UINT32 deviceBytesPerSector) const;
    UINT32 SectorsPerFAT() const { return SectorsPerFAT16 | SectorsPerFAT32; }
};

// Where the next cluster of a chain is read: the whole table in memory, or 64 KiB windows.
class IFATHolder {
public:
    IFATHolder(UINT32 entryBits, UINT64 fatBytes, ICacheHolder* cache, UINT32 bytesPerSector);
    virtual ~IFATHolder() {}
    virtual UINT32 Initialize() = 0;
    // 0 with the entry of cluster; 11 for a cluster below 2 or past the table, 84 for an end mark.
    virtual UINT32 GetNextCluster(UINT32 cluster, UINT32* next) = 0;
    bool IsEndCluster(UINT32 cluster) const { return cluster > m_uEndMark; }
    bool IsResident() const { return m_bResident; }

protected:
    UINT32 CheckCluster(UINT32 cluster) const;
    UINT32 Entry(const UINT8* bytes) const;

    UINT32 m_uEntryBits;
    UINT32 m_uEndMark;
    UINT64 m_uFATBytes;
    ICacheHolder* m_pCache;
    UINT32 m_uBytesPerSector;
    bool m_bResident;
};

class CResidentFAT : public IFATHolder {
public:
    CResidentFAT(UINT32 entryBits, UINT64 fatBytes, ICacheHolder* cache, UINT32 bytesPerSector)
        : IFATHolder(entryBits, fatBytes, cache, bytesPerSector)
    {
        m_bResident = true;
    }
    UINT32 Initialize() override;
    UINT32 GetNextCluster(UINT32 cluster, UINT32* next) override;

private:
    std::vector<UINT8> m_Table;
};

class CNormalFAT : public IFATHolder {
public:
    CNormalFAT(UINT32 entryBits, UINT64 fatBytes, ICacheHolder* cache, UINT32 bytesPerSector);
    UINT32 Initialize() override { return 0; }
    UINT32 GetNextCluster(UINT32 cluster, UINT32* next) override;
};

// The largest table held whole in memory.
constexpr UINT64 FAT_RESIDENT_LIMIT = 0xFFFFFF;
// A holder of the right kind for a table of that many bytes.
IFATHolder* CreateFATHolder(UINT32 entryBits, UINT64 fatBytes, ICacheHolder* cache, UINT32 bytesPerSector);

// A mounted FAT volume: geometry, the table and the data area. Each FAT width supplies its mount
// and its layout answers.
class CFATBase {
public:
    explicit CFATBase(IBlockDevice* device);
    virtual ~CFATBase();
    CFATBase(const CFATBase&) = delete;
    CFATBase& operator=(const CFATBase&) = delete;

    virtual UINT32 Mount(const CFAT_BPB& bpb) = 0;
    virtual UINT32 GetFATBits() const = 0;
    virtual UINT32 GetRootSector() const = 0;
    UINT32 GetHiddenSectors() const { return m_uHiddenSectors; }
    UINT32 GetReservedSectors() const { return m_uReservedSectors; }
    bool IsEndCluster(UINT32 cluster) const { return m_pHolder->IsEndCluster(cluster); }
    UINT32 GetNextCluster(UINT32 cluster, UINT32* next) { return m_pHolder->GetNextCluster(cluster, next); }
    // Pins one cluster's bytes in the data cache; 11 for a cluster outside the data area.
    UINT32 QueryCluster(UINT32 cluster, UINT8** data);
    void ReleaseCluster(UINT32 cluster);

    UINT32 ClusterCount() const { return m_uClusterCount; }
    UINT32 ClusterBytes() const { return m_uClusterBytes; }
    UINT64 TotalSectors() const { return m_uTotalSectors; }
    UINT32 BytesPerSector() const { return m_uBytesPerSector; }
    UINT32 NumberOfFATs() const { return m_uNumberOfFATs; }
    UINT32 ActiveFAT() const { return m_uActiveFAT; }
    bool IsMirroring() const { return m_bMirroring; }
    const CString16& FATDeviceName() const { return m_sFATDevice; }
    IBlockDevice* FATDevice() const { return m_pFATDevice; }
    IFATHolder* Holder() const { return m_pHolder.get(); }

protected:
    // The table's device and caches and the data cache, named after the volume's width.
    UINT32 CreateService(const CFAT_BPB& bpb, const char* name);

    IBlockDevice* m_pDevice;
    UINT32 m_uClusterCount;
    UINT32 m_uNumberOfFATs;
    UINT32 m_uActiveFAT;
    bool m_bMirroring;
    UINT64 m_uTotalSectors;
    UINT32 m_uBytesPerSector;
    UINT32 m_uClusterBytes;
    UINT32 m_uSectorsPerCluster;
    UINT32 m_uSectorsPerFAT;
    UINT32 m_uHiddenSectors;
    UINT32 m_uReservedSectors;
    UINT64 m_uFirstDataSector;
    CString16 m_sFATDevice;
    // The table's device: a mirror of every copy, or the section of the one copy read (referenced).
    IBlockDevice* m_pFATDevice;
    std::unique_ptr<ICacheHolder> m_pFATCache;
    std::unique_ptr<ICacheHolder> m_pDataCache;
    std::unique_ptr<IFATHolder> m_pHolder;
};

class CFAT32 : public CFATBase {
public:
    explicit CFAT32(IBlockDevice* device) : CFATBase(device), m_uRootCluster(0) {}

    UINT32 Mount(const CFAT_BPB& bpb) override;
    UINT32 GetFATBits() const override { return 32; }
    UINT32 GetRootSector() const override { return m_uRootCluster; }

private:
    UINT32 m_uRootCluster;
    std::vector<UINT8> m_FSInfo;
};

// One directory's clusters copied into an image of at least 64 KiB, with the chain in order.
struct CFATDirectory {
    std::vector<UINT8> Image;
    std::vector<UINT32> Clusters;

    // Nothing in the image is decoded yet.
    UINT32 Initialize() { return 0; }
};

class CFATManager : public IObjectProvider {
public:
    CFATManager();
    ~CFATManager() override;

    UINT32 MountVolume(IBlockDevice* device, const UINT8* bootSector);
    UINT32 QueryDirectory(UINT32 firstCluster, CFATDirectory** directory);
    void ReleaseDirectory(UINT32 firstCluster);
    UINT32 GetRootDirectory() const { return m_pVolume ? m_pVolume->GetRootSector() : 0; }
    // "FAT32" or "FAT16" by the mounted volume's width; "Unknown" before a mount.
    void GetFileSystemName(CString16& name) const;
    CFATBase* Volume() const { return m_pVolume.get(); }
    UINT32 SectorShift() const { return m_uSectorShift; }
    UINT32 ClusterShift() const { return m_uClusterShift; }

    UINT32 CreateObject(UINT64 id, void** object, void* context, int load) override;
    void DeleteObject(void* object) override;
    UINT32 FlushObject(UINT64 id, void* object, int first, int second) override;

private:
    IBlockDevice* m_pDevice;
    UINT32 m_uSectorShift;
    UINT32 m_uClusterShift;
    UINT64 m_uFirstSectorAfterFATs;
    std::unique_ptr<CFATBase> m_pVolume;
    std::unique_ptr<ICacheHolder> m_pDirectories;
};

class CFATFileSystem : public FileSystem::IFileSystemService {
public:
    // (boot sector, device, unused, service out). A null context reads the boot sector from the
    // device; a null device or service out answers 87.
    static UINT32 Attacher(void* context, IBlockDevice* device, void* parameter,
                           FileSystem::IFileSystemService** service);

    explicit CFATFileSystem(CFATManager* manager);
    ~CFATFileSystem() override;

    UINT32 CaseHandle(CString16& name) override;
    UINT32 GetFileSystemName(CString16& name) override;
    UINT32 GetVolumeName(CString16& name) override;
    UINT32 GetInformation(FileSystem::IFileSystem::_INFORMATION* info) override;
    UINT32 CreateFileNode(FileSystem::IFileNode* parent, CString16& name, FileSystem::_FILE_ATTRIBUTE attributes,
                          FileSystem::IEnumerator** enumerator, FileSystem::IFileNode** child) override;
    UINT32 DeleteFileNode(FileSystem::IFileNode* node) override;
    FileSystem::IFileNode* GetRootNode() override { return nullptr; }

    // The first cluster a raw 32-byte entry names, or 0 (with a log) for a long-name entry.
    UINT32 QueryFileObjectByDirEntry(const UINT8* entry, FileSystem::IFileNode** node);
    UINT32 GetHostDirectory(const FileSystem::IFindHandle::_FILE_INFORMATION* record, UINT32* cluster);
    // The reader makes no file objects and no finders: these only answer as the driver's slots do.
    void ReleaseFileObject(FileSystem::IFileNode* node);
    void* GetDirectoryObject();
    void ReleaseDirectoryObject(void* object);
    UINT32 CreateFinder();
    UINT32 LockFileObject(FileSystem::IFileNode* node);
    UINT32 UnlockFileObject(FileSystem::IFileNode* node);

    UINT32 TakeRootDirectory();
    CFATManager* Manager() const { return m_pManager; }
    CFATDirectory* RootDirectory() const { return m_pRoot; }

private:
    CFATManager* m_pManager;
    CFATDirectory* m_pRoot;
    UINT32 m_uRootCluster;
    CSpinLock m_Lock;
    CString16 m_sVolumeName;
};
