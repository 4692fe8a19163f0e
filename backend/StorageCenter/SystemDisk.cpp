// CSystemBlockDevice: a discovered disk with its pending-manager count.
#include "Event.h"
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
        if (m_dwPending.compare_exchange_weak(current, current - 1))
            return current - 1;
    }
}

int CSystemBlockDevice::WaitInitialized(UINT32 timeout)
{
    UINT32 waited = 0;
    while (m_dwPending.load() != 0) {
        if (waited >= timeout) {
            CString16 name;
            GetDeviceName(name);
            CString16 text;
            text.Format(u"Disk %s still waits for %d manager(s) after %d ms.\r\n", static_cast<CHAR16*>(name),
                        m_dwPending.load(), timeout);
            LogWrite(LOG_TAG_ERROR, 0, &text);
            return 0;
        }
        CEvent::JustWait(10);
        waited += 10;
    }
    return 1;
}
