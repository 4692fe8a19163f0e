// The GPT manager over in-memory disks: valid tables of several shapes, damaged and disagreeing
// headers, hostile header fields, hybrid MBRs and the manager's own commands.
#include <gtest/gtest.h>

#include <functional>

#include "PartitionTestSupport.h"

using namespace PartitionTest;

namespace {

// Each char16_t is cut to a char, which is enough for the ASCII log text shown when an expectation
// fails.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// With 512-byte sectors the last sector, where the backup header sits, is 16383. That is the 3FFFH
// named in the damage cases' log records.
constexpr UINT64 GPT_SECTORS = 16384;

const _GUID LINUX_DATA = {0x0FC63DAF, 0x8483, 0x4772, {0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4}};
const _GUID LINUX_LVM = {0xE6D6D379, 0xF507, 0x44C2, {0xA2, 0x3C, 0x23, 0x8F, 0x2A, 0x3D, 0xF9, 0x28}};

// The fields in order are type, unique GUID, first and last sector, attributes and name, as
// ValidTablePublishesUsedEntriesByArrayPosition reads them back. The numbers that end up published
// are 0, 2 and 3.
std::vector<GptEntry> SampleEntries()
{
    // Array order differs from disk order; position 1 is unused (zero unique GUID) although
    // it has a type; position 3 has no type but is used.
    return {
        {LINUX_DATA, MakeGuid(0xA0), 4096, 6143, (1ull << 60) | 1, u"alpha"},
        {LINUX_LVM, _GUID{}, 6144, 8191, 0, u"unused"},
        {LINUX_LVM, MakeGuid(0xA2), 2048, 4095, 0, u"beta"},
        {_GUID{}, MakeGuid(0xA3), 8192, 8199, 0, u""},
    };
}

// The backup header lives in this sector, so MutateBoth and RenameInBackup both start from it.
UINT64 LastSectorOf(CMemoryDisk& disk) { return disk.Sectors() - 1; }

// Rewrites a header field of both headers and reseals them, so that only the field's bounds reject it.
void MutateBoth(CMemoryDisk& disk, const std::function<void(UINT8*)>& change)
{
    // Sector 1 holds the primary header. Changing both headers leaves no sound header to fall back
    // on, so the field's bounds check alone decides.
    for (UINT64 sector : {UINT64(1), LastSectorOf(disk)}) {
        change(disk.SectorAt(sector));
        ResealGptHeader(disk, sector);
    }
}

}  // namespace

