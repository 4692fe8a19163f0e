// The numbered service functions: a frame around each handler that starts the back-end on first
// use and keeps a stop from pulling it away under a running call.
#include <pthread.h>

#include <atomic>

#include "Log.h"
#include "QuillmoorService.h"
#include "Service/ServiceFrame.h"

namespace {

// Calls hold it shared; the start and _0 hold it exclusively. Writers are preferred, so a stop
// is not starved by a stream of calls.
class CServiceLock {
public:
    CServiceLock()
    {
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&m_Lock, &attributes);
        pthread_rwlockattr_destroy(&attributes);
    }
    ~CServiceLock() { pthread_rwlock_destroy(&m_Lock); }
    void AcquireShared() { pthread_rwlock_rdlock(&m_Lock); }
    void AcquireExclusive() { pthread_rwlock_wrlock(&m_Lock); }
    void Release() { pthread_rwlock_unlock(&m_Lock); }

private:
    pthread_rwlock_t m_Lock;
};

CServiceLock g_ServiceLock;
std::atomic<UINT32> g_bInitialized(0);

}  // namespace

CServiceCall::CServiceCall()
{
    for (;;) {
        g_ServiceLock.AcquireShared();
        if (g_bInitialized.load() != 0)
            return;
        g_ServiceLock.Release();
        g_ServiceLock.AcquireExclusive();
        if (g_bInitialized.load() == 0) {
            // A failing start leaves the flag set: later calls answer from what it built.
            g_bInitialized.store(1);
            ServiceInitialize();
        }
        g_ServiceLock.Release();
    }
}

CServiceCall::~CServiceCall() { g_ServiceLock.Release(); }

extern "C" {

UINT32 _0(void)
{
    CString16 text(u"Stop service.\r\n");
    LogWrite(LOG_TAG_INFO, 0, &text);
    g_ServiceLock.AcquireExclusive();
    g_bInitialized.store(0);
    UINT32 result = StopBackend();
    g_ServiceLock.Release();
    return result;
}

UINT32 _1(_ENUM_DISK* request, _ENUM_DISK::_RETURN* reply)
{
    CServiceCall call;
    if (!request || !reply)
        return ORBK_ERR_INVALID_PARAMETER;
    UINT16 start = request->StartIndex;
    UINT16 count = request->Count;
    _DISK_INFO* entries = nullptr;
    if (!ReplyEntries(*reply, count, entries))
        return ORBK_ERR_INVALID_PARAMETER;
    UINT32 filled = EnumBaseDisk(start, count, entries, &reply->TotalCount);
    reply->CountOfEntry = static_cast<UINT16>(filled);
    return filled == 0 ? static_cast<UINT32>(ORBK_ERR_NO_DATA) : 0;
}

UINT32 _2(_ENUM_PART* request, _ENUM_PART::_RETURN* reply)
{
    CServiceCall call;
    if (!request || !reply)
        return ORBK_ERR_INVALID_PARAMETER;
    UINT16 disk = request->HostDiskIndex;
    UINT16 start = request->StartIndex;
    UINT16 count = request->Count;
    _PART_INFO* entries = nullptr;
    if (!ReplyEntries(*reply, count, entries))
        return ORBK_ERR_INVALID_PARAMETER;
    return EnumPart(disk, start, count, entries, &reply->TotalCount, &reply->CountOfEntry);
}

UINT32 _11(_ENUM_PATH* request, _ENUM_PATH::_RETURN* reply)
{
    CServiceCall call;
    if (!request || !reply)
        return ORBK_ERR_INVALID_PARAMETER;
    return EnumPath(request, reply);
}

UINT32 _19(CHAR16* path, UINT32* kind)
{
    CServiceCall call;
    return PathExist(path, kind);
}

UINT32 _20(CHAR16* list)
{
    AttachExtDevice(list);
    return 0;
}

}  // extern "C"
