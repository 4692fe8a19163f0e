// Requests that name their object by a name or a place act only on the object the page showed there,
// by id: another page (or administrator) may have put another group under the name, another
// physical volume at the place, or moved the volume to another group since. A request that meets
// such a change, or finds its object gone, is refused before any tool with a line that says to
// reload the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

const char kReload[] = "reload the page. Nothing is run.";

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The older page's requests on dsA/X, as its load showed the volume.
struct VolumeRequests {
    _DELETE_LV Remove;
    _MODIFY_LV Change;
    _RENAME_LV Rename;
    VolumeRequests()
    {
        Remove.VolumeGroup = Name("dsA");
        Remove.Volume = Name("X");
        Change.Mask = MODIFY_LV_ADD_TAGS;
        Change.AddTags = Units("pagetag");
        Change.VolumeGroup = Name("dsA");
        Change.Volume = Name("X");
        Rename.VolumeGroupName = Name("dsA");
        Rename.VolumeName = Name("X");
        Rename.NewVolumeName = Name("Y");
        LvmServicesIntegration::Shown(Remove);
        LvmServicesIntegration::Shown(Change);
        LvmServicesIntegration::Shown(Rename);
    }
};

class RequestIdentityIntegration : public LvmServicesIntegration {
protected:
    // What lvm2 reports of every group, volume and physical volume: a refused request leaves it as it was.
    static std::string Reports(LvmSandbox& box)
    {
        return box.Lvm({"vgs", "--noheadings", "-o", "vg_name,vg_uuid,vg_seqno,vg_tags"}).out +
               box.Lvm({"lvs", "--noheadings", "--units", "b", "-o", "vg_name,lv_name,lv_uuid,lv_size,lv_tags"}).out +
               box.Lvm({"pvs", "--noheadings", "-o", "pv_name,pv_uuid,vg_name,pv_attr,pv_tags"}).out;
    }

    // Each request of the older page is refused before any tool with the reload line (and the
    // words given for it), and lvm2 reports everything as before.
    static void ExpectRefused(LvmSandbox& box,
                              const std::vector<std::pair<const char*, std::function<UINT32()>>>& requests,
                              const std::string& says)
    {
        const std::string before = Reports(box);
        for (const auto& [name, request] : requests) {
            SCOPED_TRACE(name);
            ExpectRefusedBeforeAnyTool(request, {says});
            EXPECT_TRUE(EndsWith(Reason(), kReload)) << Reason();
        }
        EXPECT_EQ(Reports(box), before);
    }

    // _102 through the services: the group's id.
    static std::string MakeGroup(const std::string& name, const std::string& memberId)
    {
        _CREATE_VG vg;
        vg.Name = Name(name);
        vg.BytesPerExtent = 4 * MiB;
        vg.HostPhysicalVolumes = {Id(memberId)};
        _LVM_ID id;
        EXPECT_EQ(_102(&vg, &id), 0u) << Reason();
        return FIXED_TEXT(id.Chars);
    }
};

_RENAME_VG RenameGroupRequest(const std::string& from, const std::string& to)
{
    _RENAME_VG request;
    request.Name = Name(from);
    request.NewName = Name(to);
    return request;
}

}  // namespace

// Page B renames dsA to dsOld, makes a new dsA and brings it to the number page A showed, with
// changes of its own (so the number is one the back end showed). Page A's Create LV and Rename VG in
// dsA name the group by its name and that number alone: only its id tells the groups apart.
TEST_F(RequestIdentityIntegration, AGroupMadeAgainUnderItsNameAtTheShownNumberIsNotThePagesGroup)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    LVM_OK(box.Lvm({"vgchange", "--addtag", "t1", "dsA"}));
    LVM_OK(box.Lvm({"vgchange", "--addtag", "t2", "dsA"}));
    Start(box, {a, b});

    // Page A's requests, as its load showed dsA.
    _CREATE_LV create = CreateRequest("dsA", "X");
    _RENAME_VG rename = RenameGroupRequest("dsA", "dsR");
    _BR_VG backup = BackupRequest(box, true);
    Shown(create);
    Shown(rename);
    Shown(backup);
    const UINT32 shown = create.ShownSequenceNo.Value;

    _RENAME_VG aside = RenameGroupRequest("dsA", "dsOld");
    ASSERT_EQ(_112(Shown(aside)), 0u) << Reason();
    const std::string newId = MakeGroup("dsA", PvId(box, b));
    for (int tag = 0; ShownSeq("dsA").Value < shown && tag < 8; ++tag)
        ASSERT_EQ(TagGroup(newId, ("b" + std::to_string(tag)).c_str(), ShownSeq("dsA")), 0u) << Reason();
    // Page B loads: the back end showed the new dsA at page A's number.
    ASSERT_EQ(ShownSeq("dsA").Value, shown);
    ASSERT_NE(ShownGroupId("dsA"), FIXED_TEXT(create.ShownGroupID.Chars));

    _LVM_ID made;
    ExpectRefused(box,
                  {{"Create LV", [&] { return _106(&create, &made); }},
                   {"Rename VG", [&] { return _112(&rename); }},
                   {"Backup", [&] { return _111(&backup); }}},
                  "Volume group dsA is not the group the page showed under that name");
    EXPECT_FALSE(std::filesystem::exists(box.Dir() + "/dsA.vg")) << "the backup wrote the other group";

    // A text without the group's id names none.
    _CREATE_LV unnamed = CreateRequest("dsA", "X");
    Shown(unnamed);
    unnamed.ShownGroupID = {};
    ExpectRefused(box, {{"Create LV without the id", [&] { return _106(&unnamed, &made); }}},
                  "does not name the group the page showed");

    // A page loaded now: its queue renames the group and makes a volume in it under the new name,
    // with the id its load showed (lvm2 keeps it through the rename).
    _RENAME_VG again = RenameGroupRequest("dsA", "dsR");
    _CREATE_LV inRenamed = CreateRequest("dsA", "X");
    Shown(again);
    Shown(inRenamed);
    inRenamed.VolumeGroup = Name("dsR");
    EXPECT_EQ(_112(&again), 0u) << Reason();
    EXPECT_EQ(_106(&inRenamed, &made), 0u) << Reason();
    EXPECT_NE(box.Lvm({"lvs", "--noheadings", "-o", "lv_uuid", "dsR/X"}).out.find(FIXED_TEXT(made.Chars)),
              std::string::npos);
}