TEST(GPTManager, ValidTablePublishesUsedEntriesByArrayPosition)
{
    Harness harness;
    CMemoryDisk* disk = new CMemoryDisk(u"gpt0", GPT_SECTORS);
    WriteGpt(*disk, SampleEntries());
    ASSERT_EQ(0u, harness.Attach(disk));
    // Position 2 starts first on disk (2048) yet keeps number 2. Position 1 is skipped for its
    // zero unique GUID, and position 3 stays although its type is zero.
    EXPECT_EQ((std::vector<int>{0, 2, 3}), Harness::PartNumbers(0));

    _PART_INFO info;
    ASSERT_TRUE(Harness::PartInfo(0, 0, &info));
    EXPECT_EQ(0, int(info.IsMBR));
    EXPECT_EQ(0, int(info.Index));
    EXPECT_EQ(4096u, UINT64(info.StartSector));
    EXPECT_EQ(6143u, UINT64(info.LastSector));
    EXPECT_EQ(512, int(info.BytesPerSector));
    // The GPT record's device name holds the bare node name, unlike the MBR record's full path.
    EXPECT_EQ(u"Part0", RecordText(info.DeviceName, 256));
    _GPT_ATTR gpt = info.Type.GPT;
    EXPECT_TRUE(gpt.PartitionType == LINUX_DATA);
    EXPECT_TRUE(gpt.PartitionID == MakeGuid(0xA0));
    // The attribute bits, bit 60 and bit 0 here, pass through unchanged.
    EXPECT_EQ((1ull << 60) | 1, UINT64(gpt.Attributes));
    EXPECT_EQ(u"alpha", RecordText(gpt.Name, 36));
    EXPECT_EQ(0, int(info.Type.MBR.FileSystemFlag));

    ASSERT_TRUE(Harness::PartInfo(0, 3, &info));
    EXPECT_EQ(3, int(info.Index));
    EXPECT_TRUE(info.Type.GPT.PartitionType == _GUID{});
    EXPECT_EQ(8192u, UINT64(info.StartSector));

    _DISK_INFO disk0;
    ASSERT_TRUE(Harness::DiskInfo(0, &disk0));
    EXPECT_EQ(DISK_ATTRIBUTE_GPT, int(disk0.Attributes));
    // The first usable sector follows sector 0, the primary header in sector 1 and the 128 x
    // 128-byte array in 32 sectors: 1 + 1 + 32 = 34. The last usable one leaves room for the
    // backup array and header at the end: 16384 - 1 - 32 - 1 = 16350.
    EXPECT_EQ(34u, UINT64(disk0.FirstAvailableSector));
    EXPECT_EQ(GPT_SECTORS - 34, UINT64(disk0.LastAvailableSector));
    EXPECT_TRUE(disk0.DiskID == MakeGuid(0xD15C));
    // A clean table logs neither the header-mismatch record nor the detection-failure record.
    EXPECT_FALSE(harness.LoggedContaining(u"not match"));
    EXPECT_FALSE(harness.LoggedContaining(u"Detecting GPT faile"));

    // The manager hands out the disk it holds; the stop leaves nothing behind.
    IBlockDevice* device = nullptr;
    // Index 0 answers 1 and hands over the held disk with a reference, which the test then
    // releases. Index 1 answers 0 and sets the pointer to null.
    EXPECT_EQ(1, harness.Gpt->QueryDeviceInstance(0, &device));
    ASSERT_EQ(static_cast<IBlockDevice*>(disk), device);
    device->Release();
    EXPECT_EQ(0, harness.Gpt->QueryDeviceInstance(1, &device));
    EXPECT_EQ(nullptr, device);
    harness.Stop();
    EXPECT_FALSE(harness.LoggedContaining(u"Assert fail"));
}

TEST(GPTManager, TableShapes)
{
    struct Shape {
        const char* Name;
        UINT32 BytesPerSector;
        UINT64 Sectors;
        UINT32 EntryCount;
        UINT32 EntrySize;
    };
    // 64 entries of 256 bytes fill 16384 bytes, which is 32 sectors. 5 entries of 128 bytes are
    // 640 bytes, so the array ends part way into its second sector. 4096-byte sectors hold the
    // 16384-byte array in 4 sectors, and a 512-byte header fills its whole sector.
    const Shape shapes[] = {
        {"256-byte entries", 512, GPT_SECTORS, 64, 256},
        {"array not a whole number of sectors", 512, GPT_SECTORS, 5, 128},
        {"4096-byte sectors", 4096, 4096, 128, 128},
        {"larger header size inside the sector", 512, GPT_SECTORS, 128, 128},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.Name);
        Harness harness;
        CMemoryDisk* disk = new CMemoryDisk(u"gpt0", shape.Sectors, shape.BytesPerSector);
        GptLayout layout;
        layout.EntryCount = shape.EntryCount;
        layout.EntrySize = shape.EntrySize;
        // Only the header-size shape changes HeaderSize; the others keep the layout's own value.
        if (std::string(shape.Name).find("header size") != std::string::npos)
            layout.HeaderSize = 512;
        std::vector<GptEntry> entries = SampleEntries();
        WriteGpt(*disk, entries, layout);
        ASSERT_EQ(0u, harness.Attach(disk));
        // Every shape publishes the same array positions and the same entry 2 record, with start
        // and end given in the disk's own sectors.
        EXPECT_EQ((std::vector<int>{0, 2, 3}), Harness::PartNumbers(0));
        _PART_INFO info;
        ASSERT_TRUE(Harness::PartInfo(0, 2, &info));
        EXPECT_EQ(2048u, UINT64(info.StartSector));
        EXPECT_EQ(4095u, UINT64(info.LastSector));
        EXPECT_EQ(int(shape.BytesPerSector), int(info.BytesPerSector));
        EXPECT_EQ(u"beta", RecordText(info.Type.GPT.Name, 36));
        harness.Stop();
        EXPECT_FALSE(harness.LoggedContaining(u"Assert fail"));
    }
}

