// The md RAID manager over in-memory disks: superblocks of every version at their published
// places, on whole disks and partitions, with 512- and 4096-byte sectors; damaged superblocks;
// the array listing and the arrays it attaches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "PartitionTestSupport.h"
#include "PipeRun.h"
#include "RAIDManager.h"
#include "SystemBlockDevice.h"

using namespace PartitionTest;

namespace {

// Every superblock built here starts with this word in its first four bytes, little-endian; a
// block without it is treated like the "no superblock" case.
constexpr UINT32 MD_MAGIC = 0xA92B4EFC;

// Adds the carry above bit 31 back into the low word, so a sum of 0x1_00000005 folds to 0x00000006
// rather than losing the carry.
UINT32 Fold(UINT64 sum) { return UINT32((sum & 0xFFFFFFFFull) + (sum >> 32)); }

// A 0.90 superblock (4096 bytes) with a sound checksum.
std::vector<UINT8> SuperBlock09(UINT32 uuid0)
{
    // The checksum word at byte 152 is still zero when the sum is taken, so the checksum covers a
    // block whose own field reads zero.
    std::vector<UINT8> sb(4096, 0);
    PutLE32(&sb[0], MD_MAGIC);
    PutLE32(&sb[4], 0);
    PutLE32(&sb[8], 90);
    PutLE32(&sb[20], uuid0);
    PutLE32(&sb[52], 0x11111111);
    PutLE32(&sb[56], 0x22222222);
    PutLE32(&sb[60], 0x33333333);
    // Sums that carry past 32 bits, so that the fold matters.
    for (size_t at = 1024; at < 2048; at += 4)
        PutLE32(&sb[at], 0xFFFFFFF0u);
    // 256 words of 0xFFFFFFF0 push the 64-bit sum far past 2^32, so an unfolded or plainly
    // truncated checksum would not match.
    UINT64 sum = 0;
    for (size_t at = 0; at < 4096; at += 4)
        sum += LE32(&sb[at]);
    PutLE32(&sb[152], Fold(sum));
    return sb;
}

// A 1.x superblock whose super_offset is offset512 (512-byte units from the member's start).
std::vector<UINT8> SuperBlock1X(UINT64 offset512, UINT32 maxDev = 384, UINT8 uuidByte = 0x5A)
{
    // Byte 216 holds the checksum and stays zero until the end, so the sum below leaves it out in
    // effect.
    std::vector<UINT8> sb(4096, 0);
    PutLE32(&sb[0], MD_MAGIC);
    PutLE32(&sb[4], 1);
    for (int i = 0; i < 16; ++i)
        sb[16 + i] = UINT8(uuidByte + i);
    PutLE64(&sb[144], offset512);
    PutLE32(&sb[220], maxDev);
    // Odd role slots, so that the final half-word counts.
    for (UINT32 i = 0; i < maxDev && 256 + 2 * i + 1 < sb.size(); ++i)
        PutLE16(&sb[256 + 2 * i], UINT16(0xFFFE - i));
    // Where the range would pass the buffer the checksum is left unsound: it must be refused anyway.
    UINT64 covered = std::min<UINT64>(256 + 2ull * maxDev, sb.size());
    // Sums whole words over the first covered bytes; with maxDev 384 that is 256 + 768 = 1024
    // bytes, a multiple of four, so no tail is added.
    UINT64 sum = 0;
    size_t at = 0;
    for (; at + 4 <= covered; at += 4)
        sum += LE32(&sb[at]);
    // A two-byte remainder arises when maxDev is odd, e.g. maxDev 1 gives covered 258: 64 words
    // plus the half-word at byte 256.
    if (covered - at == 2)
        sum += UINT16(sb[at] | sb[at + 1] << 8);
    PutLE32(&sb[216], Fold(sum));
    return sb;
}

// Fails the calling test if the block would run past the in-memory disk, instead of writing beyond
// its buffer.
void Place(CMemoryDisk& disk, UINT64 byteOffset, const std::vector<UINT8>& sb)
{
    ASSERT_LE(byteOffset + sb.size(), disk.Data.size());
    std::memcpy(disk.Data.data() + byteOffset, sb.data(), sb.size());
}

// Where each version sits in a member of size512 512-byte units, in bytes from the member's start.
UINT64 Offset09(UINT64 size512) { return ((size512 & ~127ull) - 128) * 512; }
// Rounds the size less 16 units down to a multiple of 8; for 16384 units that is 16368 × 512
// bytes. The 0.90 place for 16384 units is (16384 − 128) × 512 = 8323072 bytes.
UINT64 Offset10(UINT64 size512) { return ((size512 - 16) & ~7ull) * 512; }

struct Found {
    UINT32 Result;
    int Version;
    UINT64 Sector;
};

Found Search(CMemoryDisk& disk, UINT64 first, UINT64 last)
{
    std::vector<UINT8> sb;
    // Version starts at -1, so a search that sets nothing cannot pass for version 0.
    Found found{0, -1, 0};
    // Reads the region from first to last with the disk's own sector size and reports the version
    // and the sector where the block was found.
    found.Result = RAIDSuperBlock::Find(&disk, first, last, disk.SectorSize(), sb, found.Version, found.Sector);
    return found;
}

class RAIDManagerFixture : public ::testing::Test {
protected:
    // Both the pipe runner and the device directory are process-wide; without this reset a later
    // test would still get canned output or look in a temporary directory.
    void TearDown() override
    {
        PipeRunEx = NormalPipeRunEx;
        CRAIDManagerLinux::SetDeviceDirectory(nullptr);
    }
};

}  // namespace

