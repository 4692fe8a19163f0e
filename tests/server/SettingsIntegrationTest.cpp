// The settings methods against the real orbkserver in a work directory as the first run of
// scripts/run prepares it (HTTPS, no address sections): a port change moves the listener, address
// edits take effect for the next client at once, and other sites' pages change nothing.
#include <gtest/gtest.h>

#include <string>

#include "ServerProcess.h"

using namespace orbktest;

namespace {

class CPreparedServer {
public:
    CServerProcess m_Server{"", 0, false};
    std::string m_Password;
    std::string m_Cookie;

    // Prepares the work directory, starts the server and logs in.
    bool Start()
    {
        m_Password = PrepareWork(m_Server.m_Dir, m_Server.m_iPort);
        if (m_Password.empty() || !m_Server.Start())
            return false;
        m_Cookie = Cookie(Post("login", "id=admin&pass=" + m_Password, "", false));
        return !m_Cookie.empty();
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_Server.m_iPort); }
    std::string Post(const std::string& method, const std::string& body, const std::string& headers = "",
                     bool bCookie = true, const char* source = nullptr)
    {
        std::string cookie = bCookie ? "Cookie: " + m_Cookie + "\r\n" : "";
        return TlsExchange(m_Server.m_iPort,
                           "POST /" + method + " HTTP/1.1\r\nHost: " + Host() +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + cookie + headers +
                               "\r\n" + body,
                           0, 0, nullptr, source);
    }
    bool Admitted(const char* source)
    {
        std::string request = "GET / HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
        return TlsExchange(m_Server.m_iPort, request, 0, 0, nullptr, source).rfind("HTTP/1.1 200 OK", 0) == 0;
    }
    std::string File() { return ReadFile(m_Server.m_Dir + "/config.ini"); }
};

}  // namespace

TEST(SettingsIntegration, PortChangeMovesTheListener)
{
    CPreparedServer prepared;
    ASSERT_TRUE(prepared.Start()) << prepared.m_Server.Output();
    int port = FreePort();
    std::string reply = prepared.Post("chgport", std::to_string(port));
    ASSERT_EQ(Body(reply).rfind("[0,[", 0), 0u) << reply;

    // The old listener stops within its one-second tick and the new one answers.
    int oldPort = prepared.m_Server.m_iPort;
    prepared.m_Server.m_iPort = port;
    bool answered = false;
    for (int i = 0; i < 60 && !answered; ++i) {
        answered = prepared.Admitted(nullptr);
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(answered) << prepared.m_Server.Output();
    EXPECT_EQ(Connect(oldPort), -1);
    EXPECT_NE(prepared.File().find(Utf16("port=" + std::to_string(port) + "\r\n")), std::string::npos);
    // The notice for plain HTTP names the port the server now listens on.
    std::string notice = prepared.m_Server.Get("/login.html");
    EXPECT_NE(notice.find("Orbisk Remote is running with Https protocol"), std::string::npos) << notice;
    EXPECT_NE(notice.find("':" + std::to_string(port) + "'"), std::string::npos) << notice;
    // The session lives on across the restart.
    EXPECT_EQ(Body(prepared.Post("trigglebackup", "")).rfind("[0,", 0), 0u);
}

TEST(SettingsIntegration, AddressEditsApplyToTheNextClient)
{
    CPreparedServer prepared;
    ASSERT_TRUE(prepared.Start()) << prepared.m_Server.Output();
    auto edit = [&](const std::string& body) { return Body(prepared.Post("ip", body, "", true, "127.0.0.1")); };
    EXPECT_TRUE(prepared.Admitted("127.0.0.2"));
    EXPECT_EQ(edit("127.0.0.1,1,-1,0"), "[0,[]]");  // the administrator's own address stays admitted
    EXPECT_EQ(edit("127.0.0.*,1,-1,1"), "[0,[]]");  // refuse the 127.0.0 block
    EXPECT_FALSE(prepared.Admitted("127.0.0.2"));
    EXPECT_FALSE(prepared.Admitted("127.0.0.3"));
    EXPECT_EQ(edit("127.0.0.3,1,-1,0"), "[0,[]]");  // admit .3 again
    EXPECT_FALSE(prepared.Admitted("127.0.0.2"));
    EXPECT_TRUE(prepared.Admitted("127.0.0.3"));
    EXPECT_EQ(edit("127.0.0.2,0,1,0"), "[0,[]]");  // the admitted one becomes .2
    EXPECT_TRUE(prepared.Admitted("127.0.0.2"));
    EXPECT_FALSE(prepared.Admitted("127.0.0.3"));
    EXPECT_EQ(edit("x,2,0,1"), "[87,[]]");
    EXPECT_EQ(edit("0.0.0.0,2,0,1"), "[0,[]]");  // the refusal goes: everyone is admitted
    EXPECT_TRUE(prepared.Admitted("127.0.0.3"));
    std::string file = prepared.File();
    EXPECT_EQ(file.find(Utf16("ip=127.0.0.*")), std::string::npos);
    EXPECT_NE(file.find(Utf16("[enable]   #accept ips\r\nip=127.0.0.1\r\nip=127.0.0.2\r\n")), std::string::npos);
    EXPECT_NE(file.find(Utf16("[refuse]   #refuse ips\r\n")), std::string::npos);
}

// The cookie goes along with a POST from any site's page: one from a page of another origin (another
// host, port or scheme) is refused before anything runs, the login included.
TEST(SettingsIntegration, OtherOriginsRunNothing)
{
    CPreparedServer prepared;
    ASSERT_TRUE(prepared.Start()) << prepared.m_Server.Output();
    const std::string port = std::to_string(prepared.m_Server.m_iPort);
    std::string before = prepared.File();
    for (const std::string& header :
         {std::string("Origin: https://evil.example\r\n"), "Origin: https://127.0.0.1:1" + port + "\r\n",
          "Origin: http://127.0.0.1:" + port + "\r\n", "Origin: https://localhost:" + port + "\r\n", std::string("Origin: null\r\n"),
          "Referer: https://127.0.0.2:" + port + "/index.html\r\n",
          "Origin: https://evil.example\r\nReferer: https://127.0.0.1:" + port + "/index.html\r\n"}) {
        std::string reply = prepared.Post("trigglebackup", "", header);
        EXPECT_EQ(reply.rfind("HTTP/1.1 403", 0), 0u) << header << reply;
        EXPECT_EQ(Body(reply), "") << header;
        reply = prepared.Post("login", "id=admin&pass=" + prepared.m_Password, header, false);
        EXPECT_EQ(reply.rfind("HTTP/1.1 403", 0), 0u) << header << reply;
        EXPECT_TRUE(Cookie(reply).empty());
    }
    EXPECT_EQ(prepared.File(), before);
    // The server's own pages go on.
    for (const std::string& header : {"Origin: https://127.0.0.1:" + port + "\r\n",
                                      "Origin: HTTPS://127.0.0.1:" + port + "\r\n",
                                      "Referer: https://127.0.0.1:" + port + "/index.html?x=1\r\n"})
        EXPECT_EQ(Body(prepared.Post("trigglebackup", "", header)).rfind("[0,", 0), 0u) << header;
}
