// MBR and GPT tables written by sfdisk and sgdisk on loop devices, read through the Linux disk
// device and the storage center's attach thread, and compared with what `sfdisk -J` reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>

#include "LvmSandbox.h"
#include "PartitionTestSupport.h"
#include "SystemBlockDevice.h"

using namespace PartitionTest;

namespace {

// One partition as sfdisk reports it.
struct SfdiskPartition {
    // sfdisk numbers from 1, so the checks subtract one to get the harness's Part node index.
    int Number = 0;  // the N of the node's "pN"
    UINT64 Start = 0;
    UINT64 Size = 0;
    // Hex type byte text such as "83" for dos tables, or type GUID text for gpt tables.
    std::string Type;
    bool Bootable = false;
    std::string Uuid;
    std::string Name;
    // Space-separated attribute words, turned into bits by AttributeBits.
    std::string Attrs;
};

// FirstLba and LastLba stay 0 when the table header has no firstlba or lastlba field.
struct SfdiskTable {
    std::string Label;
    std::string Id;
    UINT64 FirstLba = 0;
    UINT64 LastLba = 0;
    std::vector<SfdiskPartition> Partitions;
};

// The flat fields of one JSON object: "key": "text" or "key": number/true/false.
std::map<std::string, std::string> Fields(const std::string& object)
{
    std::map<std::string, std::string> fields;
    // Group 1 is the key. Group 3 is a quoted value without its quotes, as in "type": "83", and
    // group 2 is a bare token, as in "start": 2048. Nested objects are not descended into.
    static const std::regex field("\"([A-Za-z]+)\":\\s*(\"([^\"]*)\"|[0-9A-Za-z]+)");
    for (auto it = std::sregex_iterator(object.begin(), object.end(), field); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        // A key seen twice keeps its last value.
        fields[m[1]] = m[3].matched ? m[3].str() : m[2].str();
    }
    return fields;
}

SfdiskTable ReadSfdisk(LvmSandbox& sandbox, const std::string& loop)
{
    LvmSandbox::Result r = sandbox.Run({"sfdisk", "-J", loop});
    EXPECT_EQ(0, r.status) << r.err;
    SfdiskTable table;
    // Parsing the head separately keeps per-partition keys such as type or name out of the table's
    // fields. When there is no array, substr(0, npos) takes the whole output.
    size_t array = r.out.find("\"partitions\"");
    std::map<std::string, std::string> head = Fields(r.out.substr(0, array));
    table.Label = head["label"];
    table.Id = head["id"];
    if (!head["firstlba"].empty())
        table.FirstLba = std::stoull(head["firstlba"]);
    if (!head["lastlba"].empty())
        table.LastLba = std::stoull(head["lastlba"]);
    // Only innermost brace pairs match, that is, single partition objects. The enclosing object
    // holds braces, so it never matches.
    static const std::regex object("\\{[^{}]*\\}");
    std::string rest = array == std::string::npos ? std::string() : r.out.substr(array);
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), object); it != std::sregex_iterator(); ++it) {
        std::map<std::string, std::string> f = Fields(it->str());
        SfdiskPartition part;
        const std::string& node = f["node"];
        // For "/dev/loop3p5", rfind finds the 'p' before 5 rather than the one in "loop", giving
        // 5.
        part.Number = std::stoi(node.substr(node.rfind('p') + 1));
        part.Start = std::stoull(f["start"]);
        part.Size = std::stoull(f["size"]);
        part.Type = f["type"];
        part.Bootable = f["bootable"] == "true";
        part.Uuid = f["uuid"];
        part.Name = f["name"];
        part.Attrs = f["attrs"];
        table.Partitions.push_back(part);
    }
    return table;
}

