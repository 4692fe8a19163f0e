// The EXT reader: checks an ext2/3/4 superblock, derives the volume's geometry and prepares the
// caches of the group-descriptor table and of inodes. It reads no inode and has no nodes;
// nothing is ever written. Every superblock field is checked before use.
#pragma once

#include <memory>

#include "Container/CacheHolder.h"
#include "Container/ProviderBlock.h"
#include "FileSystemManager/DriverDevice.h"
#include "FileSystem.h"
#include "FileSystemManager/FileSystemDriver.h"
#include "List.h"
#include "Lock.h"
#include "StorageDevice.h"

// The driver row "EXT" of g_FileSystemDrivers.
extern const _FILE_SYSTEM_DRIVER_ENTRY ExtFSEntry;

// (unused, device, unused, service out); 87 for a null device or service out.
UINT32 EXTAttacher(void* context, IBlockDevice* device, void* parameter, FileSystem::IFileSystemService** service);

class CEXTManager;

class CProviderINode : public IObjectProvider {
public:
    explicit CProviderINode(CEXTManager* manager) : m_pManager(manager) {}
    UINT32 CreateObject(UINT64 id, void** object, void* context, int load) override;
    UINT32 FlushObject(UINT64 id, void* object, int first, int second) override;
    CEXTManager* Manager() const { return m_pManager; }

private:
    CEXTManager* m_pManager;
};

class CEXTManager {
public:
    CEXTManager();
    virtual ~CEXTManager();

    UINT32 MountVolume(IBlockDevice* device, void* context);
    UINT32 Initialize();
    virtual UINT32 QueryFileObject(UINT32 inode, FileSystem::IFileNode** node);
    virtual UINT32 ReleaseFileObject(UINT32 inode);

    UINT32 BlockBytes() const { return m_uBlockBytes; }
    UINT32 BlockShift() const { return m_uBlockShift; }
    UINT32 BytesPerSector() const { return m_uBytesPerSector; }
    UINT32 SectorsPerBlock() const { return m_uSectorsPerBlock; }
    UINT64 BlockCount() const { return m_uBlockCount; }
    UINT64 SizeInSectors() const { return m_uSizeInSectors; }
    UINT32 GroupCount() const { return m_uGroupCount; }
    UINT32 BlocksPerGroup() const { return m_uBlocksPerGroup; }
    UINT32 InodesPerGroup() const { return m_uInodesPerGroup; }
    UINT32 DescriptorSize() const { return m_uDescriptorSize; }
    UINT32 DescriptorsPerBlock() const { return m_uDescriptorsPerBlock; }
    UINT64 DescriptorSlots() const { return m_uDescriptorSlots; }
    // The block where the descriptor table begins.
    UINT64 DescriptorTableBlock() const { return m_uBlockBytes == 1024 ? 2 : 1; }
    ICacheHolder* DescriptorCache() const { return m_pDescriptors.get(); }
    const UINT8* SuperBlock() const { return m_pSuperBlock; }

private:
    UINT32 m_uBlockBytes;
    UINT32 m_uBlockShift;
    IBlockDevice* m_pDevice;
    UINT32 m_uBytesPerSector;
    UINT32 m_uSectorShift;
    UINT32 m_uSectorsPerBlock;
    std::unique_ptr<ICacheHolder> m_pDeviceCache;
    std::unique_ptr<ICacheHolder> m_pDescriptors;
    CSpinLock m_Lock;
    const UINT8* m_pSuperBlock;
    UINT64 m_uSizeInSectors;
    UINT64 m_uBlockCount;
    UINT32 m_uGroupCount;
    UINT32 m_uBlocksPerGroup;
    UINT64 m_uDescriptorSlots;
    UINT32 m_uInodesPerGroup;
    UINT32 m_uDescriptorSize;
    UINT32 m_uDescriptorsPerBlock;
    std::unique_ptr<CProviderBlock2> m_pDescriptorProvider;
};

class CEXTFileSystem : public FileSystem::IFileSystemService {
public:
    CEXTFileSystem();
    ~CEXTFileSystem() override;

    UINT32 Initialize(CEXTManager* manager);
    void Clear();

    UINT32 CaseHandle(CString16& name) override;
    UINT32 GetFileSystemName(CString16& name) override;
    UINT32 GetVolumeName(CString16& name) override;
    UINT32 GetInformation(FileSystem::IFileSystem::_INFORMATION* info) override;
    UINT32 CreateFileNode(FileSystem::IFileNode* parent, CString16& name, FileSystem::_FILE_ATTRIBUTE attributes,
                          FileSystem::IEnumerator** enumerator, FileSystem::IFileNode** child) override;
    UINT32 DeleteFileNode(FileSystem::IFileNode* node) override;
    FileSystem::IFileNode* GetRootNode() override;

    UINT64 GetHostDirectory(const FileSystem::IFindHandle::_FILE_INFORMATION* record, UINT64* number);
    // The reader makes no file objects: the inode goes back to the manager, which has none.
    void ReleaseFileObject(UINT32 inode);
    void* GetDirectoryObject();
    void ReleaseDirectoryObject(void* object);
    CEXTManager* Manager() const { return m_pManager.get(); }

private:
    std::unique_ptr<CEXTManager> m_pManager;
    std::unique_ptr<CProviderINode> m_pINodeProvider;
    std::unique_ptr<ICacheHolder> m_pINodes;
    // The open file objects; the reader opens none, so it stays empty.
    LISTHEADER m_List;
    CSpinLock m_Lock;
};
