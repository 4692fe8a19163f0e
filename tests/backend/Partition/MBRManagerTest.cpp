// The MBR manager over in-memory disks: sector-0 cases, extended chains (hostile ones included),
// numbering, layout, volumes and read errors.
#include <gtest/gtest.h>

#include <functional>

#include "Partition/MBRTable.h"
#include "PartitionTestSupport.h"
#include "VolumeNode.h"

using namespace PartitionTest;

namespace {

// Every disk record in these cases reports 8191 as the last available sector.
constexpr UINT64 DISK_SECTORS = 8192;

// Each char16_t is cut to a char for the failure messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Build writes sector 0, and Answer is the expected Attach result. The five flags are the disk
// record's, Log lists records that must appear verbatim, and Parts lists the published numbers.
struct SectorZeroCase {
    const char* Name;
    std::function<void(UINT8*)> Build;
    UINT32 Answer;
    UINT16 Attributes;  // MBR, GPT and uninitialised bits once discovery is over
    UINT8 Healthy, Overlapped, Overflow, InvalidBoot, NotInitialized;
    std::vector<std::u16string> Log;
    std::vector<int> Parts;
};

}  // namespace

// A FAT boot sector's header (512-byte sectors, 4 per cluster, two FATs) and its closing mark.
void PutFATHeader(UINT8* s)
{
    // Offset 11 holds the bytes per sector, offset 13 the sectors per cluster and offset 16 the
    // number of FATs.
    PutLE16(s + 11, 512);
    s[13] = 4;
    s[16] = 2;
    // The closing mark is the one an MBR carries too, so the sector passes the signature check and
    // only its entries decide whether it is a table.
    PutBootSignature(s);
}

