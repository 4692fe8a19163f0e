// The index page in headless Chromium against the real server on 127.0.0.1: the disk bars of a
// loop-device fixture, the wizards changing the system (checked with the lvm tools), the operation
// queue, the path dialog's batches and the settings dialogs' refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <memory>

#include "BrowserDriver.h"
#include "LvmSandbox.h"

using namespace orbktest;

namespace {

// The dialog opened last (one that is closing may still be in the page).
const char kTopLayer[] = "var all = document.querySelectorAll('.layui-layer'); var top = all[all.length - 1];";

// The server on 127.0.0.1 with a browser logged in on its index page.
class IndexBrowser : public ::testing::Test {
protected:
    std::unique_ptr<LvmSandbox> m_Sandbox;
    std::unique_ptr<CServerProcess> m_Server;
    CDriver m_Web;
    std::string m_Site;

    // Starts the server (with the devices attached) and logs in; false with a failure added.
    bool Open(const std::vector<std::string>& devices = {})
    {
        std::string browser = FindProgram("chromium"), driver = FindProgram("chromedriver");
        if (browser.empty() || driver.empty()) {
            m_Skip = "chromium or chromedriver is not installed (Debian packages chromium, chromium-driver)";
            return false;
        }
        std::string extra = "[enable]\r\n[refuse]\r\n";
        if (!devices.empty()) {
            extra += "[attached_devices]\r\n";
            for (const std::string& d : devices)
                extra += "entry=" + d + "\r\n";
        }
        m_Server = std::make_unique<CServerProcess>();
        m_Server->WriteConfig(ConfigText(m_Server->m_iPort, "secret", extra));
        EXPECT_TRUE(m_Server->Start()) << m_Server->Output();
        m_Site = "http://127.0.0.1:" + std::to_string(m_Server->m_iPort);
        std::string profile = m_Server->m_Dir + "/profile";
        mkdir(profile.c_str(), 0700);
        std::string log = m_Server->m_Dir + "/chromedriver.log";
        if (!m_Web.Start(driver, log) || !m_Web.NewSession(browser, profile)) {
            ADD_FAILURE() << ReadFile(log);
            return false;
        }
        m_Web.WindowSize(1280, 900);
        m_Web.Go(m_Site + "/");
        m_Web.WaitFor("return document.readyState;", "complete");
        m_Web.Type(m_Web.Element("#account"), "admin");
        m_Web.Type(m_Web.Element("#password"), "secret");
        m_Web.Click(m_Web.Element("#submit"));
        return Shown();
    }
    // Waits for the index page's frame (after a load or a reload).
    bool Shown(int seconds = 15)
    {
        std::string state;
        for (int i = 0; i < seconds / 15 + 1; ++i) {
            state = m_Web.WaitFor("return location.pathname + (document.getElementById('frame') && "
                                  "!document.getElementById('frame').hidden && window.g_App ? ' shown' : '');",
                                  "/index.html shown");
            if (state == "/index.html shown")
                return true;
        }
        ADD_FAILURE() << "index page not shown: " << state;
        return false;
    }
    // Runs a nav item of the page, as a click on it does.
    void Menu(const std::string& id) { m_Web.Script("document.getElementById('nav-" + id + "').click(); return '';"); }
    // Ticks the check boxes of the open dialog whose labels contain the text.
    std::string Tick(const std::string& text)
    {
        return m_Web.Script(std::string(kTopLayer) +
                            "var n = 0; top.querySelectorAll('.choice').forEach(function (c) {"
                            " if (c.textContent.indexOf(" +
                            JsonText(text) +
                            ") >= 0) { c.querySelector('input').checked = true; ++n; } }); return String(n);");
    }
    void Fill(const std::string& name, const std::string& value)
    {
        m_Web.Script(std::string(kTopLayer) + "var f = top.querySelector('form'); var e = f.elements[" +
                     JsonText(name) + "]; if (e.type === 'checkbox') e.checked = " + (value == "1" ? "true" : "false") +
                     "; else e.value = " + JsonText(value) + "; return '';");
    }
    // Presses the dialog's first button (OK).
    void Ok() { m_Web.Script(std::string(kTopLayer) + "top.querySelector('.layui-layer-btn0').click(); return '';"); }
    std::string Said()
    {
        return m_Web.Script(std::string(kTopLayer) + "var m = top.querySelector('.dlg-msg'); "
                                                     "return m ? m.textContent : 'no dialog';");
    }
    // Waits for the operations dialog to finish; its summary.
    std::string Finished()
    {
        std::string summary;
        for (int i = 0; i < 8; ++i) {
            summary = m_Web.WaitFor("var s = document.getElementById('op-summary'); return s ? s.textContent : '';",
                                    "All operation(s) finished.");
            if (!summary.empty())
                break;
        }
        return summary;
    }
    std::string Operations()
    {
        return m_Web.Script("var out = []; document.querySelectorAll('#op-dialog .op').forEach(function (o) {"
                            " out.push(o.textContent); }); return out.join('|');");
    }
    // Closes the operations dialog; the page comes back with the new state.
    void CloseAndReload()
    {
        m_Web.Script("window.g_Marker = 1; document.getElementById('op-close').click(); return '';");
        m_Web.WaitFor("return window.g_Marker ? 'old' : 'new';", "new");
        m_Web.WaitFor("return window.g_Marker ? 'old' : 'new';", "new");
        Shown(30);
    }
    std::string SectionTexts()
    {
        return m_Web.Script("var out = []; document.querySelectorAll('.section').forEach(function (s) {"
                            " out.push(s.className.replace(/ selected/, '') + ':' + s.textContent.trim()); });"
                            " return out.join('|');");
    }

