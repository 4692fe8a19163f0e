// The wizards that destroy or cut data ask first, say what is lost, and send exactly what they show:
// a new physical volume over a file system, a shrinking logical volume, and a physical volume
// change that must leave what the user did not touch as it is. Checked with the lvm tools and blkid
// on loop devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../backend/LVM/LvmTestUtil.h"
#include "IndexPage.h"
#include "MdSuperblock.h"

using namespace orbktest;

namespace {

class WizardSafetyBrowser : public IndexPage {
protected:
    // Starts the page on the devices; false (the test then ends) when there is no browser or no lvm.
    bool OpenWithLvm(const std::vector<std::string>& devices)
    {
        if (!Open(devices))
            return false;
        if (m_Web.Script("return String(GenerateFilter).indexOf('Forbid4LVM') < 0 ? 'yes' : 'no';") != "yes") {
            m_Skip = "the back end does not offer the LVM services";
            return false;
        }
        return true;
    }
    std::string Lvs(const std::string& vg)
    {
        return Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "--units", "m", "--nosuffix", "-o", "lv_size", vg}).out);
    }
    std::string Hint() { return m_Web.Script("return document.getElementById('lv-resize-hint').textContent;"); }
    // Picks the option of the open dialog's select whose label names the device (its first word,
    // whole); a failure unless exactly one does.
    void Choose(const std::string& name, const std::string& device)
    {
        EXPECT_EQ(m_Web.Script(std::string(kTopLayer) + "var e = top.querySelector('form').elements[" + JsonText(name) +
                               "]; var hits = [].filter.call(e.options, function (o) {"
                               " return o.text.trim().split(/\\s+/)[0] === " + JsonText(device) + "; });"
                               " if (hits.length === 1) { e.selectedIndex = hits[0].index; e.dispatchEvent(new Event('change')); }"
                               " return String(hits.length);"),
                  "1")
            << "options named " << device;
    }
    std::string AllocatableShown()
    {
        return m_Web.Script(std::string(kTopLayer) + "return String(top.querySelector('form').elements.alloc.checked);");
    }
};

// Sector 0 of the disk as an MBR of these slots (type, start, count), whatever they overlap: no
// tool writes such a table.
void WriteSlots(const std::string& disk, const std::vector<std::array<unsigned, 3>>& slots)
{
    std::string sector(512, '\0');
    for (size_t number = 0; number < slots.size(); ++number) {
        size_t at = 446 + number * 16;
        sector[at + 4] = static_cast<char>(slots[number][0]);
        for (int b = 0; b < 4; ++b) {
            sector[at + 8 + b] = static_cast<char>((slots[number][1] >> (8 * b)) & 0xFF);
            sector[at + 12 + b] = static_cast<char>((slots[number][2] >> (8 * b)) & 0xFF);
        }
    }
    sector[510] = static_cast<char>(0x55);
    sector[511] = static_cast<char>(0xAA);
    std::fstream out(disk, std::ios::in | std::ios::out | std::ios::binary);
    out.write(sector.data(), 512);
}

// The first word of each choice of the open dialog (the device names), joined by blanks.
std::string Offered(CDriver& web)
{
    return web.Script(std::string(kTopLayer) +
                      "var out = []; top.querySelectorAll('.choice').forEach(function (c) {"
                      " out.push(c.textContent.trim().split(/\\s+/)[0]); }); return out.join(' ');");
}

#define SKIP_UNLESS_OPEN(devices)                                                                                      \
    if (!OpenWithLvm(devices)) {                                                                                       \
        if (!m_Skip.empty())                                                                                           \
            GTEST_SKIP() << m_Skip;                                                                                    \
        return;                                                                                                        \
    }

}  // namespace

TEST_F(WizardSafetyBrowser, CreatePVAsksAndNamesTheFileSystemItOverwrites)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string disk = m_Sandbox->NewLoop(96ull << 20);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", disk}, "label: dos\n2048,16MiB,83\n,16MiB,83\n,16MiB,83\n,16MiB,fd\n").status, 0);
    AddPartitions(*m_Sandbox, disk, 4);
    const std::string fs = disk + "p1", blank = disk + "p2", luks = disk + "p3", md = disk + "p4";
    // A file system on a partition, and one on a disk without a table.
    std::string whole = m_Sandbox->NewLoop(16ull << 20);
    for (const std::string& device : {fs, whole})
        ASSERT_EQ(m_Sandbox->Run({"mkfs.ext4", "-q", "-F", device}).status, 0);
    auto type = [&](const std::string& device) {
        return Trim(m_Sandbox->Run({"blkid", "-p", "-o", "value", "-s", "TYPE", device}).out);
    };
    ASSERT_EQ(type(fs), "ext4");
    // A LUKS header, an md member, and disks holding an empty DOS table, an empty GPT, and FAT or
    // NTFS written on the whole disk (whose boot sector ends in a DOS table's mark).
    const std::string key = m_Sandbox->Dir() + "/key";
    std::ofstream(key) << "orbk-key";
    ASSERT_EQ(m_Sandbox->Run({"cryptsetup", "luksFormat", "--batch-mode", "--type", "luks1", "--pbkdf-force-iterations",
                              "1000", "--key-file", key, luks}).status, 0);
    ASSERT_TRUE(WriteMdMember12(md));
    // Written through the partitions: the disk's own cache may hold those sectors from before.
    ASSERT_EQ(m_Sandbox->Run({"blockdev", "--flushbufs", disk}).status, 0);
    ASSERT_EQ(type(luks), "crypto_LUKS");
    ASSERT_EQ(type(md), "linux_raid_member");
    std::string tabled = m_Sandbox->NewLoop(16ull << 20), gpt = m_Sandbox->NewLoop(16ull << 20),
                fat = m_Sandbox->NewLoop(16ull << 20), ntfs = m_Sandbox->NewLoop(16ull << 20);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", tabled}, "label: dos\n").status, 0);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", gpt}, "label: gpt\n").status, 0);
    ASSERT_EQ(m_Sandbox->Run({"mkfs.vfat", fat}).status, 0);
    ASSERT_EQ(m_Sandbox->Run({"mkfs.ntfs", "-Q", "-q", "-F", ntfs}).status, 0);
    SKIP_UNLESS_OPEN(std::vector<std::string>({disk, whole, tabled, gpt, fat, ntfs}));

    // With nothing selected on the bars nothing is ticked; what the user selected is.
    WatchOperations();
    const std::string ticked = std::string(kTopLayer) + "var out = []; top.querySelectorAll('.choice').forEach("
                                                        "function (c) { if (c.querySelector('input').checked)"
                                                        " out.push(c.textContent); }); return out.join('|');";
    Menu("pv-create");
    EXPECT_EQ(m_Web.Script(ticked), "");
    CloseDialogs();
    m_Web.Script("var found = null; var walk = function (list) { list.forEach(function (s) {"
                 " if (s.part && s.part.name === " + JsonText(blank) + ") found = s; walk(s.children || []); }); };"
                 " g_App.disks.forEach(function (d) { walk(d.sections); }); g_App.Select(found); return '';");
    Menu("pv-create");
    EXPECT_EQ(m_Web.Script(ticked).find(blank + " "), 0u) << m_Web.Script(ticked);
    EXPECT_EQ(m_Web.Script(ticked).find('|'), std::string::npos) << m_Web.Script(ticked);
    CloseDialogs();
    m_Web.Script("g_App.Select(null); return '';");

    // The question names every device and what the back end found on each; Cancel sends nothing and
    // leaves the wizard with its choice.
    Menu("pv-create");
    EXPECT_EQ(Tick(fs), "1");
    EXPECT_EQ(Tick(blank), "1");
    EXPECT_EQ(Tick(whole), "1");
    Ok();
    const std::string question = "Create a physical volume on " + fs + ", " + blank + ", " + whole +
                                 "? All data on the device(s) is lost. " + fs + " holds a file system (ext4). " + whole +
                                 " holds a file system (ext4).";
    EXPECT_EQ(Asked(question), question);
    Cancel();
    EXPECT_EQ(TopTitle("Create PV"), "Create PV");
    EXPECT_EQ(SentOperations(), "");
    EXPECT_EQ(type(fs), "ext4");
    EXPECT_EQ(type(whole), "ext4");

    // OK on the question labels them.
    Ok();
    EXPECT_EQ(Asked(question), question);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(SentOperations(), "_100 _100 _100");
    for (const std::string& device : {fs, blank, whole})
        EXPECT_EQ(type(device), "LVM2_member") << device;

    // An encrypted volume, an empty table and a file system on a whole disk are named as what is
    // lost too, each disk offered whole; an md member is not offered (lvm2 labels none), and says why.
    CloseDialogs();
    m_Web.Script("window.g_Sent = []; return '';");
    Menu("pv-create");
    const std::string offered = " " + Offered(m_Web) + " ";
    EXPECT_EQ(offered.find(" " + md + " "), std::string::npos) << offered;
    const std::string notOffered = m_Web.Script(std::string(kTopLayer) + "var t = top.querySelector('.notice-text');"
                                                                         " return t ? t.textContent : '';");
    EXPECT_EQ(notOffered, md + ": a member of an md RAID array: lvm2 does not label it");
    for (const std::string& device : {luks, tabled, gpt, fat, ntfs})
        EXPECT_EQ(Tick(device), "1") << device;
    const std::string labels = m_Web.Script(
        std::string(kTopLayer) + "var out = []; top.querySelectorAll('.choice')"
                                 ".forEach(function (c) { out.push(c.textContent); }); return out.join('|');");
    for (const std::string& device : {tabled, gpt, fat, ntfs})
        EXPECT_NE(labels.find(device + " (whole disk)  16.0 MiB"), std::string::npos) << labels;
    Ok();
    const std::string marked = "Create a physical volume on " + luks + ", " + tabled + ", " + gpt + ", " + fat + ", " +
                               ntfs + "? All data on the device(s) is lost. " + luks +
                               " holds a LUKS encrypted volume. " + tabled + " holds an empty DOS partition table. " +
                               gpt + " holds an empty GPT partition table. " + fat + " holds a file system (FAT). " +
                               ntfs + " holds a file system (NTFS).";
    EXPECT_EQ(Asked(marked), marked);
    // OK labels each: the request names what the question named, the back end tells the tool yes.
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(SentOperations(), "_100 _100 _100 _100 _100");
    for (const std::string& device : {luks, tabled, gpt, fat, ntfs})
        EXPECT_EQ(type(device), "LVM2_member") << device;
}

