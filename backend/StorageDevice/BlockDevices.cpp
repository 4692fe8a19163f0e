// CCommonBlockDevice and the section-description helpers.
#include <cstdlib>
#include <cstring>

#include "CommonBlockDevice.h"
#include "Log.h"

static const char s_szSource[] = "../StorageDevice/BlockDevices";

// How long a second asynchronous request waits for the first to end.
static const unsigned int ASYNC_WAIT_MS = 30000;

// Heap record that carries one transfer to the worker thread. StartAsync fills it, ThreadRoutine
// reads it, calls Completion with the result and frees it. Read is 1 for a read and 0 for a write,
// and Device is the object whose synchronous read or write does the work.
struct CCommonBlockDevice::AsyncRequest {
    BlockCompletion Completion;
    void* User;
    CCommonBlockDevice* Device;
    UINT32 Read;
    UINT64 Sector;
    void* Buffer;
    UINT32 Count;
};

// The profile starts all zero, so the name, sizes, attributes and read-only flag read as empty
// until a derived device fills them in.
CCommonBlockDevice::CCommonBlockDevice() : m_sDescription(u"") { std::memset(&m_Profile, 0, sizeof(m_Profile)); }

CCommonBlockDevice::~CCommonBlockDevice() { m_sDescription.Clear(); }

// Always answers 1. The lock stays held until Unlock, so callers must pair the two calls.
UINT32 CCommonBlockDevice::Lock()
{
    m_DeviceLock.Acquire();
    return 1;
}

UINT32 CCommonBlockDevice::Unlock()
{
    m_DeviceLock.Release();
    return 1;
}

// Nothing is buffered at this level, so flushing succeeds at once with 0.
UINT32 CCommonBlockDevice::Flush() { return 0; }

UINT32 CCommonBlockDevice::ReadAbsoluteAsync(UINT64 sector, void* buffer, UINT32 count, BlockCompletion completion,
                                             void* user)
{
    return StartAsync(true, sector, buffer, count, completion, user);
}

UINT32 CCommonBlockDevice::WriteAbsoluteAsync(UINT64 sector, void* buffer, UINT32 count, BlockCompletion completion,
                                              void* user)
{
    LogUnhandled(s_szSource, 100);
    return StartAsync(false, sector, buffer, count, completion, user);
}

UINT32 CCommonBlockDevice::StartAsync(bool read, UINT64 sector, void* buffer, UINT32 count, BlockCompletion completion,
                                      void* user)
{
    // m_AsyncLock serialises starters, so two callers cannot both pass the check on the previous
    // thread and then both launch.
    m_AsyncLock.Acquire();
    if (IsJoinable()) {
        // One request at a time; a completion cannot wait for its own thread.
        unsigned int exitCode = 0;
        if (IsCurrentThread() || !Wait(ASYNC_WAIT_MS, &exitCode)) {
            CString16 text;
            text.Format(u"Asynchronous request on %s refused: the previous one has not ended.\r\n", m_Profile.Name);
            LogWrite(LOG_TAG_ERROR, 0, &text);
            m_AsyncLock.Release();
            // A refused request launches nothing and takes no reference, so the caller's
            // completion is never called for it.
            return ORBK_ERR_INTERNAL;
        }
    }
    // The record is taken with malloc because ThreadRoutine and the failure path below both give
    // it back with free.
    AsyncRequest* request = static_cast<AsyncRequest*>(std::malloc(sizeof(AsyncRequest)));
    if (!request) {
        m_AsyncLock.Release();
        return ORBK_ERR_NO_MEMORY;
    }
    request->Completion = completion;
    request->User = user;
    request->Device = this;
    request->Read = read ? 1 : 0;
    request->Sector = sector;
    request->Buffer = buffer;
    request->Count = count;
    // The request keeps the device alive until its completion has run.
    Reference();
    // On THREAD_RUNNING, the record and the reference belong to ThreadRoutine. Any other answer
    // means no thread will run, so both are undone here and that answer is passed back to the
    // caller.
    UINT32 result = Launch(request);
    if (result != THREAD_RUNNING) {
        std::free(request);
        IObject::Release();
    }
    m_AsyncLock.Release();
    return result;
}

