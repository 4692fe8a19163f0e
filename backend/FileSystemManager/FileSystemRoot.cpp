// CFileSystemRoot: the commands of the "/FileSystem" node.
#include <cstring>

#include "DeviceCommands.h"
#include "FileSystemManager/FileSystemManager.h"
#include "FileSystemManager/FixedText.h"

using namespace FileSystem;

namespace {

// Longest path accepted through an open, in units (the host's own limit in bytes).
constexpr size_t kMaxPathUnits = 4096;

// Copies the handle bytewise, because the caller's input need not be aligned for a UINT64.
UINT64 ReadHandle(const void* input)
{
    UINT64 id;
    std::memcpy(&id, input, sizeof(id));
    return id;
}

// The length rules of a command whose input is a handle: 87 for a short input, 122 for an output
// below needed (with needed written when it holds 4 bytes); 0 and the handle otherwise.
UINT32 ReadHandleInput(const void* input, UINT32 inputLength, void* output, INT32 outLength, UINT32 needed, UINT64& id)
{
    if (!input || inputLength < sizeof(UINT64))
        return ORBK_ERR_INVALID_PARAMETER;
    if (DeviceCheckOutput(output, outLength, needed) != 0)
        return ORBK_ERR_BUFFER_TOO_SMALL;
    id = ReadHandle(input);
    return 0;
}

// A find command's record: the handle, and the entry when the command succeeded.
UINT32 WriteFindResult(UINT32 answer, UINT64 handle, const IFindHandle::_FILE_INFORMATION& info, void* output,
                       INT32& outLength)
{
    // The whole 624-byte record is written even on failure, so the caller always gets the handle
    // (0 from a failed FindFirst) and a zeroed entry, while outLength changes only on success.
    _FIND_FILE_RESULT result;
    std::memset(&result, 0, sizeof(result));
    result.Handle = handle;
    if (answer == 0)
        std::memcpy(&result.Information, &info, sizeof(info));
    std::memcpy(output, &result, sizeof(result));
    if (answer == 0)
        outLength = sizeof(_FIND_FILE_RESULT);
    return answer;
}

}  // namespace

// Both close commands share CloseHandle and differ only by kind, so a find number cannot close a
// file and a file number cannot close a find.
UINT32 CFileSystemRoot::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    switch (code) {
    case CMD_FS_FIND_FIRST:
        return FindFirst(input, inputLength, output, outLength);
    case CMD_FS_FIND_NEXT:
        return FindNext(input, inputLength, output, outLength);
    case CMD_FS_FIND_CLOSE:
        return CloseHandle(input, inputLength, CHandleTable::KIND_FIND, outLength);
    case CMD_FS_OPEN_FILE:
        return OpenFile(input, inputLength, output, outLength);
    case CMD_FS_CLOSE_FILE:
        return CloseHandle(input, inputLength, CHandleTable::KIND_FILE, outLength);
    case CMD_FS_READ_FILE:
        return ReadFile(input, inputLength, output, outLength);
    case CMD_FS_GET_FILE_SIZE:
        return GetFileSize(input, inputLength, output, outLength);
    default:
        return ORBK_ERR_NOT_SUPPORTED;
    }
}

UINT32 CFileSystemRoot::FindFirst(void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    // The input is the pattern itself as UTF-16 text, and 4 bytes is the least that holds one unit
    // and its NUL.
    if (!input || inputLength < 4)
        return ORBK_ERR_INVALID_PARAMETER;
    if (DeviceCheckOutput(output, outLength, sizeof(_FIND_FILE_RESULT)) != 0)
        return ORBK_ERR_BUFFER_TOO_SMALL;
    // The pattern must end within the input.
    const size_t units = inputLength / 2;
    // For example, inputLength 10 gives 5 units: "/a*" with its NUL measures 3 and passes, while 5
    // units with no NUL measure 5 and are refused.
    if (RecordTextLength(input, units) == units)
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 pattern = FixedText(input, units);

    IFindHandle* finder = nullptr;
    IFindHandle::_FILE_INFORMATION info;
    std::memset(&info, 0, sizeof(info));
    UINT32 answer = m_pManager->FindFirstFile(pattern, &finder, &info);
    UINT64 handle = 0;
    if (answer == 0) {
        // A finder the table cannot keep is released by the table, so nothing is held when the
        // answer turns into ORBK_ERR_NO_MEMORY, and the caller then sees handle 0.
        handle = m_pManager->Handles().InsertFind(finder);
        if (handle == 0)
            answer = ORBK_ERR_NO_MEMORY;
    }
    return WriteFindResult(answer, handle, info, output, outLength);
}