// Entries of one table that share sectors (an 8e entry at the start of an ext4 one), and an entry
// the kernel has no partition of exactly its start and size (a table rewritten since the kernel
// read it), are not offered for Create PV, and the dialog says why; the entries beside them are.
TEST_F(WizardSafetyBrowser, CreatePVOffersNoEntryThatSharesSectorsOrThatTheKernelDoesNotHaveAsItIs)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string shared = m_Sandbox->NewLoop(48ull << 20), stale = m_Sandbox->NewLoop(64ull << 20);
    WriteSlots(shared, {{0x83, 2048, 32768}, {0x8E, 2048, 8192}, {0x83, 34816, 32768}});
    for (const char* number : {"1", "3"})
        ASSERT_EQ(m_Sandbox->Run({"partx", "-a", "--nr", number, shared}).status, 0);
    WriteSlots(stale, {{0x83, 2048, 20480}, {0x83, 22528, 40960}});
    AddPartitions(*m_Sandbox, stale, 2);
    WriteSlots(stale, {{0x83, 2048, 20480}, {0x8E, 22528, 20480}});
    SKIP_UNLESS_OPEN(std::vector<std::string>({shared, stale}));

    Menu("pv-create");
    const std::string offered = Offered(m_Web);
    EXPECT_TRUE(offered == shared + "p3 " + stale + "p1" || offered == stale + "p1 " + shared + "p3") << offered;
    const std::string why = m_Web.Script(std::string(kTopLayer) +
                                         "var t = top.querySelector('.notice-text'); return t ? t.textContent : '';");
    for (const char* reason : {"shares sectors with another entry", "system's tools", "Entry at sector 22528",
                               "kernel lists no partition of exactly"})
        EXPECT_NE(why.find(reason), std::string::npos) << reason << "\n" << why;
}

// A label made on a 96 MiB partition that the table now makes 32 MiB is offered by no wizard that
// picks a physical volume, and each says why; a sound orphan is offered, and so is a group's member
// where members are picked.
TEST_F(WizardSafetyBrowser, NoWizardOffersAVolumeLargerThanItsPartition)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string disk = m_Sandbox->NewLoop(128ull << 20), sound = m_Sandbox->NewLoop(16ull << 20),
                member = m_Sandbox->NewLoop(16ull << 20);
    WriteSlots(disk, {{0x8E, 2048, 196608}});
    AddPartitions(*m_Sandbox, disk, 1);
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", "-y", disk + "p1", sound, member}).status, 0);
    // A group, so that Append PV opens. Group names are seen in the /dev shared with other runs.
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "pastvg" + std::to_string(getpid()), member}).status, 0);
    WriteSlots(disk, {{0x8E, 2048, 65536}});
    SKIP_UNLESS_OPEN(std::vector<std::string>({disk, sound, member}));

    // The device names a wizard offers: its check boxes, or the options of its volume list.
    const std::string offered = std::string(kTopLayer) +
                                "var out = []; top.querySelectorAll('.choice, select[name=pv] option').forEach("
                                "function (c) { out.push(c.textContent.trim().split(/\\s+/)[0]); }); return out.join(' ');";
    const std::string why = std::string(kTopLayer) + "var t = top.querySelector('.notice-text');"
                                                     " return t && !t.closest('.row').hidden ? t.textContent : '';";
    const std::pair<const char*, std::string> menus[] = {
        {"vg-create", sound}, {"pv-destroy", sound}, {"pv-change", sound + " " + member}, {"vg-append", sound}};
    for (const auto& [menu, expected] : menus) {
        Menu(menu);
        EXPECT_EQ(m_Web.Script(offered), expected) << menu;
        const std::string said = m_Web.Script(why);
        EXPECT_EQ(said.find("Entry at sector 2048 "), 0u) << menu << ": " << said;
        EXPECT_NE(said.find("It reaches past the end of its partition: no tool is run on it."), std::string::npos)
            << menu << ": " << said;
        EXPECT_EQ(said.find('\n'), std::string::npos) << menu << ": " << said;
        CloseDialogs();
    }

    // Sent all the same, Destroy PV is refused before any tool, and the page shows why.
    m_Web.Script("var pv = g_Model.orphans.filter(function (p) { return p.past; })[0];"
                 " RunOperations([{ method: '_101', body: '{' + pv.diskIndex + ',' + pv.partIndex + ',[],' + "
                 "IdRecord(pv.id) + '}',"
                 " title: 'x' }]);"
                 " return '';");
    EXPECT_EQ(Finished(), "All operation(s) finished, 1 operation(s) fail.");
    const std::string line = Operations();
    EXPECT_NE(line.find("Fail with the reason : No device for the place at sector 2048 of " + disk + ": "), std::string::npos)
        << line;
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "pv_name", disk + "p1"}).out), disk + "p1");
}

