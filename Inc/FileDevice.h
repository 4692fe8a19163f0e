// Host files seen as devices: IFileAccess (reads and writes at an access pointer), IFileDevice (a file
// with a descriptor, a size and create/open/delete), CFileDevice over a POSIX descriptor, and
// CreateFileDevice, the one way the system opens a host file.
#pragma once

#include "String16.h"
#include "Thread.h"
#include "Types.h"

class IFileAccess;

// Completion of an asynchronous request: (result, device, context, buffer, bytes done).
typedef void (*FILE_ACCESS_CALLBACK)(unsigned int uResult, IFileAccess* pDevice, void* pContext, void* pBuffer,
                                     unsigned int uDone);

// Access pointer modes.
#ifndef FILE_BEGIN
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#endif

// Windows-style access and share values that callers pass (they do not change how a file is opened).
#ifndef FILE_ACCESS_READ
#define FILE_ACCESS_READ 0x80000000u
#define FILE_ACCESS_WRITE 0x40000000u
#endif

class ORBK_API IFileAccess {
public:
    virtual ~IFileAccess() {}
    virtual int Lock() = 0;
    virtual int Unlock() = 0;
    // Modes FILE_BEGIN, FILE_CURRENT, FILE_END: 1; any other mode: 0.
    virtual int SetAccessPointer(unsigned long long uOffset, unsigned int uMode) = 0;
    virtual int GetAccessPointer(unsigned long long* pOffset) = 0;
    // 1 on success, 0 on failure.
    virtual int SetFileSize(unsigned long long uSize) = 0;
    // Error numbers, 0 for success.
    virtual unsigned int Read(void* pBuffer, unsigned int uCount, unsigned int* pDone) = 0;
    virtual unsigned int Write(void* pBuffer, unsigned int uCount, unsigned int* pDone) = 0;
    virtual unsigned int ReadAbsoluteAsync(unsigned long long uOffset, void* pBuffer, unsigned int uCount,
                                           FILE_ACCESS_CALLBACK pCallback, void* pContext) = 0;
    virtual unsigned int WriteAbsoluteAsync(unsigned long long uOffset, void* pBuffer, unsigned int uCount,
                                            FILE_ACCESS_CALLBACK pCallback, void* pContext) = 0;
};

class ORBK_API IFileDevice : public IFileAccess {
public:
    virtual int GetDeviceHandle() = 0;
    virtual unsigned long long GetSize() = 0;
    virtual unsigned int Create() = 0;
    virtual unsigned int Open() = 0;
    virtual unsigned int Delete() = 0;
};

class ORBK_API CFileDevice : public IFileDevice, public CThread {
public:
    // Keeps the path, access and share values and opens the existing path read-write.
    CFileDevice(const CHAR16* pPath, unsigned int uAccess, unsigned int uShare);
    ~CFileDevice() override;

    int Lock() override;
    int Unlock() override;
    int SetAccessPointer(unsigned long long uOffset, unsigned int uMode) override;
    int GetAccessPointer(unsigned long long* pOffset) override;
    int SetFileSize(unsigned long long uSize) override;
    // One read of up to uCount bytes: 0 with the count when bytes came; at the end of the file 0 with
    // 0 bytes; 0xFFFFFFFF with 0 bytes on an error. A read that brings nothing is logged.
    unsigned int Read(void* pBuffer, unsigned int uCount, unsigned int* pDone) override;
    // Writes every byte: 0 with the full count, or 0xFFFFFFFF with the bytes that did reach the file
    // when an error (a full disk, say) stopped it.
    unsigned int Write(void* pBuffer, unsigned int uCount, unsigned int* pDone) override;
    // Seek to the offset from the start, then ReadAsync / WriteAsync: 50.
    unsigned int ReadAbsoluteAsync(unsigned long long uOffset, void* pBuffer, unsigned int uCount,
                                   FILE_ACCESS_CALLBACK pCallback, void* pContext) override;
    unsigned int WriteAbsoluteAsync(unsigned long long uOffset, void* pBuffer, unsigned int uCount,
                                    FILE_ACCESS_CALLBACK pCallback, void* pContext) override;

    int GetDeviceHandle() override;
    // The open file's size in bytes (the path's when nothing is open); 0 when it cannot be examined.
    unsigned long long GetSize() override;
    // Opens the path read-write, creating it (mode 0600) when missing: 0, or the error number.
    unsigned int Create() override;
    unsigned int Open() override;    // not supported: 50
    unsigned int Delete() override;  // not supported: 50

    virtual unsigned int ReadAsync(void* pBuffer, unsigned int uCount, FILE_ACCESS_CALLBACK pCallback, void* pContext);
    virtual unsigned int WriteAsync(void* pBuffer, unsigned int uCount, FILE_ACCESS_CALLBACK pCallback, void* pContext);

    // Body of an asynchronous request: pParameter is a request record that the body frees.
    UINT32 ThreadRoutine(void* pParameter) override;

    // Asynchronous request record.
    struct ASYNC_REQUEST {
        FILE_ACCESS_CALLBACK Callback;
        void* Context;
        CFileDevice* Device;
        UINT32 ReadFlag;  // 1 read, 0 write
        void* Buffer;
        UINT32 Count;
    };

protected:
    CString16 m_Path;
    unsigned int m_dwAccess;
    unsigned int m_dwShare;
    int m_hFile;  // above 0 when open
    unsigned long long m_uAccessPointer;

private:
    int OpenPath(int iFlags);
};

// Opens a host file read-write; with a nonzero create flag a missing file is created (mode 0600).
// The device belongs to the caller (delete it to close the file); null when it cannot be opened
// or the path cannot be converted to UTF-8 whole.
ORBK_API IFileDevice* CreateFileDevice(const CHAR16* pPath, unsigned int uAccess, unsigned int uShare, int iCreate);
