// _16, _18, _21 and _23: answers read from fixed shell commands, copied only as far as the caller's
// storage reaches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LvmSandbox.h"
#include "QuillmoorService.h"
#include "Service/ServiceFrame.h"
#include "../HostFS/HostTempTree.h"

namespace {

// Takes exactly the first CountOfChars elements of Buffer, so anything the service left past the
// count it reported never enters a comparison.
std::string ReplyText(const _GET_LVM_VER& reply)
{
    return std::string(reply.Buffer.begin(), reply.Buffer.begin() + reply.CountOfChars);
}

TEST(ShellServices, VersionIsTheThirdWordOfTheVersionLineUpToItsParenthesis)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    LvmSandbox::Result r = sandbox.Lvm({"version"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected word comes from lvm2's own output: skip the label (12 characters), trim leading
    // spaces and tabs, then cut at the first '('. A line reading "LVM version:   A.B(2) ..." gives
    // "A.B".
    size_t line = r.out.find("LVM version:");
    ASSERT_NE(line, std::string::npos) << r.out;
    std::string word = r.out.substr(line + 12);
    word.erase(0, word.find_first_not_of(" \t"));
    word = word.substr(0, word.find('('));

    _GET_LVM_VER reply;
    PrepareReply(reply, 64);
    EXPECT_EQ(GetLVMVersion(nullptr, &reply), 0u);
    EXPECT_EQ(ReplyText(reply), word);
    EXPECT_EQ(reply.CountOfChars, word.size());

    // A buffer too small for the parenthesis: cut, and no version number found.
    PrepareReply(reply, 3);
    // With a capacity of 3 only two characters arrive, so one slot of the capacity is never filled
    // with text. The word, which ends before '(', is cut, and the answer differs from the
    // full-buffer case.
    EXPECT_EQ(GetLVMVersion(nullptr, &reply), 30u);
    EXPECT_EQ(ReplyText(reply), word.substr(0, 2));

    // A reply that does not hold the buffer it announces is refused, not written.
    PrepareReply(reply, 64);
    // Only this header change differs from the successful 64-slot call above, and it alone turns
    // the answer into 87.
    reply.Reserved += 2;
    EXPECT_EQ(GetLVMVersion(nullptr, &reply), 87u);
}

TEST(ShellServices, FileSystemTypesAreTheMkfsToolsLessTwo)
{
    std::vector<std::string> expected;
    std::error_code error;
    // The error_code overload turns a missing /sbin into an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/sbin", error)) {
        std::string name = entry.path().filename().string();
        // rfind(…, 0) == 0 is a starts-with test. substr(5) strips "mkfs.", so "mkfs.ext4" is
        // expected as "ext4".
        if (name.rfind("mkfs.", 0) == 0 && name.find("jffs2") == std::string::npos &&
            name.find("cramfs") == std::string::npos)
            expected.push_back(name.substr(5));
    }
    // Directory order is unspecified, so the expectation is sorted, and the service must answer in
    // the same order, one type per line.
    std::sort(expected.begin(), expected.end());
    std::string joined;
    for (const std::string& type : expected)
        joined += type + "\n";

    _GET_LVM_VER reply;
    PrepareReply(reply, 1024);
    EXPECT_EQ(GetFSType(nullptr, &reply), 0u);
    EXPECT_EQ(ReplyText(reply), joined);

    PrepareReply(reply, 4);
    GetFSType(nullptr, &reply);
    // A capacity of 4 gives at most 3 characters, the same one-slot shortfall as the version
    // reply.
    EXPECT_EQ(reply.CountOfChars, std::min<size_t>(3, joined.size()));
    EXPECT_EQ(ReplyText(reply), joined.substr(0, 3));
}

TEST(ShellServices, DeviceNumbersAreMinorsPlusOneEndedByZeroWhenRoomIsLeft)
{
    // Slots still holding 0xAAAA were never written. Two traces: "4\n5\n6\n" into 2 slots fills
    // both with 5 and 6 and leaves no room for the ending 0. "7", which has no newline, still
    // yields 8 followed by 0. The "junk" line is skipped without ending the list.
    struct Case {
        const char* output;
        UINT32 capacity;
        std::vector<UINT16> expected;  // the whole array after the call
    } cases[] = {
        {"0\n1\n", 4, {1, 2, 0, 0xAAAA}},  {"", 3, {0, 0xAAAA, 0xAAAA}},
        {"4\n5\n6\n", 2, {5, 6}},          {"7", 2, {8, 0}},
        {"junk\n9\n", 3, {10, 0, 0xAAAA}}, {"3\n", 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<UINT16> numbers(c.capacity, 0xAAAA);
        ParseDeviceNumbers(CString16(c.output), c.capacity, numbers.data());
        EXPECT_EQ(numbers, c.expected) << c.output;
    }

    // The machine's own devices: as many numbers as /dev/dm-* nodes (none without device-mapper).
    size_t devices = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error))
        devices += entry.path().filename().string().rfind("dm-", 0) == 0 ? 1 : 0;
    // The 0 terminator is checked only when fewer dm-* nodes exist than the 64 slots, since a full
    // array has no room for it.
    UINT32 capacity = 64;
    std::vector<UINT16> numbers(capacity, 0xAAAA);
    QueryPerDeviceNumber(&capacity, numbers.data());
    if (devices < capacity) {
        EXPECT_EQ(numbers[devices], 0u);
        for (size_t i = 0; i < devices; ++i)
            EXPECT_NE(numbers[i], 0u);
    }
    // A null capacity pointer is refused with 87.
    EXPECT_EQ(QueryPerDeviceNumber(nullptr, numbers.data()), 87u);
}

