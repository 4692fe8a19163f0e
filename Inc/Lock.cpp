// Spin, mutex and shared/exclusive locks.
#include "Lock.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include "Log.h"

// The caller keeps uTries across the tries of one wait: calls 1 to 64 yield and count, and every
// later call sleeps and leaves the count at 64.
void LockBackoff(unsigned int& uTries)
{
    // A holder is normally out within microseconds; after a few yields stop burning the processor.
    if (uTries < 64) {
        ++uTries;
        sched_yield();
        return;
    }
    // 50 000 nanoseconds, that is 50 microseconds for each sleeping try.
    struct timespec ts = {0, 50 * 1000};
    nanosleep(&ts, nullptr);
}

// --- CSpinLock ---

CSpinLock::CSpinLock() { pthread_spin_init(&m_Lock, PTHREAD_PROCESS_PRIVATE); }

CSpinLock::~CSpinLock() { pthread_spin_destroy(&m_Lock); }

void CSpinLock::Acquire() { pthread_spin_lock(&m_Lock); }

int CSpinLock::TryAcquire() { return pthread_spin_trylock(&m_Lock) == 0 ? 1 : 0; }

void CSpinLock::Release() { pthread_spin_unlock(&m_Lock); }

// --- CMutexLock ---

CMutexLock::CMutexLock() { pthread_mutex_init(&m_Mutex, nullptr); }

CMutexLock::CMutexLock(bool recursive)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (recursive)
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    // Without the flag the attributes stay at their defaults; destroying them after init leaves
    // the mutex as it was initialised.
    pthread_mutex_init(&m_Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CMutexLock::~CMutexLock() { pthread_mutex_destroy(&m_Mutex); }

void CMutexLock::Acquire() { pthread_mutex_lock(&m_Mutex); }

int CMutexLock::TryAcquire() { return pthread_mutex_trylock(&m_Mutex); }

void CMutexLock::Release() { pthread_mutex_unlock(&m_Mutex); }

// --- CAccessLock ---

CAccessLock::CAccessLock() : m_iReaders(0), m_dwWriter(0) {}

CAccessLock::~CAccessLock()
{
    if (m_iReaders != 0 || m_dwWriter != 0)
        LogAssert("Lock", 150);
}

int CAccessLock::AcquireAccess()
{
    if (m_iReaders < 0)
        LogAssert("Lock", 156);
    m_Lock.Acquire();
    int iResult = 0;
    // While the writer flag is set no reader is added, so the caller gets 0 and must not call
    // ReleaseAccess.
    if (m_dwWriter == 0) {
        m_iReaders = m_iReaders + 1;
        iResult = 1;
    }
    m_Lock.Release();
    return iResult;
}

void CAccessLock::ReleaseAccess()
{
    if (m_iReaders < 1)
        LogAssert("Lock", 169);
    m_Lock.Acquire();
    // A release without a share is reported above and must not push the count negative,
    // which would keep every writer out for good.
    if (m_dwWriter == 0 && m_iReaders > 0)
        m_iReaders = m_iReaders - 1;
    m_Lock.Release();
}

int CAccessLock::TryAcquireMutex()
{
    m_Lock.Acquire();
    int iResult = 0;
    // Both counts are read under the spin lock that AcquireAccess also takes, so no reader can
    // enter between this check and setting the flag; with 2 readers this answers 0.
    if (m_dwWriter == 0 && m_iReaders == 0) {
        m_dwWriter = 1;
        iResult = 1;
    }
    m_Lock.Release();
    return iResult;
}

void CAccessLock::AcquireMutex()
{
    unsigned int uTries = 0;
    // No timeout: this loops until every reader has left and no other writer holds the flag.
    while (!TryAcquireMutex())
        LockBackoff(uTries);
}

void CAccessLock::ReleaseMutex()
{
    if (m_dwWriter == 0 || m_iReaders != 0)
        LogAssert("Lock", 228);
    // The flag is cleared even when the check above reports a mismatch, so such a release still
    // reopens the lock.
    m_dwWriter = 0;
}
