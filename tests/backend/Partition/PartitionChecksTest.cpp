// The per-entry checks of MBR chains and GPT arrays (overlap, overflow, boot, range marks), the
// layout order, and writing a new MBR entry back to sector 0.
#include <gtest/gtest.h>

#include <functional>

#include "Partition/GPTHeader.h"
#include "Partition/MBRTable.h"
#include "Partition/TableExtents.h"
#include "Partition/TablesNow.h"
#include "PartitionTestSupport.h"

using namespace PartitionTest;

namespace {

constexpr UINT64 SECTORS = 8192;

// Reads and checks the chain of the disk's sector 0.
struct CheckedTable {
    explicit CheckedTable(CMemoryDisk* disk)
    {
        std::vector<UINT8> sector(disk->SectorAt(0), disk->SectorAt(0) + 512);
        Read = ReadMBRChain(Table, disk, std::move(sector), 512, disk->Sectors(), 255, 63);
        Overlapped = Table.CheckPartitions(disk->Sectors(), &Info);
    }
    CMBREntry& Nested(int slot, int nestedSlot) { return Table.Entry(slot).SubTable->Entry(nestedSlot); }
    CMBRTable Table;
    _DISK_INFO Info{};
    UINT32 Read;
    UINT32 Overlapped;
};

}  // namespace

TEST(PartitionChecks, MBREntriesCarryTheirOwnMarks)
{
    struct Case {
        const char* Name;
        std::function<void(UINT8*)> Build;
        std::vector<UINT32> Marks;  // slots 0 to 3
        UINT32 TableStatus;         // less the signature bit
    } cases[] = {
        {"clean",
         [](UINT8* s) { PutMBREntry(s, 0, 0x80, 0x83, 2048, 2048), PutMBREntry(s, 1, 0, 0x83, 4096, 100); },
         {0, 0, 0, 0},
         0},
        {"identical entries",
         [](UINT8* s) { PutMBREntry(s, 0, 0, 0x83, 2048, 100), PutMBREntry(s, 2, 0, 0x83, 2048, 100); },
         {MBR::ENTRY_OVERLAPPED, 0, MBR::ENTRY_OVERLAPPED, 0},
         MBR::STATUS_OVERLAPPED},
        {"later slot starts first",
         [](UINT8* s) {
             PutMBREntry(s, 0, 0, 0x83, 3000, 100), PutMBREntry(s, 1, 0, 0x83, 100, 100);
             PutMBREntry(s, 3, 0, 0x83, 2950, 100);
         },
         {MBR::ENTRY_OVERLAPPED, 0, 0, MBR::ENTRY_OVERLAPPED},
         MBR::STATUS_OVERLAPPED},
        {"past the disk",
         [](UINT8* s) { PutMBREntry(s, 1, 0, 0x83, 8000, 193); },
         {0, MBR::ENTRY_OVERFLOW, 0, 0},
         MBR::STATUS_OVERFLOW},
        {"ends on the last sector", [](UINT8* s) { PutMBREntry(s, 1, 0, 0x83, 8000, 192); }, {0, 0, 0, 0}, 0},
        {"protective past the disk", [](UINT8* s) { PutMBREntry(s, 0, 0, 0xEE, 1, 0xFFFFFFFF); }, {0, 0, 0, 0}, 0},
        {"boot flag on a protective entry",
         [](UINT8* s) { PutMBREntry(s, 0, 0x01, 0xEE, 1, 100); },
         {MBR::ENTRY_INVALID_BOOT, 0, 0, 0},
         MBR::STATUS_INVALID_BOOT},
    };
    for (const Case& c : cases) {
        CMemoryDisk* disk = new CMemoryDisk(u"mem0", SECTORS);
        c.Build(disk->SectorAt(0));
        PutBootSignature(disk->SectorAt(0));
        {
            CheckedTable checked(disk);
            ASSERT_EQ(checked.Read, 0u) << c.Name;
            for (int slot = 0; slot < 4; ++slot)
                EXPECT_EQ(checked.Table.Entry(slot).Status(), c.Marks[slot]) << c.Name << " slot " << slot;
            EXPECT_EQ(checked.Table.Status() & ~MBR::STATUS_SIGNATURE, c.TableStatus) << c.Name;
        }
        disk->Release();
    }
}