// A label whose metadata the back end refuses (its text torn), on a disk without a table and on a
// partition: the bars show each as such with the reason, never as an empty disk or a blank
// partition, and Create PV offers neither, listing each under "Not offered" with the reason.
TEST_F(WizardSafetyBrowser, ALabelWhoseMetadataIsRefusedIsShownAsSuchAndNotOffered)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    const std::string whole = m_Sandbox->NewLoop(16ull << 20), disk = m_Sandbox->NewLoop(48ull << 20);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", disk}, "label: dos\n2048,16MiB,8e\n,16MiB,83\n").status, 0);
    AddPartitions(*m_Sandbox, disk, 2);
    const std::string part = disk + "p1", blank = disk + "p2";
    // Group names are seen in the /dev shared with other runs: these are the run's own.
    const std::string wholeVg = "tornw" + std::to_string(getpid()), partVg = "tornp" + std::to_string(getpid());
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", "-q", whole, part}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", wholeVg, whole}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", partVg, part}).status, 0);
    ASSERT_TRUE(LvmSandbox::TearMetadataText(whole, wholeVg));
    ASSERT_TRUE(LvmSandbox::TearMetadataText(part, partVg));
    ASSERT_EQ(m_Sandbox->Run({"blockdev", "--flushbufs", disk}).status, 0);
    SKIP_UNLESS_OPEN(std::vector<std::string>({whole, disk}));

    const std::string sections = SectionTexts();
    EXPECT_NE(sections.find("kind-whole:" + whole + " 16.0 MiB LVM label, metadata refused"), std::string::npos)
        << sections;
    EXPECT_NE(sections.find("kind-partition:" + part + " 16.0 MiB LVM label, metadata refused"), std::string::npos)
        << sections;
    EXPECT_EQ(sections.find(whole + " 16.0 MiB No partition table"), std::string::npos) << sections;
    const std::string reason = "It carries an LVM label whose metadata cannot be read";
    const std::string details = m_Web.Script("var out = []; g_App.disks.forEach(function (d) {"
                                             " d.sections.forEach(function (s) { out.push(s.detail); }); });"
                                             " return out.join('|');");
    // Each of the two sections says why in its detail.
    size_t said = 0;
    for (size_t at = details.find(reason); at != std::string::npos; at = details.find(reason, at + 1))
        ++said;
    EXPECT_EQ(said, 2u) << details;

    Menu("pv-create");
    EXPECT_EQ(Offered(m_Web), blank);
    const std::string why = m_Web.Script(std::string(kTopLayer) +
                                         "var t = top.querySelector('.notice-text'); return t ? t.textContent : '';");
    for (const std::string& device : {whole, part})
        EXPECT_NE(why.find(device + ": " + reason), std::string::npos) << device << "\n" << why;
}

// A member whose metadata copy is older than its group's (written back from an image of its first
// MiB): the page shows the group as the newest copy has it, and names the older copy on its member.
TEST_F(WizardSafetyBrowser, AnOlderMetadataCopyIsNamedOnItsMember)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    const std::string a = m_Sandbox->NewLoop(64ull << 20), b = m_Sandbox->NewLoop(64ull << 20);
    const std::string vg = "oldcp" + std::to_string(getpid()), head = m_Sandbox->Dir() + "/a.head";
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", "-q", a, b}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "1m", vg, a, b}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-q", "-an", "-Zn", "-l4", "-n", "data", vg, b}).status, 0);
    ASSERT_EQ(m_Sandbox->Run({"dd", "if=" + a, "of=" + head, "bs=1M", "count=1", "status=none"}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvextend", "-q", "-l10", vg + "/data", b}).status, 0);
    ASSERT_EQ(m_Sandbox->Run({"dd", "if=" + head, "of=" + a, "bs=1M", "count=1", "conv=notrunc,fsync", "status=none"})
                  .status,
              0);
    SKIP_UNLESS_OPEN(std::vector<std::string>({a, b}));

    EXPECT_EQ(m_Web.Script("var g = g_Model.groups[0]; return g.name + ' ' + g.seqno + ' ' + g.lvs[0].bytes;"),
              vg + " 3 10485760");
    const std::string details = m_Web.Script("var out = []; g_App.disks.forEach(function (d) {"
                                             " d.sections.forEach(function (s) { out.push(s.detail); }); });"
                                             " return out.join('|');");
    const std::string line = "Physical volume " + a + " holds an older copy of the metadata of volume group " + vg +
                             " (sequence number 2; the group is read from the copy with sequence number 3)";
    EXPECT_NE(details.find(line), std::string::npos) << details;
    EXPECT_EQ(details.find("Physical volume " + b + " holds an older copy"), std::string::npos) << details;
}

// Members whose copies of the group's sequence number differ, and a free volume whose label a copy
// of its disk carries too: the page names the mismatch on each member and marks the label on two
// devices on both, each only as what it is, and Create VG offers neither copy of the label.
TEST_F(WizardSafetyBrowser, DifferingCopiesAndALabelOnTwoDevicesAreEachMarkedAsWhatTheyAre)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    const std::string a = m_Sandbox->NewLoop(64ull << 20), b = m_Sandbox->NewLoop(64ull << 20);
    const std::string vg = "diffcp" + std::to_string(getpid());
    ASSERT_EQ(m_Sandbox->MakeDifferingCopies(vg, a, b), "");
    const std::string twice = m_Sandbox->NewLoop(16ull << 20), sound = m_Sandbox->NewLoop(16ull << 20);
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", "-q", twice, sound}).status, 0);
    const std::string copy = m_Sandbox->CopyLoop(twice);
    SKIP_UNLESS_OPEN(std::vector<std::string>({a, b, twice, copy, sound}));

    // What the bars say of the device: the short line and the detail of each of its sections.
    auto marks = [&](const std::string& device) {
        return m_Web.Script("var out = []; g_App.disks.forEach(function (d) { d.sections.forEach(function (s) {"
                            " if ((s.pv ? PVDevice(s.pv) : s.label) === " + JsonText(device) + ")"
                            " out.push(s.sub + '|' + s.detail); }); }); return out.join('|');");
    };
    const std::string onTwo = "n two devices";
    for (const std::string& device : {a, b}) {
        const std::string said = marks(device);
        const std::string line = "Physical volume " + device + " holds a copy of the metadata of volume group " + vg +
                                 " with sequence number 21 that differs from another member's copy of that number";
        EXPECT_NE(said.find(line), std::string::npos) << said;
        EXPECT_EQ(said.find("Another device carries"), std::string::npos) << said;
        EXPECT_EQ(said.find(onTwo), std::string::npos) << said;
    }
    for (const std::string& device : {twice, copy}) {
        const std::string said = marks(device);
        EXPECT_NE(said.find(onTwo), std::string::npos) << device << ": " << said;
        EXPECT_EQ(said.find("differs from another member's copy"), std::string::npos) << said;
    }
    Menu("vg-create");
    EXPECT_EQ(Offered(m_Web), sound);
}

