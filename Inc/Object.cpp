// IObject: reference count and shared/exclusive guard.
#include "Object.h"

#include "Log.h"

static const char s_szObjectSource[] = "../../Inc/Interface/ObjectService";

IObject::IObject() : m_dwReference(1), m_iReaders(0), m_iExclusive(0) {}

IObject::~IObject() {}

UINT32 IObject::Reference() { return m_dwReference.fetch_add(1, std::memory_order_relaxed) + 1; }

UINT32 IObject::GetReference() { return m_dwReference.load(std::memory_order_acquire); }

UINT32 IObject::Release()
{
    UINT32 dwPrevious = m_dwReference.fetch_sub(1, std::memory_order_acq_rel);
    if (dwPrevious == 0) {
        // Released once too often: reported, the count is left all bits set, nothing destroyed.
        LogAssert(s_szObjectSource, 23);
        return 0xFFFFFFFFu;
    }
    if (dwPrevious == 1) {
        Destroy();
        return 0;
    }
    return dwPrevious - 1;
}

void IObject::Destroy() { delete this; }

void IObject::AcquireShared()
{
    unsigned int uTries = 0;
    for (;;) {
        bool bCounted = false;
        m_GuardLock.Acquire();
        if (m_iExclusive == 0) {
            m_iReaders = m_iReaders + 1;
            bCounted = true;
        }
        m_GuardLock.Release();
        if (bCounted)
            return;
        LockBackoff(uTries);
    }
}

void IObject::ReleaseShared()
{
    if (m_iExclusive != 0 || m_iReaders == 0)
        LogAssert(s_szObjectSource, 55);
    m_GuardLock.Acquire();
    // An unmatched release is reported above; a negative count would lock out every exclusive hold.
    if (m_iReaders > 0)
        m_iReaders = m_iReaders - 1;
    m_GuardLock.Release();
}

void IObject::AcquireExclusive()
{
    unsigned int uTries = 0;
    for (;;) {
        bool bTaken = false;
        m_GuardLock.Acquire();
        if (m_iReaders == 0 && m_iExclusive == 0) {
            m_iExclusive = 1;
            bTaken = true;
        }
        m_GuardLock.Release();
        if (bTaken)
            return;
        LockBackoff(uTries);
    }
}

void IObject::ReleaseExclusive()
{
    m_GuardLock.Acquire();
    bool bBroken = m_iExclusive == 0 || m_iReaders != 0;
    m_iExclusive = 0;
    m_GuardLock.Release();
    // Reported outside the spin lock: a log write is a system call.
    if (bBroken)
        LogAssert(s_szObjectSource, 81);
}
