// The settings methods against the real orbkserver: a port change moves the listener, address
// edits take effect for the next client at once.
#include <gtest/gtest.h>

#include <string>

#include "ServerProcess.h"

using namespace orbktest;

namespace {

std::string LoginCookie(CServerProcess& server)
{
    return Cookie(server.Post("login", "id=admin&pass=secret", "", "127.0.0.1"));
}

bool Admitted(CServerProcess& server, const char* source)
{
    return server.Get("/", "", source).rfind("HTTP/1.1 200 OK", 0) == 0;
}

}  // namespace

TEST(SettingsIntegration, PortChangeMovesTheListener)
{
    CServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    std::string cookie = LoginCookie(server);
    ASSERT_FALSE(cookie.empty());
    int port = FreePort();
    std::string reply = server.Post("chgport", std::to_string(port), "Cookie: " + cookie + "\r\n");
    ASSERT_EQ(Body(reply).rfind("[0,[", 0), 0u) << reply;

    // The old listener stops within its one-second tick and the new one answers.
    int oldPort = server.m_iPort;
    server.m_iPort = port;
    bool answered = false;
    for (int i = 0; i < 60 && !answered; ++i) {
        answered = Admitted(server, nullptr);
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(answered) << server.Output();
    EXPECT_EQ(Connect(oldPort), -1);
    EXPECT_NE(ReadFile(server.m_Dir + "/config.ini").find(Utf16("port=" + std::to_string(port) + "\r\n")),
              std::string::npos);
    // The session lives on across the restart.
    EXPECT_EQ(Body(server.Post("trigglebackup", "", "Cookie: " + cookie + "\r\n")).rfind("[0,", 0), 0u);
}

TEST(SettingsIntegration, AddressEditsApplyToTheNextClient)
{
    CServerProcess server("[refuse]\r\n[enable]\r\n");
    ASSERT_TRUE(server.Start()) << server.Output();
    std::string cookie = "Cookie: " + LoginCookie(server) + "\r\n";
    auto edit = [&](const std::string& body) { return Body(server.Post("ip", body, cookie, "127.0.0.1")); };
    EXPECT_TRUE(Admitted(server, "127.0.0.2"));
    EXPECT_EQ(edit("127.0.0.1,1,-1,0"), "[0,[]]");  // the administrator's own address stays admitted
    EXPECT_EQ(edit("127.0.0.*,1,-1,1"), "[0,[]]");  // refuse the 127.0.0 block
    EXPECT_FALSE(Admitted(server, "127.0.0.2"));
    EXPECT_FALSE(Admitted(server, "127.0.0.3"));
    EXPECT_EQ(edit("127.0.0.3,1,-1,0"), "[0,[]]");  // admit .3 again
    EXPECT_FALSE(Admitted(server, "127.0.0.2"));
    EXPECT_TRUE(Admitted(server, "127.0.0.3"));
    EXPECT_EQ(edit("127.0.0.2,0,1,0"), "[0,[]]");  // the admitted one becomes .2
    EXPECT_TRUE(Admitted(server, "127.0.0.2"));
    EXPECT_FALSE(Admitted(server, "127.0.0.3"));
    EXPECT_EQ(edit("x,2,0,1"), "[87,[]]");
    EXPECT_EQ(edit("0.0.0.0,2,0,1"), "[0,[]]");  // the refusal goes: everyone is admitted
    EXPECT_TRUE(Admitted(server, "127.0.0.3"));
    EXPECT_EQ(ReadFile(server.m_Dir + "/config.ini").find(Utf16("ip=127.0.0.*")), std::string::npos);
    EXPECT_NE(ReadFile(server.m_Dir + "/config.ini").find(Utf16("[enable]\r\nip=127.0.0.1\r\nip=127.0.0.2\r\n")),
              std::string::npos);
}
