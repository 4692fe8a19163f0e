// CSystemBlockDevice: a disk discovered at start, which also counts the storage managers that
// still have to look at it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "DiskDevice.h"

class ORBK_API CSystemBlockDevice : public CDiskDevice {
public:
    CSystemBlockDevice(const CHAR16* path, int index, UINT32 access, UINT32 share, int creation);
    ~CSystemBlockDevice() override;

    int GetProfile(_DEVICE_PROFILE* profile) override;
    // Pending-manager count + 1; the new count.
    virtual UINT32 InInitializing();
    // Pending-manager count - 1 (never below 0; a call at 0 is reported); the new count.
    virtual UINT32 Initialized();

    UINT32 GetPendingCount() const { return m_dwPending.load(); }
    // Sleeps until the pending-manager count is 0 or the time-out (milliseconds) passes:
    // 1 when it reached 0, 0 on time-out. Woken by the call that brings the count to 0.
    int WaitInitialized(UINT32 timeout);

private:
    std::atomic<UINT32> m_dwPending;
    std::mutex m_WaitLock;
    std::condition_variable m_Done;
};
