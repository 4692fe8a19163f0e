// CDescriptorDevice: sector reads through a descriptor of its own.
#include "DescriptorDevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

CDescriptorDevice::CDescriptorDevice(const std::string& path)
{
    m_Profile.BytesPerSector = 512;
    m_Profile.Kind = DEVICE_KIND_DISK;
    m_Profile.ReadOnly = 1;
    // Non-blocking, so that a node swapped in for the path cannot hold the opener; checked after.
    int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECT);
    if (handle < 0 && errno == EINVAL)
        handle = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0)
        return;
    if (fstat(handle, &m_Status) != 0 || !(S_ISBLK(m_Status.st_mode) || S_ISREG(m_Status.st_mode))) {
        close(handle);
        return;
    }
    int flags = fcntl(handle, F_GETFL);
    if (flags >= 0)
        fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    UINT64 bytes = 0;
    if (S_ISBLK(m_Status.st_mode)) {
        int logical = 0;
        unsigned long long size = 0;
        if (ioctl(handle, BLKSSZGET, &logical) == 0 && logical >= 512 && logical % 512 == 0)
            m_Profile.BytesPerSector = static_cast<UINT32>(logical);
        if (ioctl(handle, BLKGETSIZE64, &size) == 0)
            bytes = size;
    } else {
        bytes = static_cast<UINT64>(m_Status.st_size);
    }
    m_Profile.TotalSectors = bytes / m_Profile.BytesPerSector;
    m_Handle = handle;
}

CDescriptorDevice::~CDescriptorDevice()
{
    if (m_Handle >= 0)
        close(m_Handle);
}

UINT32 CDescriptorDevice::ReadAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    if (m_Handle < 0)
        return ORBK_ERR_INVALID_HANDLE;
    const UINT64 size = m_Profile.BytesPerSector;
    const UINT64 bytes = static_cast<UINT64>(count) * size;
    if (bytes > 0xFFFFFFFFull || sector > (0x7FFFFFFFFFFFFFFFull - bytes) / size || (bytes && !buffer))
        return ORBK_ERR_INVALID_PARAMETER;
    if (bytes == 0)
        return 0;
    // Reads past the cache need a buffer aligned to the sector size.
    void* aligned = nullptr;
    if (posix_memalign(&aligned, size < 4096 ? 4096 : size, bytes) != 0)
        return ORBK_ERR_NO_MEMORY;
    UINT64 done = 0;
    ssize_t last = 0;
    while (done < bytes) {
        last =
            pread(m_Handle, static_cast<char*>(aligned) + done, bytes - done, static_cast<off_t>(sector * size + done));
        if (last < 0 && errno == EINTR)
            continue;
        if (last <= 0)
            break;
        done += static_cast<UINT64>(last);
    }
    if (done == bytes)
        std::memcpy(buffer, aligned, bytes);
    std::free(aligned);
    if (done == bytes)
        return 0;
    return last < 0 ? 0xFFFFFFFFu : ORBK_ERR_HANDLE_EOF;
}

UINT32 CDescriptorDevice::WriteAbsolute(UINT64, void*, UINT32) { return ORBK_ERR_ACCESS_DENIED; }

int CDescriptorDevice::GetSections(std::vector<UINT8>&) { return 0; }

INT64 CDescriptorDevice::GetDeviceHandle() { return m_Handle; }