TEST(MBRManager, SectorZeroCases)
{
    // The file system found in a boot sector is shifted by DISK_FILE_SYSTEM_SHIFT into the disk
    // attributes, beside the uninitialised bit.
    const UINT16 fatDisk = DISK_ATTRIBUTE_UNINITIALIZED | (PART_FS_FAT << DISK_FILE_SYSTEM_SHIFT);
    const std::vector<SectorZeroCase> cases = {
        {"a FAT boot sector: the file system, no table",
         PutFATHeader,
         ORBK_ERR_NOT_CLAIMED,
         fatDisk,
         0,
         0,
         0,
         0,
         1,
         {u"INFO    Invalid MBR.\r\n"},
         {}},
        {"a FAT boot sector with boot code where entries would be (a flag neither 0 nor 0x80)",
         [](UINT8* s) {
             // Flag 0x33 is neither 0 nor 0x80, so the slot is read as boot code and the FAT
             // header decides.
             PutMBREntry(s, 0, 0x33, 0x83, 2048, 1000);
             PutFATHeader(s);
         },
         ORBK_ERR_NOT_CLAIMED,
         fatDisk,
         0,
         0,
         0,
         0,
         1,
         {u"INFO    Invalid MBR.\r\n"},
         {}},
        {"a FAT header beside a sound entry: a table",
         [](UINT8* s) {
             // The same FAT header beside an entry flagged 0x80 is read as a table, with the entry
             // published as partition 0.
             PutMBREntry(s, 0, 0x80, 0x83, 2048, 1000);
             PutFATHeader(s);
         },
         0,
         DISK_ATTRIBUTE_MBR,
         1,
         0,
         0,
         0,
         0,
         {},
         {0}},
        {"no signature",
         [](UINT8* s) { PutMBREntry(s, 0, 0, 0x83, 2048, 100); },
         ORBK_ERR_NOT_CLAIMED,
         DISK_ATTRIBUTE_UNINITIALIZED,
         0,
         0,
         0,
         0,
         1,
         {u"INFO    Load device mem0\r\n", u"INFO    Invalid MBR.\r\n"},
         {}},
        {"protective 0xEE reaching past the end, no GPT behind it",
         [](UINT8* s) {
             // The protective entry runs far past the 8192 sectors yet does not set Overflow. With
             // no GPT written, GPT detection fails and the MBR view remains.
             PutMBREntry(s, 0, 0, 0xEE, 1, 0xFFFFFFFF);
             PutBootSignature(s);
         },
         0,
         DISK_ATTRIBUTE_MBR,
         1,
         0,
         0,
         0,
         0,
         {u"INFO    Part table of mem0 is healthy\r\n", u"ERROR       GPT signature fail.\r\n",
          u"ERROR   Error on GPT@ 1H.\r\n", u"INFO      Both headers are broken or miss.\r\n",
          u"ERROR   Detect GPT fail with error code BH.\r\n", u"INFO      Detecting GPT faile\r\n"},
         {0}},
        {"two boot flags (0x80 and 0x01)",
         [](UINT8* s) {
             // A flag of 0x01 counts as a second boot flag. The case is logged but leaves Healthy
             // at 1 and InvalidBoot at 0.
             PutMBREntry(s, 0, 0x80, 0x83, 2048, 1000);
             PutMBREntry(s, 1, 0x01, 0x83, 4096, 1000);
             PutBootSignature(s);
         },
         0,
         DISK_ATTRIBUTE_MBR,
         1,
         0,
         0,
         0,
         0,
         {u"INFO    Device mem0 : Multiple boot part,\r\n", u"INFO      Host sector 0H.\r\n"},
         {0, 1}},
        {"later slot starts first and overlaps",
         [](UINT8* s) {
             // Slot 0 covers 4096..6095 and slot 1 covers 3000..4999. The logged entry is slot 0,
             // 1000H ~ 17CFH, and its 2000 sectors of 512 bytes are 1024000 bytes, or 0.976 MB.
             PutMBREntry(s, 0, 0, 0x83, 4096, 2000);
             PutMBREntry(s, 1, 0, 0x83, 3000, 2000);
             PutBootSignature(s);
         },
         0,
         DISK_ATTRIBUTE_MBR,
         0,
         1,
         0,
         0,
         0,
         {u"INFO    Device mem0 : Partition overlapped,\r\n",
          u"INFO        00001000H ~ 000017CFH,        0.976MB, 83H, 00H.\r\n"},
         {0, 1}},
        {"two identical entries",
         [](UINT8* s) {
             // Identical entries count as overlapping, and both slots, 0 and 3, are still
             // published.
             PutMBREntry(s, 0, 0, 0x07, 2048, 100);
             PutMBREntry(s, 3, 0, 0x07, 2048, 100);
             PutBootSignature(s);
         },
         0,
         DISK_ATTRIBUTE_MBR,
         0,
         1,
         0,
         0,
         0,
         {u"INFO    Device mem0 : Partition overlapped,\r\n"},
         {0, 3}},
        {"entry past the end",
         [](UINT8* s) {
             // Starting at 2048, 8192 sectors end at 10239, past the disk's last sector 8191.
             PutMBREntry(s, 0, 0, 0x83, 2048, UINT32(DISK_SECTORS));
             PutBootSignature(s);
         },
         0,
         DISK_ATTRIBUTE_MBR,
         0,
         0,
         1,
         0,
         0,
         // Overflow alone leaves the layout log calling the table healthy.
         {u"INFO    Part table of mem0 is healthy\r\n"},
         {0}},
        {"boot-flagged extended entry",
         [](UINT8* s) {
             // A boot flag on an extended entry sets InvalidBoot.
             PutMBREntry(s, 0, 0x80, 0x05, 2048, 4000);
             PutBootSignature(s);
         },
         0,
         DISK_ATTRIBUTE_MBR,
         0,
         0,
         0,
         1,
         0,
         {u"INFO    Part table of mem0 is healthy\r\n"},
         {0}},
        {"every fault at once",
         [](UINT8* s) {
             // Slot 1 is a boot-flagged extended entry, giving an invalid boot and a second boot
             // flag. Slot 2's 4000..4199 overlaps slot 1's 4096..4195, and slot 3's 8000..8499
             // passes 8191. All four faults share one log record in a fixed order.
             PutMBREntry(s, 0, 0x80, 0x83, 2048, 100);
             PutMBREntry(s, 1, 0x80, 0x0F, 4096, 100);
             PutMBREntry(s, 2, 0, 0x83, 4000, 200);
             PutMBREntry(s, 3, 0, 0x83, 8000, 500);
             PutBootSignature(s);
         },
         0,
         DISK_ATTRIBUTE_MBR,
         0,
         1,
         1,
         1,
         0,
         {u"INFO    Device mem0 : Invalid Boot entry,Multiple boot part,Partition overflow,Partition overlapped,\r\n"},
         {0, 1, 2, 3}},
        {"slots 0 and 2 used",
         [](UINT8* s) {
             // Numbers follow slots, so the gap at slot 1 stays and the published numbers are 0
             // and 2.
             PutMBREntry(s, 0, 0, 0x83, 2048, 100);
             PutMBREntry(s, 2, 0, 0x8E, 4096, 100);
             PutBootSignature(s);
         },
         0,
         DISK_ATTRIBUTE_MBR,
         1,
         0,
         0,
         0,
         0,
         {u"INFO    Part table of mem0 is healthy\r\n"},
         {0, 2}},
    };

    for (const SectorZeroCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Harness harness;
        CMemoryDisk* disk = new CMemoryDisk(u"mem0", DISK_SECTORS);
        UINT8* s = disk->SectorAt(0);
        // The disk signature at offset 440 is written before each case builds its sector, so every
        // case, claimed or not, must report it.
        PutLE32(s + 440, 0xCAFEF00D);
        c.Build(s);
        EXPECT_EQ(c.Answer, harness.Attach(disk));

        _DISK_INFO info;
        ASSERT_TRUE(Harness::DiskInfo(0, &info));
        EXPECT_EQ(0xCAFEF00Du, UINT32(info.Signature));
        EXPECT_EQ(c.Attributes, UINT16(info.Attributes));
        EXPECT_EQ(c.Healthy, info.Healthy);
        EXPECT_EQ(c.Overlapped, info.Overlapped);
        EXPECT_EQ(c.Overflow, info.Overflow);
        EXPECT_EQ(c.InvalidBoot, info.InvalidBoot);
        EXPECT_EQ(c.NotInitialized, info.NotInitialized);
        // Whatever the case, the disk record spans the whole disk, sectors 0 to 8191.
        EXPECT_EQ(0u, UINT64(info.FirstAvailableSector));
        EXPECT_EQ(DISK_SECTORS - 1, UINT64(info.LastAvailableSector));
        EXPECT_EQ(DISK_SECTORS, UINT64(info.TotalSectorCount));
        EXPECT_EQ(512, int(info.BytesPerSector));
        EXPECT_EQ(0, int(info.Index));
        for (const std::u16string& record : c.Log)
            EXPECT_TRUE(harness.Logged(record)) << Narrow(record) << "in:\n" << Narrow(harness.Text());
        EXPECT_EQ(c.Parts, Harness::PartNumbers(0));
    }
}

