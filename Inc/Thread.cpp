// CThread over POSIX threads.
#include "Thread.h"

#include <errno.h>
#include <stdint.h>
#include <time.h>

#include <exception>
#include <new>

namespace {

// What one run keeps on its own stack.
struct RunState {
    CThread* pThread;
    UINT32 dwExitSlot;
};

// The run of the calling thread, if it is a CThread's.
thread_local RunState* t_pRun = nullptr;

// Everything a new thread needs, built before it starts. Launch does not wait for the thread: the
// thread waits at the gate until Launch has put the handle in the object, since from the gate on
// its routine may delete the object. Launch touches only the block after opening the gate, and
// whichever side lets go of the block last frees it.
struct StartBlock {
    CThread* pThread;
    void* pParameter;
    std::atomic<int> iOpen;     // 1 once the object holds the new handle
    std::atomic<int> iHolders;  // the launcher and the thread
};

void LetGo(StartBlock* pStart)
{
    if (pStart->iHolders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete pStart;
}

}  // namespace

CThread::CThread() : m_pParameter(nullptr), m_hThread(0), m_dwExitCode(0), m_HandleState(HANDLE_NONE) {}

CThread::~CThread()
{
    if (t_pRun && t_pRun->pThread == this)
        t_pRun->pThread = nullptr;  // the routine deleted its own object
    ReleaseHandle();
}

void CThread::ReleaseHandle()
{
    int iExpected = HANDLE_JOINABLE;
    if (m_HandleState.compare_exchange_strong(iExpected, HANDLE_RELEASED))
        pthread_detach(m_hThread);
}

bool CThread::IsCurrentThread() const
{
    return m_HandleState.load() != HANDLE_NONE && pthread_equal(m_hThread, pthread_self());
}

UINT32 CThread::Launch(void* pParameter)
{
    // Only the newest run can be joined; an older one still unjoined is detached, not forgotten.
    ReleaseHandle();
    m_pParameter = pParameter;
    m_dwExitCode = THREAD_RUNNING;

    StartBlock* pStart = new (std::nothrow) StartBlock{this, pParameter, {0}, {2}};
    if (!pStart)
        return ENOMEM;
    pthread_t hThread;
    int iError = pthread_create(&hThread, nullptr, &CThread::ThreadProc, pStart);
    if (iError != 0) {
        delete pStart;
        return static_cast<UINT32>(iError);
    }
    m_hThread = hThread;
    m_HandleState.store(HANDLE_JOINABLE);
    pStart->iOpen.store(1, std::memory_order_release);
    // The routine may have deleted this object already: no use of it past this point.
    pStart->iOpen.notify_one();
    LetGo(pStart);
    return THREAD_RUNNING;
}

void* CThread::ThreadProc(void* pContext)
{
    StartBlock* pStart = static_cast<StartBlock*>(pContext);
    CThread* pThis = pStart->pThread;
    void* pParameter = pStart->pParameter;
    while (pStart->iOpen.load(std::memory_order_acquire) == 0)
        pStart->iOpen.wait(0, std::memory_order_acquire);
    LetGo(pStart);

    RunState run = {pThis, 0};
    RunState* pOuter = t_pRun;
    t_pRun = &run;
    // Launch's exit code, not read from the object: a later Launch may be writing it.
    UINT32 dwExitCode = THREAD_RUNNING;

    struct Restore {
        RunState* pOuter;
        ~Restore() { t_pRun = pOuter; }
    } restore{pOuter};

    // No exception of the program's own leaves a thread. Only std::exception is caught: a catch-all
    // would also stop the unwinding of a cancellation, which has to run to its end.
    try {
        pThis->ThreadRoutine(pParameter);
    } catch (const std::exception&) {
    }
    if (run.dwExitSlot != 0)
        dwExitCode = run.dwExitSlot;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(dwExitCode));
}

int CThread::Wait(unsigned int uTimeout, unsigned int* pExitCode)
{
    int iState = m_HandleState.load();
    if (iState == HANDLE_NONE)
        return 0;
    if (iState != HANDLE_JOINABLE) {
        if (pExitCode)
            *pExitCode = 0;
        return 0;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += uTimeout / 1000;
    deadline.tv_nsec += static_cast<long>(uTimeout % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    void* pResult = nullptr;
    if (pthread_timedjoin_np(m_hThread, &pResult, &deadline) == 0) {
        m_HandleState.store(HANDLE_RELEASED);
        if (pExitCode)
            *pExitCode = static_cast<UINT32>(reinterpret_cast<uintptr_t>(pResult));
        return 1;
    }
    if (pExitCode)
        *pExitCode = 0;
    return 0;
}

void CThread::ExitThread(unsigned int uExitCode)
{
    pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(uExitCode)));
}

UINT32 CThread::GetExitCode() { return m_dwExitCode; }

int CThread::StopThread(unsigned int uValue)
{
    (void)uValue;
    // A joined or detached thread's handle may already name another thread.
    if (m_HandleState.load() != HANDLE_JOINABLE)
        return ESRCH;
    return pthread_cancel(m_hThread);
}

void CThread::DeleteThis(int iValue)
{
    // Only the object's own running routine has an exit slot to write.
    if (t_pRun && t_pRun->pThread == this)
        t_pRun->dwExitSlot = static_cast<UINT32>(iValue);
}
