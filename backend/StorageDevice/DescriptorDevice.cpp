// CDescriptorDevice: sector reads through a descriptor of its own.
#include "DescriptorDevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Reads through a bounce buffer aligned to at least 4096 bytes, as O_DIRECT descriptors require.
// It retries on EINTR and continues after short reads, and fills the caller's buffer only when
// every byte arrived. A read cut off at end of file answers ORBK_ERR_HANDLE_EOF; a failed one
// answers 0xFFFFFFFF and keeps errno in Error.
AlignedRead ReadAligned(int handle, UINT64 offset, void* buffer, UINT64 bytes, UINT64 sectorSize)
{
    AlignedRead read;
    void* aligned = nullptr;
    if (posix_memalign(&aligned, sectorSize < 4096 ? 4096 : sectorSize, bytes) != 0) {
        read.Result = ORBK_ERR_NO_MEMORY;
        return read;
    }
    ssize_t last = 0;
    while (read.Done < bytes) {
        last = pread(handle, static_cast<char*>(aligned) + read.Done, bytes - read.Done,
                     static_cast<off_t>(offset + read.Done));
        if (last < 0 && errno == EINTR)
            continue;
        if (last <= 0)
            break;
        read.Done += static_cast<UINT64>(last);
    }
    if (read.Done == bytes)
        std::memcpy(buffer, aligned, bytes);
    else if (last < 0)
        read.Error = errno;
    std::free(aligned);
    if (read.Done != bytes)
        read.Result = last < 0 ? 0xFFFFFFFFu : ORBK_ERR_HANDLE_EOF;
    return read;
}

CDescriptorDevice::CDescriptorDevice(const std::string& path)
{
    // These defaults stand unless the node shows otherwise: 512-byte sectors, and read-only, as
    // WriteAbsolute always refuses.
    m_Profile.BytesPerSector = 512;
    m_Profile.Kind = DEVICE_KIND_DISK;
    m_Profile.ReadOnly = 1;
    // Non-blocking, so that a node swapped in for the path cannot hold the opener; checked after.
    int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECT);
    // Some file systems reject O_DIRECT with EINVAL, so the open is then retried without it.
    if (handle < 0 && errno == EINVAL)
        handle = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0)
        return;
    // Only block devices and regular files are kept. For anything else the descriptor is closed
    // without being stored, so reads answer ORBK_ERR_INVALID_HANDLE.
    if (fstat(handle, &m_Status) != 0 || !(S_ISBLK(m_Status.st_mode) || S_ISREG(m_Status.st_mode))) {
        close(handle);
        return;
    }
    // Blocking mode is restored once the node is known, so later reads wait for data as usual.
    int flags = fcntl(handle, F_GETFL);
    if (flags >= 0)
        fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    UINT64 bytes = 0;
    if (S_ISBLK(m_Status.st_mode)) {
        int logical = 0;
        unsigned long long size = 0;
        // A logical sector size is taken only if it is a multiple of 512, such as 4096; otherwise
        // 512 stays.
        if (ioctl(handle, BLKSSZGET, &logical) == 0 && logical >= 512 && logical % 512 == 0)
            m_Profile.BytesPerSector = static_cast<UINT32>(logical);
        if (ioctl(handle, BLKGETSIZE64, &size) == 0)
            bytes = size;
    } else {
        bytes = static_cast<UINT64>(m_Status.st_size);
    }
    // Trailing bytes short of a whole sector are not counted: a 1000-byte file gives 1 sector of
    // 512.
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
    // Refuses transfers above 4 GiB, byte offsets that would pass the signed 64-bit range, and a
    // null buffer with a nonzero count.
    if (bytes > 0xFFFFFFFFull || sector > (0x7FFFFFFFFFFFFFFFull - bytes) / size || (bytes && !buffer))
        return ORBK_ERR_INVALID_PARAMETER;
    if (bytes == 0)
        return 0;
    return ReadAligned(m_Handle, sector * size, buffer, bytes, size).Result;
}

UINT32 CDescriptorDevice::WriteAbsolute(UINT64, void*, UINT32) { return ORBK_ERR_ACCESS_DENIED; }

int CDescriptorDevice::GetSections(std::vector<UINT8>&) { return 0; }

INT64 CDescriptorDevice::GetDeviceHandle() { return m_Handle; }
