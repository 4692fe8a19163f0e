// Disks copied byte for byte and attached beside their originals: two devices carry one physical
// volume's label. lvm2 uses one of them by rules of its own ("prefers device ... because ...") and
// refuses to change their group. The page marks both devices, whatever order they come in, and the
// back end runs no tool on the group or on either device.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LVM/LVMPhysicalVolume.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"

using namespace LvmServicesTest;

namespace {

TEST_F(LvmServicesIntegration, AVolumeOnTwoDevicesIsMarkedOnBothAndNothingRunsOnIt)
{
    ORBK_REQUIRE_SANDBOX();
    for (const bool originalsFirst : {true, false}) {
        SCOPED_TRACE(originalsFirst ? "the originals found first" : "the copies found first");
        LvmSandbox box;
        // a: dsA's member, with X; f: a volume in no group.
        const std::string a = box.NewLoop(32 * MiB), f = box.NewLoop(32 * MiB);
        LVM_OK(box.Lvm({"pvcreate", "-y", a, f}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
        const std::string member = PvId(box, a), free = PvId(box, f);
        const std::string copyA = box.CopyLoop(a), copyF = box.CopyLoop(f);
        const LvmSandbox::Result seen = box.Lvm({"pvs", "-a", "-o", "pv_name,pv_uuid,vg_name,duplicate"});
        ASSERT_NE(seen.err.find("Not using device"), std::string::npos) << seen.err;
        const auto report = [&] {
            return box.Lvm({"pvs", "-o", "pv_name,pv_uuid,vg_name,pv_attr,pv_tags"}).out +
                   box.Lvm({"vgs", "-o", "vg_name,vg_uuid,vg_seqno,vg_tags"}).out +
                   box.Lvm({"lvs", "-o", "lv_name,lv_uuid,lv_size"}).out;
        };
        const std::string before = report();

        Start(box, originalsFirst ? std::vector<std::string>{a, f, copyA, copyF}
                                  : std::vector<std::string>{copyA, copyF, a, f});
        // The volume keeps the device found first; the other is marked refused for a copy.
        const std::string shownA = originalsFirst ? a : copyA, otherA = originalsFirst ? copyA : a;
        const std::string shownF = originalsFirst ? f : copyF, otherF = originalsFirst ? copyF : f;
        const GroupView view = Group("dsA");
        ASSERT_EQ(view.Pvs.size(), 1u);
        EXPECT_EQ(FIXED_TEXT(view.Pvs[0].ID.Chars), member);
        EXPECT_EQ(Copy(view.Pvs[0].HostDiskIndex), DiskIndex(shownA));
        EXPECT_NE(Copy(view.Pvs[0].HealthyStatus) & LVM_META::PV_HEALTH_DUPLICATE, 0u);
        const std::vector<_PV_INFO> orphans = Orphans();
        ASSERT_EQ(orphans.size(), 1u);
        EXPECT_EQ(FIXED_TEXT(orphans[0].ID.Chars), free);
        EXPECT_EQ(Copy(orphans[0].HostDiskIndex), DiskIndex(shownF));
        EXPECT_NE(Copy(orphans[0].HealthyStatus) & LVM_META::PV_HEALTH_DUPLICATE, 0u);
        for (const _DISK_INFO& disk : ServiceCalls::Disks()) {
            const std::string path = ServiceCalls::DiskPath(disk);
            const UINT32 refused = (Copy(disk.Attributes) & DISK_LVM_REFUSED_MASK) >> DISK_LVM_REFUSED_SHIFT;
            if (path == otherA || path == otherF) {
                EXPECT_EQ(refused, +LVM_REFUSED_DUPLICATE) << path;
            } else if (path == shownA || path == shownF) {
                EXPECT_EQ(refused, 0u) << path;
            }
        }

        const std::string groupId = ShownGroupId("dsA");
        const std::string advice = "Detach one of the copies, then reload the page. Nothing is run.";
        const std::vector<std::string> groupLine = {
            "Volume group dsA has a physical volume on more than one device (" + shownA + ", " + otherA + ")",
            advice};
        const std::vector<std::string> memberLine = {"Physical volume " + member + " is on more than one device (" +
                                                         shownA + ", " + otherA + ")",
                                                     advice};
        const std::vector<std::string> freeLine = {"Physical volume " + free + " is on more than one device (" +
                                                       shownF + ", " + otherF + ")",
                                                   advice};
        const std::vector<std::string> placeLine = {"another device carries its physical volume label too", advice};
        const auto changePv = [&](const std::string& disk, UINT16 mask) {
            _MODIFY_PV request;
            request.HostDiskIndex = DiskIndex(disk);
            request.Mask = mask;
            request.AddTags = Units("pagetag");
            _MODIFY_PV::_RETURN reply;
            return _108(Shown(request), &reply);
        };
        const auto createPv = [&](const std::string& disk) {
            std::string id;
            return CreatePv(disk, id);
        };
        struct Case {
            const char* name;
            std::function<UINT32()> request;
            std::vector<std::string> line;
        };
        const Case cases[] = {
            {"VG tag", [&] { return TagGroup(groupId, "pagetag", ShownSeq("dsA")); }, groupLine},
            {"Create LV",
             [] {
                 _CREATE_LV request = CreateRequest("dsA", "Y");
                 _LVM_ID out;
                 return _106(Shown(request), &out);
             },
             // The members lvm2 may place it on are checked first.
             memberLine},
            {"Change PV of the member", [&] { return changePv(shownA, MODIFY_PV_ADD_TAGS); }, memberLine},
            // A volume in no group takes no tags.
            {"Change PV of the free volume", [&] { return changePv(shownF, MODIFY_PV_NEW_UUID); }, freeLine},
            {"Destroy PV",
             [&] {
                 _DESTROY_PV request;
                 request.HostDiskIndex = DiskIndex(shownF);
                 return _101(Shown(request));
             },
             freeLine},
            {"Create VG",
             [&] {
                 _CREATE_VG request;
                 request.Name = Name("dsB");
                 request.BytesPerExtent = 4 * MiB;
                 request.HostPhysicalVolumes = {Id(free)};
                 _LVM_ID out;
                 return _102(&request, &out);
             },
             freeLine},
            {"Create PV on the member's copy", [&] { return createPv(otherA); }, placeLine},
            {"Create PV on the free volume's copy", [&] { return createPv(otherF); }, placeLine},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ExpectRefusedBeforeAnyTool(c.request, c.line);
        }
        EXPECT_EQ(report(), before);
        // Each case's back end lets go of its loop devices before its sandbox detaches them.
        EXPECT_EQ(_0(), 1u);
    }
}

}  // namespace
