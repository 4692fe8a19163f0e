// Checks of group and volume change requests: one table per check.
#include <gtest/gtest.h>

#include <functional>

#include "LVM/LVMManager.h"
#include "LVM/LVMSegment.h"
#include "LVM/LVMVolumeGroup.h"
#include "LvmTestUtil.h"

using namespace LVM_META;

namespace {

// Copies the characters with no terminator added, so HandleTags meets the vector's end, as in the
// "abc" case.
std::vector<CHAR16> List(const std::u16string& text) { return std::vector<CHAR16>(text.begin(), text.end()); }

// Narrows each CString16 so EXPECT_EQ can compare and print plain strings.
std::vector<std::string> Texts(const std::vector<CString16>& strings)
{
    std::vector<std::string> out;
    for (const CString16& s : strings)
        out.push_back(LvmTest::Narrow(s));
    return out;
}

_LVM_ID Id(const char16_t* text)
{
    // The braces zero Chars before CopyString is handed the text with a limit of 39.
    _LVM_ID id{};
    CString16::CopyString(id.Chars, 39, CString16(text));
    return id;
}

TEST(LVMChecks, TagListsSplit)
{
    struct Case {
        std::u16string list;
        std::vector<std::string> tags;
    };
    // Both a comma and a NUL separate tags, and an empty item ends the list: "a,,b" keeps only a,
    // and ",a" keeps nothing.
    const Case cases[] = {
        {u"a,b", {"a", "b"}}, {std::u16string(u"a\0b\0", 4), {"a", "b"}}, {u"a,,b", {"a"}}, {u",a", {}}, {u"", {}},
        {u"abc", {"abc"}},  // no terminator: the vector's end ends the tag
    };
    for (const Case& c : cases) {
        std::vector<CHAR16> list = List(c.list);
        std::vector<CString16> tags;
        CLVMManagerRAW::HandleTags(tags, list);
        EXPECT_EQ(Texts(tags), c.tags);
    }
}

// Every test starts from group vg0 with 4 MiB extents, three physical volumes of 100 extents each,
// and four volumes of one segment each: striped with 12 extents, raid1 with 3, raid5 with 3 on
// four devices, and a thin pool with 2.
class LVMChecksFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager is made here and given back through Release in TearDown rather than deleted.
        manager = new CLVMManagerRAW(nullptr);
        _LVM_VOLUME_GROUP& group = config.VolumeGroup;
        group.Name = CString16(u"vg0");
        group.BytesPerExtent = E;
        // 4 MiB over 512-byte sectors is 8192 sectors per extent.
        group.SectorsPerExtent = E / 512;
        group.AllocationPolicy = 4;
        group.MetaCopyCount = 1;
        group.SystemID = CString16(u"host");
        // The tag is stored with its quotes; the cases show that a plain a in a request matches
        // it, while the command carries the quoted text.
        group.Tags = {CString16(u"\"a\"")};
        for (int i = 0; i < 3; ++i) {
            auto* pv = new _LVM_PHYSICAL_VOLUME();
            // These IDs are the ones that A and B in the volume cases point to; the third, CCCCCC,
            // is never named there.
            pv->IDText = CString16(i == 0   ? u"AAAAAA-0000-0000-0000-0000-0000-000000"
                                   : i == 1 ? u"BBBBBB-0000-0000-0000-0000-0000-000000"
                                            : u"CCCCCC-0000-0000-0000-0000-0000-000000");
            pv->Name = CString16(i == 0 ? u"pv0" : i == 1 ? u"pv1" : u"pv2");
            pv->ExtentsInDataSection = 100;
            group.PhysicalVolumes.push_back(pv);
        }
        Add(u"striped", SEG_STRIPED, 12, [](_LVM_SEGMENT& s) { s.Stripe.DeviceCount = 1; });
        Add(u"mirror", SEG_RAID1, 3, [](_LVM_SEGMENT& s) {
            s.Mirror.DeviceCount = 2;
            // Seven is the value the "write-behind unchanged" case sends, so that change drops out
            // of the mask.
            s.Mirror.WriteBehind = 7;
        });
        Add(u"r5", SEG_RAID5_LS, 3, [](_LVM_SEGMENT& s) { s.Raid.DeviceCount = 4; });
        // Only this volume is a thin pool, the one target on which discards are accepted.
        Add(u"pool", SEG_THIN_POOL, 2, [](_LVM_SEGMENT&) {});
    }
    void TearDown() override
    {
        // Only the physical volumes made in SetUp are freed here, and the list is cleared so no
        // pointer to them is left.
        for (_LVM_PHYSICAL_VOLUME* pv : config.VolumeGroup.PhysicalVolumes)
            delete pv;
        config.VolumeGroup.PhysicalVolumes.clear();
        manager->Release();
    }
    // One segment spans the whole volume, so the volume's ExtentCount equals the segment's; fill
    // sets the device counts for each type.
    void Add(const char16_t* name, UINT16 type, UINT64 extents, std::function<void(_LVM_SEGMENT&)> fill)
    {
        auto* lv = new _LVM_LOGICAL_VOLUME();
        lv->Name = CString16(name);
        lv->Status = LV_STATUS_READ | LV_STATUS_WRITE | LV_STATUS_VISIBLE;
        lv->AllocationPolicy = 4;
        lv->ReadAheadSectors = 256;
        lv->Tags = {CString16(u"\"a\"")};
        _LVM_SEGMENT segment;
        segment.Type = type;
        segment.ExtentCount = extents;
        fill(segment);
        lv->Segments.push_back(segment);
        lv->ExtentCount = extents;
        config.VolumeGroup.LogicalVolumes.push_back(lv);
    }
    // Linear search by name that returns null when none matches, which each case asserts against.
    _LVM_LOGICAL_VOLUME* Volume(const char16_t* name)
    {
        for (_LVM_LOGICAL_VOLUME* lv : config.VolumeGroup.LogicalVolumes)
            if (lv->Name == name)
                return lv;
        return nullptr;
    }

    // 4 << 20 bytes is 4194304, so the striped volume's 12 extents make 48 MiB and the raid5
    // volume's 3 make 12 MiB.
    static constexpr UINT64 E = 4ull << 20;
    CLVMManagerRAW* manager = nullptr;
    _LVM_CONFIGURATION config;
};

