// The index page in headless Chromium against the real server on 127.0.0.1: the disk bars of a
// loop-device fixture, the wizards changing the system (checked with the lvm tools), the operation
// queue, the path dialog's batches and the settings dialogs' refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <memory>

#include "IndexPage.h"

using namespace orbktest;

namespace {

class IndexBrowser : public IndexPage {};

}  // namespace

TEST_F(IndexBrowser, DiskBarsWizardsAndTheOperationQueue)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string gpt = m_Sandbox->NewLoop(64ull << 20);
    std::string whole = m_Sandbox->NewLoop(32ull << 20);
    std::string bare = m_Sandbox->NewLoop(16ull << 20);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", gpt}, "label: gpt\n,16MiB\n,24MiB\n").status, 0);
    AddPartitions(*m_Sandbox, gpt, 2);
    if (!Open({gpt, whole, bare})) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }

    // The fixture's disks as bars: the two partitions, and the disks without a table as such.
    std::string sections = SectionTexts();
    EXPECT_EQ(SectionsNamed(sections, "kind-partition", gpt + "p1"), 1) << sections;
    EXPECT_EQ(SectionsNamed(sections, "kind-partition", gpt + "p2"), 1) << sections;
    EXPECT_NE(sections.find("kind-whole:" + bare + " 16.0 MiB No partition table"), std::string::npos) << sections;
    EXPECT_EQ(m_Web.Script("return document.getElementById('title').textContent;"), "Orbisk Remote");

    bool lvm = m_Web.Script("return String(GenerateFilter).indexOf('Forbid4LVM') < 0 ? 'yes' : 'no';") == "yes";
    if (!lvm)
        GTEST_SKIP() << "the back end does not offer the LVM services on this branch; disk bars checked";

    // Create PV on both partitions and the whole disk.
    Menu("pv-create");
    EXPECT_EQ(Tick(gpt + "p1"), "1");
    EXPECT_EQ(Tick(gpt + "p2"), "1");
    EXPECT_EQ(Tick(whole), "1");
    Ok();
    const std::string labelled =
        "Create a physical volume on " + gpt + "p1, " + gpt + "p2, " + whole + "? All data on the device(s) is lost.";
    EXPECT_EQ(Asked(labelled), labelled);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    std::string pvs = m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "pv_name"}).out;
    EXPECT_EQ(Named(pvs, gpt + "p1"), 1) << pvs;
    EXPECT_EQ(Named(pvs, whole), 1) << pvs;
    CloseAndReload();
    sections = SectionTexts();
    EXPECT_EQ(SectionsNamed(sections, "kind-orphan", gpt + "p1"), 1) << sections;

    // Create VG of the first partition and the whole disk. lvm refuses a group name that /dev holds
    // already, and /dev is shared with the runs beside this one: the name is this run's own.
    const std::string vg = "webvg" + std::to_string(getpid());
    Menu("vg-create");
    Fill("name", vg);
    EXPECT_EQ(Tick(gpt + "p1"), "1");
    EXPECT_EQ(Tick(whole), "1");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", "vg_name,pv_count"}).out), vg + "   2");
    CloseAndReload();
    sections = SectionTexts();
    EXPECT_NE(sections.find(vg), std::string::npos) << sections;

    // Create LV with a file system. The volume stays inactive (this kernel has no device-mapper), so
    // the path the format goes to, /dev/<group>/weblv, is made to lead to a spare loop device.
    std::string spare = m_Sandbox->NewLoop(32ull << 20);
    const std::string vgDir = "/dev/" + vg;
    mkdir(vgDir.c_str(), 0700);
    struct Cleanup {
        std::string dir;
        ~Cleanup()
        {
            unlink((dir + "/weblv").c_str());
            rmdir(dir.c_str());
        }
    } cleanup{vgDir};
    ASSERT_EQ(symlink(spare.c_str(), (vgDir + "/weblv").c_str()), 0);
    Menu("lv-create");
    // A linear volume has no stripe fields; the size it will get is shown in whole extents.
    EXPECT_EQ(m_Web.Script(std::string(kTopLayer) + "return String(top.querySelector('[name=count]').closest('label').hidden);"),
              "true");
    Fill("size", "10");
    EXPECT_NE(m_Web.Script("return document.getElementById('lv-size-hint').textContent;").find("12.0 MiB (3 extent(s) of 4.00 MiB)"),
              std::string::npos);
    Fill("name", "weblv");
    Fill("size", "12");
    Fill("active", "0");
    Fill("fs", "ext4");
    m_Web.Script("window.g_Polls = 0; var real = window.sendRequest; window.sendRequest = function (m) {"
                 " if (m === '_116') ++window.g_Polls; return real.apply(this, arguments); }; return '';");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    std::string operations = Operations();
    EXPECT_NE(operations.find("Operation 2 Format " + vgDir + "/weblvDone"), std::string::npos) << operations;
    EXPECT_NE(m_Web.Script("return String(window.g_Polls);"), "0");
    EXPECT_EQ(Trim(m_Sandbox->Run({"blkid", "-p", "-o", "value", "-s", "TYPE", spare}).out), "ext4");
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "--units", "m", "--nosuffix", "-o", "lv_name,lv_size"}).out),
              "weblv 12.00");
    CloseAndReload();

    // The main view: an orphan PV, the group's PVs with the volume and free space, a disk without a
    // table; sizes in the sections, each kind in the legend, and every bar inside its card.
    sections = SectionTexts();
    EXPECT_NE(sections.find("kind-simple:" + vg + "M weblv 12.0 MiB"), std::string::npos) << sections;
    EXPECT_EQ(SectionsNamed(sections, "kind-orphan", gpt + "p2"), 1) << sections;
    EXPECT_NE(sections.find("kind-pvfree:" + vg), std::string::npos) << sections;
    EXPECT_EQ(m_Web.Script("var out = []; document.querySelectorAll('.legend-entry').forEach(function (e) {"
                           " out.push(e.textContent.trim()); }); return out.join('|');"),
              "Simple|Stripe|Mirror|RAID|Thin|Cache|Snapshot|Partition|Extended partition|No partition table|Orphan PV|Free in group|"
              "Free, not allocatable|Member not read|Unallocated|Bad|M Metadata area");
    EXPECT_EQ(m_Web.Script("var colour = function (k) { var n = document.querySelector('.legend .kind-' + k);"
                           " return getComputedStyle(n).borderTopColor; };"
                           " return String(colour('orphan') !== colour('stripe') && colour('pvfree') !== colour('simple'));"),
              "true");
    const std::string barsInside = "var out = 'inside'; document.querySelectorAll('.disk-bar').forEach(function (bar) {"
                                   " var last = bar.lastElementChild; if (last && last.getBoundingClientRect().right >"
                                   " bar.getBoundingClientRect().right + 0.5) out = 'past ' + bar.parentNode.id; });"
                                   " return out;";
    EXPECT_EQ(m_Web.Script(barsInside), "inside");
    ASSERT_TRUE(m_Web.Screenshot(std::string(ORBK_BINARY_DIR) + "/index-main-view.png"));
    // A window low enough for a scrollbar: the bars still end inside their cards.
    m_Web.WindowSize(1280, 400);
    EXPECT_EQ(m_Web.WaitFor("return String(document.documentElement.scrollHeight > innerHeight);", "true"), "true");
    EXPECT_EQ(m_Web.WaitFor(barsInside, "inside"), "inside");
    m_Web.WindowSize(1280, 900);

    // What lvm would refuse, the wizards refuse first, saying why, and send nothing.
    WatchOperations();
    const std::string longName(124 - vg.size() + 1, 'x');
    const Refusal refusals[] = {
        {"lv-create", {{"name", "snapshot1"}, {"size", "4"}}, "",
         "LVM keeps names beginning with \"snapshot\" or \"pvmove\""},
        {"lv-create", {{"name", "weblv"}, {"size", "4"}}, "", "This volume group has a logical volume of this name already."},
        {"lv-create", {{"name", longName}, {"size", "4"}}, "", "A logical volume name in this group is 1 to "},
        {"lv-create", {{"name", "big"}, {"size", "1000"}}, "", "The volume needs 1000.0 MiB, but the group has only "},
        {"lv-create", {{"name", "wide"}, {"size", "4"}, {"type", "2"}, {"count", "3"}}, "",
         "The group has only 2 physical volume(s)"},
        {"lv-change", {{"size", "1000"}}, "", "The volume needs 988.0 MiB, but the group has only "},
        {"lv-rename", {{"name", "weblv"}}, "", "The new name is the current name."},
        {"vg-rename", {{"name", vg}}, "", "The new name is the current name."},
        {"vg-create", {{"name", vg}}, gpt + "p2", "There is a volume group of this name already."},
        {"vg-reduce", {}, gpt + "p1", gpt + "p1 still holds extents of logical volumes"},
    };
    for (const auto& r : refusals) {
        Refused(r);
        CloseDialogs();
    }
    EXPECT_EQ(SentOperations(), "");

    // A queue of three whose first fails: the other two still run, and the dialog shows all three
    // rows and its button (checked as the dialog closes). Both changes of the group name the sequence
    // number this one page load showed: the second follows only the first, our own.
    m_Web.Script("var group = g_Model.groups.filter(function (g) { return g.name === '" + vg + "'; })[0], seq = group.seqno;"
                 "var lv = group.lvs.filter(function (v) { return v.name === 'weblv'; })[0];"
                 "RunOperations(["
                 "{ method: '_103', body: '{' + IdRecord('no-such-group') + ',[]}', title: 'bad' },"
                 "{ method: '_113', body: '{' + [NameRecord('" + vg + "'), NameRecord('weblv'), NameRecord('lv2'), '[]', 0, "
                 "'[]', seq, IdRecord(lv.id)].join(',') + '}', title: 'rename lv' },"
                 "{ method: '_112', body: '{' + [NameRecord('" + vg + "'), NameRecord('vg2'), '[]', 0, '[]', seq, "
                 "IdRecord(group.id)].join(',') + '}', title: 'rename vg' }]); return '';");
    EXPECT_EQ(Finished(), "All operation(s) finished, 1 operation(s) fail.") << Operations();
    operations = Operations();
    EXPECT_NE(operations.find("Operation 1 badFail with the reason : "), std::string::npos) << operations;
    EXPECT_NE(operations.find("Operation 3 rename vgDone"), std::string::npos) << operations;
    EXPECT_EQ(m_Web.Script("var list = document.querySelector('#op-dialog .op-list'), r = list.getBoundingClientRect(),"
                           " d = document.getElementById('op-dialog').getBoundingClientRect();"
                           " return String(list.scrollHeight <= list.clientHeight && r.bottom <= d.bottom);"),
              "true");
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "vg_name,lv_name"}).out), "vg2 lv2");
    CloseAndReload();

    // Back up the group into a file typed into the path dialog.
    std::string backup = m_Sandbox->Dir() + "/vg2.backup";
    auto typePath = [&](const std::string& path) {
        m_Web.WaitFor("return String(document.querySelectorAll('#file-list li').length > 0);", "true");
        m_Web.Script("document.querySelector('.path-input').value = " + JsonText(path) + "; return '';");
    };
    Menu("vg-backup");
    typePath(backup);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_NE(ReadFile(backup).find("vg2"), std::string::npos);
    CloseDialogs();
    // The same file again: the page asks before it overwrites; Cancel goes back to the path.
    Menu("vg-backup");
    typePath(backup);
    Ok();
    EXPECT_EQ(Asked("The file exists already. Overwrite it?"), "The file exists already. Overwrite it?");
    Cancel();
    EXPECT_EQ(TopTitle("Backup/Restore VG"), "Backup/Restore VG");
    EXPECT_EQ(m_Web.Script("return document.querySelector('.path-input').value;"), backup);
    CloseDialogs();
    // A folder that does not exist (the server's 2 or 3 for the back-up) is named as such.
    m_Web.Script("var real = window.sendRequest; window.sendRequest = function (m, b, c, f, a) {"
                 " if (m === '_111') { f(c, [3]); return; } return real.apply(this, arguments); }; return '';");
    Menu("vg-backup");
    typePath(m_Sandbox->Dir() + "/nofolder/vg2.backup");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished, 1 operation(s) fail.");
    EXPECT_NE(Operations().find("Fail with the reason : The folder " + m_Sandbox->Dir() + "/nofolder/ does not exist."),
              std::string::npos)
        << Operations();
    CloseAndReload();

    // Deleting asks first, naming what is lost; Cancel goes back to the wizard.
    Menu("lv-delete");
    EXPECT_EQ(Tick("vg2/lv2"), "1");
    Ok();
    const std::string lost = "Delete the logical volume(s) vg2/lv2? Everything stored on them is lost.";
    EXPECT_EQ(Asked(lost), lost);
    Cancel();
    EXPECT_EQ(TopTitle("Delete LV"), "Delete LV");
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "lv_name"}).out), "lv2");
    Ok();
    EXPECT_EQ(Asked(lost), lost);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "lv_name"}).out), "");
    // A restore runs only on the group as its page showed it: the page shows the group without lv2.
    CloseAndReload();

    // Restore from the file: the volume is back, as the question says; then it goes again.
    Menu("vg-backup");
    Fill("mode", "0");
    typePath(backup);
    Ok();
    const std::string restore = RestoreQuestion("vg2", backup, "", "", "lv2");
    EXPECT_EQ(Asked(restore), restore);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "lv_name"}).out), "lv2");
    // What a restore writes is the file's, not a change the page can follow: the page reads it again.
    CloseAndReload();
    Menu("lv-delete");
    EXPECT_EQ(Tick("vg2/lv2"), "1");
    Ok();
    EXPECT_EQ(Asked(lost), lost);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    CloseAndReload();
    Menu("vg-reduce");
    EXPECT_EQ(Tick(whole), "1");
    Ok();
    EXPECT_EQ(Asked("Remove " + whole + " from the volume group vg2?"), "Remove " + whole + " from the volume group vg2?");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", "vg_name,pv_count"}).out), "vg2   1");
    CloseDialogs();
    Menu("vg-delete");
    Ok();
    EXPECT_EQ(Asked("Delete the volume group vg2? It holds no logical volume."),
              "Delete the volume group vg2? It holds no logical volume.");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", "vg_name"}).out), "");
    CloseAndReload();

    // A restore of a group the page does not show names no sequence number (0 is one a group has
    // at 65536) and no volumes. The body is caught before it is sent.
    CatchBodies("_111");
    Menu("vg-backup");
    Fill("mode", "0");
    typePath(backup);
    Ok();
    const std::string alarm = RestoreQuestion("vg2", backup, "", "", "lv2");
    EXPECT_EQ(Asked(alarm), alarm);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished, 1 operation(s) fail.") << Operations();
    // Backup, the name's 129 units and the path's 256, and nothing after them.
    EXPECT_EQ(m_Web.Script("return g_Bodies.map(function (b) { return b.split(',').length; }).join('|');"),
              std::to_string(1 + 129 + 256));
    CloseAndReload();

    // Destroy the three physical volumes, now orphans.
    Menu("pv-destroy");
    EXPECT_EQ(Tick(gpt + "p1"), "1");
    EXPECT_EQ(Tick(gpt + "p2"), "1");
    EXPECT_EQ(Tick(whole), "1");
    Ok();
    std::string erased = m_Web.WaitFor(std::string(kTopLayer) + "var t = top.querySelector('.notice-text');"
                                                                " return t ? 'asked' : '';",
                                       "asked");
    erased = m_Web.Script(std::string(kTopLayer) + "return top.querySelector('.notice-text').textContent;");
    EXPECT_EQ(erased.rfind("Destroy the physical volume(s) ", 0), 0u) << erased;
    for (const std::string& pv : {gpt + "p1", gpt + "p2", whole})
        EXPECT_EQ(Named(erased, pv), 1) << erased;
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "pv_name"}).out), "");
}