std::string GuidText(const _GUID& id)
{
    char text[40];
    // Upper-case hex in the 8-4-4-4-12 form. The fourth group is Data4[0] and Data4[1], and the
    // buffer holds the 36 characters plus the terminator.
    snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.Data1, id.Data2, id.Data3,
             id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

// sfdisk's attribute words: RequiredPartition, NoBlockIOProtocol, LegacyBIOSBootable, GUID:a,b,...
UINT64 AttributeBits(const std::string& attrs)
{
    UINT64 bits = 0;
    std::istringstream words(attrs);
    std::string word;
    while (words >> word) {
        // Bits 0 to 2 are named words; the GUID: list gives any other bit numbers. For example,
        // "LegacyBIOSBootable GUID:60" gives 4 | 1<<60.
        if (word == "RequiredPartition")
            bits |= 1;
        else if (word == "NoBlockIOProtocol")
            bits |= 2;
        else if (word == "LegacyBIOSBootable")
            bits |= 4;
        else if (word.rfind("GUID:", 0) == 0) {
            std::istringstream list(word.substr(5));
            std::string bit;
            while (std::getline(list, bit, ','))
                bits |= 1ull << std::stoi(bit);
        }
    }
    return bits;
}

void RunTool(LvmSandbox& sandbox, const std::vector<std::string>& argv, const std::string& input = std::string())
{
    LvmSandbox::Result r = sandbox.Run(argv, input);
    // ASSERT_EQ only returns from this helper; the calling test keeps running after a failure.
    ASSERT_EQ(0, r.status) << argv[0] << ": " << r.err;
}

// Attaches the loop through the storage center, as the back-end's start does, and waits until
// its attach thread has offered it to the managers.
void AttachThroughCenter(Harness& harness, const std::string& loop)
{
    // The harness keeps this pointer and detaches it in Stop.
    CSystemBlockDevice* disk = new CSystemBlockDevice(CString16(loop.c_str()), 0, 0x80000000u, 3, 0);
    ASSERT_GT(disk->GetDeviceHandle(), 0);
    harness.AttachQueued(disk);
    // The checks below query the disk's published nodes, so this blocks until WaitInitialized
    // reports 1.
    ASSERT_EQ(1, disk->WaitInitialized(30000));
}

void ExpectMbrMatches(const SfdiskTable& table)
{
    ASSERT_EQ("dos", table.Label);
    ASSERT_FALSE(table.Partitions.empty());
    _DISK_INFO disk;
    ASSERT_TRUE(Harness::DiskInfo(0, &disk));
    // sfdisk prints the MBR identifier as hex text with a 0x prefix, which stoul accepts in base
    // 16.
    EXPECT_EQ(std::stoul(table.Id, nullptr, 16), UINT32(disk.Signature));
    EXPECT_EQ(1, int(disk.Healthy));
    EXPECT_EQ(DISK_ATTRIBUTE_MBR, int(disk.Attributes));
    std::vector<int> expectedNumbers;
    for (const SfdiskPartition& part : table.Partitions) {
        SCOPED_TRACE("p" + std::to_string(part.Number));
        // Logical p5 becomes Part4, since the published nodes number from 0.
        const int number = part.Number - 1;
        expectedNumbers.push_back(number);
        _PART_INFO info;
        ASSERT_TRUE(Harness::PartInfo(0, number, &info));
        EXPECT_EQ(1, int(info.IsMBR));
        EXPECT_EQ(part.Start, UINT64(info.StartSector));
        // LastSector is inclusive: start 2048 with size 20480 ends at 22527.
        EXPECT_EQ(part.Start + part.Size - 1, UINT64(info.LastSector));
        // "f" gives 0x0F and "83" gives 0x83.
        EXPECT_EQ(std::stoul(part.Type, nullptr, 16), info.Type.MBR.FileSystemFlag);
        EXPECT_EQ(part.Bootable ? 0x80 : 0, int(info.Type.MBR.BootIndicator));
    }
    // The list is built in sfdisk's order without sorting, and PartNumbers returns ascending
    // numbers, so both orders must agree.
    EXPECT_EQ(expectedNumbers, Harness::PartNumbers(0));
}

void ExpectGptMatches(const SfdiskTable& table, UINT32 sectorSize)
{
    ASSERT_EQ("gpt", table.Label);
    ASSERT_FALSE(table.Partitions.empty());
    _DISK_INFO disk;
    ASSERT_TRUE(Harness::DiskInfo(0, &disk));
    EXPECT_EQ(DISK_ATTRIBUTE_GPT, int(disk.Attributes));
    // This compares against sfdisk's disk GUID text.
    EXPECT_EQ(table.Id, GuidText(disk.DiskID));
    EXPECT_EQ(table.FirstLba, UINT64(disk.FirstAvailableSector));
    EXPECT_EQ(table.LastLba, UINT64(disk.LastAvailableSector));
    EXPECT_EQ(int(sectorSize), int(disk.BytesPerSector));
    std::vector<int> expectedNumbers;
    for (const SfdiskPartition& part : table.Partitions) {
        SCOPED_TRACE("p" + std::to_string(part.Number));
        const int number = part.Number - 1;
        expectedNumbers.push_back(number);
        _PART_INFO info;
        ASSERT_TRUE(Harness::PartInfo(0, number, &info));
        EXPECT_EQ(0, int(info.IsMBR));
        EXPECT_EQ(part.Start, UINT64(info.StartSector));
        EXPECT_EQ(part.Start + part.Size - 1, UINT64(info.LastSector));
        EXPECT_EQ(int(sectorSize), int(info.BytesPerSector));
        _GPT_ATTR gpt = info.Type.GPT;
        EXPECT_EQ(part.Type, GuidText(gpt.PartitionType));
        EXPECT_EQ(part.Uuid, GuidText(gpt.PartitionID));
        EXPECT_EQ(AttributeBits(part.Attrs), UINT64(gpt.Attributes));
        // GPT names hold 36 UTF-16 units. Narrowing each unit to char only reproduces ASCII names
        // such as "alpha".
        std::u16string name = RecordText(gpt.Name, 36);
        EXPECT_EQ(part.Name, std::string(name.begin(), name.end()));
    }
    // Sorted because PartNumbers is ascending, while the array and disk orders of MakeGpt's
    // partitions differ.
    std::sort(expectedNumbers.begin(), expectedNumbers.end());
    EXPECT_EQ(expectedNumbers, Harness::PartNumbers(0));
}

void MakeGpt(LvmSandbox& sandbox, const std::string& loop, UINT64 unit)
{
    // Starts in sectors of the loop's own size; partition 2 lies after partition 3, so that array
    // order and disk order differ. One run: every run of the tool waits for the kernel.
    auto at = [unit](int part, UINT64 start, UINT64 kib) {
        // With 512-byte sectors and unit 2048, at(1, 1, 1) gives "1:2048:+2048K", a 2 MiB
        // partition at 1 MiB. With 4096-byte sectors and unit 256, it gives "1:256:+256K": the
        // same 1 MiB start but a 256 KiB size.
        return std::to_string(part) + ":" + std::to_string(start * unit) + ":+" + std::to_string(kib * unit) + "K";
    };
    // -o starts an empty table. The set:2 and set:60 options make partition 1 LegacyBIOSBootable
    // with GUID bit 60, and 3:set:0 makes partition 3 RequiredPartition. Codes 8300, 8200 and 8e00
    // are sgdisk's Linux filesystem, swap and LVM types.
    RunTool(sandbox, {"sgdisk", "-o",       "-n", at(1, 1, 1), "-t", "1:8300",  "-c", "1:alpha", "-A", "1:set:2",
                      "-A",     "1:set:60", "-n", at(2, 8, 1), "-t", "2:8200",  "-c", "2:beta",  "-n", at(3, 4, 2),
                      "-t",     "3:8e00",   "-c", "3:gamma",   "-A", "3:set:0", loop});
}

}  // namespace

