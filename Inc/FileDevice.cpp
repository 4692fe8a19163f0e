// CFileDevice: a host file over a POSIX descriptor. Paths reach the file system as UTF-8, so the
// name on disk is the name the caller wrote.
#include "FileDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Log.h"
#include "Utf8Convert.h"

namespace {

// A path the file system can take: converted whole, and within its length limit.
bool HostPath(const CString16& path, std::string& out)
{
    // Strict conversion rejects a path that cannot be converted whole, rather than opening a
    // mangled name.
    if (!Utf16ToUtf8Strict(path.m_pData, out))
        return false;
    // An empty path or one at PATH_MAX or longer is refused before open sees it.
    return !out.empty() && out.size() < PATH_MAX;
}

}  // namespace

// The constructor opens an existing file read-write only and never creates it. On failure m_hFile
// is -1, which CreateFileDevice checks.
CFileDevice::CFileDevice(const CHAR16* pPath, unsigned int uAccess, unsigned int uShare)
    : m_Path(pPath ? pPath : u""), m_dwAccess(uAccess), m_dwShare(uShare), m_hFile(-1), m_uAccessPointer(0)
{
    m_hFile = OpenPath(O_RDWR);
}

CFileDevice::~CFileDevice()
{
    // Descriptor 0 counts as not open throughout the class, matching OpenPath, which never hands
    // out 0.
    if (m_hFile > 0)
        close(m_hFile);
    m_hFile = -1;
}

int CFileDevice::OpenPath(int iFlags)
{
    std::string path;
    if (!HostPath(m_Path, path)) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = open(path.c_str(), iFlags | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd == 0) {
        // Descriptor 0 means "not open" to the device's users: move the file above it.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        // If the duplicate fails, moved is -1 and the caller sees a failed open.
        fd = moved;
    }
    return fd;
}

int CFileDevice::Lock() { return 1; }

int CFileDevice::Unlock() { return 1; }

// Modes other than FILE_BEGIN, FILE_CURRENT and FILE_END return 0 without moving the file.
int CFileDevice::SetAccessPointer(unsigned long long uOffset, unsigned int uMode)
{
    int whence;
    switch (uMode) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        return 0;
    }
    off_t position = lseek(m_hFile, static_cast<off_t>(uOffset), whence);
    // The position lseek reports is cached so that GetAccessPointer needs no system call.
    m_uAccessPointer = static_cast<unsigned long long>(static_cast<long long>(position));
    return 1;
}

int CFileDevice::GetAccessPointer(unsigned long long* pOffset)
{
    if (pOffset)
        *pOffset = m_uAccessPointer;
    return 1;
}