UINT32 CFileSystemRoot::FindNext(void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    UINT64 id = 0;
    UINT32 result = ReadHandleInput(input, inputLength, output, outLength, sizeof(_FIND_FILE_RESULT), id);
    if (result != 0)
        return result;
    // Checking out marks the entry busy, so a second command or a close on the same number is
    // refused until the Return below; each successful acquire needs its Return, or the entry stays
    // busy and is never swept.
    IFindHandle* finder = m_pManager->Handles().AcquireFind(id);
    if (!finder)
        return ORBK_ERR_INVALID_HANDLE;
    IFindHandle::_FILE_INFORMATION info;
    std::memset(&info, 0, sizeof(info));
    // The same number goes back in the record, so the caller uses it for the next step; a failing
    // step still leaves the finder open until FIND_CLOSE or expiry.
    UINT32 answer = finder->FindNextFile(&info);
    m_pManager->Handles().Return(id);
    return WriteFindResult(answer, id, info, output, outLength);
}

UINT32 CFileSystemRoot::CloseHandle(void* input, UINT32 inputLength, CHandleTable::Kind kind, INT32& outLength)
{
    if (!input || inputLength < sizeof(UINT64))
        return ORBK_ERR_INVALID_PARAMETER;
    // Close refuses a number of the other kind, or one busy in another command, and both cases are
    // answered ORBK_ERR_INVALID_HANDLE.
    if (!m_pManager->Handles().Close(ReadHandle(input), kind))
        return ORBK_ERR_INVALID_HANDLE;
    // Only a file close resets outLength; a find close leaves it as the caller passed it.
    if (kind == CHandleTable::KIND_FILE)
        outLength = 0;
    return 0;
}

UINT32 CFileSystemRoot::OpenFile(void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    if (!input || inputLength < sizeof(_OPEN_FILE_PARAM))
        return ORBK_ERR_INVALID_PARAMETER;
    if (DeviceCheckOutput(output, outLength, sizeof(UINT64)) != 0)
        return ORBK_ERR_BUFFER_TOO_SMALL;
    _OPEN_FILE_PARAM param;
    // The record is copied out because it is packed; Path is an address in the caller's memory,
    // not text inside the record.
    std::memcpy(&param, input, sizeof(param));
    if (!param.Path)
        return ORBK_ERR_INVALID_PARAMETER;
    // The path is the caller's text, read bytewise (it may sit in a packed record) and only up to
    // the host's limit.
    if (RecordTextLength(param.Path, kMaxPathUnits) >= kMaxPathUnits)
        return ORBK_ERR_INVALID_PARAMETER;
    // A path with no NUL in its first 4096 units was refused above, so this reads only up to the
    // NUL.
    CString16 path = FixedText(param.Path, kMaxPathUnits);

    IFileHandle* handle = nullptr;
    // The call passes no extra parameter; the manager routes the path to its mount, and any
    // failure code goes straight back to the caller.
    UINT32 answer = m_pManager->CreateFile(path, param.Attributes, static_cast<IFileSystem::_METHOD>(param.Method),
                                           param.Access, param.Share, nullptr, 0, &handle);
    if (answer != 0)
        return answer;
    // On 0 the table has already released the file handle.
    UINT64 id = m_pManager->Handles().InsertFile(handle);
    if (id == 0)
        return ORBK_ERR_NO_MEMORY;
    std::memcpy(output, &id, sizeof(id));
    outLength = sizeof(UINT64);
    return 0;
}

UINT32 CFileSystemRoot::ReadFile(void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    if (!input || inputLength < sizeof(_READ_FILE_PARAM))
        return ORBK_ERR_INVALID_PARAMETER;
    _READ_FILE_PARAM param;
    std::memcpy(&param, input, sizeof(param));
    // The output length must match ByteCount exactly: with ByteCount 4096 and outLength 100, 4096
    // is written into the first 4 bytes when they fit and ORBK_ERR_BUFFER_TOO_SMALL is returned,
    // which tells the caller what length to pass.
    if (outLength < 0 || static_cast<UINT32>(outLength) != param.ByteCount || (!output && param.ByteCount)) {
        if (output && outLength >= 4)
            std::memcpy(output, &param.ByteCount, sizeof(param.ByteCount));
        return ORBK_ERR_BUFFER_TOO_SMALL;
    }
    IFileHandle* file = m_pManager->Handles().AcquireFile(param.Handle);
    if (!file)
        return ORBK_ERR_INVALID_HANDLE;
    UINT32 done = 0;
    UINT32 answer = file->Read(output, param.ByteCount, &done);
    m_pManager->Handles().Return(param.Handle);
    // outLength becomes the bytes actually read, which is below ByteCount when the read stops
    // early; the read's own answer is returned even after a partial read.
    outLength = static_cast<INT32>(done);
    return answer;
}

UINT32 CFileSystemRoot::GetFileSize(void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    UINT64 id = 0;
    UINT32 result = ReadHandleInput(input, inputLength, output, outLength, sizeof(UINT64), id);
    if (result != 0)
        return result;
    IFileHandle* file = m_pManager->Handles().AcquireFile(id);
    if (!file)
        return ORBK_ERR_INVALID_HANDLE;
    UINT64 size = file->GetSize();
    m_pManager->Handles().Return(id);
    // The size is written bytewise because the output may be unaligned.
    std::memcpy(output, &size, sizeof(size));
    outLength = sizeof(UINT64);
    return 0;
}
