// Reading metadata texts into the model: real backup texts and the readers' edge cases.
#include <gtest/gtest.h>

#include "LVM/LVMManager.h"
#include "LVM/LVMManagerFilters.h"
#include "LvmTestUtil.h"
#include "LvmTextBuilder.h"

using namespace LVM_META;
using LvmTest::GroupText;
using LvmTest::Linear;
using LvmTest::Narrow;
using LvmTest::Read;
using LvmTest::ReadFixture;

TEST(LVMModelRead, LinearAndStripedBackup)
{
    // Read parses the fixture text; Parsed reports that the text parsed at all, while Result is 1
    // only when every section was taken into the model.
    auto model = Read(ReadFixture("linear_striped.vg"));
    ASSERT_TRUE(model.Parsed);
    ASSERT_EQ(model.Result, 1);
    _LVM_CONFIGURATION& config = *model.Config;
    EXPECT_EQ(Narrow(config.Contents), "Text Format Volume Group");
    EXPECT_EQ(config.Version, 1);
    EXPECT_EQ(Narrow(config.Creator), "vm");
    EXPECT_EQ(config.CreateTime, 1797098276u);
    EXPECT_EQ(config.SettingMask, 0x1Fu);

    _LVM_VOLUME_GROUP& group = model.Group();
    EXPECT_EQ(Narrow(group.Name), "vgx");
    EXPECT_EQ(Narrow(group.IDText), "j3tSQZ-0w9r-1wMy-MD5b-FIGO-vqZ5-fO8cYD");
    EXPECT_EQ(group.SequenceNo, 3);
    EXPECT_EQ(group.SectorsPerExtent, 8192u);
    // 8192 sectors per extent at 512 bytes per sector give 4194304 bytes, which is 4 << 20.
    EXPECT_EQ(group.BytesPerExtent, 4u << 20);
    EXPECT_EQ(group.Status, VG_STATUS_RESIZEABLE | VG_STATUS_READ | VG_STATUS_WRITE);
    EXPECT_EQ(Narrow(group.Format), "lvm2");
    EXPECT_EQ(group.AllocationPolicy, 4);
    ASSERT_EQ(group.PhysicalVolumes.size(), 3u);
    ASSERT_EQ(group.LogicalVolumes.size(), 2u);

    _LVM_PHYSICAL_VOLUME* pv0 = model.Pv(u"pv0");
    ASSERT_TRUE(pv0);
    EXPECT_EQ(Narrow(pv0->IDText), "kd47vf-MgiU-88tP-LPG4-Ricu-43sI-es3t7i");
    EXPECT_EQ(Narrow(pv0->Device), "/dev/loop0");
    EXPECT_EQ(pv0->Status, PV_STATUS_ALLOCATABLE);
    EXPECT_EQ(pv0->SectorCountInDesc, 131072u);
    EXPECT_EQ(pv0->StartPESector, 2048u);
    EXPECT_EQ(pv0->ExtentsInDataSection, 15u);
    // Each physical volume points back at the configuration that owns it, the same object the
    // model holds.
    EXPECT_EQ(pv0->Configuration, model.Config.get());
    // lin takes 2 extents of pv0, str one of pv0 and one of pv1.
    EXPECT_EQ(pv0->FreeExtents, 12u);
    // pv1 gives one extent to the second stripe of str, and pv2 holds nothing, so it keeps all its
    // extents free.
    EXPECT_EQ(model.Pv(u"pv1")->FreeExtents, 14u);
    EXPECT_EQ(model.Pv(u"pv2")->FreeExtents, 15u);

    _LVM_LOGICAL_VOLUME* str = model.Lv(u"str");
    ASSERT_TRUE(str);
    EXPECT_EQ(str->Status, LV_STATUS_READ | LV_STATUS_WRITE | LV_STATUS_VISIBLE);
    EXPECT_EQ(str->ExtentCount, 2u);
    EXPECT_EQ(Narrow(str->Creator), "vm");
    ASSERT_EQ(str->Segments.size(), 1u);
    const _LVM_SEGMENT& segment = str->Segments[0];
    EXPECT_EQ(segment.Type, SEG_STRIPED);
    EXPECT_EQ(segment.Stripe.DeviceCount, 2);
    EXPECT_EQ(segment.Stripe.SectorsPerStripe, 128);
    EXPECT_EQ(segment.InstanceType, INSTANCE_STRIPES);
    ASSERT_EQ(segment.Instances.size(), 2u);
    EXPECT_EQ(Narrow(segment.Instances[0].Name), "pv0");
    // Two extents striped over two devices leave one extent per leg; LastExtent is StartExtent
    // plus ExtentCount minus one, so 2 + 1 - 1 = 2.
    EXPECT_EQ(segment.Instances[0].StartExtent, 2u);
    EXPECT_EQ(segment.Instances[0].ExtentCount, 1u);
    EXPECT_EQ(segment.Instances[0].LastExtent, 2u);
    // No physical volume has been marked present yet, so both logical volumes stay pending.
    EXPECT_EQ(config.PendingLogicalVolumes.size(), 2u);
    EXPECT_EQ(str->Configuration, model.Config.get());
}

