// The disk and partition nodes' commands, reached through the object tree.
#include <gtest/gtest.h>

#include "PartitionTestSupport.h"

using namespace PartitionTest;

// The disk holds one MBR entry, 100 sectors from sector 2048, plus the boot signature. Attaching
// it therefore answers 0 and publishes both Disk0 and its Part0 for the commands below.
TEST(DiskNode, CommandAnswers)
{
    Harness harness;
    CMemoryDisk* disk = new CMemoryDisk(u"mem0", 4096);
    PutMBREntry(disk->SectorAt(0), 0, 0, 0x83, 2048, 100);
    PutBootSignature(disk->SectorAt(0));
    ASSERT_EQ(0u, harness.Attach(disk));
    const std::u16string diskPath = Harness::DiskPath(0);

    // Disk record: a missing output is 122, a short one learns the size.
    INT32 length = sizeof(_DISK_INFO);
    EXPECT_EQ(ORBK_ERR_BUFFER_TOO_SMALL, Harness::Command(diskPath, CMD_DISK_QUERY_INFO, nullptr, 0, nullptr, length));
    UINT32 small[2] = {};
    length = sizeof(small);
    EXPECT_EQ(ORBK_ERR_BUFFER_TOO_SMALL, Harness::Command(diskPath, CMD_DISK_QUERY_INFO, nullptr, 0, small, length));
    // The too-small answer still writes the needed size into the first word of the output, so a
    // caller can retry with sizeof(_DISK_INFO) bytes.
    EXPECT_EQ(sizeof(_DISK_INFO), small[0]);
    _DISK_INFO info;
    // The output is offered 10 spare bytes. On success the length comes back as exactly the record
    // size, not the offered size.
    length = sizeof(info) + 10;
    EXPECT_EQ(0u, Harness::Command(diskPath, CMD_DISK_QUERY_INFO, nullptr, 0, &info, length));
    EXPECT_EQ(INT32(sizeof(info)), length);
    EXPECT_EQ(u"mem0", RecordText(info.DeviceName, 64));
    EXPECT_EQ(u"Memory disk\n", RecordText(info.DeviceDesc, 256));

    // The device, with a reference for the caller.
    IBlockDevice* device = nullptr;
    length = 4;
    UINT32 word = 0;
    // A 4-byte output cannot hold the device pointer, and the first word reports the 8 bytes the
    // answer needs.
    EXPECT_EQ(ORBK_ERR_BUFFER_TOO_SMALL, Harness::Command(diskPath, CMD_DISK_QUERY_DEVICE, nullptr, 0, &word, length));
    EXPECT_EQ(8u, word);
    // The count is read before the query so that the reference taken for the caller shows as +1.
    // The caller gives that reference back with Release.
    const UINT32 before = disk->GetReference();
    length = sizeof(device);
    ASSERT_EQ(0u, Harness::Command(diskPath, CMD_DISK_QUERY_DEVICE, nullptr, 0, &device, length));
    EXPECT_EQ(static_cast<IBlockDevice*>(disk), device);
    EXPECT_EQ(before + 1, disk->GetReference());
    device->Release();
    // The disk node refuses a partition command as not supported rather than answering it.
    EXPECT_EQ(ORBK_ERR_NOT_SUPPORTED, Harness::Command(diskPath, CMD_PART_QUERY_INFO, nullptr, 0, &info, length));

    // Partition record: a missing output is 87; one byte short is 122 and leaves the buffer alone.
    const std::u16string partPath = Harness::PartPath(0, 0);
    length = sizeof(_PART_INFO);
    // The partition node treats a missing output as a bad argument, unlike the disk node, which
    // answers too small.
    EXPECT_EQ(ORBK_ERR_INVALID_PARAMETER, Harness::Command(partPath, CMD_PART_QUERY_INFO, nullptr, 0, nullptr, length));
    // The buffer is filled with 0xCD so that any byte written by the refused call would show in
    // the check after it.
    std::vector<UINT8> buffer(sizeof(_PART_INFO), 0xCD);
    length = sizeof(_PART_INFO) - 1;
    EXPECT_EQ(ORBK_ERR_BUFFER_TOO_SMALL,
              Harness::Command(partPath, CMD_PART_QUERY_INFO, nullptr, 0, buffer.data(), length));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](UINT8 b) { return b == 0xCD; }));

    // Replacing the record needs exactly one record.
    _PART_INFO part;
    ASSERT_TRUE(Harness::PartInfo(0, 0, &part));
    // OR keeps whatever attribute bits the record already had.
    part.Attributes = part.Attributes | PART_FLAG_LUKS;
    std::vector<UINT8> oversized(sizeof(_PART_INFO) + 1, 0);
    std::memcpy(oversized.data(), &part, sizeof(part));
    length = 0;
    // An input one byte longer than the record is refused as a bad argument; only an exact record
    // is taken.
    EXPECT_EQ(ORBK_ERR_INVALID_PARAMETER, Harness::Command(partPath, CMD_PART_SET_INFO, oversized.data(),
                                                           UINT32(oversized.size()), nullptr, length));
    EXPECT_EQ(0u, Harness::Command(partPath, CMD_PART_SET_INFO, &part, sizeof(part), nullptr, length));
    const char16_t name[] = u"data";
    // Eight bytes are four char16_t units, the name without its terminator, and RecordText still
    // reads it back as "data".
    EXPECT_EQ(0u, Harness::Command(partPath, CMD_PART_SET_NAME, const_cast<char16_t*>(name), 8, nullptr, length));
    _PART_INFO changed;
    ASSERT_TRUE(Harness::PartInfo(0, 0, &changed));
    EXPECT_EQ(UINT32(PART_FLAG_LUKS), UINT32(changed.Attributes));
    EXPECT_EQ(u"data", RecordText(changed.VolumeName, 256));
    // Neither change moves the partition: its start stays at 2048.
    EXPECT_EQ(2048u, UINT64(changed.StartSector));

    // Anything else is logged.
    EXPECT_EQ(ORBK_ERR_NOT_SUPPORTED, Harness::Command(partPath, 0x2001000, nullptr, 0, nullptr, length));
    EXPECT_TRUE(harness.Logged(u"ERROR   Command 2001000H.\r\n"));
    EXPECT_TRUE(harness.Logged(u"ERROR   Arrived to unhandled section @ MBR:728!\r\n"));
}

TEST(DiskNode, DiskWithoutTableHasAnEmptyLayout)
{
    Harness harness;
    // With no table the disk is not claimed, yet Disk0 still exists and answers the layout query.
    ASSERT_EQ(ORBK_ERR_NOT_CLAIMED, harness.Attach(new CMemoryDisk(u"mem0", 4096)));
    std::vector<UINT8> out(64, 0xEE);
    INT32 length = INT32(out.size());
    ASSERT_EQ(0u, Harness::Command(Harness::DiskPath(0), CMD_DISK_QUERY_LAYOUT, nullptr, 0, out.data(), length));
    // With no entries the layout is only its 32-byte header. The returned length and the leading
    // size word both say 32, the type sits at out[4], and the entry count sits 24 bytes after it.
    EXPECT_EQ(32, length);
    EXPECT_EQ(32, out[0]);
    EXPECT_EQ(1, out[4]);       // MBR layout
    EXPECT_EQ(0, out[4 + 24]);  // no entries
}
