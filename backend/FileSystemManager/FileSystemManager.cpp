// CFileSystemManager: drivers, mounts and path routing; the manager's own commands.
#include "FileSystemManager/FileSystemManager.h"

#include <cstring>

#include "DeviceCommands.h"
#include "FileSystemManager/FileSystemSignature.h"
#include "FileSystemManager/FixedText.h"
#include "EXT/EXTReader.h"
#include "FAT/FATReader.h"
#include "HostFS/HostFS.h"
#include "NTFS/NTFSReader.h"
#include "Log.h"
#include "Service/ManagerInstance.h"
#include "ObjectService.h"
#include "Partition/PartitionOrigin.h"
#include "ServiceInterface.h"

using namespace FileSystem;

// Source tag passed to the log calls in this file.
static const char s_szSource[] = "BaseMethod";

// Initialize registers these in this order up to the null entry, and this order is also the order
// ListDrivers reports.
const _FILE_SYSTEM_DRIVER_ENTRY* const g_FileSystemDrivers[] = {
    &HostFSEntry, &FATFSEntry, &NTFSEntry, &ExtFSEntry, nullptr,
};

namespace {

// The single manager instance that GetFileSystemManager returns through Get().
CManagerInstance<CFileSystemManager> s_Instance;

}  // namespace

CFileSystemManager* GetFileSystemManager() { return s_Instance.Get(); }

CFileSystemManager::CFileSystemManager(CManagerInstance<CFileSystemManager>* instance)
    : m_Root(this), m_sName(u"FileSystemManager"), m_Stub(u"FileSystemManager"), m_pInstance(instance),
      m_bPublished(false)
{
    // The stub forwards its device commands to this manager until the destructor clears the
    // target.
    m_Stub.SetTarget(static_cast<IAccess*>(this));
}

CFileSystemManager::~CFileSystemManager()
{
    // Handles are closed before the published node is removed and before the mounted file systems
    // are released.
    if (m_pInstance)
        m_pInstance->Forget(this);
    // Handles hold nodes of the mounted trees: they go first.
    m_Handles.CloseAll();
    if (m_bPublished && ServiceRemoveNode(u"/FileSystem", 1) != 0) {
        // Whatever holds the node must not reach this manager once it is gone.
        LogAssert(s_szSource, __LINE__);
        ServiceDetachNodeObject(CString16(u"/FileSystem"));
    }
    m_bPublished = false;
    // Each mounted file system is released once, after the handles that could still reach its
    // nodes are gone.
    for (_MOUNT_ITEM& mount : m_Mounts) {
        if (mount.FileSystem)
            mount.FileSystem->Release();
    }
    m_Mounts.clear();
    m_Drivers.clear();
    // The stub's target is cleared last, so the stub no longer forwards to this manager.
    m_Stub.SetTarget(nullptr);
}

void CFileSystemManager::GetTypeID(_GUID& id) { id = g_GUID_FileSystemManager; }

void CFileSystemManager::GetName(CString16& name) { name = m_sName; }

UINT32 CFileSystemManager::Initialize()
{
    // A failed publish is only logged; registration and the root mount still go ahead.
    if (ServiceInsertNode(u"/FileSystem", &m_Root) != 0)
        LogAssert(s_szSource, __LINE__);
    else
        m_bPublished = true;

    for (const _FILE_SYSTEM_DRIVER_ENTRY* const* entry = g_FileSystemDrivers; *entry; ++entry) {
        _FILE_SYSTEM_DRIVER_ENTRY copy;
        // The built-in entry is const, so a copy is what is passed as DeviceCommand's non-const
        // input. The register command's result is not checked.
        std::memcpy(&copy, *entry, sizeof(copy));
        INT32 outLength = 0;
        DeviceCommand(CMD_FSM_REGISTER_DRIVER, &copy, sizeof(copy), nullptr, outLength);
    }

    _MOUNT_DEVICE_PARAM mount;
    std::memset(&mount, 0, sizeof(mount));
    const CHAR16 root[] = u"/";
    const CHAR16 host[] = u"HostFS";
    // sizeof copies the terminator too; the rest of both fields is already zero from the memset.
    std::memcpy(mount.MountPoint, root, sizeof(root));
    std::memcpy(mount.FileSystemName, host, sizeof(host));
    INT32 outLength = 0;
    // Only the root mount's result decides what Initialize returns.
    return DeviceCommand(CMD_FSM_MOUNT, &mount, sizeof(mount), nullptr, outLength);
}