// Page A offered the orphan at a place for Destroy PV; page B destroyed it, and (in one case) made a
// new physical volume there. Page A's Destroy PV is refused, and the new volume stays whole.
TEST_F(RequestIdentityIntegration, DestroyPVActsOnlyOnTheVolumeThePageShowedAtThePlace)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    struct Case {
        const char* name;
        bool madeAgain;
        const char* says;
    } cases[] = {
        {"made again", true, "holds physical volume"},
        {"destroyed", false, "No physical volume is at the place the page showed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a}));
        Start(box, {a});
        _DESTROY_PV older;
        older.HostDiskIndex = DiskIndex(a);
        Shown(older);
        ASSERT_EQ(FIXED_TEXT(older.ShownVolumeID.Chars), PvId(box, a));

        _DESTROY_PV destroy;
        destroy.HostDiskIndex = DiskIndex(a);
        ASSERT_EQ(_101(Shown(destroy)), 0u) << Reason();
        std::string made;
        if (c.madeAgain) {
            ASSERT_EQ(CreatePv(a, made), 0u) << Reason();
            ASSERT_EQ(PvId(box, a), made);
        }
        ExpectRefused(box, {{"Destroy PV", [&] { return _101(&older); }}}, c.says);
        if (c.madeAgain) {
            EXPECT_EQ(PvId(box, a), made);
        }
    }
}

// Page A showed p2 in dsA. Since, p2 left dsA: page B moved it to dsB (Remove PV, Append PV), with
// dsB at the number page A showed dsA at, or another administrator's vgreduce left it in no group,
// and page C loaded. Page A's changes of p2 are refused, and nothing changes; page C's runs.
TEST_F(RequestIdentityIntegration, AVolumeThatLeftItsGroupIsNotChangedByAnOlderPage)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string p1 = box.NewLoop(32 * MiB), p2 = box.NewLoop(32 * MiB), p3 = box.NewLoop(32 * MiB);
    struct Case {
        const char* name;
        bool toB;  // else outside, into no group
        const char* says;
    } cases[] = {
        {"moved to dsB by another page", true, "is in volume group dsB now, not in dsA as the page showed"},
        {"left dsA outside", false, "is in no volume group now, not in dsA as the page showed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.Lvm({"vgremove", "-f", "dsA", "dsB"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", p1, p2, p3}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", p1, p2}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsB", p3}));
        Start(box, {p1, p2, p3});
        const std::string groupA = ShownGroupId("dsA"), groupB = ShownGroupId("dsB");
        ASSERT_EQ(ShownSeq("dsA").Value, ShownSeq("dsB").Value);

        // Page A's requests, as its load showed p2 in dsA. A tag and the allocatable flag are for
        // members alone; the metadata area's use is for any physical volume.
        _MODIFY_PV tag;
        tag.HostDiskIndex = DiskIndex(p2);
        tag.Mask = MODIFY_PV_ADD_TAGS;
        tag.AddTags = Units("pagetag");
        _MODIFY_PV close;
        close.HostDiskIndex = DiskIndex(p2);
        close.Mask = MODIFY_PV_ALLOCATABLE;
        close.Allocatable = false;
        _MODIFY_PV ignore;
        ignore.HostDiskIndex = DiskIndex(p2);
        ignore.Mask = MODIFY_PV_IGNORE_METADATA;
        ignore.IgnoreMetadata = true;
        _CHANGE_PV reduce;
        reduce.VolumeGroup = Id(groupA);
        reduce.Volumes = {Id(PvId(box, p2))};
        Shown(tag);
        Shown(close);
        Shown(ignore);
        Shown(reduce);
        ASSERT_EQ(FIXED_TEXT(tag.ShownGroupID.Chars), groupA);

        if (c.toB) {
            _CHANGE_PV out = reduce;
            ASSERT_EQ(_105(Shown(out)), 0u) << Reason();
            _CHANGE_PV in;
            in.VolumeGroup = Id(groupB);
            in.Volumes = reduce.Volumes;
            ASSERT_EQ(_104(Shown(in)), 0u) << Reason();
        } else {
            LVM_OK(box.Lvm({"vgreduce", "dsA", p2}));
            Start(box, {p1, p2, p3});
        }

        _MODIFY_PV::_RETURN reply;
        ExpectRefused(box,
                      {{"PV tag", [&] { return _108(&tag, &reply); }},
                       {"not allocatable", [&] { return _108(&close, &reply); }},
                       {"metadata area ignored", [&] { return _108(&ignore, &reply); }}},
                      c.says);
        // Page A's Remove PV meets dsA first: changed outside, it is refused for that.
        ExpectRefused(box, {{"Remove PV", [&] { return _105(&reduce); }}},
                      c.toB ? c.says : "Volume group dsA changed since the page read it");

        // Page C, loaded now, shows p2 where it is: its change runs.
        _MODIFY_PV now = c.toB ? tag : ignore;
        EXPECT_EQ(_108(Shown(now), &reply), 0u) << Reason();
        if (c.toB) {
            EXPECT_NE(box.Lvm({"pvs", "--noheadings", "-o", "pv_tags", p2}).out.find("pagetag"), std::string::npos);
        } else {
            EXPECT_EQ(box.Lvm({"pvs", "--noheadings", "-o", "pv_mda_used_count", p2}).out.find('1'),
                      std::string::npos);
        }
    }
}