    std::string m_Skip;
};

// partx -a, once more when it failed and the partitions are not there (seen under parallel runs).
void AddPartitions(LvmSandbox& sandbox, const std::string& loop, int count)
{
    auto present = [&] {
        for (int i = 1; i <= count; ++i) {
            if (access((loop + "p" + std::to_string(i)).c_str(), F_OK) != 0)
                return false;
        }
        return true;
    };
    try {
        sandbox.AddPartitions(loop);
    } catch (const std::exception&) {
        if (present())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sandbox.AddPartitions(loop);
    }
}

}  // namespace

TEST_F(IndexBrowser, DiskBarsWizardsAndTheOperationQueue)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string gpt = m_Sandbox->NewLoop(64ull << 20);
    std::string whole = m_Sandbox->NewLoop(32ull << 20);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", gpt}, "label: gpt\n,16MiB\n,24MiB\n").status, 0);
    AddPartitions(*m_Sandbox, gpt, 2);
    if (!Open({gpt, whole})) {
        if (!m_Skip.empty())
            GTEST_SKIP() << m_Skip;
        return;
    }

    // The fixture's disks as bars: the two partitions and the unused whole disk.
    std::string sections = SectionTexts();
    EXPECT_NE(sections.find("kind-partition:" + gpt + "p1"), std::string::npos) << sections;
    EXPECT_NE(sections.find("kind-partition:" + gpt + "p2"), std::string::npos) << sections;
    EXPECT_NE(m_Web.Script("return document.getElementById('main').textContent;").find(whole), std::string::npos);

    bool lvm = m_Web.Script("return String(GenerateFilter).indexOf('Forbid4LVM') < 0 ? 'yes' : 'no';") == "yes";
    if (!lvm)
        GTEST_SKIP() << "the back end does not offer the LVM services on this branch; disk bars checked";

    // Create PV on the first partition and the whole disk.
    Menu("pv-create");
    EXPECT_EQ(Tick(gpt + "p1"), "1");
    EXPECT_EQ(Tick(whole), "1");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    std::string pvs = m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "pv_name"}).out;
    EXPECT_NE(pvs.find(gpt + "p1"), std::string::npos) << pvs;
    EXPECT_NE(pvs.find(whole), std::string::npos) << pvs;
    CloseAndReload();
    sections = SectionTexts();
    EXPECT_NE(sections.find("kind-orphan:" + gpt + "p1"), std::string::npos) << sections;

    // Create VG of both.
    Menu("vg-create");
    Fill("name", "webvg");
    EXPECT_EQ(Tick(gpt + "p1"), "1");
    EXPECT_EQ(Tick(whole), "1");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", "vg_name,pv_count"}).out), "webvg   2");
    CloseAndReload();
    sections = SectionTexts();
    EXPECT_NE(sections.find("webvg"), std::string::npos) << sections;

    // Create LV with a file system. The volume stays inactive (this kernel has no device-mapper), so
    // the path the format goes to, /dev/webvg/weblv, is made to lead to a spare loop device.
    std::string spare = m_Sandbox->NewLoop(32ull << 20);
    mkdir("/dev/webvg", 0700);
    ASSERT_EQ(symlink(spare.c_str(), "/dev/webvg/weblv"), 0);
    struct Cleanup {
        ~Cleanup()
        {
            unlink("/dev/webvg/weblv");
            rmdir("/dev/webvg");
        }
    } cleanup;
    Menu("lv-create");
    Fill("name", "weblv");
    Fill("size", "12");
    Fill("active", "0");
    Fill("fs", "ext4");
    m_Web.Script("window.g_Polls = 0; var real = window.sendRequest; window.sendRequest = function (m) {"
                 " if (m === '_116') ++window.g_Polls; return real.apply(this, arguments); }; return '';");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    std::string operations = Operations();
    EXPECT_NE(operations.find("Operation 2 Format /dev/webvg/weblvDone"), std::string::npos) << operations;
    EXPECT_NE(m_Web.Script("return String(window.g_Polls);"), "0");
    EXPECT_EQ(Trim(m_Sandbox->Run({"blkid", "-p", "-o", "value", "-s", "TYPE", spare}).out), "ext4");
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "--units", "m", "--nosuffix", "-o", "lv_name,lv_size"}).out),
              "weblv 12.00");
    CloseAndReload();
    sections = SectionTexts();
    EXPECT_NE(sections.find("weblv"), std::string::npos) << sections;
    ASSERT_TRUE(m_Web.Screenshot(std::string(ORBK_BINARY_DIR) + "/index-main-view.png"));

    // A queue of three whose first fails: the other two still run.
    m_Web.Script("RunOperations(["
                 "{ method: '_103', body: '{' + IdRecord('no-such-group') + ',[]}', title: 'bad' },"
                 "{ method: '_113', body: '{' + [NameRecord('webvg'), NameRecord('weblv'), NameRecord('lv2'), '[]', 0, "
                 "'[]'].join(',') + '}', title: 'rename lv' },"
                 "{ method: '_112', body: '{' + [NameRecord('webvg'), NameRecord('vg2'), '[]', 0, '[]'].join(',') + "
                 "'}', title: 'rename vg' }]); return '';");
    EXPECT_EQ(Finished(), "All operation(s) finished, 1 operation(s) fail.") << Operations();
    operations = Operations();
    EXPECT_NE(operations.find("Operation 1 badFail with the reason : "), std::string::npos) << operations;
    EXPECT_NE(operations.find("Operation 3 rename vgDone"), std::string::npos) << operations;
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "vg_name,lv_name"}).out), "vg2 lv2");
    CloseAndReload();

    // Back up the group into a file typed into the path dialog.
    std::string backup = m_Sandbox->Dir() + "/vg2.backup";
    Menu("vg-backup");
    m_Web.WaitFor("return String(document.querySelectorAll('#file-list li').length > 0);", "true");
    m_Web.Script("document.querySelector('.path-input').value = " + JsonText(backup) + "; return '';");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_NE(ReadFile(backup).find("vg2"), std::string::npos);
    m_Web.Script("$('.layui-layer, .layui-layer-shade').remove(); return '';");

    // Delete the volume, take the whole disk out of the group, delete the group: the identifiers
    // the page holds stay valid through these, so no reload is needed between them.
    Menu("lv-delete");
    EXPECT_EQ(Tick("vg2/lv2"), "1");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "lv_name"}).out), "");
    m_Web.Script("$('.layui-layer, .layui-layer-shade').remove(); return '';");

    // Restore from the file: the volume is back; then it goes again.
    Menu("vg-backup");
    Fill("mode", "0");
    m_Web.Script("document.querySelector('.path-input').value = " + JsonText(backup) + "; return '';");
    Ok();
    EXPECT_EQ(m_Web.WaitFor(std::string(kTopLayer) + "var t = top.querySelector('.notice-text'); return t ? "
                                                     "t.textContent : '';",
                            "Restoring replaces the volume group's current metadata. Continue?"),
              "Restoring replaces the volume group's current metadata. Continue?");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "-o", "lv_name"}).out), "lv2");
    m_Web.Script("$('.layui-layer, .layui-layer-shade').remove(); return '';");
    Menu("lv-delete");
    EXPECT_EQ(Tick("vg2/lv2"), "1");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    m_Web.Script("$('.layui-layer, .layui-layer-shade').remove(); return '';");
    Menu("vg-reduce");
    EXPECT_EQ(Tick(whole), "1");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", "vg_name,pv_count"}).out), "vg2   1");
    m_Web.Script("$('.layui-layer, .layui-layer-shade').remove(); return '';");
    Menu("vg-delete");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"vgs", "--noheadings", "-o", "vg_name"}).out), "");
    CloseAndReload();

    // Destroy both physical volumes, now orphans.
    Menu("pv-destroy");
    EXPECT_EQ(Tick(gpt + "p1"), "1");
    EXPECT_EQ(Tick(whole), "1");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "pv_name"}).out), "");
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
    std::string listed = m_Web.Script("return document.getElementById('disk-list').textContent;");
    for (const std::string& loop : loops)
        EXPECT_NE(listed.find(loop), std::string::npos) << loop;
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
    EXPECT_EQ(m_Web.WaitFor("return document.querySelector('.file-status').textContent;", "2500"), "2500");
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
    // A wrong old password is the server's 86.
    Fill("old", "wrong");
    Fill("new", "better");
    Fill("new2", "better");
    Ok();
    EXPECT_EQ(m_Web.WaitFor(std::string(kTopLayer) + "return top.querySelector('.dlg-msg').textContent;",
                            "The old password is not right."),
              "The old password is not right.");
    m_Web.Script("layer.closeAll(); return '';");

    // Port: empty, above 65535, not a number.
    m_Web.Script("ChangePortDialog(); return '';");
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
    const std::string bad = "Please enter an address of four parts separated by \".\" that is in neither list yet.";
    EXPECT_EQ(add("10.1.2"), bad);
    EXPECT_EQ(add("10.1.2.3.4"), bad);
    EXPECT_EQ(add("10.1.*.*"), "The address list was changed.");
    EXPECT_EQ(add("10.1.*.*"), bad);
    std::string config = ReadFile(m_Server->m_Dir + "/config.ini");
    EXPECT_NE(config.find(Utf16("ip=10.1.*.*")), std::string::npos);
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
