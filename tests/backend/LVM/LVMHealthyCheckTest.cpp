// Comparing two metadata copies: agreement, other groups, and the marks each kind of difference
// leaves.
#include <gtest/gtest.h>

#include <algorithm>

#include "LvmTestUtil.h"
#include "LvmTextBuilder.h"

using namespace LVM_META;
using LvmTest::GroupText;
using LvmTest::Linear;
using LvmTest::Read;

namespace {

GroupText TwoVolumes()
{
    GroupText text;
    text.AddPv("pv0", 2);
    text.AddPv("pv1", 3);
    text.AddLv("lv0", 10, {Linear("pv0", 0, 10)});
    text.AddLv("lv1", 11, {Linear("pv1", 0, 5)});
    return text;
}

bool Holds(const std::vector<void*>& list, const void* entry)
{
    return std::find(list.begin(), list.end(), entry) != list.end();
}

}  // namespace

TEST(LVMHealthyCheck, IdenticalCopiesAgree)
{
    auto a = Read(TwoVolumes().Build());
    auto b = Read(TwoVolumes().Build());
    ASSERT_EQ(a.Result, 1);
    EXPECT_EQ(a.Config->HealthyCheck(b.Config.get()), 0u);
    EXPECT_EQ(a.Group().HealthyStatus, 0u);
    EXPECT_EQ(b.Group().HealthyStatus, 0u);
    EXPECT_TRUE(a.Group().Conflicts.empty());
    for (auto* volume : a.Group().LogicalVolumes)
        EXPECT_EQ(volume->HealthyStatus, 0u);
}

TEST(LVMHealthyCheck, OtherGroupsAreNotCompared)
{
    GroupText other = TwoVolumes();
    other.Name = "vg9";
    std::string built = other.Build();
    built.replace(built.find(LvmTest::Id(1)), 38, LvmTest::Id(99));
    auto a = Read(TwoVolumes().Build());
    auto b = Read(built);
    EXPECT_EQ(a.Config->HealthyCheck(b.Config.get()), 0xFFFFFFFFu);
    EXPECT_EQ(a.Group().HealthyStatus, 0u);

    // Same identifier under another name: compared, the name itself is not a difference.
    GroupText renamed = TwoVolumes();
    renamed.Name = "vgnew";
    auto c = Read(renamed.Build());
    EXPECT_EQ(a.Config->HealthyCheck(c.Config.get()), 0u);
}

TEST(LVMHealthyCheck, DifferencesLeaveTheirMarks)
{
    // Sequence numbers differ (also only past 16 bits): both groups marked, both configurations in
    // A's conflicts.
    for (const char* other : {"seqno = 5", "seqno = 65540"}) {
        SCOPED_TRACE(other);
        GroupText text = TwoVolumes();
        text.GroupKeys.replace(text.GroupKeys.find("seqno = 4"), 9, other);
        auto a = Read(text.Build());
        auto b = Read(TwoVolumes().Build());
        EXPECT_EQ(a.Config->HealthyCheck(b.Config.get()), 1u);
        EXPECT_TRUE(a.Group().HealthyStatus & 0x10);
        EXPECT_TRUE(b.Group().HealthyStatus & 0x10);
        ASSERT_EQ(a.Group().Conflicts.size(), 2u);
        EXPECT_EQ(a.Group().Conflicts[0], b.Config.get());
        EXPECT_EQ(a.Group().Conflicts[1], a.Config.get());
        // The held copy goes first; no entry of A names it afterwards.
        b.Reset();
        EXPECT_FALSE(Holds(a.Group().Conflicts, nullptr));
        EXPECT_EQ(a.Group().Conflicts.size(), 1u);
    }
    // One copy lists a third physical volume.
    {
        GroupText text = TwoVolumes();
        text.AddPv("pv2", 4);
        auto a = Read(text.Build());
        auto b = Read(TwoVolumes().Build());
        EXPECT_EQ(a.Config->HealthyCheck(b.Config.get()), 1u);
        EXPECT_TRUE(a.Pv(u"pv2")->HealthyStatus & 0x10);
        EXPECT_TRUE(a.Group().HealthyStatus & 0x04);
        EXPECT_TRUE(b.Group().HealthyStatus & 0x04);
    }
    // A segment with another extent count.
    {
        GroupText text;
        text.AddPv("pv0", 2);
        text.AddPv("pv1", 3);
        text.AddLv("lv0", 10, {Linear("pv0", 0, 11)});
        text.AddLv("lv1", 11, {Linear("pv1", 0, 5)});
        auto a = Read(text.Build());
        auto b = Read(TwoVolumes().Build());
        EXPECT_EQ(a.Config->HealthyCheck(b.Config.get()), 1u);
        _LVM_LOGICAL_VOLUME* la = a.Lv(u"lv0");
        _LVM_LOGICAL_VOLUME* lb = b.Lv(u"lv0");
        EXPECT_TRUE(la->Segments[0].ProblemFlags & 0x01);
        EXPECT_TRUE(lb->Segments[0].ProblemFlags & 0x01);
        EXPECT_TRUE(la->HealthyStatus & 0x40);
        EXPECT_TRUE(lb->HealthyStatus & 0x40);
        EXPECT_TRUE(a.Group().HealthyStatus & 0x08);
        EXPECT_EQ(a.Lv(u"lv1")->HealthyStatus, 0u);
        // The first of the pair (B's) names both; destroying A leaves no entry of it in B.
        EXPECT_TRUE(Holds(lb->Conflicts, la));
        a.Reset();
        EXPECT_EQ(lb->Conflicts.size(), 1u);
        EXPECT_TRUE(lb->Segments[0].Conflicts.size() == 1u);
    }
    // A moved stripe leg.
    {
        GroupText text;
        text.AddPv("pv0", 2);
        text.AddPv("pv1", 3);
        text.AddLv("lv0", 10, {Linear("pv0", 1, 10)});
        text.AddLv("lv1", 11, {Linear("pv1", 0, 5)});
        auto a = Read(text.Build());
        auto b = Read(TwoVolumes().Build());
        EXPECT_EQ(a.Config->HealthyCheck(b.Config.get()), 1u);
        EXPECT_TRUE(a.Lv(u"lv0")->Segments[0].ProblemFlags & 0x02);
    }
}

// A volume claiming more segments than it holds is compared only over what it holds.
TEST(LVMHealthyCheck, SegmentCountNeverIndexesPastTheList)
{
    GroupText text;
    text.AddPv("pv0", 2);
    text.AddLv("lv0", 10, {Linear("pv0", 0, 10)});
    std::string built = text.Build();
    built.replace(built.find("segment_count = 1"), 17, "segment_count = 60000");
    auto a = Read(built);
    auto b = Read(built);
    ASSERT_EQ(a.Result, 1);
    EXPECT_EQ(a.Lv(u"lv0")->SegmentCount, 60000);
    EXPECT_EQ(a.Config->HealthyCheck(b.Config.get()), 0u);
}
