// Members whose metadata copies differ in age (one restored from an image, or whose last write
// failed): the group is the newest copy, as lvm2 takes it. The older copy is named on its member
// and never used, so a request made from what it says is refused and cuts nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Launcher/LauncherTestSupport.h"
#include "LVM/LVMPhysicalVolume.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\n");
    const size_t last = text.find_last_not_of(" \t\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

UINT64 VolumeBytes(LvmSandbox& box)
{
    LvmSandbox::Result size =
        box.Lvm({"lvs", "--noheadings", "--units", "b", "--nosuffix", "-o", "lv_size", "dsN/data"});
    return size.status == 0 ? std::stoull(size.out) : 0;
}

// The page's resize of dsN/data, as it shows the volume at `shown` bytes.
UINT32 Resize(UINT64 shown, UINT64 bytes)
{
    _MODIFY_LV request = ResizeRequest("data", bytes, shown, "dsN");
    return _109(LvmServicesIntegration::Shown(request));
}

// The member's mark of an older copy and that copy's sequence number (0 when unmarked).
UINT32 OlderCopy(const GroupView& view, const std::string& id)
{
    for (const _PV_INFO& pv : view.Pvs) {
        if (FIXED_TEXT(pv.ID.Chars) != id)
            continue;
        const UINT32 health = Copy(pv.HealthyStatus);
        return (health & LVM_META::PV_HEALTH_OLDER_COPY) ? health >> LVM_META::PV_HEALTH_COPY_SHIFT : 0;
    }
    ADD_FAILURE() << "no member " << id;
    return 0;
}

TEST_F(LvmServicesIntegration, TheNewestMetadataCopyIsTheGroup)
{
    ORBK_REQUIRE_SANDBOX();
    struct Case {
        const char* name;
        bool olderFirst;  // the member with the older copy is handed to the back end first
        bool readBefore;  // the page read the group before the copies parted (sequence 2, 4 MiB)
    };
    const Case cases[] = {
        {"older copy read first", true, false},
        {"older copy read last", false, false},
        {"older copy written back after the page read", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LvmSandbox box;
        const std::string a = box.NewLoop(64 * MiB), b = box.NewLoop(64 * MiB);
        const std::string head = box.Dir() + "/a.head";
        LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "1m", "dsN", a, b}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-l4", "-n", "data", "dsN", b}));
        const std::vector<std::string> order = c.olderFirst ? std::vector<std::string>{a, b}
                                                            : std::vector<std::string>{b, a};
        if (c.readBefore) {
            Start(box, order);
            ASSERT_EQ(ShownBytes("dsN", "data"), 4 * MiB);
        }
        // a keeps its copy of sequence 2 (data 4 MiB); b moves on to sequence 3 (data 10 MiB).
        LVM_OK(box.Run({"dd", "if=" + a, "of=" + head, "bs=1M", "count=1", "status=none"}));
        LVM_OK(box.Lvm({"lvextend", "-l10", "dsN/data", b}));
        LVM_OK(box.Run({"dd", "if=" + head, "of=" + a, "bs=1M", "count=1", "conv=notrunc,fsync", "status=none"}));
        ASSERT_EQ(VolumeBytes(box), 10 * MiB) << "lvm2 reads the newest copy";
        const std::string idA = Trimmed(box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", a}).out);

        if (!c.readBefore) {
            Start(box, order);
            const GroupView view = Group("dsN");
            EXPECT_EQ(Copy(view.Info.SequenceNo), 3u);
            EXPECT_EQ(ShownBytes("dsN", "data"), 10 * MiB);
            EXPECT_EQ(Copy(view.Info.PhysicalVolumeCount), 2u);
            for (const _PV_INFO& pv : view.Pvs)
                EXPECT_EQ(Copy(pv.Existing), 1u) << FIXED_TEXT(pv.ID.Chars);
            EXPECT_EQ(OlderCopy(view, idA), 2u) << "the older copy is named on its member";
        }

        // A shrink from the older copy's 4 MiB would cut 6 MiB that no page showed.
        ClearToolMessage();
        {
            LauncherTest::Recorder recorder;
            recorder.Forward = true;
            EXPECT_EQ(Resize(4 * MiB, 2 * MiB), 87u);
            EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
        }
        EXPECT_EQ(VolumeBytes(box), 10 * MiB);

        if (!c.readBefore) {
            // From the newest copy the page's grow runs; lvm2 writes every copy, and the mark goes.
            EXPECT_EQ(Resize(10 * MiB, 12 * MiB), 0u) << LvmTest::Narrow(CString16(ToolMessage().c_str()));
            EXPECT_EQ(VolumeBytes(box), 12 * MiB);
            EXPECT_EQ(OlderCopy(Group("dsN"), idA), 0u);
        }
        // Each case's back end lets go of its loop devices before its sandbox detaches them.
        EXPECT_EQ(_0(), 1u);
    }
}

}  // namespace
