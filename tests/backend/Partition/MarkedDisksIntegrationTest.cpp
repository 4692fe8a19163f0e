// Disks and partitions that the md RAID and LUKS managers mark, read back through the numbered
// functions on the real back-end: LUKS headers written by cryptsetup on loop devices, an md
// member written from the published layout, and an array listing standing in for /proc/mdstat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "LvmSandbox.h"
#include "PipeRun.h"
#include "QuillmoorService.h"
#include "RAIDManager.h"
#include "../HostFS/HostTempTree.h"
#include "../Service/ServiceCalls.h"

using ByteOrder::LE32;
using ByteOrder::PutLE32;

namespace {

using ServiceCalls::DiskPath;
using ServiceCalls::Disks;

// The listed disk with that device name; fails the test when there is none.
bool FindDisk(const std::string& name, _DISK_INFO* found)
{
    // Returns at the first listed disk whose path equals the name and copies it out. ADD_FAILURE
    // does not stop the test, so callers wrap the call in ASSERT_TRUE to stop on a missing disk.
    for (const _DISK_INFO& disk : Disks()) {
        if (DiskPath(disk) == name) {
            *found = disk;
            return true;
        }
    }
    ADD_FAILURE() << name << " is not listed";
    return false;
}

std::vector<_PART_INFO> Partitions(UINT16 disk)
{
    // Asks the back-end for the disk's partitions, with room for 16 entries prepared in the reply.
    // The result holds only the entries the reply says it filled.
    _ENUM_PART request;
    request.HostDiskIndex = disk;
    _ENUM_PART::_RETURN reply;
    PrepareReply(request, reply, 16);
    UINT32 answer = _2(&request, &reply);
    // A disk without partitions answers 1168: nothing from index 0 on.
    EXPECT_TRUE(answer == 0 || (answer == 1168 && reply.TotalCount == 0)) << answer;
    // Copies only the first CountOfEntry entries, so an empty answer gives an empty vector.
    return std::vector<_PART_INFO>(reply.Entries.begin(), reply.Entries.begin() + reply.CountOfEntry);
}

void LuksFormat(LvmSandbox& sandbox, const std::string& target)
{
    // Every call writes the same 8-byte key file, mode 0600, in the sandbox directory. O_TRUNC
    // makes each later call rewrite it. The ASSERTs here end only this helper, not the calling
    // test.
    std::string key = sandbox.Dir() + "/key";
    {
        int fd = open(key.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(8, write(fd, "orbk-key", 8));
        close(fd);
    }
    // The cheapest key derivation: the header is what counts here, not its strength.
    LvmSandbox::Result r = sandbox.Run({"cryptsetup", "luksFormat", "--batch-mode", "--type", "luks2", "--pbkdf",
                                        "pbkdf2", "--pbkdf-force-iterations", "1000", "--key-file", key, target});
    ASSERT_EQ(0, r.status) << r.err;
}

// Writes bytes at an offset of a file or device.
void WriteAt(const std::string& path, UINT64 offset, const std::vector<UINT8>& bytes)
{
    // There is no O_CREAT, so the file or device must already exist. pwrite writes at the offset
    // without moving the file position. fsync pushes the bytes out before the back-end reads the
    // target.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ssize_t(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), off_t(offset)));
    fsync(fd);
    close(fd);
}

// A version 1.2 superblock (4096 bytes from the member's start) with no device roles.
std::vector<UINT8> SuperBlock12()
{
    // All 4096 bytes start at zero. The code sets the constant word at 0, the value 1 at 4, the
    // bytes 0x40 to 0x4F at 16 to 31, and 8 at 144.
    std::vector<UINT8> sb(4096, 0);
    PutLE32(&sb[0], 0xA92B4EFC);
    PutLE32(&sb[4], 1);
    for (int i = 0; i < 16; ++i)
        sb[16 + i] = UINT8(0x40 + i);
    PutLE32(&sb[144], 8);  // super_offset: 4096 bytes in 512-byte units
    // The checksum sums the 64 little-endian words of the first 256 bytes. The word at 216 is
    // still zero while summing, so the checksum never includes itself. The carry is then folded
    // back in; for example, a sum of 0x100000005 is stored as 0x00000006.
    UINT64 sum = 0;
    for (size_t at = 0; at < 256; at += 4)
        sum += LE32(&sb[at]);
    PutLE32(&sb[216], UINT32((sum & 0xFFFFFFFF) + (sum >> 32)));
    return sb;
}

// Holds the text ArraysCanned answers with. A test sets it before installing ArraysCanned.
// TearDown restores the pipe runner but leaves this text as it is.
std::u16string g_CannedArrays;

// The array listing gets the canned text; every other command runs.
UINT32 ArraysCanned(CString16& output, unsigned int timeout, const CHAR16* command, PIPE_RECEIVER receiver,
                    void* context)
{
    // Only a command that names both /proc/mdstat and /dev/md/ is answered with the canned text
    // and status 0, without running anything.
    if (std::u16string(command).find(u"/proc/mdstat") != std::u16string::npos &&
        std::u16string(command).find(u"/dev/md/") != std::u16string::npos) {
        output = g_CannedArrays.c_str();
        return 0;
    }
    // Every other command passes on unchanged to the normal runner.
    return NormalPipeRunEx(output, timeout, command, receiver, context);
}

class MarkedDisksIntegration : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The back-end lets go of the loop devices before the sandbox detaches them.
        EXPECT_EQ(_0(), 1u);
        CString16 none(u"");
        _20(none);
        // Later tests must see real command output again, not the canned listing.
        PipeRunEx = NormalPipeRunEx;
        CRAIDManagerLinux::SetDeviceDirectory(nullptr);
    }

