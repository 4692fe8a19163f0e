/*
 * Runs block reads and writes off the caller's thread, using the object itself as the worker
 * thread. Start copies the arguments into a malloc'd _ASYNC_REQUEST and launches the thread. On
 * that thread, ThreadRoutine calls the synchronous ReadAbsolute or WriteAbsolute, hands the result
 * to the completion and frees the record. Because there is one thread per object, only one request
 * runs at a time: Start and the destructor first wait for the previous run unless they are called
 * on that thread itself.
 */
#include "AsyncAccess.h"

#include <cstdlib>

#include "Log.h"

CAsyncAccess::~CAsyncAccess()
{
    // A request still running holds this object; wait for it rather than free it under the thread.
    unsigned int code = 0;
    if (IsJoinable() && !IsCurrentThread())
        Wait(0x7FFFFFFF, &code);
}

UINT32 CAsyncAccess::Start(INT32 read, UINT64 offset, void* buffer, UINT32 length, BlockCompletion completion,
                           void* context)
{
    // One thread part per device: a request waits for the previous one before it reuses it.
    if (IsJoinable() && !IsCurrentThread()) {
        unsigned int code = 0;
        Wait(0x7FFFFFFF, &code);
    }
    _ASYNC_REQUEST* request = static_cast<_ASYNC_REQUEST*>(std::malloc(sizeof(_ASYNC_REQUEST)));
    if (!request)
        return ORBK_ERR_NO_MEMORY;
    request->Completion = completion;
    request->Context = context;
    request->Device = this;
    request->Read = read;
    request->Offset = offset;
    request->Buffer = buffer;
    request->Length = length;
    UINT32 answer = Launch(request);
    // Any answer other than THREAD_RUNNING means ThreadRoutine will not run to free the record, so
    // it is freed here and the answer goes back unchanged.
    if (answer != THREAD_RUNNING)
        std::free(request);
    return answer;
}

UINT32 CAsyncAccess::ReadAbsoluteAsync(UINT64 offset, void* buffer, UINT32 length, BlockCompletion completion,
                                       void* context)
{
    return Start(1, offset, buffer, length, completion, context);
}

UINT32 CAsyncAccess::WriteAbsoluteAsync(UINT64 offset, void* buffer, UINT32 length, BlockCompletion completion,
                                        void* context)
{
    LogUnhandled("Common", 28);
    return Start(0, offset, buffer, length, completion, context);
}

void CAsyncAccess::GetDeviceName(CString16& name) { name = m_Name; }

void CAsyncAccess::GetDeviceDesc(CString16& desc) { desc = m_Desc; }

UINT32 CAsyncAccess::ThreadRoutine(void* parameter)
{
    _ASYNC_REQUEST* request = static_cast<_ASYNC_REQUEST*>(parameter);
    if (!request)
        return ORBK_ERR_INVALID_PARAMETER;
    CAsyncAccess* device = request->Device;
    // Read is 1 from ReadAbsoluteAsync and 0 from WriteAbsoluteAsync.
    UINT32 result = request->Read ? device->ReadAbsolute(request->Offset, request->Buffer, request->Length)
                                  : device->WriteAbsolute(request->Offset, request->Buffer, request->Length);
    if (request->Completion) {
        // The completion gets the requested Length, not a count of bytes moved.
        request->Completion(result, device, request->Context, request->Buffer, request->Length);
    }
    std::free(request);
    return result;
}
