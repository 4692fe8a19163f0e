// _16, _18, _21 and _23: the lvm version, the mkfs types, the device-mapper minor numbers and the
// mount list. No caller text reaches a command, and every copy into the caller's storage stops at
// its capacity. The version is read from the lvm tool, the mkfs types from /sbin, the minor
// numbers from /dev and the mount list from the kernel's mount table in-process, in the text forms
// the shell pipelines gave, with each mount's device named by its device number where the kernel's
// source names none.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "LVM/LVMHostPaths.h"
#include "Log.h"
#include "PipeRun.h"
#include "QuillmoorService.h"
#include "Service/ServiceFrame.h"
#include "Utf8Convert.h"
#include "Utility.h"

namespace {

constexpr unsigned int kProbeTimeout = 5000;
// The device-number list is read from at most this much output, as a narrow text would be.
constexpr int kNumberTextLimit = 4096;

// The whitespace-separated words of a line.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

CString16 FromUtf8(const std::string& text)
{
    CString16 out;
    out.FromUTF8(text.c_str());
    return out;
}

// Copies the output into the reply's buffer (at most CountOfBuffer units with the NUL) and sets
// CountOfChars. False when the reply does not hold the buffer it announces.
bool CopyTextReply(const CString16& output, _GET_LVM_VER* reply, int assertLine, CHAR16** copied)
{
    *copied = nullptr;
    reply->CountOfChars = 0;
    CHAR16* buffer = nullptr;
    if (!ReplyEntries(*reply, reply->CountOfBuffer, buffer))
        return false;
    if (output.Count() >= reply->CountOfBuffer)
        LogAssert("DLLInterface", assertLine);
    if (!buffer)
        return true;
    CString16::CopyString(buffer, reply->CountOfBuffer, output.Count() ? static_cast<CHAR16*>(output) : u"");
    *copied = buffer;
    reply->CountOfChars = static_cast<UINT16>(CString16::GetCount(buffer));
    return true;
}

CString16 LvmVersionText()
{
    // The third word of each "LVM version" line of the tool's report.
    CString16 report;
    INT32 status = 0;
    RunProgram({"lvm", "version"}, kProbeTimeout, report, &status);
    std::string narrow;
    Utf16ToUtf8Strict(report.Count() ? static_cast<CHAR16*>(report) : u"", narrow);
    std::istringstream lines(narrow);
    std::string line;
    std::string text;
    while (std::getline(lines, line)) {
        if (line.find("LVM version") == std::string::npos)
            continue;
        std::vector<std::string> words = Words(line);
        text += (words.size() > 2 ? words[2] : std::string()) + "\n";
    }
    return FromUtf8(text);
}

CString16 FileSystemTypesText()
{
    // The mkfs tools of /sbin in name order, the prefix taken off, less two the system cannot use.
    std::vector<std::string> types;
    if (DIR* directory = opendir("/sbin")) {
        while (struct dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            if (name.size() <= 5 || name.compare(0, 5, "mkfs.") != 0)
                continue;
            std::string type = name.substr(5);
            if (type.find("jffs2") != std::string::npos || type.find("cramfs") != std::string::npos)
                continue;
            types.push_back(type);
        }
        closedir(directory);
    }
    std::sort(types.begin(), types.end());
    std::string text;
    for (const std::string& type : types)
        text += type + "\n";
    return FromUtf8(text);
}

// The device a mount's source names. The kernel shows a root it mounted itself as "/dev/root", a
// name that need not exist: a source that is no block device of the mount's number is named by
// the number instead, when that number has a block device.
std::string MountedDevice(const LVMHostPaths::MountInfoEntry& mount)
{
    struct stat status;
    std::string source = LVMHostPaths::Unescape(mount.Source);
    if (stat(source.c_str(), &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == mount.Device)
        return mount.Source;
    std::string device = LVMHostPaths::BlockDevicePath(mount.Device);
    return device.empty() ? mount.Source : device;
}

}  // namespace

std::string MountListText(const std::string& mountinfo)
{
    std::vector<LVMHostPaths::MountInfoEntry> mounts = LVMHostPaths::ReadMountInfo(mountinfo);
    const std::string mapper = "/dev/mapper/";
    std::string text;
    std::string previous;
    for (const auto& mount : mounts) {
        const std::string& device = mount.Source;
        if (device.compare(0, mapper.size(), mapper) != 0 || device == previous)
            continue;
        previous = device;
        std::string name = device.substr(mapper.size());
        char target[PATH_MAX];
        ssize_t length = readlink(LVMHostPaths::Unescape(device).c_str(), target, sizeof(target) - 1);
        std::string node = length > 0 ? std::string(target, static_cast<size_t>(length)) : name;
        text += mount.Point + "|" + node + "\n";
    }
    for (const auto& mount : mounts) {
        if (mount.Source.compare(0, 4, "/dev") == 0)
            text += mount.Point + "|" + MountedDevice(mount) + "\n";
    }
    return text;
}

UINT32 GetLVMVersion(void*, _GET_LVM_VER* reply)
{
    CString16 output = LvmVersionText();
    CHAR16* text = nullptr;
    if (!CopyTextReply(output, reply, 1081, &text))
        return ORBK_ERR_INVALID_PARAMETER;
    if (!text)
        return ORBK_ERR_NO_DATA;
    CHAR16* parenthesis = CString16::StringChar(text, u'(');
    UINT32 result = ORBK_ERR_NO_DATA;
    if (parenthesis) {
        *parenthesis = 0;
        result = 0;
    }
    reply->CountOfChars = static_cast<UINT16>(CString16::GetCount(text));
    return result;
}

UINT32 GetFSType(void*, _GET_LVM_VER* reply)
{
    CString16 output = FileSystemTypesText();
    CHAR16* text = nullptr;
    if (!CopyTextReply(output, reply, 1104, &text))
        return ORBK_ERR_INVALID_PARAMETER;
    return 0;
}

// Fills numbers with each listed minor number plus 1, then a 0 when room is left.
void ParseDeviceNumbers(const CString16& output, UINT32 capacity, UINT16* numbers)
{
    const CHAR16* text = output.Count() ? static_cast<CHAR16*>(output) : u"";
    int length = output.Count() < kNumberTextLimit - 1 ? output.Count() : kNumberTextLimit - 1;
    UINT32 stored = 0;
    int position = 0;
    while (position < length && stored < capacity) {
        int lineEnd = position;
        while (lineEnd < length && text[lineEnd] != u'\n')
            ++lineEnd;
        // A line that does not start with a number is not a device's: it is passed over.
        UINT32 value = 0;
        bool digits = false;
        for (int i = position; i < lineEnd && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            digits = true;
            if (value < 0x10000)
                value = value * 10 + static_cast<UINT32>(text[i] - u'0');
        }
        if (digits)
            numbers[stored++] = static_cast<UINT16>(value + 1);
        position = lineEnd + 1;
    }
    if (stored < capacity)
        numbers[stored] = 0;
}

UINT32 DeviceMapperMinors(const char* pDirectory, CString16& output)
{
    // The block-device nodes "dm-*" in name order, those of the major number of the last one:
    // device-mapper gives all its nodes one major number.
    output = u"";
    DIR* directory = opendir(pDirectory);
    if (!directory)
        return static_cast<UINT32>(errno);
    std::vector<std::pair<std::string, dev_t>> nodes;
    while (struct dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        struct stat status;
        if (name.compare(0, 3, "dm-") != 0 ||
            fstatat(dirfd(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISBLK(status.st_mode))
            continue;
        nodes.emplace_back(name, status.st_rdev);
    }
    closedir(directory);
    std::sort(nodes.begin(), nodes.end());
    std::string text;
    for (const auto& node : nodes) {
        if (major(node.second) == major(nodes.back().second))
            text += std::to_string(minor(node.second)) + "\n";
    }
    output = FromUtf8(text);
    return 0;
}

UINT32 QueryPerDeviceNumber(UINT32* capacity, UINT16* numbers)
{
    if (!capacity || (*capacity && !numbers))
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 output;
    UINT32 result = DeviceMapperMinors("/dev", output);
    if (result != 0)
        LogAssert("DLLInterface", 1250);
    ParseDeviceNumbers(output, *capacity, numbers);
    return result;
}

UINT32 QueryMountList(UINT32* capacity, CHAR16* text)
{
    if (!capacity || (*capacity && !text))
        return ORBK_ERR_INVALID_PARAMETER;
    std::string mountinfo;
    ReadTextFile("/proc/self/mountinfo", mountinfo);
    CString16 output = FromUtf8(MountListText(mountinfo));
    if (*capacity) {
        int size = *capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(*capacity);
        CString16::CopyString(text, size, output.Count() ? static_cast<CHAR16*>(output) : u"");
    }
    return 0;
}

extern "C" {

UINT32 _16(void* unused, _GET_LVM_VER* reply)
{
    CServiceCall call;
    if (!reply)
        return ORBK_ERR_INVALID_PARAMETER;
    return GetLVMVersion(unused, reply);
}

UINT32 _18(void* unused, _GET_LVM_VER* reply)
{
    CServiceCall call;
    if (!reply)
        return ORBK_ERR_INVALID_PARAMETER;
    return GetFSType(unused, reply);
}

UINT32 _21(UINT32* capacity, UINT16* numbers)
{
    CServiceCall call;
    return QueryPerDeviceNumber(capacity, numbers);
}

UINT32 _23(UINT32* capacity, CHAR16* buffer)
{
    CServiceCall call;
    return QueryMountList(capacity, buffer);
}

}  // extern "C"