namespace {

// Each case damages a freshly written table. Taken says whether the GPT view replaced the MBR one,
// and Log lists records that must appear verbatim.
struct DamageCase {
    const char* Name;
    std::function<void(CMemoryDisk&)> Damage;
    bool Taken;                    // the GPT manager took the disk
    const char16_t* PartZeroName;  // name of GPT entry 0 when taken
    std::vector<std::u16string> Log;
};

// Gives the backup array a different name for entry 0, so a test can tell which array was used.
void RenameInBackup(CMemoryDisk& disk, const std::u16string& name)
{
    const UINT64 last = LastSectorOf(disk);
    UINT8* header = disk.SectorAt(last);
    // Offset 72 of the header gives the first sector of its entry array.
    UINT64 arrayLba = LE64(header + 72);
    UINT8* entry = disk.SectorAt(arrayLba);
    // Entry 0's name field begins at byte 56 and spans 72 bytes, which is 36 UTF-16 units. It is
    // cleared before the new name is written, and a name longer than 36 units would run into the
    // next entry.
    std::memset(entry + 56, 0, 72);
    for (size_t i = 0; i < name.size(); ++i)
        PutLE16(entry + 56 + 2 * i, name[i]);
    // Offset 88 holds the array CRC. It is recomputed over the full default array of 128 entries
    // of 128 bytes before the header itself is resealed.
    PutLE32(header + 88, CRC32(entry, 128 * 128, 0xFFFFFFFFu));
    ResealGptHeader(disk, last);
}

}  // namespace

