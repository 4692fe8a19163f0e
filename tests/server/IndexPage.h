// The index page in headless Chromium against the real server on 127.0.0.1: a fixture that starts
// the server on a prepared work directory, logs a browser in and drives the page's dialogs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "BrowserDriver.h"
#include "LvmSandbox.h"

namespace orbktest {

// The dialog opened last (one that is closing may still be in the page).
inline const char kTopLayer[] = "var all = document.querySelectorAll('.layui-layer'); var top = all[all.length - 1];";

// The server on 127.0.0.1 with a browser logged in on its index page.
class IndexPage : public ::testing::Test {
protected:
    std::unique_ptr<LvmSandbox> m_Sandbox;
    std::unique_ptr<CServerProcess> m_Server;
    CDriver m_Web;
    std::string m_Site;

    std::string m_Password;

    // Starts the server on a work directory as scripts/prepare-work makes it for a first run (HTTPS
    // with its own certificate, one "admin" with a random password), with the devices attached, and
    // logs in; false with a failure added.
    bool Open(const std::vector<std::string>& devices = {}, const std::string& extraConfig = "")
    {
        std::string browser = FindProgram("chromium"), driver = FindProgram("chromedriver");
        if (browser.empty() || driver.empty()) {
            m_Skip = "chromium or chromedriver is not installed (Debian packages chromium, chromium-driver)";
            return false;
        }
        m_Server = std::make_unique<CServerProcess>("", 0, false);
        int status = -1;
        std::string prepared = CommandOutput("bash " + std::string(ORBK_SOURCE_DIR) + "/scripts/prepare-work '" +
                                                 m_Server->m_Dir + "' " + std::to_string(m_Server->m_iPort) + " 2>&1",
                                             &status);
        size_t at = prepared.find("password: ");
        if (status != 0 || at == std::string::npos) {
            ADD_FAILURE() << prepared;
            return false;
        }
        m_Password = prepared.substr(at + 10, prepared.find('\n', at) - at - 10);
        std::string extra = extraConfig;
        if (!devices.empty()) {
            extra += "[attached_devices]\r\n";
            for (const std::string& d : devices)
                extra += "entry=" + d + "\r\n";
        }
        std::ofstream(m_Server->m_Dir + "/config.ini", std::ios::binary | std::ios::app) << Utf16(extra);
        EXPECT_TRUE(m_Server->Start()) << m_Server->Output();
        m_Site = "https://127.0.0.1:" + std::to_string(m_Server->m_iPort);
        std::string profile = m_Server->m_Dir + "/profile";
        mkdir(profile.c_str(), 0700);
        std::string log = m_Server->m_Dir + "/chromedriver.log";
        if (!m_Web.Start(driver, log) || !m_Web.NewSession(browser, profile)) {
            ADD_FAILURE() << ReadFile(log);
            return false;
        }
        m_Web.WindowSize(1280, 900);
        return LogIn();
    }
    // Logs in from the login page, once its own script has bound the form: a click before that (or
    // without it, a script lost on the way) posts the form as a page load and stays on the login page.
    bool LogIn()
    {
        m_Web.Go(m_Site + "/");
        std::string page = m_Web.WaitFor("return document.readyState === 'complete' && typeof Login === 'function' ? "
                                         "'ready' : location.href + ' ' + document.readyState;",
                                         "ready");
        if (page != "ready") {
            ADD_FAILURE() << "login page not whole: " << page;
            return false;
        }
        m_Web.Type(m_Web.Element("#account"), "admin");
        m_Web.Type(m_Web.Element("#password"), m_Password);
        std::string clicked = m_Web.Click(m_Web.Element("#submit"));
        EXPECT_EQ(clicked.find("error"), std::string::npos) << clicked;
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
        ADD_FAILURE() << "index page not shown: " << state << " ("
                      << m_Web.Script("var m = document.getElementById('message');"
                                      " return location.href + (m && m.textContent ? ': ' + m.textContent : '');")
                      << ")";
        return false;
    }
    // Runs a nav item of the page, as a click on it does.
    void Menu(const std::string& id) { m_Web.Script("document.getElementById('nav-" + id + "').click(); return '';"); }
    // Ticks the check box of the open dialog whose label names the device or volume (the label's first
    // word, whole: /dev/loop3 is not /dev/loop30); the number of such labels, and a failure unless
    // exactly one, which alone is then ticked.
    std::string Tick(const std::string& name)
    {
        std::string found = m_Web.Script(std::string(kTopLayer) +
                                         "var hits = [].filter.call(top.querySelectorAll('.choice'), function (c) {"
                                         " return c.textContent.trim().split(/\\s+/)[0] === " +
                                         JsonText(name) +
                                         "; }); if (hits.length === 1) hits[0].querySelector('input').checked = true;"
                                         " return String(hits.length);");
        EXPECT_EQ(found, "1") << "choices named " << name;
        return found;
    }
    void Fill(const std::string& name, const std::string& value)
    {
        m_Web.Script(std::string(kTopLayer) + "var f = top.querySelector('form'); var e = f.elements[" +
                     JsonText(name) + "]; if (e.type === 'checkbox') e.checked = " + (value == "1" ? "true" : "false") +
                     "; else e.value = " + JsonText(value) +
                     "; e.dispatchEvent(new Event('input')); e.dispatchEvent(new Event('change')); return '';");
    }
    // Backup/Restore VG in restore mode on the file, OK pressed: the page asks before it restores.
    void RestoreFrom(const std::string& file)
    {
        Menu("vg-backup");
        Fill("mode", "0");
        m_Web.WaitFor("return String(document.querySelectorAll('#file-list li').length > 0);", "true");
        m_Web.Script("document.querySelector('.path-input').value = " + JsonText(file) + "; return '';");
        Ok();
    }
    // The question it then asks: lost names the volumes the file does not hold, shrunk those it
    // holds smaller ("name from A to B"), back those of the file the group does not hold; empty for none.
    static std::string RestoreQuestion(const std::string& vg, const std::string& file, const std::string& lost = "",
                                       const std::string& shrunk = "", const std::string& back = "")
    {
        return "Restore the volume group " + vg + " from the file " + file +
               "? Its current metadata is replaced; logical volumes it holds now that the file does not hold are"
               " removed" +
               (lost.empty() ? std::string(" (it has none).") : ": " + lost + ".") +
               (shrunk.empty() ? std::string() : " It shrinks " + shrunk + ". Data past the new end is lost.") +
               (back.empty() ? std::string() : " It brings back " + back + ".");
    }
    // The bodies the page sends with method from now on are kept in g_Bodies instead, each answered
    // with code 2.
    void CatchBodies(const std::string& method)
    {
        m_Web.Script("window.g_Bodies = []; var real = window.sendRequest; window.sendRequest = function (m, b, c, f, a) {"
                     " if (m === " + JsonText(method) + ") { g_Bodies.push(b); f(c, [2]); return; }"
                     " return real.apply(this, arguments); }; return '';");
    }
    // Presses the dialog's first button (OK), or its second (Cancel).
    void Ok() { m_Web.Script(std::string(kTopLayer) + "top.querySelector('.layui-layer-btn0').click(); return '';"); }
    void Cancel() { m_Web.Script(std::string(kTopLayer) + "top.querySelector('.layui-layer-btn1').click(); return '';"); }
    // The question the page asks now (waited for).
    std::string Asked(const std::string& text)
    {
        return m_Web.WaitFor(std::string(kTopLayer) + "var t = top.querySelector('.notice-text'); return t ? t.textContent : '';",
                             text);
    }
    // The title of the dialog on top once the one closing has gone.
    std::string TopTitle(const std::string& expected)
    {
        return m_Web.WaitFor(std::string(kTopLayer) + "return top.querySelector('.layui-layer-title').textContent;",
                             expected);
    }
    void CloseDialogs() { m_Web.Script("$('.layui-layer, .layui-layer-shade').remove(); return '';"); }
    // Storage operations the page sends from now on (until it is loaded again).
    void WatchOperations()
    {
        m_Web.Script("window.g_Sent = []; var real = window.sendRequest; window.sendRequest = function (m) {"
                     " if (/^_1[0-9][0-9]$/.test(m)) g_Sent.push(m); return real.apply(this, arguments); }; return '';");
    }
    std::string SentOperations() { return m_Web.Script("return g_Sent.join(' ');"); }
    std::string Said()
    {
        return m_Web.Script(std::string(kTopLayer) + "var m = top.querySelector('.dlg-msg'); "
                                                     "return m ? m.textContent : 'no dialog';");
    }
    // Waits for the operations dialog to finish (two minutes at most); its summary.
    std::string Finished()
    {
        for (int i = 0; i < 8; ++i) {
            if (m_Web.WaitFor("var s = document.getElementById('op-summary'); return s && s.textContent ? 'end' : '';",
                              "end") == "end")
                break;
        }
        return m_Web.Script("var s = document.getElementById('op-summary'); return s ? s.textContent : '';");
    }
    std::string Operations()
    {
        return m_Web.Script("var out = []; document.querySelectorAll('#op-dialog .op').forEach(function (o) {"
                            " out.push(o.textContent); }); return out.join('|');");
    }
    // Closes the operations dialog with a pointer click on its button, which must be in view and
    // uncovered; the page comes back with the new state.
    void CloseAndReload()
    {
        EXPECT_EQ(m_Web.Script("var b = document.getElementById('op-close'), r = b.getBoundingClientRect();"
                               " var at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                               " return at === b && r.bottom <= innerHeight && !b.disabled ? 'clickable' :"
                               " [at && at.className, r.top, r.bottom, innerHeight, b.disabled].join(' ');"),
                  "clickable");
        m_Web.Script("window.g_Marker = 1; return '';");
        std::string clicked = m_Web.Click(m_Web.Element("#op-close"));
        EXPECT_EQ(clicked.find("error"), std::string::npos) << clicked;
        m_Web.WaitFor("return window.g_Marker ? 'old' : 'new';", "new");
        m_Web.WaitFor("return window.g_Marker ? 'old' : 'new';", "new");
        Shown(30);
    }
    // A wizard's refusal: the menu item, the fields to fill in, a check box to tick, and the start
    // of what the wizard says.
    struct Refusal {
        const char* menu;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string tick, said;
    };
    // Opens the wizard, fills it in and presses OK: it says the refusal (and stays open).
    void Refused(const Refusal& r)
    {
        Menu(r.menu);
        for (const auto& f : r.fields)
            Fill(f.first, f.second);
        if (!r.tick.empty()) {
            EXPECT_EQ(Tick(r.tick), "1") << r.menu;
        }
        Ok();
        EXPECT_EQ(Said().substr(0, r.said.size()), r.said) << r.menu << ": " << Said();
    }
    // "kind:text" of each section of the bars, joined by '|'.
    std::string SectionTexts()
    {
        return m_Web.Script("var out = []; document.querySelectorAll('.section').forEach(function (s) {"
                            " out.push(s.className.replace(/ selected/, '') + ':' + s.textContent.trim()); });"
                            " return out.join('|');");
    }

