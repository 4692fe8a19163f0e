// Section, mirror, stripe, transaction and cache devices over counting in-memory members:
// where each transfer lands, the bounds at the total, member references, and failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "CacheDevice.h"
#include "CountingDevice.h"
#include "DiskDevice.h"
#include "LvmSandbox.h"
#include "SectionDevice.h"
#include "TransactionDevice.h"

using namespace CountingTest;

namespace {

// Four members: sections of 100, 100, 100 and 2000 sectors, each starting 7 sectors into its member.
struct FourSections {
    FourSections()
    {
        const UINT64 lengths[4] = {100, 100, 100, 2000};
        for (int i = 0; i < 4; ++i) {
            // Ten sectors beyond each section leave room for the 7-sector offset. Each member's
            // tags start at (i + 1) × 1,000,000, so a tag shows both the member and the sector it
            // came from.
            Members[i] = new CCountingDevice(lengths[i] + 10, 512, 1000000ull * (i + 1));
            Entries.push_back(Section(Members[i], lengths[i], 7));
        }
        // The device takes its own reference to each member, so the destructor releases it before
        // the members.
        Device = CreateSectionDevice(Entries.data(), 4, u"four", 0, 0);
    }
    ~FourSections()
    {
        if (Device)
            Device->Release();
        for (CCountingDevice* member : Members)
            member->Release();
    }
    void ClearLogs()
    {
        for (CCountingDevice* member : Members)
            member->Log.clear();
    }
    // The tag that logical sector s must carry.
    UINT64 Expected(UINT64 s) const
    {
        const UINT64 starts[4] = {0, 100, 200, 300};
        // For example, sector 250 falls in member 2 and carries 3,000,000 + 7 + 50 = 3,000,057.
        int i = s < 100 ? 0 : s < 200 ? 1 : s < 300 ? 2 : 3;
        return 1000000ull * (i + 1) + 7 + (s - starts[i]);
    }

    CCountingDevice* Members[4];
    std::vector<IBlockDevice::_STORAGE_SECTION_ENTRY> Entries;
    CSectionDevice* Device = nullptr;
};

std::vector<UINT64> ReadTags(IBlockDevice* device, UINT64 sector, UINT32 count, UINT32* result = nullptr)
{
    // The 0xEE filler makes unread sectors show up as wrong tags.
    std::vector<UINT8> buffer(count * 512, 0xEE);
    UINT32 answer = device->ReadAbsolute(sector, buffer.data(), count);
    if (result)
        *result = answer;
    return Tags(buffer, 512);
}

}  // namespace