// A new administrator's first steps on a freshly prepared work directory: attach disks (bad paths
// and duplicates refused with the reason), see them, log out and in again and still see them.
TEST_F(IndexBrowser, AttachedDisksStayShownAcrossLogins)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    // A disk shown from the start, reached by a link too, and a partition of it (made first: the
    // names of the later ones are searched in the page).
    std::string parted = m_Sandbox->NewLoop(16ull << 20);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", parted}, "label: dos\n2048,4MiB,83\n").status, 0);
    AddPartitions(*m_Sandbox, parted, 1);
    std::string partedLink = m_Sandbox->Dir() + "/parted-link";
    ASSERT_EQ(symlink(parted.c_str(), partedLink.c_str()), 0);
    std::string first = m_Sandbox->NewLoop(8ull << 20), second = m_Sandbox->NewLoop(8ull << 20);
    std::string link = m_Sandbox->Dir() + "/first-link";
    ASSERT_EQ(symlink(first.c_str(), link.c_str()), 0);
    if (!Open({parted})) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    m_Web.Script("AttachedDevicesDialog(); return '';");
    // Adds the path; what the dialog says then, and what stays in its field.
    auto add = [&](const std::string& path) {
        m_Web.Script("window.g_Said = ''; var m = document.querySelector('#device-dialog .dlg-msg'); m.textContent = '-';"
                     " document.getElementById('device-input').value = " + JsonText(path) +
                     "; document.getElementById('device-add').click(); return '';");
        m_Web.WaitFor("var t = document.querySelector('#device-dialog .dlg-msg').textContent;"
                      " return t && t !== '-' ? 'said' : '';",
                      "said");
        return m_Web.Script("return document.querySelector('#device-dialog .dlg-msg').textContent + '|' +"
                            " document.getElementById('device-input').value;");
    };
    struct {
        std::string path, said;
    } steps[] = {
        {"dev/sdb", "Please enter the absolute path of a device, such as /dev/sdb.|dev/sdb"},
        {"/dev/nope", "/dev/nope does not exist on this machine.|/dev/nope"},
        {"/etc/passwd", "/etc/passwd is not a block device.|/etc/passwd"},
        {first, first + " was added.|"},
        {first + " ", first + " is in the list already.|" + first + " "},
        {link, link + " leads to " + first + ", which is shown already.|" + link},
        {partedLink, partedLink + " leads to " + parted + ", which is shown already.|" + partedLink},
        {parted + "p1", parted + "p1 is a partition of " + parted + ": attach the whole disk, whose partitions are shown with it.|" +
                            parted + "p1"},
        {second, second + " was added.|"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(add(step.path), step.said) << step.path;
    EXPECT_EQ(m_Web.Script("var out = []; document.querySelectorAll('#device-list option').forEach(function (o) {"
                           " out.push(o.textContent); }); return out.join(' ');"),
              parted + " " + first + " " + second);
    std::string config = ReadFile(m_Server->m_Dir + "/config.ini");
    EXPECT_NE(config.find(Utf16("entry=" + parted + "\r\nentry=" + first + "\r\nentry=" + second + "\r\n")),
              std::string::npos);
    for (const std::string& refused : {std::string("/etc/passwd"), partedLink, parted + "p1"})
        EXPECT_EQ(config.find(Utf16(refused)), std::string::npos) << refused;

    // Closing the dialog shows the disks, each once.
    m_Web.Script("window.g_Marker = 1; layer.closeAll(); return '';");
    m_Web.WaitFor("return window.g_Marker ? 'old' : 'new';", "new");
    ASSERT_TRUE(Shown(30));
    auto disks = [&] {
        return m_Web.Script("var out = []; document.querySelectorAll('.disk-desc').forEach(function (d) {"
                            " out.push(d.textContent.trim()); }); return out.join(' ');");
    };
    // The disks come with the page's data, a moment after its frame.
    const std::string bothShown = "return String([].filter.call(document.querySelectorAll('.disk-desc'), function (d) {"
                                  " var w = d.textContent.trim().split(/\\s+/)[0]; return w === " +
                                  JsonText(first) + " || w === " + JsonText(second) + "; }).length);";
    EXPECT_EQ(m_Web.WaitFor(bothShown, "2"), "2");
    std::string shown = disks();
    EXPECT_EQ(Named(shown, first), 1) << shown;
    EXPECT_EQ(Named(shown, second), 1) << shown;

    // The browser keeps neither the page nor its data for Back; a page it kept all the same goes to
    // the login page once logged out.
    m_Web.Script("window.g_Kept = ''; Promise.all(['/index.html', '/js/dynamic.js', '/js/index.html.js'].map("
                 "function (u) { return fetch(u, { cache: 'no-store' }).then(function (r) {"
                 " return r.headers.get('Cache-Control') || '-'; }); })).then(function (v) { g_Kept = v.join(' '); });"
                 " return '';");
    EXPECT_EQ(m_Web.WaitFor("return g_Kept;", "no-store no-store -"), "no-store no-store -");
    m_Web.Script("window.g_LoggedOut = true;"
                 " window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })); return '';");
    EXPECT_EQ(m_Web.WaitFor("return location.pathname;", "/login.html"), "/login.html");
    m_Web.Go(m_Site + "/index.html");
    ASSERT_TRUE(Shown());

    // Log out and in again: the page still has its data (the disks, the title, the port).
    m_Web.Click(m_Web.Element("#logout"));
    EXPECT_EQ(m_Web.WaitFor("return location.pathname;", "/login.html"), "/login.html");
    // Back shows no page with the disks kept from before: it lands on the login page.
    m_Web.Back();
    const std::string login = "return location.pathname + ' ' + document.readyState + ' ' +"
                              " String(!!document.getElementById('account')) + ' ' +"
                              " String(document.querySelectorAll('.disk-desc').length);";
    EXPECT_EQ(m_Web.WaitFor(login, "/login.html complete true 0"), "/login.html complete true 0");
    ASSERT_TRUE(LogIn());
    m_Web.WaitFor(bothShown, "2");
    EXPECT_EQ(disks(), shown);
    EXPECT_EQ(m_Web.Script("return document.getElementById('title').textContent;"), "Orbisk Remote");
    EXPECT_EQ(m_Web.Script("return String(g_Model.port);"), std::to_string(m_Server->m_iPort));
}

TEST_F(IndexBrowser, MoreThanTenDisksTakeASecondRequest)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::vector<std::string> loops;
    for (int i = 0; i < 12; ++i)
        loops.push_back(m_Sandbox->NewLoop(1ull << 20));
    if (!Open(loops)) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    m_Web.Script("window.g_Asked = []; var real = window.sendRequest; window.sendRequest = function (m, b) {"
                 " if (m === '_22') g_Asked.push(b); return real.apply(this, arguments); }; return '';");
    m_Web.Script("AttachedDevicesDialog(); return '';");
    EXPECT_EQ(m_Web.WaitFor("return String(document.querySelectorAll('#disk-list li').length);", "12"), "12");
    EXPECT_EQ(m_Web.Script("return g_Asked.join(' ');"), "{0,10} {10,2}");
    std::string listed = m_Web.Script("var out = []; document.querySelectorAll('#disk-list li').forEach(function (l) {"
                                      " out.push(l.textContent); }); return out.join('|');");
    for (const std::string& loop : loops)
        EXPECT_EQ(Named(listed, loop), 1) << loop << " in " << listed;
    CloseDialogs();

    // The first disk's name begins each other's (/dev/loop3, /dev/loop30, ...): its bar and its
    // choice are found alone.
    const std::string sections = SectionTexts();
    EXPECT_EQ(SectionsNamed(sections, "kind-whole", loops[0]), 1) << sections;
    Menu("pv-create");
    EXPECT_EQ(Tick(loops[0]), "1");
}

