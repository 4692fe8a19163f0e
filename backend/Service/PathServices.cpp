// _11 and _19: host directory listings in batches, and the kind of a host path.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceCommands.h"
#include "FileSystemManager/FileSystemManager.h"
#include "HostFS/HostFS.h"
#include "Log.h"
#include "ObjectService.h"
#include "Service/ServiceFrame.h"

using namespace FileSystem;

// Writes the handle as quoted uppercase hex and fills the rest with zeros. Example: 0x1A2B becomes
// "1A2B" in quotes, 6 characters. Sixteen digits and two quotes take 18, which leaves the last
// byte NUL.
void WritePathHandle(char (&text)[19], UINT64 handle)
{
    char buffer[24];
    std::snprintf(buffer, sizeof(buffer), "\"%llX\"", static_cast<unsigned long long>(handle));
    std::memset(text, 0, sizeof(text));
    std::memcpy(text, buffer, std::strlen(buffer));
}

// The reverse of WritePathHandle, accepting digits in either case. Any other shape yields 0, which
// EnumPath takes as no open listing.
UINT64 ReadPathHandle(const char (&text)[19])
{
    if (text[0] != '"')
        return 0;
    UINT64 value = 0;
    int digits = 0;
    int position = 1;
    for (; position < 19; ++position) {
        char c = text[position];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            break;
        // More than 16 digits would not fit in 64 bits.
        if (++digits > 16)
            return 0;
        value = (value << 4) | static_cast<UINT64>(digit);
    }
    // A closing quote must follow the digits within the field; when the digits run to the end
    // there is none.
    if (digits == 0 || position >= 19 || text[position] != '"')
        return 0;
    // After the quote, only a NUL or the end of the field may follow.
    if (position + 1 < 19 && text[position + 1] != 0)
        return 0;
    return value;
}

namespace {

void FillEntry(_FILE_INFORMATION& entry, const IFindHandle::_FILE_INFORMATION& info)
{
    CHAR16 name[260];
    // The name goes through a full-size local buffer. RecordTextSet stores at most 259 units, so
    // the 260-unit field keeps room for a NUL; the short name likewise keeps 12 of 13.
    std::memcpy(name, info.Name, sizeof(name));
    RecordTextSet(entry.FileName, 260, name, 259);
    CHAR16 shortName[13];
    std::memcpy(shortName, info.ShortName, sizeof(shortName));
    RecordTextSet(entry.DOSCompatibleFileName, 13, shortName, 12);
    entry.FileSize = info.Size;
    entry.CreationTime = info.CreationTime;
    entry.LastAccessTime = info.LastAccessTime;
    entry.LastWriteTime = info.LastWriteTime;
    // Only the low 14 attribute bits are passed on.
    entry.Attributes = static_cast<UINT32>(info.Attributes & 0x3FFF);
    // Only the detail block of the reported file system is copied. An unknown type is logged and
    // its detail is not written.
    switch (info.FileSystemType) {
    case IFindHandle::FS_TYPE_NTFS:
        entry.NTFS.FileRecordIndex = info.Detail.NTFS.FileRecordIndex;
        entry.NTFS.UsedCount = info.Detail.NTFS.UsedCount;
        break;
    case IFindHandle::FS_TYPE_FAT:
        entry.FAT.FirstCluster = info.Detail.FAT.FirstCluster;
        break;
    case IFindHandle::FS_TYPE_HFS:
        entry.HFS.FileType = info.Detail.HFS.FileType;
        entry.HFS.CreatorType = info.Detail.HFS.CreatorType;
        entry.HFS.FinderFlags = info.Detail.HFS.FinderFlags;
        break;
    case IFindHandle::FS_TYPE_LINUX:
        entry.Linux.SerialNumber = info.Detail.Linux.SerialNumber;
        entry.Linux.LinkCount = info.Detail.Linux.LinkCount;
        entry.Linux.OwnerID = info.Detail.Linux.OwnerID;
        entry.Linux.GroupID = info.Detail.Linux.GroupID;
        break;
    default: {
        CString16 text;
        text.Format(u"Unknown File System type %d.\r\n", static_cast<int>(info.FileSystemType));
        LogWrite(LOG_TAG_ERROR, 0, &text);
        break;
    }
    }
}

}  // namespace

