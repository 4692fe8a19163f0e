// CCommonBlockDevice: what every block device shares: the profile, the description, the device
// lock, the reference count and the thread that runs asynchronous transfers.
#pragma once

#include "Lock.h"
#include "StorageDevice.h"
#include "String16.h"
#include "Thread.h"

class ORBK_API CCommonBlockDevice : public IBlockDevice, public CThread {
public:
    // Reference count 1 (the creator's), zero profile, empty description.
    CCommonBlockDevice();
    ~CCommonBlockDevice() override;

    UINT32 Lock() override;
    UINT32 Unlock() override;
    UINT32 Flush() override;
    // Each request runs on the device's thread and holds a reference on the device until its
    // completion has been called. One request runs at a time: a second waits for the first.
    UINT32 ReadAbsoluteAsync(UINT64 sector, void* buffer, UINT32 count, BlockCompletion completion,
                             void* user) override;
    UINT32 WriteAbsoluteAsync(UINT64 sector, void* buffer, UINT32 count, BlockCompletion completion,
                              void* user) override;

    UINT16 GetDiskIndex() override;
    void SetDiskIndex(UINT32 index) override;
    UINT16 GetAttributes() override;
    UINT16 SetAttributes(UINT16 set, UINT16 clear) override;
    UINT8 GetSectorsPerTrack() override;
    UINT8 GetHeaders() override;
    UINT32 GetBytesPerSector() override;
    int SetReadOnly(int flag) override;
    UINT32 Restart() override;
    int GetProfile(_DEVICE_PROFILE* profile) override;
    void GetDeviceName(CString16& name) override;
    void GetDeviceDesc(CString16& desc) override;

    // The asynchronous request: the transfer, then the completion, on the device's thread.
    UINT32 ThreadRoutine(void* request) override;

protected:
    struct AsyncRequest;
    UINT32 StartAsync(bool read, UINT64 sector, void* buffer, UINT32 count, BlockCompletion completion, void* user);

    CSpinLock m_DeviceLock;
    CString16 m_sDescription;
    _DEVICE_PROFILE m_Profile;
    // Serialises attribute updates and the start of asynchronous requests.
    CSpinLock m_ProfileLock;
    CMutexLock m_AsyncLock;
};