TEST(ShellServices, DeviceMapperMinorsAreReadFromTheDirectory)
{
    std::string missing;
    {
        // The tree is removed when this block ends, so `missing` names a directory that no longer
        // exists by the final call.
        HostTempTree dir;
        missing = dir / "none";
        CString16 output;
        EXPECT_EQ(DeviceMapperMinors(dir.Path().c_str(), output), 0u);  // no device-mapper node: no line
        EXPECT_EQ(output.Count(), 0);
        struct {
            const char* name;
            mode_t type;
            unsigned major, minor;
        } nodes[] = {{"dm-2", S_IFBLK, 253, 2}, {"dm-10", S_IFBLK, 253, 10}, {"dm-0", S_IFBLK, 253, 0},
                     {"dm-3", S_IFCHR, 253, 3}, {"dm-1", S_IFBLK, 7, 1},     {"dm-7", S_IFREG, 0, 0},
                     {"sda", S_IFBLK, 8, 0}};
        // Of these nodes only dm-2, dm-10 and dm-0 are expected: the test wants dm-* block nodes
        // with major 253. A character node, a block node with another major, a regular file, a
        // non-dm name and the dm-9 symlink are all left out. Dropping dm-9 also keeps minor 0 from
        // being listed twice.
        for (const auto& n : nodes)
            ASSERT_EQ(mknod((dir / n.name).c_str(), n.type | 0600, makedev(n.major, n.minor)), 0) << n.name;
        ASSERT_EQ(symlink("dm-0", (dir / "dm-9").c_str()), 0);
        EXPECT_EQ(DeviceMapperMinors(dir.Path().c_str(), output), 0u);
        // The expected order is "0, 10, 2", which is string order rather than numeric order.
        EXPECT_EQ(std::u16string(output.m_pData), u"0\n10\n2\n");
    }
    CString16 output;
    EXPECT_EQ(DeviceMapperMinors(missing.c_str(), output), 2u);
}

TEST(ShellServices, MountListNamesEachDeviceMountAndIsCutAtTheCallersCapacity)
{
    UINT32 capacity = 60000;
    std::vector<CHAR16> full(capacity, 0x55);
    EXPECT_EQ(QueryMountList(&capacity, full.data()), 0u);
    // The buffer was filled with 0x55, so reading up to the first zero only works if the service
    // wrote a terminator.
    std::u16string text(reinterpret_cast<const char16_t*>(full.data()));
    // Every mount of a /dev device appears as "mount point|device", in the kernel's order.
    std::ifstream table("/proc/self/mounts");
    std::string line;
    std::string expected;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string device, point;
        fields >> device >> point;
        if (device.rfind("/dev", 0) == 0)
            expected += point + "|" + device + "\n";
    }
    std::string narrow(text.begin(), text.end());
    ASSERT_GE(narrow.size(), expected.size());
    // Only the tail is compared, so the reply may begin with lines ahead of the /dev mounts.
    EXPECT_EQ(narrow.substr(narrow.size() - expected.size()), expected);

    UINT32 small = 5;
    // Four spare units past the capacity of 5 reveal any overrun. The expected head is 4
    // characters, followed by a terminator at index 4.
    std::vector<CHAR16> cut(small + 4, 0x55);
    QueryMountList(&small, cut.data());
    std::u16string head(reinterpret_cast<const char16_t*>(cut.data()));
    EXPECT_EQ(head, text.substr(0, 4));
    EXPECT_EQ(cut[small], 0x55) << "nothing written past the capacity";

    UINT32 none = 0;
    // A zero capacity with a null buffer succeeds, while a null capacity pointer does not.
    EXPECT_EQ(QueryMountList(&none, nullptr), 0u);
    EXPECT_EQ(QueryMountList(nullptr, cut.data()), 87u);
}

// A root the kernel mounted itself shows as "/dev/root", which names no device: the mount's device
// number names it instead. Sources that are the mount's device, or whose number has no block
// device, stay as they are; escapes stay in place.
TEST(ShellServices, MountListNamesTheRootByItsDeviceNumber)
{
    struct stat status;
    if (stat("/dev/loop0", &status) != 0 || !S_ISBLK(status.st_mode))
        GTEST_SKIP() << "no /dev/loop0 to stand for the root device";
    // The string is built as "major:minor", which is the form of mountinfo's third field.
    std::string number = std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
    std::string mountinfo = "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
                            "27 1 " + number + " / / rw,relatime shared:1 - ext4 /dev/root rw\n"
                            "28 27 " + number + " / /mnt/a\\040b rw - ext4 /dev/loop0 rw\n"
                            "29 27 0:4095 / /mnt/c rw - ext4 /dev/root rw\n"
                            "not a mount line\n";
    // Traced line by line: the proc line is dropped because its source is not under /dev. Mount 27
    // is /dev/root with loop0's number, so it is renamed to /dev/loop0. Mount 28 already names its
    // device and keeps the \040 escape. Mount 29's number, 0:4095, matches no block device, so it
    // stays /dev/root. The malformed line is dropped.
    EXPECT_EQ(MountListText(mountinfo), "/|/dev/loop0\n/mnt/a\\040b|/dev/loop0\n/mnt/c|/dev/root\n");
}

}  // namespace
