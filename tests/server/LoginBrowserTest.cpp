// A real browser against the real server: headless Chromium, driven through chromedriver's
// W3C HTTP interface on 127.0.0.1, logs in on the login page and reaches the index page.
#include <gtest/gtest.h>

#include "BrowserDriver.h"

using namespace orbktest;

TEST(LoginBrowser, LogsInAndReachesTheIndexPage)
{
    std::string browser = FindProgram("chromium"), driver = FindProgram("chromedriver");
    if (browser.empty() || driver.empty())
        GTEST_SKIP() << "chromium or chromedriver is not installed (Debian packages chromium, chromium-driver)";

    // A password with the characters the form escapes.
    const std::string password = "p&ss%41 w=rd";
    CServerProcess server;
    server.WriteConfig(ConfigText(server.m_iPort, password));
    ASSERT_TRUE(server.Start()) << server.Output();
    const std::string site = "http://127.0.0.1:" + std::to_string(server.m_iPort);

    CDriver web;
    std::string profile = server.m_Dir + "/profile";
    mkdir(profile.c_str(), 0700);
    ASSERT_TRUE(web.Start(driver, server.m_Dir + "/chromedriver.log")) << ReadFile(server.m_Dir + "/chromedriver.log");
    ASSERT_TRUE(web.NewSession(browser, profile)) << ReadFile(server.m_Dir + "/chromedriver.log");

    // The login page with the libraries it loads by their published names.
    web.Go(site + "/");
    EXPECT_EQ(web.WaitFor("return document.readyState;", "complete"), "complete");
    EXPECT_EQ(web.Script("return document.title + '|' + document.querySelector('.product').textContent;"),
              "Orbisk Remote|Orbisk Remote");
    // Exactly the versions the lock file pins.
    EXPECT_EQ(web.Script("return window.jQuery ? 'jquery ' + jQuery.fn.jquery : 'none';"),
              "jquery " + LockedVersion("jquery"));
    EXPECT_EQ(web.Script("return window.layer ? 'layer ' + String(layer.v) : 'none';"),
              "layer " + LockedVersion("layer-src"));
    EXPECT_EQ(web.WaitFor("return getComputedStyle(document.getElementById('layuicss-layer')).width;", "1989px"),
              "1989px");
    EXPECT_EQ(web.WaitFor("var s = 'none'; document.fonts.forEach(function (f) { if (f.family.replace(/\"/g, '') "
                          "=== 'Palanquin') s = f.status; }); return s;",
                          "loaded"),
              "loaded");

    // The request function's reading of reply texts: a method that answers a bare code reaches the
    // callback as [code]; a list passes as it is; anything else is a failure.
    EXPECT_EQ(web.Script("var real = window.XMLHttpRequest, out = [];"
                         "['86', '0', '[0,[1]]', '\"86\"', '{', ''].forEach(function (text) {"
                         "  window.XMLHttpRequest = function () {"
                         "    this.open = function () {}; this.setRequestHeader = function () {};"
                         "    this.send = function () { this.status = 200; this.responseText = text; }; };"
                         "  sendRequest('_101', '', null, function (c, r) { out.push(JSON.stringify(r)); }, false); });"
                         "window.XMLHttpRequest = real; return out.join(' ');"),
              "[86] [0] [0,[1]] [-1] [-1] [-1]");

    std::string account = web.Element("#account"), pass = web.Element("#password"), submit = web.Element("#submit");
    ASSERT_FALSE(account.empty());
    ASSERT_FALSE(pass.empty());
    ASSERT_FALSE(submit.empty());

    // A wrong password: the page says so and stays.
    web.Type(account, "admin");
    web.Type(pass, "p&ss%41 w=rD");
    web.Click(submit);
    EXPECT_EQ(web.WaitFor("return document.getElementById('message').textContent;",
                          "Account/Password not match, please retry"),
              "Account/Password not match, please retry");
    EXPECT_EQ(web.Url(), site + "/");
    // Two at once from this address: one is tried, the other is told to wait a moment.
    web.Script("window.g_Said = []; for (var i = 0; i < 2; ++i) sendRequest('login', 'id=admin&pass=x', null,"
               " function (c, r, x) { OnLoginReply(c, r, x); g_Said.push(document.getElementById('message').textContent); },"
               " true); return '';");
    const std::string both =
        "Account/Password not match, please retry|The server is checking other logins: please try again in 1 second(s).";
    EXPECT_EQ(web.WaitFor("return g_Said.length === 2 ? g_Said.slice().sort().join('|') : '';", both), both);
    // More, and after five failures in a row the next try is not even made: the page says it must wait.
    EXPECT_EQ(web.Script("for (var i = 0; i < 5; ++i) sendRequest('login', 'id=admin&pass=x', null, OnLoginReply, false);"
                         " return document.getElementById('message').textContent;"),
              "Too many wrong passwords from this address: the next try can be made in 1 second(s).");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));

    // The right one: on to the index page, which only the session's browser gets.
    web.Type(pass, password);
    web.Click(submit);
    EXPECT_EQ(web.WaitFor("return location.pathname + ' ' + document.readyState;", "/index.html complete"),
              "/index.html complete");
    EXPECT_EQ(web.WaitFor("return document.getElementById('frame') && !document.getElementById('frame').hidden ? "
                          "'shown' : 'hidden';",
                          "shown"),
              "shown");
    EXPECT_EQ(web.Script("return window.Vue ? 'vue ' + Vue.version : 'none';"), "vue " + LockedVersion("vue"));
    // The cookie is out of the page's reach.
    EXPECT_EQ(web.Script("return document.cookie;"), "");
    web.Go(site + "/index.html");
    EXPECT_EQ(web.Url(), site + "/index.html");

    // Log out from the page; the index page then sends the browser to the login page.
    std::string logout = web.Element("#logout");
    ASSERT_FALSE(logout.empty());
    web.Click(logout);
    EXPECT_EQ(web.WaitFor("return location.pathname;", "/login.html"), "/login.html");
    web.Go(site + "/index.html");
    EXPECT_EQ(web.Url(), site + "/login.html");
}
