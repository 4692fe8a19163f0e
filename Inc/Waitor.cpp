// CWaitor: one action after a time-out.
#include "Waitor.h"

CWaitor::CWaitor(unsigned int uTimeout) : m_Event(0, 0, ""), m_dwTimeout(uTimeout) {}

CWaitor::~CWaitor() {}

UINT32 CWaitor::ThreadRoutine(void* pParameter)
{
    (void)pParameter;
    m_Event.Wait(m_dwTimeout);
    // Work may delete this waiter: nothing of the object is used after it.
    Work();
    return 0;
}