// Each table of an extended chain is checked against the entry that leads to it: its logical
// partition must lie inside that entry, its link inside the outermost extended partition, and
// nothing in it may overlap.
TEST(PartitionChecks, NestedTablesAreCheckedAgainstTheEntryThatHoldsThem)
{
    auto chain = [](UINT32 firstLogicalCount, UINT32 secondLogicalStart, UINT32 linkCount) {
        CMemoryDisk* disk = new CMemoryDisk(u"mem0", SECTORS);
        UINT8* mbr = disk->SectorAt(0);
        PutMBREntry(mbr, 0, 0, 0x83, 2048, 2048);
        PutMBREntry(mbr, 1, 0, 0x05, 4096, 3072);  // 4096 to 7167
        PutBootSignature(mbr);
        UINT8* first = disk->SectorAt(4096);
        PutMBREntry(first, 0, 0, 0x83, 64, firstLogicalCount);
        PutMBREntry(first, 1, 0, 0x05, 1024, linkCount);  // the second table at 5120
        PutBootSignature(first);
        UINT8* second = disk->SectorAt(5120);
        PutMBREntry(second, 0, 0, 0x83, secondLogicalStart, 500);
        PutBootSignature(second);
        return disk;
    };

    // A sound chain: no marks anywhere.
    CMemoryDisk* disk = chain(500, 64, 1024);
    {
        CheckedTable checked(disk);
        ASSERT_EQ(checked.Read, 0u);
        CPartTable* first = checked.Table.Entry(1).SubTable.get();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->Status() & ~MBR::STATUS_SIGNATURE, 0u);
        EXPECT_EQ(checked.Nested(1, 0).Status(), 0u);
        EXPECT_EQ(checked.Nested(1, 1).Status(), 0u);
        EXPECT_EQ(checked.Nested(1, 1).SubTable->Entry(0).Status(), 0u);
    }
    disk->Release();

    // The first logical partition runs into the second table: both entries of the first table overlap.
    disk = chain(1500, 64, 1024);
    {
        CheckedTable checked(disk);
        EXPECT_EQ(checked.Nested(1, 0).Status(), MBR::ENTRY_OVERLAPPED);
        EXPECT_EQ(checked.Nested(1, 1).Status(), MBR::ENTRY_OVERLAPPED);
        EXPECT_EQ(checked.Table.Entry(1).SubTable->Status() & MBR::STATUS_OVERLAPPED, MBR::STATUS_OVERLAPPED);
        // The MBR's own slots are sound; the nested results stay in the nested tables.
        EXPECT_EQ(checked.Overlapped, 0u);
        EXPECT_EQ(checked.Table.Entry(1).Status(), 0u);
    }
    disk->Release();

    // The second logical partition reaches out of the link that leads to its table, and a link
    // reaches out of the extended partition.
    disk = chain(500, 900, 3000);
    {
        CheckedTable checked(disk);
        EXPECT_EQ(checked.Nested(1, 1).Status(), MBR::ENTRY_OVERFLOW);
        CPartTable* second = checked.Nested(1, 1).SubTable.get();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->Entry(0).Status(), 0u);  // inside its link, which is itself too long
        EXPECT_EQ(checked.Table.Entry(1).SubTable->Status() & MBR::STATUS_OVERFLOW, MBR::STATUS_OVERFLOW);
    }
    disk->Release();
    disk = chain(500, 900, 1024);
    {
        CheckedTable checked(disk);
        CPartTable* second = checked.Nested(1, 1).SubTable.get();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->Entry(0).Status(), MBR::ENTRY_OVERFLOW);
        EXPECT_EQ(second->Status() & MBR::STATUS_OVERFLOW, MBR::STATUS_OVERFLOW);
    }
    disk->Release();
}

