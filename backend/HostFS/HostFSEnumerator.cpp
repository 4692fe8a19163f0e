// CHostFSEnumerator and HandleEnumPath: reading a host directory one entry at a time.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "FileSystemManager/FixedText.h"
#include "HostFS/HostFS.h"
#include "Log.h"
#include "TimeConvert.h"

using namespace FileSystem;

namespace {

// Capacity in UTF-16 units of the fixed name and path records. HandleEnumPath refuses a path whose
// record length reaches 260, and GetItem refuses a path longer than 259 units.
constexpr int kNameUnits = 260;

// Turns a seconds count from a stat record into the _FILETIME that the entry records carry. The
// value is held in a local long so that its address can be passed to Time_tToFileTime.
_FILETIME HostTime(long seconds)
{
    _FILETIME time;
    Time_tToFileTime(&seconds, 0, &time);
    return time;
}

}  // namespace

// Fills up to request->Count records from the host directory named by request->Path. When
// StreamState is 2 it resumes from the DIR* carried in request->Stream; otherwise it opens the
// directory. Once a DIR* exists, it is handed back through *stream on every return, including
// refusals and the end of the directory, and it is never closed here. The caller owns it and must
// pass it back or close it. Each filled record lowers request->Count by one.
UINT32 HandleEnumPath(_PACKAGE_ENUM_PATH* request, _FILE_INFORMATION2* entries, UINT32* filled, UINT64* stream)
{
    // Outputs are cleared first, so an early return leaves *filled at 0 and *stream at 0 unless
    // they are set later.
    if (!request || !filled || !stream)
        return ORBK_ERR_INVALID_PARAMETER;
    *filled = 0;
    *stream = 0;
    // The count is read once to size the zeroed buffer. The loop counts down request->Count
    // itself, so *filled always stays below this original count.
    UINT8 count = request->Count;
    if (count && !entries)
        return ORBK_ERR_INVALID_PARAMETER;
    if (count)
        std::memset(entries, 0, static_cast<size_t>(count) * sizeof(_FILE_INFORMATION2));

    // The stream travels as an integer field holding the DIR* pointer. State 2 marks a stream left
    // open by an earlier call.
    DIR* directory =
        request->StreamState == 2 ? reinterpret_cast<DIR*>(static_cast<uintptr_t>(request->Stream)) : nullptr;
    // The path whole or not at all: a cut path would name another directory.
    std::string base;
    // On refusal, a stream that is already open is still returned, so the caller does not lose the
    // DIR* it has to close.
    if (RecordTextLength(request->Path, kNameUnits) >= kNameUnits ||
        !HostPathToUTF8(FixedText(request->Path, kNameUnits), base) || base.empty() || base.size() >= PATH_MAX) {
        *stream = reinterpret_cast<uintptr_t>(directory);
        return ORBK_ERR_INVALID_PARAMETER;
    }

    if (!directory) {
        directory = opendir(base.c_str());
        if (!directory) {
            // The caller reports the code; a client may name such a directory again and again.
            int error = errno;
            // Maps an errno of 0 to ORBK_ERR_INTERNAL, so a failed open never reports success.
            return error ? static_cast<UINT32>(error) : static_cast<UINT32>(ORBK_ERR_INTERNAL);
        }
    }

    UINT32 result = 0;
    while (request->Count > 0) {
        // readdir returns null both at the end and on error, and only errno tells the two apart.
        // The end is reported as ORBK_ERR_NOT_FOUND even when some records were filled; *filled
        // says how many.
        errno = 0;
        struct dirent* item = readdir(directory);
        if (!item) {
            result = errno ? static_cast<UINT32>(errno) : static_cast<UINT32>(ORBK_ERR_NOT_FOUND);
            break;
        }
        // "." and ".." are skipped without using up the count.
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;

        CString16 name;
        // When FromUTF8 yields nothing, the entry is still listed, under a fixed placeholder name.
        if (name.FromUTF8(item->d_name) == 0)
            name = u"Unrecognizable filename";

        // Joining to the root uses a single slash: base "/" and entry "a" give "/a", while base
        // "/x" gives "/x/a".
        std::string path = base == "/" ? std::string("/") + item->d_name : base + "/" + item->d_name;
        struct stat status;
        if (stat(path.c_str(), &status) != 0) {
            // Listed all the same (a dangling link, an entry removed meanwhile), without its status.
            int error = errno;
            CString16 text;
            text.Format(u"No status for an entry (error %d).\r\n", error);
            LogWrite(LOG_TAG_INFO, 0, &text);
            // With a zeroed status the entry shows size 0, zero times and no directory bit.
            std::memset(&status, 0, sizeof(status));
        }

        _FILE_INFORMATION2 entry;
        std::memset(&entry, 0, sizeof(entry));
        // Only the directory bit is derived from the mode; no other attribute is set.
        entry.Attributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
        entry.Size = static_cast<UINT64>(status.st_size);
        entry.CreationTime = HostTime(status.st_ctime);
        entry.LastAccessTime = HostTime(status.st_atime);
        entry.LastWriteTime = HostTime(status.st_mtime);
        entry.Type = IFindHandle::FS_TYPE_LINUX;
        RecordTextSet(entry.Name, kNameUnits, name);
        std::memcpy(&entries[*filled], &entry, sizeof(entry));

        ++*filled;
        --request->Count;
    }
    *stream = reinterpret_cast<uintptr_t>(directory);
    return result;
}