TEST(RAIDSuperBlockTest, EveryVersionIsFoundAtItsPlaceOnDisksAndPartitions)
{
    struct Case {
        const char* Name;
        UINT32 SectorSize;
        UINT64 First;  // 0 for a whole disk, else a partition's first sector
        int Version;   // 0 for 0.90, else the 1.x minor version
    };
    const Case cases[] = {
        {"0.90 disk", 512, 0, 0},       {"0.90 part", 512, 2048, 0},  {"0.90 4K part", 4096, 256, 0},
        {"1.0 disk", 512, 0, 10},       {"1.0 4K disk", 4096, 0, 10}, {"1.1 part", 512, 2048, 11},
        {"1.1 4K disk", 4096, 0, 11},   {"1.2 disk", 512, 0, 12},     {"1.2 part", 512, 34, 12},
        {"1.2 4K part", 4096, 256, 12},
    };
    // Every case uses an 8 MiB disk: 16384 sectors of 512 bytes or 2048 of 4096.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const UINT64 diskBytes = 8ull << 20;
        CMemoryDisk* disk = new CMemoryDisk(u"md", diskBytes / c.SectorSize, c.SectorSize);
        // The member: from First to 64 sectors before the end (a partition), or the whole disk.
        const UINT64 last = c.First ? disk->Sectors() - 65 : disk->Sectors() - 1;
        // For "0.90 4K part": sectors 256..1983, 1728 × 4096 bytes, which is 13824 units of 512.
        const UINT64 memberBytes = (last - c.First + 1) * c.SectorSize;
        const UINT64 size512 = memberBytes / 512;
        const UINT64 base = c.First * c.SectorSize;
        UINT64 offset = 0;
        if (c.Version == 0) {
            offset = Offset09(size512);
            Place(*disk, base + offset, SuperBlock09(0xABCD));
        } else {
            // 1.0 sits near the member's end, 1.1 at its start and 1.2 at 4096 bytes; super_offset
            // is written in 512-byte units to agree with the place.
            offset = c.Version == 10 ? Offset10(size512) : c.Version == 11 ? 0 : 4096;
            Place(*disk, base + offset, SuperBlock1X(offset / 512));
        }
        Found found = Search(*disk, c.First, last);
        EXPECT_EQ(0u, found.Result);
        EXPECT_EQ(c.Version == 0 ? 0 : 1, found.Version);
        // The sector is counted from the disk's start in its own sector size; for "0.90 4K part"
        // this is 256 + 13696 × 512 / 4096 = 1968.
        EXPECT_EQ(c.First + offset / c.SectorSize, found.Sector);

        CRAIDManagerLinux* raid = GetRAIDManagerInstance();
        CRAIDComponent09* component = nullptr;
        // The component is taken as a CRAIDComponent09 pointer for every version; the dynamic_cast
        // below tells the 1.x kind apart.
        ASSERT_EQ(0u, raid->DetectComponent(&component, disk, c.First, last, c.SectorSize));
        _GUID id;
        component->GetArrayID(id);
        if (c.Version == 0) {
            EXPECT_EQ(0xABCDu, id.Data1);
            EXPECT_EQ(nullptr, dynamic_cast<CRAIDComponent1X*>(component));
        } else {
            // The 16 uuid bytes 0x5A..0x69 come back byte for byte in the array id, first and last
            // checked.
            EXPECT_EQ(0x5A, reinterpret_cast<const UINT8*>(&id)[0]);
            EXPECT_EQ(0x69, reinterpret_cast<const UINT8*>(&id)[15]);
            EXPECT_NE(nullptr, dynamic_cast<CRAIDComponent1X*>(component));
        }
        // The component, the manager and the disk are let go each round, since a new disk is made
        // for every case.
        component->Destroy();
        raid->Release();
        disk->Release();
    }
}

