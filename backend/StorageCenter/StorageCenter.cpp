// CStorageCenter: the manager table, the attach thread and the partition announcements.
#include "StorageCenter.h"

#include "Log.h"
#include "ObjectService.h"
#include "SystemBlockDevice.h"
#include "VolumeManager.h"

using namespace FileSystem;

static const char s_szSource[] = "BaseService";

CStorageCenter::CStorageCenter()
    : m_sName(u"StorageCenter"), m_dwDiskIndex(0), m_dwRunFlag(1), m_bThreadRunning(false), m_bStopped(false),
      m_WakeUp(0, 0, nullptr)
{
    for (auto& slot : m_Managers)
        slot.store(nullptr);
    // The slots were just nulled, so Clear finds no manager to stop or remove here.
    Clear();
}

CStorageCenter::~CStorageCenter() {}

void CStorageCenter::GetTypeID(_GUID& id) { id = g_GUID_StorageCenter; }

void CStorageCenter::GetName(CString16& name) { name = m_sName; }

// Maps a manager type to its fixed slot, for example the LVM manager to 4, and any other id to -1.
// Slots 3 and 5 are never given out. The slot order is the order in which ThreadRoutine offers
// disks and NotifyPartitionChange tells managers; Clear tears down in reverse.
int CStorageCenter::SlotOf(const _GUID& id)
{
    static const struct {
        const _GUID* Id;
        int Slot;
    } table[] = {
        {&g_GUID_RAIDManager, 0}, {&g_GUID_MBRManager, 1},    {&g_GUID_GPTManager, 2},        {&g_GUID_LVMManager, 4},
        {&g_GUID_LUKSManager, 6}, {&g_GUID_VolumeManager, 7}, {&g_GUID_FileSystemManager, 8},
    };
    for (const auto& entry : table) {
        if (IsEqualGUID(*entry.Id, id))
            return entry.Slot;
    }
    return -1;
}

IStorageManager* CStorageCenter::GetManager(int slot) const
{
    if (slot < 0 || slot >= STORAGE_MANAGER_SLOTS)
        return nullptr;
    return m_Managers[slot].load();
}

// The run flag is set before Launch so the new thread does not take the stop path at once. If the
// launch fails, the running flag is cleared so StopThread will not wait, queued disks are never
// offered, and the node is still published.
UINT32 CStorageCenter::Initialize()
{
    m_dwRunFlag.store(1);
    m_bThreadRunning.store(true);
    if (Launch(nullptr) != THREAD_RUNNING) {
        m_bThreadRunning.store(false);
        CString16 text(u"StorageCenter attach thread failed to start.\r\n");
        LogWrite(LOG_TAG_ERROR, 0, &text);
    }
    CString16 path(u"/");
    path += m_sName;
    return ServiceInsertNode(path, static_cast<IAccessObject*>(this));
}

// Returns 1 only when the node was published and Initialize returned 0, and 0 for a null or
// unknown manager. The table lock is held across publishing and Initialize.
UINT32 CStorageCenter::RegisterManager(IStorageManager* manager)
{
    if (!manager)
        return 0;
    m_TableLock.Acquire();
    _GUID id;
    manager->GetTypeID(id);
    int slot = SlotOf(id);
    if (slot < 0) {
        m_TableLock.Release();
        CString16 text;
        text.Format(u"Unknown interface {%g}.\r\n", id);
        LogWrite(LOG_TAG_INFO, 0, &text);
        return 0;
    }
    // The table takes over the reference that the manager's accessor created.
    m_Managers[slot].store(manager);
    UINT32 published = ServiceInsertNode(ManagerPath(manager), manager->GetNodeInstance());
    UINT32 initialized = published == 0 ? manager->Initialize() : published;
    m_TableLock.Release();
    return (published == 0 && initialized == 0) ? 1 : 0;
}

// Only the MBR, GPT, LVM and RAID managers can be unregistered. Any other type returns 0 without
// touching the table.
UINT32 CStorageCenter::UnregisterManager(IStorageManager* manager)
{
    if (!manager)
        return 0;
    _GUID id;
    manager->GetTypeID(id);
    int slot = -1;
    if (IsEqualGUID(id, g_GUID_MBRManager) || IsEqualGUID(id, g_GUID_GPTManager) ||
        IsEqualGUID(id, g_GUID_LVMManager) || IsEqualGUID(id, g_GUID_RAIDManager))
        slot = SlotOf(id);
    if (slot < 0)
        return 0;
    m_TableLock.Acquire();
    UINT32 result = RemoveManager(slot);
    m_TableLock.Release();
    return result == 0 ? 1 : 0;
}

CString16 CStorageCenter::ManagerPath(IStorageManager* manager)
{
    CString16 name;
    manager->GetName(name);
    CString16 path(u"/");
    path += m_sName;
    path += u"/";
    path += name;
    return path;
}

