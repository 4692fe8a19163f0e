// CDiskDevice: whole-sector transfers on a Linux block device node.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "BitService.h"
#include "CacheDevice.h"
#include "DescriptorDevice.h"
#include "DiskDevice.h"
#include "Log.h"
#include "Utf8Convert.h"

namespace {

// Bit 31 asks for reading and bit 30 for writing. Both give O_RDWR, write alone gives O_WRONLY,
// and anything else, including neither, gives O_RDONLY.
int OpenFlags(UINT32 access)
{
    const UINT32 read = 0x80000000u, write = 0x40000000u;
    if ((access & read) && (access & write))
        return O_RDWR | O_CLOEXEC;
    if (access & write)
        return O_WRONLY | O_CLOEXEC;
    return O_RDONLY | O_CLOEXEC;
}

// Accepts positive multiples of 512: 4096 passes, while 0 and 520 do not.
bool UsableSectorSize(long long size) { return size > 0 && size % 512 == 0; }

// Appends a small sysfs text file as narrow text; false when it cannot be opened.
bool AppendSysfsText(const char* path, CString16& text)
{
    // A failed open returns false. A later read error only ends the loop and still returns true
    // with the text gathered so far.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[256];
    for (;;) {
        // At most 255 bytes per read, so the terminator always fits in the 256-byte chunk.
        ssize_t got = read(fd, chunk, 255);
        if (got <= 0)
            break;
        chunk[got] = 0;
        text += chunk;
    }
    close(fd);
    return true;
}

}  // namespace

CDiskDevice::CDiskDevice(const CHAR16* path, int, UINT32 access, UINT32 share, int creation)
    : m_dwOpened(0), m_dwAccess(access), m_dwShare(share), m_iCreation(creation), m_dwSectorShift(0), m_hFile(-1),
      m_hDirect(-1)
{
    CString16 name(path ? path : u"");
    // The profile's name: the path, at most 255 units and the terminator.
    int units = name.Count() > 255 ? 255 : name.Count();
    CHAR16 profileName[256] = {};
    if (units > 0)
        std::memcpy(profileName, name.m_pData, units * sizeof(CHAR16));
    std::memcpy(m_Profile.Name, profileName, sizeof(profileName));

    OpenDevice();

    UINT32 bytesPerSector = 512;
    UINT64 totalBytes = 0;
    UINT32 cylinders = 0, heads = 0, sectorsPerTrack = 0;
    // Descriptor 0 counts as not open here, as everywhere in this class. All queries are then
    // skipped and the profile keeps 512-byte sectors with zero size and geometry.
    if (m_hFile > 0) {
        int logical = 0;
        unsigned int physical = 0;
        // The logical sector size is preferred, the physical one is the fallback, and 512 is kept
        // if neither is usable.
        if (ioctl(static_cast<int>(m_hFile), BLKSSZGET, &logical) == 0 && UsableSectorSize(logical))
            bytesPerSector = static_cast<UINT32>(logical);
        else if (ioctl(static_cast<int>(m_hFile), BLKPBSZGET, &physical) == 0 && UsableSectorSize(physical))
            bytesPerSector = physical;
        unsigned long long size = 0;
        if (ioctl(static_cast<int>(m_hFile), BLKGETSIZE64, &size) == 0)
            totalBytes = size;
        struct hd_geometry geometry;
        std::memset(&geometry, 0, sizeof(geometry));
        if (ioctl(static_cast<int>(m_hFile), HDIO_GETGEO, &geometry) == 0) {
            cylinders = geometry.cylinders;
            heads = geometry.heads;
            sectorsPerTrack = geometry.sectors;
        }
    }
    m_Profile.BytesPerSector = bytesPerSector;
    // Only whole sectors count: 1,000,000,000 bytes at 512 per sector give 1,953,125 sectors, and
    // any partial tail is dropped.
    m_Profile.TotalSectors = totalBytes / bytesPerSector;
    m_Profile.Cylinders = cylinders;
    m_Profile.Heads = heads;
    m_Profile.SectorsPerTrack = sectorsPerTrack;
    m_dwSectorShift = ServiceBitGetValueShift(bytesPerSector);
    // The device is marked read-only unless the write bit was asked for.
    m_Profile.ReadOnly = (access & 0x40000000u) ? 0 : 1;
    m_Profile.CreationValue = static_cast<UINT8>(creation & 0xFF);
    m_Profile.Kind = DEVICE_KIND_DISK;
    m_Profile.SubKind = 0;
    m_Profile.Reserved = 0;
    m_Profile.MembersReady = 0;
    m_Profile.DiskIndex = 0;
    m_Profile.Attributes = 0;
    m_Profile.SectionCount = 0;

    ReadDescription(name);
}