UINT32 EnumPath(_ENUM_PATH* request, _ENUM_PATH::_RETURN* reply)
{
    if (!request || !reply)
        return ORBK_ERR_INVALID_PARAMETER;
    UINT16 requested = request->RequestCount;
    // The caller's entries must hold the batch before anything is written.
    _FILE_INFORMATION* entries = nullptr;
    if (!ReplyEntries(*reply, requested, entries))
        return ORBK_ERR_INVALID_PARAMETER;

    IFileHandle* node = nullptr;
    // Listings go through the /FileSystem node, which is opened on each call and released before
    // returning.
    UINT32 result = ServiceOpenNode(&node, CString16(u"/FileSystem"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (result != 0)
        return result;

    reply->CountInEntries = 0;
    // CountOfEntries echoes the batch size that was asked for; CountInEntries gets the number
    // actually filled, at the end.
    reply->CountOfEntries = requested;
    UINT64 handle = ReadPathHandle(request->Handle);
    UINT32 answer = 0;
    UINT32 filled = 0;
    bool ended = false;
    _FIND_FILE_RESULT found;

    // A zero or unreadable handle with a nonzero request starts a listing. A zero request without
    // a handle does nothing and writes back handle 0.
    if (handle == 0 && requested > 0) {
        // A new listing. The pattern must end within its record.
        size_t length = RecordTextLength(request->Path, 256);
        if (length >= 256) {
            answer = ORBK_ERR_INVALID_PARAMETER;
        } else {
            CHAR16 pattern[256];
            std::memcpy(pattern, request->Path, length * 2);
            pattern[length] = 0;
            INT32 outLength = sizeof(found);
            // The pattern is sent with its NUL, (length + 1) * 2 bytes. A not-found answer means
            // an empty listing, not an error.
            result = node->DeviceCommand(CMD_FS_FIND_FIRST, pattern, static_cast<UINT32>((length + 1) * 2), &found,
                                         outLength);
            if (result == ORBK_ERR_NOT_FOUND) {
                ended = true;
            } else if (result != 0) {
                answer = result;
            } else {
                handle = found.Handle;
                FillEntry(entries[filled++], found.Information);
            }
        }
    }

    // Example: 3 requested over 5 matches. The first call fills 1 entry from FIND_FIRST and 2 from
    // FIND_NEXT and keeps the handle open. The next call fills 2, meets not found and closes the
    // handle.
    while (answer == 0 && !ended && handle != 0 && filled < requested) {
        INT32 outLength = sizeof(found);
        result = node->DeviceCommand(CMD_FS_FIND_NEXT, &handle, sizeof(handle), &found, outLength);
        if (result == ORBK_ERR_NOT_FOUND) {
            ended = true;
        } else if (result != 0) {
            answer = result;
        } else {
            FillEntry(entries[filled++], found.Information);
        }
    }

    // A short batch ends the listing.
    if (handle != 0 && filled < requested) {
        // A full batch leaves the handle open for the caller to pass back. A failure to close
        // becomes the answer.
        INT32 outLength = 0;
        result = node->DeviceCommand(CMD_FS_FIND_CLOSE, &handle, sizeof(handle), nullptr, outLength);
        if (result != 0)
            answer = result;
    }
    node->Release();

    reply->CountInEntries = filled;
    // The handle is written back even on failure, and as 0 when no listing was opened.
    WritePathHandle(reply->Handle, handle);
    return answer;
}

UINT32 PathExist(CHAR16* path, UINT32* kind)
{
    if (!path || !kind)
        return ORBK_ERR_INVALID_PARAMETER;
    // Backslashes are turned into slashes in the caller's own buffer, so the path changes for the
    // caller too.
    for (CHAR16* p = path; *p; ++p) {
        if (*p == u'\\')
            *p = u'/';
    }
    // Looked at in-process: the path never reaches a shell.
    *kind = 0;
    std::string narrow;
    if (!HostPathToUTF8(CString16(path), narrow))
        return ORBK_ERR_INVALID_PARAMETER;
    struct stat status;
    // kind is 0 when the path is empty or stat fails, 2 for a directory and 1 for anything else;
    // stat follows links. The call returns 0 in all three cases.
    if (!narrow.empty() && stat(narrow.c_str(), &status) == 0)
        *kind = S_ISDIR(status.st_mode) ? 2 : 1;
    return 0;
}