TEST(GPTManager, DamagedAndDisagreeingHeaders)
{
    // The cases run from damage that one header can survive to damage that leaves only the
    // protective MBR entry. In the 0x7FFFFFFF case the log shows that the protective entry's start
    // names the sector read as the primary header.
    const std::vector<DamageCase> cases = {
        {"both valid and different: the primary's array is used",
         [](CMemoryDisk& d) { RenameInBackup(d, u"backup"); },
         true,
         u"alpha",
         {}},
        {"primary header damaged",
         [](CMemoryDisk& d) {
             // Renaming the backup first makes any fallback visible, because part 0 then reads
             // "backup" instead of "alpha".
             RenameInBackup(d, u"backup");
             d.SectorAt(1)[60] ^= 0xFF;  // a byte of the disk GUID, under the header CRC
         },
         true,
         u"backup",
         {u"ERROR       GPT header CRC check fail.\r\n", u"ERROR   Error on GPT@ 1H.\r\n"}},
        {"primary entry array damaged",
         [](CMemoryDisk& d) { d.SectorAt(2)[60] ^= 0xFF; },
         true,
         u"alpha",
         {u"ERROR       GPT entries CRC check fail.\r\n", u"ERROR   Error on GPT@ 1H.\r\n"}},
        {"backup damaged",
         [](CMemoryDisk& d) { d.SectorAt(LastSectorOf(d))[0] = 'X'; },
         true,
         u"alpha",
         {u"ERROR       GPT signature fail.\r\n", u"ERROR   Error on GPT@ 3FFFH.\r\n"}},
        {"headers that do not point at each other",
         [](CMemoryDisk& d) {
             // Offset 32 of the backup should name the primary's sector. Pointing it at 5 makes
             // the pair disagree, which is only logged at INFO, and the primary table still wins.
             PutLE64(d.SectorAt(LastSectorOf(d)) + 32, 5);
             ResealGptHeader(d, LastSectorOf(d));
         },
         true,
         u"alpha",
         {u"INFO      The header of GPT is not match.\r\n"}},
        {"backup named off the disk",
         [](CMemoryDisk& d) {
             // The primary now names a backup far past the 16384-sector disk. The failed read ends
             // detection with error 26H rather than falling back to the primary alone.
             PutLE64(d.SectorAt(1) + 32, 0xFFFFFFFFFFull);
             ResealGptHeader(d, 1);
         },
         false,
         nullptr,
         {u"ERROR     Read GPT header @ FFFFFFFFFFH fail with error code 26H.\r\n",
          u"ERROR   Detect GPT fail with error code 26H.\r\n", u"INFO      Detecting GPT faile\r\n"}},
        {"both headers damaged",
         [](CMemoryDisk& d) {
             // Both headers fail their CRC, so detection logs that both are broken and ends with
             // error BH.
             d.SectorAt(1)[60] ^= 0xFF;
             d.SectorAt(LastSectorOf(d))[60] ^= 0xFF;
         },
         false,
         nullptr,
         {u"INFO      Both headers are broken or miss.\r\n", u"ERROR   Detect GPT fail with error code BH.\r\n",
          u"INFO      Detecting GPT faile\r\n"}},
        {"primary header off the disk",
         [](CMemoryDisk& d) { PutMBREntry(d.SectorAt(0), 0, 0, 0xEE, 0x7FFFFFFF, 1); },
         false,
         nullptr,
         {u"ERROR     Read GPT header @ 7FFFFFFFH fail with error code 26H.\r\n",
          u"ERROR   Detect GPT fail with error code 26H.\r\n"}},
        {"primary header unreadable",
         [](CMemoryDisk& d) { d.FailSector = 1; },
         false,
         nullptr,
         {u"ERROR     Read GPT header @ 1H fail with error code FFFFFFFFH.\r\n"}},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Harness harness;
        CMemoryDisk* disk = new CMemoryDisk(u"gpt0", GPT_SECTORS);
        WriteGpt(*disk, SampleEntries());
        // The damage lands after an intact table is written, so each case differs from a valid
        // disk only by its own change.
        c.Damage(*disk);
        // Attach answers 0 even when the GPT is rejected, because the MBR view with its protective
        // entry still claims the disk.
        ASSERT_EQ(0u, harness.Attach(disk));
        for (const std::u16string& record : c.Log)
            EXPECT_TRUE(harness.Logged(record)) << Narrow(record) << "in:\n" << Narrow(harness.Text());
        _DISK_INFO info;
        ASSERT_TRUE(Harness::DiskInfo(0, &info));
        _PART_INFO part;
        ASSERT_TRUE(Harness::PartInfo(0, 0, &part));
        if (c.Taken) {
            EXPECT_EQ(DISK_ATTRIBUTE_GPT, int(info.Attributes));
            EXPECT_EQ((std::vector<int>{0, 2, 3}), Harness::PartNumbers(0));
            EXPECT_EQ(0, int(part.IsMBR));
            EXPECT_EQ(std::u16string(c.PartZeroName), RecordText(part.Type.GPT.Name, 36));
        } else {
            // The MBR view stays: the protective partition itself is published.
            EXPECT_EQ(DISK_ATTRIBUTE_MBR, int(info.Attributes));
            EXPECT_EQ((std::vector<int>{0}), Harness::PartNumbers(0));
            EXPECT_EQ(1, int(part.IsMBR));
            EXPECT_EQ(0xEE, int(part.Type.MBR.FileSystemFlag));
            // In the MBR view the first available sector falls back to 0, where the GPT view
            // reports 34.
            EXPECT_EQ(0u, UINT64(info.FirstAvailableSector));
        }
        harness.Stop();
        EXPECT_FALSE(harness.LoggedContaining(u"Assert fail"));
    }
}

