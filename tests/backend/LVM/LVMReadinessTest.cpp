// Readiness of logical volumes: resolving against present physical volumes, the pending retry,
// cycles in hostile metadata, and links that stay valid as records come and go.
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

namespace {

std::string Striped2(const std::string& a, const std::string& b)
{
    return "start_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripe_count = 2\nstripe_size = 128\n"
           "stripes = [\n\"" +
           a + "\", 0,\n\"" + b + "\", 0\n]\n";
}

std::string Raids(const std::string& type, const std::vector<std::string>& legs)
{
    std::string text = "start_extent = 0\nextent_count = 1\ntype = \"" + type +
                       "\"\ndevice_count = " + std::to_string(legs.size()) + "\nregion_size = 1024\nraids = [";
    for (size_t i = 0; i < legs.size(); ++i)
        text += (i ? ", \"" : "\"") + legs[i] + "\"";
    return text + "]\n";
}

const char* kHidden = "[\"READ\", \"WRITE\"]";

std::vector<std::string> PendingNames(LvmTest::Model& model)
{
    std::vector<std::string> out;
    for (auto* volume : model.Config->PendingLogicalVolumes)
        out.push_back(Narrow(volume->Name));
    return out;
}

}  // namespace

TEST(LVMReadiness, StripedVolumeWaitsForItsMissingPhysicalVolume)
{
    GroupText text;
    text.AddPv("pv0", 2);
    text.AddPv("pv1", 3);
    text.AddLv("lv", 10, {Striped2("pv0", "pv1")});
    auto model = Read(text.Build());
    ASSERT_EQ(model.Result, 1);
    _LVM_PHYSICAL_VOLUME* pv0 = model.Pv(u"pv0");
    _LVM_PHYSICAL_VOLUME* pv1 = model.Pv(u"pv1");
    _LVM_LOGICAL_VOLUME* lv = model.Lv(u"lv");
    pv0->HealthyStatus |= 1;

    EXPECT_EQ(lv->Active(&model.Group()), 0);
    const _LVM_SEGMENT& segment = lv->Segments[0];
    EXPECT_EQ(segment.Instances[0].Accessable, 1);
    EXPECT_EQ(segment.Instances[1].Accessable, 0);
    EXPECT_EQ(segment.Accessable, 0);
    EXPECT_EQ(lv->HealthyStatus & 1, 0u);
    // Links go both ways: the segment uses both volumes, the volume uses its segment.
    EXPECT_EQ(pv0->Dependants.size(), 1u);
    EXPECT_EQ(pv1->Dependants.size(), 1u);
    EXPECT_EQ(segment.Depends.size(), 2u);
    EXPECT_EQ(lv->Depends.size(), 1u);

    CLVMManagerRAW::ActiveLogicalVolumes(model.Config.get());
    EXPECT_EQ(PendingNames(model), std::vector<std::string>{"lv"});
    pv1->HealthyStatus |= 1;
    CLVMManagerRAW::ActiveLogicalVolumes(model.Config.get());
    EXPECT_TRUE(PendingNames(model).empty());
    EXPECT_EQ(lv->HealthyStatus & 1, 1u);
    EXPECT_EQ(segment.Accessable, 1);
    // Once usable, nothing new is linked.
    EXPECT_EQ(lv->Active(&model.Group()), 1);
    EXPECT_EQ(pv0->Dependants.size(), 1u);

    // Releasing undoes every link.
    EXPECT_EQ(lv->Deactive(&model.Group()), 1);
    EXPECT_EQ(lv->HealthyStatus & 1, 0u);
    EXPECT_TRUE(pv0->Dependants.empty());
    EXPECT_TRUE(pv1->Dependants.empty());
    EXPECT_TRUE(lv->Depends.empty());
    EXPECT_EQ(lv->Segments[0].Accessable, 0);
}