TEST(MBRManager, PrimaryRecordCarriesPathTypeBootAndCHS)
{
    Harness harness;
    CMemoryDisk* disk = new CMemoryDisk(u"mem0", DISK_SECTORS);
    UINT8* s = disk->SectorAt(0);
    PutMBREntry(s, 0, 0x80, 0x83, 2048, 1000);
    PutBootSignature(s);
    ASSERT_EQ(0u, harness.Attach(disk));

    _PART_INFO info;
    ASSERT_TRUE(Harness::PartInfo(0, 0, &info));
    EXPECT_EQ(2048u, UINT64(info.StartSector));
    // 1000 sectors starting at 2048 end at 3047.
    EXPECT_EQ(3047u, UINT64(info.LastSector));
    EXPECT_EQ(1, int(info.IsMBR));
    EXPECT_EQ(512, int(info.BytesPerSector));
    EXPECT_EQ(0u, UINT32(info.Attributes));
    EXPECT_EQ(0x80, int(info.Type.MBR.BootIndicator));
    EXPECT_EQ(0x83, int(info.Type.MBR.FileSystemFlag));
    EXPECT_EQ(0u, UINT32(info.Type.MBR.HostSector));
    // 255 heads, 63 sectors: 2048 = 32 * 63 + 32 -> C0 H32 S33; 3047 = 48 * 63 + 23 -> C0 H48 S24.
    EXPECT_EQ(0, int(info.Type.MBR.StartCylinder));
    EXPECT_EQ(32, int(info.Type.MBR.StartHeader));
    EXPECT_EQ(33, int(info.Type.MBR.StartSector));
    EXPECT_EQ(48, int(info.Type.MBR.EndHeader));
    EXPECT_EQ(24, int(info.Type.MBR.EndSector));
    // The MBR record's device name is the full path of the partition node.
    EXPECT_EQ(u"/Disks/Disk0/Part0", RecordText(info.DeviceName, 256));
}

