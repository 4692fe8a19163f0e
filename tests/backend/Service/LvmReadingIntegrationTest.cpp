// A tool acts on the group as lvm2 reads it, from every area of every disk its scan sees. Where
// that is not what the page was served (an older first area written back, a disk the back end reads
// otherwise or not at all), the request is refused before the tool, with the reload line. What
// lvm2 reads is compared by what it means to lvm2, not by the layout of its text.
// "Outside" is lvm2, or a write of a disk image, after the page's load.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../LVM/LvmTestUtil.h"
#include "LvmSandbox.h"
#include "DiskHeads.h"
#include "LVM/LVMBackupFile.h"
#include "LvmServicesFixture.h"
#include "OutsideAfterTool.h"
#include "PageRequests.h"

using namespace LvmServicesTest;

// dsA on a, whose label has two metadata areas, with X and K of 2 extents. Outside, X grows to 4
// (both areas written); then a's first MiB goes back to the load's image. lvm2 reads the second
// area: X is 16 MiB. The page's shrink, grow and rename of X (shown at 8 MiB) would act on that.
// In the second row X and K also swap names outside: the page's X is lvm2's K.
TEST_F(LvmServicesIntegration, AnOlderFirstAreaNeverCarriesThePagesToolsOntoTheNewerGroup)
{
    ORBK_REQUIRE_SANDBOX();
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "X and K swapped names outside" : "X grown outside");
        LvmSandbox box;
        const std::string a = TwoAreaGroup(box, {"X", "K"});
        ASSERT_FALSE(a.empty());
        Start(box, {a});
        ASSERT_EQ(ShownBytes("dsA", "X"), 8 * MiB);
        const std::string image = box.Dir() + "/a-head.img";
        ASSERT_TRUE(SaveHead(a, image));

        _MODIFY_LV shrink = ResizeRequest("X", 4 * MiB), grow = ResizeRequest("X", 12 * MiB);
        shrink.ShownVolumeBytes = grow.ShownVolumeBytes = ShownBytes("dsA", "X");
        Shown(shrink);
        Shown(grow);
        _RENAME_LV rename = RenameRequest("X", "W");
        Shown(rename);

        LVM_OK(box.Lvm({"lvextend", "-l4", "dsA/X"}));
        if (swapped) {
            LVM_OK(box.Lvm({"lvrename", "dsA", "X", "T"}));
            LVM_OK(box.Lvm({"lvrename", "dsA", "K", "X"}));
            LVM_OK(box.Lvm({"lvrename", "dsA", "T", "K"}));
        }
        ASSERT_TRUE(WriteHeadBack(image, a));
        const std::string x = LvmVolume(box, "dsA/X"), k = LvmVolume(box, "dsA/K");
        ASSERT_NE((swapped ? k : x).find(std::to_string(16 * MiB)), std::string::npos) << x << k;

        for (const std::function<UINT32()>& request : std::vector<std::function<UINT32()>>{
                 [&] { return _109(&shrink); }, [&] { return _109(&grow); }, [&] { return _113(&rename); }})
            ExpectRefusedAsStale(request, {"changed since the page read it"});
        EXPECT_EQ(LvmVolume(box, "dsA/X"), x);
        EXPECT_EQ(LvmVolume(box, "dsA/K"), k);
    }
}

// dsA on a, which the back end holds; h is a disk lvm2 scans that the back end was not given.
// Outside, dsA takes h and X grows onto it; a's first MiB goes back to the load's image, so the
// disks the back end holds show the page's group. The shrink names h and where to add it.
TEST_F(LvmServicesIntegration, ADiskOnlyLvm2ReadsIsNamedAndTheToolNotRun)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a;
    const std::string h = box.NewLoop(32 * MiB);
    StartWithVolumeX(box, a);
    const std::string image = box.Dir() + "/a-head.img";
    ASSERT_TRUE(SaveHead(a, image));
    _MODIFY_LV shrink = ResizeRequest("X", 4 * MiB);
    shrink.ShownVolumeBytes = ShownBytes("dsA", "X");
    Shown(shrink);

    LVM_OK(box.Lvm({"vgextend", "-y", "dsA", h}));
    LVM_OK(box.Lvm({"lvextend", "-l+2", "dsA/X", h}));
    ASSERT_TRUE(WriteHeadBack(image, a));
    const std::string x = LvmVolume(box, "dsA/X");
    ASSERT_NE(x.find(std::to_string(16 * MiB)), std::string::npos) << x;

    ExpectRefusedAsStale([&] { return _109(&shrink); },
                         {"lvm2 reads it from " + h + " too", "add it under Setting, Attached Devices"});
    EXPECT_EQ(LvmVolume(box, "dsA/X"), x);
}