int CFileDevice::SetFileSize(unsigned long long uSize)
{
    // off_t is signed, so a size above LLONG_MAX would turn negative; such sizes are refused.
    if (uSize > static_cast<unsigned long long>(LLONG_MAX))
        return 0;
    int rc;
    do {
        rc = ftruncate(m_hFile, static_cast<off_t>(uSize));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 1 : 0;
}

unsigned int CFileDevice::Read(void* pBuffer, unsigned int uCount, unsigned int* pDone)
{
    ssize_t got;
    do {
        got = read(m_hFile, pBuffer, uCount);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        m_uAccessPointer += static_cast<unsigned long long>(got);
        if (pDone)
            *pDone = static_cast<unsigned int>(got);
        return 0;
    }
    if (pDone)
        *pDone = 0;
    // At end of file got is 0, so the result is 0 with *pDone 0. On error got is -1, which becomes
    // 0xFFFFFFFF.
    unsigned int result = static_cast<unsigned int>(static_cast<int>(got));
    // errno is saved because formatting and logging may change it, and the caller may still read
    // it.
    int saved = errno;
    CString16 text;
    text.Format(u"Read device %s fail with error code %XH.\r\n", static_cast<CHAR16*>(m_Path), result);
    LogWrite(LOG_TAG_INFO, 0, &text);
    errno = saved;
    return result;
}

unsigned int CFileDevice::Write(void* pBuffer, unsigned int uCount, unsigned int* pDone)
{
    // Loop until every byte is down: a short write (a full disk, a signal) is never taken as the end.
    const char* bytes = static_cast<const char*>(pBuffer);
    unsigned int written = 0;
    unsigned int result = 0;
    while (written < uCount) {
        ssize_t put = write(m_hFile, bytes + written, uCount - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write of 0 bytes is reported as EIO; retrying it could loop forever.
            if (put == 0)
                errno = EIO;
            result = 0xFFFFFFFFu;
            break;
        }
        written += static_cast<unsigned int>(put);
    }
    // The pointer advances by the bytes actually written, even when the loop stopped on an error.
    m_uAccessPointer += written;
    if (pDone)
        *pDone = written;
    return result;
}

unsigned int CFileDevice::ReadAbsoluteAsync(unsigned long long uOffset, void* pBuffer, unsigned int uCount,
                                            FILE_ACCESS_CALLBACK pCallback, void* pContext)
{
    // The seek happens before ReadAsync, so the file position moves whatever ReadAsync returns.
    SetAccessPointer(uOffset, FILE_BEGIN);
    return ReadAsync(pBuffer, uCount, pCallback, pContext);
}

unsigned int CFileDevice::WriteAbsoluteAsync(unsigned long long uOffset, void* pBuffer, unsigned int uCount,
                                             FILE_ACCESS_CALLBACK pCallback, void* pContext)
{
    SetAccessPointer(uOffset, FILE_BEGIN);
    return WriteAsync(pBuffer, uCount, pCallback, pContext);
}

int CFileDevice::GetDeviceHandle() { return m_hFile; }

unsigned long long CFileDevice::GetSize()
{
    // The open file itself: the path may meanwhile name another file (a replaced config.ini).
    struct stat info;
    // A descriptor-based fstat is used while the file is open, and a path-based stat only when it
    // is not.
    if (m_hFile > 0) {
        if (fstat(m_hFile, &info) == 0)
            return static_cast<unsigned long long>(info.st_size);
        return 0;
    }
    std::string path;
    if (!HostPath(m_Path, path) || stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<unsigned long long>(info.st_size);
}

unsigned int CFileDevice::Create()
{
    // An already open device is left as it is and 0 is returned.
    if (m_hFile > 0)
        return 0;
    int fd = OpenPath(O_RDWR | O_CREAT);
    // Returns errno from the failed open, or ORBK_ERR_INVALID_HANDLE when errno is 0.
    if (fd <= 0)
        return errno != 0 ? static_cast<unsigned int>(errno) : ORBK_ERR_INVALID_HANDLE;
    m_hFile = fd;
    m_uAccessPointer = 0;
    return 0;
}

unsigned int CFileDevice::Open()
{
    LogUnhandled("FileDevice", 53);
    return ORBK_ERR_NOT_SUPPORTED;
}

unsigned int CFileDevice::Delete()
{
    LogUnhandled("FileDevice", 63);
    return ORBK_ERR_NOT_SUPPORTED;
}

unsigned int CFileDevice::ReadAsync(void* pBuffer, unsigned int uCount, FILE_ACCESS_CALLBACK pCallback, void* pContext)
{
    (void)pBuffer;
    (void)uCount;
    (void)pCallback;
    (void)pContext;
    return ORBK_ERR_NOT_SUPPORTED;
}

unsigned int CFileDevice::WriteAsync(void* pBuffer, unsigned int uCount, FILE_ACCESS_CALLBACK pCallback, void* pContext)
{
    (void)pBuffer;
    (void)uCount;
    (void)pCallback;
    (void)pContext;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CFileDevice::ThreadRoutine(void* pParameter)
{
    ASYNC_REQUEST* request = static_cast<ASYNC_REQUEST*>(pParameter);
    if (!request)
        return ORBK_ERR_INVALID_PARAMETER;
    unsigned int done = 0;
    // The transfer uses the current file position, and done carries the bytes actually moved to
    // the callback.
    unsigned int result = request->ReadFlag ? Read(request->Buffer, request->Count, &done)
                                            : Write(request->Buffer, request->Count, &done);
    if (request->Callback)
        request->Callback(result, this, request->Context, request->Buffer, done);
    free(request);
    return result;
}

IFileDevice* CreateFileDevice(const CHAR16* pPath, unsigned int uAccess, unsigned int uShare, int iCreate)
{
    if (!pPath)
        return nullptr;
    CFileDevice* device = new CFileDevice(pPath, uAccess, uShare);
    if (!device)
        return nullptr;
    // Creation is tried only when the constructor's plain open failed.
    if (iCreate && device->GetDeviceHandle() < 1)
        device->Create();
    // The device is returned only with a usable descriptor above 0; otherwise it is deleted and
    // null is returned.
    if (device->GetDeviceHandle() > 0)
        return device;
    delete device;
    return nullptr;
}