CDiskDevice::~CDiskDevice()
{
    if (m_hDirect >= 0)
        close(m_hDirect);
    m_hDirect = -1;
    if (m_hFile > 0)
        close(static_cast<int>(m_hFile));
    m_hFile = -1;
    m_dwOpened = 0;
}

// Only block devices and regular files are opened: a FIFO would block its opener and a character
// device may act on being opened. The path is checked before the open and the descriptor after it
// (the open is non-blocking, so a node swapped in between cannot hold the caller).
static bool IsTransferNode(const struct stat& status) { return S_ISBLK(status.st_mode) || S_ISREG(status.st_mode); }

void CDiskDevice::OpenDevice()
{
    // State is reset first, so each early return below leaves the device marked unopened.
    m_hFile = -1;
    m_dwOpened = 0;
    CHAR16 text[256];
    // The path comes from the profile name, with a terminator forced at its last unit.
    std::memcpy(text, m_Profile.Name, sizeof(text));
    text[255] = 0;
    CString16 path(text);
    // A path that does not convert exactly or does not fit is not opened: it would name another node.
    std::string narrowText;
    if (path.Empty() || !Utf16ToUtf8Strict(path.m_pData, narrowText) || narrowText.empty() ||
        narrowText.size() >= PATH_MAX)
        return;
    const char* narrow = narrowText.c_str();
    struct stat status;
    if (stat(narrow, &status) != 0)
        return;
    int fd = -1;
    if (IsTransferNode(status))
        fd = open(narrow, OpenFlags(m_dwAccess) | O_NONBLOCK);
    // The descriptor's own node is checked again, so a path swapped to a FIFO or character device
    // between stat and open is closed here.
    if (fd >= 0 && (fstat(fd, &status) != 0 || !IsTransferNode(status))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        // Only a wrong node type is logged; a failed open of a block device or file returns
        // without a message.
        if (!IsTransferNode(status)) {
            CString16 message;
            message.Format(u"Device %s is neither a block device nor a file.\r\n", static_cast<CHAR16*>(path));
            LogWrite(LOG_TAG_ERROR, 0, &message);
        }
        return;
    }
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted only for the open, so transfers on the kept descriptor block as
    // usual.
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_hFile = fd;
    if (m_hFile > 0)
        m_dwOpened = 1;
}

void CDiskDevice::ReadDescription(const CString16& path)
{
    // Only the last path component names the sysfs entry: /dev/sda gives sda, and so
    // /sys/block/sda/device/vendor. A name that fails conversion is left empty.
    CString16 last = path.Has(u'/') ? path.RightSideFromRight(u'/') : path;
    char name[512];
    if (last.ToANSI(name, sizeof(name)) < 0)
        name[0] = 0;
    char vendorPath[600];
    char modelPath[600];
    snprintf(vendorPath, sizeof(vendorPath), "/sys/block/%s/device/vendor", name);
    snprintf(modelPath, sizeof(modelPath), "/sys/block/%s/device/model", name);

    CString16 description(u"");
    // A missing file is logged but is not fatal. The description holds the vendor text and then
    // the model text, whichever could be read.
    if (!AppendSysfsText(vendorPath, description)) {
        CString16 text;
        CString16 shown(vendorPath);
        text.Format(u"Query vendor of device %s fail.\r\n", static_cast<CHAR16*>(shown));
        LogWrite(LOG_TAG_ERROR, 0, &text);
    }
    if (!AppendSysfsText(modelPath, description)) {
        CString16 text;
        CString16 shown(modelPath);
        text.Format(u"Query model or device %s fail.\r\n", static_cast<CHAR16*>(shown));
        LogWrite(LOG_TAG_ERROR, 0, &text);
    }
    m_sDescription = description;
    CString16 text;
    text.Format(u"Device desc %s.\r\n", static_cast<CHAR16*>(m_sDescription));
    LogWrite(LOG_TAG_INFO, 0, &text);
}