TEST_F(IndexBrowser, PathDialogListsInBatchesAndShowsNamesAsText)
{
    if (!Open()) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    // 2500 files and one whose name looks like markup.
    std::string dir = m_Server->m_Dir + "/many";
    mkdir(dir.c_str(), 0700);
    for (int i = 0; i < 2499; ++i)
        std::ofstream(dir + "/f" + std::to_string(i));
    const std::string markup = "<img src=x onerror=window.g_Ran=1>";
    std::ofstream(dir + "/" + markup);

    m_Web.Script("window.g_Calls = 0; var real = window.sendRequest; window.sendRequest = function (m) {"
                 " if (m === '_11') ++window.g_Calls; return real.apply(this, arguments); }; return '';");
    Menu("vg-backup");
    m_Web.WaitFor("return window.g_Calls ? 'listed' : '';", "listed");  // the dialog lists "/" first
    m_Web.Script("window.g_Calls = 0; var i = document.querySelector('.path-input'); i.value = " + JsonText(dir) +
                 "; i.nextSibling.click(); return '';");
    EXPECT_EQ(m_Web.WaitFor("return document.querySelector('.file-status').textContent;", "2500 item(s) in this folder"),
              "2500 item(s) in this folder");
    EXPECT_EQ(m_Web.Script("return String(window.g_Calls);"), "3");
    EXPECT_EQ(m_Web.Script("return String(document.querySelectorAll('#file-list li').length);"), "2500");
    // The name shows as it is, as text: no element was made of it and nothing ran.
    EXPECT_EQ(m_Web.Script("var hit = 'missing'; document.querySelectorAll('#file-list .file-name').forEach("
                           "function (n) { if (n.textContent === " +
                           JsonText(markup) + ") hit = 'text'; }); return hit;"),
              "text");
    EXPECT_EQ(m_Web.Script("return String(document.querySelectorAll('#file-list img[src=x]').length) + "
                           "String(window.g_Ran || 0);"),
              "00");
}

