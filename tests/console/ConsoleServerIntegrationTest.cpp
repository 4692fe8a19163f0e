// orbkconsole beside the real orbkserver: its password logs in, and edits made at the same
// time as the server's own lose nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ConfigFileLock.h"
#include "ConsoleRun.h"
#include "INI.h"

using namespace orbktest;

namespace {

std::string UrlEncode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TEST(ConsoleServerIntegration, PasswordSetByConsoleLogsIn)
{
    // Non-ASCII, as a browser sends it: UTF-8, percent-encoded; and 300 characters (500 bytes, near
    // the console's limit), whose form body runs past a thousand bytes.
    std::string longest;
    for (int i = 0; i < 100; ++i)
        longest += "a\xe2\x82\xac!";
    for (const std::string& password : {std::string("p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac!"), longest}) {
        CServerProcess server;
        CConsoleResult run =
            RunConsole(server.m_Dir, {"-chgpass", "config_path=" + server.m_Dir}, password + "\n" + password + "\n");
        ASSERT_EQ(run.Status, 0) << run.Output;
        ASSERT_TRUE(server.Start());
        EXPECT_EQ(Body(server.Post("login", "id=admin&pass=secret")), "[86,[]]");
        std::string login = server.Post("login", "id=admin&pass=" + UrlEncode(password));
        EXPECT_EQ(Body(login), "[0,[47,105,110,100,101,120,46,104,116,109,108]]") << password.size();
        EXPECT_FALSE(Cookie(login).empty());
    }
}

// The server's writers take the same lock and rewrite the file the same way (the model,
// a temporary file and rename); the console's adds and the server-side adds all survive.
TEST(ConsoleServerIntegration, ConcurrentEditsLoseNoLine)
{
    CServerProcess server;
    const std::string path = server.m_Dir + "/config.ini";
    const int kRounds = 25;
    std::atomic<bool> consoleDone{false};
    int serverAdds = 0;
    // The server side keeps writing for as long as the console runs (and at least as often).
    std::thread serverSide([&] {
        for (int& i = serverAdds; !(consoleDone && i >= kRounds) && i < 5000; ++i) {
            CConfigFileLock lock(path.c_str(), true);
            ASSERT_EQ(lock.Result(), 0u);
            CString16 wide(path.c_str());
            CINI ini(wide, u"\r\n", u'#');
            ASSERT_EQ(ini.Parse(), 0u);
            CString16 comment, text, line, value;
            int s = ini.LookForSection(0, u"attached_devices", comment, text);
            if (s < 0)
                s = ini.InsertSection(u"attached_devices", u"", u"[attached_devices]");
            value.Format(u"/dev/loop%d", i);
            line = u"entry=";
            line += value;
            ASSERT_TRUE(ini.InsertEntry(s, u"entry", value, u"", line));
            ASSERT_EQ(ini.Generate(), 0u);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        std::string ip = "10.0.0." + std::to_string(i);
        CConsoleResult run = RunConsole(server.m_Dir, {"-refuse", "method=add", "ip=" + ip});
        EXPECT_EQ(run.Status, 0) << run.Output;
    }
    consoleDone = true;
    serverSide.join();

    std::string bytes = ReadFile(path);
    for (int i = 0; i < kRounds; ++i)
        EXPECT_NE(bytes.find(Utf16("ip=10.0.0." + std::to_string(i) + "\r\n")), std::string::npos) << i;
    for (int i = 0; i < serverAdds; ++i)
        EXPECT_NE(bytes.find(Utf16("entry=/dev/loop" + std::to_string(i) + "\r\n")), std::string::npos) << i;
    // The server still reads what both wrote.
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(Body(server.Post("login", "id=admin&pass=secret")), "[0,[47,105,110,100,101,120,46,104,116,109,108]]");
}

}  // namespace
