// _17: reads a volume-group backup file through "/FileSystem" and has the LVM manager describe the
// group it holds in the caller's buffer.
#include <cstring>
#include <vector>

#include "DeviceCommands.h"
#include "FileSystemManager/FileSystemManager.h"
#include "Log.h"
#include "ObjectService.h"
#include "QuillmoorService.h"
#include "Service/ServiceFrame.h"

using namespace FileSystem;

namespace {

constexpr UINT32 kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr UINT32 kReadPiece = 4095;
// LVM metadata is far smaller; a larger file is no backup of ours.
constexpr UINT64 kLargestBackup = 64ull << 20;

// Reads the whole file into text (its bytes, then one 0). 0 or the first error.
UINT32 ReadBackupFile(const CHAR16* path, std::vector<UINT8>& text)
{
    IFileHandle* node = nullptr;
    UINT32 result = ServiceOpenNode(&node, CString16(u"/FileSystem"), kShare);
    if (result != 0)
        return result;

    _OPEN_FILE_PARAM open;
    std::memset(&open, 0, sizeof(open));
    open.Method = IFileSystem::METHOD_OPEN_EXISTING;
    open.Path = path;
    open.Attributes = 0;
    open.Access = 0x80000000;  // read only: the file is looked at, never changed
    open.Share = kShare;
    UINT64 handle = 0;
    INT32 outLength = sizeof(handle);
    result = node->DeviceCommand(CMD_FS_OPEN_FILE, &open, sizeof(open), &handle, outLength);
    if (result != 0) {
        node->Release();
        return result;
    }

    UINT64 size = 0;
    outLength = sizeof(size);
    result = node->DeviceCommand(CMD_FS_GET_FILE_SIZE, &handle, sizeof(handle), &size, outLength);
    if (result == 0 && size > kLargestBackup)
        result = ORBK_ERR_NO_MEMORY;
    if (result == 0) {
        text.reserve(static_cast<size_t>(size) + 2);
        UINT64 remaining = size;
        UINT8 piece[4096];
        while (remaining > 0) {
            _READ_FILE_PARAM read;
            std::memset(&read, 0, sizeof(read));
            read.Handle = handle;
            read.ByteCount = remaining < kReadPiece ? static_cast<UINT32>(remaining) : kReadPiece;
            outLength = static_cast<INT32>(read.ByteCount);
            result = node->DeviceCommand(CMD_FS_READ_FILE, &read, sizeof(read), piece, outLength);
            if (result != 0)
                break;
            if (outLength <= 0)
                break;
            UINT32 got =
                static_cast<UINT32>(outLength) < read.ByteCount ? static_cast<UINT32>(outLength) : read.ByteCount;
            text.insert(text.end(), piece, piece + got);
            remaining -= got;
        }
        text.push_back(0);
    }

    outLength = 0;
    node->DeviceCommand(CMD_FS_CLOSE_FILE, &handle, sizeof(handle), nullptr, outLength);
    node->Release();
    return result;
}

}  // namespace

UINT32 AnalysisConfigFile(_ANALYSIS_CONFIG* request, _LV_STRUCT* reply)
{
    // The path arrives as an array of numbers: it ends within the record.
    CHAR16 path[256];
    std::memcpy(path, request->FileName, sizeof(path));
    path[255] = 0;

    std::vector<UINT8> text;
    UINT32 result = ReadBackupFile(path, text);
    if (result != 0)
        return result;

    IFileHandle* manager = nullptr;
    result = ServiceOpenNode(&manager, CString16(u"/StorageCenter/LVMManager"), kShare);
    if (result != 0)
        return result;
    text.push_back(0);
    INT32 outLength = reply->BufferSize > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<INT32>(reply->BufferSize);
    result = manager->DeviceCommand(CMD_LVM_ANALYSIS_CONFIG, text.data(), static_cast<UINT32>(text.size()), reply,
                                    outLength);
    manager->Release();
    return result;
}

extern "C" {

UINT32 _17(_ANALYSIS_CONFIG* request, _LV_STRUCT* reply)
{
    CServiceCall call;
    if (!request || !reply)
        return ORBK_ERR_INVALID_PARAMETER;
    return AnalysisConfigFile(request, reply);
}

}  // extern "C"
