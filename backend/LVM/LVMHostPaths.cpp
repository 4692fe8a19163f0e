#include "LVMHostPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "Utf8Convert.h"
#include "Utility.h"

namespace LVMHostPaths {

namespace {

std::string Narrow(const CHAR16* text)
{
    std::string out;
    if (text && !Utf16ToUtf8Strict(text, out))
        out.clear();
    return out;
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A number sysfs states (a partition's "start" or "size", in 512-byte units), or false.
bool ReadNumber(const std::string& file, UINT64& number)
{
    std::string text;
    if (!ReadTextFile(file.c_str(), text, 64) || text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE)
        return false;
    number = value;
    return true;
}

bool IsBlockDevice(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISBLK(status.st_mode);
}

// The names of the partitions the kernel lists in the disk's sysfs folder ("loop3p1").
std::vector<std::string> ListedPartitions(const std::string& sysDisk, const std::string& diskName)
{
    std::vector<std::string> names;
    if (DIR* directory = opendir(sysDisk.c_str())) {
        while (struct dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            if (name.size() <= diskName.size() || name.compare(0, diskName.size(), diskName) != 0 ||
                name.find('/') != std::string::npos)
                continue;
            struct stat status;
            if (stat((sysDisk + "/" + name + "/partition").c_str(), &status) == 0)
                names.push_back(name);
        }
        closedir(directory);
    }
    return names;
}

}  // namespace

std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

namespace {

std::string DoubleDashes(const std::string& name)
{
    std::string out;
    for (char c : name) {
        out += c;
        if (c == '-')
            out += '-';
    }
    return out;
}

}  // namespace

std::string ChoosePartition(const std::vector<KernelPartition>& listed, UINT64 startSector, UINT64 sectorCount,
                            UINT32 bytesPerSector)
{
    if (bytesPerSector < 512 || bytesPerSector % 512 != 0 || sectorCount == 0)
        return std::string();
    // sysfs counts 512-byte units: a record whose start or size does not fit that count has no partition.
    const UINT64 scale = bytesPerSector / 512;
    if (startSector > ~0ull / scale || sectorCount > ~0ull / scale)
        return std::string();
    const UINT64 wanted = startSector * scale;
    const UINT64 size = sectorCount * scale;
    const KernelPartition* found = nullptr;
    for (const KernelPartition& partition : listed) {
        if (partition.Start != wanted)
            continue;
        // Two partitions starting there: neither is surely the one the record means.
        if (found)
            return std::string();
        found = &partition;
    }
    // The partition at the start but of another size is not the record: a tool would write past it.
    return found && found->Size == size ? found->Name : std::string();
}

CString16 FindPartitionDevice(const CString16& diskPath, UINT64 startSector, UINT32 bytesPerSector, UINT64 sectorCount)
{
    std::string disk = Narrow(diskPath);
    if (disk.empty() || bytesPerSector < 512 || bytesPerSector % 512 != 0)
        return CString16();
    const std::string diskName = BaseName(disk);
    if (diskName.empty() || diskName == "." || diskName == "..")
        return CString16();
    const std::string sysDisk = "/sys/class/block/" + diskName;
    // Every partition the kernel lists for the disk; the start and the size decide, never the number.
    std::vector<KernelPartition> listed;
    for (const std::string& name : ListedPartitions(sysDisk, diskName)) {
        KernelPartition partition;
        if (!ReadNumber(sysDisk + "/" + name + "/start", partition.Start) ||
            !ReadNumber(sysDisk + "/" + name + "/size", partition.Size))
            continue;
        partition.Name = "/dev/" + name;
        if (IsBlockDevice(partition.Name))
            listed.push_back(partition);
    }
    std::string found = ChoosePartition(listed, startSector, sectorCount, bytesPerSector);
    CString16 result;
    if (!found.empty())
        result.FromUTF8(found.c_str());
    return result;
}

int DiskMayHoldPartitions(const CString16& diskPath, UINT32 bytesPerSector)
{
    std::string disk = Narrow(diskPath);
    if (disk.empty())
        return 1;
    const std::string diskName = BaseName(disk);
    if (!diskName.empty() && diskName != "." && diskName != ".." &&
        !ListedPartitions("/sys/class/block/" + diskName, diskName).empty())
        return 1;
    int handle = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return 1;
    // Sector 0 and the header sector of a table for either common sector size.
    std::vector<UINT8> head(8192, 0);
    ssize_t got = pread(handle, head.data(), head.size(), 0);
    close(handle);
    if (got < 1024)
        return 1;
    const UINT8* mbr = head.data();
    if (mbr[510] == 0x55 && mbr[511] == 0xAA) {
        bool flagsValid = true;
        bool anyEntry = false;
        for (int slot = 0; slot < 4; ++slot) {
            const UINT8* entry = mbr + 446 + slot * 16;
            flagsValid = flagsValid && (entry[0] == 0 || entry[0] == 0x80);
            for (int i = 1; i < 16; ++i)
                anyEntry = anyEntry || entry[i] != 0;
        }
        if (flagsValid && anyEntry)
            return 1;
    }
    static const char kHeader[] = "EFI PART";
    for (size_t at : {size_t(512), size_t(bytesPerSector)}) {
        if (at + 8 <= static_cast<size_t>(got) && std::memcmp(head.data() + at, kHeader, 8) == 0)
            return 1;
    }
    return 0;
}

std::string VolumePath(const std::string& group, const std::string& volume) { return "/dev/" + group + "/" + volume; }

std::string MapperPath(const std::string& group, const std::string& volume)
{
    return "/dev/mapper/" + DoubleDashes(group) + "-" + DoubleDashes(volume);
}

std::vector<MountInfoEntry> ReadMountInfo(const std::string& mountinfo)
{
    std::vector<MountInfoEntry> entries;
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        // "id parent major:minor root point options [optional fields] - type source options"
        std::istringstream fields(line);
        std::string id, parent, numbers, root;
        MountInfoEntry entry;
        if (!(fields >> id >> parent >> numbers >> root >> entry.Point))
            continue;
        size_t colon = numbers.find(':');
        size_t separator = line.find(" - ");
        if (colon == std::string::npos || separator == std::string::npos)
            continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type;
        if (!(tail >> type >> entry.Source))
            continue;
        unsigned long major = std::strtoul(numbers.c_str(), nullptr, 10);
        unsigned long minor = std::strtoul(numbers.c_str() + colon + 1, nullptr, 10);
        entry.Device = makedev(major, minor);
        entries.push_back(entry);
    }
    return entries;
}

std::string BlockDevicePath(dev_t device)
{
    // sysfs names the device as udev does ("cciss/c0d0" for a name that sysfs writes with "!").
    std::string text;
    ReadTextFile(
        ("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/uevent").c_str(),
        text, 64 * 1024);
    std::istringstream uevent(text);
    std::string line;
    while (std::getline(uevent, line)) {
        if (line.compare(0, 8, "DEVNAME=") != 0)
            continue;
        std::string path = "/dev/" + line.substr(8);
        struct stat status;
        if (line.size() > 8 && stat(path.c_str(), &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == device)
            return path;
    }
    return std::string();
}

int MountInfoHasVolume(const std::string& mountinfo, const std::string& group, const std::string& volume, dev_t device)
{
    const std::string direct = VolumePath(group, volume);
    const std::string mapper = MapperPath(group, volume);
    for (const MountInfoEntry& entry : ReadMountInfo(mountinfo)) {
        if (device != 0 && entry.Device == device)
            return 1;
        std::string source = Unescape(entry.Source);
        if (source == direct || source == mapper)
            return 1;
    }
    return 0;
}

int IsVolumeMounted(const CString16& group, const CString16& volume)
{
    std::string groupName = Narrow(group);
    std::string volumeName = Narrow(volume);
    if (groupName.empty() || volumeName.empty())
        return 0;
    std::string text;
    ReadTextFile("/proc/self/mountinfo", text);
    dev_t device = 0;
    struct stat status;
    if (stat(VolumePath(groupName, volumeName).c_str(), &status) == 0 && S_ISBLK(status.st_mode))
        device = status.st_rdev;
    return MountInfoHasVolume(text, groupName, volumeName, device);
}

}  // namespace LVMHostPaths