TEST(MBRManager, ComputeCHSBeyondLimitAndWithoutGeometry)
{
    // Beyond 1023 cylinders: the fixed maximum triple.
    MBR::_CHS high = MBR::ComputeCHS(255ull * 63 * 1023 + 1, 255, 63);
    EXPECT_EQ(0xFF, int(high.Cylinder));
    EXPECT_EQ(254, int(high.Head));
    EXPECT_EQ(63 | 0xC0, int(high.Sector));
    // Cylinder 1000 keeps its two high bits in the sector byte.
    MBR::_CHS mid = MBR::ComputeCHS(1000ull * 255 * 63, 255, 63);
    EXPECT_EQ(1000 & 0xFF, int(mid.Cylinder));
    EXPECT_EQ(1 | ((1000 >> 8) << 6), int(mid.Sector));
    // A disk that reports no geometry divides by nothing.
    MBR::_CHS none = MBR::ComputeCHS(0, 0, 0);
    EXPECT_EQ(0, int(none.Cylinder));
    EXPECT_EQ(0, int(none.Head));
    EXPECT_EQ(1, int(none.Sector));
}

namespace {

// Primary at 2048, extended at 4096..8191 with logicals in EBRs at 4096, 5120 and 6144.
CMemoryDisk* ExtendedChainDisk()
{
    CMemoryDisk* disk = new CMemoryDisk(u"mem0", DISK_SECTORS);
    UINT8* mbr = disk->SectorAt(0);
    // The primary spans 2048..4095, and the extended entry spans 4096..8191, the whole rest of the
    // disk.
    PutMBREntry(mbr, 0, 0x80, 0x83, 2048, 2048);
    PutMBREntry(mbr, 1, 0, 0x05, 4096, 4096);
    PutBootSignature(mbr);
    const UINT32 ebrs[3] = {4096, 5120, 6144};
    for (int i = 0; i < 3; ++i) {
        UINT8* ebr = disk->SectorAt(ebrs[i]);
        // Logical partitions start 64 sectors after their EBR; links are relative to the extended start.
        PutMBREntry(ebr, 0, 0x80, UINT8(0x83 + i), 64, 500);
        // The third EBR gets no link, which ends the chain. The other two link 1024 and 2048
        // sectors past the extended start.
        if (i < 2)
            PutMBREntry(ebr, 1, 0, 0x05, ebrs[i + 1] - 4096, 1024);
        PutBootSignature(ebr);
    }
    return disk;
}

}  // namespace

TEST(MBRManager, ExtendedChainNumbersLogicalPartitionsFromFour)
{
    Harness harness;
    ASSERT_EQ(0u, harness.Attach(ExtendedChainDisk()));
    // Slots 0 and 1 keep their numbers. The three logicals take 4, 5 and 6 even though slots 2 and
    // 3 are empty.
    EXPECT_EQ((std::vector<int>{0, 1, 4, 5, 6}), Harness::PartNumbers(0));

    const UINT64 starts[3] = {4096 + 64, 5120 + 64, 6144 + 64};
    for (int i = 0; i < 3; ++i) {
        _PART_INFO info;
        ASSERT_TRUE(Harness::PartInfo(0, 4 + i, &info));
        EXPECT_EQ(starts[i], UINT64(info.StartSector));
        EXPECT_EQ(starts[i] + 499, UINT64(info.LastSector));
        EXPECT_EQ(4 + i, int(info.Index));
        // HostSector names the EBR that holds the entry, 64 sectors before the partition.
        EXPECT_EQ(starts[i] - 64, UINT64(info.Type.MBR.HostSector));
        // Types 0x83, 0x84 and 0x85 show that each record came from its own EBR.
        EXPECT_EQ(0x83 + i, int(info.Type.MBR.FileSystemFlag));
        // Only MBR entries carry a boot flag.
        EXPECT_EQ(0, int(info.Type.MBR.BootIndicator));
    }
    _PART_INFO extended;
    ASSERT_TRUE(Harness::PartInfo(0, 1, &extended));
    // The extended entry is published too, covering 4096..8191.
    EXPECT_EQ(0x05, int(extended.Type.MBR.FileSystemFlag));
    EXPECT_EQ(4096u, UINT64(extended.StartSector));
    EXPECT_EQ(8191u, UINT64(extended.LastSector));

    _DISK_INFO info;
    ASSERT_TRUE(Harness::DiskInfo(0, &info));
    EXPECT_EQ(1, int(info.Healthy));
}