// Change LV of X with a tag and a shrink: lvchange, then lvreduce. Once the request read back what
// lvchange left, outside: X grows, and the first MiB of a (two areas) goes back to what lvchange
// left there. The back end's reading finds lvchange's group; lvm2 reads X grown.
TEST_F(LvmServicesIntegration, TheLaterToolOfARequestChecksLvm2sReading)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = TwoAreaGroup(box, {"X", "K"});
    ASSERT_FALSE(a.empty());
    Start(box, {a});

    _MODIFY_LV request = ResizeRequest("X", 4 * MiB);
    request.Mask |= MODIFY_LV_ADD_TAGS;
    request.AddTags = Units("pagetag");
    request.ShownVolumeBytes = ShownBytes("dsA", "X");
    Shown(request);
    const std::string image = box.Dir() + "/a-head.img";
    std::string x;
    {
        OutsideBeforeLaterTool outside([&] {
            if (!SaveHead(a, image) || box.Lvm({"lvextend", "-l4", "dsA/X"}).status != 0 || !WriteHeadBack(image, a))
                return false;
            x = LvmVolume(box, "dsA/X");
            return true;
        });
        ClearToolMessage();
        EXPECT_EQ(_109(&request), 87u) << Reason();
        ASSERT_TRUE(outside.Landed());
    }
    EXPECT_NE(x.find(std::to_string(16 * MiB)), std::string::npos) << x;
    EXPECT_NE(Reason().find("lvchange ran; the resize is not run): reload the page."), std::string::npos) << Reason();
    EXPECT_EQ(LvmVolume(box, "dsA/X"), x);
}

