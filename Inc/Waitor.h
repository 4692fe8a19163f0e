// CWaitor: a thread that calls Work() once, after its time-out or as soon as its event is set.
#pragma once

#include "Event.h"
#include "Thread.h"

class ORBK_API CWaitor : public CThread {
public:
    explicit CWaitor(unsigned int uTimeout);
    // Destroys the event; does not stop the thread.
    ~CWaitor() override;

    UINT32 ThreadRoutine(void* pParameter) override;
    virtual void Work() = 0;

    // Lets the waiter fire early.
    void Fire() { m_Event.Set(); }
    unsigned int GetTimeout() const { return m_dwTimeout; }

protected:
    CEvent m_Event;
    unsigned int m_dwTimeout;
};