TEST(LVMModelRead, EverySegmentTypeLvm2Writes)
{
    for (const char* fixture : {"all_types.vg", "all_types_area.vg"}) {
        SCOPED_TRACE(fixture);
        auto model = Read(ReadFixture(fixture));
        ASSERT_EQ(model.Result, 1);
        _LVM_VOLUME_GROUP& group = model.Group();
        EXPECT_EQ(group.AllocationPolicy, 2);  // cling
        ASSERT_EQ(group.Tags.size(), 1u);
        // Tag words are kept with their quotes.
        EXPECT_EQ(Narrow(group.Tags[0]), "\"vgtag\"");
        EXPECT_EQ(model.Pv(u"pv2")->Status, 0u);
        EXPECT_EQ(Narrow(model.Pv(u"pv0")->Tags.at(0)), "\"pvtag\"");

        const _LVM_SEGMENT& r1 = model.Lv(u"r1")->Segments.at(0);
        EXPECT_EQ(r1.Type, SEG_RAID1);
        EXPECT_EQ(r1.Mirror.DeviceCount, 2);
        EXPECT_EQ(r1.Mirror.RegionSectors, 1024);
        EXPECT_EQ(r1.InstanceType, INSTANCE_RAIDS);
        // raid1 over two devices yields four instances, and raid5 over three yields six; each is
        // twice the device count.
        EXPECT_EQ(r1.Instances.size(), 4u);

        const _LVM_SEGMENT& r5 = model.Lv(u"r5")->Segments.at(0);
        EXPECT_EQ(r5.Type, SEG_RAID5_LS);
        EXPECT_EQ(r5.Raid.DeviceCount, 3);
        EXPECT_EQ(r5.Raid.SectorsPerStripe, 128);
        EXPECT_EQ(r5.Instances.size(), 6u);

        const _LVM_SEGMENT& m = model.Lv(u"m")->Segments.at(0);
        EXPECT_EQ(m.Type, SEG_MIRROR);
        EXPECT_EQ(Narrow(CString16(m.Mirror.Log)), "m_mlog");
        EXPECT_EQ(m.InstanceType, INSTANCE_MIRRORS);
        EXPECT_EQ(m.Instances.at(1).ExtentCount, 1u);

        const _LVM_SEGMENT& pool = model.Lv(u"pool")->Segments.at(0);
        EXPECT_EQ(pool.Type, SEG_THIN_POOL);
        EXPECT_EQ(Narrow(CString16(pool.ThinPool.Pool)), "pool_tdata");
        EXPECT_EQ(Narrow(CString16(pool.ThinPool.MetaData)), "pool_tmeta");
        EXPECT_EQ(Narrow(CString16(pool.ThinPool.Discards)), "passdown");
        EXPECT_EQ(pool.ThinPool.TransactionID, 2);
        // Flags holds the volume's flags words as bits, apart from its Status.
        EXPECT_EQ(model.Lv(u"pool")->Flags, LV_FLAG_ERROR_WHEN_FULL);

        const _LVM_SEGMENT& thin2 = model.Lv(u"thin2")->Segments.at(0);
        EXPECT_EQ(thin2.Type, SEG_THIN);
        EXPECT_EQ(thin2.Thin.DeviceID, 2);
        EXPECT_EQ(model.Lv(u"thin2")->Flags, LV_FLAG_ACTIVATION_SKIP);

        const _LVM_SEGMENT& cpool = model.Lv(u"cpool")->Segments.at(0);
        EXPECT_EQ(cpool.Type, SEG_CACHE_POOL);
        EXPECT_EQ(Narrow(CString16(cpool.CachePool.Mode)), "writethrough");
        EXPECT_EQ(Narrow(CString16(cpool.CachePool.Policy)), "smq");
        EXPECT_EQ(cpool.CachePool.Settings.MigrationThreshold, 2048u);
        EXPECT_EQ(cpool.CachePool.SectorsPerChunk, 128);

        const _LVM_SEGMENT& cached = model.Lv(u"cached")->Segments.at(0);
        EXPECT_EQ(Narrow(CString16(cached.Cache.OriginalVolume)), "cached_corig");
        EXPECT_EQ(Narrow(CString16(cached.Cache.CacheVolume)), "cpool");

        const _LVM_SEGMENT& snapshot = model.Lv(u"snapshot0")->Segments.at(0);
        EXPECT_EQ(snapshot.Type, SEG_SNAPSHOT);
        EXPECT_EQ(snapshot.Snapshot.SectorsPerChunk, 8);
        EXPECT_EQ(Narrow(CString16(snapshot.Snapshot.SourceVolume)), "orig");
        EXPECT_EQ(Narrow(CString16(snapshot.Snapshot.TargetVolume)), "snap");

        _LVM_LOGICAL_VOLUME* plain = model.Lv(u"plain");
        // The fixture's plain volume is expected to read as 5, the value the edge-case table gives
        // for "anywhere".
        EXPECT_EQ(plain->AllocationPolicy, 5);
        EXPECT_EQ(plain->ReadAheadSectors, 256u);
        EXPECT_EQ(plain->Minor, 9u);
        EXPECT_EQ(plain->Persistent, 1);
        EXPECT_EQ(Narrow(model.Lv(u"orig")->Tags.at(0)), "\"tagA\"");

        // With every physical volume present, every volume resolves.
        model.AllPresent();
        // Resolving runs only after every member is marked present, and it is expected to empty
        // the pending list.
        CLVMManagerRAW::ActiveLogicalVolumes(model.Config.get());
        EXPECT_TRUE(model.Config->PendingLogicalVolumes.empty());
        for (auto* volume : group.LogicalVolumes)
            EXPECT_EQ(volume->HealthyStatus & 1, 1u) << Narrow(volume->Name);
    }
}