UINT32 CFileSystemManager::GetDeviceCount()
{
    LogUnhandled(s_szSource, __LINE__);
    return 0;
}

// A new partition is marked with the file system found at its start, so that whoever offers to
// overwrite the partition can name what is lost.
int CFileSystemManager::PartitionChangeNotifyer(IAccessObject* node, IStorageManager* origin, int disk, int, UINT32 event,
                                                int)
{
    // Only partition insertions carrying a node are examined; every path through this method
    // returns 0.
    if (event != PARTITION_EVENT_INSERT || !node)
        return 0;
    _PART_INFO info;
    INT32 length = sizeof(info);
    if (node->DeviceCommand(CMD_PART_QUERY_INFO, nullptr, 0, &info, length) != 0)
        return 0;
    bool known = false;
    IBlockDevice* device = QueryOriginDevice(origin, disk, s_szSource, __LINE__, __LINE__, &known);
    if (!device)
        return 0;
    // A kind of 0 means nothing was recognised, and the partition's information is then left
    // unchanged.
    UINT32 kind = RecognisedFileSystem(device, info.StartSector, info.LastSector, info.BytesPerSector);
    device->Release();
    if (kind == 0)
        return 0;
    // Only the file-system bits change: they are masked out, then replaced by the kind shifted
    // into place.
    info.Attributes = (info.Attributes & ~PART_FILE_SYSTEM_MASK) | (kind << PART_FILE_SYSTEM_SHIFT);
    length = 0;
    node->DeviceCommand(CMD_PART_SET_INFO, &info, sizeof(info), nullptr, length);
    return 0;
}

int CFileSystemManager::VolumeChangeNotifyer(IAccessObject*, IStorageManager*, UINT32)
{
    LogUnhandled(s_szSource, __LINE__);
    // Volume changes are not handled; the call logs and returns 1.
    return 1;
}

UINT32 CFileSystemManager::AttachDevice(IBlockDevice*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CFileSystemManager::DetachDevice(IBlockDevice*, int) { return ORBK_ERR_NOT_SUPPORTED; }

IAccessObject* CFileSystemManager::GetNodeInstance() { return &m_Stub; }

// Mounts and drivers stay registered; only the handles end here.
UINT32 CFileSystemManager::Stop()
{
    // Listings and open files end with the back-end.
    m_Handles.CloseAll();
    return 0;
}

UINT32 CFileSystemManager::ListDrivers(void* output, INT32& outLength)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // The reply is a UINT16 count followed, for each driver, by a UINT16 length and that many
    // UTF-16 units with no terminator. For two names of 6 and 3 characters, 2 + (2 + 12) + (2 + 6)
    // = 24 bytes.
    UINT32 needed = 2;
    for (const auto& driver : m_Drivers)
        needed += 2 + 2 * static_cast<UINT32>(RecordTextLength(driver.Entry.Name, 64));
    // The size is computed before the buffer is checked. A buffer under four bytes cannot even
    // hold the required size, so it is refused outright.
    if (!output || outLength < 4)
        return ORBK_ERR_INVALID_PARAMETER;
    if (static_cast<UINT32>(outLength) < needed) {
        // When the buffer is too small, the required size is stored in the first four bytes and
        // outLength reports that four bytes were written.
        std::memcpy(output, &needed, sizeof(needed));
        outLength = 4;
        return ORBK_ERR_BUFFER_TOO_SMALL;
    }
    UINT8* out = static_cast<UINT8*>(output);
    UINT16 count = static_cast<UINT16>(m_Drivers.size());
    std::memcpy(out, &count, 2);
    size_t position = 2;
    for (const auto& driver : m_Drivers) {
        UINT16 length = static_cast<UINT16>(RecordTextLength(driver.Entry.Name, 64));
        std::memcpy(out + position, &length, 2);
        position += 2;
        std::memcpy(out + position, driver.Entry.Name, static_cast<size_t>(length) * 2);
        position += static_cast<size_t>(length) * 2;
    }
    // On success, outLength reports the bytes written.
    outLength = static_cast<INT32>(needed);
    return 0;
}

