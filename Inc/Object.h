// IObject: the reference-counted base of shared objects, with a shared/exclusive guard.
#pragma once

#include <atomic>

#include "Lock.h"
#include "Types.h"

class ORBK_API IObject {
public:
    IObject();
    virtual ~IObject();
    IObject(const IObject&) = delete;
    IObject& operator=(const IObject&) = delete;

    // Count + 1; the new count.
    virtual UINT32 Reference();
    virtual UINT32 GetReference();
    // Count - 1, destroying the object at 0; the new count. A release at 0 is reported and
    // leaves 0xFFFFFFFF without destroying anything.
    virtual UINT32 Release();
    // Deletes the object through its virtual destructor.
    virtual void Destroy();

    // The guard: any number of shared holds or one exclusive hold; both wait without a time-out.
    void AcquireShared();
    void ReleaseShared();
    void AcquireExclusive();
    void ReleaseExclusive();

    INT32 GetSharedCount() const { return m_iReaders; }
    INT32 GetExclusiveFlag() const { return m_iExclusive; }

private:
    std::atomic<UINT32> m_dwReference;
    CSpinLock m_GuardLock;
    std::atomic<INT32> m_iReaders;
    std::atomic<INT32> m_iExclusive;
};