TEST_F(IndexBrowser, SettingsDialogsRefuseBadInputs)
{
    // From the prepared config.ini as it is: the "ip" writer adds the address sections itself.
    if (!Open()) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    // Password: the checks in their order.
    struct {
        const char *oldPass, *newPass, *again, *message;
    } passwords[] = {
        {"secret", "a", "b", "The new passwords do not match."},
        {"secret", "", "", "Please enter the new password."},
        {"", "new", "new", "Please enter the old password."},
        {"same", "same", "same", "The new password is the same as the old one."},
    };
    m_Web.Script("ChangePasswordDialog(); return '';");
    for (const auto& p : passwords) {
        Fill("old", p.oldPass);
        Fill("new", p.newPass);
        Fill("new2", p.again);
        Ok();
        EXPECT_EQ(Said(), p.message) << p.oldPass << "/" << p.newPass << "/" << p.again;
    }
    // A wrong old password is the server's 87 (86 is a session that has ended).
    Fill("old", "wrong");
    Fill("new", "better");
    Fill("new2", "better");
    Ok();
    EXPECT_EQ(m_Web.WaitFor(std::string(kTopLayer) + "return top.querySelector('.dlg-msg').textContent;",
                            "The old password is not right."),
              "The old password is not right.");
    m_Web.Script("layer.closeAll(); return '';");

    // Port: the dialog starts from the port in use; empty, above 65535, not a number are refused.
    m_Web.Script("ChangePortDialog(); return '';");
    EXPECT_EQ(m_Web.Script(std::string(kTopLayer) + "return top.querySelector('[name=port]').value;"),
              std::to_string(m_Server->m_iPort));
    for (const char* port : {"", "65536", "70000", "80a"}) {
        Fill("port", port);
        Ok();
        EXPECT_EQ(Said(), "Please enter a port from 1 to 65535.") << port;
    }
    m_Web.Script("layer.closeAll(); return '';");

    // Addresses: not four parts, or already in a list; a good one reaches config.ini.
    m_Web.Script("AddressDialog(); return '';");
    auto add = [&](const std::string& ip) {
        // A refusal shows at once; an accepted address once the server has answered.
        std::string said = m_Web.Script("document.getElementById('ip-input-1').value = " + JsonText(ip) +
                                        "; document.getElementById('ip-add-1').click();"
                                        " return document.querySelector('#ip-dialog .dlg-msg').textContent;");
        if (!said.empty())
            return said;
        return m_Web.WaitFor("return document.querySelector('#ip-dialog .dlg-msg').textContent;",
                             "The address list was changed.");
    };
    const std::string bad = "Please enter an address of four parts separated by \".\", each a number from 0 to 255 or a "
                            "pattern of digits with \"?\" (any digit) or \"*\", that is in neither list yet.";
    // The message's colour: a refusal's, then a success's.
    const std::string colour = "return getComputedStyle(document.querySelector('#ip-dialog .dlg-msg')).color;";
    for (const char* ip : {"10.1.2", "10.1.2.3.4", "300.1.1.1", "10.1.26*.1", "10.**.1.1"})
        EXPECT_EQ(add(ip), bad) << ip;
    std::string refused = m_Web.Script(colour);
    EXPECT_EQ(add("10.1.*.*"), "The address list was changed.");
    EXPECT_NE(m_Web.Script(colour), refused);
    EXPECT_EQ(add("10.1.*.*"), bad);
    // Refusing the page's own address (the browser's, 127.0.0.1) is refused with the reason and
    // writes nothing; the next page still loads.
    const std::string own =
        "Not changed: the lists would then refuse 127.0.0.1, the address this page is using, and lock you out.";
    for (const char* ip : {"127.0.0.1", "127.*.*.*"}) {
        m_Web.Script("document.getElementById('ip-input-1').value = " + JsonText(ip) +
                     "; document.getElementById('ip-add-1').click(); return '';");
        EXPECT_EQ(m_Web.WaitFor("return document.querySelector('#ip-dialog .dlg-msg').textContent;", own), own) << ip;
    }
    std::string config = ReadFile(m_Server->m_Dir + "/config.ini");
    EXPECT_NE(config.find(Utf16("ip=10.1.*.*")), std::string::npos);
    EXPECT_EQ(config.find(Utf16("ip=127")), std::string::npos);
    m_Web.Go(m_Site + "/index.html");
    EXPECT_TRUE(Shown());

    // Attached devices: with no disk left to find, the dialog says so.
    m_Web.Script("var real = window.sendRequest; window.sendRequest = function (m, b, c, f, a) {"
                 " if (m === '_22') { f(c, [30, 0, 0, 0, []]); return; } return real.apply(this, arguments); };"
                 " AttachedDevicesDialog(); return '';");
    EXPECT_EQ(m_Web.Script("return document.getElementById('disk-list').textContent;"), "No further disks found");
    m_Web.Script("$('.layui-layer, .layui-layer-shade').remove(); return '';");

    // A good port: the server moves there and the page follows it, still logged in.
    int port = FreePort();
    m_Web.Script("ChangePortDialog(); return '';");
    Fill("port", std::to_string(port));
    Ok();
    EXPECT_EQ(m_Web.WaitFor(std::string(kTopLayer) + "var t = top.querySelector('.notice-text'); return t ? "
                                                     "t.textContent : '';",
                            "The port was changed; the page moves to the new port."),
              "The port was changed; the page moves to the new port.");
    Ok();
    EXPECT_EQ(m_Web.WaitFor("return location.port;", std::to_string(port)), std::to_string(port));
    EXPECT_TRUE(Shown());

    // Moved again at once, the page data is older than the move: the dialog still starts from the
    // port the server listens on, and says when that one is entered.
    int next = FreePort();
    m_Web.Script("ChangePortDialog(); return '';");
    Fill("port", std::to_string(next));
    Ok();
    EXPECT_EQ(Asked("The port was changed; the page moves to the new port."),
              "The port was changed; the page moves to the new port.");
    Ok();
    EXPECT_EQ(m_Web.WaitFor("return location.port;", std::to_string(next)), std::to_string(next));
    ASSERT_TRUE(Shown());
    m_Web.Script("ChangePortDialog(); return '';");
    EXPECT_EQ(m_Web.Script(std::string(kTopLayer) + "return top.querySelector('[name=port]').value;"),
              std::to_string(next));
    Ok();
    EXPECT_EQ(Said(), "The server listens on port " + std::to_string(next) + " already.");
    m_Web.Script("layer.closeAll(); return '';");

    // The session ends elsewhere (another login): what the page sends then says so, not that a
    // password is wrong, and the operations offer the login page.
    std::string other = TlsExchange(next, "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(next) +
                                              "\r\nContent-Length: " + std::to_string(14 + m_Password.size()) +
                                              "\r\nConnection: close\r\n\r\nid=admin&pass=" + m_Password);
    ASSERT_NE(Cookie(other), "") << other;
    const std::string ended = "The session has ended (logged out or timed out elsewhere); please log in again.";
    m_Web.Script("ChangePortDialog(); return '';");
    Fill("port", std::to_string(port));
    Ok();
    EXPECT_EQ(m_Web.WaitFor(std::string(kTopLayer) + "return top.querySelector('.dlg-msg').textContent;", ended), ended);
    m_Web.Script("layer.closeAll(); ChangePasswordDialog(); return '';");
    Fill("old", m_Password);
    Fill("new", "better");
    Fill("new2", "better");
    Ok();
    EXPECT_EQ(m_Web.WaitFor(std::string(kTopLayer) + "return top.querySelector('.dlg-msg').textContent;", ended), ended);
    m_Web.Script("layer.closeAll(); RunOperations([{ method: '_101', body: '{0,0,[]}', title: 'x' }]); return '';");
    EXPECT_EQ(Finished(), "All operation(s) finished, 1 operation(s) fail.");
    EXPECT_EQ(Operations(), "Operation 1 xFail with the reason : " + ended);
    m_Web.Click(m_Web.Element("#op-login"));
    EXPECT_EQ(m_Web.WaitFor("return location.pathname;", "/login.html"), "/login.html");
}

