// CEvent: a settable flag over a mutex and a condition variable, with millisecond time-outs.
#pragma once

#include <pthread.h>

#include "Types.h"

// Waits without a time-out.
#define EVENT_INFINITE 0xFFFFFFFFu

class ORBK_API CEvent {
public:
    // Initial state, manual-reset flag, optional name (copied).
    CEvent(int iInitialState, int iManualReset, const char* pName);
    virtual ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Sets the state: an auto-reset event wakes one waiter, a manual-reset event every waiter. 1.
    virtual int Set();
    virtual int Clear();
    // 1 when the event was set (an auto-reset event is consumed), 0 after the time-out.
    virtual int Wait(unsigned int uTimeout);

    // A plain sleep of the given milliseconds.
    static void JustWait(unsigned int uTimeout);

    const char* GetName() const { return m_pName; }

private:
    pthread_mutex_t m_Mutex;
    pthread_cond_t m_Cond;
    int m_iState;
    int m_iManualReset;
    char* m_pName;
};
