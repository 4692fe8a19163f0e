// CAsyncAccess: a block device base that runs each asynchronous request on its own thread.
#pragma once

#include "StorageDevice.h"
#include "String16.h"
#include "Thread.h"
#include "Types.h"

class ORBK_API CAsyncAccess : public IBlockDevice, public CThread {
public:
    // The record handed to the device's thread; freed by the thread body.
    struct _ASYNC_REQUEST {
        BlockCompletion Completion;
        void* Context;
        CAsyncAccess* Device;
        INT32 Read;
        UINT64 Offset;
        void* Buffer;
        UINT32 Length;
    };

    CAsyncAccess() = default;
    ~CAsyncAccess() override;

    UINT32 ReadAbsoluteAsync(UINT64 offset, void* buffer, UINT32 length, BlockCompletion completion,
                             void* context) override;
    UINT32 WriteAbsoluteAsync(UINT64 offset, void* buffer, UINT32 length, BlockCompletion completion,
                              void* context) override;
    void GetDeviceName(CString16& name) override;
    void GetDeviceDesc(CString16& desc) override;
    UINT32 ThreadRoutine(void* parameter) override;

protected:
    CString16 m_Name;
    CString16 m_Desc;

private:
    UINT32 Start(INT32 read, UINT64 offset, void* buffer, UINT32 length, BlockCompletion completion, void* context);
};