TEST(GPTManager, HostileHeaderFieldsAreRejectedBeforeAnyArrayRead)
{
    struct Hostile {
        const char* Name;
        std::function<void(UINT8*)> Change;
        const char16_t* Log;
    };
    // 91 is refused as too small and 513 as past the 512-byte sector. 0x02000000 entries of 128
    // bytes make 2^32 bytes, which wraps to 0 in 32 bits. An array starting at 0xFFFFFFFFFFFFFFF0
    // would wrap a 64-bit end sector, and one starting at 16382 needs 32 sectors where only 2
    // remain.
    const Hostile cases[] = {
        {"header size 91", [](UINT8* h) { PutLE32(h + 12, 91); }, u"GPT header size 91 is out of range."},
        {"header size past the sector", [](UINT8* h) { PutLE32(h + 12, 513); },
         u"GPT header size 513 is out of range."},
        {"header size 4 GiB", [](UINT8* h) { PutLE32(h + 12, 0xFFFFFFFF); }, u"GPT header size 4294967295 is"},
        {"entry size 64", [](UINT8* h) { PutLE32(h + 84, 64); }, u"GPT entry size 64 is not usable."},
        {"entry size 132", [](UINT8* h) { PutLE32(h + 84, 132); }, u"GPT entry size 132 is not usable."},
        {"entry size 0", [](UINT8* h) { PutLE32(h + 84, 0); }, u"GPT entry size 0 is not usable."},
        {"entry count 4 G", [](UINT8* h) { PutLE32(h + 80, 0xFFFFFFFF); }, u"entries of 128 bytes is too large."},
        {"count times size wraps 32 bits to 0", [](UINT8* h) { PutLE32(h + 80, 0x02000000); },
         u"GPT entry array of 33554432 entries"},
        {"huge entry size",
         [](UINT8* h) {
             // One entry of 0xFFFFFFF8 bytes fits in 32 bits without wrapping, yet it is still
             // refused as too large.
             PutLE32(h + 80, 1);
             PutLE32(h + 84, 0xFFFFFFF8);
         },
         u"is too large."},
        {"array far off the disk", [](UINT8* h) { PutLE64(h + 72, 0xFFFFFFFFFFFFFFF0ull); }, u"lies beyond the disk."},
        {"array running past the end", [](UINT8* h) { PutLE64(h + 72, GPT_SECTORS - 2); }, u"lies beyond the disk."},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.Name);
        Harness harness;
        CMemoryDisk* disk = new CMemoryDisk(u"gpt0", GPT_SECTORS);
        WriteGpt(*disk, SampleEntries());
        MutateBoth(*disk, c.Change);
        ASSERT_EQ(0u, harness.Attach(disk));
        // Sector 0 and the two header sectors are all that is read.
        EXPECT_EQ(3, disk->Reads);
        EXPECT_TRUE(harness.LoggedContaining(c.Log)) << Narrow(harness.Text());
        // With both headers refused, detection ends the same way as with two damaged headers,
        // leaving the protective partition as the only one published.
        EXPECT_TRUE(harness.Logged(u"INFO      Both headers are broken or miss.\r\n"));
        EXPECT_EQ((std::vector<int>{0}), Harness::PartNumbers(0));
    }
}

TEST(GPTManager, EmptyArrayTakesTheDiskWithoutPartitions)
{
    Harness harness;
    CMemoryDisk* disk = new CMemoryDisk(u"gpt0", GPT_SECTORS);
    GptLayout layout;
    // An entry count of 0 still makes a valid table. The GPT view takes the disk and publishes
    // nothing, rather than falling back to the protective partition.
    layout.EntryCount = 0;
    WriteGpt(*disk, {}, layout);
    ASSERT_EQ(0u, harness.Attach(disk));
    EXPECT_TRUE(Harness::PartNumbers(0).empty());
    _DISK_INFO info;
    ASSERT_TRUE(Harness::DiskInfo(0, &info));
    EXPECT_EQ(DISK_ATTRIBUTE_GPT, int(info.Attributes));
}

