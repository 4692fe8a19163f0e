// A request that runs several tools: each tool after the first runs only while the group, the
// volume and the physical volume are as the page showed them, moved since by the request's own
// tools alone. A change that lands between two tools refuses the rest and names what ran; the
// model then holds what the disks hold.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"
#include "OutsideAfterTool.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

// One field of an lvm2 report, blanks removed.
std::string Field(LvmSandbox& box, std::vector<std::string> report)
{
    report.insert(report.begin() + 1, {"--noheadings", "--nosuffix", "--units", "m"});
    std::string text;
    for (char c : box.Lvm(report).out)
        if (c != ' ' && c != '\n')
            text += c;
    return text;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Change LV with a tag and a shrink, as one request: lvchange, then lvreduce.
TEST_F(LvmServicesIntegration, TheResizeAfterLvchangeRunsOnlyOnWhatThePageShowed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    struct Case {
        const char* name;
        std::vector<std::string> outside;  // another admin's change right after lvchange; none when empty
        const char* volume;                // the volume's name afterwards
        const char* size;                  // and its size in MiB
        // Instead, once the request read back what lvchange left: the group written again at that
        // number, with keep renamed.
        bool rewrite = false;
    };
    const Case cases[] = {
        {"nothing in between", {}, "data", "2.00"},
        {"a grow", {"lvextend", "-l12", "dsA/data"}, "data", "12.00"},
        {"a tag", {"lvchange", "--addtag", "other", "dsA/data"}, "data", "4.00"},
        {"a rename", {"lvrename", "dsA", "data", "moved"}, "moved", "4.00"},
        {"a rewrite at the number lvchange left", {}, "data", "4.00", true},
    };
    const auto rewrite = [&] {
        return RewriteGroup(box, std::stoul(Field(box, {"vgs", "-o", "vg_seqno", "dsA"})), [](const std::string& text) {
            return std::regex_replace(text, std::regex("\tkeep \\{"), "\tkept {");
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.Lvm({"vgremove", "-f", "dsA"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "1m", "dsA", a}));
        for (const char* name : {"data", "keep"})
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l4", "-n", name, "dsA"}));
        Start(box, {a});

        _MODIFY_LV request;
        request.Mask = MODIFY_LV_RESIZE | MODIFY_LV_ADD_TAGS;
        request.AddTags = Units("pagetag");
        request.ShownVolumeBytes = 4 * MiB;
        request.NewVolumeBytes = 2 * MiB;
        request.VolumeGroup = Name("dsA");
        request.Volume = Name("data");
        Shown(request);
        const bool between = !c.outside.empty() || c.rewrite;
        {
            std::unique_ptr<OutsideAfterTool> outside;
            std::unique_ptr<OutsideBeforeLaterTool> later;
            if (!c.outside.empty())
                outside = std::make_unique<OutsideAfterTool>(box, "lvchange", c.outside);
            if (c.rewrite)
                later = std::make_unique<OutsideBeforeLaterTool>(rewrite);
            ClearToolMessage();
            EXPECT_EQ(_109(&request), between ? 87u : 0u) << Reason();
            if (outside) {
                ASSERT_TRUE(outside->Landed());
            }
            if (later) {
                ASSERT_TRUE(later->Landed());
            }
        }
        const std::string path = std::string("dsA/") + c.volume;
        EXPECT_EQ(Field(box, {"lvs", "-o", "lv_size", path}), c.size);
        EXPECT_NE(Field(box, {"lvs", "-o", "lv_tags", path}).find("pagetag"), std::string::npos) << "lvchange ran";
        if (between) {
            EXPECT_NE(Reason().find("lvchange ran; the resize is not run)"), std::string::npos) << Reason();
            EXPECT_TRUE(EndsWith(Reason(), "reload the page.")) << Reason();
        }
        // The model holds the group as the disks do.
        EXPECT_EQ(std::to_string(Group("dsA").Info.SequenceNo), Field(box, {"vgs", "-o", "vg_seqno", "dsA"}));
        EXPECT_EQ(std::to_string(ShownBytes("dsA", c.volume) / MiB) + ".00", c.size);
    }
}

// Change PV of a member with a tag (and a new UUID) and the allocatable flag, as one request: two
// runs of pvchange, the second finding the label the first gave the volume.
TEST_F(LvmServicesIntegration, TheAllocatableChangeAfterTheTagRunsOnlyOnWhatThePageShowed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
    struct Case {
        const char* name;
        UINT16 mask;
        bool between;  // another admin tags the other member right after the first pvchange
    };
    const Case cases[] = {
        {"nothing in between", MODIFY_PV_ADD_TAGS | MODIFY_PV_ALLOCATABLE, false},
        {"a new UUID, nothing in between", MODIFY_PV_NEW_UUID | MODIFY_PV_ADD_TAGS | MODIFY_PV_ALLOCATABLE, false},
        {"a tag by another admin in between", MODIFY_PV_ADD_TAGS | MODIFY_PV_ALLOCATABLE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.Lvm({"vgremove", "-f", "dsA"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a, b}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a, b}));
        Start(box, {a, b});
        const std::string id = Field(box, {"pvs", "-o", "pv_uuid", b});

        _MODIFY_PV request;
        request.HostDiskIndex = DiskIndex(b);
        request.Mask = c.mask;
        request.AddTags = Units("pagetag");
        request.Allocatable = false;
        _MODIFY_PV::_RETURN reply;
        Shown(request);
        {
            std::unique_ptr<OutsideAfterTool> outside;
            if (c.between)
                outside = std::make_unique<OutsideAfterTool>(
                    box, "pvchange", std::vector<std::string>{"pvchange", "--addtag", "other", a});
            ClearToolMessage();
            EXPECT_EQ(_108(&request, &reply), c.between ? 87u : 0u) << Reason();
            if (outside) {
                ASSERT_TRUE(outside->Landed());
            }
        }
        EXPECT_NE(Field(box, {"pvs", "-o", "pv_tags", b}).find("pagetag"), std::string::npos);
        EXPECT_EQ(Field(box, {"pvs", "-o", "pv_uuid", b}) != id, (c.mask & MODIFY_PV_NEW_UUID) != 0);
        // The first column: "a" allocatable, "u" used but closed to new extents.
        EXPECT_EQ(Field(box, {"pvs", "-o", "pv_attr", b}).substr(0, 1), c.between ? "a" : "u");
        if (c.between) {
            EXPECT_NE(Reason().find("pvchange ran; the allocatable change is not run"), std::string::npos)
                << Reason();
            EXPECT_TRUE(EndsWith(Reason(), "reload the page.")) << Reason();
        }
        EXPECT_EQ(std::to_string(Group("dsA").Info.SequenceNo), Field(box, {"vgs", "-o", "vg_seqno", "dsA"}));
    }
}

// Change PV of an orphan: pvresize, then pvchange of its metadata area. Another admin gives the
// volume a new UUID in between, or another host makes a group on it: the rest is refused (that
// group is left as it was made), and the model takes a new label as it is.
TEST_F(LvmServicesIntegration, AnOrphansLaterToolFindsTheLabelThePageShowed)
{
    ORBK_REQUIRE_SANDBOX();
    for (const bool group : {false, true}) {
        SCOPED_TRACE(group ? "a group made on it" : "a new id");
        LvmSandbox box;
        const std::string a = box.NewLoop(32 * MiB);
        // The group's other member keeps its metadata: lvm2 would take the change of a's area.
        const std::string other = box.NewLoop(32 * MiB);
        LVM_OK(box.Lvm({"pvcreate", "-y", a}));
        Start(box, {a});

        _MODIFY_PV request;
        request.HostDiskIndex = DiskIndex(a);
        request.Mask = MODIFY_PV_RESIZE | MODIFY_PV_IGNORE_METADATA;
        request.NewVolumeBytes = 24 * MiB;
        request.IgnoreMetadata = true;
        Shown(request);
        _MODIFY_PV::_RETURN reply;
        const std::vector<std::string> outsideChange =
            group ? std::vector<std::string>{"vgcreate", "-y", "-s", "4m", "dsO", a, other}
                  : std::vector<std::string>{"pvchange", "-u", a};
        {
            OutsideAfterTool outside(box, "pvresize", outsideChange);
            ClearToolMessage();
            EXPECT_EQ(_108(&request, &reply), 87u) << Reason();
            ASSERT_TRUE(outside.Landed());
        }
        EXPECT_NE(Reason().find("pvresize ran; the metadata area change is not run"), std::string::npos)
            << Reason();
        EXPECT_EQ(Field(box, {"pvs", "-o", "pv_mda_used_count", a}), "1");
        if (group) {
            EXPECT_EQ(Field(box, {"vgs", "-o", "vg_seqno", "dsO"}), "1");
            continue;
        }
        const std::vector<_PV_INFO> orphans = Orphans();
        ASSERT_EQ(orphans.size(), 1u);
        EXPECT_EQ(FIXED_TEXT(orphans[0].ID.Chars), Field(box, {"pvs", "-o", "pv_uuid", a}));
        EXPECT_EQ(Copy(orphans[0].SectorCountInDesc) * 512, 24 * MiB);
    }
}

// Change LV of a thin pool with a tag and its metadata's size, as one request: lvchange, then
// lvresize. lvm2 makes no pool here; its metadata is written as text and laid out by vgcfgrestore.
// Another admin's change right after lvchange refuses the resize, naming what ran.
TEST_F(LvmServicesIntegration, ThePoolMetadataResizeAfterLvchangeRunsOnlyOnWhatThePageShowed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    struct Case {
        const char* name;
        std::vector<std::string> outside;  // right after lvchange
    };
    const Case cases[] = {
        {"a tag of the group", {"vgchange", "--addtag", "other", "dsA"}},
        {"a volume made", {"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "o", "dsA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.Lvm({"vgremove", "-f", "dsA"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "1m", "dsA", a}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l4", "-n", "tdata", "dsA"}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "tmeta", "dsA"}));
        MakeThinPool(box, 4);
        ASSERT_EQ(Field(box, {"lvs", "-o", "segtype", "dsA/pool"}), "thin-pool");
        Start(box, {a});

        _MODIFY_LV request;
        request.Mask = MODIFY_LV_ADD_TAGS | MODIFY_LV_POOL_METADATA;
        request.AddTags = Units("pagetag");
        request.PoolMetaDataBytes = 3 * MiB;
        request.VolumeGroup = Name("dsA");
        request.Volume = Name("pool");
        Shown(request);
        {
            OutsideAfterTool outside(box, "lvchange", c.outside);
            LauncherTest::Recorder recorder;
            recorder.Forward = true;
            ClearToolMessage();
            EXPECT_EQ(_109(&request), 87u) << Reason();
            ASSERT_TRUE(outside.Landed());
            for (const std::string& tool : recorder.Tools())
                EXPECT_NE(tool.rfind("lvresize", 0), 0u) << tool;
        }
        EXPECT_NE(Reason().find("lvchange ran; the pool metadata resize is not run)"), std::string::npos) << Reason();
        EXPECT_TRUE(EndsWith(Reason(), "reload the page.")) << Reason();
        EXPECT_NE(Field(box, {"lvs", "-o", "lv_tags", "dsA/pool"}).find("pagetag"), std::string::npos)
            << "lvchange ran";
        EXPECT_EQ(Field(box, {"lvs", "-a", "-o", "lv_size", "dsA/pool_tmeta"}), "2.00");
        EXPECT_EQ(std::to_string(Group("dsA").Info.SequenceNo), Field(box, {"vgs", "-o", "vg_seqno", "dsA"}));
    }
}

}  // namespace
