// Spin, mutex and shared/exclusive locks: thin wrappers over POSIX primitives that never allocate.
#pragma once

#include <pthread.h>

#include <atomic>

#include "Types.h"

class ORBK_API CSpinLock {
public:
    CSpinLock();
    virtual ~CSpinLock();
    CSpinLock(const CSpinLock&) = delete;
    CSpinLock& operator=(const CSpinLock&) = delete;

    void Acquire();
    // 1 when taken, 0 when held elsewhere.
    int TryAcquire();
    void Release();

private:
    pthread_spinlock_t m_Lock;
};

class ORBK_API CMutexLock {
public:
    CMutexLock();
    // A recursive lock may be taken again by the thread that holds it.
    explicit CMutexLock(bool recursive);
    virtual ~CMutexLock();
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    void Acquire();
    // 0 when taken, the POSIX error (16, busy) when held: the opposite sense to CSpinLock.
    int TryAcquire();
    void Release();

private:
    pthread_mutex_t m_Mutex;
};

// Holds a mutex lock for the length of a scope.
class CMutexGuard {
public:
    explicit CMutexGuard(CMutexLock& lock) : m_Lock(lock) { m_Lock.Acquire(); }
    ~CMutexGuard() { m_Lock.Release(); }
    CMutexGuard(const CMutexGuard&) = delete;
    CMutexGuard& operator=(const CMutexGuard&) = delete;

private:
    CMutexLock& m_Lock;
};

// Readers/writer lock: readers never wait, a writer waits for all readers to leave.
class ORBK_API CAccessLock {
public:
    CAccessLock();
    virtual ~CAccessLock();
    CAccessLock(const CAccessLock&) = delete;
    CAccessLock& operator=(const CAccessLock&) = delete;

    // 1 and one more reader when no writer holds the lock, else 0.
    int AcquireAccess();
    void ReleaseAccess();
    // 1 when neither a writer nor a reader holds the lock, else 0.
    int TryAcquireMutex();
    void AcquireMutex();
    void ReleaseMutex();

    INT32 GetReaderCount() const { return m_iReaders; }
    UINT32 GetWriterFlag() const { return m_dwWriter; }

private:
    CSpinLock m_Lock;
    std::atomic<INT32> m_iReaders;
    std::atomic<UINT32> m_dwWriter;
};

// Waits a little between tries of a busy loop: yields first, then sleeps briefly.
ORBK_API void LockBackoff(unsigned int& uTries);