// f is a free volume without a metadata area at the page's load; dsA lies on h, a disk lvm2 scans
// that the back end was not given. Outside, dsA takes f: only h's metadata says so, and f itself
// still reads as free. lvm2 reads f in dsA: a tool on it as a free volume would change dsA unchecked.
TEST_F(LvmServicesIntegration, AFreeVolumeLvm2ReadsInAGroupIsNotWrittenAsFree)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string f = box.NewLoop(32 * MiB), h = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", "--metadatacopies", "0", f}));
    LVM_OK(box.Lvm({"pvcreate", "-y", h}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", h}));
    Start(box, {f});
    const std::string fId = PvId(box, f);
    _MODIFY_PV resize;
    resize.HostDiskIndex = DiskIndex(f);
    resize.Mask = MODIFY_PV_RESIZE;
    resize.NewVolumeBytes = 24 * MiB;
    Shown(resize);
    ASSERT_EQ(FIXED_TEXT(resize.ShownVolumeID.Chars), fId);

    LVM_OK(box.Lvm({"vgextend", "-y", "dsA", f}));
    const std::string before = box.Lvm({"pvs", "--noheadings", "--units", "b", "-o", "pv_uuid,vg_name,pv_size", f}).out;
    ASSERT_NE(before.find("dsA"), std::string::npos) << before;

    _MODIFY_PV::_RETURN reply;
    ExpectRefusedAsStale([&] { return _108(&resize, &reply); }, {"in a volume group as lvm2 reads it now"});
    EXPECT_EQ(box.Lvm({"pvs", "--noheadings", "--units", "b", "-o", "pv_uuid,vg_name,pv_size", f}).out, before);
}

// dsA on a and b. What lvm2 says of b that is no change of the group lets the tool run: b's device
// hint names the device lvm2 sees now, and a MISSING flag stands where the page showed b without a
// device. b hidden from lvm2 alone (a filter) is a group the page was not shown.
TEST_F(LvmServicesIntegration, Lvm2sWordsOnAMemberRefuseOnlyWhatThePageDidNotShow)
{
    ORBK_REQUIRE_SANDBOX();
    enum class B { OnAnotherDevice, GoneBeforeTheLoad, HiddenFromLvm2 };
    struct Case {
        const char* name;
        B b;
        bool runs;  // the tag runs; otherwise it is refused before any tool
    };
    const Case cases[] = {
        {"b on another device than at the commit", B::OnAnotherDevice, true},
        {"b gone before the load", B::GoneBeforeTheLoad, true},
        {"b hidden from lvm2 by a filter after the load", B::HiddenFromLvm2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LvmSandbox box;
        const std::string a = box.NewLoop(32 * MiB);
        std::string b = box.NewLoop(32 * MiB);
        LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a, b}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA", a}));
        const std::string bId = PvId(box, b);
        if (c.b == B::OnAnotherDevice) {
            const std::string moved = box.CopyLoop(b);
            box.DetachLoop(b);
            b = moved;
        } else if (c.b == B::GoneBeforeTheLoad) {
            box.DetachLoop(b);
        }
        Start(box, c.b == B::GoneBeforeTheLoad ? std::vector<std::string>{a} : std::vector<std::string>{a, b});
        const std::string groupId = ShownGroupId("dsA");
        ASSERT_FALSE(groupId.empty());
        const _SHOWN_NUMBER shown = ShownSeq("dsA");
        if (c.b == B::HiddenFromLvm2) {
            HideFromLvm2(box, b);
            ASSERT_NE(box.Lvm({"pvs", b}).status, 0);
        }
        if (c.runs) {
            ClearToolMessage();
            const UINT32 answer = TagGroup(groupId, "pagetag", shown);
            // With b gone, what the group is read as after the tool is not this check's.
            if (c.b != B::GoneBeforeTheLoad) {
                EXPECT_EQ(answer, 0u) << Reason();
            }
        } else {
            ExpectRefusedAsStale([&] { return TagGroup(groupId, "pagetag", shown); },
                                 {"lvm2 finds no device for its physical volume " + bId});
        }
        const std::string tags = box.Lvm({"vgs", "--noheadings", "-o", "vg_tags", "dsA"}).out;
        EXPECT_EQ(tags.find("pagetag") != std::string::npos, c.runs) << tags;
    }
}

// The page shows no dsA, only a free volume a that a backup of dsA names. lvm2 reads a dsA on h,
// a disk the back end was not given: the restore would write a second dsA beside it, or over it.
TEST_F(LvmServicesIntegration, ARestoreOfAGroupThePageDidNotShowNeverMeetsOneLvm2Reads)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), h = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", box.Dir() + "/dsA.vg", "dsA"}));
    LVM_OK(box.Lvm({"vgremove", "-f", "dsA"}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", h}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "Y", "dsA"}));
    Start(box, {a});
    ASSERT_TRUE(ShownGroupId("dsA").empty());
    _BR_VG restore = BackupRequest(box, false);
    Shown(restore);
    const std::string y = LvmVolume(box, "dsA/Y");
    ASSERT_FALSE(y.empty());

    ExpectRefusedAsStale([&] { return _111(&restore); }, {"Volume group dsA is on the disks as lvm2 reads them now"});
    EXPECT_EQ(LvmVolume(box, "dsA/Y"), y);
    EXPECT_EQ(box.Lvm({"pvs", "--noheadings", "-o", "vg_name", a}).out.find("dsA"), std::string::npos);
}

namespace {

// The first match of pattern in text replaced by with ($1 for its first group); empty when nothing matched.
std::string ReplaceFirst(const std::string& text, const std::string& pattern, const std::string& with)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern)))
        return std::string();
    return match.prefix().str() + match.format(with) + match.suffix().str();
}

// The group's sequence number in its text; 0 without one.
unsigned SequenceNo(const std::string& text)
{
    std::smatch match;
    return std::regex_search(text, match, std::regex("seqno = ([0-9]+)")) ? std::stoul(match[1].str()) : 0;
}

// The sequence number lvm2 reads the group at; 0 when it reads none.
unsigned Lvm2sNumber(LvmSandbox& box)
{
    std::istringstream out(box.Lvm({"vgs", "--noheadings", "-o", "vg_seqno", "dsA"}).out);
    unsigned number = 0;
    out >> number;
    return number;
}