TEST(MBRManager, LayoutListsEveryUsedSlotByStart)
{
    Harness harness;
    CMemoryDisk* disk = ExtendedChainDisk();
    PutLE32(disk->SectorAt(0) + 440, 0x1234ABCD);
    ASSERT_EQ(0u, harness.Attach(disk));

    // A short output learns the size: 4 + 32 + 352 * 7 (primary, extended, three logicals, two links).
    const UINT32 layoutSize = 32 + 352 * 7;
    UINT32 small[2] = {};
    INT32 length = sizeof(small);
    EXPECT_EQ(ORBK_ERR_BUFFER_TOO_SMALL,
              Harness::Command(Harness::DiskPath(0), CMD_DISK_QUERY_LAYOUT, nullptr, 0, small, length));
    // The needed size counts the 4-byte size word before the layout: 32 + 352 * 7 + 4 = 2500.
    EXPECT_EQ(layoutSize + 4, small[0]);

    std::vector<UINT8> out(layoutSize + 4);
    length = INT32(out.size());
    ASSERT_EQ(0u, Harness::Command(Harness::DiskPath(0), CMD_DISK_QUERY_LAYOUT, nullptr, 0, out.data(), length));
    // The returned length and the size word both give the layout alone, 2496 bytes, without the
    // word.
    EXPECT_EQ(INT32(layoutSize), length);
    EXPECT_EQ(layoutSize, LE32(out.data()));
    const UINT8* layout = out.data() + 4;
    // Type 1 is the MBR layout. Offset 4 echoes the disk signature from offset 440 of sector 0,
    // offset 20 holds the bytes per sector and offset 24 the entry count.
    EXPECT_EQ(1u, LE32(layout));
    EXPECT_EQ(0x1234ABCDu, LE32(layout + 4));
    EXPECT_EQ(512, layout[20] | layout[21] << 8);
    ASSERT_EQ(7u, LE32(layout + 24));
    UINT64 previous = 0;
    // Each 352-byte entry starts with its start sector, and the starts must never go down from one
    // entry to the next.
    for (int i = 0; i < 7; ++i) {
        const UINT8* e = layout + 32 + 352 * i;
        EXPECT_LE(previous, LE64(e));
        previous = LE64(e);
    }
    // The first entry is the boot-flagged primary.
    EXPECT_EQ(2048u, LE64(layout + 32));
    // The value at offset 8 is 2048, the primary's sector count rather than its last sector 4095.
    // Offset 16 is the host sector 0, offset 28 the boot flag and offset 29 the type.
    EXPECT_EQ(2048u, LE64(layout + 32 + 8));
    EXPECT_EQ(0u, LE32(layout + 32 + 16));
    EXPECT_EQ(0x80, layout[32 + 28]);
    EXPECT_EQ(0x83, layout[32 + 29]);
}

namespace {

// MaxReads bounds the disk reads a case may take, so a walk that kept reading would fail the
// check.
struct HostileChain {
    const char* Name;
    std::function<void(CMemoryDisk&)> Build;
    std::vector<int> Parts;
    int MaxReads;
};

}  // namespace

