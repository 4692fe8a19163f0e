// The update client against openssl s_server with a test certificate authority: the TLS methods
// it keeps, the certificates it refuses, and no probe thread left behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>

#include "HttpClient.h"
#include "FakeHttpsServer.h"
#include "HttpServer.h"
#include "PrivateNetwork.h"
#include "TestCertificates.h"

using namespace orbktest;

namespace {

const char* const kName = CTestCaSuite::kName;
const UINT32 kLoopback = htonl(INADDR_LOOPBACK);

class HttpClientTls : public CTestCaSuite {};

// A request over the connection gets the server's status line.
bool Talks(IHttpResponser* connection, const std::string& status)
{
    if (connection->SendHeader("GET / HTTP/1.0"))
        return false;
    std::string reply;
    char buffer[4096];
    for (int i = 0; i < 50 && reply.find("\r\n\r\n") == std::string::npos; ++i) {
        connection->WaitReadable(100);
        int n = 0;
        if (connection->ReadResult(buffer, sizeof(buffer), n) == 0 && n > 0)
            reply.append(buffer, size_t(n));
    }
    return reply.compare(0, status.size(), status) == 0;
}

// The four probes run at once, so this server takes every handshake in parallel.
// A server thread answers the client: the suite name marks these as racing threads.
using HttpClientTlsRace = HttpClientTls;

TEST_F(HttpClientTlsRace, ProbeKeepsTheMostSpecificMethod)
{
    struct {
        const char* Name;
        int Min, Max;
        IHttpResponser::TRANSFER_PROTOCOL Kept;
    } cases[] = {
        {"TLS 1.2 and 1.3", TLS1_2_VERSION, 0, IHttpResponser::TLS_1_2},
        {"TLS 1.2 only", TLS1_2_VERSION, TLS1_2_VERSION, IHttpResponser::TLS_1_2},
        {"TLS 1.3 only: the flexible probe", TLS1_3_VERSION, 0, IHttpResponser::SSL2_3},
    };
    int threads = ThreadBaseline();
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CFakeHttpsServer server(s_pPki->Cert("good"), s_pPki->Key("good"), c.Min, c.Max,
                                [](const std::string&) { return std::string("HTTP/1.1 204 No Content\r\n\r\n"); });
        ASSERT_TRUE(server.Ready());
        IHttpResponser* connection = nullptr;
        IHttpResponser::TRANSFER_PROTOCOL kept = IHttpResponser::TLS_1;
        ASSERT_EQ(CreateCompatibleHttpClient(connection, &kept, kName, kLoopback, UINT16(server.Port()), TRUE), 0u);
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(kept, c.Kept);
        EXPECT_TRUE(connection->IsHttps());
        EXPECT_TRUE(Talks(connection, "HTTP/1.1 204"));
        delete connection;
    }
    EXPECT_EQ(SettledThreadCount(threads), threads);
}

// openssl s_server takes one connection at a time: one method at a time here.
TEST_F(HttpClientTlsRace, OpensslServerVersions)
{
    for (const char* options : {"-tls1_2", "-tls1_3", ""}) {
        SCOPED_TRACE(options);
        COpensslServer server(s_pPki->Cert("good"), s_pPki->Key("good"), options);
        IHttpResponser* connection = nullptr;
        ASSERT_EQ(CreateHttpClient(connection, kName, kLoopback, UINT16(server.m_iPort), TRUE, IHttpResponser::SSL2_3,
                                   5, HTTP_CLIENT_IDENTIFICATION),
                  0u);
        EXPECT_TRUE(Talks(connection, "HTTP/1.0 200"));
        delete connection;
        UINT32 pinned = CreateHttpClient(connection, kName, kLoopback, UINT16(server.m_iPort), TRUE,
                                         IHttpResponser::TLS_1_2, 5, HTTP_CLIENT_IDENTIFICATION);
        if (std::string(options) == "-tls1_3") {
            EXPECT_NE(pinned, 0u);
        } else {
            ASSERT_EQ(pinned, 0u);
            EXPECT_TRUE(Talks(connection, "HTTP/1.0 200"));
            delete connection;
        }
    }
}

TEST_F(HttpClientTlsRace, CertificatesThatDoNotProveTheNameAreRefused)
{
    int threads = ThreadBaseline();
    for (const char* kind : {"other", "expired", "self"}) {
        SCOPED_TRACE(kind);
        COpensslServer server(s_pPki->Cert(kind), s_pPki->Key(kind), "");
        IHttpResponser* connection = nullptr;
        EXPECT_NE(CreateCompatibleHttpClient(connection, nullptr, kName, kLoopback, UINT16(server.m_iPort), TRUE), 0u);
        EXPECT_EQ(connection, nullptr);
    }
    // The right certificate, asked for under another name, is refused too; an address literal is
    // checked against the certificate's address.
    {
        CFakeHttpsServer server(s_pPki->Cert("good"), s_pPki->Key("good"), 0, 0,
                                [](const std::string&) { return std::string("HTTP/1.1 204 No Content\r\n\r\n"); });
        IHttpResponser* connection = nullptr;
        EXPECT_NE(CreateCompatibleHttpClient(connection, nullptr, "wrong.orbisk.test", kLoopback, UINT16(server.Port()),
                                             TRUE),
                  0u);
        ASSERT_EQ(CreateCompatibleHttpClient(connection, nullptr, "127.0.0.1", kLoopback, UINT16(server.Port()), TRUE),
                  0u);
        delete connection;
    }
    EXPECT_EQ(SettledThreadCount(threads), threads);
}

// Methods older than TLS 1.2 are not spoken at all.
TEST_F(HttpClientTlsRace, OldMethodsRefused)
{
    COpensslServer server(s_pPki->Cert("good"), s_pPki->Key("good"), "");
    IHttpResponser* connection = nullptr;
    for (auto old : {IHttpResponser::TLS_1, IHttpResponser::TLS_1_1})
        EXPECT_EQ(CreateHttpClient(connection, kName, kLoopback, UINT16(server.m_iPort), TRUE, old, 5, nullptr),
                  UINT32(ORBK_ERR_NOT_SUPPORTED));
}

TEST(HttpClient, UnreachablePlainAndUnresolved)
{
    int threads = ThreadBaseline();
    // Nothing listens: every probe fails at once and the flexible probe's error is answered.
    int closed = FreePort();
    IHttpResponser* connection = nullptr;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CreateCompatibleHttpClient(connection, nullptr, kName, kLoopback, UINT16(closed), TRUE),
              UINT32(ECONNREFUSED));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(SettledThreadCount(threads), threads);

    // HTTPS off: one plain connection, reported as the flexible method.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    listen(listener, 4);
    IHttpResponser::TRANSFER_PROTOCOL kept = IHttpResponser::TLS_1;
    ASSERT_EQ(CreateCompatibleHttpClient(connection, &kept, kName, kLoopback, ntohs(a.sin_port), FALSE), 0u);
    EXPECT_EQ(kept, IHttpResponser::SSL2_3);
    EXPECT_FALSE(connection->IsHttps());
    const char* host = nullptr;
    ASSERT_TRUE(static_cast<CHttpResponser*>(connection)->FindHeader("host", host));
    EXPECT_STREQ(host, "update.orbisk.test\r\n");
    delete connection;
    close(listener);

    // An address of 0 is never connected to (it would be this machine).
    EXPECT_EQ(CreateCompatibleHttpClient(connection, nullptr, kName, 0, 443, FALSE),
              UINT32(ORBK_ERR_HOST_NOT_RESOLVED));
}

}  // namespace