    static void Attach(const std::vector<std::string>& devices)
    {
        EXPECT_EQ(_0(), 1u);
        std::string list;
        // Each path is followed by a comma, trailing one included; for example, {"/dev/loop3",
        // "/dev/loop4"} becomes "/dev/loop3,/dev/loop4,".
        for (const std::string& device : devices)
            list += device + ",";
        CString16 text = Wide(list);
        EXPECT_EQ(_20(text), 0u);
    }
};

}  // namespace

TEST_F(MarkedDisksIntegration, LuksHeadersOnDisksAndPartitionsAreMarked)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    // Without cryptsetup no header can be written, so the test is skipped rather than failed.
    if (sandbox.Run({"cryptsetup", "--version"}).status != 0)
        GTEST_SKIP() << "cryptsetup is not installed";
    std::string whole512 = sandbox.NewLoop(24ull << 20);
    std::string whole4k = sandbox.NewLoop(24ull << 20, 4096);
    std::string mbr = sandbox.NewLoop(64ull << 20);
    std::string gpt4k = sandbox.NewLoop(64ull << 20, 4096);
    LuksFormat(sandbox, whole512);
    LuksFormat(sandbox, whole4k);
    // The partitions start at 2048 with 20 MiB, then 24 MiB follows right after it. That is about
    // 45 MiB, which fits the 64 MiB loop. The kernel is not told, so AddPartitions creates the p1
    // and p2 nodes afterwards.
    ASSERT_EQ(
        0,
        sandbox.Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", mbr}, "label: dos\n2048,20MiB,83\n,24MiB,83\n")
            .status);
    ASSERT_EQ(
        0,
        sandbox.Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", gpt4k}, "label: gpt\n,8MiB\n,24MiB\n").status);
    sandbox.AddPartitions(mbr);
    sandbox.AddPartitions(gpt4k);
    // Only the second partition of each table gets a LUKS header. This lets the first partition
    // serve as the unmarked control.
    LuksFormat(sandbox, mbr + "p2");
    LuksFormat(sandbox, gpt4k + "p2");

    Attach({whole512, whole4k, mbr, gpt4k});
    for (const std::string& whole : {whole512, whole4k}) {
        SCOPED_TRACE(whole);
        _DISK_INFO disk;
        ASSERT_TRUE(FindDisk(whole, &disk));
        EXPECT_EQ(DISK_ATTRIBUTE_LUKS, int(disk.Attributes));
        // A LUKS header on the whole disk is not read as a partition table, so the listing is
        // empty.
        EXPECT_TRUE(Partitions(disk.Index).empty());
    }
    for (const std::string& table : {mbr, gpt4k}) {
        SCOPED_TRACE(table);
        _DISK_INFO disk;
        ASSERT_TRUE(FindDisk(table, &disk));
        // The table disks carry no LUKS mark of their own; only their second partition does.
        EXPECT_EQ(0, disk.Attributes & DISK_ATTRIBUTE_LUKS);
        std::vector<_PART_INFO> parts = Partitions(disk.Index);
        ASSERT_EQ(2u, parts.size());
        // Sorting by start makes parts[0] the plain first partition and parts[1] the LUKS one,
        // whatever order the listing used.
        std::sort(parts.begin(), parts.end(),
                  [](const _PART_INFO& a, const _PART_INFO& b) { return a.StartSector < b.StartSector; });
        EXPECT_EQ(0u, +parts[0].Attributes);
        EXPECT_EQ(UINT32(PART_FLAG_LUKS), +parts[1].Attributes);
    }
}

TEST_F(MarkedDisksIntegration, WholeDiskMdMemberIsMarkedUsed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    std::string image = sandbox.CreateImage("member.img", 16ull << 20);
    // The superblock is written into the image before the loop device exists, so the back-end sees
    // it from the start.
    WriteAt(image, 4096, SuperBlock12());
    std::string member = sandbox.AttachLoop(image);
    // A blank loop of the same size checks that the mark comes from the superblock alone.
    std::string plain = sandbox.NewLoop(16ull << 20);

    Attach({member, plain});
    _DISK_INFO disk;
    ASSERT_TRUE(FindDisk(member, &disk));
    EXPECT_TRUE(disk.Attributes & DISK_ATTRIBUTE_RAID_MEMBER) << disk.Attributes;
    ASSERT_TRUE(FindDisk(plain, &disk));
    EXPECT_FALSE(disk.Attributes & DISK_ATTRIBUTE_RAID_MEMBER) << disk.Attributes;
}