TEST(MBRManager, HostileExtendedChainsEndWithoutHangOrCrash)
{
    const std::vector<HostileChain> cases = {
        {"EBR linking to itself",
         [](CMemoryDisk& d) {
             // The link entry's relative start 0 points back at this same EBR.
             UINT8* ebr = d.SectorAt(4096);
             PutMBREntry(ebr, 0, 0, 0x83, 64, 100);
             PutMBREntry(ebr, 1, 0, 0x05, 0, 1024);
             PutBootSignature(ebr);
         },
         {1, 4},
         4},
        {"two EBRs linking to each other",
         [](CMemoryDisk& d) {
             UINT8* a = d.SectorAt(4096);
             PutMBREntry(a, 0, 0, 0x83, 64, 100);
             PutMBREntry(a, 1, 0, 0x05, 1024, 1024);
             PutBootSignature(a);
             // EBR a links to 5120 and b links back to 4096 through a 0x0F entry, so the walk
             // would return to a.
             UINT8* b = d.SectorAt(5120);
             PutMBREntry(b, 0, 0, 0x83, 64, 100);
             PutMBREntry(b, 1, 0, 0x0F, 0, 1024);
             PutBootSignature(b);
         },
         {1, 4, 5},
         5},
        {"link leaving the extended partition",
         [](CMemoryDisk& d) {
             UINT8* a = d.SectorAt(4096);
             PutMBREntry(a, 0, 0, 0x83, 64, 100);
             // 4096 + 5000 lies past the extended partition (4096..8191).
             PutMBREntry(a, 1, 0, 0x05, 5000, 10);
             PutBootSignature(a);
         },
         {1, 4},
         4},
        {"every slot a link back into the chain",
         [](CMemoryDisk& d) {
             // Each EBR k (at 4096 + k) links to 2k+1 .. 2k+4: a tree that only the table cap ends.
             for (UINT32 k = 0; k < 4096; ++k) {
                 // The min keeps every link inside the extended partition. With no logical entries
                 // anywhere, only slot 1 is published.
                 UINT8* e = d.SectorAt(4096 + k);
                 for (int slot = 0; slot < 4; ++slot)
                     PutMBREntry(e, slot, 0, 0x05, std::min<UINT32>(4 * k + 1 + slot, 4095), 1);
                 PutBootSignature(e);
             }
         },
         {1},
         300},
    };
    for (const HostileChain& c : cases) {
        SCOPED_TRACE(c.Name);
        Harness harness;
        CMemoryDisk* disk = new CMemoryDisk(u"mem0", DISK_SECTORS);
        // Each case starts from an extended entry in slot 1 covering 4096..8191 with nothing in
        // slot 0, so the published numbers begin at 1.
        PutMBREntry(disk->SectorAt(0), 1, 0, 0x05, 4096, 4096);
        PutBootSignature(disk->SectorAt(0));
        c.Build(*disk);
        EXPECT_EQ(0u, harness.Attach(disk));
        EXPECT_LE(disk->Reads, c.MaxReads);
        EXPECT_EQ(c.Parts, Harness::PartNumbers(0));
        // Every hostile chain logs at least one link record.
        EXPECT_TRUE(harness.LoggedContaining(u"Extended partition link to sector "));
    }
}

TEST(MBRManager, LongChainStopsAtTheTableCap)
{
    Harness harness;
    // The disk holds exactly the 4096 leading sectors plus 400 two-sector EBR steps.
    CMemoryDisk* disk = new CMemoryDisk(u"mem0", 4096 + 2 * 400);
    PutMBREntry(disk->SectorAt(0), 0, 0, 0x0F, 4096, 2 * 400);
    PutBootSignature(disk->SectorAt(0));
    for (UINT32 i = 0; i < 400; ++i) {
        UINT8* ebr = disk->SectorAt(4096 + 2 * i);
        // Each logical is one sector at relative 1, just after its EBR. Each link points 2 sectors
        // on, to the next EBR.
        PutMBREntry(ebr, 0, 0, 0x83, 1, 1);
        if (i + 1 < 400)
            PutMBREntry(ebr, 1, 0, 0x05, 2 * (i + 1), 2);
        PutBootSignature(ebr);
    }
    ASSERT_EQ(0u, harness.Attach(disk));
    // The MBR and 255 EBRs are read; the logical partitions are 4 .. 258.
    std::vector<int> parts = Harness::PartNumbers(0);
    // The extended entry in slot 0 is number 0, so 1 + 255 = 256 numbers are published, and 145 of
    // the 400 EBRs are never reached.
    ASSERT_EQ(256u, parts.size());
    EXPECT_EQ(0, parts.front());
    EXPECT_EQ(258, parts.back());
}

TEST(MBRManager, ExtendedEntryOffTheDiskIsNotRead)
{
    Harness harness;
    CMemoryDisk* disk = new CMemoryDisk(u"mem0", DISK_SECTORS);
    PutMBREntry(disk->SectorAt(0), 0, 0, 0x83, 2048, 100);
    // 0x7FFFFFF0 lies far past the 8192-sector disk, so the chain is never followed. Only sector 0
    // is read, Overflow is set, and both entries are still published.
    PutMBREntry(disk->SectorAt(0), 1, 0, 0x05, 0x7FFFFFF0, 100);
    PutBootSignature(disk->SectorAt(0));
    EXPECT_EQ(0u, harness.Attach(disk));
    EXPECT_EQ(1, disk->Reads);
    EXPECT_EQ((std::vector<int>{0, 1}), Harness::PartNumbers(0));
    _DISK_INFO info;
    ASSERT_TRUE(Harness::DiskInfo(0, &info));
    EXPECT_EQ(1, int(info.Overflow));
}