// Groups lvm2 reads that the back end runs nothing on: one holding a key the back end does not
// read and one holding a flags word it does not read (its reading stops at each), one whose name is longer than the page's records hold (shown by
// its id), one of another host (this host has a system id of its own) and an exported one. The bars
// name each mark on the group's member, and no wizard offers these groups: each lists them under
// "Not offered" with the reason, beside a sound group of this host's id that it offers (Backup VG
// too after a turn to restore and back). The member of the group whose reading stopped claims no
// extents it did not read.
TEST_F(WizardSafetyBrowser, GroupsTheServerLeavesAloneAreMarkedAndNotOffered)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::vector<std::string> disks;
    for (int i = 0; i < 6; ++i)
        disks.push_back(m_Sandbox->NewLoop(32ull << 20));
    m_Sandbox->SetSystemID("thishost");
    const std::string a = disks[0], b = disks[1];
    // Group names are seen in the /dev shared with other runs: these are the run's own.
    const std::string pid = std::to_string(getpid());
    const std::string vg = "keyvg" + pid, wordVg = "wordvg" + pid, sound = "soundvg" + pid, far = "farvg" + pid,
                      out = "outvg" + pid;
    std::string longName = "longvg" + pid;
    longName.resize(127, 'x');
    std::vector<std::string> pvcreate = {"pvcreate", "-q"};
    pvcreate.insert(pvcreate.end(), disks.begin(), disks.end());
    ASSERT_EQ(m_Sandbox->Lvm(pvcreate).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "4m", vg, a}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-q", "-an", "-Zn", "-y", "-l2", "-n", "data", vg}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "4m", wordVg, disks[5]}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "4m", sound, b}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "4m", far, disks[2]}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgchange", "-q", "-y", "--systemid", "other", far}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "4m", out, disks[3]}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgexport", "-q", out}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "4m", longName, disks[4]}).status, 0);
    const std::string longId = Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", "vg_uuid", longName}).out);
    ASSERT_FALSE(longId.empty());
    // The text at the next number, with its first match of pattern replaced by with.
    const auto rewrite = [](const std::string& device, const char* pattern, const char* with) {
        std::string text;
        ASSERT_TRUE(LvmTest::ReadMetadataText(device, text));
        std::smatch number;
        ASSERT_TRUE(std::regex_search(text, number, std::regex("seqno = ([0-9]+)\n")));
        text.replace(static_cast<size_t>(number.position(0)), static_cast<size_t>(number.length(0)),
                     "seqno = " + std::to_string(std::stoul(number[1]) + 1) + "\n");
        const std::string edited =
            std::regex_replace(text, std::regex(pattern), with, std::regex_constants::format_first_only);
        ASSERT_NE(edited, text);
        ASSERT_TRUE(LvmTest::WriteMetadataText(device, edited));
    };
    rewrite(a, "(seqno = [0-9]+\n)", "$1future_key = 1\n");
    rewrite(disks[5], "flags = \\[\\]", "flags = [\"FUTURE_FLAG\"]");
    SKIP_UNLESS_OPEN(disks);

    // Each group as the page names it, what its bars say, and why the wizards do not offer it.
    // Change PV leaves each member out with its own reason.
    const struct {
        std::string Name, Bars, Why, Member, MemberWhy;
    } marked[] = {
        {vg, "Volume group " + vg + " holds a key the server does not read (future_key)",
         "It holds a key the server does not read (future_key): nothing is run on it.", a,
         "Its volume group holds a key the server does not read: nothing is run on it."},
        {wordVg, "Volume group " + wordVg + " holds a word the server does not read (flags: FUTURE_FLAG)",
         "It holds a word the server does not read (flags: FUTURE_FLAG): nothing is run on it.", disks[5],
         "Its volume group holds a word the server does not read: nothing is run on it."},
        {longId, "Volume group " + longId + " is shown by its id: its name is longer than 123 characters.",
         "Its name is longer than 123 characters: nothing is run on it.", disks[4],
         "Its volume group's name is longer than 123 characters: nothing is run on it."},
        {far, "Volume group " + far + " belongs to host other: lvm2 changes it only there.",
         "It belongs to host other: lvm2 changes it only there.", disks[2],
         "Its volume group belongs to another host: lvm2 changes it only there."},
        {out, "Volume group " + out + " is exported: lvm2 changes it only once it is imported.",
         "It is exported: lvm2 changes it only once it is imported.", disks[3],
         "Its volume group is exported: lvm2 changes it only once it is imported."},
    };
    const std::string details =
        m_Web.Script("var out = []; g_App.disks.forEach(function (d) {"
                     " d.sections.forEach(function (s) { if (s.group) out.push(s.detail); }); });"
                     " return out.join('|');");
    for (const auto& group : marked)
        EXPECT_NE(details.find(group.Bars), std::string::npos) << details;
    EXPECT_NE(details.find("The server did not read volume group " + vg + " whole: the extents of this physical volume,"),
              std::string::npos)
        << details;
    // lvm2 finds the member allocatable; the bar shows the whole device, as large as lvm2 says, as
    // not read.
    std::istringstream report(
        m_Sandbox->Lvm({"pvs", "--noheadings", "--units", "b", "--nosuffix", "-o", "pv_attr,dev_size", a}).out);
    std::string attributes, deviceBytes;
    report >> attributes >> deviceBytes;
    EXPECT_EQ(attributes.substr(0, 1), "a") << attributes;
    EXPECT_EQ(m_Web.Script("var out = []; g_App.disks.forEach(function (d) { d.sections.forEach(function (s) {"
                           " if (s.group === " +
                           JsonText(vg) + ") out.push(s.label + ' ' + s.bytes); }); }); return out.join('|');"),
              "Not read " + deviceBytes);

    const std::string groups =
        std::string(kTopLayer) +
        "var out = []; top.querySelectorAll('select[name=vg] option').forEach("
        "function (o) { out.push(o.textContent.trim().split(/\\s+/)[0]); }); return out.join(' ');";
    const std::string why = std::string(kTopLayer) + "var t = top.querySelector('.notice-text');"
                                                     " return t && !t.closest('.row').hidden ? t.textContent : '';";
    for (const char* menu : {"vg-delete", "vg-reduce", "vg-rename", "vg-change", "lv-create", "vg-backup"}) {
        Menu(menu);
        EXPECT_EQ(m_Web.Script(groups), sound) << menu;
        if (std::string(menu) == "vg-backup") {
            Fill("mode", "0");
            Fill("mode", "1");
        }
        const std::string said = m_Web.Script(why);
        for (const auto& group : marked)
            EXPECT_NE(said.find(group.Name + ": " + group.Why), std::string::npos) << menu << ": " << said;
        CloseDialogs();
    }

    Menu("pv-change");
    EXPECT_EQ(m_Web.Script(std::string(kTopLayer) +
                           "var out = []; top.querySelectorAll('select[name=pv] option').forEach("
                           "function (o) { out.push(o.textContent.trim().split(/\\s+/)[0]); }); return out.join(' ');"),
              b);
    const std::string refused = m_Web.Script(why);
    for (const auto& group : marked)
        EXPECT_NE(refused.find(group.Member + ": " + group.MemberWhy), std::string::npos) << refused;
}

namespace {

std::string FileText(const std::string& path);
void EditVolume(std::string& text, const std::string& name, const std::function<void(std::string&)>& edit);

// Group vg on shown and lost with 1-extent volumes (written with vgcfgrestore, as lvm2 cannot make
// thin pools here): span, one extent on each; pool, a thin pool whose hidden parts are both on lost;
// half, a thin pool whose data is on shown and whose metadata is on lost.
void PartlyMissingGroup(LvmSandbox& box, const std::string& vg, const std::string& shown, const std::string& lost)
{
    ASSERT_EQ(box.Lvm({"vgcreate", "-q", "-s", "4m", vg, shown, lost}).status, 0);
    ASSERT_EQ(box.Lvm({"lvcreate", "-q", "-an", "-Zn", "-y", "-l2", "-n", "span", vg, shown + ":0-0", lost + ":0-0"}).status,
              0);
    // Each hidden part: the name it is made with, its name, its device.
    const std::vector<std::array<std::string, 3>> parts = {{"pdat", "pool_tdata", lost},
                                                           {"pmet", "pool_tmeta", lost},
                                                           {"hdat", "half_tdata", shown},
                                                           {"hmet", "half_tmeta", lost}};
    for (const auto& part : parts)
        ASSERT_EQ(box.Lvm({"lvcreate", "-q", "-an", "-Zn", "-y", "-l1", "-n", part[0], vg, part[2]}).status, 0);
    const std::string file = box.Dir() + "/" + vg + ".vg";
    ASSERT_EQ(box.Lvm({"vgcfgbackup", "-q", "-f", file, vg}).status, 0);
    std::string text = FileText(file), records;
    for (const auto& part : parts) {
        EditVolume(text, part[0], [&](std::string& section) {
            section.replace(2, part[0].size(), part[1]);
            section = std::regex_replace(section, std::regex(", \"VISIBLE\""), "");
        });
    }
    for (const std::string pool : {"pool", "half"}) {
        records += pool + " {\nid = \"PoPoPo-0000-0000-0000-0000-0000-" + pool + "00\"\n"
                   "status = [\"READ\", \"WRITE\", \"VISIBLE\"]\nflags = []\nsegment_count = 1\n"
                   "segment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"thin-pool\"\n"
                   "metadata = \"" + pool + "_tmeta\"\npool = \"" + pool + "_tdata\"\ntransaction_id = 0\n"
                   "chunk_size = 128\ndiscards = \"passdown\"\nzero_new_blocks = 1\n}\n}\n";
    }
    const size_t end = text.rfind("\t}\n\n}");
    ASSERT_NE(end, std::string::npos) << text;
    text.insert(end, records);
    std::ofstream(file, std::ios::trunc) << text;
    LvmSandbox::Result restored = box.Lvm({"vgcfgrestore", "-q", "--force", "-f", file, vg});
    ASSERT_EQ(restored.status, 0) << restored.err << text;
}

}  // namespace