TEST(LVMModelRead, UTF8TextsReadRight)
{
    GroupText text;
    text.Header = "contents = \"Text Format Volume Group\"\nversion = 1\n"
                  "description = \"Sauvegarde \xC3\xA9t\xC3\xA9 \xF0\x9F\x92\xBE\"\n"
                  "creation_host = \"\xE4\xB8\xBB\xE6\x9C\xBA\"\ncreation_time = 1\n";
    text.AddPv("pv0", 2);
    auto model = Read(text.Build());
    ASSERT_EQ(model.Result, 1);
    EXPECT_EQ(model.Config->Creator, CString16(u"\u4E3B\u673A"));
    EXPECT_EQ(model.Config->Description, CString16(u"Sauvegarde \u00E9t\u00E9 \U0001F4BE"));
    // Invalid bytes become U+FFFD and never end the text.
    CString16 decoded;
    // The four bytes are 'a', 0xFF, 'b' and a lone lead byte 0xC3 at the end; each bad byte gives
    // one U+FFFD, and the call still returns 0.
    ASSERT_EQ(TextFromUTF8(decoded,
                           "a\xFF"
                           "b\xC3",
                           4),
              0u);
    EXPECT_EQ(decoded, CString16(u"a\uFFFDb\uFFFD"));
}

