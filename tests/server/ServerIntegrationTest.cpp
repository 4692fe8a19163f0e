// The real orbkserver on 127.0.0.1: start-up, pages, session, address filter, head and body reading,
// floods and TLS.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <pty.h>
#include <sstream>

#include "HttpParse.h"
#include "ServerProcess.h"
#include "TestCertificates.h"

using namespace orbktest;

namespace {

// A reply without its Date line: two replies a second apart are otherwise the same.
std::string Undated(std::string reply)
{
    size_t at = reply.find("\r\nDate: ");
    if (at != std::string::npos)
        reply.erase(at, reply.find("\r\n", at + 2) - at);
    return reply;
}

}  // namespace

TEST(ServerIntegration, StartsServesPagesAndKeepsOneSession)
{
    CServerProcess server;
    mkdir((server.m_Dir + "/log").c_str(), 0700);
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_NE(server.Output().find("Orbisk Remote MKV Mod6 build at"), std::string::npos);
    // The log opens under the work path.
    bool logged = false;
    if (DIR* d = opendir((server.m_Dir + "/log").c_str())) {
        while (dirent* e = readdir(d))
            if (strncmp(e->d_name, "ORBK-", 5) == 0 && strstr(e->d_name, ".log"))
                logged = true;
        closedir(d);
    }
    EXPECT_TRUE(logged);

    std::string root = server.Get("/");
    EXPECT_EQ(root.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(Body(root).find("<form id=\"login\""), std::string::npos);
    std::string error = server.Get("/error.html");
    EXPECT_NE(Body(error).find("re-login"), std::string::npos);
    std::string gz = server.Get("/login.html", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(Body(gz).substr(0, 3), std::string("\x1f\x8b\x08"));
    EXPECT_EQ(Header(server.Get("/index.html"), "Location: "), "/login.html");

    EXPECT_EQ(Body(server.Post("login", "id=admin&pass=wrong")), "[86,[]]");
    std::string login = server.Post("login", "id=admin&pass=secret");
    EXPECT_EQ(Body(login), "[0,[47,105,110,100,101,120,46,104,116,109,108]]");
    std::string cookie = Cookie(login);
    ASSERT_FALSE(cookie.empty());

    // The session's pages pass the page rule.
    EXPECT_EQ(server.Get("/index.html", "Cookie: " + cookie + "\r\n").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(Header(server.Get("/index.html", "Cookie: session='0000000000000001'\r\n"), "Location: "), "/error.html");
    // Another client's logout leaves the session alone; the owner's ends it.
    server.Post("logout", "", "Cookie: session='0000000000000001'\r\n");
    EXPECT_EQ(server.Get("/index.html", "Cookie: " + cookie + "\r\n").substr(0, 15), "HTTP/1.1 200 OK");
    std::string logout = server.Post("logout", "", "Cookie: " + cookie + "\r\n");
    EXPECT_EQ(Body(logout), "[0,[47,108,111,103,105,110,46,104,116,109,108]]");
    EXPECT_NE(logout.find("Set-cookie:session='';Max-Age=-1"), std::string::npos);
    EXPECT_EQ(Header(server.Get("/index.html", "Cookie: " + cookie + "\r\n"), "Location: "), "/error.html");
}

// Started with descriptors 0 to 2 closed, the server puts /dev/null there before it opens anything,
// so its log and sockets never take a descriptor it reads as "not open".
TEST(ServerIntegration, ClosedStandardDescriptorsAreOpenedOnDevNull)
{
    CServerProcess server;
    mkdir((server.m_Dir + "/log").c_str(), 0700);
    server.m_bCloseStandardDescriptors = true;
    ASSERT_TRUE(server.Start());
    for (int fd = 0; fd < 3; ++fd) {
        std::string link = "/proc/" + std::to_string(server.m_Pid) + "/fd/" + std::to_string(fd);
        char target[PATH_MAX] = {};
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        EXPECT_EQ(std::string(target, n > 0 ? size_t(n) : 0), "/dev/null") << fd;
    }
    EXPECT_EQ(Body(server.Post("login", "id=admin&pass=wrong")), "[86,[]]");
    EXPECT_EQ(server.Get("/").substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(ServerIntegration, HeadsInPiecesSilenceAndOversize)
{
    CServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();

    // A head that arrives in parts is read whole.
    int s = Connect(server.m_iPort);
    ASSERT_GE(s, 0);
    for (const char* part : {"GET /login.html HT", "TP/1.1\r\nHost: 127.0.0.1\r\n", "\r\n"}) {
        send(s, part, strlen(part), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(ReadAll(s).substr(0, 15), "HTTP/1.1 200 OK");
    close(s);

    // A client that stops mid-head is dropped without a reply, soon.
    s = Connect(server.m_iPort);
    send(s, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadAll(s, 8000), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    close(s);

    // A head above the limit is refused.
    std::string huge = "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a');
    EXPECT_EQ(Exchange(server.m_iPort, huge).substr(0, 12), "HTTP/1.1 431");

    // Control characters in the request line, and a Host that does not fit, are refused.
    EXPECT_EQ(Exchange(server.m_iPort, "GET /a\x01 HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
    EXPECT_EQ(server.Get("/", "X-Long: 1\r\n").substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(Exchange(server.m_iPort, "GET /index.html HTTP/1.1\r\nHost: " + std::string(5000, 'h') + "\r\n\r\n")
                  .substr(0, 12),
              "HTTP/1.1 400");
}

TEST(ServerIntegration, PortInUseEndsWithTheMessage)
{
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    socklen_t n = sizeof(a);
    getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &n);
    CServerProcess server("", ntohs(a.sin_port));
    ASSERT_TRUE(server.Start(false));
    EXPECT_EQ(server.WaitExit(10000), 1);
    EXPECT_NE(server.Output().find("Fail to start server. Please check your networks status and restart."),
              std::string::npos);
    EXPECT_EQ(server.Output().find("Server on port"), std::string::npos) << server.Output();
    close(blocker);
}

// The start banner comes once the port listens: a client that waits for it finds the server there.
// Under TLS the certificate file holds a long chain (its own certificate again and again), whose
// loading keeps the port shut for a good part of a second: a banner said before it would be seen.
TEST(ServerIntegration, BannerComesOnceThePortListens)
{
    std::string dir;
    std::string https = MakeTlsConfig(dir);
    ASSERT_FALSE(https.empty());
    const std::string certificate = ReadFile(dir + "/cert.pem");
    {
        std::ofstream chain(dir + "/cert.pem", std::ios::app);
        for (int i = 0; i < 3000; ++i)
            chain << certificate;
    }
    for (const std::string& config : {std::string(), https}) {
        CServerProcess server(config);
        ASSERT_TRUE(server.Start(false));
        const std::string banner = "Dravik Server on port " + std::to_string(server.m_iPort) + "\n";
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server.Output().find(banner) == std::string::npos && std::chrono::steady_clock::now() < end &&
               server.Running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(server.Output().find(banner), std::string::npos) << server.Output();
        int s = Connect(server.m_iPort);
        EXPECT_GE(s, 0);
        if (s >= 0)
            close(s);
    }
    RemoveTree(dir);
}

TEST(ServerIntegration, TlsFromVersionOnePointTwoAndPlainHttpNotice)
{
    std::string dir;
    std::string https = MakeTlsConfig(dir);
    ASSERT_FALSE(https.empty());
    CServerProcess server(https);
    ASSERT_TRUE(server.Start()) << server.Output();

    auto tls = [&](int maxVersion, std::string& reply) {
        bool connected = false;
        reply = TlsExchange(server.m_iPort, "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", TLS1_VERSION,
                            maxVersion, &connected);
        return connected;
    };
    std::string reply;
    EXPECT_TRUE(tls(TLS1_2_VERSION, reply));
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("<form id=\"login\""), std::string::npos);
    reply.clear();
    EXPECT_TRUE(tls(TLS1_3_VERSION, reply));
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    reply.clear();
    EXPECT_FALSE(tls(TLS1_1_VERSION, reply));

    // curl, as a user would run it, over TLS 1.2 and over TLS 1.3 (the certificate is self-signed).
    for (const char* version : {"--tlsv1.2 --tls-max 1.2", "--tlsv1.3 --tls-max 1.3"}) {
        std::string command = "curl -sk --noproxy '*' --max-time 20 " + std::string(version) +
                              " https://127.0.0.1:" + std::to_string(server.m_iPort) + "/login.html";
        EXPECT_NE(CommandOutput(command).find("<form id=\"login\""), std::string::npos) << version;
    }

    // Plain HTTP on the TLS port: the notice, whose link the page builds as an element.
    std::string notice = server.Get("/login.html");
    EXPECT_EQ(notice.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(notice.find("Orbisk Remote is running with Https protocol"), std::string::npos);
    EXPECT_NE(notice.find("':" + std::to_string(server.m_iPort) + "'"), std::string::npos);
    EXPECT_NE(notice.find("textContent='this'"), std::string::npos);
    EXPECT_EQ(notice.find("innerHTML"), std::string::npos);
    EXPECT_EQ(std::stoul(Header(notice, "Content-Length:")), Body(notice).size());
    RemoveTree(dir);
}

// TLS 1.2 takes only suites with an ephemeral key exchange and an AEAD cipher: a client that offers
// nothing else is refused. A session of each suite taken resumes on the next connection, and so does
// a TLS 1.3 one.
// A browser opens connections ahead of the requests it has for them and may write a request seconds
// after the handshake on a busy machine; a fresh connection closed under it loses that request, which
// it does not send again (a page without its script, a navigation to an error page). So the first
// byte of a request is awaited for the head's whole time; silence inside a head still ends it soon.
TEST(ServerIntegration, AConnectionWaitsForItsFirstRequestNotInsideAHead)
{
    std::string dir;
    const std::string https = MakeTlsConfig(dir);
    // The certificate's directory goes, pass or fail.
    std::unique_ptr<std::string, void (*)(std::string*)> removal(&dir, [](std::string* d) { RemoveTree(*d); });
    ASSERT_FALSE(https.empty());
    CServerProcess server(https);
    ASSERT_TRUE(server.Start()) << server.Output();
    // A write to a connection the server has closed must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    const auto start = std::chrono::steady_clock::now();
    CStepClient silent(server.m_iPort, true), late(server.m_iPort, true), stalled(server.m_iPort, true);
    ASSERT_TRUE(silent.Connected() && late.Connected() && stalled.Connected());

    stalled.Send("GET /login.html HTTP/1.1\r\n");
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(stalled.Read("", 15000), "");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4)) << "a head that stopped";

    // Well past the silence a head may have between its bytes.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(2500));
    late.Send("GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(late.Read("", 15000).substr(0, 15), "HTTP/1.1 200 OK");

    // One that never asks is let go when a head would have to be whole.
    EXPECT_EQ(silent.Read("", 20000), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(14)) << "a connection that never asked";
}

TEST(ServerIntegration, TlsOnePointTwoTakesOnlyForwardSecretAeadSuitesAndSessionsResume)
{
    std::string dir;
    std::string https = MakeTlsConfig(dir);  // an RSA key, which the suites without ECDHE could use
    ASSERT_FALSE(https.empty());
    CServerProcess server(https);
    ASSERT_TRUE(server.Start()) << server.Output();
    const std::string request = "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    struct {
        const char* Suite;
        bool Taken;
    } cases[] = {
        {"AES128-SHA", false},               // RSA key exchange, CBC with SHA-1
        {"AES256-GCM-SHA384", false},        // RSA key exchange
        {"ECDHE-RSA-AES128-SHA", false},     // CBC with SHA-1
        {"ECDHE-RSA-AES256-SHA384", false},  // CBC
        {"ECDHE-RSA-AES128-GCM-SHA256", true},
        {"ECDHE-RSA-AES256-GCM-SHA384", true},
        {"ECDHE-RSA-CHACHA20-POLY1305", true},
    };
    for (const auto& c : cases) {
        _TLS_SESSION session;
        for (int i = 0; i < (c.Taken ? 2 : 1); ++i) {
            bool connected = false;
            std::string reply = TlsExchange(server.m_iPort, request, TLS1_2_VERSION, TLS1_2_VERSION, &connected,
                                            nullptr, &session, nullptr, c.Suite);
            EXPECT_EQ(connected, c.Taken) << c.Suite;
            if (c.Taken) {
                EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << c.Suite;
                EXPECT_EQ(session.Resumed, i == 1) << c.Suite << " connection " << i;
            }
        }
    }
    _TLS_SESSION session;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(TlsExchange(server.m_iPort, request, TLS1_3_VERSION, TLS1_3_VERSION, nullptr, nullptr, &session)
                      .substr(0, 15),
                  "HTTP/1.1 200 OK");
        EXPECT_EQ(session.Resumed, i == 1) << "TLS 1.3 connection " << i;
    }
    RemoveTree(dir);
}

// With HTTPS on, a certificate or key that cannot be used stops the start, saying which file and why,
// before the port is opened: such a server could finish no handshake.
TEST(ServerIntegration, UnusableCertificateOrKeyStopsTheStartSayingWhy)
{
    std::string dir;
    ASSERT_FALSE(MakeTlsConfig(dir).empty());
    ASSERT_EQ(system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + dir +
                      "/other.pem' >/dev/null 2>&1")
                         .c_str()),
              0);
    std::ofstream(dir + "/garbage.pem") << "not a certificate\n";
    // Opening a FIFO for reading would wait for a writer that never comes.
    ASSERT_EQ(mkfifo((dir + "/fifo.pem").c_str(), 0600), 0);
    struct {
        const char* cert;
        const char* key;
        const char* file;  // the one named in the reason
        std::string why;
    } cases[] = {
        {"missing.pem", "key.pem", "missing.pem", "No such file or directory"},
        {"garbage.pem", "key.pem", "garbage.pem", "no start line"},
        {"cert.pem", "missing.pem", "missing.pem", "No such file or directory"},
        {"cert.pem", "cert.pem", "cert.pem", "Load private key fail"},
        {"cert.pem", "other.pem", "other.pem", "does not match the first certificate in \"" + dir + "/cert.pem\""},
        {"fifo.pem", "key.pem", "fifo.pem", "it is a FIFO, not a regular file"},
        {"cert.pem", "fifo.pem", "fifo.pem", "it is a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " " + c.key);
        CServerProcess server("[https]\r\nenable=1\r\ncertfile=\"" + dir + "/" + c.cert + "\"\r\nkeyfile=\"" + dir +
                              "/" + c.key + "\"\r\n");
        ASSERT_TRUE(server.Start(false));
        EXPECT_EQ(server.WaitExit(10000), 1);
        std::string output = server.Output();
        EXPECT_NE(output.find(dir + "/" + c.file), std::string::npos) << output;
        EXPECT_NE(output.find(c.why), std::string::npos) << output;
        EXPECT_EQ(output.find("Server on port"), std::string::npos) << output;
        EXPECT_EQ(Connect(server.m_iPort), -1);
    }
    RemoveTree(dir);
}

// An encrypted key, in either PEM form, ends the start saying so, also on a terminal where the TLS
// library would otherwise ask for its pass phrase and wait for ever.
TEST(ServerIntegration, EncryptedKeyEndsTheStartWithoutAsking)
{
    std::string dir;
    ASSERT_FALSE(MakeTlsConfig(dir).empty());
    std::ofstream(dir + "/phrase") << "phrase\n";
    ASSERT_EQ(system(("cd '" + dir + "' && openssl rsa -in key.pem -aes256 -traditional -passout file:phrase " +
                      "-out traditional.pem >/dev/null 2>&1 && openssl pkey -in key.pem -aes256 -passout " +
                      "file:phrase -out pkcs8.pem >/dev/null 2>&1")
                         .c_str()),
              0);
    ASSERT_NE(ReadFile(dir + "/traditional.pem").find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
    ASSERT_NE(ReadFile(dir + "/pkcs8.pem").find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
    for (const char* key : {"traditional.pem", "pkcs8.pem"}) {
        SCOPED_TRACE(key);
        const std::string path = dir + "/" + key;
        CServerProcess server("[https]\r\nenable=1\r\ncertfile=\"" + dir + "/cert.pem\"\r\nkeyfile=\"" + path +
                              "\"\r\n");
        const std::string program = std::string(ORBK_BINARY_DIR) + "/bin/orbkserver";
        const std::string config = "config_path=" + server.m_Dir;
        int terminal = -1;
        pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        std::string output;
        int status = -1;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{terminal, POLLIN, 0};
            char buffer[512];
            ssize_t n = poll(&p, 1, 100) > 0 ? read(terminal, buffer, sizeof(buffer)) : 0;
            if (n > 0)
                output.append(buffer, size_t(n));
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (ssize_t n = 1; n > 0;) {  // what it printed just before its end
            char buffer[512];
            pollfd p{terminal, POLLIN, 0};
            n = poll(&p, 1, 0) > 0 ? read(terminal, buffer, sizeof(buffer)) : 0;
            if (n > 0)
                output.append(buffer, size_t(n));
        }
        close(terminal);
        EXPECT_EQ(pid, -1) << "still running: " << output;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
        EXPECT_NE(output.find("The private key file \"" + path + "\" is encrypted"), std::string::npos) << output;
        EXPECT_EQ(output.find("pass phrase:"), std::string::npos) << output;
        EXPECT_EQ(Connect(server.m_iPort), -1);
    }
    RemoveTree(dir);
}

// A certificate file that holds the chain (the server's certificate, then the intermediate's) is
// sent whole: a client that trusts only the root verifies the server.
TEST(ServerIntegration, CertificateChainFileIsSentWhole)
{
    CTestPki pki("localhost");
    ASSERT_TRUE(pki.m_bReady && pki.MakeChain("chain"));
    CServerProcess server("[https]\r\nenable=1\r\ncertfile=\"" + pki.Cert("chain") + "\"\r\nkeyfile=\"" +
                          pki.Key("chain") + "\"\r\n");
    ASSERT_TRUE(server.Start()) << server.Output();
    int status = -1;
    std::string page = CommandOutput("curl -s --noproxy '*' --max-time 20 --cacert '" + pki.Ca() +
                                         "' https://127.0.0.1:" + std::to_string(server.m_iPort) + "/login.html",
                                     &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(page.find("<form id=\"login\""), std::string::npos);
    std::string check =
        CommandOutput("openssl s_client -connect 127.0.0.1:" + std::to_string(server.m_iPort) +
                          " -verify_return_error -verify_ip 127.0.0.1 -CAfile '" + pki.Ca() + "' </dev/null 2>&1",
                      &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("Verify return code: 0 (ok)"), std::string::npos) << check;
}

// A key that does not match names the certificate it was held against: the first in the file, which
// must be the server's own (a chain in the wrong order puts its authority there). A certificate
// outside its dates starts the server with a warning that gives them.
TEST(ServerIntegration, CertificateMessagesNameTheCertificate)
{
    CTestPki pki("localhost");
    ASSERT_TRUE(pki.m_bReady && pki.MakeChain("chain"));
    const std::string reversed = pki.m_Dir + "/reversed.pem";
    std::ofstream(reversed) << ReadFile(pki.Cert("chain-ca")) << ReadFile(pki.Cert("chain"));
    auto config = [](const std::string& cert, const std::string& key) {
        return "[https]\r\nenable=1\r\ncertfile=\"" + cert + "\"\r\nkeyfile=\"" + key + "\"\r\n";
    };
    const struct {
        std::string cert, key, subject;
    } refused[] = {
        {reversed, pki.Key("chain"), "/CN=OrbkTestIntermediate"},
        {pki.Cert("good"), pki.Key("other"), "/CN=localhost"},
    };
    for (const auto& c : refused) {
        CServerProcess server(config(c.cert, c.key));
        ASSERT_TRUE(server.Start(false));
        EXPECT_EQ(server.WaitExit(10000), 1);
        EXPECT_NE(server.Output().find("The private key \"" + c.key + "\" does not match the first certificate in \"" +
                                       c.cert + "\" (" + c.subject +
                                       "): that one must be the server's own certificate, followed by its chain"),
                  std::string::npos)
            << server.Output();
    }

    CServerProcess server(config(pki.Cert("expired"), pki.Key("expired")));
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_NE(server.Output().find("Warning: the certificate in \"" + pki.Cert("expired") +
                                   "\" (/CN=localhost) has expired: it is valid from 2020-01-01 00:00:00 UTC to "
                                   "2020-02-01 00:00:00 UTC; clients will refuse it\n"),
              std::string::npos)
        << server.Output();
}

// Every reply whose length is known says it, and under TLS the reply ends with the close alert: a
// client that sees neither cannot tell a whole reply from a cut one, and may send a POST again.
// Every reply says that the connection closes after it and what type it carries, and ends where it
// says: at its length, and under TLS with the close alert (a compressed reply has no length).
TEST(ServerIntegration, RepliesCarryTheirLengthAndEndWithTheTlsClose)
{
    std::string dir;
    std::string https = MakeTlsConfig(dir);
    ASSERT_FALSE(https.empty());
    auto lower = [](std::string text) {
        for (char& c : text)
            c = char(tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        CServerProcess server(tls ? https : "");
        ASSERT_TRUE(server.Start()) << server.Output();
        auto exchange = [&](const std::string& request, int& end) {
            end = SSL_ERROR_ZERO_RETURN;
            return tls ? TlsExchange(server.m_iPort, request, 0, 0, nullptr, nullptr, nullptr, &end)
                       : Exchange(server.m_iPort, request);
        };
        auto post = [](const std::string& method, const std::string& body, const std::string& headers = "") {
            return "POST /" + method +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
                   "\r\n" + body;
        };
        int end = 0;
        std::string cookie = Cookie(exchange(post("login", "id=admin&pass=secret"), end));
        ASSERT_FALSE(cookie.empty());
        const std::string host = "127.0.0.1:" + std::to_string(server.m_iPort);
        const std::string get = " HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n";
        const std::string fromIndex =
            "Referer: " + std::string(tls ? "https://" : "http://") + host + "/index.html\r\n";
        // The index page makes the page data that dynamic.js carries.
        ASSERT_EQ(exchange("GET /index.html" + get + "\r\n", end).substr(0, 15), "HTTP/1.1 200 OK");
        const std::string requests[] = {
            post("login", "id=admin&pass=wrong"),
            post("nosuchmethod", ""),
            post("trigglebackup", "", "Cookie: " + cookie + "\r\n"),
            post("login", "x", "Origin: http://evil.example\r\n"),
            "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "GET /js/dynamic.js" + get + fromIndex + "\r\n",
            "GET /server/x.html" + get + "\r\n",
            "GET /login.html HTTP/1.1\r\nHost: bad host\r\n\r\n",
            "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(70000, 'x') + "\r\n\r\n",
        };
        std::string pageData;
        for (const std::string& request : requests) {
            std::string reply = exchange(request, end);
            ASSERT_EQ(reply.substr(0, 9), "HTTP/1.1 ") << request;
            EXPECT_EQ(lower(Header(reply, "Connection:")), "close") << request;
            EXPECT_NE(Header(reply, "Content-Type:"), "") << request;
            EXPECT_EQ(Header(reply, "Content-Length:"), std::to_string(Body(reply).size())) << request;
            EXPECT_EQ(end, SSL_ERROR_ZERO_RETURN) << request;
            EXPECT_TRUE(DatedNow(reply)) << reply.substr(0, reply.find("\r\n\r\n"));
            if (request.find("dynamic.js") != std::string::npos)
                pageData = Body(reply);
        }
        EXPECT_NE(pageData.find("scenario="), std::string::npos) << pageData;
        // HEAD: the head GET gets, with the same length, and no body (the stored gzip member's too).
        for (const std::string fields : {"", "Accept-Encoding: gzip\r\n"}) {
            std::string full = exchange("GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n", end);
            std::string head = exchange("HEAD /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n", end);
            ASSERT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK") << fields;
            EXPECT_EQ(Header(head, "Content-Length:"), std::to_string(Body(full).size())) << fields;
            EXPECT_EQ(Undated(head), Undated(full.substr(0, full.size() - Body(full).size()))) << fields;
            EXPECT_TRUE(DatedNow(full)) << full.substr(0, full.find("\r\n\r\n"));
            EXPECT_EQ(end, SSL_ERROR_ZERO_RETURN) << fields;
        }
        if (tls) {
            // Plain HTTP on the TLS port gets a page that says where to go.
            std::string notice = server.Get("/login.html");
            EXPECT_EQ(lower(Header(notice, "Connection:")), "close");
            EXPECT_EQ(Header(notice, "Content-Type:"), "text/html");
            EXPECT_EQ(Header(notice, "Content-Length:"), std::to_string(Body(notice).size()));
            EXPECT_TRUE(DatedNow(notice)) << notice.substr(0, notice.find("\r\n\r\n"));
        }
        // A compressed reply has no length before its end: the close alert marks it, and it inflates whole.
        const std::pair<std::string, std::string> compressed[] = {
            {post("login", "id=admin&pass=wrong", "Accept-Encoding: gzip\r\n"), "[86,[]]"},
            {"GET /js/dynamic.js" + get + fromIndex + "Accept-Encoding: gzip\r\n\r\n", pageData},
        };
        for (const auto& [request, body] : compressed) {
            std::string reply = exchange(request, end);
            ASSERT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << request;
            EXPECT_EQ(lower(Header(reply, "Connection:")), "close") << request;
            EXPECT_NE(Header(reply, "Content-Type:"), "") << request;
            EXPECT_EQ(Header(reply, "Content-Encoding:"), "gzip") << request;
            EXPECT_EQ(Header(reply, "Content-Length:"), "") << request;
            EXPECT_EQ(Gunzip(Body(reply)), body) << request;
            EXPECT_EQ(end, SSL_ERROR_ZERO_RETURN) << request;
            EXPECT_TRUE(DatedNow(reply)) << reply.substr(0, reply.find("\r\n\r\n"));
        }
    }
    RemoveTree(dir);
}

// The work directory that scripts/run prepares on a first run serves the login over TLS only,
// with a certificate that names 127.0.0.1, and the printed password logs in. Its path holds a '#',
// which stays part of the quoted file names in config.ini.
TEST(ServerIntegration, FirstRunServesHttpsWithThePrintedPassword)
{
    CServerProcess server("", 0, false, "orbk-ha#sh");
    std::string out;
    std::string password = PrepareWork(server.m_Dir, server.m_iPort, &out);
    ASSERT_FALSE(password.empty()) << out;
    const std::string address = "https://127.0.0.1:" + std::to_string(server.m_iPort) + "/";
    EXPECT_NE(out.find("run: " + address + "\n"), std::string::npos) << out;
    // Stored as the page and the console store a password: a 16-byte salt (24 base64 digits).
    std::string config;
    for (char c : ReadFile(server.m_Dir + "/config.ini"))
        if (c)
            config += c;
    size_t salt = config.find("password=pbkdf2-sha256$600000$");
    ASSERT_NE(salt, std::string::npos) << config;
    salt += 30;
    EXPECT_EQ(config.find('$', salt) - salt, 24u) << config.substr(salt, 80);
    struct stat st {};
    for (const char* file : {"/config.ini", "/key.pem"}) {
        ASSERT_EQ(stat((server.m_Dir + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }

    ASSERT_TRUE(server.Start()) << server.Output();
    // The certificate is checked, not skipped.
    std::string login = "curl -s --noproxy '*' --max-time 20 --cacert '" + server.m_Dir +
                        "/cert.pem' -d 'id=admin&pass=" + password + "' " + address + "login";
    std::string reply = CommandOutput(login);
    EXPECT_EQ(reply.substr(0, 3), "[0,") << reply;
    // Plain HTTP gets the notice, never the login form.
    std::string plain = server.Get("/login.html");
    EXPECT_NE(plain.find("Orbisk Remote is running with Https protocol"), std::string::npos);
    EXPECT_EQ(plain.find("<form id=\"login\""), std::string::npos);

    // A second run keeps what the first made and prints the same address.
    EXPECT_EQ(CommandOutput("bash '" ORBK_SOURCE_DIR "/scripts/prepare-work' '" + server.m_Dir + "' 2>&1"),
              "run: " + address + "\n");
}

// A config.ini that cannot be loaded stops the start: the reason (with its line) is printed, the
// status is 1 and no port is opened; a port of 99999 is not wrapped onto 34463.
TEST(ServerIntegration, ConfigThatCannotBeLoadedStopsTheStart)
{
    struct Case {
        const char* what;
        bool write;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"missing", false, "", "/config.ini does not exist"},
        {"UTF-8", true, ConfigText(FreePort(), "secret"), "/config.ini is not UTF-16LE text"},
        {"random bytes", true, std::string("\x93\xf1\x07\xa8\x5c\xe2\x19", 7), "/config.ini is not UTF-16LE text"},
        {"port", true, Utf16(ConfigText(99999, "secret")), "/config.ini line 3: the port \"99999\""},
        // TLS asked for without its files never falls back to plain HTTP.
        {"no keyfile", true, Utf16(ConfigText(FreePort(), "secret", "[https]\r\nenable=1\r\ncertfile=\"/c.pem\"\r\n")),
         "/config.ini: HTTPS is enabled but section [https] has no \"keyfile\" line"},
        {"no certfile", true, Utf16(ConfigText(FreePort(), "secret", "[https]\r\nenable=1\r\nkeyfile=\"/k.pem\"\r\n")),
         "/config.ini: HTTPS is enabled but section [https] has no \"certfile\" line"},
        {"unquoted", true,
         Utf16(ConfigText(FreePort(), "secret", "[https]\r\nenable=1\r\ncertfile=/c.pem\r\nkeyfile=\"/k.pem\"\r\n")),
         "/config.ini line 14: the certfile path /c.pem needs double quotes around it"},
        // Read as a file, a FIFO would hold the start for ever.
        {"FIFO", true, "", "/config.ini cannot be read: it is a FIFO, not a regular file"},
    };
    for (const Case& c : cases) {
        CServerProcess server("", 0, false);
        if (std::string(c.what) == "FIFO")
            EXPECT_EQ(mkfifo((server.m_Dir + "/config.ini").c_str(), 0600), 0);
        else if (c.write)
            std::ofstream(server.m_Dir + "/config.ini", std::ios::binary) << c.bytes;
        ASSERT_TRUE(server.Start(false));
        EXPECT_EQ(server.WaitExit(10000), 1) << c.what;
        std::string output = server.Output();
        EXPECT_NE(output.find(server.m_Dir + c.reason), std::string::npos) << output;
        EXPECT_NE(output.find("Load configure fail, please repair it and run!"), std::string::npos) << output;
        EXPECT_EQ(output.find("Dravik Server on port"), std::string::npos) << output;
        EXPECT_EQ(access((server.m_Dir + "/config.ini").c_str(), F_OK) == 0, c.write) << c.what;
    }
}

// The charset word of config.ini and the scenario of the command line go into the page's script:
// one the web method would refuse stops the start, naming it; the words it takes reach the page
// data as they are.
TEST(ServerIntegration, ScriptLikeWordsStopTheStart)
{
    const std::string script = "';window.XC=1//";
    struct {
        const char* What;
        std::string Charset, Scenario;
        std::string Said;
    } cases[] = {
        {"charset", script, "", "/config.ini line 13: the charset \"" + script + "\" is not 1 to 15 letters"},
        {"scenario", "en", script, "The scenario \"" + script + "\" on the command line is not 1 to 15 letters"},
        {"good words", "de", "demo-1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        CServerProcess server("[language]\r\ncharset=" + c.Charset + "\r\n");
        if (!c.Scenario.empty())
            server.m_Arguments = {"scenario=" + c.Scenario};
        if (!c.Said.empty()) {
            ASSERT_TRUE(server.Start(false));
            EXPECT_EQ(server.WaitExit(10000), 1);
            std::string output = server.Output();
            EXPECT_NE(output.find((c.What == std::string("scenario") ? "" : server.m_Dir) + c.Said), std::string::npos)
                << output;
            EXPECT_EQ(output.find("on port"), std::string::npos) << output;
            continue;
        }
        ASSERT_TRUE(server.Start()) << server.Output();
        std::string cookie = Cookie(server.Post("login", "id=admin&pass=secret"));
        ASSERT_FALSE(cookie.empty());
        ASSERT_EQ(server.Get("/index.html", "Cookie: " + cookie + "\r\n").substr(0, 15), "HTTP/1.1 200 OK");
        std::string page =
            Body(server.Get("/js/dynamic.js", "Cookie: " + cookie + "\r\nReferer: http://127.0.0.1/index.html\r\n"));
        EXPECT_NE(page.find("scenario='demo-1';g_CurCharSet='de';"), std::string::npos) << page;
    }
}

// Programs the server runs (lvm here, through a stand-in first on the PATH) get their standard
// descriptors only: none of the server's own, and none it inherited from whoever started it.
TEST(ServerIntegration, ToolRunsInheritNoDescriptor)
{
    CServerProcess server;
    const std::string tools = server.m_Dir + "/tools", record = server.m_Dir + "/descriptors.txt";
    ASSERT_EQ(mkdir(tools.c_str(), 0700), 0);
    std::ofstream(tools + "/lvm") << "#!/bin/sh\nexec ls /proc/self/fd > '" + record + ".'$$\n";
    ASSERT_EQ(chmod((tools + "/lvm").c_str(), 0700), 0);
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (tools + ":" + path).c_str(), 1);
    int inherited = open("/dev/null", O_RDONLY);  // not close-on-exec: the server starts holding it
    bool started = server.Start();
    close(inherited);
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(started) << server.Output();

    // The storage page runs "lvm version" as it builds its data.
    std::string cookie = Cookie(server.Post("login", "id=admin&pass=secret"));
    ASSERT_FALSE(cookie.empty());
    server.Get("/index.html", "Cookie: " + cookie + "\r\n");
    std::string listing = CommandOutput("cat '" + record + "'.* 2>/dev/null");
    EXPECT_FALSE(listing.empty()) << server.Output();
    std::istringstream lines(listing);
    for (std::string fd; std::getline(lines, fd);)
        EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || fd == "3") << listing;  // 3: the directory ls reads
}

TEST(ServerIntegration, AddressFilterOnLoopbackAliases)
{
    // Clients bound to 127.0.0.2 and 127.0.0.3 against one configuration per row.
    struct Case {
        const char* config;
        bool admit2, admit3;
    } cases[] = {
        {"", true, true},
        {"[refuse]\r\nip=127.0.0.2\r\n", false, true},
        {"[refuse]\r\nip=127.0.0.*\r\n", false, false},
        {"[refuse]\r\nip=127.0.0.*\r\n[enable]\r\nip=127.0.0.3\r\n", false, true},
        {"[refuse]\r\nip=127.0.0.?\r\n", false, false},
        {"[refuse]\r\nip=127.*.*.*3\r\n", true, false},
        {"[refuse]\r\nip=127.0.0.1?\r\n", true, true},
        {"[refuse]\r\nip=127.0.0.2\r\nip=127.0.0.3\r\n[enable]\r\nip=*.*.*.2\r\n", true, false},
    };
    for (const Case& c : cases) {
        CServerProcess server(c.config);
        ASSERT_TRUE(server.Start()) << server.Output();
        for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
            bool admit = std::string(source) == "127.0.0.2" ? c.admit2 : c.admit3;
            std::string get = server.Get("/", "", source);
            std::string post = server.Post("login", "id=admin&pass=secret", "", source);
            if (admit) {
                EXPECT_EQ(get.substr(0, 15), "HTTP/1.1 200 OK") << c.config << source;
                EXPECT_EQ(Body(post).substr(0, 3), "[0,") << c.config << source;
            } else {
                EXPECT_EQ(get.substr(0, 22), "HTTP/1.1 403 forbidden") << c.config << source;
                EXPECT_NE(get.find("Orbisk : Access Denied!"), std::string::npos);
                EXPECT_EQ(post.substr(0, 22), "HTTP/1.1 403 forbidden") << c.config << source;
                EXPECT_EQ(Cookie(post), "");
            }
        }
    }
}

TEST(ServerIntegration, StaticRepliesMatchTheirSourcesByteForByte)
{
    // Every embedded file: inflated for a client without gzip, the stored member for one with
    // it in any letter case; both are the source.
    const std::string generated = std::string(ORBK_BINARY_DIR) + "/generated";
    std::vector<std::pair<std::string, std::string>> files;
    std::istringstream list(ReadFile(generated + "/frontend-sources.txt"));
    for (std::string line; std::getline(list, line);) {
        size_t bar = line.find('|');
        if (bar != std::string::npos)
            files.emplace_back(line.substr(0, bar), line.substr(bar + 1));
    }
    ASSERT_FALSE(files.empty());
    const std::map<std::string, std::string> types = {{"html", "text/html"},
                                                      {"js", "application/x-javascript"},
                                                      {"css", "text/css"},
                                                      {"png", "image/png"},
                                                      {"gif", "image/gif"},
                                                      {"jpg", "image/jpeg"},
                                                      {"ico", "text/plain"},
                                                      {"txt", "text/plain"},
                                                      {"ttf", "application/octet-stream"}};

    CServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    std::string cookie = Cookie(server.Post("login", "id=admin&pass=secret"));
    ASSERT_FALSE(cookie.empty());
    const std::string headers = "Referer: http://127.0.0.1/index.html\r\nCookie: " + cookie + "\r\n";
    for (const auto& [tree, sourcePath] : files) {
        std::string source = ReadFile(sourcePath), stored = ReadFile(generated + "/frontend/" + tree + ".gz");
        ASSERT_FALSE(source.empty()) << sourcePath;
        std::string type =
            types.count(tree.substr(tree.rfind('.') + 1)) ? types.at(tree.substr(tree.rfind('.') + 1)) : "?";
        std::string identity = server.Get("/" + tree, headers);
        EXPECT_EQ(identity.substr(0, 15), "HTTP/1.1 200 OK") << tree;
        EXPECT_EQ(Header(identity, "Content-Type:"), type) << tree;
        EXPECT_EQ(Header(identity, "Content-Encoding:"), "") << tree;
        EXPECT_TRUE(Body(identity) == source) << tree;

        std::string gz = server.Get("/" + tree, headers + "Accept-Encoding: deflate, gzip\r\n");
        EXPECT_EQ(Header(gz, "Content-Encoding:"), "gzip") << tree;
        EXPECT_EQ(Header(gz, "Content-Type:"), type) << tree;
        EXPECT_TRUE(Body(gz) == stored) << tree;
        EXPECT_TRUE(Gunzip(Body(gz)) == source) << tree;

        std::string again = server.Get("/" + tree, headers + "Accept-Encoding: GZIP\r\n");
        EXPECT_EQ(Header(again, "Content-Encoding:"), "gzip") << tree;
        EXPECT_TRUE(Body(again) == stored) << tree;
    }
}

TEST(ServerIntegration, LoginFormsSecondBrowserAndTheCookie)
{
    char digest[33];
    PasswordTransfer("p&ss%41", sizeof(digest), digest);
    CServerProcess server(std::string("[user]\r\nname=second\r\npassword=") + digest + "\r\n");
    ASSERT_TRUE(server.Start()) << server.Output();
    const std::string index = "[0,[47,105,110,100,101,120,46,104,116,109,108]]";
    struct Case {
        const char* body;
        bool ok;
    } cases[] = {
        {"id=admin&pass=wrong", false},       {"id=admin&pass=secret", true},    {"pass=secret&id=admin", true},
        {"id=second&pass=p%26ss%2541", true}, {"id=second&pass=p&ss%41", false}, {"id=admin", false},
        {"id=Admin&pass=secret", false},      {"id=second&pass=secret", false},
    };
    for (const Case& c : cases) {
        std::string reply = server.Post("login", c.body);
        EXPECT_EQ(Body(reply), c.ok ? index : "[86,[]]") << c.body;
        EXPECT_EQ(Cookie(reply).empty(), !c.ok) << c.body;
    }

    // A second login from another browser: the first one's next page request ends on the error page.
    std::string first = Cookie(server.Post("login", "id=admin&pass=secret"));
    std::string second = Cookie(server.Post("login", "id=second&pass=p%26ss%2541"));
    ASSERT_FALSE(first.empty());
    ASSERT_NE(first, second);
    EXPECT_EQ(Header(server.Get("/index.html", "Cookie: " + first + "\r\n"), "Location: "), "/error.html");
    std::string own = server.Get("/index.html", "Cookie: " + second + "\r\n");
    EXPECT_EQ(own.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(Cookie(own), second);

    // The session's cookie goes to nobody else: not to an anonymous GET, not to the first browser.
    EXPECT_EQ(server.Get("/login.html").find("Set-cookie"), std::string::npos);
    EXPECT_EQ(server.Get("/login.html", "Accept-Encoding: gzip\r\n").find("Set-cookie"), std::string::npos);
    EXPECT_EQ(server.Get("/login.html", "Cookie: " + first + "\r\n").find("Set-cookie"), std::string::npos);
    EXPECT_EQ(server.Post("nosuch", "", "Cookie: " + first + "\r\n").find("Set-cookie"), std::string::npos);
}

TEST(ServerIntegration, HeadsAndBodiesAcrossReadsAndCodings)
{
    CServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const std::string body = "id=admin&pass=secret";
    const std::string ok = "[0,[47,105,110,100,101,120,46,104,116,109,108]]";
    auto head = [](const std::string& fields) {
        return "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
    };

    // A head one byte a read, then its body 300 ms later; also with its length given twice alike,
    // which frames the body as one line does.
    for (const std::string fields : {"Content-Length: 20\r\n", "Content-Length: 20\r\nContent-Length: 20\r\n"}) {
        int s = Connect(server.m_iPort);
        ASSERT_GE(s, 0);
        for (char c : head(fields)) {
            send(s, &c, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send(s, body.data(), body.size(), MSG_NOSIGNAL);
        EXPECT_EQ(Body(ReadAll(s)), ok) << fields;
        close(s);
    }
    // A GET head one byte a read, with 50 ms between the bytes.
    {
        std::vector<std::string> bytes;
        for (char c : std::string("GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
            bytes.emplace_back(1, c);
        EXPECT_EQ(ExchangeInPieces(server.m_iPort, bytes, 50).substr(0, 15), "HTTP/1.1 200 OK");
    }
    // Chunked, gzip, and both; the chunked one split across reads.
    std::string gz = Compress(body);
    EXPECT_EQ(
        Body(ExchangeInPieces(
            server.m_iPort,
            {head("Transfer-Encoding: chunked\r\n") + "5\r\nid=ad", "\r\nf\r\nmin&pass=", "secret\r\n0\r\n\r\n"}, 100)),
        ok);
    EXPECT_EQ(
        Body(Exchange(server.m_iPort,
                      head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n") + gz)),
        ok);
    char size[16];
    snprintf(size, sizeof(size), "%zx", gz.size() - 4);
    EXPECT_EQ(Body(Exchange(server.m_iPort, head("Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n") + size +
                                                "\r\n" + gz.substr(0, gz.size() - 4) + "\r\n4\r\n" +
                                                gz.substr(gz.size() - 4) + "\r\n0\r\n\r\n")),
              ok);
    // A body shorter than its length never logs in: the request times out.
    std::string shortBody = Exchange(server.m_iPort, head("Content-Length: 40\r\n") + body);
    EXPECT_EQ(shortBody.substr(0, 12), "HTTP/1.1 408");
    EXPECT_EQ(Cookie(shortBody), "");
    // A body the method cannot read is refused with the refusal's own type line alone: no json
    // line of the method beside it.
    const struct {
        std::string fields, body;
        const char* status;
    } unreadable[] = {
        {"Content-Encoding: br\r\n", body, "415"},
        {"Content-Encoding: gzip\r\n", "not gzip at all", "400"},
        {"", body + "&" + std::string(5000, 'x'), "413"},  // past the method's cap
    };
    for (const auto& u : unreadable) {
        std::string reply = Exchange(
            server.m_iPort, head(u.fields + "Content-Length: " + std::to_string(u.body.size()) + "\r\n") + u.body);
        EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + u.status) << u.fields;
        const std::string headText = reply.substr(0, reply.find("\r\n\r\n") + 2);
        std::vector<std::string> types;
        for (size_t at = headText.find("\r\nContent-Type:"); at != std::string::npos;
             at = headText.find("\r\nContent-Type:", at + 2))
            types.push_back(headText.substr(at + 15, headText.find("\r\n", at + 2) - at - 15));
        EXPECT_EQ(types, std::vector<std::string>{"text/plain"}) << headText;
        EXPECT_EQ(Cookie(reply), "") << u.fields;
    }
    // A body with two readings is refused whole, and the connection closes.
    for (const std::string fields :
         {"Content-Length: 20\r\nContent-Length: 21\r\n", "Content-Length: 20\r\nTransfer-Encoding: chunked\r\n"}) {
        std::string reply = Exchange(server.m_iPort, head(fields) + body);
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400") << fields;
        EXPECT_EQ(Header(reply, "Connection:"), "close") << fields;
        EXPECT_EQ(Cookie(reply), "") << fields;
    }
}

// The Date line follows the clock: replies seconds after the first ones carry the later time, from
// the loops (a file through the header list, the stored gzip block, a canned refusal) and from the
// connection threads alike.
TEST(ServerIntegration, DateFollowsTheClock)
{
    CServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    auto replies = [&server] {
        std::vector<std::string> all;
        for (int i = 0; i < 4; ++i) {
            all.push_back(server.Get("/login.html"));
            all.push_back(server.Get("/login.html", "Accept-Encoding: gzip\r\n"));
            all.push_back(Exchange(server.m_iPort, "GET /login.html HTTP/1.1\nHost: 127.0.0.1\n\n"));
            all.push_back(server.Post("nosuch", ""));
        }
        return all;
    };
    for (const std::string& reply : replies())
        ASSERT_TRUE(DatedNow(reply)) << reply.substr(0, reply.find("\r\n\r\n"));
    // Two turns of the second later, every thread that answered has seen the time move on.
    const time_t first = time(nullptr);
    while (time(nullptr) < first + 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const time_t before = time(nullptr);
    const std::vector<std::string> later = replies();
    const time_t after = time(nullptr);
    for (const std::string& reply : later) {
        time_t when = DateOf(reply);
        EXPECT_TRUE(when >= before && when <= after)
            << reply.substr(0, reply.find("\r\n\r\n")) << "\nwithin " << before << " to " << after;
    }
}

// Framing the parser does not take is answered, never read as a request: a transfer coding other
// than chunked with 501, the rest with 400, and the connection closes. A head whose lines end in a
// bare LF is answered too, not dropped.
TEST(ServerIntegration, FramingThatIsNotTakenIsAnsweredAndClosed)
{
    CServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const std::string body = "id=admin&pass=secret";  // 0x14 bytes
    const std::string chunked = "14\r\n" + body + "\r\n0\r\n\r\n";
    const std::string login = "POST /login HTTP/1.1\r\n";
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {login + host + "Transfer-Encoding: chunked, identity\r\n\r\n" + chunked, "501"},
        {login + host + "Transfer-Encoding: identity, chunked\r\n\r\n" + chunked, "501"},
        {login + host + "Transfer-Encoding: xchunked\r\n\r\n" + chunked, "501"},
        {login + host + "Transfer-Encoding: chunked\t\r\n\r\n" + chunked, "501"},
        {login + host + "Transfer-Encoding : chunked\r\n\r\n" + chunked, "400"},
        {login + host + "Content-Length : 20\r\n\r\n" + body, "400"},
        {login + host + "Transfer-Encoding: chunked\r\n\r\n10000000000000014\r\n" + body + "\r\n0\r\n\r\n", "400"},
        {login + host + "Transfer-Encoding: chunked\r\n\r\n-14\r\n" + body + "\r\n0\r\n\r\n", "400"},
        {login + host + "Transfer-Encoding: chunked\r\n\r\n+14\r\n" + body + "\r\n0\r\n\r\n", "400"},
        {login + host + "Transfer-Encoding: chunked\r\n\r\n0x14\r\n" + body + "\r\n0\r\n\r\n", "400"},
        {login + host + "Transfer-Encoding: chunked\r\n\r\n 14\r\n" + body + "\r\n0\r\n\r\n", "400"},
        {login + host + "Transfer-Encoding: chunked\r\n\r\n10\r\n" + body + "\r\n0\r\n\r\n", "400"},  // longer
        {login + host + "Transfer-Encoding: chunked\r\n\r\n14\r\n" + body + "0\r\n\r\n", "400"},      // no CRLF
        {login + "Content-Length: 20\r\n\r\n" + body, "400"},
        {login + host + host + "Content-Length: 20\r\n\r\n" + body, "400"},
        {login + "Host :\r\nContent-Length: 20\r\n\r\n" + body, "400"},
        {login + "Host:\r\nContent-Length: 20\r\n\r\n" + body, "400"},
        {"POST /login HTTP/1.1\nHost: 127.0.0.1\nContent-Length: 20\n\n" + body, "400"},
        {"GET /login.html HTTP/1.1\nHost: 127.0.0.1\n\n", "400"},
        {"GET ftp://127.0.0.1/login.html HTTP/1.1\r\n" + host + "\r\n", "400"},
        {"GET http:///login.html HTTP/1.1\r\n" + host + "\r\n", "400"},
    };
    for (const auto& c : cases) {
        std::string reply = Exchange(server.m_iPort, c.request);
        EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.request;
        EXPECT_EQ(Header(reply, "Connection:"), "close") << c.request;
        EXPECT_EQ(Cookie(reply), "") << c.request;
        EXPECT_TRUE(DatedNow(reply)) << c.request;
    }
    // An absolute-form target is served as its path, as a client speaking to a proxy sends it.
    const std::string page = Body(Exchange(server.m_iPort, "GET /login.html HTTP/1.1\r\n" + host + "\r\n"));
    ASSERT_NE(page, "");
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.m_iPort);
    for (const std::string& target : {origin + "/login.html", std::string("HTTP://127.0.0.1/login.html?x=1")}) {
        std::string reply = Exchange(server.m_iPort, "GET " + target + " HTTP/1.1\r\n" + host + "\r\n");
        EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << target;
        EXPECT_EQ(Body(reply), page) << target;
    }
    // The same body, framed as it should be, logs in.
    EXPECT_FALSE(
        Cookie(Exchange(server.m_iPort, login + host + "Transfer-Encoding: chunked\r\n\r\n" + chunked)).empty());
}

// A client that waits for "100 Continue" hears at once what the head alone decides (a length past
// the method's cap, no session, another origin), or is told to go on before it sends its body; over
// HTTP and HTTPS. A length or chunk past what any method takes is refused as soon as it is read,
// long before the body's time limit.
TEST(ServerIntegration, ExpectContinueAndEarlyRefusals)
{
    std::string dir;
    std::string https = MakeTlsConfig(dir);
    ASSERT_FALSE(https.empty());
    for (bool tls : {false, true}) {
        CServerProcess server(tls ? https : "");
        ASSERT_TRUE(server.Start()) << server.Output();
        const std::string body = "id=admin&pass=secret";
        auto head = [](const std::string& method, const std::string& fields) {
            return "POST /" + method + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
        };
        const std::string expect = "Expect: 100-continue\r\n";

        // Told to go on, then the body is read and answered.
        {
            CStepClient client(server.m_iPort, tls);
            ASSERT_TRUE(client.Connected()) << tls;
            client.Send(head("login", expect + "Content-Length: 20\r\n"));
            EXPECT_EQ(client.Read("\r\n\r\n", 5000), "HTTP/1.1 100 Continue\r\n\r\n") << tls;
            client.Send(body);
            std::string reply = client.Read("", 10000);
            EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << tls;
            EXPECT_FALSE(Cookie(reply).empty()) << tls;
        }
        // Answered at once, without the body, as the same request without one would be.
        struct Case {
            std::string head;
            const char* status;
            const char* body;
        } cases[] = {
            {head("login", expect + "Content-Length: 900000\r\n"), "413", ""},
            {head("_22", expect + "Content-Length: 2048\r\n"), "200", "[86,[]]"},
            {head("chgpass", expect + "Transfer-Encoding: chunked\r\n"), "200", "[86,[]]"},
            {head("login", expect + "Origin: http://evil.example\r\nContent-Length: 20\r\n"), "403", ""},
            {head("nosuch", expect + "Content-Length: 20\r\n"), "404", ""},
            // Past what any method takes, with or without the expectation.
            {head("login", "Content-Length: 1048577\r\n"), "413", ""},
            {head("login", "Transfer-Encoding: chunked\r\n") + "100001\r\n", "413", ""},
        };
        for (const auto& c : cases) {
            CStepClient client(server.m_iPort, tls);
            ASSERT_TRUE(client.Connected()) << tls;
            auto start = std::chrono::steady_clock::now();
            client.Send(c.head);
            std::string reply = client.Read("", 10000);
            EXPECT_LT(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(HttpLimits::kBodyIdleMilliseconds / 2))
                << c.head << tls;
            EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.head << tls;
            EXPECT_EQ(Body(reply), c.body) << c.head << tls;
        }
    }
    RemoveTree(dir);
}