TEST(PartitionChecks, EmbeddingAndLayoutOrder)
{
    CMemoryDisk* disk = new CMemoryDisk(u"mem0", SECTORS);
    UINT8* mbr = disk->SectorAt(0);
    PutMBREntry(mbr, 0, 0, 0x83, 4096, 1000);
    PutMBREntry(mbr, 1, 0, 0xEE, 1, 100);
    PutMBREntry(mbr, 3, 0, 0x83, 2048, 16);
    PutBootSignature(mbr);
    {
        CheckedTable checked(disk);
        const CMBREntry& plain = checked.Table.Entry(0);
        struct Case {
            _DATA_PAIR_D Range;
            bool Inside;
        } cases[] = {
            {{4096, 5095}, true},  {{4100, 4200}, true},        {{4095, 4200}, false},
            {{5000, 5096}, false}, {{0, 0xFFFFFFFFull}, false},
        };
        for (const Case& c : cases)
            EXPECT_EQ(plain.CheckEmbed(c.Range), c.Inside) << c.Range.First << "-" << c.Range.Last;
        // Empty and protective entries hold anything.
        EXPECT_TRUE(checked.Table.Entry(1).CheckEmbed({0, 0xFFFFFFFFull}));
        EXPECT_TRUE(checked.Table.Entry(2).CheckEmbed({7, 9}));

        EXPECT_TRUE(SortMBRPartition(&checked.Table.Entry(3), &checked.Table.Entry(0)));
        EXPECT_FALSE(SortMBRPartition(&checked.Table.Entry(0), &checked.Table.Entry(3)));
        EXPECT_FALSE(SortMBRPartition(&checked.Table.Entry(0), &checked.Table.Entry(0)));
    }
    disk->Release();
}

// Every used GPT entry is marked for what is wrong with it; the used list ends up ordered by start.
TEST(PartitionChecks, GPTEntriesCarryRangeOverlapAndOverflowMarks)
{
    CMemoryDisk* disk = new CMemoryDisk(u"mem0", SECTORS);
    const UINT64 last = SECTORS - 1;
    const _GUID type = MakeGuid(0x0FC63DAF);
    WriteGpt(*disk, {
                        {type, MakeGuid(1), 2000, 2999, 0, u"b"},
                        {type, MakeGuid(2), 100, 2000, 0, u"a overlaps b"},
                        {type, _GUID{}, 5000, 5100, 0, u"unused"},
                        {type, MakeGuid(4), 4000, 4000, 0, u"one sector"},
                        {type, MakeGuid(5), 6000, last + 10, 0, u"past the disk"},
                        {type, MakeGuid(6), 4500, 4400, 0, u"inverted"},
                    });
    GPTDisk record;
    ASSERT_EQ(DetectGPT(record, 0, disk, 1), 0u);
    record.BuildEntries(last);
    ASSERT_EQ(record.Used.size(), 5u);
    ASSERT_EQ(record.Unused.size(), 123u);
    CheckGPTPartitions(record.Used);

    struct Expected {
        UINT32 Position;
        UINT32 Status;
    } expected[] = {
        {1, GPT::ENTRY_OVERLAPPED},
        {0, GPT::ENTRY_OVERLAPPED},
        {3, 0},
        {5, GPT::ENTRY_INVERTED},
        {4, GPT::ENTRY_OUT_OF_RANGE | GPT::ENTRY_OVERFLOW},
    };
    for (size_t i = 0; i < record.Used.size(); ++i) {
        EXPECT_EQ(record.Used[i]->Position, expected[i].Position) << i;
        EXPECT_EQ(record.Used[i]->Status(), expected[i].Status) << i;
    }
    EXPECT_TRUE(record.Unused[0]->IsUnused());

    // Marking an entry unused clears it in the array it came from.
    CGPTEntry& gone = *record.Used[2];
    gone.SetUnused();
    EXPECT_TRUE(gone.IsUnused());
    record.BuildEntries(last);
    EXPECT_EQ(record.Used.size(), 4u);
    record.Release();
    disk->Release();
}