// The prepared work directory sets no update server: About says the check is off, and Help offers
// no pages of that server.
TEST_F(IndexBrowser, WithoutAnUpdateServerNothingPointsToIt)
{
    if (!Open()) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    EXPECT_EQ(m_Web.Script("return String(document.querySelectorAll('#menu-support, #menu-home').length) + ' ' +"
                           " String(!!document.getElementById('menu-about'));"),
              "0 true");
    m_Web.Script("document.getElementById('menu-about').click(); return '';");
    EXPECT_EQ(m_Web.Script("return document.querySelector('#about-dialog .updates').textContent;"),
              "The update check is off (no update server is set).");
}

TEST_F(IndexBrowser, EveryImageOfTheTreeDecodes)
{
    if (!Open()) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    std::string names;
    size_t count = 0;
    std::istringstream list(ReadFile(std::string(ORBK_BINARY_DIR) + "/generated/frontend-files.txt"));
    for (std::string line; std::getline(list, line);) {
        if (line.rfind("images/", 0) == 0) {
            names += (names.empty() ? "" : ",") + JsonText(line.substr(0, line.find('|')));
            ++count;
        }
    }
    EXPECT_EQ(count, 52u);
    m_Web.Script("window.g_Bad = []; window.g_Done = 0; var names = [" + names +
                 "]; names.forEach(function (n) { var i = new Image();"
                 " i.onload = function () { if (!i.naturalWidth) g_Bad.push(n); ++g_Done; };"
                 " i.onerror = function () { g_Bad.push(n); ++g_Done; }; i.src = n; }); return '';");
    EXPECT_EQ(m_Web.WaitFor("return String(g_Done);", std::to_string(count)), std::to_string(count));
    EXPECT_EQ(m_Web.Script("return g_Bad.join(' ');"), "");
}

