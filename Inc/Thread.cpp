// CThread over POSIX threads.
#include "Thread.h"

#include <errno.h>
#include <stdint.h>
#include <time.h>

#include <exception>

namespace {

// What one run keeps on its own stack.
struct RunState {
    CThread* pThread;
    UINT32 dwExitSlot;
};

// The run of the calling thread, if it is a CThread's.
thread_local RunState* t_pRun = nullptr;

// Hands the object to the new thread and lets Launch return only once the thread has taken it,
// so that neither side touches the other's memory afterwards.
struct LaunchGate {
    CThread* pThread;
    void* pParameter;
    std::atomic<int> iPhase;  // 0 created, 1 handle stored, 2 taken
};

}  // namespace

CThread::CThread()
    : m_pParameter(nullptr), m_hThread(0), m_dwExitCode(0), m_HandleState(HANDLE_NONE)
{
}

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

    LaunchGate gate;
    gate.pThread = this;
    gate.pParameter = pParameter;
    gate.iPhase.store(0);
    pthread_t hThread;
    int iError = pthread_create(&hThread, nullptr, &CThread::ThreadProc, &gate);
    if (iError != 0)
        return static_cast<UINT32>(iError);
    m_hThread = hThread;
    m_HandleState.store(HANDLE_JOINABLE);
    gate.iPhase.store(1);
    gate.iPhase.notify_all();
    while (gate.iPhase.load() != 2)
        gate.iPhase.wait(1);
    return THREAD_RUNNING;
}

void* CThread::ThreadProc(void* pContext)
{
    LaunchGate* pGate = static_cast<LaunchGate*>(pContext);
    while (pGate->iPhase.load() != 1)
        pGate->iPhase.wait(0);
    CThread* pThis = pGate->pThread;
    void* pParameter = pGate->pParameter;

    RunState run = {pThis, 0};
    RunState* pOuter = t_pRun;
    t_pRun = &run;
    UINT32 dwExitCode = pThis->m_dwExitCode;

    pGate->iPhase.store(2);
    pGate->iPhase.notify_all();
    // The gate lives on Launch's stack: no use of it past this point.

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