TEST(RAIDSuperBlockTest, DamagedOrMisplacedSuperblocksAreRefused)
{
    const UINT64 sectors = 16384;
    struct Case {
        const char* Name;
        std::function<void(CMemoryDisk&)> Write;
        UINT64 First;
    };
    const Case cases[] = {
        {"0.90 checksum off by one",
         [](CMemoryDisk& d) {
             auto sb = SuperBlock09(1);
             // A checksum one off must be refused, with no tolerance for the fold.
             PutLE32(&sb[152], LE32(&sb[152]) + 1);
             Place(d, Offset09(sectors), sb);
         },
         0},
        {"1.2 checksum wrong",
         [](CMemoryDisk& d) {
             auto sb = SuperBlock1X(8);
             // Byte 300 lies in the role slots inside the 1024 checksummed bytes, so this flip
             // alone breaks the sum.
             sb[300] ^= 1;
             Place(d, 4096, sb);
         },
         0},
        {"1.2 whose super_offset names the 1.1 place", [](CMemoryDisk& d) { Place(d, 4096, SuperBlock1X(0)); }, 0},
        // A partition member's offsets count from the partition's start, not the disk's.
        {"1.2 in a partition with a disk-relative offset",
         [](CMemoryDisk& d) { Place(d, 2048 * 512 + 4096, SuperBlock1X(2048 + 8)); }, 2048},
        {"1.1 whose max_dev runs past the bytes read", [](CMemoryDisk& d) { Place(d, 0, SuperBlock1X(0, 0x7FFFFFFF)); },
         0},
        {"1.1 with max_dev one slot too many", [](CMemoryDisk& d) { Place(d, 0, SuperBlock1X(0, 1921)); }, 0},
        {"1.x at the 0.90 place", [](CMemoryDisk& d) { Place(d, Offset09(sectors), SuperBlock1X(0)); }, 0},
        {"no superblock", [](CMemoryDisk&) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CMemoryDisk* disk = new CMemoryDisk(u"md", sectors);
        c.Write(*disk);
        // Every damaged or misplaced block gives the same result as a disk with no superblock at
        // all.
        EXPECT_EQ(11u, Search(*disk, c.First, sectors - 1).Result);
        disk->Release();
    }
    // The largest max_dev that fits the 4096 bytes read is accepted.
    CMemoryDisk* disk = new CMemoryDisk(u"md", sectors);
    // 256 + 2 × 1920 = 4096 exactly fills the block read; 1921 would need 4098 bytes.
    Place(*disk, 0, SuperBlock1X(0, 1920));
    EXPECT_EQ(0u, Search(*disk, 0, sectors - 1).Result);
    disk->Release();
}

TEST(RAIDSuperBlockTest, ReadErrorsEndTheSearchAndTinyRegionsAreSkipped)
{
    CMemoryDisk* disk = new CMemoryDisk(u"md", 16384);
    // A read error at the 0.90 place stops the search with this value instead of going on to the
    // 1.x places.
    disk->FailSector = Offset09(16384) / 512;
    EXPECT_EQ(0xFFFFFFFFu, Search(*disk, 0, 16383).Result);
    disk->FailSector = ~0ull;
    // Regions too small for any place, and an empty one.
    EXPECT_EQ(11u, Search(*disk, 100, 104).Result);
    // last below first makes an empty region, which is refused without a read.
    EXPECT_EQ(11u, Search(*disk, 100, 99).Result);
    // A region at the very end: no read reaches past it.
    EXPECT_EQ(11u, Search(*disk, 16383 - 15, 16383).Result);
    disk->Release();
}

TEST(RAIDManager, WholeDiskMemberIsMarkedAndPassedOn)
{
    Harness harness;
    CRAIDManagerLinux* raid = GetRAIDManagerInstance();
    ASSERT_EQ(1u, harness.Center->RegisterManager(raid));

    CMemoryDisk* member = new CMemoryDisk(u"member", 16384);
    Place(*member, 4096, SuperBlock1X(8));
    // Starts from the uninitialized attribute to show that the manager replaces it rather than
    // adding to it.
    member->SetAttributes(DISK_ATTRIBUTE_UNINITIALIZED, 0);
    // The member and the plain disk give the same return value; only the attribute tells them
    // apart.
    EXPECT_EQ(17u, raid->AttachDevice(member));
    EXPECT_EQ(DISK_ATTRIBUTE_RAID_MEMBER, member->GetAttributes());
    EXPECT_EQ(17u, harness.Attach(member));
    _DISK_INFO info;
    ASSERT_TRUE(Harness::DiskInfo(0, &info));
    EXPECT_TRUE(info.Attributes & DISK_ATTRIBUTE_RAID_MEMBER);

    CMemoryDisk* plain = new CMemoryDisk(u"plain", 16384);
    EXPECT_EQ(17u, raid->AttachDevice(plain));
    EXPECT_EQ(0, plain->GetAttributes());
    plain->Release();
    // After detaching the member the manager holds no devices.
    EXPECT_EQ(17u, raid->DetachDevice(member, 1));
    EXPECT_EQ(0u, raid->GetDeviceCount());
}

TEST(RAIDManager, PartitionMemberStaysPublishedAndIsMarked)
{
    Harness harness;
    ASSERT_EQ(1u, harness.Center->RegisterManager(GetRAIDManagerInstance()));
    CMemoryDisk* disk = new CMemoryDisk(u"disk", 16384);
    // One MBR entry of type 0xFD from sector 2048, 8192 sectors long; its superblock sits 4096
    // bytes into the partition with an offset counted from the partition.
    PutMBREntry(disk->SectorAt(0), 0, 0, 0xFD, 2048, 8192);
    PutBootSignature(disk->SectorAt(0));
    Place(*disk, 2048 * 512 + 4096, SuperBlock1X(8));
    ASSERT_EQ(0u, harness.Attach(disk));
    _PART_INFO info;
    ASSERT_TRUE(Harness::PartInfo(0, 0, &info));
    // Compared as a plain integer so that the flag must be the only attribute set.
    EXPECT_EQ(UINT32(PART_FLAG_RAID_MEMBER), +info.Attributes);
    EXPECT_FALSE(harness.LoggedContaining(u"Assert fail"));
}

TEST_F(RAIDManagerFixture, ArrayListingIsReadWordForWord)
{
    LogCapture log("raid-listing");
    log.Open(u"RAID");
    CRAIDManagerLinux* raid = GetRAIDManagerInstance();
    // Only md127, md1 and md10 are kept: the CR before the newline and the blank line are skipped,
    // "77x" gives 77, and the entries with no size, no name or a path in the name are refused.
    raid->ParseArrayListing(CString16(u"md127 data 2093056\nmd1 home 4096\r\n\nmd10 my array 77x\nmd9 lonely\n"
                                      u"md8\n../sda evil 1\n"));
    std::vector<CRAIDManagerLinux::_ARRAY_MAP> arrays = raid->GetArrays();
    ASSERT_EQ(3u, arrays.size());
    EXPECT_TRUE(arrays[0].Name == CString16(u"data"));
    EXPECT_TRUE(arrays[0].Path == CString16(u"/dev/md127"));
    EXPECT_EQ(2093056u, arrays[0].Size);
    EXPECT_TRUE(arrays[1].Path == CString16(u"/dev/md1"));
    EXPECT_TRUE(arrays[2].Name == CString16(u"my array"));
    EXPECT_TRUE(arrays[2].Path == CString16(u"/dev/md10"));
    EXPECT_EQ(77u, arrays[2].Size);
    raid->Release();
    std::u16string text = log.Text();
    EXPECT_NE(std::u16string::npos, text.find(u"INFO      Found actived RAID Device md127.\r\n"));
    EXPECT_NE(std::u16string::npos, text.find(u"Assert fail @ Platform:69!"));  // md9: no size
    EXPECT_NE(std::u16string::npos, text.find(u"Assert fail @ Platform:64!"));  // md8: no name
    EXPECT_NE(std::u16string::npos, text.find(u"RAID device name ../sda refused."));
}

namespace {

// Shared by CannedRun and the tests: what the next command prints, and every command run.
std::u16string g_CannedArrays;
std::vector<std::u16string> g_Commands;

UINT32 CannedRun(CString16& output, unsigned int, const CHAR16* command, PIPE_RECEIVER, void*)
{
    // Each command is recorded before the canned text is given back, so a test can count and
    // inspect the calls.
    g_Commands.push_back(command);
    output = g_CannedArrays.c_str();
    return 0;
}

}  // namespace

TEST_F(RAIDManagerFixture, ListedArrayIsAttachedAsADiskAtTheFirstDiskOffered)
{
    // The array's node: a symbolic link to an image, in a directory standing in for /dev.
    char dir[] = "/tmp/orbk-md-XXXXXX";
    // mkdtemp fills in the X's, giving each run its own directory.
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string image = std::string(dir) + "/image";
    std::string node = std::string(dir) + "/md127";
    {
        std::vector<char> bytes(1 << 20, 0);
        FILE* f = fopen(image.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    ASSERT_EQ(0, symlink(image.c_str(), node.c_str()));
    // The directory is given with a trailing slash, as a prefix for the array names.
    CRAIDManagerLinux::SetDeviceDirectory(Harness::Wide(std::string(dir) + "/").c_str());
    g_CannedArrays = u"md127 data 2093056\n";
    g_Commands.clear();
    PipeRunEx = CannedRun;
    {
        Harness harness(false, "raid-arrays");
        CRAIDManagerLinux* raid = GetRAIDManagerInstance();
        ASSERT_EQ(1u, harness.Center->RegisterManager(raid));
        // Registering runs exactly one command, which reads /proc/mdstat.
        ASSERT_EQ(1u, g_Commands.size());
        EXPECT_NE(std::u16string::npos, g_Commands[0].find(u"/proc/mdstat"));
        ASSERT_EQ(1u, raid->GetArrays().size());
        // An array gets a device only once a disk is offered.
        EXPECT_EQ(nullptr, raid->GetArrays()[0].Device);

        CSystemBlockDevice* first = new CSystemBlockDevice(Harness::Wide(image).c_str(), 0, 0x80000000u, 3, 0);
        harness.AttachQueued(first);
        ASSERT_EQ(1, first->WaitInitialized(30000));
        ASSERT_EQ(1, raid->WaitArraysOffered(30000));
        CSystemBlockDevice* array = raid->GetArrays()[0].Device;
        ASSERT_NE(nullptr, array);
        // The first disk takes index 0, so the array attached behind it is disk 1.
        EXPECT_EQ(1u, array->GetDiskIndex());
        _DISK_INFO info;
        ASSERT_TRUE(Harness::DiskInfo(1, &info));
        // The disk is named by the node under the device directory, not by the image it links to.
        EXPECT_EQ(Harness::Wide(node), RecordText(info.DeviceName, 64));
        EXPECT_TRUE(harness.Logged(u"INFO      Found actived RAID Device md127.\r\n"));
        // A second disk attaches no second copy.
        EXPECT_EQ(17u, raid->AttachDevice(first));
        EXPECT_EQ(1u, raid->GetArrays().size());
        harness.Stop();
        EXPECT_FALSE(harness.LoggedContaining(u"Assert fail"));
    }
    // Removed after the harness scope closes, when nothing holds the files any more.
    unlink(node.c_str());
    unlink(image.c_str());
    rmdir(dir);
}

TEST_F(RAIDManagerFixture, ArrayWhoseNodeCannotBeOpenedIsReportedOnce)
{
    g_CannedArrays = u"md127 data 2093056\n";
    PipeRunEx = CannedRun;
    // A directory that does not exist, so the array's node cannot be opened.
    CRAIDManagerLinux::SetDeviceDirectory(u"/nonexistent-orbk/");
    Harness harness(false, "raid-missing");
    CRAIDManagerLinux* raid = GetRAIDManagerInstance();
    ASSERT_EQ(1u, harness.Center->RegisterManager(raid));
    CMemoryDisk* disk = new CMemoryDisk(u"disk", 64);
    EXPECT_EQ(17u, raid->AttachDevice(disk));
    // A second offer must not repeat the failed open's report.
    EXPECT_EQ(17u, raid->AttachDevice(disk));
    disk->Release();
    EXPECT_EQ(nullptr, raid->GetArrays()[0].Device);
    std::u16string text = harness.Text();
    size_t first = text.find(u"Assert fail @ Platform:107!");
    ASSERT_NE(std::u16string::npos, first);
    // The report appears once only, despite two offers.
    EXPECT_EQ(std::u16string::npos, text.find(u"Assert fail @ Platform:107!", first + 1));
}