UINT32 CCommonBlockDevice::ThreadRoutine(void* parameter)
{
    AsyncRequest* request = static_cast<AsyncRequest*>(parameter);
    if (!request)
        return ORBK_ERR_INVALID_PARAMETER;
    CCommonBlockDevice* device = request->Device;
    // The worker calls the virtual ReadAbsolute or WriteAbsolute, so a derived device's
    // synchronous path does the work. The completion then sees the same buffer and count that were
    // passed in.
    UINT32 result = request->Read ? device->ReadAbsolute(request->Sector, request->Buffer, request->Count)
                                  : device->WriteAbsolute(request->Sector, request->Buffer, request->Count);
    if (request->Completion)
        request->Completion(result, device, request->User, request->Buffer, request->Count);
    std::free(request);
    DeleteThis(static_cast<int>(result));
    // May be the last reference: the device then goes away on its own thread, which is allowed.
    device->IObject::Release();
    return result;
}

UINT16 CCommonBlockDevice::GetDiskIndex() { return m_Profile.DiskIndex; }

// The index is kept in 16 bits, as GetDiskIndex answers it: 65537 is stored as 1.
void CCommonBlockDevice::SetDiskIndex(UINT32 index) { m_Profile.DiskIndex = static_cast<UINT16>(index); }

UINT16 CCommonBlockDevice::GetAttributes()
{
    m_ProfileLock.Acquire();
    UINT16 attributes = m_Profile.Attributes;
    m_ProfileLock.Release();
    return attributes;
}

// Set bits are applied before clear bits, so a bit named in both ends cleared. For example,
// attributes 0x0001 with set 0x0006 and clear 0x0002 give 0x0005.
UINT16 CCommonBlockDevice::SetAttributes(UINT16 set, UINT16 clear)
{
    m_ProfileLock.Acquire();
    UINT16 attributes = static_cast<UINT16>((m_Profile.Attributes | set) & ~clear);
    m_Profile.Attributes = attributes;
    m_ProfileLock.Release();
    return attributes;
}

UINT8 CCommonBlockDevice::GetSectorsPerTrack() { return static_cast<UINT8>(m_Profile.SectorsPerTrack); }
UINT8 CCommonBlockDevice::GetHeaders() { return static_cast<UINT8>(m_Profile.Heads); }
UINT32 CCommonBlockDevice::GetBytesPerSector() { return m_Profile.BytesPerSector; }

// Answers the previous flag. The new flag is stored as a single byte under the profile lock.
int CCommonBlockDevice::SetReadOnly(int flag)
{
    m_ProfileLock.Acquire();
    int previous = m_Profile.ReadOnly;
    m_Profile.ReadOnly = static_cast<UINT8>(flag);
    m_ProfileLock.Release();
    return previous;
}

UINT32 CCommonBlockDevice::Restart() { return ORBK_ERR_NOT_SUPPORTED; }

// Copies the whole profile under m_ProfileLock, so attributes and the read-only flag are not seen
// half-updated. It answers 0 only for a null pointer.
int CCommonBlockDevice::GetProfile(_DEVICE_PROFILE* profile)
{
    if (!profile)
        return 0;
    m_ProfileLock.Acquire();
    std::memcpy(profile, &m_Profile, sizeof(m_Profile));
    m_ProfileLock.Release();
    return 1;
}

// The local copy's last unit is forced to zero, so the string handed to name ends within 256
// units.
void CCommonBlockDevice::GetDeviceName(CString16& name)
{
    CHAR16 text[256];
    std::memcpy(text, m_Profile.Name, sizeof(text));
    text[255] = 0;
    name = text;
}

void CCommonBlockDevice::GetDeviceDesc(CString16& desc) { desc = m_sDescription; }

// Appends the entry's raw bytes, so the description has exactly the in-memory layout of
// _STORAGE_SECTION_ENTRY, padding included.
void AppendSectionEntry(std::vector<UINT8>& sections, const IBlockDevice::_STORAGE_SECTION_ENTRY& entry)
{
    const UINT8* bytes = reinterpret_cast<const UINT8*>(&entry);
    sections.insert(sections.end(), bytes, bytes + sizeof(entry));
}

// Writes a record the size of one section entry, with the rest left zero: kind at byte 0, a zero
// 32-bit field at byte 4 and count at byte 8. DescribeSections may later put a member number in
// the field at byte 4.
void AppendSectionHeader(std::vector<UINT8>& sections, UINT32 kind, UINT32 count)
{
    UINT8 record[sizeof(IBlockDevice::_STORAGE_SECTION_ENTRY)] = {};
    UINT32 zero = 0;
    std::memcpy(record + 0, &kind, 4);
    std::memcpy(record + 4, &zero, 4);
    std::memcpy(record + 8, &count, 4);
    sections.insert(sections.end(), record, record + sizeof(record));
}
