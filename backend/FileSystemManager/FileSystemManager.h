// The file-system manager (slot 8, "FileSystemManager"): keeps the registered file-system
// drivers and the mounts, mounts the host file system at "/" and publishes the "/FileSystem"
// node through which the back-end lists host directories and reads host files. It claims no disk
// and no partition.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "FileSystem.h"
#include "FileSystemManager/FileSystemDriver.h"
#include "FileSystemManager/HandleTable.h"
#include "ObjectStub.h"
#include "StorageManager.h"
#include "String16.h"

#pragma pack(push, 1)
// Input of MountDevice and of the mount command (3200 bytes).
struct _MOUNT_DEVICE_PARAM {
    CHAR16 MountPoint[512];     // ends with "/"
    CHAR16 SecondName[1024];    // stored with the mount
    CHAR16 FileSystemName[64];  // a driver name
};

// Input of CMD_FS_OPEN_FILE (22 bytes).
struct _OPEN_FILE_PARAM {
    UINT32 Method;       // FileSystem::IFileSystem::_METHOD
    const CHAR16* Path;  // zero-terminated
    UINT16 Attributes;
    UINT32 Access;
    UINT32 Share;
};

// Input of CMD_FS_READ_FILE (20 bytes).
struct _READ_FILE_PARAM {
    UINT64 Handle;
    UINT64 Reserved;
    UINT32 ByteCount;  // must equal the output length
};

// Output of the find commands (624 bytes).
struct _FIND_FILE_RESULT {
    UINT64 Handle;
    FileSystem::IFindHandle::_FILE_INFORMATION Information;
    UINT8 Padding[6];
};
#pragma pack(pop)
static_assert(sizeof(_MOUNT_DEVICE_PARAM) == 3200);
static_assert(offsetof(_MOUNT_DEVICE_PARAM, SecondName) == 1024);
static_assert(offsetof(_MOUNT_DEVICE_PARAM, FileSystemName) == 3072);
static_assert(sizeof(_OPEN_FILE_PARAM) == 22);
static_assert(offsetof(_OPEN_FILE_PARAM, Path) == 4);
static_assert(offsetof(_OPEN_FILE_PARAM, Attributes) == 12);
static_assert(offsetof(_OPEN_FILE_PARAM, Access) == 14);
static_assert(offsetof(_OPEN_FILE_PARAM, Share) == 18);
static_assert(sizeof(_READ_FILE_PARAM) == 20);
static_assert(offsetof(_READ_FILE_PARAM, ByteCount) == 16);
static_assert(sizeof(_FIND_FILE_RESULT) == 624);
static_assert(offsetof(_FIND_FILE_RESULT, Information) == 8);
static_assert(offsetof(_FIND_FILE_RESULT, Padding) == 618);

class CFileSystemManager;
template <class T> class CManagerInstance;

// The "/FileSystem" node: answers the find, open, read, size and close commands. Handles it hands
// out are numbers of its handle table, never addresses, so a value that comes back from outside
// is either a live handle of the right kind or answered 6.
class CFileSystemRoot : public FileSystem::IAccessObject {
public:
    explicit CFileSystemRoot(CFileSystemManager* manager) : m_pManager(manager) {}
    // A member of its manager: its count plays no part in its lifetime.
    void Destroy() override {}
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;

private:
    UINT32 FindFirst(void* input, UINT32 inputLength, void* output, INT32& outLength);
    UINT32 FindNext(void* input, UINT32 inputLength, void* output, INT32& outLength);
    UINT32 OpenFile(void* input, UINT32 inputLength, void* output, INT32& outLength);
    UINT32 ReadFile(void* input, UINT32 inputLength, void* output, INT32& outLength);
    UINT32 GetFileSize(void* input, UINT32 inputLength, void* output, INT32& outLength);
    UINT32 CloseHandle(void* input, UINT32 inputLength, CHandleTable::Kind kind, INT32& outLength);

    CFileSystemManager* m_pManager;
};