TEST(PartitionIntegration, MbrWithLogicalPartitionsMatchesSfdisk)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    // Sixty-four MiB of 512-byte sectors. The script below puts three partitions inside the type f
    // extended partition, which spans sectors 22528 to 122527, so sfdisk reports six partitions in
    // all.
    std::string loop = sandbox.NewLoop(64ull << 20);
    // The two options keep sfdisk from asking the kernel to re-read the new table.
    RunTool(sandbox, {"sfdisk", "--no-reread", "--no-tell-kernel", loop},
            "label: dos\n"
            "start=2048, size=20480, type=83, bootable\n"
            "start=22528, size=100000, type=f\n"
            "start=24576, size=8192, type=83\n"
            "start=34816, size=8192, type=8e\n"
            "start=45056, size=16384, type=82\n"
            "start=122880, size=8192, type=7\n");
    SfdiskTable table = ReadSfdisk(sandbox, loop);
    ASSERT_EQ(6u, table.Partitions.size());

    Harness harness(false, "partition-mbr");
    AttachThroughCenter(harness, loop);
    ExpectMbrMatches(table);
    // Records must match exactly, tag spacing and the trailing \r\n included.
    EXPECT_TRUE(harness.Logged(u"INFO    Part table of " + Harness::Wide(loop) + u" is healthy\r\n"));
    harness.Stop();
    // Checked after Stop so that the teardown's records are included.
    EXPECT_FALSE(harness.LoggedContaining(u"Assert fail"));
}

