// CSystemBlockDevice: a discovered disk with its pending-manager count.
#include <chrono>

#include "Log.h"
#include "String16.h"
#include "SystemBlockDevice.h"

static const char s_szSource[] = "../StorageCenter/SystemDisk";

CSystemBlockDevice::CSystemBlockDevice(const CHAR16* path, int index, UINT32 access, UINT32 share, int creation)
    : CDiskDevice(path, index, access, share, creation), m_dwPending(0)
{
}

CSystemBlockDevice::~CSystemBlockDevice()
{
    if (m_dwPending.load() != 0)
        LogAssert(s_szSource, 14);
}

int CSystemBlockDevice::GetProfile(_DEVICE_PROFILE* profile) { return CCommonBlockDevice::GetProfile(profile); }

UINT32 CSystemBlockDevice::InInitializing() { return m_dwPending.fetch_add(1) + 1; }

UINT32 CSystemBlockDevice::Initialized()
{
    UINT32 current = m_dwPending.load();
    for (;;) {
        if (current == 0) {
            LogAssert(s_szSource, 18);
            return 0;
        }
        if (m_dwPending.compare_exchange_weak(current, current - 1)) {
            if (current == 1) {
                // Under the lock: a waiter that has just seen a count above 0 is asleep before this wakes it.
                std::lock_guard<std::mutex> hold(m_WaitLock);
                m_Done.notify_all();
            }
            return current - 1;
        }
    }
}

int CSystemBlockDevice::WaitInitialized(UINT32 timeout)
{
    // Woken when the last manager is done, not at the next tick of a poll: the page's round waits
    // here for every disk's discovery.
    bool done;
    {
        std::unique_lock<std::mutex> hold(m_WaitLock);
        done = m_Done.wait_for(hold, std::chrono::milliseconds(timeout), [this] { return m_dwPending.load() == 0; });
    }
    if (!done) {
        CString16 name;
        GetDeviceName(name);
        CString16 text;
        text.Format(u"Disk %s still waits for %d manager(s) after %d ms.\r\n", static_cast<CHAR16*>(name),
                    m_dwPending.load(), timeout);
        LogWrite(LOG_TAG_ERROR, 0, &text);
        return 0;
    }
    return 1;
}