// A member on no disk the page shows (here its disk is not attached): the bars of its group say it
// is missing, and Remove PV names it by its id, in its list and in its question, never by lvm2's key
// for it in the metadata. A volume partly on such a member is marked partial where the bars show it,
// as lvm2 marks it; one wholly on it is named, as the volume its hidden parts belong to.
TEST_F(WizardSafetyBrowser, AMemberOnNoDiskShownIsNamedByItsIdAndMarkedOnItsGroupsBars)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    const std::string a = m_Sandbox->NewLoop(32ull << 20), gone = m_Sandbox->NewLoop(32ull << 20);
    const std::string b = m_Sandbox->NewLoop(32ull << 20), lost = m_Sandbox->NewLoop(32ull << 20);
    const std::string vg = "lostpv" + std::to_string(getpid()), partVg = "partvg" + std::to_string(getpid());
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", "-q", a, gone, b, lost}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "4m", vg, a, gone}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-q", "-an", "-Zn", "-y", "-l2", "-n", "data", vg, a}).status, 0);
    const std::string goneId = Trim(m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "pv_uuid", gone}).out);
    ASSERT_FALSE(goneId.empty());
    PartlyMissingGroup(*m_Sandbox, partVg, b, lost);
    if (HasFatalFailure())
        return;
    // Without its member, lvm2 marks partial the volumes with extents on it (the 9th attribute).
    m_Sandbox->DetachLoop(lost);
    std::istringstream listed(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "lv_name,lv_attr", partVg}).out);
    std::string name, attributes, partialToLvm;
    while (listed >> name >> attributes)
        partialToLvm += attributes.size() > 8 && attributes[8] == 'p' ? name + " " : "";
    EXPECT_EQ(partialToLvm, "half pool span ");
    SKIP_UNLESS_OPEN(std::vector<std::string>({a, b}));

    const std::string details = m_Web.Script("var out = []; g_App.disks.forEach(function (d) {"
                                             " d.sections.forEach(function (s) { if (s.group) out.push(s.detail); }); });"
                                             " return out.join('|');");
    EXPECT_NE(details.find("Volume group " + vg + " is missing physical volume(s) " + goneId + ": "), std::string::npos)
        << details;
    // Of those, the bars mark partial the ones they draw a part of (on their sub line and in their
    // details), and name the one they draw nothing of; a volume wholly on members shown is neither.
    // Each volume drawn: its name, sub line, whether its details carry the mark, and "mounted" when
    // they name its mount point.
    const std::string mark = "Partial: part of it lies on a missing member, which no bar shows.";
    const std::string drawn = "var out = []; g_App.disks.forEach(function (d) { d.sections.forEach(function (s) {"
                              " if (s.lv) out.push(s.label + ' ' + s.sub + ' ' + (s.detail.indexOf(" +
                              JsonText(mark) +
                              ") >= 0) + (s.detail.split('\\n').indexOf('/mnt/' + s.label) >= 0 ?"
                              " ' mounted' : '')); }); }); return out.sort().join('|');";
    EXPECT_EQ(m_Web.Script(drawn), "data  false|half Partial true|span Partial true");
    // Mounted, a partial volume keeps its mark beside its mount point. This kernel mounts no volume:
    // the page's mount table gets the entries the server's list would give (by device-mapper node).
    const std::pair<std::string, std::string> mounts[] = {{vg + "-data", "/mnt/data"}, {partVg + "-half", "/mnt/half"}};
    for (const auto& [node, point] : mounts)
        m_Web.Script("g_Model.mounts[" + JsonText("/dev/mapper/" + node) + "] = " + JsonText(point) + "; return '';");
    m_Web.Script("g_App.disks = BuildDisks(g_Model); return '';");
    EXPECT_EQ(m_Web.Script(drawn),
              "data /mnt/data false mounted|half Partial, /mnt/half true mounted|span Partial true");
    EXPECT_NE(details.find("Volume group " + partVg + " holds volume(s) that lie on missing physical volumes alone, so "
                           "no bar shows them: pool (4.00 MiB, on a missing member)."),
              std::string::npos)
        << details;
    EXPECT_EQ(details.find("Volume group " + vg + " holds volume(s)"), std::string::npos) << details;

    Menu("vg-reduce");
    const std::string offered = Offered(m_Web);
    EXPECT_EQ(Named(offered, goneId), 1) << offered;
    EXPECT_EQ(Named(offered, a), 1) << offered;
    EXPECT_EQ(offered.find("pv1"), std::string::npos) << offered;
    Tick(goneId);
    Ok();
    EXPECT_EQ(Asked("Remove " + goneId + " from the volume group " + vg + "?"),
              "Remove " + goneId + " from the volume group " + vg + "?");
}

// A member whose disk is gone (detached, out of lvm2's filter): the volume wholly on it is named on
// its group's bars, as large as lvm2 lists it; Remove PV names that volume and sends nothing; Change
// VG of its group runs; once no volume uses it, Remove PV takes it out as lvm2 does. lvm2's reports
// say each.
TEST_F(WizardSafetyBrowser, AMissingMemberIsRemovedOnceNoVolumeUsesItAndItsGroupChanges)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    const std::string a = m_Sandbox->NewLoop(32ull << 20), gone = m_Sandbox->NewLoop(32ull << 20);
    const std::string vg = "walkm" + std::to_string(getpid());
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", "-q", a, gone}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "4m", vg, a, gone}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-q", "-an", "-Zn", "-y", "-l2", "-n", "data", vg, a}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-q", "-an", "-Zn", "-y", "-l1", "-n", "held", vg, gone}).status, 0);
    const std::string goneId = Trim(m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "pv_uuid", gone}).out);
    ASSERT_FALSE(goneId.empty());
    m_Sandbox->DetachLoop(gone);
    auto vgs = [&](const char* fields) {
        return Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", fields, vg}).out);
    };
    ASSERT_EQ(vgs("pv_count"), "2");
    const std::string heldSize =
        Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "--units", "m", "--nosuffix", "-o", "lv_size", vg + "/held"}).out);
    SKIP_UNLESS_OPEN(std::vector<std::string>({a}));
    WatchOperations();
    const std::string details = "var out = []; g_App.disks.forEach(function (d) {"
                                " d.sections.forEach(function (s) { if (s.group) out.push(s.detail); }); });"
                                " return out.join('|');";
    const std::string shown = m_Web.Script(details);
    EXPECT_NE(shown.find("Volume group " + vg + " holds volume(s) that lie on missing physical volumes alone, so no "
                         "bar shows them: held (" + heldSize + " MiB, on a missing member)."),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("data ("), std::string::npos) << shown;

    Refused({"vg-reduce", {}, goneId, "Physical volume " + goneId + " is missing and still used by volume(s) held: "});
    EXPECT_EQ(SentOperations(), "");
    CloseDialogs();

    Menu("vg-change");
    Fill("add", "pagetag");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(vgs("vg_tags"), "pagetag");
    // Another administrator removes the volume on the missing member; the reload shows it gone.
    ASSERT_EQ(m_Sandbox->Lvm({"lvremove", "-q", "-y", vg + "/held"}).status, 0);
    CloseAndReload();
    EXPECT_EQ(m_Web.Script(details).find("held ("), std::string::npos);

    Menu("vg-reduce");
    Tick(goneId);
    Ok();
    EXPECT_EQ(Asked("Remove " + goneId + " from the volume group " + vg + "?"),
              "Remove " + goneId + " from the volume group " + vg + "?");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(vgs("pv_count"), "1");
    EXPECT_EQ(vgs("lv_count"), "1");
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "vg_name", a}).out), vg);
}