TEST(LVMModelRead, GroupAndPhysicalVolumeEdgeCases)
{
    // policy is the group's AllocationPolicy after the read: 4 when the key is absent or its word
    // is unknown, so an unknown policy word does not fail the read, while an unknown group key
    // does.
    struct Case {
        const char* name;
        std::string groupExtra;
        std::string pvExtra;
        int result;
        int policy;
    } cases[] = {
        {"no policy", "", "", 1, 4},
        {"anywhere", "allocation_policy = \"anywhere\"\n", "", 1, 5},
        {"unknown policy word", "allocation_policy = \"sideways\"\n", "", 1, 4},
        {"unknown group key", "bogus = 1\n", "", 0, 4},
        {"status word outside its table", "", "", 0, 4},
        {"pv tags empty", "", "tags = []\n", 1, 4},
        {"short group id", "", "", 0, 4},
        {"value shorter than its quotes", "system_id = x\n", "", 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupText text;
        text.GroupKeys += c.groupExtra;
        // This case replaces GroupKeys outright instead of appending to it, so the group carries
        // only this status list.
        if (std::string(c.name) == "status word outside its table")
            text.GroupKeys = "status = [\"READ\", \"ODD\"]\n";
        text.AddPv("pv0", 2, 100, c.pvExtra);
        std::string built = text.Build();
        if (std::string(c.name) == "short group id")
            built.replace(built.find(LvmTest::Id(1)), 38, "abc");
        auto model = Read(built);
        ASSERT_TRUE(model.Parsed);
        EXPECT_EQ(model.Result, c.result);
        // The policy is checked even when the read fails, since the failure leaves the default 4
        // untouched.
        EXPECT_EQ(model.Group().AllocationPolicy, c.policy);
        // A group key that fails ends the walk before the physical volumes.
        if (c.result == 1) {
            ASSERT_EQ(model.Group().PhysicalVolumes.size(), 1u);
            EXPECT_TRUE(model.Group().PhysicalVolumes[0]->Tags.empty());
        }
    }

    // A physical-volume status word outside the table fails the whole read.
    GroupText bad;
    bad.AddPv("pv0", 2);
    std::string built = bad.Build();
    // 15 is the length of ["ALLOCATABLE"], so the whole list is swapped for one with an extra
    // unknown word.
    built.replace(built.find("[\"ALLOCATABLE\"]"), 15, "[\"ALLOCATABLE\", \"X\"]");
    EXPECT_EQ(Read(built).Result, 0);

    // Header keys before or after the group give the same configuration.
    GroupText before, after;
    // HeaderFirst puts contents, version and the other header keys before the group section.
    before.HeaderFirst = true;
    before.AddPv("pv0", 2);
    after.AddPv("pv0", 2);
    auto a = Read(before.Build());
    auto b = Read(after.Build());
    ASSERT_EQ(a.Result, 1);
    ASSERT_EQ(b.Result, 1);
    EXPECT_EQ(a.Config->SettingMask, b.Config->SettingMask);
    EXPECT_EQ(a.Config->CreateTime, b.Config->CreateTime);
    // HealthyCheck is expected to return 0 when the two configurations match.
    EXPECT_EQ(a.Config->HealthyCheck(b.Config.get()), 0u);
}

TEST(LVMModelRead, FreeExtentsCountStripesAndNeverWrap)
{
    GroupText text;
    text.AddPv("pv0", 2, 1000);
    text.AddPv("pv1", 3, 1000);
    text.AddLv("a", 10, {Linear("pv0", 0, 100)});
    text.AddLv("b", 11,
               {"start_extent = 0\nextent_count = 50\ntype = \"striped\"\nstripe_count = 2\nstripe_size = 128\n"
                "stripes = [\n\"pv0\", 100,\n\"pv1\", 0\n]\n"});
    auto model = Read(text.Build());
    ASSERT_EQ(model.Result, 1);
    // 50 striped extents over two legs take 25 from each member, so pv0 loses 100 + 25 and pv1
    // loses 25.
    EXPECT_EQ(model.Pv(u"pv0")->FreeExtents, 1000u - 100 - 25);
    EXPECT_EQ(model.Pv(u"pv1")->FreeExtents, 1000u - 25);

    GroupText over;
    over.AddPv("pv0", 2, 10);
    over.AddLv("a", 10, {Linear("pv0", 0, 100)});
    auto overModel = Read(over.Build());
    ASSERT_EQ(overModel.Result, 1);
    // The volume claims 100 extents on a member of 10; the free count stops at 0 instead of
    // wrapping the unsigned value.
    EXPECT_EQ(overModel.Pv(u"pv0")->FreeExtents, 0u);
}

TEST(LVMModelRead, LogicalVolumeAndSegmentEdgeCases)
{
    GroupText text;
    text.AddPv("pv0", 2, 1000);
    text.AddPv("pv1", 3, 1000);
    text.AddPv("pv2", 4, 1000);
    text.AddLv("tagsless", 10, {Linear("pv0", 0, 1)},
               "read_ahead = 256\ntags = []\nallocation_policy = \"cling_by_tags\"\nminor = 5\n");
    text.AddLv("oddpolicy", 11, {Linear("pv0", 1, 1)}, "allocation_policy = \"nowhere\"\n");
    text.AddLv("twosegs", 12,
               {"start_extent = 0\nextent_count = 4\ntype = \"striped\"\nstripe_count = 2\nstripe_size = 64\n"
                "stripes = [\n\"pv0\", 10,\n\"pv1\", 10\n]\n",
                "start_extent = 4\nextent_count = 2\ntype = \"striped\"\nstripe_count = 2\nstripes = [\n\"pv0\", 20,\n"
                "\"pv1\", 20\n]\n"});
    text.AddLv("three", 13,
               {"start_extent = 0\nextent_count = 100\ntype = \"striped\"\nstripe_count = 3\nstripe_size = 64\n"
                "stripes = [\n\"pv0\", 0,\n\"pv1\", 50,\n\"pv2\", 10\n]\n"});
    text.AddLv("noseg", 14, {});
    auto model = Read(text.Build());
    ASSERT_EQ(model.Result, 1);

    _LVM_LOGICAL_VOLUME* tagsless = model.Lv(u"tagsless");
    EXPECT_EQ(tagsless->ReadAheadSectors, 256u);
    EXPECT_TRUE(tagsless->Tags.empty());
    EXPECT_TRUE(tagsless->SettingMask & 0x040);
    // cling_by_tags reads as 3, and an unknown word such as "nowhere" falls back to 4 without
    // failing.
    EXPECT_EQ(tagsless->AllocationPolicy, 3);
    EXPECT_EQ(tagsless->Persistent, 1);
    EXPECT_EQ(model.Lv(u"oddpolicy")->AllocationPolicy, 4);

    _LVM_LOGICAL_VOLUME* two = model.Lv(u"twosegs");
    ASSERT_EQ(two->Segments.size(), 2u);
    EXPECT_EQ(two->Segments[1].Stripe.SectorsPerStripe, 64);  // kept from the first section
    EXPECT_EQ(two->Segments[1].Index, 1u);
    // The volume's extent count sums its segments: 4 + 2 = 6.
    EXPECT_EQ(two->ExtentCount, 6u);

    const _LVM_SEGMENT& three = model.Lv(u"three")->Segments[0];
    ASSERT_EQ(three.Instances.size(), 3u);
    // 100 extents over three stripes give 100 / 3 = 33 per leg with the remainder dropped; the
    // last extents are 0 + 32 = 32, 50 + 32 = 82 and 10 + 32 = 42.
    EXPECT_EQ(three.Instances[0].ExtentCount, 33u);
    EXPECT_EQ(three.Instances[0].LastExtent, 32u);
    EXPECT_EQ(three.Instances[1].LastExtent, 82u);
    EXPECT_EQ(three.Instances[2].LastExtent, 42u);

    // Equality ignores the active-in-system bit; a changed segment differs.
    auto twin = Read(text.Build());
    _LVM_LOGICAL_VOLUME* a = model.Lv(u"three");
    _LVM_LOGICAL_VOLUME* b = twin.Lv(u"three");
    a->Status |= LV_STATUS_SYSTEM_ACTIVE;
    EXPECT_EQ(*a == *b, 1);
    // Moving one leg's start from 10 to 11 is enough to make the volumes unequal.
    b->Segments[0].Instances[2].StartExtent = 11;
    EXPECT_EQ(*a == *b, 0);
}

TEST(LVMModelRead, BrokenVolumeBodiesFailTheRead)
{
    // segments is how many segments the volume holds after the failed read: 1 when the failure is
    // inside a segment, 0 when the volume body fails before its segments or has none.
    struct Case {
        const char* name;
        std::string segment;
        std::string extra;
        size_t segments;
    } cases[] = {
        {"stripes end with a name",
         "start_extent = 0\nextent_count = 1\ntype = \"striped\"\nstripe_count = 1\n"
         "stripes = [\n\"pv0\"\n]\n",
         "", 1},
        {"unknown type word", "start_extent = 0\nextent_count = 1\ntype = \"hologram\"\n", "", 1},
        {"first segment without type", "start_extent = 0\nextent_count = 1\n", "", 1},
        {"unknown status word", "start_extent = 0\nextent_count = 1\ntype = \"striped\"\nstripes = [\"pv0\", 0]\n",
         "status = [\"READ\", \"SHINY\"]\n", 0},
        {"short volume id", "start_extent = 0\nextent_count = 1\ntype = \"striped\"\n", "id = \"x\"\n", 0},
        {"host shorter than its quotes", "", "creation_host = x\n", 0},
        {"unknown segment key", "type = \"thin\"\nthin_pool = \"p\"\nsparkle = 1\n", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupText text;
        text.AddPv("pv0", 2);
        // An empty segment string builds a volume with no segment sections at all.
        text.AddLv("lv", 10, c.segment.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.segment},
                   c.extra);
        auto model = Read(text.Build());
        ASSERT_TRUE(model.Parsed);
        EXPECT_EQ(model.Result, 0);
        ASSERT_EQ(model.Group().LogicalVolumes.size(), 1u);
        EXPECT_EQ(model.Group().LogicalVolumes[0]->Segments.size(), c.segments);
    }

    // A list named other than stripes, mirrors or raids is read as nothing.
    GroupText other;
    other.AddPv("pv0", 2);
    other.AddLv("lv", 10,
                {"start_extent = 0\nextent_count = 1\ntype = \"striped\"\nstripe_count = 1\n"
                 "others = [\"pv0\", 0]\n"});
    auto model = Read(other.Build());
    EXPECT_EQ(model.Result, 1);
    // The read succeeds, but the segment ends up with no instances.
    EXPECT_TRUE(model.Lv(u"lv")->Segments[0].Instances.empty());
}

namespace {

// A group on pv0 with plain volume lv, and cpool caching cached (origin cached_corig, data and
// metadata cpool_cdata and cpool_cmeta); typeFlags follows each cache type word.
std::string CacheText(const std::string& typeFlags, const std::string& format)
{
    GroupText text;
    text.AddPv("pv0", 2, 100);
    text.AddLv("lv", 10, {Linear("pv0", 0, 1)});
    text.AddLv("cached", 11,
               {"start_extent = 0\nextent_count = 1\ntype = \"cache" + typeFlags +
                "\"\ncache_pool = \"cpool\"\norigin = \"cached_corig\"\n" + format});
    text.AddLv("cpool", 12,
               {"start_extent = 0\nextent_count = 1\ntype = \"cache-pool" + typeFlags +
                "\"\ndata = \"cpool_cdata\"\nmetadata = \"cpool_cmeta\"\nchunk_size = 128\n" + format});
    text.AddLv("cached_corig", 13, {Linear("pv0", 1, 1)});
    text.AddLv("cpool_cdata", 14, {Linear("pv0", 2, 1)});
    text.AddLv("cpool_cmeta", 15, {Linear("pv0", 3, 1)});
    return text.Build();
}

// Replaces only the first match; text that is absent fails the test and is returned unchanged.
std::string ReplaceOnce(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

// What lvm2 2.03 writes for --setautoactivation n, --metadataprofile and a cache of metadata format
// 2 is read whole, and kept: the same group without it is another.
TEST(LVMModelRead, WhatLvm2WritesForItsEverydayOptions)
{
    // The flag is appended to both the cache and cache-pool type words, and each segment also
    // carries metadata_format = 2.
    std::string built = CacheText("+METADATA_FORMAT", "metadata_format = 2\n");
    // The first "flags = []" in the built text is the group's, which is why the group, not a
    // volume, gets the flag and profile.
    built = ReplaceOnce(built, "flags = []\n", "flags = [\"NOAUTOACTIVATE\"]\nprofile = \"everyday\"\n");
    // Matching on lv's id and status pins the replacement to lv's own flags line, leaving the
    // other volumes' flags empty.
    built = ReplaceOnce(
        built, "lv {\nid = \"" + LvmTest::Id(10) + "\"\nstatus = [\"READ\", \"WRITE\", \"VISIBLE\"]\nflags = []\n",
        "lv {\nid = \"" + LvmTest::Id(10) +
            "\"\nstatus = [\"READ\", \"WRITE\", \"VISIBLE\"]\nflags = [\"NOAUTOACTIVATE\"]\n"
            "profile = \"everyday\"\n");
    auto model = Read(built);
    ASSERT_EQ(model.Result, 1);
    // ReadStopped stays false because every word here is one the reader knows.
    EXPECT_FALSE(model.Config->ReadStopped);
    EXPECT_EQ(model.Group().Flags, VG_FLAG_NOAUTOACTIVATE);
    EXPECT_EQ(Narrow(model.Group().Profile), "everyday");
    EXPECT_EQ(model.Lv(u"lv")->Flags, LV_FLAG_NOAUTOACTIVATE);
    EXPECT_EQ(Narrow(model.Lv(u"lv")->Profile), "everyday");
    const _LVM_SEGMENT& cpool = model.Lv(u"cpool")->Segments.at(0);
    EXPECT_EQ(cpool.Type, SEG_CACHE_POOL);
    EXPECT_EQ(cpool.TypeFlags, SEG_FLAG_METADATA_FORMAT);
    EXPECT_EQ(cpool.CachePool.MetadataFormat, 2u);
    const _LVM_SEGMENT& cached = model.Lv(u"cached")->Segments.at(0);
    EXPECT_EQ(cached.Type, SEG_CACHE);
    EXPECT_EQ(cached.TypeFlags, SEG_FLAG_METADATA_FORMAT);
    EXPECT_EQ(cached.Cache.MetadataFormat, 2u);
    model.AllPresent();
    CLVMManagerRAW::ActiveLogicalVolumes(model.Config.get());
    EXPECT_TRUE(model.Config->PendingLogicalVolumes.empty());

    auto formatOne = Read(CacheText("", "metadata_format = 1\n"));
    ASSERT_EQ(formatOne.Result, 1);
    auto unflagged = Read(CacheText("", "metadata_format = 2\n"));
    ASSERT_EQ(unflagged.Result, 1);
    // This pair differs only by the METADATA_FORMAT type flag, since both have format 2, and that
    // alone makes the volumes unequal.
    EXPECT_EQ(*model.Lv(u"cpool") == *unflagged.Lv(u"cpool"), 0);
    // Same type words, format 1 against 2: the metadata format alone makes both the pool and the
    // cached volume differ.
    EXPECT_EQ(*formatOne.Lv(u"cpool") == *unflagged.Lv(u"cpool"), 0);
    EXPECT_EQ(*formatOne.Lv(u"cached") == *unflagged.Lv(u"cached"), 0);
}

// Wherever the reading stops at a key or a quoted word it does not know, the configuration names
// them; a value no reading takes (a word out of quotes) stops it unnamed.
TEST(LVMModelRead, TheReadingNamesWhereItStopped)
{
    // key is the expected StoppedKey; word is the expected StoppedWord, where "" means the stop is
    // at the key itself and nullptr means ReadStopped stays false with no key named.
    const struct Case {
        const char* name;
        std::string from, to;
        const char* key;
        const char* word;  // empty at a key; null for a stop unnamed
    } cases[] = {
        {"a group key", "max_lv = 0\n", "max_lv = 0\nfuture_key = 1\n", "future_key", ""},
        {"a group flags word", "flags = []\n", "flags = [\"FUTURE\"]\n", "flags", "FUTURE"},
        {"the first of two flags words", "flags = []\n", "flags = [\"FUTURE\", \"LATER\"]\n", "flags", "FUTURE"},
        {"a member status word", "[\"ALLOCATABLE\"]", "[\"ALLOCATABLE\", \"FUTURE\"]", "status", "FUTURE"},
        {"a volume flags word", "\"VISIBLE\"]\nflags = []", "\"VISIBLE\"]\nflags = [\"FUTURE\"]", "flags", "FUTURE"},
        {"a volume key list", "segment_count = 1\n", "future = [\"x\"]\nsegment_count = 1\n", "future", ""},
        {"a segment type", "\"striped\"", "\"future\"", "type", "future"},
        {"a flag after the cache pool", "\"cache-pool\"", "\"cache-pool+FUTURE\"", "type", "cache-pool+FUTURE"},
        {"a flag after the cache's format flag", "\"cache\"", "\"cache+METADATA_FORMAT+FUTURE\"", "type",
         "cache+METADATA_FORMAT+FUTURE"},
        {"the format flag after a type without it", "\"striped\"", "\"striped+METADATA_FORMAT\"", "type",
         "striped+METADATA_FORMAT"},
        {"a word out of quotes", "[\"ALLOCATABLE\"]", "[ALLOCATABLE]", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits the first match in an unflagged cache text, so every stop lands on a
        // known spot.
        auto model = Read(ReplaceOnce(CacheText("", ""), c.from, c.to));
        ASSERT_TRUE(model.Parsed);
        EXPECT_EQ(model.Result, 0);
        // A stop at an unknown key still counts as ReadStopped, because its word is "" rather than
        // null.
        EXPECT_EQ(model.Config->ReadStopped, c.word != nullptr);
        EXPECT_EQ(Narrow(model.Config->StoppedKey), c.key);
        EXPECT_EQ(Narrow(model.Config->StoppedWord), c.word ? c.word : "");
    }
    // The quote inside the word comes out as '?' in the line.
    EXPECT_EQ(Narrow(StoppedKeyLine(u"vg0", u"flags", u"FUT\"URE")),
              "Volume group vg0 holds a word the server does not read (flags: FUT?URE): nothing is run on it.");
}

TEST(LVMModelRead, FiltersFindBySlot)
{
    auto model = Read(ReadFixture("linear_striped.vg"));
    ASSERT_EQ(model.Result, 1);
    auto& lvs = model.Group().LogicalVolumes;
    auto& pvs = model.Group().PhysicalVolumes;
    // The filters take a pointer to a slot of the vector; lvs[1] holds str and lvs[0] holds lin.
    EXPECT_EQ(FilterLogicalVolumeByName(&lvs[1], CString16(u"str")), 1);
    EXPECT_EQ(FilterLogicalVolumeByName(&lvs[0], CString16(u"str")), 0);
    EXPECT_EQ(FilterPhysicalVolumeByName(&pvs[2], CString16(u"pv2")), 1);
    // Physical volumes are matched by name, not by device path.
    EXPECT_EQ(FilterPhysicalVolumeByName(&pvs[2], CString16(u"/dev/loop2")), 0);
    _LVM_LOGICAL_VOLUME* empty = nullptr;
    // A null slot gives 0 rather than a match.
    EXPECT_EQ(FilterLogicalVolumeByName(&empty, CString16(u"")), 0);
    EXPECT_EQ(FindLogicalVolume(&model.Group(), CString16(u"lin")), lvs[0]);
    EXPECT_EQ(FindPhysicalVolume(&model.Group(), CString16(u"pv9")), nullptr);
}