TEST(SectionDevice, TransfersLandInTheirSections)
{
    FourSections four;
    ASSERT_NE(nullptr, four.Device);
    EXPECT_EQ(2300u, four.Device->GetTotalSectors());
    // In {90, 20}, sectors 90–99 are 97–106 of member 0 and 100–109 are 7–16 of member 1; in {299,
    // 3}, sector 299 is 106 of member 2 and 300–301 are 7–8 of member 3; 2299 is 2299 − 300 + 7 =
    // 2006.
    const struct {
        UINT64 Sector;
        UINT32 Count;
        std::vector<TransferRecord> Expected[4];
    } cases[] = {
        {50, 1, {{{false, 57, 1}}, {}, {}, {}}},
        {100, 1, {{}, {{false, 7, 1}}, {}, {}}},
        {250, 1, {{}, {}, {{false, 57, 1}}, {}}},
        {90, 20, {{{false, 97, 10}}, {{false, 7, 10}}, {}, {}}},
        {299, 3, {{}, {}, {{false, 106, 1}}, {{false, 7, 2}}}},
        {2299, 1, {{}, {}, {}, {{false, 2006, 1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sector);
        four.ClearLogs();
        // The result starts nonzero, so a read that never sets it fails the check.
        UINT32 result = 1;
        std::vector<UINT64> tags = ReadTags(four.Device, c.Sector, c.Count, &result);
        EXPECT_EQ(0u, result);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.Expected[i], four.Members[i]->Log) << "member " << i;
        for (UINT32 k = 0; k < c.Count; ++k)
            EXPECT_EQ(four.Expected(c.Sector + k), tags[k]);
    }
    // Every sector is located in its own section, whatever slot of the table it falls in.
    for (UINT64 s = 0; s < 2300; ++s) {
        IBlockDevice::_STORAGE_SECTION_ENTRY* entry = nullptr;
        int index = -1;
        ASSERT_EQ(0u, four.Device->LocateSection(s, &entry, &index));
        ASSERT_EQ(s < 100 ? 0 : s < 200 ? 1 : s < 300 ? 2 : 3, index) << s;
    }
}

TEST(SectionDevice, TheTotalBoundsEveryTransfer)
{
    FourSections four;
    std::vector<UINT8> buffer(40 * 512, 0xAB);
    // Ending exactly at the total.
    EXPECT_EQ(0u, four.Device->WriteAbsolute(2290, buffer.data(), 10));
    four.ClearLogs();
    // Starting at or past the total: refused before any member is touched.
    for (UINT64 sector : {UINT64(2300), UINT64(5000), UINT64(~0ull)}) {
        EXPECT_EQ(ORBK_ERR_HANDLE_EOF, four.Device->ReadAbsolute(sector, buffer.data(), 1));
        EXPECT_EQ(ORBK_ERR_HANDLE_EOF, four.Device->WriteAbsolute(sector, buffer.data(), 1));
    }
    for (CCountingDevice* member : four.Members)
        EXPECT_TRUE(member->Log.empty());
    // Running past it: what fits is moved and the answer says the transfer was short.
    UINT32 result = 0;
    // Only 2290–2299 fit, so member 3 reads 10 sectors from 2290 − 300 + 7 = 1997, and the answer
    // is still EOF.
    std::vector<UINT64> tags = ReadTags(four.Device, 2290, 20, &result);
    EXPECT_EQ(ORBK_ERR_HANDLE_EOF, result);
    EXPECT_EQ((std::vector<TransferRecord>{{false, 1997, 10}}), four.Members[3]->Log);
    // A zero count answers 0 here, while the cache device refuses it.
    EXPECT_EQ(0u, four.Device->ReadAbsolute(0, buffer.data(), 0));
}

TEST(SectionDevice, ProfileDescriptionAndMemberReferences)
{
    FourSections four;
    for (CCountingDevice* member : four.Members)
        EXPECT_EQ(2u, member->GetReference());
    IBlockDevice::_DEVICE_PROFILE profile;
    ASSERT_EQ(1, four.Device->GetProfile(&profile));
    EXPECT_EQ(DEVICE_KIND_COMPOSED, +profile.Kind);
    EXPECT_EQ(1u, +profile.SubKind);
    EXPECT_EQ(2300u, +profile.TotalSectors);
    EXPECT_EQ(512u, +profile.BytesPerSector);
    EXPECT_EQ(4u, +profile.SectionCount);
    EXPECT_EQ(0, +profile.MembersReady);
    EXPECT_EQ(0, +profile.ReadOnly);
    // A composed device answers 50 to Restart and has no system handle.
    EXPECT_EQ(50u, four.Device->Restart());
    EXPECT_EQ(0, four.Device->GetDeviceHandle());

    std::vector<UINT8> sections;
    ASSERT_EQ(1, four.Device->GetSections(sections));
    // A header plus four entries gives five 52-byte records; the third header word is the count,
    // 4.
    ASSERT_EQ(5u * 52, sections.size());
    UINT32 header[3];
    std::memcpy(header, sections.data(), sizeof(header));
    EXPECT_EQ(4u, header[0]);
    EXPECT_EQ(4u, header[2]);
    IBlockDevice::_STORAGE_SECTION_ENTRY last;
    std::memcpy(&last, sections.data() + 4 * 52, 52);
    EXPECT_EQ(300u, +last.LogicalStart);
    EXPECT_EQ(2000u, +last.Length);

    // A member described by itself (any type but 1 and 2).
    CCountingDevice* disk = new CCountingDevice(64);
    IBlockDevice::_STORAGE_SECTION_ENTRY nested = Section(disk, 64, 0, 3);
    CSectionDevice* outer = CreateSectionDevice(&nested, 1, u"outer", 0, 0);
    sections.clear();
    ASSERT_EQ(1, outer->GetSections(sections));
    // A type-3 entry yields three records instead of a header and one entry, and releasing the
    // outer device returns the member's count to 1.
    EXPECT_EQ(3u * 52, sections.size());
    outer->Release();
    EXPECT_EQ(1u, disk->GetReference());
    disk->Release();

    // A read-only member makes the device read-only.
    CCountingDevice* readOnly = new CCountingDevice(10);
    readOnly->SetReadOnly(1);
    IBlockDevice::_STORAGE_SECTION_ENTRY run = Section(readOnly, 10);
    CSectionDevice* device = CreateSectionDevice(&run, 1, u"ro", 0, 0);
    ASSERT_EQ(1, device->GetProfile(&profile));
    EXPECT_EQ(1, +profile.ReadOnly);
    device->Release();
    readOnly->Release();
}

TEST(SectionDevice, MembersOfDifferentSectorSizesAreRefused)
{
    CCountingDevice* small = new CCountingDevice(100, 512);
    CCountingDevice* large = new CCountingDevice(100, 4096);
    IBlockDevice::_STORAGE_SECTION_ENTRY entries[2] = {Section(small, 100), Section(large, 100)};
    // Sector sizes 512 and 4096 cannot be mixed: creation returns null, and ResetSections answers
    // 87 and leaves the device empty.
    EXPECT_EQ(nullptr, CreateSectionDevice(entries, 2, u"mixed", 0, 0));
    CSectionDevice* device = new CSectionDevice(u"direct");
    EXPECT_EQ(87u, device->ResetSections(entries, 2, 0));
    IBlockDevice::_DEVICE_PROFILE profile;
    EXPECT_EQ(0, device->GetProfile(&profile));
    std::vector<UINT8> buffer(4096);
    EXPECT_EQ(ORBK_ERR_HANDLE_EOF, device->ReadAbsolute(0, buffer.data(), 1));
    device->Release();
    // Refused members are not kept, so each count is back to 1.
    EXPECT_EQ(1u, small->GetReference());
    EXPECT_EQ(1u, large->GetReference());
    small->Release();
    large->Release();

    // No sections: an empty device.
    CSectionDevice* empty = CreateSectionDevice(nullptr, 0, u"empty", 0, 0);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty->GetProfile(&profile));
    std::vector<UINT8> sections;
    EXPECT_EQ(0, empty->GetSections(sections));
    empty->Release();
}

TEST(MirrorDevice, ReadsTheFirstCopyAndWritesEveryCopy)
{
    CCountingDevice* copies[3];
    IBlockDevice::_STORAGE_SECTION_ENTRY entries[3];
    for (int i = 0; i < 3; ++i) {
        copies[i] = new CCountingDevice(200, 512, 1000 * (i + 1));
        // Each copy's section starts at member sector 50, so logical sector 10 reads copy 0's
        // sector 60.
        entries[i] = Section(copies[i], 100, 50);
    }
    CMirrorDevice* mirror = CreateMirrorDevice(entries, 3, u"mirror", 0, 0);
    ASSERT_NE(nullptr, mirror);
    IBlockDevice::_DEVICE_PROFILE profile;
    ASSERT_EQ(1, mirror->GetProfile(&profile));
    EXPECT_EQ(DEVICE_KIND_COMPOSED, +profile.Kind);
    EXPECT_EQ(3u, +profile.SubKind);
    EXPECT_EQ(100u, +profile.TotalSectors);
    std::vector<UINT8> sections;
    EXPECT_EQ(0, mirror->GetSections(sections));

    UINT32 result = 1;
    EXPECT_EQ((std::vector<UINT64>{1000 + 60, 1000 + 61}), ReadTags(mirror, 10, 2, &result));
    EXPECT_EQ(0u, result);
    // Reads touch only the first copy, so copy 1 logs nothing.
    EXPECT_TRUE(copies[1]->Log.empty());

    // The second copy fails: its code is the answer and the third is still written.
    copies[1]->FailWrites = 0x1F;
    std::vector<UINT8> data(512, 0x5C);
    // Logical 99 is member sector 149 on each copy; the failing copy's code is returned, but all
    // three copies are written.
    EXPECT_EQ(0x1Fu, mirror->WriteAbsolute(99, data.data(), 1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((std::vector<TransferRecord>{{true, 149, 1}}), copies[i]->Writes()) << i;
    EXPECT_EQ(0x5C, copies[2]->Data[149 * 512 + 100]);
    // Past the end of the copies.
    EXPECT_EQ(ORBK_ERR_HANDLE_EOF, mirror->WriteAbsolute(100, data.data(), 1));
    // The refused write at sector 100 added nothing, so copy 2 still logs one write.
    EXPECT_EQ(1u, copies[2]->Writes().size());
    mirror->Release();
    for (CCountingDevice* copy : copies) {
        EXPECT_EQ(1u, copy->GetReference());
        copy->Release();
    }
}

TEST(MirrorDevice, CopiesOfDifferentLengthsLeaveNothingBehind)
{
    // g_LiveDevices is compared at the end, so a refused creation that left a device alive would
    // show as a difference.
    const int live = g_LiveDevices.load();
    CCountingDevice* a = new CCountingDevice(200);
    CCountingDevice* b = new CCountingDevice(200);
    IBlockDevice::_STORAGE_SECTION_ENTRY entries[2] = {Section(a, 100), Section(b, 99)};
    // Copies of 100 and 99 sectors are refused, and so is a single copy; neither refusal keeps a
    // reference.
    EXPECT_EQ(nullptr, CreateMirrorDevice(entries, 2, u"uneven", 0, 0));
    EXPECT_EQ(1u, a->GetReference());
    EXPECT_EQ(1u, b->GetReference());
    EXPECT_EQ(nullptr, CreateMirrorDevice(entries, 1, u"single", 0, 0));
    EXPECT_EQ(1u, a->GetReference());
    a->Release();
    b->Release();
    EXPECT_EQ(live, g_LiveDevices.load());

    CMirrorDevice* none = CreateMirrorDevice(nullptr, 0, u"none", 0, 0);
    ASSERT_NE(nullptr, none);
    std::vector<UINT8> buffer(512);
    // A mirror with no copies answers 17 to every transfer and reports 512-byte sectors.
    EXPECT_EQ(17u, none->ReadAbsolute(0, buffer.data(), 1));
    EXPECT_EQ(17u, none->WriteAbsolute(0, buffer.data(), 1));
    EXPECT_EQ(512u, none->GetBytesPerSector());
    none->Release();
}

TEST(StripeDevice, StripesRotateOverTheMembers)
{
    CCountingDevice* members[3];
    IBlockDevice::_STORAGE_SECTION_ENTRY entries[3];
    for (int i = 0; i < 3; ++i) {
        members[i] = new CCountingDevice(64, 512, 1000 * (i + 1));
        // 41 sectors hold ten whole 4-sector stripes, so each member gives 40 sectors and the
        // total is 3 × 40 = 120.
        entries[i] = Section(members[i], i == 1 ? 41 : 60, 4);  // the shortest holds 10 whole stripes
    }
    CStripeDevice* stripe = CreateStripeDevice(entries, 3, 4 * 512, u"stripe", 0, 0);
    ASSERT_NE(nullptr, stripe);
    EXPECT_EQ(4u, stripe->GetStripeSectors());
    EXPECT_EQ(120u, stripe->GetTotalSectors());
    // Logical sector s: stripe s/4 on member (s/4) mod 3, member stripe (s/4) div 3.
    UINT32 result = 1;
    std::vector<UINT64> tags = ReadTags(stripe, 0, 120, &result);
    EXPECT_EQ(0u, result);
    for (UINT64 s = 0; s < 120; ++s) {
        const UINT64 k = s / 4;
        // For example, s = 22: stripe k = 5, member 5 mod 3 = 2, member stripe 1, so the tag is
        // 3000 + 4 + 4 + 2 = 3010.
        EXPECT_EQ(1000 * (k % 3 + 1) + 4 + (k / 3) * 4 + s % 4, tags[s]) << s;
    }
    // A transfer from inside a stripe, across three members.
    for (CCountingDevice* member : members)
        member->Log.clear();
    // Sectors 6–12: sectors 6–7 are stripe 1 on member 1 at 4 + 2; 8–11 are stripe 2 on member 2
    // at 4; 12 is stripe 3, member 0's second stripe, at 8.
    tags = ReadTags(stripe, 6, 7, &result);
    EXPECT_EQ((std::vector<TransferRecord>{{false, 4 + 2, 2}}), members[1]->Log);
    EXPECT_EQ((std::vector<TransferRecord>{{false, 4, 4}}), members[2]->Log);
    EXPECT_EQ((std::vector<TransferRecord>{{false, 4 + 4, 1}}), members[0]->Log);
    EXPECT_EQ(ORBK_ERR_HANDLE_EOF, stripe->ReadAbsolute(120, std::vector<UINT8>(512).data(), 1));

    std::vector<UINT8> sections;
    ASSERT_EQ(1, stripe->GetSections(sections));
    ASSERT_EQ(4u * 52, sections.size());
    for (UINT32 i = 0; i < 3; ++i) {
        UINT32 number = 0;
        // Each entry holds its member number at byte 16, so entries 1–3 read 0, 1 and 2.
        std::memcpy(&number, sections.data() + (i + 1) * 52 + 16, 4);
        EXPECT_EQ(i, number);
    }
    stripe->Release();
    // Stripe sizes of 0, three sectors and 700 bytes are all refused.
    for (UINT32 bytes : {0u, 512u * 3, 700u}) {
        EXPECT_EQ(nullptr, CreateStripeDevice(entries, 3, int(bytes), u"bad", 0, 0)) << bytes;
    }
    for (CCountingDevice* member : members) {
        EXPECT_EQ(1u, member->GetReference());
        member->Release();
    }
}

TEST(TransactionDevice, WritesWaitForFlushBlockByBlock)
{
    CCountingDevice* member = new CCountingDevice(64);
    CTransactionDevice* device = new CTransactionDevice(u"tx", member, 8 * 512);
    std::vector<UINT8> data(4 * 512, 0x77);
    for (UINT64 k = 0; k < 4; ++k) {
        UINT64 tag = 9000 + k;
        std::memcpy(data.data() + k * 512, &tag, 8);
    }
    // A 4096-byte block is 8 sectors, so sectors 6–9 span blocks 0 and 1; both are read whole into
    // buffers and nothing is written yet.
    ASSERT_EQ(0u, device->WriteAbsolute(6, data.data(), 4));
    // Blocks 0 and 1 were read whole; nothing was written.
    EXPECT_EQ((std::vector<TransferRecord>{{false, 0, 8}, {false, 8, 8}}), member->Log);
    EXPECT_EQ(2u, device->GetBufferedCount());

    member->Log.clear();
    UINT32 result = 1;
    std::vector<UINT64> tags = ReadTags(device, 4, 8, &result);
    EXPECT_EQ(0u, result);
    // Sectors 4–11 come from the buffers, new data over the old, without touching the member,
    // while the member itself still holds its old sector 6.
    EXPECT_EQ((std::vector<UINT64>{4, 5, 9000, 9001, 9002, 9003, 10, 11}), tags);
    EXPECT_TRUE(member->Log.empty());
    EXPECT_EQ(6u, member->Tag(6));

    // Sector 0 alone: its block's dirty range is that one sector, and it is not lost.
    std::vector<UINT8> zero(512, 0);
    UINT64 tag = 8000;
    std::memcpy(zero.data(), &tag, 8);
    ASSERT_EQ(0u, device->WriteAbsolute(0, zero.data(), 1));
    ASSERT_EQ(0u, device->Flush());
    // Newest block first: block 1, then block 0 with its widened range.
    EXPECT_EQ((std::vector<TransferRecord>{{true, 8, 2}, {true, 0, 8}}), member->Writes());
    EXPECT_EQ(8000u, member->Tag(0));
    EXPECT_EQ(9002u, member->Tag(8));
    EXPECT_EQ(0u, device->GetBufferedCount());
    // A flush with nothing buffered answers 0.
    EXPECT_EQ(0u, device->Flush());
    device->Release();
    EXPECT_EQ(1u, member->GetReference());
    member->Release();
}

TEST(TransactionDevice, SectorZeroAloneAndFailedFlushesKeepTheData)
{
    CCountingDevice* member = new CCountingDevice(20);
    CTransactionDevice* device = new CTransactionDevice(u"tx", member, 8 * 512);
    std::vector<UINT8> sector(3 * 512, 0x11);
    ASSERT_EQ(0u, device->WriteAbsolute(0, sector.data(), 1));
    ASSERT_EQ(0u, device->Flush());
    // A dirty range starting at sector 0 is still written as {0, 1}.
    EXPECT_EQ((std::vector<TransferRecord>{{true, 0, 1}}), member->Writes());

    // The member refuses: nothing buffered is dropped, and a later flush writes it.
    member->Log.clear();
    // With 20 sectors, the last block spans 16–19, only four sectors, and sectors 17–19 fall
    // inside it.
    ASSERT_EQ(0u, device->WriteAbsolute(17, sector.data(), 3));  // the last, short block
    member->FailWrites = 0x1D;
    // The failed flush returns the member's code and keeps the block, so the next flush can write
    // it.
    EXPECT_EQ(0x1Du, device->Flush());
    EXPECT_EQ(1u, device->GetBufferedCount());
    member->FailWrites = 0;
    EXPECT_EQ(0u, device->Flush());
    EXPECT_EQ(0x11, member->Data[19 * 512 + 8]);
    // Past the end.
    EXPECT_EQ(ORBK_ERR_HANDLE_EOF, device->WriteAbsolute(20, sector.data(), 1));
    // Sector 19 plus 2 runs past the 20-sector total, so the read is refused.
    EXPECT_EQ(ORBK_ERR_HANDLE_EOF, device->ReadAbsolute(19, std::vector<UINT8>(1024).data(), 2));
    // Unflushed data reaches the member when the device goes.
    ASSERT_EQ(0u, device->WriteAbsolute(3, sector.data(), 1));
    // Releasing the device writes what was still buffered, here sector 3.
    device->Release();
    EXPECT_EQ(0x11, member->Data[3 * 512 + 8]);
    EXPECT_EQ(1u, member->GetReference());
    member->Release();
}

TEST(CacheDevice, WindowsAreReadOnceAndWritesGoThrough)
{
    CCountingDevice* member = new CCountingDevice(100);
    // Windows of 8 sectors, four of them, over one member that the cache holds, raising its count
    // to 2.
    CCacheDevice* cache = new CCacheDevice(nullptr, nullptr, 0, member, 8 * 512, 4);
    ASSERT_TRUE(cache->HasHolder());
    EXPECT_EQ(2u, member->GetReference());

    UINT32 result = 1;
    EXPECT_EQ((std::vector<UINT64>{3, 4, 5, 6, 7, 8, 9}), ReadTags(cache, 3, 7, &result));
    EXPECT_EQ(0u, result);
    EXPECT_EQ((std::vector<UINT64>{5}), ReadTags(cache, 5, 1));
    // Sectors 3–9 load windows 0 and 1 whole; the second read of sector 5 is served from the cache
    // with no new member read.
    EXPECT_EQ((std::vector<TransferRecord>{{false, 0, 8}, {false, 8, 8}}), member->Log);

    // A partial block writes only its sectors; a whole block is written without a read.
    member->Log.clear();
    std::vector<UINT8> data(8 * 512, 0x42);
    ASSERT_EQ(0u, cache->WriteAbsolute(10, data.data(), 2));
    ASSERT_EQ(0u, cache->WriteAbsolute(16, data.data(), 8));
    // Neither write reads from the member first.
    EXPECT_EQ((std::vector<TransferRecord>{{true, 10, 2}, {true, 16, 8}}), member->Log);
    EXPECT_EQ(0x42, member->Data[17 * 512 + 9]);
    // The last window is cut by the end: nothing past it is read, written or answered.
    member->Log.clear();
    EXPECT_EQ(ORBK_ERR_HANDLE_EOF, cache->ReadAbsolute(98, data.data(), 4));
    // The window at 96 is cut at the 100-sector end, so only four sectors are read, and the read
    // of 98–101 answers EOF.
    EXPECT_EQ((std::vector<TransferRecord>{{false, 96, 4}}), member->Log);
    EXPECT_EQ(ORBK_ERR_HANDLE_EOF, cache->WriteAbsolute(100, data.data(), 1));
    // A zero-count read answers 87 here, unlike the 0 of the section device.
    EXPECT_EQ(87u, cache->ReadAbsolute(0, data.data(), 0));

    // A failed write leaves no stale window behind.
    member->FailWrites = 0x1D;
    EXPECT_EQ(0x1Du, cache->WriteAbsolute(2, data.data(), 1));
    member->FailWrites = 0;
    // After the failed write, sector 2 still reads its original tag, so the cached window did not
    // keep the unwritten data.
    EXPECT_EQ((std::vector<UINT64>{2}), ReadTags(cache, 2, 1));

    IBlockDevice::_DEVICE_PROFILE profile;
    ASSERT_EQ(1, cache->GetProfile(&profile));
    EXPECT_EQ(100u, +profile.TotalSectors);
    cache->SetAttributes(DISK_ATTRIBUTE_LUKS, 0);
    // SetAttributes on the cache reaches the member's attributes.
    EXPECT_EQ(DISK_ATTRIBUTE_LUKS, member->GetAttributes());
    cache->Release();
    EXPECT_EQ(1u, member->GetReference());
    member->Release();
}

TEST(CacheDeviceIntegration, DiskDeviceWithACacheCount)
{
    // Runs only where the sandbox allows loop devices.
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    std::string image = sandbox.CreateImage("cached.img", 1 << 20);
    {
        std::vector<UINT8> bytes(64 * 512);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = UINT8(i / 512);
        int fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ssize_t(bytes.size()), write(fd, bytes.data(), bytes.size()));
        close(fd);
    }
    std::string loop = sandbox.AttachLoop(image);
    CString16 name(loop.c_str());
    IBlockDevice* device = CreateDiskDevice(name, 0, 0xC0000000u, 3, 0, 4096, 16, nullptr, nullptr, 0);
    // With a 4096-byte window and a count of 16, the disk device comes wrapped in a cache.
    ASSERT_NE(nullptr, dynamic_cast<CCacheDevice*>(device));
    std::vector<UINT8> buffer(3 * 512);
    ASSERT_EQ(0u, device->ReadAbsolute(7, buffer.data(), 3));
    EXPECT_EQ(7, buffer[0]);
    // Byte 1024 is the start of the third sector read, sector 9.
    EXPECT_EQ(9, buffer[1024]);
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_EQ(0u, device->WriteAbsolute(30, buffer.data(), 1));
    device->Release();
    // The write reached the loop device itself: after the device is released, the byte is read
    // directly from it.
    int fd = open(loop.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    UINT8 byte = 0;
    EXPECT_EQ(1, pread(fd, &byte, 1, 30 * 512 + 5));
    EXPECT_EQ(0xEE, byte);
    close(fd);
    // A cache whose windows are smaller than a sector cannot be built.
    EXPECT_EQ(nullptr, CreateDiskDevice(name, 0, 0x80000000u, 3, 0, 256, 16, nullptr, nullptr, 0));
}