UINT32 CDiskDevice::Transfer(UINT64 sector, void* buffer, UINT32 count, bool toDevice)
{
    if (!m_dwOpened)
        return ORBK_ERR_INVALID_HANDLE;
    UINT64 bytesPerSector = m_Profile.BytesPerSector;
    UINT64 bytes = static_cast<UINT64>(count) * bytesPerSector;
    // The byte count must fit in 32 bits, and the end offset (sector times size, plus bytes) must
    // stay within a signed 64-bit offset. For example, 8 sectors of 512 give 4096 bytes.
    if (bytes > 0xFFFFFFFFull || sector > (0x7FFFFFFFFFFFFFFFull - bytes) / bytesPerSector || (bytes != 0 && !buffer))
        return ORBK_ERR_INVALID_PARAMETER;
    if (bytes == 0)
        return 0;
    off_t offset = static_cast<off_t>(sector * bytesPerSector);
    char* data = static_cast<char*>(buffer);
    int fd = static_cast<int>(m_hFile);

    UINT64 done = 0;
    INT64 last = 0;
    // The lock is held across the whole loop, so the pieces of one transfer do not interleave with
    // another transfer on the same device.
    m_DeviceLock.Acquire();
    while (done < bytes) {
        off_t at = offset + static_cast<off_t>(done);
        // A short transfer resumes from where it stopped, and EINTR simply repeats the call.
        ssize_t moved = toDevice ? pwrite(fd, data + done, bytes - done, at) : pread(fd, data + done, bytes - done, at);
        if (moved < 0 && errno == EINTR)
            continue;
        last = moved;
        if (moved <= 0)
            break;
        done += static_cast<UINT64>(moved);
    }
    m_DeviceLock.Release();
    if (done == bytes)
        return 0;
    // Fewer bytes than asked (the end of the device) or an error: never a success.
    return last < 0 ? 0xFFFFFFFFu : ORBK_ERR_HANDLE_EOF;
}

UINT32 CDiskDevice::ReadAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    UINT32 result = Transfer(sector, buffer, count, false);
    // Reads log both failure kinds, while WriteAbsolute returns the same codes without a message.
    if (result == 0xFFFFFFFFu || result == ORBK_ERR_HANDLE_EOF) {
        CString16 name;
        GetDeviceName(name);
        CString16 text;
        text.Format(u"Read device %s fail with error code %XH.\r\n", static_cast<CHAR16*>(name), result);
        LogWrite(LOG_TAG_INFO, 0, &text);
    }
    return result;
}

UINT32 CDiskDevice::WriteAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    return Transfer(sector, buffer, count, true);
}