TEST_F(WizardSafetyBrowser, ResizeKeepsToTheHintAndChangePVKeepsWhatWasNotTouched)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string first = m_Sandbox->NewLoop(64ull << 20), second = m_Sandbox->NewLoop(32ull << 20),
                orphan = m_Sandbox->NewLoop(16ull << 20);
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", "-q", orphan}).status, 0);
    // Group names are seen in the /dev shared with other runs: this one is the run's own.
    const std::string vg = "safevg" + std::to_string(getpid());
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "4m", vg, first, second}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-q", "-an", "-Zn", "-L", "44m", "-n", "data", vg, first}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"pvchange", "-q", "-x", "n", second}).status, 0);
    auto pvState = [&](const std::string& device) {
        return Trim(m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "pv_attr,pv_tags", device}).out);
    };
    ASSERT_EQ(pvState(second), "u--");
    SKIP_UNLESS_OPEN(std::vector<std::string>({first, second, orphan}));

    // 37 MiB is 10 extents of 4 MiB: a shrink of the 44 MiB volume to the 40 MiB the hint shows,
    // asked first. Cancel sends nothing and leaves the wizard as it was.
    WatchOperations();
    Menu("lv-change");
    Fill("size", "37");
    EXPECT_EQ(Hint().find("New size 40.0 MiB (10 extent(s) of 4.00 MiB);"), 0u) << Hint();
    Ok();
    const std::string shrink =
        "Shrink the logical volume " + vg + "/data from 44.0 MiB to 40.0 MiB? Data past the new end is lost.";
    EXPECT_EQ(Asked(shrink), shrink);
    Cancel();
    EXPECT_EQ(TopTitle("Change LV"), "Change LV");
    EXPECT_EQ(m_Web.Script(std::string(kTopLayer) + "return top.querySelector('form').elements.size.value;"), "37");
    EXPECT_EQ(SentOperations(), "");
    EXPECT_EQ(Lvs(vg), "44.00");
    Ok();
    EXPECT_EQ(Asked(shrink), shrink);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Lvs(vg), "40.00");
    CloseAndReload();

    // A growth to a size between extents gets the extent the hint shows, without a question.
    Menu("lv-change");
    Fill("size", "41");
    EXPECT_EQ(Hint().find("New size 44.0 MiB (11 extent(s) of 4.00 MiB);"), 0u) << Hint();
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Lvs(vg), "44.00");
    CloseAndReload();

    // Change PV shows each volume's allocation as it is, following the choice; a volume in no group
    // is offered no tags (lvm2 keeps none for it). A tag alone sends no allocation change and
    // leaves the allocation off.
    const std::string offered = std::string(kTopLayer) + "var f = top.querySelector('form'); return ["
                                                         "!f.elements.add.closest('.row').hidden,"
                                                         " !f.elements.remove.closest('.row').hidden,"
                                                         " !document.getElementById('pv-orphan-note').hidden].join(' ');";
    Menu("pv-change");
    Choose("pv", orphan);
    EXPECT_EQ(m_Web.Script(offered), "false false true");
    Choose("pv", first);
    EXPECT_EQ(AllocatableShown(), "true");
    EXPECT_EQ(m_Web.Script(offered), "true true false");
    Choose("pv", second);
    EXPECT_EQ(AllocatableShown(), "false");
    Fill("add", "blue");
    m_Web.Script("window.g_Bodies = []; var real = window.sendRequest; window.sendRequest = function (m, b) {"
                 " if (m === '_108') g_Bodies.push(b); return real.apply(this, arguments); }; return '';");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    // The body's change mask and allocation flag: the tag bit alone.
    EXPECT_EQ(m_Web.Script("return g_Bodies.map(function (b) { var f = b.split(','); return f[2] + ' ' + f[4]; })"
                           ".join('|');"),
              "16 0");
    EXPECT_EQ(pvState(second), "u--  blue");
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "pv_attr", first}).out), "a--");
}

