// Change LV of the kinds of volume lvm2 here cannot make itself (a thin pool, a snapshot and its
// origin, raid4, raid5, raid6 and raid10), written as metadata text: what lvm2 does is done, and
// every refusal says why in the operation's line.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "../Launcher/LauncherTestSupport.h"
#include "LVM/LVMCommands.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

// A volume record of one segment; visible or hidden.
std::string Record(const std::string& name, const std::string& id, bool visible, unsigned extents,
                   const std::string& segment)
{
    return name + " {\nid = \"" + id + "\"\nstatus = [\"READ\", \"WRITE\"" + (visible ? ", \"VISIBLE\"" : "") +
           "]\nflags = []\nsegment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = " + std::to_string(extents) +
           "\n" + segment + "\n}\n}\n";
}

// dsA on the device (4 MiB extents) with the origin o and its snapshot s1, the thin pool pool with
// the thin volume t1, r4 (raid4 over 3 devices), r5 (raid5 over 3), r6 (raid6 over 5) and r10
// (raid10 over 4), all of 2 extents but t1 (1) and r6 (3: an extent on each data stripe).
// Their hidden parts are made as plain volumes, then renamed and hidden in the text, and the text
// is laid out by vgcfgrestore.
void SpecialVolumes(LvmSandbox& box, const std::string& device)
{
    LVM_OK(box.Lvm({"pvcreate", "-y", device}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", device}));
    std::vector<std::pair<std::string, std::string>> hidden = {{"tdat", "pool_tdata"}, {"tmet", "pool_tmeta"}};
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        if (i < 3)
            hidden.insert(hidden.end(), {{"fm" + n, "r5_rmeta_" + n},
                                         {"fi" + n, "r5_rimage_" + n},
                                         {"vm" + n, "r4_rmeta_" + n},
                                         {"vi" + n, "r4_rimage_" + n}});
        if (i < 4)
            hidden.insert(hidden.end(), {{"tm" + n, "r10_rmeta_" + n}, {"ti" + n, "r10_rimage_" + n}});
        hidden.insert(hidden.end(), {{"xm" + n, "r6_rmeta_" + n}, {"xi" + n, "r6_rimage_" + n}});
    }
    for (const char* visible : {"o", "s1"})
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", visible, "dsA"}));
    for (const auto& [made, part] : hidden)
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", made == "tdat" ? "-l2" : "-l1", "-n", made, "dsA"}));
    const std::string file = box.Dir() + "/special.vg";
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", file, "dsA"}));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [made, part] : hidden)
        text = std::regex_replace(text, std::regex("\t\t" + made + "( \\{[^}]*status = \\[[^\\]]*), \"VISIBLE\""),
                                  "\t\t" + part + "$1");
    auto legs = [](const std::string& raid, int devices) {
        std::string list;
        for (int i = 0; i < devices; ++i)
            list += std::string(i ? ", " : "") + "\"" + raid + "_rmeta_" + std::to_string(i) + "\", \"" + raid +
                    "_rimage_" + std::to_string(i) + "\"";
        return "raids = [" + list + "]";
    };
    const std::string records =
        Record("snapshot0", "SnSnSn-0000-0000-0000-0000-0000-000001", false, 2,
               "type = \"snapshot\"\nchunk_size = 8\norigin = \"o\"\ncow_store = \"s1\"") +
        Record("pool", "PoPoPo-0000-0000-0000-0000-0000-000001", true, 2,
               "type = \"thin-pool\"\nmetadata = \"pool_tmeta\"\npool = \"pool_tdata\"\ntransaction_id = 1\n"
               "chunk_size = 128\ndiscards = \"passdown\"\nzero_new_blocks = 1") +
        Record("t1", "ThThTh-0000-0000-0000-0000-0000-000001", true, 1,
               "type = \"thin\"\nthin_pool = \"pool\"\ntransaction_id = 0\ndevice_id = 1") +
        Record("r5", "RfRfRf-0000-0000-0000-0000-0000-000001", true, 2,
               "type = \"raid5_ls\"\ndevice_count = 3\nregion_size = 1024\nstripe_size = 128\n" + legs("r5", 3)) +
        Record("r10", "RtRtRt-0000-0000-0000-0000-0000-000001", true, 2,
               "type = \"raid10\"\ndevice_count = 4\nregion_size = 1024\nstripe_size = 128\n" + legs("r10", 4)) +
        Record("r4", "RrRrRr-0000-0000-0000-0000-0000-000001", true, 2,
               "type = \"raid4\"\ndevice_count = 3\nregion_size = 1024\nstripe_size = 128\n" + legs("r4", 3)) +
        Record("r6", "RsRsRs-0000-0000-0000-0000-0000-000001", true, 3,
               "type = \"raid6_zr\"\ndevice_count = 5\nregion_size = 1024\nstripe_size = 128\n" + legs("r6", 5));
    const size_t end = text.rfind("\t}\n\n}");
    ASSERT_NE(end, std::string::npos) << text;
    text.insert(end, records);
    std::ofstream(file, std::ios::trunc) << text;
    LVM_OK(box.Lvm({"vgcfgrestore", "--force", "-f", file, "dsA"}));
}

std::string Volumes(LvmSandbox& box)
{
    return box.Lvm({"lvs", "-a", "--noheadings", "--units", "b", "-o", "lv_name,lv_size,lv_tags", "dsA"}).out;
}

}  // namespace

