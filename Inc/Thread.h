// CThread: the base of every thread of the system; a subclass supplies ThreadRoutine.
#pragma once

#include <pthread.h>

#include <atomic>

#include "Types.h"

// Launch's answer when the thread was started and runs.
#define THREAD_RUNNING 997u

class ORBK_API CThread {
public:
    CThread();
    // Neither stops nor joins the thread; a thread nobody joined is detached so that it is not forgotten.
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts a joinable thread running ThreadRoutine(pParameter) and returns without waiting for it:
    // 997 when it runs, else the POSIX error.
    virtual UINT32 Launch(void* pParameter);
    // Joins with a finite time-out in milliseconds: 1 with the exit value in *pExitCode when the thread
    // ended in time, 0 with 0 otherwise; 0 (out value untouched) when no thread was launched.
    virtual int Wait(unsigned int uTimeout, unsigned int* pExitCode);
    // Ends the calling thread at once (called from inside the routine).
    [[noreturn]] virtual void ExitThread(unsigned int uExitCode);
    // 0 before the first launch, 997 from Launch on.
    virtual UINT32 GetExitCode();
    // Cancels the thread; the value is not used. The POSIX result.
    virtual int StopThread(unsigned int uValue);
    // While the routine runs: a nonzero value becomes the thread's exit value. A routine may delete its
    // own object (on its own thread); the run then touches the object no more.
    virtual void DeleteThis(int iValue);
    virtual UINT32 ThreadRoutine(void* pParameter) = 0;

    static void* ThreadProc(void* pContext);

    // True while the calling thread is this object's thread.
    bool IsCurrentThread() const;
    // True once a thread was started and is neither joined nor detached.
    bool IsJoinable() const { return m_HandleState.load() == HANDLE_JOINABLE; }

protected:
    void* m_pParameter;
    pthread_t m_hThread;
    UINT32 m_dwExitCode;

private:
    enum : int { HANDLE_NONE = 0, HANDLE_JOINABLE = 1, HANDLE_RELEASED = 2 };
    void ReleaseHandle();

    // A run keeps its exit slot on its own stack and reaches it through thread-local state,
    // so a run never touches its object after the routine, whoever deletes the object and when.
    std::atomic<int> m_HandleState;
};
