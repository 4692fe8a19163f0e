// CWorkerPool and CWorker: worker threads that poll their pool for queued tasks.
#include "WorkerPool.h"

#include <exception>
#include <memory>
#include <new>

#include "Log.h"

namespace {

// Waits for another thread's flag without burning a processor: the wait has no end of its own.
void SleepUntilSet(const std::atomic<UINT32>& flag)
{
    while (flag.load() == 0)
        CEvent::JustWait(1);
}

}  // namespace

// --- CWorker ---

CWorker::CWorker(CWorkerPool* pPool, void* pRecord)
    : m_SleepEvent(0, 0, nullptr), m_BusyEvent(0, 0, nullptr), m_dwStop(0), m_pPool(pPool), m_pRecord(pRecord),
      m_dwStopped(0)
{
    if (!pPool)
        LogAssert("ThreadCommon", 37);
}

CWorker::~CWorker()
{
    Stop();
    // Only a launched thread ever sets the stopped flag; a worker on its own thread cannot wait for itself.
    if (IsJoinable() && !IsCurrentThread()) {
        SleepUntilSet(m_dwStopped);
        unsigned int uExit = 0;
        Wait(EVENT_INFINITE, &uExit);
    }
}

UINT32 CWorker::ThreadRoutine(void* pParameter)
{
    (void)pParameter;
    m_BusyEvent.Clear();
    m_SleepEvent.Clear();
    m_dwStopped = 0;
    while (m_dwStop.load() == 0 && m_pPool) {
        if (m_SleepEvent.Wait(10))
            continue;  // asked to sleep: skip this pass
        m_BusyEvent.Set();
        // Only ever raises the flag: a Stop() made during the pass must not be undone by its answer.
        if (m_pPool->QueryWork(this))
            m_dwStop = 1;
        m_BusyEvent.Clear();
    }
    m_dwStopped = 1;
    return 0;
}

int CWorker::WakeUp()
{
    m_SleepEvent.Clear();
    return 1;
}

int CWorker::Sleep(unsigned int uTimeout)
{
    m_SleepEvent.Set();
    return m_BusyEvent.Wait(uTimeout);
}

int CWorker::IsSlept(unsigned int uTimeout) { return m_SleepEvent.Wait(uTimeout); }

void CWorker::Stop() { m_dwStop = 1; }

int CWorker::IsStopped() { return static_cast<int>(m_dwStopped.load()); }

// --- CWorkerPool ---

CWorkerPool::CWorkerPool(unsigned int uMaxWorkers)
    : m_dwStopping(0), m_dwWorkers(0), m_dwMaxWorkers(uMaxWorkers), m_dwWorkingWorkers(0), m_dwMaxWorkingWorkers(0),
      m_dwWaitingTasks(0), m_dwMaxWaitingTasks(0)
{
    m_TaskList.InitializeHeader();
    m_WorkerList.InitializeHeader();
}

CWorkerPool::~CWorkerPool() { CWorkerPool::Stop(); }

int CWorkerPool::EstablishWork(PWORK_ROUTINE pfnWork, void* pContext)
{
    _WORK_ITEM* pTask = new (std::nothrow) _WORK_ITEM;
    if (!pTask)
        return 1;
    pTask->Link.Prev = pTask->Link.Next = nullptr;
    pTask->pfnWork = pfnWork;
    pTask->pContext = pContext;

    m_Lock.Acquire();
    if (m_dwWorkers < m_dwMaxWorkers.load() && (m_WorkerList.IsEmpty() || m_dwWaitingTasks > 0)) {
        _WORKER_ITEM* pItem = new (std::nothrow) _WORKER_ITEM;
        CWorker* pWorker = nullptr;
        if (pItem) {
            pItem->Link.Prev = pItem->Link.Next = nullptr;
            pItem->pWorker = nullptr;
            pWorker = CreateWorker(pItem);
        }
        // The worker is fully built (subclass included) before its thread starts.
        if (pWorker && pWorker->Launch(nullptr) != THREAD_RUNNING) {
            delete pWorker;
            pWorker = nullptr;
        }
        if (!pWorker) {
            delete pItem;
            // With no worker at all the task could never run: it is dropped. Otherwise a worker
            // already there takes it.
            if (m_WorkerList.IsEmpty()) {
                m_Lock.Release();
                delete pTask;
                return 1;
            }
        } else {
            pItem->pWorker = pWorker;
            pWorker->WakeUp();
            m_WorkerList.InsertHeader(&pItem->Link);
            m_dwWorkers++;
        }
    }
    m_dwWaitingTasks++;
    if (m_dwWaitingTasks > m_dwMaxWaitingTasks)
        m_dwMaxWaitingTasks = m_dwWaitingTasks;
    m_TaskList.InsertTailer(&pTask->Link);
    m_Lock.Release();
    return 1;
}