UINT32 CFileSystemManager::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    // ListDrivers takes the lock itself, while the other two commands copy their input first and
    // lock only around the change.
    if (code == CMD_FSM_LIST_DRIVERS)
        return ListDrivers(output, outLength);

    if (code == CMD_FSM_MOUNT) {
        if (!input || inputLength < sizeof(_MOUNT_DEVICE_PARAM))
            return ORBK_ERR_INVALID_PARAMETER;
        _MOUNT_DEVICE_PARAM param;
        std::memcpy(&param, input, sizeof(param));
        std::lock_guard<std::mutex> guard(m_Lock);
        return MountDevice(&param);
    }

    if (code == CMD_FSM_REGISTER_DRIVER) {
        if (!input || inputLength < sizeof(_FILE_SYSTEM_DRIVER_ENTRY))
            return ORBK_ERR_INVALID_PARAMETER;
        _FILE_SYSTEM_DRIVER_ENTRY entry;
        std::memcpy(&entry, input, sizeof(entry));
        CString16 name = FixedText(entry.Name, 64, 63);
        std::lock_guard<std::mutex> guard(m_Lock);
        RegisterFileSystem(entry.Attacher, name, entry.Context);
        outLength = 0;
        // Returns 1 whether or not the driver was added.
        return 1;
    }

    return ORBK_ERR_NOT_SUPPORTED;
}

const _FILE_SYSTEM_DRIVER_ENTRY* CFileSystemManager::LookForFSService(const CHAR16* name)
{
    if (!name)
        return nullptr;
    for (const auto& driver : m_Drivers) {
        int length = static_cast<int>(RecordTextLength(driver.Entry.Name, 64));
        // Names match only with the same length and the same UTF-16 units, so the comparison is
        // case-sensitive.
        if (CString16::GetCount(name) == length &&
            std::memcmp(driver.Entry.Name, name, static_cast<size_t>(length) * 2) == 0)
            return &driver.Entry;
    }
    return nullptr;
}

UINT32 CFileSystemManager::RegisterFileSystem(FS_ATTACHER attacher, const CHAR16* name, void* context)
{
    // A null name or a name already registered is ignored; either way the method returns 1.
    if (!name || LookForFSService(name))
        return 1;
    _FILE_SYSTEM_MANAGE_ITEM item;
    std::memset(&item.Entry, 0, sizeof(item.Entry));
    item.Entry.Attacher = attacher;
    item.Entry.Context = context;
    RecordTextSet(item.Entry.Name, 64, name);
    // The entry's name is stored through RecordTextSet into the cleared 64-unit field.
    m_Drivers.push_back(std::move(item));
    return 1;
}

bool CFileSystemManager::IsMounted(const CHAR16* mountPoint)
{
    if (!mountPoint)
        return false;
    for (const auto& mount : m_Mounts) {
        // Mount points are compared whole; a point that only prefixes another does not count as
        // mounted.
        if (mount.MountPoint == mountPoint)
            return true;
    }
    return false;
}