TEST_F(MarkedDisksIntegration, ListedArrayIsADiskOfTheListing)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    std::string disk = sandbox.NewLoop(8ull << 20);
    // The array's node: a link to an image, in a directory standing in for /dev.
    std::string image = sandbox.CreateImage("array.img", 4ull << 20);
    // The trailing slash matters: the expected path is the directory followed directly by md127.
    std::string nodes = sandbox.Dir() + "/nodes/";
    ASSERT_EQ(0, mkdir(nodes.c_str(), 0700));
    ASSERT_EQ(0, symlink(image.c_str(), (nodes + "md127").c_str()));
    CRAIDManagerLinux::SetDeviceDirectory(Wide(nodes));
    g_CannedArrays = u"md127 data 2093056\n";
    PipeRunEx = ArraysCanned;

    Attach({disk});
    std::vector<_DISK_INFO> disks = Disks();
    // The array must appear exactly once, whether or not the back-end also reaches it some other
    // way.
    int arrays = 0;
    for (const _DISK_INFO& listed : disks)
        arrays += DiskPath(listed) == nodes + "md127";
    EXPECT_EQ(1, arrays);
    // The array follows every disk the start attached.
    ASSERT_FALSE(disks.empty());
    EXPECT_EQ(nodes + "md127", DiskPath(disks.back()));
}

TEST_F(MarkedDisksIntegration, PartitionsAndDisksWithoutATableAreMarkedWithTheFileSystemAtTheirStart)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    // Four partitions of 16, 16, 16 and 40 MiB from sector 2048 end near 89 MiB, inside the 96 MiB
    // disk.
    std::string disk = sandbox.NewLoop(96ull << 20);
    std::string whole = sandbox.NewLoop(16ull << 20), blank = sandbox.NewLoop(16ull << 20);
    ASSERT_EQ(0, sandbox.Run({"mkfs.ext2", "-q", "-F", whole}).status);
    ASSERT_EQ(0, sandbox
                     .Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", disk},
                          "label: dos\n2048,16MiB,83\n,16MiB,83\n,16MiB,83\n,40MiB,83\n")
                     .status);
    sandbox.AddPartitions(disk);
    // The file systems as mkfs writes them, and an md member in the last.
    struct {
        std::vector<std::string> mkfs;
        UINT32 attributes;
    } cases[] = {
        {{"mkfs.ext4", "-q", "-F"}, PART_FS_EXT4 << PART_FILE_SYSTEM_SHIFT},
        {{"mkfs.ext3", "-q", "-F"}, PART_FS_EXT3 << PART_FILE_SYSTEM_SHIFT},
        {{"mkfs.vfat"}, PART_FS_FAT << PART_FILE_SYSTEM_SHIFT},
        {{}, PART_FLAG_RAID_MEMBER},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string part = disk + "p" + std::to_string(i + 1);
        // The case with no mkfs command gets the md superblock at 4096 bytes into its partition.
        if (cases[i].mkfs.empty()) {
            WriteAt(part, 4096, SuperBlock12());
            continue;
        }
        std::vector<std::string> argv = cases[i].mkfs;
        argv.push_back(part);
        ASSERT_EQ(0, sandbox.Run(argv).status) << argv[0];
    }

    Attach({disk, whole, blank});
    _DISK_INFO found;
    ASSERT_TRUE(FindDisk(whole, &found));
    // A table-less disk carries the uninitialized mark, plus its file system shifted by the disk
    // shift rather than the partition shift. The blank disk carries only the uninitialized mark.
    EXPECT_EQ(DISK_ATTRIBUTE_UNINITIALIZED | PART_FS_EXT2 << DISK_FILE_SYSTEM_SHIFT, +found.Attributes);
    ASSERT_TRUE(FindDisk(blank, &found));
    EXPECT_EQ(DISK_ATTRIBUTE_UNINITIALIZED, +found.Attributes);
    ASSERT_TRUE(FindDisk(disk, &found));
    std::vector<_PART_INFO> parts = Partitions(found.Index);
    ASSERT_EQ(std::size(cases), parts.size());
    // Sorting by start lines parts[i] up with cases[i], since the partitions were laid out in
    // order.
    std::sort(parts.begin(), parts.end(),
              [](const _PART_INFO& a, const _PART_INFO& b) { return a.StartSector < b.StartSector; });
    for (size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ(cases[i].attributes, +parts[i].Attributes) << "partition " << i + 1;
}
