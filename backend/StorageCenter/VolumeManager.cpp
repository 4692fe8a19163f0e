// CVolumeManager and CMountNode.
#include "VolumeManager.h"

#include <cstring>

#include "DeviceCommands.h"
#include "Log.h"
#include "ObjectService.h"
#include "ServiceInterface.h"

using namespace FileSystem;

static const char s_szSource[] = "BaseMethod";

// Accepts only the attach command with input of at least one UINT64, the size of the source handle
// that CVolumeManager::DeviceCommand sends. Any other code is not supported, and a valid request
// returns 0.
UINT32 CMountNode::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void*, INT32&)
{
    if (code != CMD_MOUNT_ATTACH_SOURCE)
        return ORBK_ERR_NOT_SUPPORTED;
    if (!input || inputLength < sizeof(UINT64))
        return ORBK_ERR_INVALID_PARAMETER;
    return 0;
}

namespace {

std::mutex s_InstanceLock;
CVolumeManager* s_pVolumeManager = nullptr;

}  // namespace

// Builds the manager on first use and hands it the address of its own slot. Destroying the manager
// empties the slot, so the next call builds a fresh one.
CVolumeManager* GetVolumeManager()
{
    std::lock_guard<std::mutex> guard(s_InstanceLock);
    if (!s_pVolumeManager)
        s_pVolumeManager = new CVolumeManager(&s_pVolumeManager);
    return s_pVolumeManager;
}

// Both counters start at 1, so the first volume becomes /Volumes/Vol0001 and the first unnamed
// mount becomes /FileSystem/Temp1.
CVolumeManager::CVolumeManager(CVolumeManager** instanceSlot)
    : m_dwVolumeCounter(1), m_dwMountCounter(1), m_sName(u"VolumeManager"), m_Stub(u"VolumeManager"),
      m_ppInstance(instanceSlot)
{
}

CVolumeManager::~CVolumeManager()
{
    RemoveMountNodes();
    if (ServiceRemoveNode(u"/Volumes", 1) != 0) {
        LogAssert(s_szSource, 21);
        // The node must not reach the stub once the manager is gone.
        ServiceDetachNodeObject(CString16(u"/Volumes"));
    }
    m_Stub.SetTarget(nullptr);
    if (m_ppInstance) {
        std::lock_guard<std::mutex> guard(s_InstanceLock);
        // The slot is cleared only if it still names this object, so a newer manager built into
        // the same slot is left alone.
        if (*m_ppInstance == this)
            *m_ppInstance = nullptr;
    }
}

void CVolumeManager::GetTypeID(_GUID& id) { id = g_GUID_VolumeManager; }

void CVolumeManager::GetName(CString16& name) { name = m_sName; }

UINT32 CVolumeManager::Initialize()
{
    // The stub is aimed at this manager before /Volumes is inserted, so the node never forwards to
    // an unset target.
    m_Stub.SetTarget(static_cast<IAccess*>(this));
    return ServiceInsertNode(u"/Volumes", &m_Stub);
}

UINT32 CVolumeManager::GetDeviceCount()
{
    LogUnhandled(s_szSource, 28);
    return 0;
}

int CVolumeManager::PartitionChangeNotifyer(IAccessObject*, IStorageManager*, int, int, UINT32, int) { return 0; }

int CVolumeManager::VolumeChangeNotifyer(IAccessObject*, IStorageManager*, UINT32)
{
    LogUnhandled(s_szSource, 54);
    return 0;
}

UINT32 CVolumeManager::AttachDevice(IBlockDevice*) { return ORBK_ERR_NOT_SUPPORTED; }
UINT32 CVolumeManager::DetachDevice(IBlockDevice*, int) { return ORBK_ERR_NOT_SUPPORTED; }
IAccessObject* CVolumeManager::GetNodeInstance() { return &m_Stub; }

UINT32 CVolumeManager::Stop()
{
    // Only the temporary mount nodes go here; /Volumes stays until the destructor, whose second
    // RemoveMountNodes finds the list empty.
    RemoveMountNodes();
    return 0;
}

void CVolumeManager::RemoveMountNodes()
{
    // Each node leaves the namespace, or is detached when removal fails, before it is deleted, so
    // no path points at freed memory.
    std::lock_guard<std::mutex> guard(m_MountLock);
    for (auto& mount : m_MountNodes) {
        if (ServiceRemoveNode(mount.first, 1) != 0)
            ServiceDetachNodeObject(mount.first);
        delete mount.second;
    }
    m_MountNodes.clear();
}

UINT32 CVolumeManager::InsertVolumeNode(CVolumeNode* node, CString16& path)
{
    // fetch_add yields the value before the increment, so the first call builds /Volumes/Vol0001
    // and the twelfth builds Vol0012. A failed insert still uses up its number.
    UINT32 number = m_dwVolumeCounter.fetch_add(1);
    path.Format(u"/Volumes/Vol%04d", number);
    UINT32 result = ServiceInsertNode(path, node);
    if (result == 0 && node)
        node->SetPath(path);
    return result;
}

UINT32 CVolumeManager::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void*, INT32&)
{
    // Any other code is answered with 0 and no action.
    if (code != CMD_VOLUME_MANAGER_ASSIGN)
        return 0;
    if (!input || inputLength < sizeof(_ASSIGN_VOLUME))
        return ORBK_ERR_INVALID_PARAMETER;
    _ASSIGN_VOLUME request;
    std::memcpy(&request, input, sizeof(request));
    // Both paths end inside their arrays, whatever the sender wrote.
    request.SourceDevice[255] = 0;
    request.RequestPath[255] = 0;

    IFileHandle* source = nullptr;
    // The source is opened first, and each exit from here on releases it.
    UINT32 result = ServiceOpenNode(&source, CString16(request.SourceDevice), request.ShareFlags);
    if (result != 0)
        return result;

    CString16 mountPoint;
    // A named mount point must already exist and be a directory; it is used as found, with no node
    // inserted.
    if (request.RequestPath[0] != 0) {
        IFindHandle* finder = nullptr;
        IFindHandle::_FILE_INFORMATION info;
        result = ServiceFindNode(CString16(request.RequestPath), &finder, &info);
        if (result != 0) {
            source->Release();
            return result;
        }
        finder->Release();
        if (!(info.Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            source->Release();
            return ORBK_ERR_INVALID_PARAMETER;
        }
        mountPoint = request.RequestPath;
    } else {
        // With no path given, a fresh temporary point is made and recorded for RemoveMountNodes;
        // for example, counter 3 gives /FileSystem/Temp3.
        mountPoint.Format(u"/FileSystem/Temp%d", m_dwMountCounter.fetch_add(1));
        CMountNode* mount = new CMountNode();
        if (mount) {
            if (ServiceInsertNode(mountPoint, mount) == 0) {
                std::lock_guard<std::mutex> guard(m_MountLock);
                m_MountNodes.emplace_back(mountPoint, mount);
            } else {
                // Go on with whatever node already stands there.
                delete mount;
            }
        }
    }

    // The opened handle travels as its pointer value in a UINT64, which is the size CMountNode
    // checks for.
    UINT64 handle = reinterpret_cast<UINT64>(source);
    INT32 outLength = 0;
    result = ServiceNodeCommand(mountPoint, request.ShareFlags, CMD_MOUNT_ATTACH_SOURCE, &handle, sizeof(handle),
                                nullptr, outLength);
    source->Release();
    return result;
}