namespace {

std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The section of the volume in a group's metadata text, edited in place.
void EditVolume(std::string& text, const std::string& name, const std::function<void(std::string&)>& edit)
{
    const size_t start = text.find("\t\t" + name + " {\n");
    ASSERT_NE(start, std::string::npos) << name;
    const size_t end = text.find("\n\t\t}\n", start);
    ASSERT_NE(end, std::string::npos) << name;
    std::string section = text.substr(start, end - start);
    edit(section);
    text.replace(start, end - start, section);
}

// Group vg on the device with 1-extent volumes data, s1, s2 and keep, for kind 3 t1, t2 and a
// pool's two hidden parts, for kind 4 a cache pool with its hidden parts and data's hidden origin;
// the kind chooses what lvm2 is then told they are (it cannot make snapshots, thin volumes or
// caches here: the metadata is written with vgcfgrestore): 1 makes s1 a snapshot of data, 2 makes
// s1 and s2 snapshots of data, 3 makes t1 and t2 thin volumes of a pool, 4 caches data by cpool.
void DependentsGroup(LvmSandbox& box, const std::string& vg, const std::string& device, int kind)
{
    ASSERT_EQ(box.Lvm({"vgcreate", "-q", "-s", "4m", vg, device}).status, 0);
    std::vector<std::string> volumes = {"data", "s1", "s2", "keep"};
    if (kind == 3)
        volumes.insert(volumes.end(), {"t1", "t2", "tdat", "tmet"});
    if (kind == 4)
        volumes.insert(volumes.end(), {"cpool", "cdat", "cmet", "corg"});
    for (const std::string& name : volumes)
        ASSERT_EQ(box.Lvm({"lvcreate", "-q", "-an", "-Zn", "-y", "-l1", "-n", name, vg}).status, 0);
    const std::string file = box.Dir() + "/" + vg + ".vg";
    ASSERT_EQ(box.Lvm({"vgcfgbackup", "-q", "-f", file, vg}).status, 0);
    std::string text = FileText(file), records;
    const std::vector<std::string> snapshots = kind == 1 ? std::vector<std::string>{"s1"}
                                               : kind == 2 ? std::vector<std::string>{"s1", "s2"}
                                                           : std::vector<std::string>{};
    for (size_t i = 0; i < snapshots.size(); ++i) {
        records += "snapshot" + std::to_string(i) + " {\nid = \"SnSnSn-0000-0000-0000-0000-0000-00000" +
                   std::to_string(i) + "\"\nstatus = [\"READ\", \"WRITE\"]\nflags = []\nsegment_count = 1\n"
                   "segment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"snapshot\"\nchunk_size = 8\n"
                   "origin = \"data\"\ncow_store = \"" + snapshots[i] + "\"\n}\n}\n";
    }
    if (kind == 3) {
        for (const char* part : {"tdat", "tmet"}) {
            EditVolume(text, part, [&](std::string& section) {
                section.replace(2, 4, std::string(part) == "tdat" ? "pool_tdata" : "pool_tmeta");
                section = std::regex_replace(section, std::regex(", \"VISIBLE\""), "");
            });
        }
        for (const char* thin : {"t1", "t2"}) {
            EditVolume(text, thin, [&](std::string& section) {
                section = std::regex_replace(section, std::regex("type = \"striped\"[^]*\\]"),
                                             "type = \"thin\"\nthin_pool = \"pool\"\ntransaction_id = 0\n"
                                             "device_id = " + std::string(thin + 1));
            });
        }
        records = "pool {\nid = \"PoPoPo-0000-0000-0000-0000-0000-000001\"\n"
                  "status = [\"READ\", \"WRITE\", \"VISIBLE\"]\nflags = []\nsegment_count = 1\n"
                  "segment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"thin-pool\"\n"
                  "metadata = \"pool_tmeta\"\npool = \"pool_tdata\"\ntransaction_id = 2\nchunk_size = 128\n"
                  "discards = \"passdown\"\nzero_new_blocks = 1\n}\n}\n";
    }
    if (kind == 4) {
        const std::vector<std::pair<std::string, std::string>> parts = {
            {"cdat", "cpool_cdata"}, {"cmet", "cpool_cmeta"}, {"corg", "data_corig"}, {"cpool", "cpool"}};
        for (const auto& names : parts) {
            const std::string& made = names.first;
            const std::string& part = names.second;
            EditVolume(text, made, [&](std::string& section) {
                section.replace(2, made.size(), part);
                section = std::regex_replace(section, std::regex(", \"VISIBLE\""), "");
                if (part == "cpool") {
                    section = std::regex_replace(section, std::regex("type = \"striped\"[^]*\\]"),
                                                 "type = \"cache-pool\"\ndata = \"cpool_cdata\"\n"
                                                 "metadata = \"cpool_cmeta\"\nchunk_size = 128\n"
                                                 "cache_mode = \"writethrough\"\npolicy = \"smq\"");
                }
            });
        }
        EditVolume(text, "data", [&](std::string& section) {
            section = std::regex_replace(section, std::regex("type = \"striped\"[^]*\\]"),
                                         "type = \"cache\"\ncache_pool = \"cpool\"\norigin = \"data_corig\"");
        });
    }
    const size_t end = text.rfind("\t}\n\n}");
    ASSERT_NE(end, std::string::npos) << text;
    text.insert(end, records);
    text = std::regex_replace(text, std::regex("seqno = [0-9]+"), "seqno = 50");
    std::ofstream(file, std::ios::trunc) << text;
    LvmSandbox::Result restored = box.Lvm({"vgcfgrestore", "-q", "--force", "-f", file, vg});
    ASSERT_EQ(restored.status, 0) << restored.err << text;
}

}  // namespace

// Delete LV of an origin, of a thin pool or of a cached volume names in its question every
// snapshot (with its record), thin volume or cache that goes with it, one as many, and removes
// exactly what it named: each of those first, then the volume chosen. Nothing it did not name
// goes, and a pool never goes before its thin volumes.
TEST_F(WizardSafetyBrowser, DeleteLVNamesEverythingThatGoesWithTheVolume)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    const std::string run = std::to_string(getpid());
    struct Case {
        const char* name;
        std::string vg;
        int kind;
        const char* chosen;
    };
    const std::vector<Case> cases = {
        {"origin with one snapshot", "snapone" + run, 1, "data"},
        {"origin with two snapshots", "snaptwo" + run, 2, "data"},
        {"thin pool with two thin volumes", "thinpool" + run, 3, "pool"},
        {"cached volume", "cached" + run, 4, "data"},
    };
    std::vector<std::string> disks;
    for (const Case& c : cases) {
        disks.push_back(m_Sandbox->NewLoop(64ull << 20));
        DependentsGroup(*m_Sandbox, c.vg, disks.back(), c.kind);
    }
    SKIP_UNLESS_OPEN(disks);
    // Every member is shown: no volume is named as on missing members or marked partial, not even a
    // thin volume, which has no extents of its own.
    const std::string bars = m_Web.Script("var out = []; g_App.disks.forEach(function (d) {"
                                          " d.sections.forEach(function (s) { if (s.group) out.push(s.sub, s.detail); }); });"
                                          " return out.join('|');");
    EXPECT_EQ(bars.find("missing"), std::string::npos) << bars;
    EXPECT_EQ(bars.find("Partial"), std::string::npos) << bars;
    auto names = [&](const std::string& vg) {
        const std::string listed =
            Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "lv_name", "--sort", "lv_name", vg}).out);
        return std::regex_replace(listed, std::regex("\\s+"), " ");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string v = c.vg + "/";
        const std::string with = c.kind == 1   ? v + "s1, " + v + "snapshot0"
                                 : c.kind == 2 ? v + "s1, " + v + "s2, " + v + "snapshot0, " + v + "snapshot1"
                                 : c.kind == 3 ? v + "t1, " + v + "t2"
                                               : v + "cpool";
        const std::string question = "Delete the logical volume(s) " + v + c.chosen + ", " + with + "? " + with +
                                     " cannot stay without a volume chosen (snapshots of it and their records, thin"
                                     " volumes of its pool, its cache) and go too. Everything stored on them is lost.";
        Menu("lv-delete");
        EXPECT_EQ(Tick(v + c.chosen), "1");
        Ok();
        EXPECT_EQ(Asked(question), question);
        Ok();
        Finished();
        const std::string left = names(c.vg);
        if (c.kind == 1) {
            EXPECT_EQ(left, "keep s2") << Operations();
        } else if (c.kind == 2) {
            EXPECT_EQ(left, "keep") << Operations();
        } else if (c.kind == 4) {
            EXPECT_EQ(left, "keep s1 s2") << Operations();
        } else {
            // lvm2 here removes no thin volume (its pool cannot be activated); whatever it removes,
            // the pool goes last.
            EXPECT_TRUE(left == "data keep s1 s2" || left == "data keep pool s1 s2 t1 t2" ||
                        left == "data keep pool s1 s2 t1" || left == "data keep pool s1 s2 t2")
                << left << " " << Operations();
        }
        CloseAndReload();
    }
}

