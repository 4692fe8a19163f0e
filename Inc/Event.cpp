// CEvent over a mutex and a monotonic-clock condition variable.
#include "Event.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// Unlocks on every way out of a wait, thread cancellation included.
struct MutexHold {
    pthread_mutex_t* pMutex;
    explicit MutexHold(pthread_mutex_t* p) : pMutex(p) { pthread_mutex_lock(pMutex); }
    ~MutexHold() { pthread_mutex_unlock(pMutex); }
};

void MakeDeadline(unsigned int uTimeout, struct timespec* pDeadline)
{
    clock_gettime(CLOCK_MONOTONIC, pDeadline);
    pDeadline->tv_sec += uTimeout / 1000;
    pDeadline->tv_nsec += static_cast<long>(uTimeout % 1000) * 1000000L;
    if (pDeadline->tv_nsec >= 1000000000L) {
        pDeadline->tv_sec += 1;
        pDeadline->tv_nsec -= 1000000000L;
    }
}

}  // namespace

CEvent::CEvent(int iInitialState, int iManualReset, const char* pName)
    : m_iState(iInitialState ? 1 : 0), m_iManualReset(iManualReset), m_pName(nullptr)
{
    pthread_mutex_init(&m_Mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Time-outs are intervals: a wall-clock change must not stretch or cut them.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_Cond, &attr);
    pthread_condattr_destroy(&attr);
    if (pName)
        m_pName = strdup(pName);
}

CEvent::~CEvent()
{
    pthread_cond_destroy(&m_Cond);
    pthread_mutex_destroy(&m_Mutex);
    free(m_pName);
}

int CEvent::Set()
{
    MutexHold hold(&m_Mutex);
    m_iState = 1;
    // A manual-reset event stays set, so every waiter may go.
    if (m_iManualReset)
        pthread_cond_broadcast(&m_Cond);
    else
        pthread_cond_signal(&m_Cond);
    return 1;
}

int CEvent::Clear()
{
    MutexHold hold(&m_Mutex);
    m_iState = 0;
    return 1;
}

int CEvent::Wait(unsigned int uTimeout)
{
    struct timespec deadline;
    if (uTimeout != EVENT_INFINITE)
        MakeDeadline(uTimeout, &deadline);
    MutexHold hold(&m_Mutex);
    while (!m_iState) {
        if (uTimeout == EVENT_INFINITE) {
            pthread_cond_wait(&m_Cond, &m_Mutex);
        } else if (pthread_cond_timedwait(&m_Cond, &m_Mutex, &deadline) == ETIMEDOUT) {
            if (!m_iState)
                return 0;
        }
    }
    if (!m_iManualReset)
        m_iState = 0;
    return 1;
}

void CEvent::JustWait(unsigned int uTimeout)
{
    CEvent event(0, 0, nullptr);
    event.Wait(uTimeout);
}