UINT32 CFileSystemManager::MountDevice(const _MOUNT_DEVICE_PARAM* param)
{
    if (!param)
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 fileSystemName = FixedText(param->FileSystemName, 64, 63);
    CString16 mountPoint = FixedText(param->MountPoint, 512, 511);
    CString16 secondName = FixedText(param->SecondName, 1024, 1023);

    const _FILE_SYSTEM_DRIVER_ENTRY* driver = LookForFSService(fileSystemName);
    if (!driver || !driver->Attacher)
        return ORBK_ERR_NO_DRIVER;
    if (IsMounted(mountPoint))
        return ORBK_ERR_ALREADY_MOUNTED;
    // A mount point ends with "/", so the routed path keeps its leading "/".
    if (mountPoint.Count() == 0 || mountPoint[mountPoint.Count() - 1] != u'/')
        return ORBK_ERR_INVALID_PARAMETER;

    IFileSystemService* service = nullptr;
    // The attacher is called with null context, device and parameter. On failure, whatever service
    // it left is deleted.
    UINT32 result = driver->Attacher(nullptr, nullptr, nullptr, &service);
    if (result != 0) {
        delete service;
        return result;
    }
    if (!service) {
        LogAssert(s_szSource, __LINE__);
        return ORBK_ERR_INTERNAL;
    }

    bool host = driver->Attacher == &HostFSAttacher;
    IFileSystem* fileSystem;
    // HostFS at "/" gets its own file system type. Every other mount gets the generic path walker;
    // a HostFS mount anywhere else is logged but still built.
    if (mountPoint == u"/" && host) {
        fileSystem = new CHostFSFileSystem(service);
    } else {
        if (host)
            LogAssert(s_szSource, __LINE__);
        fileSystem = new CFileSystem(service);
    }
    if (!fileSystem) {
        delete service;
        return ORBK_ERR_NO_MEMORY;
    }

    size_t driverIndex = 0;
    for (size_t i = 0; i < m_Drivers.size(); ++i) {
        // The driver's index is found by comparing entry addresses, and the default is 0.
        if (&m_Drivers[i].Entry == driver)
            driverIndex = i;
    }

    _MOUNT_ITEM item{fileSystem, secondName, mountPoint, driverIndex};
    // Ascending by mount point, so "/" is found before the longer points it prefixes.
    size_t position = 0;
    // Points that compare equal or lower go first, so the new mount lands after them. For example,
    // with "/" and "/b/" mounted, "/a/" goes to position 1.
    while (position < m_Mounts.size() && m_Mounts[position].MountPoint.Compare(mountPoint) <= 0)
        ++position;
    m_Mounts.insert(m_Mounts.begin() + static_cast<std::ptrdiff_t>(position), item);
    for (auto& other : m_Drivers) {
        for (size_t& index : other.Mounts) {
            // The insert shifted every later mount up by one, so each stored index at or after the
            // new position moves too: a driver holding {1, 2} holds {2, 3} after an insert at 1.
            if (index >= position)
                ++index;
        }
    }
    // The new mount's index goes at the front of its driver's list.
    m_Drivers[driverIndex].Mounts.insert(m_Drivers[driverIndex].Mounts.begin(), position);
    return 0;
}

IFileSystem* CFileSystemManager::GetMountPoint(const CHAR16* path, int* skip)
{
    if (skip)
        *skip = 0;
    if (!path)
        return nullptr;
    int length = CString16::GetCount(path);
    for (const auto& mount : m_Mounts) {
        int prefix = mount.MountPoint.Count();
        // The first mount in list order whose point is a prefix of the path wins. skip leaves the
        // mount's trailing '/' in place, so mount "/usb/" routes "/usb/a.txt" as "/a.txt".
        if (prefix > 0 && prefix <= length && CString16::Compare(path, mount.MountPoint, prefix) == 0) {
            if (skip)
                *skip = prefix - 1;
            return mount.FileSystem;
        }
    }
    return nullptr;
}

UINT32 CFileSystemManager::CreateFile(const CHAR16* path, _FILE_ATTRIBUTE attributes, IFileSystem::_METHOD method,
                                      UINT32 access, UINT32 share, void* parameter, UINT32 parameterLength,
                                      IFileHandle** handle)
{
    if (handle)
        *handle = nullptr;
    int skip = 0;
    IFileSystem* fileSystem = GetMountPoint(path, &skip);
    if (!fileSystem)
        return ORBK_ERR_NOT_FOUND;
    // The routed path starts at the mount's own "/" and goes to that file system unchanged
    // otherwise.
    return fileSystem->CreateFile(path + skip, attributes, method, access, share, parameter, parameterLength, handle);
}

UINT32 CFileSystemManager::DeleteFile(const CHAR16* path, void* parameter, UINT32 parameterLength, int flag)
{
    int skip = 0;
    IFileSystem* fileSystem = GetMountPoint(path, &skip);
    if (!fileSystem)
        return ORBK_ERR_NOT_FOUND;
    // Deletion is routed the same way as CreateFile.
    return fileSystem->DeleteFile(path + skip, parameter, parameterLength, flag);
}

UINT32 CFileSystemManager::FindFirstFile(const CHAR16* pattern, IFindHandle** finder,
                                         IFindHandle::_FILE_INFORMATION* info)
{
    if (finder)
        *finder = nullptr;
    int skip = 0;
    IFileSystem* fileSystem = GetMountPoint(pattern, &skip);
    if (!fileSystem)
        return ORBK_ERR_NOT_FOUND;
    // The pattern is routed like a path, so its last component still reaches the mounted file
    // system as the search name.
    return fileSystem->FindFirstFile(pattern + skip, finder, info);
}