class CFileSystemManager : public IStorageManager {
public:
    explicit CFileSystemManager(CManagerInstance<CFileSystemManager>* instance);
    // Closes every handle still open, removes "/FileSystem", releases the mounted file systems
    // and clears the instance pointer.
    ~CFileSystemManager() override;

    void GetTypeID(_GUID& id) override;
    void GetName(CString16& name) override;
    // Publishes "/FileSystem", registers the drivers and mounts "HostFS" at "/"; the mount's answer.
    UINT32 Initialize() override;
    UINT32 GetDeviceCount() override;
    int PartitionChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, int disk, int part,
                                UINT32 event, int flag) override;
    int VolumeChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, UINT32 event) override;
    UINT32 AttachDevice(IBlockDevice* device) override;
    UINT32 DetachDevice(IBlockDevice* device, int flag) override;
    FileSystem::IAccessObject* GetNodeInstance() override;
    // Closes the handles still open on "/FileSystem"; 0.
    UINT32 Stop() override;
    // CMD_FSM_LIST_DRIVERS, CMD_FSM_MOUNT and CMD_FSM_REGISTER_DRIVER; 50 for any other code.
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;

    // Path operations, routed to the first mount whose mount point prefixes the path; 2 when none.
    virtual UINT32 CreateFile(const CHAR16* path, FileSystem::_FILE_ATTRIBUTE attributes,
                              FileSystem::IFileSystem::_METHOD method, UINT32 access, UINT32 share, void* parameter,
                              UINT32 parameterLength, FileSystem::IFileHandle** handle);
    virtual UINT32 DeleteFile(const CHAR16* path, void* parameter, UINT32 parameterLength, int flag);
    virtual UINT32 FindFirstFile(const CHAR16* pattern, FileSystem::IFindHandle** finder,
                                 FileSystem::IFindHandle::_FILE_INFORMATION* info);
    // The driver of that name, or null.
    virtual const _FILE_SYSTEM_DRIVER_ENTRY* LookForFSService(const CHAR16* name);
    // Appends a driver unless one of that name is listed; 1 either way.
    virtual UINT32 RegisterFileSystem(FS_ATTACHER attacher, const CHAR16* name, void* context);
    // 0, 588 (no such driver), 85 (already mounted) or the attacher's failure.
    virtual UINT32 MountDevice(const _MOUNT_DEVICE_PARAM* param);
    virtual bool IsMounted(const CHAR16* mountPoint);
    // The file system mounted at the first mount point that prefixes the path (borrowed), and the
    // number of units to skip so that the routed path keeps its leading "/"; null when none.
    virtual FileSystem::IFileSystem* GetMountPoint(const CHAR16* path, int* skip);

    CHandleTable& Handles() { return m_Handles; }

private:
    struct _MOUNT_ITEM {
        FileSystem::IFileSystem* FileSystem;
        CString16 SecondName;
        CString16 MountPoint;
        size_t Driver;  // index in the driver list
    };
    struct _FILE_SYSTEM_MANAGE_ITEM {
        _FILE_SYSTEM_DRIVER_ENTRY Entry;  // name cut to 63 units
        std::vector<size_t> Mounts;       // indexes in the mount list, newest first
    };

    UINT32 ListDrivers(void* output, INT32& outLength);

    // Guards the driver and mount lists while they change (Initialize and the manager commands);
    // the path operations read the mount list without it, as it changes only before any request
    // can route through it and after every request has left.
    std::mutex m_Lock;
    CFileSystemRoot m_Root;
    std::vector<_FILE_SYSTEM_MANAGE_ITEM> m_Drivers;
    std::vector<_MOUNT_ITEM> m_Mounts;
    CString16 m_sName;
    CObjectStubFileDevice m_Stub;
    CManagerInstance<CFileSystemManager>* m_pInstance;
    CHandleTable m_Handles;
    bool m_bPublished;
};

// The single instance with the reference its creation hands out (the storage center takes it
// over); the first call after the last release builds a new one.
CFileSystemManager* GetFileSystemManager();