TEST(PartitionIntegration, GptMatchesSfdisk)
{
    ORBK_REQUIRE_SANDBOX();
    struct Case {
        unsigned SectorSize;
        bool DamagePrimary;
    };
    for (Case c : {Case{512, false}, Case{4096, false}, Case{512, true}}) {
        SCOPED_TRACE(std::to_string(c.SectorSize) + (c.DamagePrimary ? " with a damaged primary header" : ""));
        LvmSandbox sandbox;
        std::string loop = sandbox.NewLoop(64ull << 20, c.SectorSize);
        // Each unit makes partitions start at the same byte offsets on both sector sizes.
        MakeGpt(sandbox, loop, c.SectorSize == 512 ? 2048 : 256);
        SfdiskTable table = ReadSfdisk(sandbox, loop);
        ASSERT_EQ(3u, table.Partitions.size());
        if (c.DamagePrimary) {
            // One byte of the primary header's disk GUID, written through the loop device itself.
            int fd = open(loop.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            UINT8 byte = 0;
            // The primary header sits at LBA 1, and its disk GUID at bytes 56 to 71. Offset
            // SectorSize + 60 is therefore the GUID's fifth byte, for example byte 572 at 512-byte
            // sectors, and it lies inside the CRC-covered header.
            ASSERT_EQ(1, pread(fd, &byte, 1, c.SectorSize + 60));
            // Flipping all eight bits always changes the byte.
            byte ^= 0xFF;
            ASSERT_EQ(1, pwrite(fd, &byte, 1, c.SectorSize + 60));
            // The write is flushed before the harness reads the device.
            fsync(fd);
            close(fd);
        }

        Harness harness(false, "partition-gpt");
        AttachThroughCenter(harness, loop);
        if (c.DamagePrimary) {
            EXPECT_TRUE(harness.Logged(u"ERROR       GPT header CRC check fail.\r\n"));
            EXPECT_TRUE(harness.Logged(u"ERROR   Error on GPT@ 1H.\r\n"));
            // The backup carries the same disk GUID as the primary did before the damage.
        }
        // The table was read before the damage, so a match shows the values came from the backup
        // header.
        ExpectGptMatches(table, c.SectorSize);
        harness.Stop();
        EXPECT_FALSE(harness.LoggedContaining(u"Assert fail"));
    }
}

TEST(PartitionIntegration, SelfLinkingChainOnALoopDeviceEnds)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    std::string loop = sandbox.NewLoop(8ull << 20);
    {
        // An MBR with an extended partition whose only EBR links back to itself.
        std::vector<UINT8> sector(512, 0);
        // Slot 0 is an extended partition of type 0x05 at sector 2048.
        PutMBREntry(sector.data(), 0, 0, 0x05, 2048, 8192);
        PutBootSignature(sector.data());
        std::vector<UINT8> ebr(512, 0);
        // The logical partition's start is relative to the EBR, so it is absolute sector 2112.
        PutMBREntry(ebr.data(), 0, 0, 0x83, 64, 1024);
        // A next-EBR link at offset 0 from the extended start points back at sector 2048, this
        // same EBR.
        PutMBREntry(ebr.data(), 1, 0, 0x05, 0, 8192);
        PutBootSignature(ebr.data());
        int fd = open(loop.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(512, pwrite(fd, sector.data(), 512, 0));
        // The loop keeps 512-byte sectors, so the EBR sits at byte 2048 * 512.
        ASSERT_EQ(512, pwrite(fd, ebr.data(), 512, 2048 * 512));
        fsync(fd);
        close(fd);
    }
    Harness harness(false, "partition-loop");
    AttachThroughCenter(harness, loop);
    // Only the primary (Part0) and the one logical (Part4) appear, so the chain was walked once
    // without repeating the logical partition.
    EXPECT_EQ((std::vector<int>{0, 4}), Harness::PartNumbers(0));
    _PART_INFO info;
    ASSERT_TRUE(Harness::PartInfo(0, 4, &info));
    EXPECT_EQ(2048u + 64, UINT64(info.StartSector));
    // 800H is 2048, the self-linked EBR. The harness destructor calls Stop after this.
    EXPECT_TRUE(harness.Logged(u"INFO      Extended partition link to sector 800H ignored.\r\n"));
}