// A tag of a thin pool, a snapshot or an origin runs as lvm2 runs it. Their resize stays refused
// (5), as for any volume others are built on, and so does a change of the used pool's metadata size;
// a raid4, raid5, raid6 or raid10 size off its step is refused (87): each line says why, and lvm2's
// volumes are as they were.
TEST_F(LvmServicesIntegration, SpecialVolumesTakeTheirTagsAndSayWhyTheyKeepTheirSize)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(256 * MiB);
    SpecialVolumes(box, a);
    Start(box, {a});
    for (const char* volume : {"o", "s1", "pool", "t1", "r4", "r5", "r6", "r10"})
        ASSERT_EQ(ShownBytes("dsA", volume), volume == std::string("t1")   ? 4 * MiB
                                             : volume == std::string("r6") ? 12 * MiB
                                                                           : 8 * MiB)
            << volume;

    auto tag = [](const char* volume) {
        return [volume] {
            _MODIFY_LV request = TagVolumeRequest(volume, "pagetag");
            return _109(Shown(request));
        };
    };
    auto resize = [](const char* volume, UINT64 bytes) {
        return [volume, bytes] {
            _MODIFY_LV request = ResizeRequest(volume, bytes, ShownBytes("dsA", volume));
            return _109(Shown(request));
        };
    };
    // The pool's metadata is of one extent: twice that is the pool's own size.
    auto poolMetadata = [](UINT64 bytes) {
        return [bytes] {
            _MODIFY_LV request;
            request.Mask = MODIFY_LV_POOL_METADATA;
            request.PoolMetaDataBytes = bytes;
            request.VolumeGroup = Name("dsA");
            request.Volume = Name("pool");
            return _109(Shown(request));
        };
    };
    const std::string built = " is not resized here while other volumes are built on it (";
    const std::string snapshot = "Logical volume dsA/s1 is a snapshot of dsA/o: it is not resized here.";
    const std::string r5 = "Logical volume dsA/r5 (raid5 over 3 devices) takes sizes in steps of 8388608 bytes, a "
                           "row of extents over its data stripes: ";
    const std::string r4 = "Logical volume dsA/r4 (raid4 over 3 devices) takes sizes in steps of 8388608 bytes, a "
                           "row of extents over its data stripes: ";
    const std::string r6 = "Logical volume dsA/r6 (raid6 over 5 devices) takes sizes in steps of 12582912 bytes, a "
                           "row of extents over its data stripes: ";
    const std::string r10 = "Logical volume dsA/r10 (raid10 over 4 devices) takes sizes in steps of 8388608 bytes, "
                            "a row of extents over its data stripes: ";
    struct Case {
        const char* name;
        std::function<UINT32()> request;
        UINT32 answer;
        std::string line;    // in the refusal; empty: it runs
        const char* tagged;  // the volume lvm2 reports the tag on, when it runs
    };
    const Case cases[] = {
        {"tag the thin pool", tag("pool"), 0, "", "pool"},
        {"tag the snapshot", tag("s1"), 0, "", "s1"},
        {"tag the origin", tag("o"), 0, "", "o"},
        {"grow the thin pool", resize("pool", 12 * MiB), 5, "Logical volume dsA/pool" + built + "dsA/t1).", nullptr},
        {"shrink the thin pool", resize("pool", 4 * MiB), 5, "Logical volume dsA/pool" + built + "dsA/t1).", nullptr},
        {"change the used pool's metadata size", poolMetadata(8 * MiB), 5,
         "Logical volume dsA/pool" + built + "dsA/t1).", nullptr},
        {"grow the snapshot", resize("s1", 12 * MiB), 5, snapshot, nullptr},
        {"shrink the snapshot", resize("s1", 4 * MiB), 5, snapshot, nullptr},
        {"grow the origin", resize("o", 12 * MiB), 5, "Logical volume dsA/o" + built + "dsA/s1).", nullptr},
        {"shrink the origin", resize("o", 4 * MiB), 5, "Logical volume dsA/o" + built + "dsA/s1).", nullptr},
        {"grow raid5 by an extent", resize("r5", 12 * MiB), 87, r5 + "12582912 bytes is not one.", nullptr},
        {"shrink raid5 by an extent", resize("r5", 4 * MiB), 87, r5 + "4194304 bytes is not one.", nullptr},
        {"grow raid4 by an extent", resize("r4", 12 * MiB), 87, r4 + "12582912 bytes is not one.", nullptr},
        {"grow raid6 by an extent", resize("r6", 16 * MiB), 87, r6 + "16777216 bytes is not one.", nullptr},
        {"grow raid10 by an extent", resize("r10", 12 * MiB), 87, r10 + "12582912 bytes is not one.", nullptr},
        {"shrink raid10 by an extent", resize("r10", 4 * MiB), 87, r10 + "4194304 bytes is not one.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Volumes(box);
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        ClearToolMessage();
        EXPECT_EQ(c.request(), c.answer) << Reason();
        if (c.line.empty()) {
            EXPECT_EQ(Reason(), "");
            const std::string tags =
                box.Lvm({"lvs", "--noheadings", "-o", "lv_tags", std::string("dsA/") + c.tagged}).out;
            EXPECT_NE(tags.find("pagetag"), std::string::npos) << tags;
            continue;
        }
        EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
        EXPECT_NE(Reason().find(c.line), std::string::npos) << Reason();
        EXPECT_EQ(Volumes(box), before);
    }
}
