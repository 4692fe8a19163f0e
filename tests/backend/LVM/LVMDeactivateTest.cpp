// What a departing physical volume does to the raid volumes built on it: one table per layout.
#include <gtest/gtest.h>

#include "LVM/LVMManager.h"
#include "LvmTestUtil.h"
#include "LvmTextBuilder.h"

using namespace LVM_META;

namespace {

// A raid volume "r" of the given type with one image and one metadata image per physical volume.
std::string RaidGroup(const std::string& type, int images)
{
    LvmTest::GroupText group;
    std::string raids;
    for (int i = 0; i < images; ++i) {
        group.AddPv("pv" + std::to_string(i), 10 + i);
        raids += std::string(i ? ", " : "") + "\"r_rmeta_" + std::to_string(i) + "\", \"r_rimage_" + std::to_string(i) +
                 "\"";
    }
    group.AddLv("r", 1,
                {"start_extent = 0\nextent_count = 2\ntype = \"" + type +
                 "\"\ndevice_count = " + std::to_string(images) + (type == "raid1" ? "" : "\nstripe_size = 128") +
                 "\nregion_size = 1024\nraids = [" + raids + "]\n"});
    for (int i = 0; i < images; ++i) {
        const std::string pv = "pv" + std::to_string(i);
        group.AddLv("r_rimage_" + std::to_string(i), 100 + i, {LvmTest::Linear(pv, 0, 1)}, "", "[\"READ\", \"WRITE\"]");
        group.AddLv("r_rmeta_" + std::to_string(i), 200 + i, {LvmTest::Linear(pv, 1, 1)}, "", "[\"READ\", \"WRITE\"]");
    }
    return group.Build();
}

TEST(LVMDeactivate, LostLegsByLayout)
{
    struct Case {
        const char* type;
        int images;
        std::vector<int> lost;  // physical volumes that leave, in order
        UINT32 health;          // of "r" afterwards: 0x21 degraded, 0 failed
    };
    const Case cases[] = {
        {"raid1", 2, {1}, 0x21},       {"raid1", 2, {0, 1}, 0},
        {"raid10", 4, {0}, 0x21},      {"raid10", 4, {0, 2}, 0x21},  // one leg of each mirror pair
        {"raid10", 4, {2, 3}, 0},                                    // both legs of one pair
        {"raid5_ls", 3, {2}, 0x21},    {"raid5_ls", 3, {0, 2}, 0},
        {"raid6_zr", 5, {4}, 0x21},  // a single lost leg degrades
        {"raid6_zr", 5, {1, 4}, 0x21}, {"raid6_zr", 5, {0, 1, 4}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " losing " + std::to_string(c.lost.size()));
        LvmTest::Model model = LvmTest::Read(RaidGroup(c.type, c.images));
        ASSERT_EQ(model.Result, 1);
        model.AllPresent();
        CLVMManagerRAW::ActiveLogicalVolumes(model.Config.get());
        ASSERT_TRUE(model.Config->PendingLogicalVolumes.empty());
        ASSERT_EQ(model.Lv(u"r")->HealthyStatus, 1u);
        CLVMManagerRAW* manager = new CLVMManagerRAW(nullptr);
        for (int lost : c.lost) {
            _LVM_PHYSICAL_VOLUME* pv = model.Pv(CString16(LvmTest::Text("pv" + std::to_string(lost))));
            ASSERT_NE(pv, nullptr);
            pv->HealthyStatus &= ~1u;
            EXPECT_EQ(manager->DeactiveLogicalVolumes(model.Config.get(), pv, pv->Name), 1);
            EXPECT_EQ(model.Lv("r_rimage_" + std::to_string(lost))->HealthyStatus & 1, 0u);
        }
        EXPECT_EQ(model.Lv(u"r")->HealthyStatus, c.health);
        manager->Release();
    }
}

}  // namespace