TEST_F(IndexBrowser, WithoutUsableLvmTheWizardsSayWhy)
{
    if (!Open()) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    // The page data's filter as the server writes it when the lvm tools are missing.
    m_Web.Script("window.GenerateFilter = function (f) { Forbid4LVM(); }; return '';");
    for (const char* item : {"pv-create", "vg-create", "lv-create", "vg-backup"}) {
        Menu(item);
        EXPECT_EQ(m_Web.Script(std::string(kTopLayer) + "return top.querySelector('.notice-text').textContent;"),
                  "The LVM tools are missing or do not work on this machine, so no LVM operation can run.")
            << item;
        EXPECT_EQ(m_Web.Script("return String(document.querySelectorAll('.layui-layer form').length);"), "0") << item;
        m_Web.Script("$('.layui-layer, .layui-layer-shade').remove(); return '';");
    }
}

// The file view opens a folder on a double click and picks a file in it; folders are the entries
// the server marks with the directory bit.
TEST_F(IndexBrowser, PathDialogEntersAFolderAndPicksAFileInIt)
{
    if (!Open()) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    std::string dir = m_Server->m_Dir + "/tree";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/inner").c_str(), 0700), 0);
    const std::string empty = m_Server->m_Dir + "/empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    std::ofstream(dir + "/top.txt");
    std::ofstream(dir + "/inner/vg.backup");

    Menu("vg-backup");
    m_Web.WaitFor("return String(document.querySelectorAll('#file-list li').length > 0);", "true");
    m_Web.Script("var i = document.querySelector('.path-input'); i.value = " + JsonText(dir) +
                 "; i.nextSibling.click(); return '';");
    const std::string entries = "var out = []; document.querySelectorAll('#file-list li').forEach(function (li) {"
                                " out.push(li.className.replace(/ ?chosen/, '') + ':' + li.textContent); });"
                                " return out.join(' ');";
    EXPECT_EQ(m_Web.WaitFor(entries, "folder:inner file:top.txt"), "folder:inner file:top.txt");
    m_Web.Script("document.querySelector('#file-list li.folder').dispatchEvent("
                 "new MouseEvent('dblclick', { bubbles: true })); return '';");
    EXPECT_EQ(m_Web.WaitFor(entries, "file:vg.backup"), "file:vg.backup");
    EXPECT_EQ(m_Web.Script("return document.querySelector('.path-input').value;"), dir + "/inner/");
    m_Web.Click(m_Web.Element("#file-list li.file"));
    EXPECT_EQ(m_Web.Script("return document.querySelector('.path-input').value;"), dir + "/inner/vg.backup");
    // An empty folder lists nothing and says how much; a missing one says that it is missing, a
    // file that it is no folder, and the list of the folder before stays.
    const std::string status = "return document.querySelector('.file-status').textContent;";
    auto go = [&](const std::string& path) {
        m_Web.Script("var i = document.querySelector('.path-input'); i.value = " + JsonText(path) +
                     "; i.nextSibling.click(); return '';");
    };
    go(empty);
    EXPECT_EQ(m_Web.WaitFor(status, "0 item(s) in this folder"), "0 item(s) in this folder");
    go(dir + "/inner");
    EXPECT_EQ(m_Web.WaitFor(entries, "file:vg.backup"), "file:vg.backup");
    go(dir + "/missing");
    const std::string missing = "The folder " + dir + "/missing/ does not exist.";
    EXPECT_EQ(m_Web.WaitFor(status, missing), missing);
    EXPECT_EQ(m_Web.Script(entries), "file:vg.backup");
    go(dir + "/top.txt");
    const std::string file = dir + "/top.txt is not a folder.";
    EXPECT_EQ(m_Web.WaitFor(status, file), file);
    EXPECT_EQ(m_Web.Script(entries), "file:vg.backup");
    CloseDialogs();

    // A path typed while the first list is on its way stays when the list arrives.
    m_Web.Script("window.g_Held = []; var real = window.sendRequest; window.sendRequest = function (m) {"
                 " if (m === '_11' && window.g_Held) { g_Held.push(arguments); return; }"
                 " return real.apply(this, arguments); };"
                 " window.g_Release = function () { var held = g_Held; g_Held = null;"
                 "  held.forEach(function (a) { real.apply(window, a); }); }; return '';");
    Menu("vg-backup");
    m_Web.WaitFor("return String(window.g_Held.length > 0);", "true");
    m_Web.Script("document.querySelector('.path-input').value = " + JsonText(dir + "/top.txt") + "; g_Release(); return '';");
    m_Web.WaitFor("return String(document.querySelectorAll('#file-list li').length > 0);", "true");
    EXPECT_EQ(m_Web.Script("return document.querySelector('.path-input').value;"), dir + "/top.txt");
}

// What lvm2 or the back end would refuse, the wizards refuse first with the rule that applies, and
// send nothing: deleting a group that holds volumes, names past lvm2's lengths, counts past what
// a group's change can carry. The message shows within the dialog's view in a low window too.
TEST_F(IndexBrowser, WizardsStateTheRuleBeforeSendingAndShowIt)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string first = m_Sandbox->NewLoop(32ull << 20), second = m_Sandbox->NewLoop(32ull << 20),
                spare = m_Sandbox->NewLoop(32ull << 20);
    const std::string vg = "rules" + std::to_string(getpid());
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", first, second, spare}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", vg, first, second}).status, 0);
    // The longer volume name leaves a new group name 114 characters (lvm2: 124 together).
    for (const char* lv : {"lv0", "volume0001"})
        ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-an", "-Zn", "-L4m", "-n", lv, vg}).status, 0) << lv;
    if (!Open({first, second, spare})) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    WatchOperations();
    const std::string inView =
        std::string(kTopLayer) +
        "var c = top.querySelector('.layui-layer-content'), m = top.querySelector('.dlg-msg');"
        " var a = c.getBoundingClientRect(), r = m.getBoundingClientRect(), bottom = a.top + c.clientTop + c.clientHeight;"
        " return r.height > 0 && r.top >= a.top - 0.5 && r.bottom <= bottom + 0.5 && scrollY === 0 ? 'in view' :"
        " [r.top, r.bottom, a.top, bottom, scrollY].join(' ');";
    const std::string counts = "Max counts: 0 for no limit, or a number from 1 to 255 that is not below what the group holds.";
    const size_t volumeRoom = 124 - vg.size();
    const std::vector<Refusal> refusals = {
        {"vg-delete", {}, "", "The volume group " + vg + " still holds the logical volume(s) lv0, volume0001. Delete them first"},
        {"vg-create", {{"name", std::string(122, 'g')}}, spare, "A volume group name is 1 to 121 letters"},
        {"vg-rename", {{"name", std::string(115, 'g')}}, "", "A volume group name is 1 to 114 letters"},
        {"lv-create", {{"name", std::string(volumeRoom + 1, 'v')}, {"size", "4"}}, "",
         "A logical volume name in this group is 1 to " + std::to_string(volumeRoom) + " letters"},
        {"lv-rename", {{"name", std::string(volumeRoom + 1, 'v')}}, "",
         "A logical volume name in this group is 1 to " + std::to_string(volumeRoom) + " letters"},
        {"vg-create", {{"name", "newvg"}, {"maxlv", "256"}}, spare, counts},
        {"vg-change", {{"maxlv", "256"}}, "", counts},
        {"vg-change", {{"maxpv", "1"}}, "", counts},
    };
    for (auto size : {std::make_pair(1024, 560), std::make_pair(1366, 707)}) {
        m_Web.WindowSize(size.first, size.second);
        for (const auto& r : refusals) {
            Refused(r);
            EXPECT_EQ(m_Web.WaitFor(inView, "in view"), "in view") << r.menu << " at " << size.first << "x" << size.second;
            CloseDialogs();
        }
    }
    EXPECT_EQ(SentOperations(), "");
    // Both group wizards state the count rule.
    for (const char* menu : {"vg-create", "vg-change"}) {
        Menu(menu);
        EXPECT_EQ(m_Web.Script(std::string(kTopLayer) + "return top.querySelector('.count-hint').textContent;"), counts)
            << menu;
        CloseDialogs();
    }

    // A name as long as the rule allows is one lvm2 takes.
    const std::string longest(114, 'r');
    Menu("vg-rename");
    Fill("name", longest);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", "vg_name"}).out), longest);
}