bool CDiskDevice::OpenDirect()
{
    // m_hDirect is -1 when not yet tried and -2 once the O_DIRECT open failed with EINVAL, which
    // is not retried until Restart. Otherwise it holds a descriptor.
    if (m_hDirect >= 0)
        return true;
    if (m_hDirect == -2 || m_hFile <= 0)
        return false;
    // The held descriptor's own node, whatever its path names now.
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", static_cast<int>(m_hFile));
    // Reopening through /proc/self/fd reaches the node that the held descriptor refers to. The
    // device, inode and rdev comparison below confirms it is that same node.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECT);
    if (fd < 0) {
        if (errno == EINVAL)
            m_hDirect = -2;
        return false;
    }
    struct stat held, opened;
    if (fstat(fd, &opened) != 0 || fstat(static_cast<int>(m_hFile), &held) != 0 || opened.st_dev != held.st_dev ||
        opened.st_ino != held.st_ino || opened.st_rdev != held.st_rdev) {
        close(fd);
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_hDirect = fd;
    return true;
}

UINT32 CDiskDevice::ReadDirect(UINT64 sector, void* buffer, UINT32 count)
{
    if (!m_dwOpened)
        return ORBK_ERR_INVALID_HANDLE;
    const UINT64 size = m_Profile.BytesPerSector;
    const UINT64 bytes = static_cast<UINT64>(count) * size;
    if (bytes > 0xFFFFFFFFull || sector > (0x7FFFFFFFFFFFFFFFull - bytes) / size || (bytes != 0 && !buffer))
        return ORBK_ERR_INVALID_PARAMETER;
    if (bytes == 0)
        return 0;
    AlignedRead read;
    bool refused = false;
    m_DeviceLock.Acquire();
    // OpenDirect sets m_hDirect, so it runs under the same lock as the read.
    if (OpenDirect()) {
        read = ReadAligned(m_hDirect, sector * size, buffer, bytes, size);
        // A file system that takes the open but not the alignment of this read.
        refused = read.Done == 0 && read.Result == 0xFFFFFFFFu && read.Error == EINVAL;
    } else {
        read.Result = 0xFFFFFFFFu;
        read.Error = errno;
        refused = m_hDirect == -2;
    }
    m_DeviceLock.Release();
    // Success and an out-of-memory result are returned as they are, with no buffered fallback.
    if (read.Result == 0 || read.Result == ORBK_ERR_NO_MEMORY)
        return read.Result;
    // Only a refused direct path falls back to the ordinary read, after the lock is released,
    // because ReadAbsolute takes the lock again through Transfer.
    if (refused)
        return ReadAbsolute(sector, buffer, count);
    CString16 name;
    GetDeviceName(name);
    CString16 text;
    text.Format(u"Direct read of device %s fail with error %d.\r\n", static_cast<CHAR16*>(name), read.Error);
    LogWrite(LOG_TAG_INFO, 0, &text);
    return read.Result;
}

// Both descriptors are closed and the device is reopened from its profile name under the lock.
// m_hDirect returns to -1, so even a refused direct path is tried again, and 0 is returned
// whatever the reopen gave.
UINT32 CDiskDevice::Restart()
{
    m_DeviceLock.Acquire();
    if (m_hDirect >= 0)
        close(m_hDirect);
    m_hDirect = -1;
    if (m_hFile > 0)
        close(static_cast<int>(m_hFile));
    OpenDevice();
    m_DeviceLock.Release();
    return 0;
}

int CDiskDevice::GetProfile(_DEVICE_PROFILE* profile) { return CCommonBlockDevice::GetProfile(profile); }

// One section spans the whole disk: 1000 sectors give Length 1000 and MemberLast 999, and an empty
// disk gives 0 for both.
int CDiskDevice::GetSections(std::vector<UINT8>& sections)
{
    AppendSectionHeader(sections, DEVICE_KIND_DISK, 1);
    _STORAGE_SECTION_ENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.Type = 1;
    entry.Member = nullptr;
    entry.DiskIndex = m_Profile.DiskIndex;
    entry.MemberNumber = 0;
    entry.LogicalStart = 0;
    entry.Length = m_Profile.TotalSectors;
    entry.MemberStart = 0;
    entry.MemberLast = m_Profile.TotalSectors ? m_Profile.TotalSectors - 1 : 0;
    AppendSectionEntry(sections, entry);
    return 1;
}

INT64 CDiskDevice::GetDeviceHandle() { return m_hFile; }

UINT32 CDiskDevice::InitializeDeviceDetail() { return 0; }

IBlockDevice* CreateDiskDevice(const CHAR16* path, int index, UINT32 access, UINT32 share, int creation,
                               UINT32 cacheUnit, UINT32 cacheCount, void* provider, void* context, int cacheFlag)
{
    CDiskDevice* disk = new CDiskDevice(path, index, access, share, creation);
    if (!disk)
        return nullptr;
    // A disk whose node could not be opened is released and null is returned, so callers never get
    // an unopened device.
    if (disk->GetDeviceHandle() <= 0) {
        disk->IObject::Release();
        return nullptr;
    }
    // With no cache count the bare disk is returned; otherwise the disk is wrapped in a cache
    // device.
    if (cacheCount == 0)
        return disk;
    if (cacheUnit == 0)
        LogAssert("BlockDeviceLinux", 369);
    // The callback chooses the cache's bucket of a window, the flag is the number of buckets.
    CCacheDevice* cache = new CCacheDevice(reinterpret_cast<CACHE_HASH_ROUTINE>(provider), context, cacheFlag, disk,
                                           cacheUnit, cacheCount);
    // The cache device holds the disk from here on.
    disk->IObject::Release();
    // A cache left without a holder is released and null is returned.
    if (cache && !cache->HasHolder()) {
        cache->IObject::Release();
        return nullptr;
    }
    return cache;
}