// The slot is nulled before the node goes, so a thread loading slots without the table lock stops
// finding this manager. An empty slot gives ORBK_ERR_NOT_FOUND.
UINT32 CStorageCenter::RemoveManager(int slot)
{
    IStorageManager* manager = m_Managers[slot].load();
    if (!manager)
        return ORBK_ERR_NOT_FOUND;
    CString16 path = ManagerPath(manager);
    m_Managers[slot].store(nullptr);
    // The node goes before the manager, so that nothing reaches a released manager through it.
    UINT32 result = ServiceRemoveNode(path, 1);
    manager->Release();
    return result;
}

UINT32 CStorageCenter::StopManager(int slot)
{
    IStorageManager* manager = m_Managers[slot].load();
    return manager ? manager->Stop() : static_cast<UINT32>(ORBK_ERR_NOT_FOUND);
}

// Runs two descending passes, so every manager has been stopped before any is removed. A manager's
// Stop can still reach the lower-slot managers it sits on, for example the file system manager (8)
// while the GPT manager (2) is still present.
void CStorageCenter::Clear()
{
    m_TableLock.Acquire();
    for (int slot = STORAGE_MANAGER_SLOTS - 1; slot >= 0; --slot) {
        if (m_Managers[slot].load() && StopManager(slot) != 0)
            LogAssert(s_szSource, 54);
    }
    for (int slot = STORAGE_MANAGER_SLOTS - 1; slot >= 0; --slot) {
        if (m_Managers[slot].load() && RemoveManager(slot) != 0)
            LogAssert(s_szSource, 63);
    }
    m_TableLock.Release();
}

// The disk index is taken and bumped under the queue lock, so indices are unique and follow queue
// order. For example, three attaches get 0, 1 and 2. A system disk is marked initializing before
// it is queued, so a waiter cannot miss it.
UINT32 CStorageCenter::AttachDevice(IBlockDevice* device)
{
    if (!device)
        return ORBK_ERR_INVALID_PARAMETER;
    if (CSystemBlockDevice* disk = dynamic_cast<CSystemBlockDevice*>(device))
        disk->InInitializing();
    m_QueueLock.Acquire();
    device->SetDiskIndex(m_dwDiskIndex);
    ++m_dwDiskIndex;
    m_Queue.push_back(device);
    m_QueueLock.Release();
    m_WakeUp.Set();
    return 0;
}

static void MarkOffered(IBlockDevice* device)
{
    if (CSystemBlockDevice* disk = dynamic_cast<CSystemBlockDevice*>(device))
        disk->Initialized();
}

// The queue lock is released before each MarkOffered, so marking never runs under the lock that
// AttachDevice and DetachDevice take.
void CStorageCenter::DrainQueue()
{
    for (;;) {
        m_QueueLock.Acquire();
        if (m_Queue.empty()) {
            m_QueueLock.Release();
            return;
        }
        IBlockDevice* device = m_Queue.front();
        m_Queue.pop_front();
        m_QueueLock.Release();
        if (device)
            MarkOffered(device);
    }
}

// Each disk is offered to the slots in ascending order, and the first manager to return 0 claims
// it. The disk is marked offered whether or not anyone claimed it. Setting the run flag back to 1
// on exit is the signal StopThread waits for.
UINT32 CStorageCenter::ThreadRoutine(void*)
{
    for (;;) {
        if (m_dwRunFlag.load() == 0) {
            // Devices never offered still end the waits on them.
            DrainQueue();
            m_dwRunFlag.store(1);
            return 0;
        }
        m_QueueLock.Acquire();
        if (m_Queue.empty()) {
            m_QueueLock.Release();
            m_WakeUp.Wait(IDLE_SLEEP_MS);
            continue;
        }
        IBlockDevice* device = m_Queue.front();
        m_Queue.pop_front();
        m_QueueLock.Release();
        if (!device) {
            m_WakeUp.Wait(IDLE_SLEEP_MS);
            continue;
        }
        for (int slot = 0; slot < STORAGE_MANAGER_SLOTS; ++slot) {
            IStorageManager* manager = m_Managers[slot].load();
            if (manager && manager->AttachDevice(device) == 0)
                break;
        }
        MarkOffered(device);
    }
}

// Always returns ORBK_ERR_NOT_SUPPORTED, after the managers have been asked and the caller's
// reference released. The caller must not use the device afterwards.
UINT32 CStorageCenter::DetachDevice(IBlockDevice* device, int flag)
{
    if (!device)
        return ORBK_ERR_NOT_SUPPORTED;
    // A device still waiting in the queue leaves it first, so the thread never takes a released device.
    bool queued = false;
    m_QueueLock.Acquire();
    for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
        if (*it == device) {
            m_Queue.erase(it);
            queued = true;
            break;
        }
    }
    m_QueueLock.Release();
    if (queued)
        MarkOffered(device);
    for (int slot = 0; slot < STORAGE_MANAGER_SLOTS; ++slot) {
        IStorageManager* manager = m_Managers[slot].load();
        if (manager && manager->DetachDevice(device, flag) == 0)
            break;
    }
    // The reference the caller of AttachDevice handed over.
    device->Release();
    return ORBK_ERR_NOT_SUPPORTED;
}