TEST(MBRManager, SectorsSmallerThanATableHoldNone)
{
    Harness harness;
    // With 256-byte sectors not even sector 0 is read, yet the disk is still registered as
    // uninitialised.
    CMemoryDisk* disk = new CMemoryDisk(u"mem0", 64, 256);
    EXPECT_EQ(ORBK_ERR_NOT_CLAIMED, harness.Attach(disk));
    EXPECT_EQ(0, disk->Reads);
    _DISK_INFO info;
    ASSERT_TRUE(Harness::DiskInfo(0, &info));
    EXPECT_EQ(1, int(info.NotInitialized));
    EXPECT_EQ(DISK_ATTRIBUTE_UNINITIALIZED, int(info.Attributes));
}

TEST(MBRManager, ReadErrorsLeaveTheDiskUnpublished)
{
    Harness harness;
    // Sector 0 itself.
    CMemoryDisk* first = new CMemoryDisk(u"mem0", DISK_SECTORS);
    first->FailSector = 0;
    // Attach returns the read error's own code, and the disk gets no node.
    EXPECT_EQ(0xFFFFFFFFu, harness.Attach(first));
    // An EBR of the chain.
    CMemoryDisk* second = new CMemoryDisk(u"mem1", DISK_SECTORS);
    // Here sector 0 is sound and the failure comes at the first EBR, 4096. It still leaves the
    // whole disk unpublished.
    PutMBREntry(second->SectorAt(0), 0, 0, 0x05, 4096, 1000);
    PutBootSignature(second->SectorAt(0));
    second->FailSector = 4096;
    EXPECT_EQ(0xFFFFFFFFu, harness.Attach(second));
    _DISK_INFO info;
    EXPECT_FALSE(Harness::DiskInfo(0, &info));
    // A failed disk takes no index: the next readable disk is Disk0.
    CMemoryDisk* third = new CMemoryDisk(u"mem2", DISK_SECTORS);
    EXPECT_EQ(ORBK_ERR_NOT_CLAIMED, harness.Attach(third));
    ASSERT_TRUE(Harness::DiskInfo(0, &info));
    EXPECT_EQ(u"mem2", RecordText(info.DeviceName, 64));
}

TEST(MBRManager, QueriesByDiskIndex)
{
    Harness harness;
    CMemoryDisk* disk = ExtendedChainDisk();
    ASSERT_EQ(0u, harness.Attach(disk));

    // The pointer starts non-null so that the check after the miss shows the manager cleared it.
    IBlockDevice* device = reinterpret_cast<IBlockDevice*>(1);
    EXPECT_EQ(0, harness.Mbr->QueryDeviceInstance(7, &device));
    EXPECT_EQ(nullptr, device);
    UINT32 before = disk->GetReference();
    ASSERT_EQ(1, harness.Mbr->QueryDeviceInstance(0, &device));
    EXPECT_EQ(static_cast<IBlockDevice*>(disk), device);
    EXPECT_EQ(before + 1, disk->GetReference());
    device->Release();

    // Attribute changes of other managers show in the disk node's record.
    EXPECT_EQ(1, harness.Mbr->_SetDiskAttributes(0, DISK_ATTRIBUTE_LVM_PV, 0));
    _DISK_INFO info;
    ASSERT_TRUE(Harness::DiskInfo(0, &info));
    EXPECT_EQ(DISK_ATTRIBUTE_MBR | DISK_ATTRIBUTE_LVM_PV, int(info.Attributes));
    UINT32 attributes = 0;
    EXPECT_EQ(1, harness.Mbr->GetDiskAttributes(0, &attributes));
    EXPECT_EQ(UINT32(DISK_ATTRIBUTE_MBR | DISK_ATTRIBUTE_LVM_PV), attributes);
    EXPECT_EQ(0, harness.Mbr->_SetDiskAttributes(3, 1, 0));

    CDiskNode* node = nullptr;
    // QueryDiskNode follows the same pattern: 1 with the node for a known index, 0 and null
    // otherwise.
    EXPECT_EQ(1, harness.Mbr->QueryDiskNode(0, &node));
    EXPECT_NE(nullptr, node);
    EXPECT_EQ(0, harness.Mbr->QueryDiskNode(1, &node));
    EXPECT_EQ(nullptr, node);
    EXPECT_EQ(1u, harness.Mbr->GetDeviceCount());
}

