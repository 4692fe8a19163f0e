#include "LVMHostPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "BitService.h"
#include "ByteOrder.h"
#include "Partition/MBRTable.h"
#include "StorageDevice.h"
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

// The folder name the kernel gives the block device of a sysfs folder ("loop3").
std::string KernelName(const std::string& sysFolder)
{
    // /sys/dev/block/M:m is a link whose last part is the name: one look instead of a whole walk.
    char target[4096];
    ssize_t length = readlink(sysFolder.c_str(), target, sizeof(target) - 1);
    if (length > 0) {
        target[length] = 0;
        std::string name = BaseName(target);
        if (!name.empty() && name != "." && name != "..")
            return name;
    }
    char* resolved = realpath(sysFolder.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string name = BaseName(resolved);
    std::free(resolved);
    return name;
}

// The names of the partitions the kernel lists in the disk's sysfs folder ("loop3p1").
std::vector<std::string> ListedPartitions(const std::string& sysDisk)
{
    std::vector<std::string> names;
    const std::string diskName = KernelName(sysDisk);
    if (diskName.empty())
        return names;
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

// "/dev/" and the DEVNAME of a sysfs uevent text, when that node is the block device of that number.
std::string UeventDevicePath(const std::string& text, dev_t device)
{
    // sysfs names the device as udev does ("cciss/c0d0" for a name that sysfs writes with "!").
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

// The number a uevent text gives in its MAJOR= or MINOR= line, or false.
bool UeventNumber(const std::string& text, const char* key, unsigned int& number)
{
    const std::string prefix = std::string(key) + "=";
    std::istringstream uevent(text);
    std::string line;
    while (std::getline(uevent, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        const char* digits = line.c_str() + prefix.size();
        if (*digits < '0' || *digits > '9')
            return false;
        errno = 0;
        char* end = nullptr;
        unsigned long value = std::strtoul(digits, &end, 10);
        if (*end != 0 || errno == ERANGE || value > 0xFFFFFFFFul)
            return false;
        number = static_cast<unsigned int>(value);
        return true;
    }
    return false;
}

// The device file of a partition's sysfs folder: the kernel's name for its number, both from the
// folder's own uevent (the same text /sys/dev/block/M:m/uevent holds).
std::string PartitionDevice(const std::string& sysPartition)
{
    std::string text;
    if (!ReadTextFile((sysPartition + "/uevent").c_str(), text, 64 * 1024))
        return std::string();
    unsigned int major = 0, minor = 0;
    if (!UeventNumber(text, "MAJOR", major) || !UeventNumber(text, "MINOR", minor))
        return std::string();
    return UeventDevicePath(text, makedev(major, minor));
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

namespace {

std::string DeviceFolder(dev_t device)
{
    std::string folder = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    struct stat status;
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::string();
    return folder;
}

}  // namespace

std::string BlockDeviceFolder(const std::string& devicePath)
{
    struct stat status;
    if (devicePath.empty() || stat(devicePath.c_str(), &status) != 0 || !S_ISBLK(status.st_mode))
        return std::string();
    return DeviceFolder(status.st_rdev);
}

CString16 DiskDevicePath(const CString16& diskPath)
{
    std::string disk = Narrow(diskPath);
    struct stat status;
    if (disk.empty() || stat(disk.c_str(), &status) != 0 || !S_ISBLK(status.st_mode))
        return diskPath;
    std::string device = BlockDevicePath(status.st_rdev);
    CString16 result;
    result.FromUTF8(device.c_str());
    return device.empty() ? diskPath : result;
}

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

std::vector<KernelPartition> KernelPartitions(const CString16& diskPath)
{
    std::vector<KernelPartition> listed;
    // The disk by its device number: the path it was attached by may be any link to it.
    const std::string sysDisk = BlockDeviceFolder(Narrow(diskPath));
    if (sysDisk.empty())
        return listed;
    for (const std::string& name : ListedPartitions(sysDisk)) {
        KernelPartition partition;
        if (!ReadNumber(sysDisk + "/" + name + "/start", partition.Start) ||
            !ReadNumber(sysDisk + "/" + name + "/size", partition.Size))
            continue;
        partition.Name = PartitionDevice(sysDisk + "/" + name);
        if (!partition.Name.empty())
            listed.push_back(partition);
    }
    return listed;
}

CString16 FindPartitionDevice(const CString16& diskPath, UINT64 startSector, UINT32 bytesPerSector, UINT64 sectorCount)
{
    // Every partition the kernel lists for the disk; the start and the size decide, never the number.
    std::string found = ChoosePartition(KernelPartitions(diskPath), startSector, sectorCount, bytesPerSector);
    CString16 result;
    if (!found.empty())
        result.FromUTF8(found.c_str());
    return result;
}

namespace {

// The most bytes of partition entries read for one header: far more than any GPT holds.
constexpr UINT64 kMostEntryBytes = 4ull << 20;

// What the entry array a GPT header names holds, read from the disk of `size` bytes.
enum class Array { Unread, Foreign, Empty, Used };

// Unread when it does not lie on the disk within the bound or does not read whole; Foreign when its
// CRC is not the one its header names (no reader of the format takes those entries: a file system
// or an earlier write lies there); else Empty or Used by whether any entry's type is not all zero.
Array ReadArray(int handle, const std::vector<UINT8>& header, UINT32 sectorSize, UINT64 size)
{
    const UINT64 first = ByteOrder::LE64(header.data() + 72);
    const UINT64 count = ByteOrder::LE32(header.data() + 80);
    const UINT64 entrySize = ByteOrder::LE32(header.data() + 84);
    if (entrySize < 128 || entrySize % 8 != 0 || count * entrySize > kMostEntryBytes || first > size / sectorSize)
        return Array::Unread;
    const UINT64 offset = first * sectorSize, bytes = count * entrySize;
    if (bytes > size - offset)
        return Array::Unread;
    std::vector<UINT8> entries(static_cast<size_t>(bytes), 0);
    if (bytes &&
        pread(handle, entries.data(), entries.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes))
        return Array::Unread;
    if (CRC32(entries.data(), static_cast<int>(bytes), 0xFFFFFFFFu) != ByteOrder::LE32(header.data() + 88))
        return Array::Foreign;
    for (UINT64 at = 0; at < bytes; at += entrySize) {
        for (UINT64 b = 0; b < 16; ++b)
            if (entries[static_cast<size_t>(at + b)] != 0)
                return Array::Used;
    }
    return Array::Empty;
}

// Whether a GPT header sector passes its own checks, as every reader of the format makes them: its
// size, its CRC, and the sector it names as its own being where it lies.
bool SoundHeader(const std::vector<UINT8>& sector, UINT64 offset, UINT32 sectorSize)
{
    const UINT32 size = ByteOrder::LE32(sector.data() + 12);
    if (size < 92 || size > sectorSize)
        return false;
    std::vector<UINT8> copy(sector.begin(), sector.begin() + size);
    std::memset(copy.data() + 16, 0, 4);
    return CRC32(copy.data(), static_cast<int>(size), 0xFFFFFFFFu) == ByteOrder::LE32(sector.data() + 16) &&
           ByteOrder::LE64(sector.data() + 24) == offset / sectorSize;
}

// What the sector of that size at that offset holds of a GPT header whose entry array a reader
// may take: Nothing, or a header (Sound when it passes its own checks). A header that fails them
// counts only with a used entry (one that cannot be read counts): with every entry unused it holds
// nothing to keep. With `emptyAllowed`, a sound header counts only that way too. readable is false
// when the bytes do not read whole.
enum class Header { Nothing, Sound, Damaged };
Header HoldsGPTHeader(int handle, UINT64 offset, UINT32 sectorSize, UINT64 size, bool emptyAllowed, bool& readable)
{
    std::vector<UINT8> sector(sectorSize, 0);
    ssize_t got = pread(handle, sector.data(), sector.size(), static_cast<off_t>(offset));
    readable = got == static_cast<ssize_t>(sector.size());
    if (!readable || std::memcmp(sector.data(), "EFI PART", 8) != 0)
        return Header::Nothing;
    const bool sound = SoundHeader(sector, offset, sectorSize);
    const Array array = ReadArray(handle, sector, sectorSize, size);
    const bool counts =
        array == Array::Unread || array == Array::Used || (sound && !emptyAllowed && array == Array::Empty);
    return !counts ? Header::Nothing : sound ? Header::Sound : Header::Damaged;
}

}  // namespace

PartitionsFound FindPartitions(const CString16& diskPath, UINT32 bytesPerSector, UINT32 named)
{
    PartitionsFound found;
    found.Kind = PartitionsFound::Unreadable;
    const bool emptyGPT = named == SHOWN_EMPTY_GPT;
    std::string disk = Narrow(diskPath);
    if (disk.empty())
        return found;
    int handle = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return found;
    struct stat status;
    UINT64 size = 0;
    std::vector<UINT32> sectorSizes = {512, 4096};
    bool known = fstat(handle, &status) == 0;
    std::vector<std::string> kernel;
    if (known && S_ISBLK(status.st_mode)) {
        // The partitions the kernel lists, found by the device number whatever the path.
        const std::string sysDisk = DeviceFolder(status.st_rdev);
        int logical = 0;
        const std::vector<std::string> listed =
            sysDisk.empty() ? std::vector<std::string>() : ListedPartitions(sysDisk);
        for (const std::string& name : listed)
            kernel.push_back("/dev/" + name);
        std::sort(kernel.begin(), kernel.end());
        if (sysDisk.empty() || ioctl(handle, BLKGETSIZE64, &size) != 0 || ioctl(handle, BLKSSZGET, &logical) != 0)
            known = false;
        else
            sectorSizes.push_back(static_cast<UINT32>(logical));
    } else if (known && S_ISREG(status.st_mode)) {
        size = static_cast<UINT64>(status.st_size);
    } else {
        known = false;
    }
    if (bytesPerSector >= 512 && bytesPerSector <= 65536 && bytesPerSector % 512 == 0)
        sectorSizes.push_back(bytesPerSector);
    if (!known || size < 8192) {
        close(handle);
        return found;
    }
    found.Kind = PartitionsFound::Nothing;
    // Sector 0: the MBR signature with any entry that is not all zero, whatever its boot flag; for
    // an empty GPT named, one protective entry (type 0xEE) is its own.
    std::vector<UINT8> mbr(512, 0);
    const UINT32 readSize = bytesPerSector >= 512 && bytesPerSector <= 65536 ? bytesPerSector : 512;
    if (pread(handle, mbr.data(), mbr.size(), 0) != static_cast<ssize_t>(mbr.size())) {
        found.Kind = PartitionsFound::Unreadable;
    } else if (MBR::HasSignature(mbr.data()) &&
               ((named != 0 && MBR::FileSystemBootSector(mbr.data(), size / readSize, readSize) == named) ||
                MBR::OtherBootSector(mbr.data(), size / readSize, readSize))) {
        // The FAT or NTFS boot sector the page named, or one of a file system the readers do not
        // read, read as the disk's readers read it: its mark and whatever boot code lies where
        // entries would be are no table.
    } else if (MBR::HasSignature(mbr.data())) {
        int protective = 0;
        for (int entry = 446; entry < 510 && found.Kind == PartitionsFound::Nothing; entry += 16) {
            bool used = false;
            for (int i = entry; i < entry + 16; ++i)
                used = used || mbr[i] != 0;
            if (used && emptyGPT && mbr[entry + 4] == 0xEE && protective++ == 0)
                continue;
            if (used)
                found.Kind = PartitionsFound::TableEntries;
        }
    }
    // A GPT header at LBA 1 or at the last LBA (a backup left alone), for each sector size the
    // disk may be read with.
    for (UINT32 sectorSize : sectorSizes) {
        if (found.Kind != PartitionsFound::Nothing)
            break;
        if (sectorSize < 512 || sectorSize > 65536 || size < 2ull * sectorSize)
            continue;
        const UINT64 last = (size / sectorSize - 1) * sectorSize;
        for (const UINT64 offset : {static_cast<UINT64>(sectorSize), last}) {
            bool readable = true;
            const Header header = HoldsGPTHeader(handle, offset, sectorSize, size, emptyGPT, readable);
            if (!readable) {
                found.Kind = PartitionsFound::Unreadable;
                break;
            }
            if (header != Header::Nothing) {
                found.Kind = PartitionsFound::GPTHeader;
                found.Offset = offset;
                found.SectorSize = sectorSize;
                found.Sound = header == Header::Sound;
                break;
            }
        }
    }
    close(handle);
    // Partitions the kernel lists are no table's only where the disk read whole and holds none.
    if (found.Kind == PartitionsFound::Nothing && !kernel.empty()) {
        found.Kind = PartitionsFound::KernelListed;
        found.Listed = kernel;
    }
    return found;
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
    std::string text;
    ReadTextFile(
        ("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/uevent").c_str(),
        text, 64 * 1024);
    return UeventDevicePath(text, device);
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