using Edit = std::function<std::string(const std::string&)>;

// The volume X's section, up to its status list, in lvm2's own layout ($1 its start, $2 its id line).
const char* const kVolumeX = "(\nX \\{\n)(id = \"[^\"]*\"\n)";

using Requests = std::vector<std::pair<const char*, std::function<UINT32()>>>;

// A freshly loaded page's tag of dsA, Create LV of N in it, and shrink of X to 4 MiB from the size
// the page shows (shownX).
Requests FreshPageRequests(const std::function<UINT64()>& shownX)
{
    using Page = LvmServicesIntegration;
    return {
        {"tag", [] { return TagGroup(Page::ShownGroupId("dsA"), "pagetag", Page::ShownSeq("dsA")); }},
        {"Create LV",
         [] {
             _CREATE_LV create = CreateRequest("dsA", "N");
             _LVM_ID made;
             return _106(Page::Shown(create), &made);
         }},
        {"shrink",
         [shownX] {
             _MODIFY_LV shrink = ResizeRequest("X", 4 * MiB, shownX());
             return _109(Page::Shown(shrink));
         }},
    };
}

}  // namespace

// dsA on a with X (2 extents) and K, its text written in place at the next number in another layout
// than lvm2 writes, which lvm2 reads as the same group. A freshly loaded page's tag, Create LV and
// shrink each run. A tool writes lvm2's own layout again: the layout is written anew before each.
TEST_F(LvmServicesIntegration, Lvm2sReadingInAnotherLayoutIsTheSameGroup)
{
    ORBK_REQUIRE_SANDBOX();
    struct Case {
        const char* name;
        Edit edit;
        bool devicesFile = false;  // lvm2 reads its members through a devices file
    };
    const Case cases[] = {
        {"comment lines in the group and in a volume's list of legs",
         [](const std::string& t) {
             const std::string group = ReplaceFirst(t, "\nseqno = ", "\n# written by hand\nseqno = ");
             return ReplaceFirst(group, "stripes = \\[\n", "stripes = [\n# the first leg\n");
         }},
        {"the group's status words in another order",
         [](const std::string& t) {
             return ReplaceFirst(t, "status = \\[\"RESIZEABLE\", \"READ\", \"WRITE\"\\]",
                                 "status = [\"READ\", \"WRITE\", \"RESIZEABLE\"]");
         }},
        // lvm2 writes them in the order of its own table.
        {"X's flags words in another order",
         [](const std::string& t) {
             return ReplaceFirst(t, std::string(kVolumeX) + "(status = \\[[^\\]]*\\]\n)flags = \\[[^\\]]*\\]",
                                 "$1$2$3flags = [\"NOAUTOACTIVATE\", \"ACTIVATION_SKIP\"]");
         }},
        {"keys in another order",
         [](const std::string& t) {
             const std::string group = ReplaceFirst(t, "(id = \"[^\"]*\"\n)(seqno = [0-9]+\n)", "$2$1");
             return ReplaceFirst(group, std::string(kVolumeX) + "(status = \\[[^\\]]*\\]\n)", "$1$3$2");
         }},
        {"keys an older lvm2 did not write",
         [](const std::string& t) {
             return std::regex_replace(
                 t, std::regex("format = \"lvm2\"\n|dev_size = [0-9]+\n|creation_(time|host) = [^\n]*\n"), "");
         }},
        {"lvm2 with a devices file",
         [](const std::string& t) { return std::regex_replace(t, std::regex("device_id(_type)? = [^\n]*\n"), ""); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LvmSandbox box;
        std::string a;
        StartWithVolumeX(box, a);
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "K", "dsA"}));
        if (c.devicesFile) {
            const std::string conf = box.SystemDir() + "/lvm.conf";
            std::ifstream in(conf);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            in.close();
            std::ofstream(conf, std::ios::trunc) << ReplaceFirst(text, "use_devicesfile = 0", "use_devicesfile = 1");
            LVM_OK(box.Lvm({"lvmdevices", "--adddev", a}));
            const std::string exported = box.Dir() + "/exported.vg";
            LVM_OK(box.Lvm({"vgcfgbackup", "-f", exported, "dsA"}));
            std::ifstream file(exported);
            ASSERT_NE(
                std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()).find("device_id"),
                std::string::npos);
        }
        for (const auto& [what, request] : FreshPageRequests([] { return ShownBytes("dsA", "X"); })) {
            SCOPED_TRACE(what);
            const std::string now = MetadataText(a);
            const unsigned next = SequenceNo(now) + 1;
            const std::string text = c.edit(ReplaceFirst(now, "seqno = [0-9]+", "seqno = " + std::to_string(next)));
            if (text.empty()) {
                ADD_FAILURE() << "the layout cannot be written on\n" << now;
                break;
            }
            WriteMetadataText(a, text);
            ASSERT_EQ(Lvm2sNumber(box), next);
            Start(box, {a});
            ClearToolMessage();
            EXPECT_EQ(request(), 0u) << Reason();
        }
        EXPECT_NE(LvmVolume(box, "dsA/X").find(std::to_string(4 * MiB)), std::string::npos);
    }
}

