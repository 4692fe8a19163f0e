// The LUKS manager over in-memory disks: the signature on whole disks and inside MBR and GPT
// partitions, with 512- and 4096-byte sectors, and the byte-order records.
#include <gtest/gtest.h>

#include "LUKSManager.h"
#include "PartitionTestSupport.h"

using namespace PartitionTest;

namespace {

// These are the six bytes HasLUKSSignature compares; PutSignature copies them to the start of a
// sector.
const UINT8 kLuks[6] = {'L', 'U', 'K', 'S', 0xBA, 0xBE};

void PutSignature(UINT8* at) { std::memcpy(at, kLuks, sizeof(kLuks)); }

}  // namespace

TEST(LUKSManager, OnlyTheFullSignatureCounts)
{
    // Bytes after the six are ignored, so the first case matches. A changed last byte, the last
    // two bytes swapped, a lower-case first letter and a five-byte input all fail.
    const struct {
        std::vector<UINT8> Bytes;
        bool Expected;
    } cases[] = {
        {{'L', 'U', 'K', 'S', 0xBA, 0xBE, 0, 2}, true},
        {{'L', 'U', 'K', 'S', 0xBA, 0xBF}, false},
        {{'L', 'U', 'K', 'S', 0xBE, 0xBA}, false},
        {{'l', 'U', 'K', 'S', 0xBA, 0xBE}, false},
        {{'L', 'U', 'K', 'S', 0xBA}, false},  // too short
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Expected, HasLUKSSignature(c.Bytes.data(), c.Bytes.size()));
    // A null buffer fails even when a length of 6 is given.
    EXPECT_FALSE(HasLUKSSignature(nullptr, 6));
}

TEST(LUKSManager, WholeDiskIsMarkedAndPassedOn)
{
    for (UINT32 sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        Harness harness;
        CLUKSManagerRAW* luks = GetLUKSManagerInstance();
        // Registering the LUKS manager with the center answers 1.
        ASSERT_EQ(1u, harness.Center->RegisterManager(luks));
        CMemoryDisk* disk = new CMemoryDisk(u"luks", 64, sectorSize);
        PutSignature(disk->SectorAt(0));
        // The MBR manager sees the disk first and finds no table.
        EXPECT_EQ(17u, harness.Attach(disk));
        // Handing the same disk to the LUKS manager directly gives the same answer. The effect
        // shows only in the disk node's attributes.
        EXPECT_EQ(17u, luks->AttachDevice(disk));
        _DISK_INFO info;
        ASSERT_TRUE(Harness::DiskInfo(0, &info));
        EXPECT_EQ(DISK_ATTRIBUTE_LUKS, int(info.Attributes));

        CMemoryDisk* plain = new CMemoryDisk(u"plain", 64, sectorSize);
        // Byte 5 is set to 0xBF before the five-byte copy, which leaves it in place. The signature
        // therefore differs only in its last byte.
        plain->SectorAt(0)[5] = 0xBF;
        std::memcpy(plain->SectorAt(0), "LUKS\xBA", 5);
        EXPECT_EQ(17u, luks->AttachDevice(plain));
        EXPECT_EQ(0, plain->GetAttributes());
        // A read error passes the disk on unmarked.
        plain->FailSector = 0;
        // Detect over sectors 0 through 63 at the disk's sector size returns the read failure
        // itself.
        EXPECT_EQ(0xFFFFFFFFu, luks->Detect(plain, 0, 63, sectorSize));
        EXPECT_EQ(17u, luks->AttachDevice(plain));
        EXPECT_EQ(0, plain->GetAttributes());
        // plain never went through the harness, so the test drops it itself; disk is detached from
        // the LUKS manager instead.
        plain->Release();
        EXPECT_EQ(17u, luks->DetachDevice(disk, 1));
    }
}