// Page B renamed dsA to dsB. Page A's requests on dsA and its volume X find no group of that name:
// each is refused with the reload line, and X stays whole.
TEST_F(RequestIdentityIntegration, AGroupRenamedElsewhereRefusesTheOlderPagesRequestsWithTheReloadLine)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a;
    ASSERT_NO_FATAL_FAILURE(StartWithVolumeX(box, a));

    // Page A's requests, as its load showed dsA/X.
    VolumeRequests older;
    _CREATE_LV create = CreateRequest("dsA", "Z");
    _RENAME_VG renameGroup = RenameGroupRequest("dsA", "dsR");
    _BR_VG backup = BackupRequest(box, true);
    Shown(create);
    Shown(renameGroup);
    Shown(backup);

    _RENAME_VG elsewhere = RenameGroupRequest("dsA", "dsB");
    ASSERT_EQ(_112(Shown(elsewhere)), 0u) << Reason();
    const std::string x = box.Lvm({"lvs", "--noheadings", "-o", "lv_uuid,lv_size,lv_tags", "dsB/X"}).out;
    ASSERT_FALSE(x.empty());

    _LVM_ID made;
    ExpectRefused(box,
                  {{"Remove LV", [&] { return _107(&older.Remove); }},
                   {"Change LV", [&] { return _109(&older.Change); }},
                   {"Rename LV", [&] { return _113(&older.Rename); }},
                   {"Create LV", [&] { return _106(&create, &made); }},
                   {"Rename VG", [&] { return _112(&renameGroup); }},
                   {"Backup", [&] { return _111(&backup); }}},
                  "Volume group dsA is no longer there under that name");
    EXPECT_EQ(box.Lvm({"lvs", "--noheadings", "-o", "lv_uuid,lv_size,lv_tags", "dsB/X"}).out, x);
}

// Page B removed X, or renamed it: page A's requests on dsA/X find no volume of that name.
TEST_F(RequestIdentityIntegration, AVolumeGoneUnderItsNameRefusesTheOlderPagesRequestsWithTheReloadLine)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a;
    ASSERT_NO_FATAL_FAILURE(StartWithVolumeX(box, a));

    VolumeRequests older;
    _CREATE_LV snapshot = CreateRequest("dsA", "S");
    snapshot.Type = LV_TYPE_SNAPSHOT;
    snapshot.Snapshot.SourceVolume = Name("X");
    snapshot.Snapshot.SectorsPerChunk = 8;
    Shown(snapshot);

    _RENAME_LV aside = RenameRequest("X", "W");
    ASSERT_EQ(_113(Shown(aside)), 0u) << Reason();

    _LVM_ID made;
    ExpectRefused(box,
                  {{"Remove LV", [&] { return _107(&older.Remove); }},
                   {"Change LV", [&] { return _109(&older.Change); }},
                   {"Rename LV", [&] { return _113(&older.Rename); }},
                   {"snapshot", [&] { return _106(&snapshot, &made); }}},
                  "Logical volume dsA/X is no longer there under that name");
}