// Entries are checked against every table of the disk, not only their own: a logical inside a
// primary, an EBR inside a logical, a logical over the one before it, and a GPT entry in the entry
// array or the header's unusable sectors. The disk read again gives each record's marks.
TEST(PartitionChecks, EntriesAreCheckedAcrossEveryTable)
{
    const _GUID type = MakeGuid(0x0FC63DAF);
    struct Mark {
        UINT64 Start;
        bool Overlapped, Overflow;
    };
    struct Case {
        const char* Name;
        std::function<void(CMemoryDisk&)> Build;
        std::vector<Mark> Marks;  // by start; entries not named here carry no mark
    } cases[] = {
        {"a clean chain",
         [](CMemoryDisk& d) {
             PutMBREntry(d.SectorAt(0), 0, 0, 0x05, 1000, 4000);
             PutMBREntry(d.SectorAt(1000), 0, 0, 0x83, 100, 900);
             PutMBREntry(d.SectorAt(1000), 1, 0, 0x05, 1000, 1000);
             PutMBREntry(d.SectorAt(2000), 0, 0, 0x8E, 100, 500);
         },
         {}},
        {"a logical inside a primary",
         [](CMemoryDisk& d) {
             PutMBREntry(d.SectorAt(0), 0, 0, 0x83, 3000, 2000);
             PutMBREntry(d.SectorAt(0), 1, 0, 0x05, 1000, 4000);
             PutMBREntry(d.SectorAt(1000), 0, 0, 0x8E, 2500, 500);
         },
         {{3000, true, false}, {3500, true, false}}},
        {"an EBR inside a logical, the next logical over it",
         [](CMemoryDisk& d) {
             PutMBREntry(d.SectorAt(0), 0, 0, 0x05, 1000, 6000);
             PutMBREntry(d.SectorAt(1000), 0, 0, 0x83, 100, 3000);
             PutMBREntry(d.SectorAt(1000), 1, 0, 0x05, 3000, 1500);
             PutMBREntry(d.SectorAt(4000), 0, 0, 0x8E, 50, 500);
         },
         {{1100, true, false}, {4050, true, false}}},
        {"a GPT entry inside the entry array",
         [&](CMemoryDisk& d) {
             WriteGpt(d, {{type, MakeGuid(1), 16, 1999, 0, u"in"}, {type, MakeGuid(2), 2000, 2999, 0, u"ok"}});
         },
         {{16, true, true}}},
        {"a GPT entry in the backup array",
         [&](CMemoryDisk& d) {
             WriteGpt(d, {{type, MakeGuid(1), SECTORS - 32, SECTORS - 22, 0, u"end"}});
         },
         {{SECTORS - 32, true, true}}},
        {"a primary over the MBR sector", [](CMemoryDisk& d) { PutMBREntry(d.SectorAt(0), 0, 0, 0x83, 0, 1000); },
         {{0, true, false}}},
        {"a logical whose last sector is the next EBR",
         [](CMemoryDisk& d) {
             PutMBREntry(d.SectorAt(0), 0, 0, 0x05, 1000, 6000);
             PutMBREntry(d.SectorAt(1000), 0, 0, 0x83, 100, 2901);
             PutMBREntry(d.SectorAt(1000), 1, 0, 0x05, 3000, 1000);
             PutMBREntry(d.SectorAt(4000), 0, 0, 0x8E, 100, 500);
         },
         {{1100, true, false}}},
        // A hybrid MBR: entries beside the protective one (which covers only the sectors before
        // the GPT's first entry, as a hybrid's does), checked against the GPT's.
        {"a hybrid MBR entry over a GPT entry",
         [&](CMemoryDisk& d) {
             WriteGpt(d, {{type, MakeGuid(1), 2048, 4095, 0, u"gpt"}});
             PutMBREntry(d.SectorAt(0), 0, 0, 0xEE, 1, 2047);
             PutMBREntry(d.SectorAt(0), 1, 0, 0x83, 4095, 1000);
         },
         {{2048, true, false}, {4095, true, false}}},
        {"a hybrid MBR entry over the GPT entry array",
         [&](CMemoryDisk& d) {
             WriteGpt(d, {{type, MakeGuid(1), 2048, 4095, 0, u"gpt"}});
             PutMBREntry(d.SectorAt(0), 0, 0, 0xEE, 1, 2047);
             PutMBREntry(d.SectorAt(0), 1, 0, 0x83, 20, 100);
         },
         {{20, true, false}}},
        {"a hybrid MBR entry beside the GPT entries",
         [&](CMemoryDisk& d) {
             WriteGpt(d, {{type, MakeGuid(1), 2048, 4095, 0, u"gpt"}});
             PutMBREntry(d.SectorAt(0), 0, 0, 0xEE, 1, 2047);
             PutMBREntry(d.SectorAt(0), 1, 0, 0x83, 4096, 1000);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CMemoryDisk* disk = new CMemoryDisk(u"mem0", SECTORS);
        c.Build(*disk);
        for (UINT64 sector : {0, 1000, 2000, 4000})
            if (sector == 0 || disk->SectorAt(sector)[446 + 4] != 0)
                PutBootSignature(disk->SectorAt(sector));
        std::vector<TablesNow::Entry> entries;
        ASSERT_EQ(TablesNow::Read(disk, entries), 0u);
        ASSERT_FALSE(entries.empty());
        for (const TablesNow::Entry& entry : entries) {
            // A protective entry or the extended partition is no data of its own.
            if (entry.IsMBR && (entry.Start == 1 || entry.Start == 1000))
                continue;
            Mark expected{entry.Start, false, false};
            for (const Mark& mark : c.Marks)
                if (mark.Start == entry.Start)
                    expected = mark;
            EXPECT_EQ(entry.Overlapped, expected.Overlapped) << entry.Start;
            EXPECT_EQ(entry.Overflow, expected.Overflow) << entry.Start;
        }
        disk->Release();
    }
}

// The rule itself, on bare extents: an entry is marked when it shares even one sector with another
// entry or with a table's sectors (a table of one sector too); tables are never marked, and an
// extent that ends before it starts holds nothing.
TEST(PartitionChecks, SharedSectorsMarksEntriesThatShareEvenOneSector)
{
    using TableExtents::Extent;
    struct Case {
        const char* Name;
        std::vector<Extent> Extents;
        std::vector<bool> Shared;
    } cases[] = {
        {"two entries sharing exactly one sector", {{10, 20, true}, {20, 30, true}}, {true, true}},
        {"two entries side by side", {{10, 20, true}, {21, 30, true}}, {false, false}},
        {"an entry starting before a table sector inside it", {{2, 33, false}, {1, 2, true}}, {false, true}},
        {"an entry over a one-sector table extent", {{30, 40, true}, {40, 40, false}}, {true, false}},
        {"a one-sector entry inside another", {{45, 55, true}, {50, 50, true}}, {true, true}},
        {"a primary over the MBR sector", {{0, 0, false}, {0, 99, true}}, {false, true}},
        {"a table sector just past an entry", {{90, 99, true}, {100, 100, false}}, {false, false}},
        {"two tables in one sector", {{7, 7, false}, {7, 7, false}}, {false, false}},
        {"an extent that ends before it starts", {{0, 100, true}, {10, 9, true}}, {false, false}},
        {"a long entry over two later ones, in any order",
         {{50, 60, true}, {0, 100, true}, {10, 20, true}, {200, 300, true}},
         {true, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TableExtents::SharedSectors(c.Extents), c.Shared);
    }
}

// A new primary entry goes into the first free slot and reaches sector 0 with its CHS values;
// the boot code and the disk signature stay as they were.
TEST(PartitionChecks, CreatePartitionWritesTheTableBack)
{
    auto makeDisk = []() {
        CMemoryDisk* disk = new CMemoryDisk(u"mem0", SECTORS, 512, 16, 63);
        UINT8* mbr = disk->SectorAt(0);
        for (int i = 0; i < 440; ++i)
            mbr[i] = UINT8(i * 7);
        PutLE32(mbr + 440, 0xA1B2C3D4);
        PutMBREntry(mbr, 0, 0x80, 0x83, 2048, 2048);
        PutMBREntry(mbr, 2, 0, 0x05, 6144, 2048);
        PutBootSignature(mbr);
        PutMBREntry(disk->SectorAt(6144), 0, 0, 0x83, 64, 100);
        PutBootSignature(disk->SectorAt(6144));
        return disk;
    };

    Harness harness;
    CMemoryDisk* disk = makeDisk();
    disk->Reference();
    ASSERT_EQ(harness.Attach(disk), 0u);
    std::vector<UINT8> before(disk->SectorAt(0), disk->SectorAt(0) + 512);

    // Requests that overlap a used slot, reach past the gap, or name no disk change nothing.
    EXPECT_EQ(harness.Mbr->CreatePartition(0, 0x83, 4000, 4200), 87u);
    EXPECT_EQ(harness.Mbr->CreatePartition(0, 0x83, 5000, 6500), 87u);
    EXPECT_EQ(harness.Mbr->CreatePartition(1, 0x83, 4096, 6000), 87u);
    // Inside the extended partition: no logical partition is made.
    EXPECT_EQ(harness.Mbr->CreatePartition(0, 0x83, 6500, 6600), 0u);
    EXPECT_EQ(std::vector<UINT8>(disk->SectorAt(0), disk->SectorAt(0) + 512), before);

    ASSERT_EQ(harness.Mbr->CreatePartition(0, 0x8E, 4096, 6143), 0u);
    const UINT8* mbr = disk->SectorAt(0);
    EXPECT_EQ(std::vector<UINT8>(mbr, mbr + 446), std::vector<UINT8>(before.begin(), before.begin() + 446));
    // Every used slot is written whole: its fields, and CHS values from its absolute sectors.
    auto expectSlot = [&](int index, UINT8 boot, UINT8 type, UINT32 lba, UINT32 count) {
        const UINT8* p = mbr + 446 + 16 * index;
        MBR::_CHS start = MBR::ComputeCHS(lba, 16, 63);
        MBR::_CHS end = MBR::ComputeCHS(UINT64(lba) + count - 1, 16, 63);
        const std::vector<UINT8> expected = {boot,         start.Head,        start.Sector,       start.Cylinder,
                                             type,         end.Head,          end.Sector,         end.Cylinder,
                                             UINT8(lba),   UINT8(lba >> 8),   UINT8(lba >> 16),   UINT8(lba >> 24),
                                             UINT8(count), UINT8(count >> 8), UINT8(count >> 16), UINT8(count >> 24)};
        EXPECT_EQ(std::vector<UINT8>(p, p + 16), expected) << "slot " << index;
    };
    expectSlot(0, 0x80, 0x83, 2048, 2048);
    expectSlot(1, 0, 0x8E, 4096, 2048);
    expectSlot(2, 0, 0x05, 6144, 2048);
    EXPECT_EQ(std::vector<UINT8>(mbr + 494, mbr + 510), std::vector<UINT8>(16, 0));
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);

    // A failing read or write of sector 0 is the answer; the disk and the manager's table stay as
    // they were, so the same request succeeds once the disk works again.
    const std::vector<UINT8> written(mbr, mbr + 512);
    disk->FailReadAt(1, 30);
    EXPECT_EQ(harness.Mbr->CreatePartition(0, 0x0C, 1000, 1500), 30u);
    disk->FailReadAt(0, 0);
    disk->FailWriteAt(1, 5);
    EXPECT_EQ(harness.Mbr->CreatePartition(0, 0x0C, 1000, 1500), 5u);
    disk->FailWriteAt(0, 0);
    EXPECT_EQ(std::vector<UINT8>(mbr, mbr + 512), written);

    // The last free slot takes a request in the first gap; with every slot used, one that fits a
    // gap is refused.
    EXPECT_EQ(harness.Mbr->CreatePartition(0, 0x0C, 1000, 1500), 0u);
    EXPECT_EQ(disk->SectorAt(0)[446 + 48 + 4], 0x0C);
    EXPECT_EQ(harness.Mbr->CreatePartition(0, 0x83, 100, 200), 87u);
    harness.Stop();
    disk->Release();
}