TEST(MBRManager, MountBaseVolumePublishesOnlyRegisteredNonExtendedEntries)
{
    Harness harness(true);
    ASSERT_EQ(0u, harness.Attach(ExtendedChainDisk()));
    const std::u16string manager = u"/StorageCenter/MBRManager";

    _QUERY_BASE_VOL_NAME request;
    // Partition 4 is the first logical of the chain. A ReturnBufferCount of 1 is answered as too
    // small with the length zeroed, and an input one byte short as a bad argument.
    request.HostDiskIndex = 0;
    request.HostPartIndex = 4;
    request.ReturnBufferCount = 1;
    INT32 length = 99;
    EXPECT_EQ(ORBK_ERR_BUFFER_TOO_SMALL,
              Harness::Command(manager, CMD_MOUNT_BASE_VOLUME, &request, sizeof(request), nullptr, length));
    EXPECT_EQ(0, length);
    EXPECT_TRUE(harness.Logged(u"ERROR   Arrived to unhandled section @ Manage:98!\r\n"));
    EXPECT_EQ(ORBK_ERR_INVALID_PARAMETER,
              Harness::Command(manager, CMD_MOUNT_BASE_VOLUME, &request, sizeof(request) - 1, nullptr, length));

    // With room for 16 the mount succeeds, still returning length 0, and the volume appears as
    // /Volumes/Vol0001.
    request.ReturnBufferCount = 16;
    length = 99;
    EXPECT_EQ(0u, Harness::Command(manager, CMD_MOUNT_BASE_VOLUME, &request, sizeof(request), nullptr, length));
    EXPECT_EQ(0, length);
    INT32 volumeLength = CVolumeNode::VOLUME_RECORD_SIZE;
    std::vector<UINT8> record(CVolumeNode::VOLUME_RECORD_SIZE);
    EXPECT_EQ(0u,
              Harness::Command(u"/Volumes/Vol0001", CMD_VOLUME_QUERY_INFO, nullptr, 0, record.data(), volumeLength));

    // The extended partition (1) is registered but gets no volume; an unknown disk answers 2.
    request.HostPartIndex = 1;
    EXPECT_EQ(0u, Harness::Command(manager, CMD_MOUNT_BASE_VOLUME, &request, sizeof(request), nullptr, length));
    request.HostDiskIndex = 5;
    EXPECT_EQ(ORBK_ERR_NOT_FOUND,
              Harness::Command(manager, CMD_MOUNT_BASE_VOLUME, &request, sizeof(request), nullptr, length));
    // Vol0002 never appears, since neither the extended entry nor the unknown disk made a second
    // volume.
    EXPECT_EQ(ORBK_ERR_NOT_FOUND,
              Harness::Command(u"/Volumes/Vol0002", CMD_VOLUME_QUERY_INFO, nullptr, 0, record.data(), volumeLength));

    // Unknown commands answer 1 at both partition-table managers.
    EXPECT_EQ(ORBK_ERR_UNKNOWN_COMMAND, Harness::Command(manager, CMD_VOLUME_ASSIGN, nullptr, 0, nullptr, length));
    EXPECT_EQ(ORBK_ERR_UNKNOWN_COMMAND,
              Harness::Command(u"/StorageCenter/GPTManager", CMD_VOLUME_ASSIGN, nullptr, 0, nullptr, length));

    // The stop withdraws the volume before "/Volumes" goes.
    harness.Stop();
    EXPECT_FALSE(harness.LoggedContaining(u"Assert fail"));
}

TEST(MBRManager, StopWithdrawsEverythingWithoutAsserts)
{
    Harness harness;
    ASSERT_EQ(0u, harness.Attach(ExtendedChainDisk()));
    // The second disk has no table and is not claimed, yet it holds a node that the stop
    // withdraws.
    ASSERT_EQ(ORBK_ERR_NOT_CLAIMED, harness.Attach(new CMemoryDisk(u"mem1", DISK_SECTORS)));
    harness.Stop();
    EXPECT_FALSE(harness.LoggedContaining(u"Assert fail"));
    EXPECT_TRUE(harness.Logged(u"INFO    StorageCenter stopped.\r\n"));
    // The tree is empty again: a new harness starts from Disk0.
    Harness second;
    // Disk0 naming mem2 shows that neither earlier disk's node survived the stop.
    ASSERT_EQ(ORBK_ERR_NOT_CLAIMED, second.Attach(new CMemoryDisk(u"mem2", DISK_SECTORS)));
    _DISK_INFO info;
    ASSERT_TRUE(Harness::DiskInfo(0, &info));
    EXPECT_EQ(u"mem2", RecordText(info.DeviceName, 64));
}
