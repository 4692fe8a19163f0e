// A pool of worker threads fed with work items from a first-in first-out queue.
#pragma once

#include <atomic>

#include "Event.h"
#include "List.h"
#include "Lock.h"
#include "Thread.h"

class CWorkerPool;

class ORBK_API IWorker : public CThread {
public:
    virtual int WakeUp() = 0;
    virtual int Sleep(unsigned int uTimeout) = 0;
    virtual int IsSlept(unsigned int uTimeout) = 0;
    virtual void Stop() = 0;
    virtual int IsStopped() = 0;
};

typedef void (*PWORK_ROUTINE)(IWorker* pWorker, void* pContext);

// The pool's list record of one worker.
struct _WORKER_ITEM {
    _LIST_ITEM Link;
    class CWorker* pWorker;
};

// One queued task.
struct _WORK_ITEM {
    _LIST_ITEM Link;
    PWORK_ROUTINE pfnWork;
    void* pContext;
};

class ORBK_API CWorker : public IWorker {
public:
    // The thread is not started here: the pool launches it once the worker (and any subclass) is built.
    CWorker(CWorkerPool* pPool, void* pRecord);
    // Stop(), then waits until the routine has ended, then joins the thread.
    ~CWorker() override;

    UINT32 ThreadRoutine(void* pParameter) override;
    int WakeUp() override;
    int Sleep(unsigned int uTimeout) override;
    int IsSlept(unsigned int uTimeout) override;
    void Stop() override;
    int IsStopped() override;

    CWorkerPool* GetPool() const { return m_pPool; }
    void* GetRecord() const { return m_pRecord; }

protected:
    CEvent m_SleepEvent;
    CEvent m_BusyEvent;
    std::atomic<UINT32> m_dwStop;
    CWorkerPool* m_pPool;
    void* m_pRecord;
    std::atomic<UINT32> m_dwStopped;  // set when the routine has ended; a subclass that ends the thread itself sets it
};

class ORBK_API CWorkerPool {
public:
    explicit CWorkerPool(unsigned int uMaxWorkers);
    // Stop(), then the mutex.
    virtual ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Queues a task, creating a worker when fewer than the maximum exist and none is free. 1.
    virtual int EstablishWork(PWORK_ROUTINE pfnWork, void* pContext);
    // Runs the oldest task on the asking worker's thread: 1 when the worker has to stop, else 0.
    virtual int QueryWork(CWorker* pWorker);
    virtual void StopAllWorkers();
    virtual void WakeUpAllWorkers();
    virtual void SleepAllWorkers();
    virtual void AdjustWorkers(unsigned int uMaxWorkers);
    virtual UINT32 GetMaxWaitingTaskCount();
    virtual UINT32 GetMaxWorkingWorkerCount();
    // The worker factory, given the new worker record; subclasses build their own worker type (or null).
    virtual CWorker* CreateWorker(void* pRecord);
    // Stops every worker and drops the tasks still queued (one assertion record each).
    virtual void Stop();

    UINT32 GetWorkerCount();
    UINT32 GetWaitingTaskCount();

protected:
    std::atomic<UINT32> m_dwStopping;
    LISTHEADER m_TaskList;
    LISTHEADER m_WorkerList;
    CMutexLock m_Lock;
    UINT32 m_dwWorkers;
    std::atomic<UINT32> m_dwMaxWorkers;
    UINT32 m_dwWorkingWorkers;
    UINT32 m_dwMaxWorkingWorkers;
    UINT32 m_dwWaitingTasks;
    UINT32 m_dwMaxWaitingTasks;
};
