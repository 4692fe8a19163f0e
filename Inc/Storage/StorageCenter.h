// CStorageCenter: chains the storage managers, runs the attach thread that offers each attached
// disk to them in slot order, and relays partition announcements.
#pragma once

#include <atomic>
#include <deque>

#include "AccessObject.h"
#include "Event.h"
#include "Lock.h"
#include "StorageManager.h"
#include "String16.h"
#include "Thread.h"

class ORBK_API CStorageCenter : public IStorageCenter,
                                public IStandardInterface,
                                public FileSystem::IAccessObject,
                                public CThread {
public:
    CStorageCenter();
    ~CStorageCenter() override;

    UINT32 StopService() override;
    UINT32 RegisterManager(IStorageManager* manager) override;
    UINT32 UnregisterManager(IStorageManager* manager) override;
    UINT32 AttachDevice(IBlockDevice* device) override;
    UINT32 DetachDevice(IBlockDevice* device, int flag) override;
    UINT32 InsertPartitionNode(IStorageManager* origin, int disk, int part, FileSystem::IAccessObject* node) override;
    UINT32 RemovePartitionNode(IStorageManager* origin, int disk, int part, FileSystem::IAccessObject* node,
                               int flag) override;
    UINT32 InsertVolumeNode(CVolumeNode* node, CString16& name) override;
    UINT32 QueryManager(const _GUID& id, IStorageManager** manager) override;

    void GetTypeID(_GUID& id) override;
    void GetName(CString16& name) override;
    // Launches the attach thread and publishes the center at "/StorageCenter".
    virtual UINT32 Initialize();
    UINT32 ThreadRoutine(void* parameter) override;

    // Offers a volume to the managers the way partitions are offered; 1 when one took it.
    UINT32 NotifyVolumeChange(UINT32 event, IStorageManager* origin, FileSystem::IAccessObject* node);

    // The slot of a manager's type identifier, or -1.
    static int SlotOf(const _GUID& id);
    IStorageManager* GetManager(int slot) const;
    // True once StopService has ended the attach thread (or there was none).
    bool IsStopped() const { return m_bStopped.load(); }
    // Ends the attach thread within the stop bound: true once it has ended (or never ran). A thread
    // still inside a manager leaves the center pending: its managers stay with it.
    bool StopThread();
    // True while a stop has asked the attach thread to end and it has not.
    bool IsStopPending() const { return m_bStopPending.load(); }
    // The bound of the stop handshake for every center (tests shorten it).
    static void SetStopTimeout(UINT32 milliseconds);

    // Bounds of the stop handshake and of the idle sleep, in milliseconds.
    static const UINT32 STOP_TIMEOUT_MS = 60000;
    static const UINT32 IDLE_SLEEP_MS = 1000;

private:
    UINT32 NotifyPartitionChange(UINT32 event, IStorageManager* origin, int disk, int part,
                                 FileSystem::IAccessObject* node, int flag);
    // "/StorageCenter/" followed by the manager's name.
    CString16 ManagerPath(IStorageManager* manager);
    UINT32 RemoveManager(int slot);
    UINT32 StopManager(int slot);
    void Clear();
    // Marks every device still queued as offered and empties the queue.
    void DrainQueue();

    CString16 m_sName;
    std::atomic<IStorageManager*> m_Managers[STORAGE_MANAGER_SLOTS];
    CSpinLock m_TableLock;
    std::deque<IBlockDevice*> m_Queue;
    CSpinLock m_QueueLock;
    UINT32 m_dwDiskIndex;
    std::atomic<UINT32> m_dwRunFlag;
    std::atomic<bool> m_bThreadRunning;
    std::atomic<bool> m_bStopped;
    std::atomic<bool> m_bStopPending{false};
    CEvent m_WakeUp;
};

// With 0: the singleton, created and initialised on first use; null while a stop is pending (a
// new center would share the pending one's managers), except to the pending center's own thread.
// With any other value: stops the singleton and deletes it; a center whose attach thread would not
// stop is kept (not cleared, not forgotten) and null is answered.
ORBK_API CStorageCenter* GetStorageCenterInstance(int stop);
// Ends the singleton's attach thread within the stop bound: true once it has ended or when there
// is no center. The back-end's stop calls it before anything that takes a manager's lock.
ORBK_API bool StopStorageCenterThread();