// A member that takes no new extents (pvchange -x n): the bars mark its free space, and Create LV and
// Change LV neither offer nor accept it. What lvm2 or mkfs still refuse shows the tool's own line;
// the restore question names the group, the file and the volumes the restore removes.
TEST_F(IndexBrowser, OnlyAllocatableSpaceIsOfferedAndRefusalsSayTheToolsReason)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string first = m_Sandbox->NewLoop(32ull << 20), second = m_Sandbox->NewLoop(32ull << 20);
    const std::string vg = "alloc" + std::to_string(getpid());
    const std::string backup = m_Sandbox->Dir() + "/alloc.backup";
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", first, second}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", vg, first, second}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-an", "-Zn", "-L4m", "-n", "kept", vg, first}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcfgbackup", "-f", backup, vg}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-an", "-Zn", "-L4m", "-n", "added", vg, first}).status, 0);
    // 7 extents of 4 MiB each: 20 MiB stay free on the first, 28 MiB on the second, which takes none.
    ASSERT_EQ(m_Sandbox->Lvm({"pvchange", "-x", "n", second}).status, 0);
    if (!Open({first, second})) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    std::string sections = SectionTexts();
    EXPECT_NE(sections.find("kind-noalloc:" + vg + "M Not allocatable 28.0 MiB"), std::string::npos) << sections;
    EXPECT_NE(sections.find("kind-pvfree:" + vg + " Free 20.0 MiB"), std::string::npos) << sections;
    EXPECT_NE(m_Web.Script("var out = []; document.querySelectorAll('.legend-entry').forEach(function (e) {"
                           " out.push(e.textContent.trim()); }); return out.join('|');")
                  .find("|Free in group|Free, not allocatable|"),
              std::string::npos);

    WatchOperations();
    Menu("lv-create");
    EXPECT_EQ(m_Web.Script(std::string(kTopLayer) + "var s = top.querySelector('[name=vg]'); return s.options[s.selectedIndex].text;"),
              vg + " (20.0 MiB free)");
    Fill("size", "8");
    EXPECT_EQ(m_Web.Script("return document.getElementById('lv-size-hint').textContent;"),
              "Created as 8.00 MiB (2 extent(s) of 4.00 MiB); it takes 8.00 MiB of the 20.0 MiB free on allocatable physical volumes.");
    CloseDialogs();
    Menu("lv-change");
    Fill("size", "8");
    EXPECT_EQ(m_Web.Script("return document.getElementById('lv-resize-hint').textContent;"),
              "New size 8.00 MiB (2 extent(s) of 4.00 MiB); 20.0 MiB free on the group's allocatable physical volumes.");
    CloseDialogs();
    const std::string room = " but the group has only 20.0 MiB free on its allocatable physical volumes.";
    const Refusal refusals[] = {
        {"lv-create", {{"name", "big"}, {"size", "24"}}, "", "The volume needs 24.0 MiB," + room},
        {"lv-change", {{"size", "28"}}, "", "The volume needs 24.0 MiB," + room},
    };
    for (const auto& r : refusals) {
        Refused(r);
        CloseDialogs();
    }
    EXPECT_EQ(SentOperations(), "");

    // Restore: the question names the group, the file, and the volume the file does not hold.
    RestoreFrom(backup);
    const std::string restore = RestoreQuestion(vg, backup, "added");
    EXPECT_EQ(Asked(restore), restore);
    CloseDialogs();

    // The volume is made, but without device-mapper it has no device to format: said so.
    Menu("lv-create");
    Fill("name", "fmt");
    Fill("size", "4");
    Fill("active", "0");
    Fill("fs", "ext4");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished, 1 operation(s) fail.") << Operations();
    EXPECT_NE(Operations().find("Format /dev/" + vg + "/fmtFail with the reason : /dev/" + vg +
                                "/fmt does not exist: the volume has no device (it is not active), so mkfs cannot format it."),
              std::string::npos)
        << Operations();
    CloseDialogs();

    // The first member stops taking extents behind the page's back: the group is no longer the one
    // the page read, so nothing is run and the line says to reload.
    ASSERT_EQ(m_Sandbox->Lvm({"pvchange", "-x", "n", first}).status, 0);
    Menu("lv-create");
    Fill("name", "late");
    Fill("size", "8");
    Fill("active", "0");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished, 1 operation(s) fail.") << Operations();
    EXPECT_NE(Operations().find("Create logical volume " + vg + "/lateFail with the reason : Volume group " + vg +
                                " changed since the page read it"),
              std::string::npos)
        << Operations();
    EXPECT_NE(Operations().find("reload the page. Nothing is run."), std::string::npos) << Operations();
    EXPECT_EQ(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "lv_name", vg + "/late"}).status, 5) << "nothing was made";
}