TEST_F(LVMChecksFixture, VolumeGroupRequests)
{
    // accepted is compared only as zero or not; mask and more are checked only for accepted cases.
    struct Case {
        const char* name;
        std::function<void(_MODIFY_VG&)> request;
        int accepted;
        UINT32 mask;  // the command's mask when accepted
        std::function<void(const _CMD_MODIFY_VG&)> more;
    };
    // A value equal to the group's own is accepted but dropped from the mask, as extent 4 MiB,
    // policy 4 and system id host show; bits the check does not look at, 0x1, 0x100 and 0x200,
    // come through as 0x301.
    const Case cases[] = {
        {"extent 3072 is no power of two", [](_MODIFY_VG& r) { r.Mask = 0x800, r.ExtentBytes = 3072; }, 0, 0, {}},
        {"extent 512 is too small", [](_MODIFY_VG& r) { r.Mask = 0x800, r.ExtentBytes = 512; }, 0, 0, {}},
        {"extent equal to the group's", [](_MODIFY_VG& r) { r.Mask = 0x800, r.ExtentBytes = 4u << 20; }, 1, 0, {}},
        {"extent 1024", [](_MODIFY_VG& r) { r.Mask = 0x800, r.ExtentBytes = 1024; }, 1, 0x800,
         [](const _CMD_MODIFY_VG& c) { EXPECT_EQ(c.ExtentBytes, 1024u); }},
        {"policy 6", [](_MODIFY_VG& r) { r.Mask = 0x80, r.AllocationPolicy = 6; }, 0, 0, {}},
        {"policy 5", [](_MODIFY_VG& r) { r.Mask = 0x80, r.AllocationPolicy = 5; }, 1, 0x80, {}},
        {"policy unchanged", [](_MODIFY_VG& r) { r.Mask = 0x80, r.AllocationPolicy = 4; }, 1, 0, {}},
        {"remove a and b from a group tagged a",
         [](_MODIFY_VG& r) { r.Mask = 0x8, r.RemoveTags = List(u"a,b"); },
         0,
         0,
         {}},
        {"remove a", [](_MODIFY_VG& r) { r.Mask = 0x8, r.RemoveTags = List(u"a"); }, 1, 0x8,
         [](const _CMD_MODIFY_VG& c) { EXPECT_EQ(Texts(c.RemoveTags), std::vector<std::string>{"\"a\""}); }},
        {"add a tag the group carries", [](_MODIFY_VG& r) { r.Mask = 0x4, r.AddTags = List(u"a"); }, 0, 0, {}},
        {"add b", [](_MODIFY_VG& r) { r.Mask = 0x4, r.AddTags = List(u"b"); }, 1, 0x4,
         [](const _CMD_MODIFY_VG& c) { EXPECT_EQ(Texts(c.AddTags), std::vector<std::string>{"b"}); }},
        {"add nothing", [](_MODIFY_VG& r) { r.Mask = 0x4; }, 0, 0, {}},
        {"system id with a semicolon", [](_MODIFY_VG& r) { r.Mask = 0x2, r.SystemID = List(u"host;1"); }, 0, 0, {}},
        {"system id unchanged", [](_MODIFY_VG& r) { r.Mask = 0x2, r.SystemID = List(u"host"); }, 1, 0, {}},
        // No option carries a new system identifier out: refused, never dropped.
        {"new system id", [](_MODIFY_VG& r) { r.Mask = 0x2, r.SystemID = List(u"other"); }, 0, 0, {}},
        {"new system id among other changes",
         [](_MODIFY_VG& r) { r.Mask = 0x2 | 0x80, r.SystemID = List(u"other"), r.AllocationPolicy = 5; },
         0,
         0,
         {}},
        {"policy inherit for a group", [](_MODIFY_VG& r) { r.Mask = 0x80, r.AllocationPolicy = 0; }, 0, 0, {}},
        {"limits and copies", [](_MODIFY_VG& r) { r.Mask = 0x2000 | 0x4000 | 0x400, r.MaxLogicalVolumeCount = 8; }, 1,
         0x4000, [](const _CMD_MODIFY_VG& c) { EXPECT_EQ(c.MaxLogicalVolumeCount, 8); }},
        {"unchecked bits pass", [](_MODIFY_VG& r) { r.Mask = 0x1 | 0x100 | 0x200; }, 1, 0x301, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _MODIFY_VG request;
        // Starting every request at one metadata copy, the group's MetaCopyCount, leaves the copy
        // count unchanged unless a case sets it; in "limits and copies" only 0x4000 of the three
        // bits survives.
        request.MetaDataCopies = 1;
        c.request(request);
        _CMD_MODIFY_VG command;
        // A nonzero answer means accepted, and only then is the command read.
        int accepted = manager->CheckModifyVolumeGroupParameter(&config, &request, &command);
        EXPECT_EQ(accepted != 0, c.accepted != 0);
        if (accepted) {
            EXPECT_EQ(command.Mask, c.mask);
            if (c.more)
                c.more(command);
        }
    }
}

TEST_F(LVMChecksFixture, LogicalVolumeRequests)
{
    // Same shape as the group table, plus the fixture name of the volume the request is checked
    // against.
    struct Case {
        const char* name;
        const char16_t* volume;
        std::function<void(_MODIFY_LV&)> request;
        int accepted;
        UINT32 mask;
        std::function<void(const _CMD_MODIFY_LV&)> more;
    };
    // Builds a physical-volume range from an ID, a first extent and an extent count; the braces
    // zero every other field.
    auto section = [](const char16_t* id, UINT32 start, UINT32 count) {
        _PV_SECTION s{};
        s.ID = Id(id);
        s.StartPE = start;
        s.PECount = count;
        return s;
    };
    // A and B are the IDText of pv0 and pv1 from SetUp.
    const char16_t* A = u"AAAAAA-0000-0000-0000-0000-0000-000000";
    const char16_t* B = u"BBBBBB-0000-0000-0000-0000-0000-000000";
    // Sizes must land on step boundaries: raid5 grows in 12 MiB steps, so 36 MiB passes and 40
    // fails; striped at three stripes is expected to take 36 MiB (9 extents) but not 40 MiB (10
    // extents).
    const Case cases[] = {
        {"recovery rate on striped", u"striped", [](_MODIFY_LV& r) { r.Mask = 0x1; }, 0, 0, {}},
        {"recovery min above max",
         u"mirror",
         [](_MODIFY_LV& r) { r.Mask = 0x1, r.MinRecoveryRateKBytes = 100, r.MaxRecoveryRateKBytes = 50; },
         0,
         0,
         {}},
        {"recovery min equal max",
         u"mirror",
         [](_MODIFY_LV& r) { r.Mask = 0x1, r.MinRecoveryRateKBytes = 50, r.MaxRecoveryRateKBytes = 50; },
         1,
         0x1,
         {}},
        {"policy 6", u"striped", [](_MODIFY_LV& r) { r.Mask = 0x200000, r.AllocationPolicy = 6; }, 0, 0, {}},
        // Bits that name no change: refused alone and beside a change.
        {"bit 0x8", u"striped", [](_MODIFY_LV& r) { r.Mask = 0x8; }, 0, 0, {}},
        {"bit 0x80 with a read-ahead",
         u"striped",
         [](_MODIFY_LV& r) { r.Mask = 0x80 | 0x2, r.ReadAheadSectors = 8; },
         0,
         0,
         {}},
        {"policy 5", u"striped", [](_MODIFY_LV& r) { r.Mask = 0x200000, r.AllocationPolicy = 5; }, 1, 0x200000, {}},
        {"read-ahead unchanged", u"striped", [](_MODIFY_LV& r) { r.Mask = 0x2, r.ReadAheadSectors = 256; }, 1, 0, {}},
        {"write-mostly on striped",
         u"striped",
         [&](_MODIFY_LV& r) { r.Mask = 0x20000, r.AddWriteMostlyPV = {Id(A)}; },
         0,
         0,
         {}},
        {"write-mostly both ways",
         u"mirror",
         [&](_MODIFY_LV& r) { r.Mask = 0x20000, r.AddWriteMostlyPV = {Id(A)}, r.RemoveWriteMostlyPV = {Id(A)}; },
         0,
         0,
         {}},
        {"write-mostly twice",
         u"mirror",
         [&](_MODIFY_LV& r) {
             // The same ID listed twice is refused, as is one that is both added and removed.
             r.Mask = 0x20000, r.AddWriteMostlyPV = {Id(A), Id(A)};
         },
         0,
         0,
         {}},
        {"write-mostly", u"mirror", [&](_MODIFY_LV& r) { r.Mask = 0x20000, r.AddWriteMostlyPV = {Id(A)}; }, 1, 0x20000,
         [](const _CMD_MODIFY_LV& c) { EXPECT_EQ(c.AddWriteMostlyPV.size(), 1u); }},
        {"write-behind unchanged", u"mirror", [](_MODIFY_LV& r) { r.Mask = 0x10000, r.WriteBehind = 7; }, 1, 0, {}},
        {"discards on a non-pool", u"striped", [](_MODIFY_LV& r) { r.Mask = 0x1000; }, 0, 0, {}},
        {"discards on a pool", u"pool", [](_MODIFY_LV& r) { r.Mask = 0x1000, r.Discards = 1; }, 1, 0x1000, {}},
        {"pool metadata on striped", u"striped", [](_MODIFY_LV& r) { r.Mask = 0x100000; }, 0, 0, {}},
        {"read-only on a writable volume",
         u"striped",
         [](_MODIFY_LV& r) { r.Mask = 0x100, r.ReadOnly = true; },
         1,
         0x100,
         {}},
        {"read-write on a writable volume", u"striped", [](_MODIFY_LV& r) { r.Mask = 0x100; }, 1, 0, {}},
        {"persistent off and off", u"striped", [](_MODIFY_LV& r) { r.Mask = 0x800; }, 1, 0, {}},
        {"persistent on", u"striped", [](_MODIFY_LV& r) { r.Mask = 0x800, r.Persistent = true, r.Minor = 9; }, 1, 0x800,
         [](const _CMD_MODIFY_LV& c) { EXPECT_EQ(c.Minor, 9u); }},
        {"duplicate add tag", u"striped", [](_MODIFY_LV& r) { r.Mask = 0x10, r.AddTags = List(u"a"); }, 0, 0, {}},
        {"raid5 grows by 12 MiB steps", u"r5", [](_MODIFY_LV& r) { r.Mask = 0x4, r.NewVolumeBytes = 36ull << 20; }, 1,
         0x4, [](const _CMD_MODIFY_LV& c) { EXPECT_EQ(c.NewVolumeBytes, 36ull << 20); }},
        {"raid5 by 40 MiB", u"r5", [](_MODIFY_LV& r) { r.Mask = 0x4, r.NewVolumeBytes = 40ull << 20; }, 0, 0, {}},
        {"same size",
         u"striped",
         [](_MODIFY_LV& r) {
             // 48 MiB is the striped volume's present size, so the resize bit and the two others
             // beside it are all dropped and the mask is 0.
             r.Mask = 0x4 | 0x40000 | 0x80000, r.NewVolumeBytes = 48ull << 20, r.ShownVolumeBytes = 48ull << 20;
         },
         1,
         0,
         {}},
        // The page showed another size: the launcher refuses it with the reason.
        {"the size it has, asked from another",
         u"striped",
         [](_MODIFY_LV& r) { r.Mask = 0x4, r.NewVolumeBytes = 48ull << 20, r.ShownVolumeBytes = 24ull << 20; },
         1,
         0x4,
         [](const _CMD_MODIFY_LV& c) { EXPECT_EQ(c.ShownVolumeBytes, 24ull << 20); }},
        {"striped shrink by three stripes",
         u"striped",
         [](_MODIFY_LV& r) { r.Mask = 0x4, r.StripeCount = 3, r.NewVolumeBytes = 36ull << 20; },
         1,
         0x4,
         {}},
        {"striped shrink off the stripe count",
         u"striped",
         [](_MODIFY_LV& r) { r.Mask = 0x4, r.StripeCount = 3, r.NewVolumeBytes = 40ull << 20; },
         0,
         0,
         {}},
        {"overlapping sections",
         u"striped",
         [&](_MODIFY_LV& r) {
             // Section A from extent 0 for 10 extents covers 0 to 9, which holds 2 to 4, so the
             // request is refused.
             r.Mask = 0x4, r.NewVolumeBytes = 64ull << 20, r.HostPVs = {section(A, 0, 10), section(A, 2, 3)};
         },
         0,
         0,
         {}},
        {"overlapping sections, the other order",
         u"striped",
         [&](_MODIFY_LV& r) {
             // The same overlap, listed in reverse order, must still be found.
             r.Mask = 0x4, r.NewVolumeBytes = 64ull << 20, r.HostPVs = {section(A, 2, 3), section(A, 0, 10)};
         },
         0,
         0,
         {}},
        {"adjacent sections on two volumes", u"striped",
         [&](_MODIFY_LV& r) {
             // A's ranges 0 to 9 and 10 to 11 only touch, and B adds a second volume, matching the
             // stripe count of 2.
             r.Mask = 0x4, r.NewVolumeBytes = 64ull << 20, r.StripeCount = 2,
             r.HostPVs = {section(A, 0, 10), section(A, 10, 2), section(B, 0, 4)};
         },
         1, 0x4, [](const _CMD_MODIFY_LV& c) { EXPECT_EQ(c.HostPVs.size(), 3u); }},
        {"stripe count off the volumes",
         u"striped",
         [&](_MODIFY_LV& r) {
             // Three stripes with sections on only one physical volume is refused.
             r.Mask = 0x4, r.NewVolumeBytes = 64ull << 20, r.StripeCount = 3, r.HostPVs = {section(A, 0, 4)};
         },
         0,
         0,
         {}},
        {"a section on a stranger",
         u"striped",
         [&](_MODIFY_LV& r) {
             // The ZZZZZZ ID matches none of the group's three physical volumes.
             r.Mask = 0x4, r.NewVolumeBytes = 64ull << 20,
             r.HostPVs = {section(u"ZZZZZZ-0000-0000-0000-0000-0000-000000", 0, 4)};
         },
         0,
         0,
         {}},
        {"a section on a stranger while shrinking",
         u"striped",
         [&](_MODIFY_LV& r) {
             // 36 MiB is below the present 48, so this request shrinks the volume, and the unknown
             // section is refused even then.
             r.Mask = 0x4, r.NewVolumeBytes = 36ull << 20,
             r.HostPVs = {section(u"ZZZZZZ-0000-0000-0000-0000-0000-000000", 0, 4)};
         },
         0,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _MODIFY_LV request;
        c.request(request);
        _CMD_MODIFY_LV command;
        // The request is checked against the volume found by name in the fixture's group.
        _LVM_LOGICAL_VOLUME* volume = Volume(c.volume);
        ASSERT_NE(volume, nullptr);
        int accepted = manager->CheckModifyLogicalVolumeParameter(&config, volume, &request, &command);
        EXPECT_EQ(accepted != 0, c.accepted != 0);
        if (accepted) {
            EXPECT_EQ(command.Mask, c.mask);
            if (c.more)
                c.more(command);
        }
    }
}

}  // namespace