// Managers other than the origin are told first, in slot order. The first nonzero answer returns 1
// at once, and in that case the origin is never told. When all others return 0, the origin's own
// answer is the result.
UINT32 CStorageCenter::NotifyPartitionChange(UINT32 event, IStorageManager* origin, int disk, int part,
                                             IAccessObject* node, int flag)
{
    for (int slot = 0; slot < STORAGE_MANAGER_SLOTS; ++slot) {
        IStorageManager* manager = m_Managers[slot].load();
        if (!manager || manager == origin)
            continue;
        if (manager->PartitionChangeNotifyer(node, origin, disk, part, event, flag) != 0)
            return 1;
    }
    return origin ? static_cast<UINT32>(origin->PartitionChangeNotifyer(node, origin, disk, part, event, flag)) : 0;
}

UINT32 CStorageCenter::InsertPartitionNode(IStorageManager* origin, int disk, int part, IAccessObject* node)
{
    // The result is inverted: 1 means every manager, including the origin, returned 0.
    return NotifyPartitionChange(PARTITION_EVENT_INSERT, origin, disk, part, node, 1) == 0 ? 1 : 0;
}

UINT32 CStorageCenter::RemovePartitionNode(IStorageManager* origin, int disk, int part, IAccessObject* node, int flag)
{
    return NotifyPartitionChange(PARTITION_EVENT_REMOVE, origin, disk, part, node, flag) == 0 ? 1 : 0;
}

UINT32 CStorageCenter::NotifyVolumeChange(UINT32 event, IStorageManager* origin, IAccessObject* node)
{
    for (int slot = 0; slot < STORAGE_MANAGER_SLOTS; ++slot) {
        IStorageManager* manager = m_Managers[slot].load();
        if (!manager || manager == origin)
            continue;
        if (manager->VolumeChangeNotifyer(node, origin, event) != 0)
            return 1;
    }
    return origin ? static_cast<UINT32>(origin->VolumeChangeNotifyer(node, origin, event)) : 0;
}

UINT32 CStorageCenter::InsertVolumeNode(CVolumeNode* node, CString16& name)
{
    // Slot 7 is the one SlotOf gives the volume manager.
    CVolumeManager* volumes = dynamic_cast<CVolumeManager*>(m_Managers[7].load());
    if (!volumes)
        return ORBK_ERR_NOT_SUPPORTED;
    return volumes->InsertVolumeNode(node, name);
}

// Returns 1 with the first manager of the matching type, or 0 with a null pointer. A null
// out-pointer returns 0 without searching.
UINT32 CStorageCenter::QueryManager(const _GUID& id, IStorageManager** manager)
{
    if (!manager)
        return 0;
    *manager = nullptr;
    m_TableLock.Acquire();
    for (int slot = 0; slot < STORAGE_MANAGER_SLOTS; ++slot) {
        IStorageManager* candidate = m_Managers[slot].load();
        if (!candidate)
            continue;
        _GUID candidateId;
        candidate->GetTypeID(candidateId);
        if (IsEqualGUID(candidateId, id)) {
            *manager = candidate;
            break;
        }
    }
    m_TableLock.Release();
    return *manager ? 1 : 0;
}

namespace {
// One bound is shared by every center and is atomic, so SetStopTimeout may run on another thread.
std::atomic<UINT32> s_uStopTimeoutMs{CStorageCenter::STOP_TIMEOUT_MS};
}  // namespace

void CStorageCenter::SetStopTimeout(UINT32 milliseconds) { s_uStopTimeoutMs.store(milliseconds); }

// Returns true at once when no thread runs, or when called from the thread itself, which cannot
// wait for its own end. On timeout m_bThreadRunning stays true, so the next stop waits for the
// same thread again.
bool CStorageCenter::StopThread()
{
    if (!m_bThreadRunning.load() || IsCurrentThread())
        return true;
    // The handshake: the thread sets the flag back to 1 as it ends; then it is joined, so that
    // nothing of it runs once the center is deleted.
    m_dwRunFlag.store(0);
    m_WakeUp.Set();
    unsigned int exitCode = 0;
    const UINT32 bound = s_uStopTimeoutMs.load();
    if (!Wait(bound, &exitCode)) {
        m_bStopPending.store(true);
        CString16 text;
        text.Format(u"StorageCenter attach thread did not stop within %d ms.\r\n", static_cast<int>(bound));
        LogWrite(LOG_TAG_ERROR, 0, &text);
        return false;
    }
    m_bThreadRunning.store(false);
    m_bStopPending.store(false);
    return true;
}

// Returns 1 once the thread has ended and everything is removed, and 0 when the thread is still
// running. If removing the node fails, the object is detached from it instead.
UINT32 CStorageCenter::StopService()
{
    // A thread still inside a manager keeps every manager registered: clearing them would free
    // what that thread uses.
    if (!StopThread())
        return 0;
    Clear();
    if (ServiceRemoveNode(u"/StorageCenter", 1) != 0) {
        LogAssert(s_szSource, 36);
        ServiceDetachNodeObject(CString16(u"/StorageCenter"));
    }
    m_bStopped.store(true);
    CString16 text(u"StorageCenter stopped.\r\n");
    LogWrite(LOG_TAG_INFO, 0, &text);
    return 1;
}
