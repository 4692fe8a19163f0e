// Members whose copies of one sequence number differ (written by hand: two restores of edited
// backups with the same number, one member's first MiB written back between them). lvm2 warns and
// reads one of them; a tool would write its choice to every member. The group is inconsistent:
// the page names every member that takes part, and no tool runs on it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../Launcher/LauncherTestSupport.h"
#include "LVM/LVMPhysicalVolume.h"
#include "LVM/LVMVolumeGroup.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

// The device's first MiB, where its label and metadata area lie.
std::string Head(const std::string& device)
{
    std::ifstream in(device, std::ios::binary);
    std::string head(MiB, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

TEST_F(LvmServicesIntegration, DifferingCopiesOfOneSequenceNumberMakeTheGroupInconsistent)
{
    ORBK_REQUIRE_SANDBOX();
    for (const bool fullFirst : {true, false}) {
        SCOPED_TRACE(fullFirst ? "the member with volume data read first" : "the member without it read first");
        LvmSandbox box;
        const std::string a = box.NewLoop(64 * MiB), b = box.NewLoop(64 * MiB);
        // a's copy of sequence 21 holds volume data (4 MiB on a), b's does not.
        const std::string made = box.MakeDifferingCopies("dsA", a, b);
        ASSERT_EQ(made, "");
        const std::string heads = Head(a) + Head(b);

        Start(box, fullFirst ? std::vector<std::string>{a, b} : std::vector<std::string>{b, a});
        const GroupView view = Group("dsA");
        EXPECT_EQ(Copy(view.Info.SequenceNo), 21u);
        EXPECT_EQ(Copy(view.Info.HealthyStatus), LVM_META::VG_HEALTH_COPIES_DIFFER);
        ASSERT_EQ(view.Pvs.size(), 2u);
        for (const _PV_INFO& pv : view.Pvs) {
            SCOPED_TRACE(FIXED_TEXT(pv.ID.Chars));
            EXPECT_EQ(Copy(pv.Existing), 1u);
            EXPECT_EQ(Copy(pv.HealthyStatus) & ~0xFFFFu, 21u << LVM_META::PV_HEALTH_COPY_SHIFT);
            EXPECT_EQ(Copy(pv.HealthyStatus) & (LVM_META::PV_HEALTH_COPY_DIFFERS | LVM_META::PV_HEALTH_OLDER_COPY),
                      LVM_META::PV_HEALTH_COPY_DIFFERS);
        }
        // Whatever the order, the page shows the copy that hides no volume.
        EXPECT_EQ(ShownBytes("dsA", "data"), 4 * MiB);

        struct Request {
            const char* name;
            std::function<UINT32()> call;
            bool inconsistent;  // refused by the check before the tool, which says why
        };
        const Request requests[] = {
            // A group that holds volumes is never removed: refused before any check of the disk.
            {"Remove VG",
             [] {
                 _DELETE_VG request;
                 request.VolumeGroup = Id(FIXED_TEXT(Group("dsA").Info.ID.Chars));
                 return _103(Shown(request));
             },
             false},
            {"VG tag",
             [] {
                 _MODIFY_VG request;
                 request.Mask = MODIFY_VG_ADD_TAGS;
                 request.AddTags = Units("pagetag");
                 request.VolumeGroupID = Id(FIXED_TEXT(Group("dsA").Info.ID.Chars));
                 return _110(Shown(request));
             },
             true},
            {"LV tag",
             [] {
                 _MODIFY_LV request = TagVolumeRequest("data", "pagetag");
                 return _109(Shown(request));
             },
             true},
        };
        for (const Request& request : requests) {
            SCOPED_TRACE(request.name);
            ClearToolMessage();
            LauncherTest::Recorder recorder;
            recorder.Forward = true;
            EXPECT_EQ(request.call(), 87u);
            EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
            if (!request.inconsistent)
                continue;
            const std::string message = LvmTest::Narrow(CString16(ToolMessage().c_str()));
            for (const std::string& part : {std::string("Volume group dsA is inconsistent"), a, b,
                                            std::string("sequence number 21"), std::string("Nothing is run.")})
                EXPECT_NE(message.find(part), std::string::npos) << part << "\n" << message;
        }
        EXPECT_EQ(Head(a) + Head(b), heads) << "no copy was written";
        // Each case's back end lets go of its loop devices before its sandbox detaches them.
        EXPECT_EQ(_0(), 1u);
    }
}

}  // namespace