    std::string m_Skip;
};

// How many of the words of the text (split at the delimiters) are the name, whole: a device name
// inside a longer one (/dev/loop3 in /dev/loop30) is not counted.
inline int Named(const std::string& text, const std::string& name, const std::string& delimiters = " \t\r\n,?|")
{
    int count = 0;
    size_t at = 0;
    while ((at = text.find_first_not_of(delimiters, at)) != std::string::npos) {
        size_t stop = std::min(text.find_first_of(delimiters, at), text.size());
        count += text.compare(at, stop - at, name) == 0 ? 1 : 0;
        at = stop;
    }
    return count;
}

// How many sections of SectionTexts() are of the kind ("kind-partition") and show the name as their
// first word.
inline int SectionsNamed(const std::string& sections, const std::string& kind, const std::string& name)
{
    int count = 0;
    size_t start = 0;
    while (start <= sections.size()) {
        size_t end = sections.find('|', start);
        std::string section = sections.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t colon = section.find(':');
        if (colon != std::string::npos && Named(section.substr(0, colon), kind, " ") == 1) {
            std::string text = section.substr(colon + 1);
            count += text.compare(0, name.size(), name) == 0 && (text.size() == name.size() || text[name.size()] == ' ');
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return count;
}

// partx -a, once more when it failed and the partitions are not there (seen under parallel runs).
inline void AddPartitions(LvmSandbox& sandbox, const std::string& loop, int count)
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

}  // namespace orbktest