// A null m_pStream means the next GetItem opens the directory afresh. A null directory node makes
// the enumerator walk "/".
CHostFSEnumerator::CHostFSEnumerator(CHostFSFileNode* directory)
    : m_pDirectory(directory), m_sPath(directory ? directory->GetPath() : CString16(u"/")), m_pStream(nullptr),
      m_pOwnedChild(nullptr)
{
    std::memset(&m_Current, 0, sizeof(m_Current));
}

// Both the node the enumerator still owns and any open directory stream are given up here.
CHostFSEnumerator::~CHostFSEnumerator()
{
    DropOwnedChild();
    if (m_pStream)
        closedir(m_pStream);
    m_pStream = nullptr;
}

// Deletes the object, so an enumerator must have been created with new, as GetEnumerator does.
void CHostFSEnumerator::Release() { delete this; }

void CHostFSEnumerator::DropOwnedChild()
{
    // Only the node's own count: the directory's chain is not the enumerator's to give back.
    if (m_pOwnedChild)
        m_pOwnedChild->ReleaseSelf();
    m_pOwnedChild = nullptr;
}

// Reads exactly one entry per call through HandleEnumPath with Count 1, threading the DIR* through
// m_pStream. StreamState is 1 on the first call and 2 afterwards. At the end of the directory the
// result is ORBK_ERR_NOT_FOUND. The stream is not rewound, so every caller continues from wherever
// the previous call stopped.
UINT32 CHostFSEnumerator::GetItem(IFindHandle::_FILE_INFORMATION* record)
{
    int units = m_sPath.Count();
    if (units > kNameUnits - 1)
        return ORBK_ERR_INVALID_PARAMETER;

    _PACKAGE_ENUM_PATH request;
    std::memset(&request, 0, sizeof(request));
    request.Size = sizeof(_PACKAGE_ENUM_PATH);
    request.Header0 = 10;
    request.Header1 = 0;
    request.Header2 = 1;
    request.Count = 1;
    RecordTextSet(request.Path, kNameUnits, m_sPath);
    request.Stream = reinterpret_cast<uintptr_t>(m_pStream);
    request.StreamState = m_pStream ? 2 : 1;

    CString16 text;
    text.Format(u"Path = %s.\r\n", static_cast<CHAR16*>(m_sPath));
    LogWrite(LOG_TAG_INFO, 0, &text);

    _FILE_INFORMATION2 entry;
    UINT32 filled = 0;
    UINT64 stream = 0;
    // m_pStream is taken back before the result is checked. The DIR* therefore survives an error
    // or the end of the listing and is closed by the destructor.
    UINT32 result = HandleEnumPath(&request, &entry, &filled, &stream);
    m_pStream = reinterpret_cast<DIR*>(static_cast<uintptr_t>(stream));
    if (result != 0)
        return result;

    IFindHandle::_FILE_INFORMATION info;
    std::memset(&info, 0, sizeof(info));
    // Only the low 14 attribute bits fit into the 16-bit field of the caller's record.
    info.Attributes = static_cast<UINT16>(entry.Attributes & 0x3FFF);
    info.Size = entry.Size;
    info.CreationTime = entry.CreationTime;
    info.LastAccessTime = entry.LastAccessTime;
    info.LastWriteTime = entry.LastWriteTime;
    info.FileSystemType = entry.Type;
    if (entry.Type >= IFindHandle::FS_TYPE_NTFS && entry.Type <= IFindHandle::FS_TYPE_LINUX) {
        // The per-type part has the same layout in both records.
        std::memcpy(info.Detail.Raw, entry.Detail, sizeof(entry.Detail));
    } else {
        CString16 unknown;
        unknown.Format(u"Unknown File System type %d.\r\n", static_cast<int>(entry.Type));
        LogWrite(LOG_TAG_ERROR, 0, &unknown);
    }
    // The short name is copied as well, but HandleEnumPath never sets it, so it stays empty for
    // host entries.
    RecordTextSet(info.Name, kNameUnits, FixedText(entry.Name, kNameUnits));
    RecordTextSet(info.ShortName, 13, FixedText(entry.ShortName, 13));
    // A null record still uses up one entry of the stream.
    if (record)
        std::memcpy(record, &info, sizeof(info));
    return 0;
}