// A restore takes every volume of the group with it: the page names them all in its request, the
// hidden parts of a thin pool too, by id with the size it showed, after the number it showed.
TEST_F(WizardSafetyBrowser, ARestoreNamesEveryVolumeOfTheGroupItsPageShowed)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    const std::string vg = "restored" + std::to_string(getpid());
    const std::string disk = m_Sandbox->NewLoop(64ull << 20);
    DependentsGroup(*m_Sandbox, vg, disk, 3);
    const std::string file = m_Sandbox->Dir() + "/" + vg + ".backup";
    ASSERT_EQ(m_Sandbox->Lvm({"vgcfgbackup", "-q", "-f", file, vg}).status, 0);
    SKIP_UNLESS_OPEN({disk});

    // The body is caught before it is sent.
    CatchBodies("_111");
    RestoreFrom(file);
    const std::string question = RestoreQuestion(vg, file);
    EXPECT_EQ(Asked(question), question);
    Ok();
    Finished();
    const std::string body = m_Web.Script("return g_Bodies.join('|');");

    // Restore, the name's 129 units, the path's 256, the number, then the list of volumes.
    const size_t list = body.find('[');
    ASSERT_NE(list, std::string::npos) << body;
    std::vector<std::string> fields;
    std::stringstream head(body.substr(1, list - 1));
    for (std::string field; std::getline(head, field, ',');)
        fields.push_back(field);
    ASSERT_EQ(fields.size(), 1u + 129 + 256 + 1) << body.substr(0, 80);
    EXPECT_EQ(fields.front(), "0");
    const unsigned seqno = std::stoul(Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", "vg_seqno", vg}).out));
    EXPECT_EQ(fields.back(), std::to_string(seqno & 0xFFFF));
    // Each entry {id,bytes}: the volume's id and its size as the page showed it.
    std::vector<std::string> named;
    const std::regex entry("\\{\\{([0-9,]+)\\},([0-9]+)\\}");
    for (auto it = std::sregex_iterator(body.begin() + static_cast<long>(list), body.end(), entry);
         it != std::sregex_iterator(); ++it) {
        std::string text;
        std::stringstream units((*it)[1].str());
        for (std::string unit; std::getline(units, unit, ',') && unit != "0";)
            text += static_cast<char>(std::stoi(unit));
        named.push_back(text + " " + (*it)[2].str());
    }
    EXPECT_EQ(body.substr(body.size() - 2), "]}");
    std::sort(named.begin(), named.end());
    std::vector<std::string> volumes;
    std::stringstream reported(
        m_Sandbox->Lvm({"lvs", "-a", "--noheadings", "--units", "b", "--nosuffix", "-o", "lv_uuid,lv_size", vg}).out);
    for (std::string uuid, bytes; reported >> uuid >> bytes;)
        volumes.push_back(uuid + " " + bytes);
    std::sort(volumes.begin(), volumes.end());
    EXPECT_EQ(volumes.size(), 9u) << "with the pool's hidden data and metadata";
    EXPECT_EQ(named, volumes);
}

// A restore asks naming all it does to the group as the page shows it, each volume matched to the
// file's by id: the volume made since the backup goes, the one grown since shrinks back (from what to
// what), and the one removed since comes back. A volume renamed since is the file's own, and a new one
// under the file's name goes (by name, the renamed one would seem to go and the new one to shrink).
// The page then sends every volume with its size, and the restore runs.
TEST_F(WizardSafetyBrowser, ARestoreAsksNamingWhatItShrinksAndBringsBack)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    const std::string run = std::to_string(getpid());
    struct Row {
        const char* name;
        std::string vg;
        std::vector<std::string> made;                // 4 MiB each, before the backup
        std::vector<std::vector<std::string>> since;  // lvm2's changes since ("%" for the group)
        std::string lost, shrunk, back, after;
    };
    const std::vector<Row> rows = {
        {"grown, removed and made since",
         "grown" + run,
         {"keep1", "old"},
         {{"lvextend", "-L8m", "%/keep1"},
          {"lvremove", "-y", "%/old"},
          {"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "new", "%"}},
         "new",
         "keep1 from 8.00 MiB to 4.00 MiB",
         "old",
         "keep1=4.00\nold=4.00\n"},
        {"renamed, its name taken by a larger one",
         "renamed" + run,
         {"data"},
         {{"lvrename", "%", "data", "data2"}, {"lvcreate", "-an", "-Zn", "-y", "-L8m", "-n", "data", "%"}},
         "data",
         "",
         "",
         "data=4.00\n"},
    };
    std::vector<std::string> disks;
    for (const Row& row : rows) {
        disks.push_back(m_Sandbox->NewLoop(64ull << 20));
        ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", "-y", disks.back()}).status, 0);
        ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-s", "4m", row.vg, disks.back()}).status, 0);
        for (const std::string& name : row.made)
            ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", name, row.vg}).status, 0);
        const std::string file = m_Sandbox->Dir() + "/" + row.vg + ".backup";
        ASSERT_EQ(m_Sandbox->Lvm({"vgcfgbackup", "-q", "-f", file, row.vg}).status, 0);
        for (std::vector<std::string> change : row.since) {
            for (std::string& word : change)
                word = std::regex_replace(word, std::regex("%"), row.vg);
            ASSERT_EQ(m_Sandbox->Lvm(change).status, 0) << change.front();
        }
    }
    SKIP_UNLESS_OPEN(disks);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = m_Sandbox->Dir() + "/" + row.vg + ".backup";
        RestoreFrom(file);
        const std::string question = RestoreQuestion(row.vg, file, row.lost, row.shrunk, row.back);
        EXPECT_EQ(Asked(question), question);
        Ok();
        EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
        std::string sizes = m_Sandbox
                                ->Lvm({"lvs", "--noheadings", "--units", "m", "--nosuffix", "--separator", "=", "-o",
                                       "lv_name,lv_size", row.vg})
                                .out;
        sizes.erase(std::remove(sizes.begin(), sizes.end(), ' '), sizes.end());
        EXPECT_EQ(sizes, row.after);
        CloseAndReload();
    }
}

// A group extended outside onto a disk lvm2 scans and the server was not given: Create LV and a
// restore are each refused with the line that names the disk and where to add it, and nothing is
// run. Once the disk is added
// under Setting, Attached Devices, the reloaded page's Create LV runs.
TEST_F(WizardSafetyBrowser, AGroupOnADiskTheServerDoesNotHoldRunsOnceTheDiskIsAttached)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    const std::string a = m_Sandbox->NewLoop(32ull << 20), h = m_Sandbox->NewLoop(32ull << 20);
    const std::string vg = "unheld" + std::to_string(getpid());
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", "-q", a, h}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "4m", vg, a}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-q", "-an", "-Zn", "-y", "-l2", "-n", "data", vg, a}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgextend", "-q", vg, h}).status, 0);
    const std::string file = m_Sandbox->Dir() + "/" + vg + ".backup";
    ASSERT_EQ(m_Sandbox->Lvm({"vgcfgbackup", "-q", "-f", file, vg}).status, 0);
    SKIP_UNLESS_OPEN(std::vector<std::string>({a}));

    auto create = [&] {
        Menu("lv-create");
        Fill("name", "late");
        Fill("size", "4");
        Fill("active", "0");
        Ok();
        return Finished();
    };
    EXPECT_EQ(create(), "All operation(s) finished, 1 operation(s) fail.") << Operations();
    const std::string unheld =
        "lvm2 reads it from " + h + " too, a disk the server does not hold: add it under Setting, Attached Devices";
    EXPECT_NE(Operations().find(unheld), std::string::npos) << Operations();
    EXPECT_EQ(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "lv_name", vg + "/late"}).status, 5) << "nothing was made";
    CloseAndReload();
    // The restore says the same.
    const std::string seqno = Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", "vg_seqno", vg}).out);
    RestoreFrom(file);
    const std::string question = RestoreQuestion(vg, file);
    EXPECT_EQ(Asked(question), question);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished, 1 operation(s) fail.") << Operations();
    EXPECT_NE(Operations().find(unheld), std::string::npos) << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", "vg_seqno", vg}).out), seqno) << "nothing was run";
    CloseAndReload();

    m_Web.Script("AttachedDevicesDialog(); return '';");
    m_Web.Script("var m = document.querySelector('#device-dialog .dlg-msg'); m.textContent = '-';"
                 " document.getElementById('device-input').value = " +
                 JsonText(h) + "; document.getElementById('device-add').click(); return '';");
    m_Web.WaitFor("var t = document.querySelector('#device-dialog .dlg-msg').textContent;"
                  " return t && t !== '-' ? 'said' : '';",
                  "said");
    m_Web.Script("window.g_Marker = 1; layer.closeAll(); return '';");
    m_Web.WaitFor("return window.g_Marker ? 'old' : 'new';", "new");
    ASSERT_TRUE(Shown(30));
    EXPECT_EQ(create(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "lv_name", vg + "/late"}).status, 0);
}
