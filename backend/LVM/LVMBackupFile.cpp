// Volume-group backup files, written and read in-process.
#include "LVMBackupFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "InfNode.h"
#include "LVMConfiguration.h"
#include "TimeConvert.h"
#include "Utf8Convert.h"
// Last: it defines access macros that other headers name as enumerators.
#include "FileDevice.h"

namespace LVM_META {

CString16 BackupFileName(const CString16& directory, const CString16& group, const CString16& word)
{
    _SYSTEMTIME now;
    GetSystemTime(&now);
    CString16 name;
    name.Format(u"%s/%s_%04d-%02d-%02d_%02d-%02d-%02d_%s.backup", static_cast<CHAR16*>(directory),
                static_cast<CHAR16*>(group), static_cast<int>(now.wYear), static_cast<int>(now.wMonth),
                static_cast<int>(now.wDay), static_cast<int>(now.wHour), static_cast<int>(now.wMinute),
                static_cast<int>(now.wSecond), static_cast<CHAR16*>(word));
    return name;
}

CString16 ClearBackupDescription(const CString16& text)
{
    std::u16string in = text.Count() ? std::u16string(reinterpret_cast<const char16_t*>(static_cast<CHAR16*>(text)),
                                                      static_cast<size_t>(text.Count()))
                                     : std::u16string();
    std::u16string out;
    out.reserve(in.size());
    size_t start = 0;
    while (start < in.size()) {
        size_t end = in.find(u'\n', start);
        size_t next = end == std::u16string::npos ? in.size() : end + 1;
        std::u16string line = in.substr(start, (end == std::u16string::npos ? in.size() : end) - start);
        if (line.find(u"description =") != std::u16string::npos)
            out += u"description = ''";
        else
            out += line;
        if (end != std::u16string::npos)
            out += u'\n';
        start = next;
    }
    return CString16(static_cast<int>(out.size() + 1), reinterpret_cast<const CHAR16*>(out.c_str()),
                     static_cast<int>(out.size()));
}

UINT32 WriteBackupFile(const CString16& path, const CString16& text)
{
    CString16 cleared = ClearBackupDescription(text);
    // Two bytes a unit at most in the narrow code page, and room for the terminator.
    std::vector<char> bytes(static_cast<size_t>(cleared.Count()) * 2 + 1, 0);
    int length = cleared.ToANSI(bytes.data(), static_cast<int>(bytes.size()));
    if (length < 0)
        return ORBK_ERR_BAD_FORMAT;

    IFileDevice* file = CreateFileDevice(path, 0x40000000, 3, 1);
    if (!file)
        return ORBK_ERR_NOT_FOUND;
    // A shorter backup under an existing name keeps nothing of the old one.
    UINT32 result = file->SetFileSize(0) != 0 ? 0 : static_cast<UINT32>(errno ? errno : EIO);
    unsigned int done = 0;
    if (result == 0 && length > 0) {
        result = file->Write(bytes.data(), static_cast<unsigned int>(length), &done);
        if (result == 0 && done != static_cast<unsigned int>(length))
            result = EIO;
    }
    delete file;
    return result;
}

void DiscardReading(_LVM_CONFIGURATION* reading)
{
    if (!reading)
        return;
    reading->VolumeGroup.DeleteVolumes();
    delete reading;
}

UINT32 ReadBackupFile(const CString16& path, const CString16& group, _LVM_CONFIGURATION** configuration)
{
    *configuration = nullptr;
    std::string hostPath;
    if (!Utf16ToUtf8Strict(path.Count() ? static_cast<CHAR16*>(path) : u"", hostPath) || hostPath.empty())
        return ORBK_ERR_NOT_FOUND;
    int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ORBK_ERR_NOT_FOUND;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return ORBK_ERR_NOT_FOUND;
    }
    if (static_cast<UINT64>(status.st_size) > kLargestBackupFile) {
        close(fd);
        return ORBK_ERR_NO_MEMORY;
    }
    std::vector<char> bytes;
    bytes.reserve(static_cast<size_t>(status.st_size) + 1);
    char piece[4096];
    for (;;) {
        ssize_t got = read(fd, piece, sizeof(piece));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), piece, piece + got);
        if (bytes.size() > kLargestBackupFile) {
            close(fd);
            return ORBK_ERR_NO_MEMORY;
        }
    }
    close(fd);
    bytes.push_back(0);

    CString16 text(bytes.data());
    std::unique_ptr<CInfNode> tree(CInfNode::DispatchTextSetting(text.Count() ? static_cast<CHAR16*>(text) : u""));
    if (!tree || !tree->GetFirstChild())
        return ORBK_ERR_BAD_FORMAT;
    std::unique_ptr<_LVM_CONFIGURATION, void (*)(_LVM_CONFIGURATION*)> read(new _LVM_CONFIGURATION(), DiscardReading);
    if (!read)
        return ORBK_ERR_NO_MEMORY;
    read->DispatchSetting(tree->GetFirstChild());
    if (read->VolumeGroup.Name.Compare(group) != 0 || read->VolumeGroup.PhysicalVolumes.empty())
        return ORBK_ERR_BAD_FORMAT;
    *configuration = read.release();
    return 0;
}

}  // namespace LVM_META