// lvm2 2.03 writes a word or a key for some everyday options: NOAUTOACTIVATE in a group's or a
// volume's flags (--setautoactivation n), a profile key (--metadataprofile), and a cache pool and
// its cache at metadata format 2 as "cache-pool+METADATA_FORMAT" and "cache+METADATA_FORMAT" (its
// own text, restored, since lvm2 here makes no cache). Each dsA, with X of 2 extents, is shown
// whole: every volume lvm2 lists, at lvm2's size. A freshly loaded page's tag, Create LV and
// shrink of X each run.
TEST_F(LvmServicesIntegration, WhatLvm2WritesForItsEverydayOptionsIsTheGroup)
{
    ORBK_REQUIRE_SANDBOX();
    using Make = std::function<void(LvmSandbox&, const std::string&)>;
    const auto plain = [](const std::vector<std::string>& group, const std::vector<std::string>& volume) {
        return [group, volume](LvmSandbox& box, const std::string& a) {
            std::vector<std::string> vgcreate = {"vgcreate", "-s", "4m", "dsA", a};
            vgcreate.insert(vgcreate.end(), group.begin(), group.end());
            std::vector<std::string> lvcreate = {"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "P", "dsA"};
            lvcreate.insert(lvcreate.end(), volume.begin(), volume.end());
            ASSERT_TRUE(AllLvmOk(box, {{"pvcreate", "-y", a}, vgcreate, lvcreate}));
        };
    };
    const struct Case {
        const char* name;
        Make make;            // dsA on a, X added after
        const char* written;  // what lvm2's text holds for the option
    } cases[] = {
        {"vgcreate --setautoactivation n", plain({"--setautoactivation", "n"}, {}), "\"NOAUTOACTIVATE\""},
        {"lvcreate --setautoactivation n of one volume", plain({}, {"--setautoactivation", "n"}), "\"NOAUTOACTIVATE\""},
        {"--metadataprofile of the group and a volume",
         [&](LvmSandbox& box, const std::string& a) {
             std::filesystem::create_directories(box.SystemDir() + "/profile");
             std::ofstream(box.SystemDir() + "/profile/everyday.profile") << "allocation {\n\tthin_pool_zero = 1\n}\n";
             plain({"--metadataprofile", "everyday"}, {"--metadataprofile", "everyday"})(box, a);
         },
         "profile = \"everyday\""},
        {"a cache pool and its cache at metadata format 2",
         [](LvmSandbox& box, const std::string& a) { GroupWithCache(box, a, true); }, "\"cache-pool+METADATA_FORMAT\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LvmSandbox box;
        const std::string a = box.NewLoop(64 * MiB);
        c.make(box, a);
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
        ASSERT_NE(MetadataText(a).find(c.written), std::string::npos) << MetadataText(a);
        for (const auto& [what, request] : FreshPageRequests([] { return ShownBytes("dsA", "X"); })) {
            SCOPED_TRACE(what);
            Start(box, {a});
            const GroupView view = Group("dsA");
            EXPECT_EQ(Copy(view.Info.HealthyStatus) & LVM_META::VG_HEALTH_STOPPED_KEY, 0u);
            std::map<std::string, UINT64> shown, listed;
            for (const _LV_INFO_VOLUME& lv : view.Lvs)
                shown[FIXED_TEXT(lv.Name.Chars)] = Copy(lv.BytesInVolume);
            for (const LvmTest::Record& lv :
                 LvmTest::Report(box.Lvm({"lvs", "-a", "--reportformat", "json", "--units", "b", "--nosuffix", "-o",
                                          "lv_name,lv_size", "dsA"})
                                     .out))
                listed[std::regex_replace(lv.at("lv_name"), std::regex("[\\[\\]]"), "")] =
                    std::stoull(lv.at("lv_size"));
            EXPECT_EQ(shown, listed);
            ClearToolMessage();
            EXPECT_EQ(request(), 0u) << Reason();
        }
        EXPECT_NE(LvmVolume(box, "dsA/X").find(std::to_string(4 * MiB)), std::string::npos);
        EXPECT_NE(MetadataText(a).find(c.written), std::string::npos);
    }
}

// dsA on a and b: X (2 extents) and K on a, S striped over a and b. lvm2 reads the members from c
// and d, exact copies of a and b (a and b leave its filter); the back end holds a and b. Each case
// writes a change that keeps lvm2's layout but changes the group onto c and d, at the page's
// number. Only lvm2 reads it: its reading alone refuses the page's shrink of X.
TEST_F(LvmServicesIntegration, Lvm2sReadingOfOtherMeaningAtThePagesNumberIsRefused)
{
    ORBK_REQUIRE_SANDBOX();
    const std::string volumeX(kVolumeX);
    const struct Case {
        const char* name;
        Edit edit;
    } cases[] = {
        {"X and K swapped names",
         [](const std::string& t) {
             return ReplaceFirst(ReplaceFirst(ReplaceFirst(t, "\nX \\{\n", "\nT {\n"), "\nK \\{\n", "\nX {\n"),
                                 "\nT \\{\n", "\nK {\n");
         }},
        {"X's extents moved",
         [&](const std::string& t) {
             return ReplaceFirst(t, volumeX + "([\\s\\S]*?stripes = \\[\n\"pv0\",) 0\n", "$1$2$3 4\n");
         }},
        {"S's stripes in the other order",
         [](const std::string& t) {
             return ReplaceFirst(t, "(\"pv[01]\", [0-9]+),\n(\"pv[01]\", [0-9]+)\n", "$2,\n$1\n");
         }},
        {"a status word added to X",
         [&](const std::string& t) {
             return ReplaceFirst(t, volumeX + "(status = \\[[^\\]]*)\\]", "$1$2$3, \"LOCKED\"]");
         }},
        {"a member's extent count one less",
         [](const std::string& t) {
             std::smatch count;
             if (!std::regex_search(t, count, std::regex("(\npv0 \\{[^}]*?pe_count = )([0-9]+)")))
                 return std::string();
             return count.prefix().str() + count[1].str() + std::to_string(std::stoul(count[2].str()) - 1) +
                    count.suffix().str();
         }},
        {"a tag added to X",
         [&](const std::string& t) {
             return ReplaceFirst(t, volumeX + "(status = \\[[^\\]]*\\]\nflags = \\[\\]\n)",
                                 "$1$2$3tags = [\"outside\"]\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LvmSandbox box;
        const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
        ASSERT_TRUE(AllLvmOk(box, {{"pvcreate", "-y", a, b},
                                   {"vgcreate", "-s", "4m", "dsA", a, b},
                                   {"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA", a},
                                   {"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "K", "dsA", a},
                                   {"lvcreate", "-an", "-Zn", "-y", "-i2", "-I64k", "-l2", "-n", "S", "dsA", a, b}}));
        const std::string cOfA = box.CopyLoop(a), dOfB = box.CopyLoop(b);
        HideFromLvm2(box, a);
        HideFromLvm2(box, b);
        Start(box, {a, b});
        _MODIFY_LV shrink = ResizeRequest("X", 4 * MiB, ShownBytes("dsA", "X"));
        Shown(shrink);
        const unsigned number = Lvm2sNumber(box);
        ASSERT_NE(number, 0u);

        const std::string text = c.edit(MetadataText(cOfA));
        ASSERT_FALSE(text.empty());
        WriteMetadataText(cOfA, text);
        WriteMetadataText(dOfB, text);
        ASSERT_EQ(Lvm2sNumber(box), number);
        const std::string x = LvmVolume(box, "dsA/X");

        ExpectRefusedAsStale([&] { return _109(&shrink); }, {"lvm2 reads other contents of it now"});
        EXPECT_EQ(LvmVolume(box, "dsA/X"), x);
    }
}

// The private work folder follows TMPDIR; a "%s" in its path is no template to lvm2. lvm2's reading
// before the tag runs, the backup writes its file, and the restore reads its copy of it.
TEST_F(LvmServicesIntegration, APercentInTheWorkFoldersPathReachesLvm2AsItIs)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a;
    StartWithVolumeX(box, a);
    LauncherTest::PrivateRunFolder parent;
    if (parent.Path().empty())
        GTEST_SKIP() << "no private folder of ours in /run";
    const std::string folder = parent.Path() + "/w%sx";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    LauncherTest::ScopedEnvironment temporary("TMPDIR", folder);
    ASSERT_EQ(LVM_META::CBackupWorkFolder().Path().rfind(folder + "/", 0), 0u);

    ClearToolMessage();
    EXPECT_EQ(TagGroup(ShownGroupId("dsA"), "pagetag", ShownSeq("dsA")), 0u) << Reason();
    _BR_VG backup = BackupRequest(box, true);
    ClearToolMessage();
    EXPECT_EQ(_111(Shown(backup)), 0u) << Reason();
    std::ifstream file(box.Dir() + "/dsA.vg");
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("pagetag"), std::string::npos) << written;
    const unsigned before = Lvm2sNumber(box);
    _BR_VG restore = BackupRequest(box, false);
    ClearToolMessage();
    EXPECT_EQ(_111(Shown(restore)), 0u) << Reason();
    EXPECT_GT(Lvm2sNumber(box), before);
}

// dsA on a, extended outside onto h, a disk lvm2 scans that the back end was not given, before the
// page's load: lvm2's reading is the content the page was served. Every request is refused and
// names h (the restore of a backup that names h too); once h is given to the back end, a reloaded
// page's request runs.
TEST_F(LvmServicesIntegration, AMemberOnADiskTheServerDoesNotHoldRefusesWhateverTheContent)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), h = box.NewLoop(32 * MiB);
    ASSERT_TRUE(AllLvmOk(box, {{"pvcreate", "-y", a, h},
                               {"vgcreate", "-s", "4m", "dsA", a},
                               {"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA", a},
                               {"vgextend", "-y", "dsA", h},
                               {"vgcfgbackup", "-f", box.Dir() + "/dsA.vg", "dsA"}}));
    Start(box, {a});
    const std::string groupId = ShownGroupId("dsA");
    ASSERT_FALSE(groupId.empty());
    const _SHOWN_NUMBER shown = ShownSeq("dsA");
    _CREATE_LV create = CreateRequest("dsA", "N");
    Shown(create);
    _MODIFY_LV shrink = ResizeRequest("X", 4 * MiB, ShownBytes("dsA", "X"));
    Shown(shrink);
    _RENAME_LV rename = RenameRequest("X", "W");
    Shown(rename);
    _BR_VG restore = BackupRequest(box, false);
    Shown(restore);
    const std::string x = LvmVolume(box, "dsA/X");
    _LVM_ID made;
    for (const std::function<UINT32()>& request : std::vector<std::function<UINT32()>>{
             [&] { return TagGroup(groupId, "pagetag", shown); }, [&] { return _106(&create, &made); },
             [&] { return _109(&shrink); }, [&] { return _113(&rename); }, [&] { return _111(&restore); }})
        ExpectRefusedAsStale(request, {"lvm2 reads it from " + h + " too", "add it under Setting, Attached Devices"});
    EXPECT_EQ(LvmVolume(box, "dsA/X"), x);
    EXPECT_EQ(box.Lvm({"lvs", "--noheadings", "-o", "lv_name", "dsA"}).out.find("N"), std::string::npos);

    Start(box, {a, h});
    ClearToolMessage();
    EXPECT_EQ(TagGroup(ShownGroupId("dsA"), "pagetag", ShownSeq("dsA")), 0u) << Reason();
}