int CWorkerPool::QueryWork(CWorker* pWorker)
{
    if (m_dwStopping.load())
        return 1;
    m_Lock.Acquire();
    if (m_dwWorkers > m_dwMaxWorkers.load()) {
        // The maximum was lowered below the workers made: no task is handed out.
        m_Lock.Release();
        return 0;
    }
    _WORK_ITEM* pTask = reinterpret_cast<_WORK_ITEM*>(m_TaskList.RemoveHeader());
    if (!pTask) {
        m_Lock.Release();
        return 0;
    }
    m_dwWaitingTasks--;
    m_Lock.Release();
    // The record is freed on every way out, a cancelled worker's unwinding included.
    std::unique_ptr<_WORK_ITEM> owner(pTask);
    try {
        if (pTask->pfnWork)
            pTask->pfnWork(pWorker, pTask->pContext);
    } catch (const std::exception&) {
        // A task's exception ends the task, not the worker.
    }
    return 0;
}

void CWorkerPool::StopAllWorkers()
{
    m_Lock.Acquire();
    for (_LIST_ITEM* p = m_WorkerList.GetHeader(); p && p != &m_WorkerList.Tail; p = p->Next)
        reinterpret_cast<_WORKER_ITEM*>(p)->pWorker->Stop();
    m_Lock.Release();
}

void CWorkerPool::WakeUpAllWorkers()
{
    m_Lock.Acquire();
    for (_LIST_ITEM* p = m_WorkerList.GetHeader(); p && p != &m_WorkerList.Tail; p = p->Next)
        reinterpret_cast<_WORKER_ITEM*>(p)->pWorker->WakeUp();
    m_Lock.Release();
}

void CWorkerPool::SleepAllWorkers()
{
    m_Lock.Acquire();
    for (_LIST_ITEM* p = m_WorkerList.GetHeader(); p && p != &m_WorkerList.Tail; p = p->Next)
        reinterpret_cast<_WORKER_ITEM*>(p)->pWorker->Sleep(0);
    m_Lock.Release();
}

void CWorkerPool::AdjustWorkers(unsigned int uMaxWorkers) { m_dwMaxWorkers = uMaxWorkers; }

UINT32 CWorkerPool::GetMaxWaitingTaskCount()
{
    m_Lock.Acquire();
    UINT32 dwCount = m_dwMaxWaitingTasks;
    m_Lock.Release();
    return dwCount;
}

UINT32 CWorkerPool::GetMaxWorkingWorkerCount()
{
    m_Lock.Acquire();
    UINT32 dwCount = m_dwMaxWorkingWorkers;
    m_Lock.Release();
    return dwCount;
}

UINT32 CWorkerPool::GetWorkerCount()
{
    m_Lock.Acquire();
    UINT32 dwCount = m_dwWorkers;
    m_Lock.Release();
    return dwCount;
}

UINT32 CWorkerPool::GetWaitingTaskCount()
{
    m_Lock.Acquire();
    UINT32 dwCount = m_dwWaitingTasks;
    m_Lock.Release();
    return dwCount;
}

CWorker* CWorkerPool::CreateWorker(void* pRecord) { return new (std::nothrow) CWorker(this, pRecord); }

void CWorkerPool::Stop()
{
    m_dwStopping = 1;
    StopAllWorkers();
    CEvent::JustWait(100);
    // Workers are deleted outside the mutex: a worker finishing its pass still needs it.
    for (;;) {
        m_Lock.Acquire();
        _WORKER_ITEM* pItem = reinterpret_cast<_WORKER_ITEM*>(m_WorkerList.RemoveHeader());
        m_Lock.Release();
        if (!pItem)
            break;
        delete pItem->pWorker;
        delete pItem;
    }
    for (;;) {
        m_Lock.Acquire();
        _WORK_ITEM* pTask = reinterpret_cast<_WORK_ITEM*>(m_TaskList.RemoveHeader());
        if (pTask)
            m_dwWaitingTasks--;
        m_Lock.Release();
        if (!pTask)
            break;
        LogAssert("ThreadCommon", 140);
        delete pTask;
    }
}
