// CHostFSFileNode: one host file or directory, opened read-only and read with pread.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "HostFS/HostFS.h"
#include "Log.h"

using namespace FileSystem;

// Counts nodes that are constructed but not yet destroyed. The constructor raises it and the
// destructor lowers it, atomically, so nodes built and freed concurrently keep it exact.
std::atomic<int> CHostFSFileNode::s_iLive(0);

// Nodes built without an entry, such as the root or a parent from GetParentNode, get a zeroed
// record, so GetSize returns 0 for them.
CHostFSFileNode::CHostFSFileNode(const CString16& path, IFileNode* parent, const IFindHandle::_FILE_INFORMATION* entry)
    : IFileNode(parent, path, 0), m_sPath(path), m_iDescriptor(-1)
{
    if (entry)
        std::memcpy(&m_Entry, entry, sizeof(m_Entry));
    else
        std::memset(&m_Entry, 0, sizeof(m_Entry));
    s_iLive.fetch_add(1);
}

CHostFSFileNode::~CHostFSFileNode()
{
    if (m_iDescriptor >= 0)
        close(m_iDescriptor);
    m_iDescriptor = -1;
    s_iLive.fetch_sub(1);
}

static bool IsPlainEntry(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

// All arguments are ignored and files are always opened read-only. A second call on an open node
// returns 0 and keeps the first descriptor. Only regular files and directories can be opened.
UINT32 CHostFSFileNode::Open(UINT32, UINT32, void*, UINT32)
{
    if (m_iDescriptor >= 0)
        return 0;
    std::string path;
    if (!HostPathToUTF8(m_sPath, path) || path.empty() || path.size() >= PATH_MAX)
        return ORBK_ERR_INVALID_PARAMETER;
    // Looked at before it is opened: opening a FIFO would wait for a writer, and opening a
    // device can act on it.
    struct stat before;
    if (stat(path.c_str(), &before) != 0)
        return static_cast<UINT32>(errno);
    if (!IsPlainEntry(before.st_mode))
        return ORBK_ERR_ACCESS_DENIED;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return static_cast<UINT32>(errno);
    // The entry may have been swapped between the look and the open.
    struct stat after;
    if (fstat(fd, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
        !IsPlainEntry(after.st_mode)) {
        close(fd);
        return ORBK_ERR_ACCESS_DENIED;
    }
    m_iDescriptor = fd;
    return 0;
}

UINT32 CHostFSFileNode::Close()
{
    if (m_iDescriptor >= 0)
        close(m_iDescriptor);
    m_iDescriptor = -1;
    return 0;
}

// Returns the size recorded when the entry was enumerated, not the file's current size.
UINT64 CHostFSFileNode::GetSize()
{
    UINT64 size;
    std::memcpy(&size, reinterpret_cast<const UINT8*>(&m_Entry) + offsetof(IFindHandle::_FILE_INFORMATION, Size),
                sizeof(size));
    return size;
}

UINT32 CHostFSFileNode::SetSize(UINT64)
{
    LogUnhandled("HostFS", 33);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CHostFSFileNode::GetEnumerator(IEnumerator** enumerator)
{
    if (!enumerator)
        return ORBK_ERR_INVALID_PARAMETER;
    *enumerator = new CHostFSEnumerator(this);
    return *enumerator ? 0 : static_cast<UINT32>(ORBK_ERR_NO_MEMORY);
}

// Loops on pread until count bytes, the end of the file or an error. pread leaves the descriptor's
// file position alone, and EINTR is retried. *done reports the bytes read even when an error stops
// the loop. For example, asking for 4096 bytes where 1000 remain returns 0 with *done at 1000
// after a second pread returns 0.
UINT32 CHostFSFileNode::Read(void* buffer, UINT64 offset, UINT32 count, UINT32* done)
{
    if (done)
        *done = 0;
    if (m_iDescriptor < 0)
        return ORBK_ERR_INVALID_HANDLE;
    // A zero count succeeds before the buffer is checked, so a null buffer is accepted in that
    // case.
    if (count == 0)
        return 0;
    // The bound keeps offset plus count within the positive range of off_t for every pread
    // position.
    if (!buffer || offset > static_cast<UINT64>(INT64_MAX) - count)
        return ORBK_ERR_INVALID_PARAMETER;
    UINT8* bytes = static_cast<UINT8*>(buffer);
    UINT32 total = 0;
    UINT32 result = 0;
    while (total < count) {
        ssize_t n = pread(m_iDescriptor, bytes + total, count - total, static_cast<off_t>(offset + total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = static_cast<UINT32>(errno);
            break;
        }
        if (n == 0)
            break;
        total += static_cast<UINT32>(n);
    }
    if (done)
        *done = total;
    return result;
}