TEST(LVMReadiness, SubVolumeRulesByType)
{
    GroupText text;
    text.AddPv("pv0", 2);
    text.AddPv("pv1", 3);
    text.AddLv("unknownleg", 10, {Linear("pv9", 0, 1)});
    text.AddLv("cached", 11,
               {"start_extent = 0\nextent_count = 1\ntype = \"cache\"\ncache_pool = \"gone\"\n"
                "origin = \"cached_corig\"\n"});
    text.AddLv("cached_corig", 12, {Linear("pv0", 0, 1)}, "", kHidden);
    text.AddLv("r5", 13, {Raids("raid5_ls", {"r5_rmeta_0", "r5_rimage_0", "missing", "r5_rimage_2"})});
    text.AddLv("r5_rmeta_0", 14, {Linear("pv0", 1, 1)}, "", kHidden);
    text.AddLv("r5_rimage_0", 15, {Linear("pv0", 2, 1)}, "", kHidden);
    text.AddLv("r5_rimage_2", 16, {Linear("pv1", 0, 1)}, "", kHidden);
    text.AddLv("empty", 17, {});
    auto model = Read(text.Build());
    ASSERT_EQ(model.Result, 1);
    model.AllPresent();
    CLVMManagerRAW::ActiveLogicalVolumes(model.Config.get());

    // A leg naming a physical volume outside the group keeps its volume pending.
    EXPECT_EQ(model.Lv(u"unknownleg")->HealthyStatus & 1, 0u);
    // A cache whose pool is missing is usable as soon as its origin is.
    EXPECT_EQ(model.Lv(u"cached")->HealthyStatus & 1, 1u);
    // A raid image that is missing stops the walk: later images are not examined.
    _LVM_LOGICAL_VOLUME* r5 = model.Lv(u"r5");
    EXPECT_EQ(r5->HealthyStatus & 1, 0u);
    EXPECT_EQ(r5->Segments[0].Instances[1].Accessable, 1);
    EXPECT_EQ(r5->Segments[0].Instances[3].Accessable, 0);
    EXPECT_EQ(r5->Segments[0].Depends.size(), 2u);
    EXPECT_TRUE(model.Lv(u"r5_rimage_2")->Dependants.empty());
    EXPECT_EQ(model.Lv(u"empty")->HealthyStatus & 1, 1u);
    EXPECT_EQ(PendingNames(model), (std::vector<std::string>{"unknownleg", "r5"}));
}

TEST(LVMReadiness, PendingKeepsOrderOfTheRest)
{
    GroupText text;
    text.AddPv("pv0", 2);
    text.AddPv("pv1", 3);
    text.AddLv("a", 10, {Linear("pv0", 0, 1)});
    text.AddLv("b", 11, {Linear("pv0", 1, 1)});
    text.AddLv("c", 12, {Linear("pv1", 0, 1)});
    text.AddLv("d", 13, {Linear("pv0", 2, 1)});
    text.AddLv("e", 14, {Linear("pv1", 1, 1)});
    auto model = Read(text.Build());
    ASSERT_EQ(model.Result, 1);
    model.Pv(u"pv0")->HealthyStatus |= 1;
    CLVMManagerRAW::ActiveLogicalVolumes(model.Config.get());
    EXPECT_EQ(PendingNames(model), (std::vector<std::string>{"c", "e"}));
}

// Metadata whose volumes are built on themselves ends and leaves them unusable.
TEST(LVMReadiness, CyclesEndAndAreNotUsable)
{
    GroupText text;
    text.AddPv("pv0", 2);
    // A mirror whose log is itself.
    text.AddLv("selflog", 10,
               {"start_extent = 0\nextent_count = 1\ntype = \"mirror\"\nmirror_count = 1\n"
                "mirror_log = \"selflog\"\nregion_size = 1024\nmirrors = [\"selflog\", 0]\n"});
    // Two raid volumes that use each other as images.
    text.AddLv("ra", 11, {Raids("raid1", {"rb"})});
    text.AddLv("rb", 12, {Raids("raid1", {"ra"})});
    // A thin pool that is its own data volume, and a thin volume on it.
    text.AddLv("pool", 13,
               {"start_extent = 0\nextent_count = 1\ntype = \"thin-pool\"\nmetadata = \"meta\"\n"
                "pool = \"pool\"\ntransaction_id = 0\nchunk_size = 128\n"});
    text.AddLv("meta", 14, {Linear("pv0", 0, 1)}, "", kHidden);
    text.AddLv("thin", 15,
               {"start_extent = 0\nextent_count = 1\ntype = \"thin\"\nthin_pool = \"pool\"\n"
                "transaction_id = 0\ndevice_id = 1\n"});
    // A snapshot whose origin is the snapshot itself.
    text.AddLv("snap", 16,
               {"start_extent = 0\nextent_count = 1\ntype = \"snapshot\"\nchunk_size = 8\n"
                "origin = \"snap\"\ncow_store = \"meta\"\n"});
    text.AddLv("fine", 17, {Linear("pv0", 1, 1)});
    auto model = Read(text.Build());
    ASSERT_EQ(model.Result, 1);
    model.AllPresent();
    CLVMManagerRAW::ActiveLogicalVolumes(model.Config.get());
    for (const char16_t* name : {u"selflog", u"ra", u"rb", u"pool", u"thin", u"snap"})
        EXPECT_EQ(model.Lv(name)->HealthyStatus & 1, 0u) << Narrow(CString16(name));
    EXPECT_EQ(model.Lv(u"fine")->HealthyStatus & 1, 1u);
    EXPECT_EQ(model.Lv(u"meta")->HealthyStatus & 1, 1u);
    // A second pass and a full release end as well.
    CLVMManagerRAW::ActiveLogicalVolumes(model.Config.get());
    for (auto* volume : model.Group().LogicalVolumes)
        volume->Deactive(&model.Group());
    for (auto* volume : model.Group().LogicalVolumes) {
        EXPECT_EQ(volume->HealthyStatus & 1, 0u);
        EXPECT_TRUE(volume->Dependants.empty()) << Narrow(volume->Name);
    }
    for (auto* volume : model.Group().PhysicalVolumes)
        EXPECT_TRUE(volume->Dependants.empty());
}