// Builds a node for m_Current below this directory: "/a" and "b" give "/a/b", and "/" and "b" give
// "/b". When owned is set, the enumerator keeps the node and gives up the one it held before. The
// pointer handed to the caller is that same node, which the enumerator gives up on its next owned
// hand-out or on destruction.
UINT32 CHostFSEnumerator::HandOutChild(bool owned, IFileNode** child)
{
    CString16 path(m_sPath);
    if (!(m_sPath == u"/"))
        path += u"/";
    path += FixedText(m_Current.Name, kNameUnits);
    CHostFSFileNode* node = new CHostFSFileNode(path, m_pDirectory, &m_Current);
    if (!node)
        return ORBK_ERR_NO_MEMORY;
    if (owned) {
        DropOwnedChild();
        m_pOwnedChild = node;
    }
    if (child)
        *child = node;
    return 0;
}

// Reads entries until one matches. With exact set, a match needs the same length and the same
// units. Otherwise the entry name only has to start with name, so an empty name matches the very
// next entry. The search continues from the current stream position and returns GetItem's error,
// ORBK_ERR_NOT_FOUND at the end. For example, with name "ab" and entries "x" then "abc", a prefix
// search stops at "abc" while an exact search reads on.
UINT32 CHostFSEnumerator::GetChild(const CHAR16* name, IFileNode** child, int exact)
{
    if (child)
        *child = nullptr;
    if (!name)
        name = u"";
    int length = CString16::GetCount(name);
    for (;;) {
        UINT32 result = GetItem(&m_Current);
        if (result != 0)
            return result;
        int current = static_cast<int>(RecordTextLength(m_Current.Name, kNameUnits));
        bool match = exact ? current == length : current >= length;
        if (match && length > 0) {
            // A match at this point already means length is at most the entry's length, which
            // keeps the compare inside the copied units. Two bytes are compared for each CHAR16.
            CHAR16 units[kNameUnits];
            std::memcpy(units, m_Current.Name, sizeof(units));
            match = std::memcmp(units, name, static_cast<size_t>(length) * 2) == 0;
        }
        if (match)
            break;
    }
    // An exact search without an output pointer only reports that the name exists and creates no
    // node.
    if (exact && !child)
        return 0;
    return HandOutChild(!exact, child);
}

// Advances one entry, and the enumerator keeps ownership of the node it hands out.
UINT32 CHostFSEnumerator::GetNext(IFileNode** child)
{
    if (child)
        *child = nullptr;
    UINT32 result = GetItem(&m_Current);
    if (result != 0)
        return result;
    return HandOutChild(true, child);
}

// The enumerator only reads. This method and the three that follow log and refuse with
// ORBK_ERR_NOT_SUPPORTED.
UINT32 CHostFSEnumerator::GetObject(IFileNode** node)
{
    if (node)
        *node = nullptr;
    LogUnhandled("BaseMethod", 408);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CHostFSEnumerator::InsertChild(IFileNode*, CString16&)
{
    LogUnhandled("BaseMethod", 402);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CHostFSEnumerator::RemoveChild(IFileNode*)
{
    LogUnhandled("BaseMethod", 396);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CHostFSEnumerator::RenameChild(IFileNode*, const CHAR16*)
{
    LogUnhandled("BaseMethod", 390);
    return ORBK_ERR_NOT_SUPPORTED;
}

// Gives the name of the entry last read by GetNext or GetChild. Before the first read it is empty,
// because the constructor zeroes m_Current.
UINT32 CHostFSEnumerator::GetCurrentEntryName(CString16& name)
{
    name = FixedText(m_Current.Name, kNameUnits);
    return 0;
}

// Copies the record of the last entry read; the node argument is ignored.
UINT32 CHostFSEnumerator::GetCurrentEntryInformation(IFileNode*, IFindHandle::_FILE_INFORMATION* info)
{
    if (info)
        std::memcpy(info, &m_Current, sizeof(m_Current));
    return 0;
}