// The MBR's entries beside its protective ones are claimed, never published, and checked against
// the GPT's: a GPT entry that shares a sector with one is marked, whether it mirrors it or meets
// it at one sector.
TEST(GPTManager, HybridMBRPartitionsAreClaimedNotPublished)
{
    // Start and Count belong to the hybrid MBR entry, while the GPT entry always covers
    // 4096..6143. So 4096 + 2048 - 1 = 6143 mirrors it, a start of 6143 shares its last sector, a
    // start of 6144 begins just after it, and 5000..6999 straddles its end.
    struct Case {
        const char* Name;
        UINT32 Start, Count;  // of the hybrid entry
        bool Overlapped;      // the GPT record's mark
        bool First = false;   // the hybrid entry in slot 0, before the protective one
    } cases[] = {
        {"the hybrid entry mirrors the GPT entry", 4096, 2048, true},
        {"it shares the GPT entry's last sector", 6143, 100, true},
        {"it lies beside it", 6144, 1000, false},
        {"an entry before the protective one sharing sectors", 5000, 2000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Harness harness;
        CMemoryDisk* disk = new CMemoryDisk(u"gpt0", GPT_SECTORS);
        WriteGpt(*disk, {{LINUX_DATA, MakeGuid(0xB0), 4096, 6143, 0, u"only"}});
        if (c.First) {
            PutMBREntry(disk->SectorAt(0), 0, 0x80, 0x83, c.Start, c.Count);
            // The protective entry covers 1..4095 whether it sits in slot 1 or slot 2.
            PutMBREntry(disk->SectorAt(0), 1, 0, 0xEE, 1, 4095);
        } else {
            PutMBREntry(disk->SectorAt(0), 1, 0x80, 0x83, c.Start, c.Count);
            PutMBREntry(disk->SectorAt(0), 2, 0, 0xEE, 1, 4095);  // a second protective entry
        }
        ASSERT_EQ(0u, harness.Attach(disk));
        // Only GPT entry 0 is published; the hybrid MBR entry never gets a node of its own.
        EXPECT_EQ((std::vector<int>{0}), Harness::PartNumbers(0));
        _PART_INFO info;
        ASSERT_TRUE(Harness::PartInfo(0, 0, &info));
        EXPECT_EQ(0, int(info.IsMBR));
        EXPECT_EQ(c.Overlapped, info.Overlapped != 0);
        harness.Stop();
        EXPECT_FALSE(harness.LoggedContaining(u"Assert fail"));
    }
}

TEST(GPTManager, ManagerCommands)
{
    Harness harness;
    CMemoryDisk* disk = new CMemoryDisk(u"gpt0", GPT_SECTORS);
    WriteGpt(*disk, SampleEntries());
    ASSERT_EQ(0u, harness.Attach(disk));
    const std::u16string manager = u"/StorageCenter/GPTManager";
    // Only ReturnBufferCount is set here. A count of 0 is answered as too small, the length is
    // zeroed and the unhandled-section record is logged.
    _QUERY_BASE_VOL_NAME request;
    request.ReturnBufferCount = 0;
    INT32 length = 5;
    EXPECT_EQ(ORBK_ERR_BUFFER_TOO_SMALL,
              Harness::Command(manager, CMD_MOUNT_BASE_VOLUME, &request, sizeof(request), nullptr, length));
    EXPECT_EQ(0, length);
    EXPECT_TRUE(harness.Logged(u"ERROR   Arrived to unhandled section @ Manager:563!\r\n"));
    request.ReturnBufferCount = 4;
    EXPECT_EQ(0u, Harness::Command(manager, CMD_MOUNT_BASE_VOLUME, &request, sizeof(request), nullptr, length));
    // Disk index 1 names no disk, so the request answers not found.
    request.HostDiskIndex = 1;
    EXPECT_EQ(ORBK_ERR_NOT_FOUND,
              Harness::Command(manager, CMD_MOUNT_BASE_VOLUME, &request, sizeof(request), nullptr, length));
    // A 4-byte input is shorter than the request and is refused as a bad argument.
    EXPECT_EQ(ORBK_ERR_INVALID_PARAMETER,
              Harness::Command(manager, CMD_MOUNT_BASE_VOLUME, &request, 4, nullptr, length));
    // The GPT manager answers both calls with the not-supported code, cast to UINT32 for the
    // count.
    EXPECT_EQ(UINT32(ORBK_ERR_NOT_SUPPORTED), harness.Gpt->GetDeviceCount());
    EXPECT_EQ(ORBK_ERR_NOT_SUPPORTED, harness.Gpt->AttachDevice(disk));
}