// A long chain of sub-volumes is capped rather than recursed to the end of the stack.
TEST(LVMReadiness, LongChainsAreCapped)
{
    GroupText text;
    text.AddPv("pv0", 2);
    const int kChain = 200;
    for (int i = 0; i < kChain; ++i)
        text.AddLv("c" + std::to_string(i), 100 + i, {Raids("raid1", {"c" + std::to_string(i + 1)})});
    text.AddLv("c" + std::to_string(kChain), 100 + kChain, {Linear("pv0", 0, 1)});
    auto model = Read(text.Build());
    ASSERT_EQ(model.Result, 1);
    model.AllPresent();
    EXPECT_EQ(model.Lv(u"c0")->Active(&model.Group()), 0);
    // Each retry resolves the next stretch from the bottom up, so the chain ends usable.
    for (int pass = 0; pass < 4; ++pass)
        CLVMManagerRAW::ActiveLogicalVolumes(model.Config.get());
    EXPECT_EQ(model.Lv(u"c0")->HealthyStatus & 1, 1u);
    EXPECT_TRUE(model.Config->PendingLogicalVolumes.empty());
}

TEST(LVMReadiness, LinksStayValidAsRecordsGo)
{
    GroupText text;
    text.AddPv("pv0", 2);
    text.AddPv("pv1", 3);
    text.AddLv("m", 10,
               {"start_extent = 0\nextent_count = 1\ntype = \"mirror\"\nmirror_count = 2\n"
                "mirror_log = \"m_mlog\"\nregion_size = 1024\nmirrors = [\"m_mimage_0\", 0, \"m_mimage_1\", 0]\n"});
    text.AddLv("m_mlog", 11, {Linear("pv0", 0, 1)}, "", kHidden);
    text.AddLv("m_mimage_0", 12, {Linear("pv0", 1, 1)}, "", kHidden);
    text.AddLv("m_mimage_1", 13, {Linear("pv1", 0, 1)}, "", kHidden);
    std::string built = text.Build();
    auto model = Read(built);
    ASSERT_EQ(model.Result, 1);
    model.AllPresent();
    CLVMManagerRAW::ActiveLogicalVolumes(model.Config.get());
    EXPECT_TRUE(model.Config->PendingLogicalVolumes.empty());
    _LVM_LOGICAL_VOLUME* m = model.Lv(u"m");
    EXPECT_EQ(m->Depends.size(), 2u);  // its segment and its log

    // Update refills the volume from a newer reading and resolves it again.
    auto newer = Read(built);
    _LVM_LOGICAL_VOLUME* fresh = newer.Lv(u"m");
    fresh->Status |= LV_STATUS_LOCKED;
    EXPECT_EQ(m->Update(model.Config.get(), newer.Config.get(), fresh), 1);
    EXPECT_TRUE(m->Status & LV_STATUS_LOCKED);
    EXPECT_EQ(m->HealthyStatus & 1, 1u);
    EXPECT_EQ(model.Lv(u"m_mimage_0")->Dependants.size(), 1u);
    newer.Reset();

    // The configuration goes first; the physical-volume records it leaves hold no links to it.
    std::vector<_LVM_PHYSICAL_VOLUME*> kept = model.Volumes;
    model.Volumes.clear();
    model.Config.reset();
    for (auto* volume : kept) {
        EXPECT_TRUE(volume->Dependants.empty());
        EXPECT_EQ(volume->Configuration, nullptr);
        delete volume;
    }
}

TEST(LVMReadiness, CheckSystemActiveRefusesNamesOutsideLvmCharacters)
{
    _LVM_LOGICAL_VOLUME volume;
    for (const char16_t* name : {u"", u"-x", u".", u"..", u"a b", u"a'b", u"a;b", u"a/b", u"$(x)", u"a\nb"}) {
        EXPECT_EQ(volume.CheckSystemActive(name, u"lv"), 0);
        EXPECT_EQ(volume.CheckSystemActive(u"vg", name), 0);
    }
    EXPECT_EQ(volume.CheckSystemActive(u"orbk-no-such-vg", u"lv0"), 0);
    EXPECT_TRUE(volume.DMDeviceName.Empty());
}