// An MBR disk with an extended partition: the extended partition is the frame of its logical
// partition and of the free space inside it, each section as wide as its share of the disk; every
// disk's description names its table, and so does the bar of a disk whose table has no entries.
TEST_F(IndexBrowser, ExtendedPartitionFramesItsLogicalPartitions)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string mbr = m_Sandbox->NewLoop(64ull << 20), gpt = m_Sandbox->NewLoop(16ull << 20),
                bare = m_Sandbox->NewLoop(8ull << 20), dos = m_Sandbox->NewLoop(8ull << 20),
                noEntries = m_Sandbox->NewLoop(8ull << 20);
    // p1 of 16 MiB, the extended p2 of 47 MiB, and in it p5 of 24 MiB after its table's megabyte.
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", mbr}, "label: dos\n,16MiB\n,47MiB,E\n,24MiB\n").status, 0);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", gpt}, "label: gpt\n,4MiB\n").status, 0);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", dos}, "label: dos\n").status, 0);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", noEntries}, "label: gpt\n").status, 0);
    AddPartitions(*m_Sandbox, mbr, 2);
    AddPartitions(*m_Sandbox, gpt, 1);
    if (!Open({mbr, gpt, bare, dos, noEntries})) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    std::string descriptions = m_Web.Script("var out = []; document.querySelectorAll('.disk-desc').forEach(function (d) {"
                                            " out.push(d.textContent.trim()); }); return out.join('|');");
    for (const std::string& shown :
         {mbr + "  Partition table: MBR", gpt + "  Partition table: GPT", bare + "  Partition table: none",
          dos + "  Partition table: MBR", noEntries + "  Partition table: GPT"})
        EXPECT_NE(("|" + descriptions + "|").find("|" + shown + "|"), std::string::npos) << descriptions;
    // A disk whose table has no entries is one empty piece, which names that table; only a disk
    // without a table says it has none.
    const std::string sections = SectionTexts();
    for (const std::string& shown :
         {"kind-whole:" + bare + " 8.00 MiB No partition table", "kind-whole:" + dos + " 8.00 MiB Partition table: MBR",
          "kind-whole:" + noEntries + " 8.00 MiB Partition table: GPT"})
        EXPECT_NE((sections + "|").find(shown + "|"), std::string::npos) << sections;

    // The MBR disk's bar: each section and, indented, the sections inside a frame; kind, text and box.
    std::string layout = m_Web.Script(
        "var disk = [].filter.call(document.querySelectorAll('.disk'), function (d) {"
        " return d.querySelector('.disk-desc').textContent.indexOf(" + JsonText(mbr + "  ") + ") === 0; })[0];"
        " var bar = disk.querySelector('.disk-bar'), out = [];"
        " var line = function (n, kind, indent) { var r = n.getBoundingClientRect();"
        "  out.push(indent + kind + ' ' + [r.left, r.right, r.top, r.bottom].join(' ') + ' ' +"
        "   (n.children.length && n.classList.contains('kind-extended') ? '-' : n.textContent.trim().replace(/\\s+/g, '_'))); };"
        " line(bar, 'bar', '');"
        " [].forEach.call(bar.children, function (s) { line(s, s.className.replace(/section |selected/g, '').trim(), '');"
        "  [].forEach.call(s.querySelectorAll('.section'), function (c) { line(c, c.className.replace(/section |selected/g, '').trim(), '>'); }); });"
        " return out.join('|');");
    struct Box {
        std::string kind, text;
        double left = 0, right = 0, top = 0, bottom = 0;
        double Width() const { return right - left; }
    };
    std::vector<Box> outer, inner;
    Box bar;
    std::istringstream lines(layout);
    for (std::string l; std::getline(lines, l, '|');) {
        Box b;
        std::istringstream fields(l);
        fields >> b.kind >> b.left >> b.right >> b.top >> b.bottom >> b.text;
        if (b.kind == "bar")
            bar = b;
        else if (b.kind[0] == '>')
            inner.push_back(Box{b.kind.substr(1), b.text, b.left, b.right, b.top, b.bottom});
        else
            outer.push_back(b);
    }
    ASSERT_EQ(outer.size(), 2u) << layout;
    ASSERT_EQ(inner.size(), 2u) << layout;
    EXPECT_EQ(outer[0].kind + " " + outer[1].kind, "kind-partition kind-extended") << layout;
    EXPECT_EQ(outer[0].text, mbr + "p1_16.0_MiB") << layout;
    EXPECT_EQ(inner[0].kind + " " + inner[0].text, "kind-partition " + mbr + "p5_24.0_MiB") << layout;
    EXPECT_EQ(inner[1].kind + " " + inner[1].text, "kind-free Unallocated_22.0_MiB") << layout;
    // In disk order, inside the frame, and the frame inside the bar.
    const Box& frame = outer[1];
    EXPECT_LE(outer[0].right, frame.left) << layout;
    EXPECT_LE(frame.right, bar.right + 0.5) << layout;
    EXPECT_LE(inner[0].right, inner[1].left) << layout;
    for (const Box& b : inner) {
        EXPECT_GE(b.left, frame.left) << layout;
        EXPECT_LE(b.right, frame.right) << layout;
        EXPECT_GE(b.top, frame.top) << layout;
        EXPECT_LE(b.bottom, frame.bottom) << layout;
    }
    // Each as wide as its share: 16, 47, 24 and 22 MiB of the bar's 63 (the first megabyte is not shown).
    const double perMiB = bar.Width() / 63;
    const std::pair<const Box*, double> shares[] = {{&outer[0], 16}, {&frame, 47}, {&inner[0], 24}, {&inner[1], 22}};
    for (const auto& share : shares)
        EXPECT_NEAR(share.first->Width() / perMiB, share.second, 1.0) << share.first->kind << " " << layout;
    // The logical partitions fill the frame to its end (its border and padding take 4 pixels there):
    // the megabyte before p5 is left out as elsewhere, not added up as blank at the end.
    EXPECT_LT(frame.right - inner[1].right, 8.0) << layout;
    // The frame is labelled with its device and size, inside its box.
    EXPECT_EQ(m_Web.Script("var head = [].filter.call(document.querySelectorAll('.kind-extended > .frame-head'), function (h) {"
                           " return h.textContent.indexOf(" + JsonText(mbr + "p") + ") === 0; })[0];"
                           " var r = head.getBoundingClientRect(), f = head.parentNode.getBoundingClientRect();"
                           " return head.textContent.trim() + (r.height > 0 && r.top >= f.top && r.bottom <= f.bottom ? ' inside' : ' outside');"),
              mbr + "p2 47.0 MiB inside");

    // A physical volume goes on a partition that holds data, never on the extended one that holds
    // the table of its logical partitions.
    Menu("pv-create");
    std::string offered = m_Web.Script(std::string(kTopLayer) + "var out = []; top.querySelectorAll('.choice').forEach("
                                       "function (c) { out.push(c.textContent.trim().split(' ')[0]); }); return out.join('|');");
    EXPECT_NE(("|" + offered + "|").find("|" + mbr + "p1|"), std::string::npos) << offered;
    EXPECT_NE(("|" + offered + "|").find("|" + mbr + "p5|"), std::string::npos) << offered;
    EXPECT_EQ(("|" + offered + "|").find("|" + mbr + "p2|"), std::string::npos) << offered;
}

// A table entry where the kernel lists no partition is shown as such, never under the name its
// number would give: here that name is the kernel's p1, which belongs to the other entry.
TEST_F(IndexBrowser, AnEntryTheKernelDoesNotListIsShownAsSuch)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string disk = m_Sandbox->NewLoop(64ull << 20);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", disk}, "label: dos\n2048,20480\n").status, 0);
    AddPartitions(*m_Sandbox, disk, 1);
    ASSERT_EQ(m_Sandbox
                  ->Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "-w", "never", "-W", "never", disk},
                        "label: dos\n22528,20480\n2048,20480\n")
                  .status,
              0);
    if (!Open({disk})) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }
    std::string sections = SectionTexts();
    EXPECT_NE(sections.find("kind-partition:" + disk + "p1 "), std::string::npos) << sections;
    EXPECT_NE(sections.find("kind-partition:Entry at sector 22528 (the kernel lists no partition of its start and size) "), std::string::npos)
        << sections;
    EXPECT_EQ(sections.find(disk + "p1"), sections.rfind(disk + "p1")) << sections;
}