TEST(LUKSManager, PartitionsWithTheSignatureAreFlagged)
{
    {
        SCOPED_TRACE("MBR, 512-byte sectors");
        Harness harness(false, "luks-mbr");
        ASSERT_EQ(1u, harness.Center->RegisterManager(GetLUKSManagerInstance()));
        CMemoryDisk* disk = new CMemoryDisk(u"disk", 16384);
        // There are two partitions, 2048..6143 and 8192..12287. Only the second starts with the
        // signature, so only record 1 is flagged.
        PutMBREntry(disk->SectorAt(0), 0, 0, 0x83, 2048, 4096);
        PutMBREntry(disk->SectorAt(0), 1, 0, 0x83, 8192, 4096);
        PutBootSignature(disk->SectorAt(0));
        PutSignature(disk->SectorAt(8192));
        ASSERT_EQ(0u, harness.Attach(disk));
        _PART_INFO info;
        ASSERT_TRUE(Harness::PartInfo(0, 0, &info));
        EXPECT_EQ(0u, +info.Attributes);
        ASSERT_TRUE(Harness::PartInfo(0, 1, &info));
        EXPECT_EQ(UINT32(PART_FLAG_LUKS), +info.Attributes);
        // The find is logged at ERROR level as disk/partition, here 0/1.
        EXPECT_TRUE(harness.Logged(u"ERROR   Found luks partition @ 0/1\r\n"));
        _DISK_INFO diskInfo;
        ASSERT_TRUE(Harness::DiskInfo(0, &diskInfo));
        // Flagging a partition leaves the disk's own attributes as MBR.
        EXPECT_EQ(DISK_ATTRIBUTE_MBR, int(diskInfo.Attributes));
    }
    {
        SCOPED_TRACE("GPT, 4096-byte sectors");
        Harness harness(false, "luks-gpt");
        ASSERT_EQ(1u, harness.Center->RegisterManager(GetLUKSManagerInstance()));
        // The disk has 4096 sectors of 4096 bytes. The signature at sector 256 is the first sector
        // of GPT entry 0, so the check must address the disk in its own sector size.
        CMemoryDisk* disk = new CMemoryDisk(u"disk", 4096, 4096);
        const _GUID data = MakeGuid(0x0FC63DAF);
        WriteGpt(*disk, {{data, MakeGuid(1), 256, 511, 0, u"secret"}, {data, MakeGuid(2), 512, 767, 0, u"open"}});
        PutSignature(disk->SectorAt(256));
        ASSERT_EQ(0u, harness.Attach(disk));
        _PART_INFO info;
        ASSERT_TRUE(Harness::PartInfo(0, 0, &info));
        EXPECT_EQ(UINT32(PART_FLAG_LUKS), +info.Attributes);
        ASSERT_TRUE(Harness::PartInfo(0, 1, &info));
        EXPECT_EQ(0u, +info.Attributes);
        EXPECT_TRUE(harness.Logged(u"ERROR   Found luks partition @ 0/0\r\n"));
        harness.Stop();
        EXPECT_FALSE(harness.LoggedContaining(u"Assert fail"));
    }
}

TEST(LUKSManager, ByteOrderRecordsHoldTheMostSignificantByteFirst)
{
    // Set stores the value most significant byte first, and Get reads it back to the same number.
    __thatendianUINT32 u32 = __thatendianUINT32Set(0x01020304u);
    EXPECT_EQ((std::vector<UINT8>{1, 2, 3, 4}), std::vector<UINT8>(u32.Bytes, u32.Bytes + 4));
    EXPECT_EQ(0x01020304u, __thatendianUINT32Get(u32));
    __thatendianINT16 i16 = __thatendianINT16Set(-2);
    // -2 is stored as its two's complement bytes, 0xFF then 0xFE.
    EXPECT_EQ(0xFF, i16.Bytes[0]);
    EXPECT_EQ(0xFE, i16.Bytes[1]);
    EXPECT_EQ(-2, __thatendianINT16Get(i16));
    __thatendianUINT64 u64 = __thatendianUINT64Set(0x0102030405060708ull);
    EXPECT_EQ(1, u64.Bytes[0]);
    EXPECT_EQ(8, u64.Bytes[7]);
    EXPECT_EQ(0x0102030405060708ull, __thatendianUINT64Get(u64));
    // Signed 64- and 32-bit values and an unsigned 16-bit value round-trip through Set and Get.
    EXPECT_EQ(INT64(-5), __thatendianINT64Get(__thatendianINT64Set(-5)));
    EXPECT_EQ(INT32(-70000), __thatendianINT32Get(__thatendianINT32Set(-70000)));
    EXPECT_EQ(0xBEEF, __thatendianUINT16Get(__thatendianUINT16Set(0xBEEF)));
}
