// The update check and the "/server/" relay end to end against a local HTTPS update server
// (test certificate authority, 127.0.0.1), and once through a fake name server in a private network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <thread>

#include "FakeConnection.h"
#include "FakeHttpsServer.h"
#include "FakeNameServer.h"
#include "GetUpdate.h"
#include "PreHeader.h"
#include "PrivateNetwork.h"
#include "QuillmoorService.h"
#include "ServerConfig.h"
#include "StorageSnapshot.h"
#include "TestCertificates.h"

using namespace orbktest;

namespace {

// The suite's host name; the "good" and "expired" certificates name it, and the "other" one names
// "other." followed by it.
const char* const kName = CTestCaSuite::kName;

// The answer's bytes as a string; the NUL that WrapAnswer leaves at the end stays in as a
// character, so every expected value ends in '\0'.
std::string Answer(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

// Each body comes back between brackets with a NUL after them: CR and LF are dropped, quotes and
// backslashes get a backslash before them, and a NUL in the body ends it, so "cut\0here" gives
// "[cut]".
TEST(UpdateAnswer, WrapAndEscape)
{
    struct {
        std::string Body;
        std::string Wrapped;
    } cases[] = {
        {"a\r\n\"b\"\r\nc", std::string("[a\\\"b\\\"c]") + '\0'},
        {"back\\slash\n", std::string("[back\\\\slash]") + '\0'},
        {std::string("cut\0here", 8), std::string("[cut]") + '\0'},
        {"", std::string("[]") + '\0'},
    };
    // Data and size are passed rather than a C string, so the embedded NUL of the third case
    // reaches WrapAnswer.
    for (auto& c : cases)
        EXPECT_EQ(Answer(CGetUpdate::WrapAnswer(c.Body.data(), c.Body.size())), c.Wrapped) << c.Body;
}

class UpdateCheck : public CTestCaSuite {
protected:
    // A configuration naming the update server on this machine (its address already known).
    static void Point(_HTTP_SERVER_CONFIG& config, int port, const char* host = kName)
    {
        // The host is kept as the name, so the certificate's name and the request's host line are
        // checked against it even though the address below is already set.
        config.ServerPath = host;
        config.ServerPort = UINT16(port);
        config.ServerHttps = 1;
        // A nonzero address means no name lookup; NameResolvedByTheResolver sets it to 0 to force
        // one.
        config.ServerIP = htonl(INADDR_LOOPBACK);
    }
};

// Chunk sizes in chunked transfer coding are hex: the 22-byte body less its first 5 bytes gives
// 17, written "11".
std::string Hex(size_t v)
{
    char text[32];
    snprintf(text, sizeof(text), "%zx", v);
    return text;
}

std::string Response(const std::string& body, const std::string& extra = "")
{
    // Content-Length comes from the body; extra headers go before the blank line, so
    // Response("[]") is "HTTP/1.1 200 OK\r\nContent-Length:2\r\n\r\n[]".
    return "HTTP/1.1 200 OK\r\nContent-Length:" + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// The checks run a server thread against the client: the suite name marks them as racing threads.
using UpdateCheckRace = UpdateCheck;

TEST_F(UpdateCheckRace, AnswerEndToEnd)
{
    CFakeHttpsServer server(s_pPki->Cert("good"), s_pPki->Key("good"), 0, 0,
                            [](const std::string&) { return Response("a\r\n\"b\"\r\nc"); });
    ASSERT_TRUE(server.Ready());
    _HTTP_SERVER_CONFIG config;
    Point(config, server.Port());
    // Taken before Start so that the count after the check can show that its threads have ended.
    int threads = ThreadBaseline();
    CGetUpdate* check = CGetUpdate::Start(&config);
    ASSERT_NE(check, nullptr);
    // Returns 1 once the check is done; ResultBeforeTheThreadEnds shows it returns 0 while the
    // server still holds the reply.
    EXPECT_EQ(check->WaitFinished(10000), 1);
    std::vector<char> answer;
    EXPECT_EQ(check->GetResult(answer), 1);
    EXPECT_EQ(Answer(answer), std::string("[a\\\"b\\\"c]") + '\0');

    // Only the last request is compared: earlier ones, if any, are not checked.
    std::vector<std::string> requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // The form body "product=Orbisk&edition=Remote&major=5&minor=6" is 45 bytes, which is the
    // Content-Length that the check sends.
    EXPECT_EQ(requests.back(), "POST /service/historyservice.php HTTP/1.1\r\n"
                               "User-Agent:Dravik Standard Http/Https Client MKIII\r\n"
                               "host:update.orbisk.test\r\n"
                               "Content-Length:45\r\n"
                               "Content-Type:application/x-www-form-urlencoded\r\n"
                               "Accept-Encoding:gzip,deflate\r\n\r\n"
                               "product=Orbisk&edition=Remote&major=5&minor=6");
    // The probes' threads and the check's own are gone (the check thread may still be leaving).
    EXPECT_EQ(SettledThreadCount(threads), threads);
}

// Both codings must decode to the same 22-byte body: gzip as one coded body, and chunked as a
// 5-byte chunk "[[\"5." followed by a 17-byte one and the zero chunk that ends it.
TEST_F(UpdateCheckRace, CodedBodies)
{
    std::string body = "[[\"5.7\",\"2026-12-01\"]]";
    struct {
        const char* Name;
        std::string Reply;
    } cases[] = {
        {"gzip", Response(Compress(body), "Content-Encoding:gzip\r\n")},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n5\r\n[[\"5.\r\n" + Hex(body.size() - 5) +
                        "\r\n" + body.substr(5) + "\r\n0\r\n\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The reply is copied into the handler by value, so each server answers with its own
        // case's reply.
        std::string reply = c.Reply;
        CFakeHttpsServer server(s_pPki->Cert("good"), s_pPki->Key("good"), 0, 0,
                                [reply](const std::string&) { return reply; });
        _HTTP_SERVER_CONFIG config;
        Point(config, server.Port());
        std::vector<char> answer;
        // TakeUpdateAnswer starts, waits for and reads the check in one call; the result wraps the
        // JSON with its quotes escaped.
        EXPECT_EQ(TakeUpdateAnswer(CGetUpdate::Start(&config), 10000, answer), 1);
        EXPECT_EQ(Answer(answer), "[[[\\\"5.7\\\",\\\"2026-12-01\\\"]]]" + std::string(1, '\0'));
    }
}

// The page data carries the update list only when it is plain lists, numbers and strings.
TEST_F(UpdateCheck, PageDataCarriesOnlyAPlainAnswer)
{
    // A plain list passes with its quotes written as \x22 inside the page's single-quoted value; a
    // body with code after the list does not pass as it came, and the expected value shows what
    // takes its place.
    struct {
        std::string Body;
        std::string Up;
    } cases[] = {
        {"[[\"5.7\",1400]]", "'[[[\\x225.7\\x22,1400]]]'"},
        {"[\"x\"];alert(1)//", "'\\x27[[]]'"},
    };
    for (auto& c : cases) {
        std::string reply = Response(c.Body);
        CFakeHttpsServer server(s_pPki->Cert("good"), s_pPki->Key("good"), 0, 0,
                                [reply](const std::string&) { return reply; });
        _HTTP_SERVER_CONFIG config;
        Point(config, server.Port());
        char* text = nullptr;
        // The page text is allocated by the call and released with free; a null result is compared
        // as an empty page.
        GatherStorageInformation(text, &config);
        std::string page = text ? text : "";
        free(text);
        EXPECT_NE(page.find(";up=" + c.Up + ";\r\n"), std::string::npos) << page.substr(page.size() - 60);
    }
    _0();
}

// In each case the check finishes within the wait, yet GetResult returns 0 and leaves the answer
// empty; "answer too long" sends one byte more than kMaxAnswer.
TEST_F(UpdateCheckRace, FailuresGiveNoAnswer)
{
    struct {
        const char* Name;
        const char* Kind;
        std::string Reply;
        const char* Host;
    } cases[] = {
        {"error status", "good", "HTTP/1.1 500 Oops\r\nContent-Length:2\r\n\r\n[]", kName},
        {"no length", "good", "HTTP/1.1 200 OK\r\n\r\n[]", kName},
        {"answer too long", "good", Response(std::string(UpdateLimits::kMaxAnswer + 1, 'x')), kName},
        {"self-signed certificate", "self", Response("[]"), kName},
        {"certificate of another name", "other", Response("[]"), kName},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string reply = c.Reply;
        CFakeHttpsServer server(s_pPki->Cert(c.Kind), s_pPki->Key(c.Kind), 0, 0,
                                [reply](const std::string&) { return reply; });
        _HTTP_SERVER_CONFIG config;
        Point(config, server.Port(), c.Host);
        std::vector<char> answer;
        CGetUpdate* check = CGetUpdate::Start(&config);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->WaitFinished(15000), 1);
        EXPECT_EQ(check->GetResult(answer), 0);
        EXPECT_TRUE(answer.empty());
    }
    // No update host: nothing starts, nothing is asked.
    _HTTP_SERVER_CONFIG off;
    // An empty host makes Start return null, and TakeUpdateAnswer given null returns 0 without
    // waiting.
    off.ServerPath = u"";
    EXPECT_EQ(CGetUpdate::Start(&off), nullptr);
    std::vector<char> answer;
    EXPECT_EQ(TakeUpdateAnswer(nullptr, 10000, answer), 0);
}

// GetResult before the thread has finished: no answer, and the thread ends the object later.
TEST_F(UpdateCheckRace, ResultBeforeTheThreadEnds)
{
    // The handler spins until release is set, so the check is still running when GetResult is
    // called.
    std::atomic<bool> release{false};
    for (bool succeed : {true, false}) {
        SCOPED_TRACE(succeed);
        release = false;
        CFakeHttpsServer server(s_pPki->Cert("good"), s_pPki->Key("good"), 0, 0, [&](const std::string&) {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return succeed ? Response("[]") : std::string("HTTP/1.1 404 No\r\nContent-Length:0\r\n\r\n");
        });
        _HTTP_SERVER_CONFIG config;
        Point(config, server.Port());
        int threads = ThreadBaseline();
        CGetUpdate* check = CGetUpdate::Start(&config);
        ASSERT_NE(check, nullptr);
        // 50 is too short for the held reply, so WaitFinished returns 0 here.
        EXPECT_EQ(check->WaitFinished(50), 0);
        std::vector<char> answer;
        EXPECT_EQ(check->GetResult(answer), 0);
        EXPECT_TRUE(answer.empty());
        // Released only after GetResult, so both a good and a failed reply are seen by a thread
        // whose result was already asked for.
        release = true;
        // The thread finishes and deletes the object (AddressSanitizer reports a leak otherwise).
        EXPECT_LE(SettledThreadCount(threads), threads);
    }
}

TEST_F(UpdateCheckRace, RelayBytesAndRefusals)
{
    std::string body;
    // Since 7 and 256 share no factor, i * 7 + 3 taken as a byte goes through all 256 values, so
    // the relay must carry every byte value unchanged.
    for (int i = 0; i < 20000; ++i)
        body += char(i * 7 + 3);
    // Both Set-Cookie lines and the upstream's own X-Frame-Options and Content-Security-Policy
    // must be dropped; Content-Type, X-Kept, Date and Content-Length pass through.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type:application/javascript\r\nSet-Cookie: track=1\r\n"
                       "X-Kept: yes\r\nset-cookie:again=2\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
                       "X-Frame-Options: ALLOWALL\r\n"
                       "content-security-policy: script-src *\r\nContent-Length:" +
                       std::to_string(body.size()) + "\r\n\r\n";
    // The update server's pages run nothing on this origin, are not sniffed and stay out of frames.
    const std::string added =
        "Connection:close\r\nContent-Security-Policy:sandbox\r\nX-Content-Type-Options:nosniff\r\n"
        "X-Frame-Options:DENY\r\nContent-Security-Policy:frame-ancestors 'none'\r\n";
    CFakeHttpsServer server(s_pPki->Cert("good"), s_pPki->Key("good"), 0, 0,
                            [&](const std::string&) { return head + body; });
    _HTTP_SERVER_CONFIG config;
    Point(config, server.Port());

    CFakeConnection browser;
    // Seeded before the call so that the empty list afterwards shows the relay took this pending
    // header away.
    browser.m_Headers.push_back("Content-Encoding:gzip\r\n");
    ASSERT_EQ(RequestServerFile("/js/lib.js", &browser, &config), 0u);
    // The update server's date is kept, and is the only one.
    EXPECT_EQ(browser.m_Sent, "HTTP/1.1 200 OK\r\nContent-Type:application/javascript\r\nX-Kept: yes\r\n"
                              "Date: Mon, 01 Jan 2024 00:00:00 GMT\r\nContent-Length:" +
                                  std::to_string(body.size()) + "\r\n" + added + "\r\n" + body);
    EXPECT_TRUE(browser.m_Headers.empty());  // relayed as it came, not compressed again
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only the path comes from the caller; the host line comes from the configuration.
    EXPECT_EQ(requests[0], "GET /js/lib.js HTTP/1.1\r\nUser-Agent:Dravik Standard Http/Https Client MKIII\r\n"
                           "host:update.orbisk.test\r\nAccept:text/html,application/x-javascript\r\n"
                           "Connection:close\r\n\r\n");

    // An update server that pauses between head and body is waited for.
    {
        CFakeHttpsServer slow(s_pPki->Cert("good"), s_pPki->Key("good"), 0, 0, [&](const std::string&) {
            // kPause splits the reply into three writes with pauses between them; the relayed
            // bytes must match the unpaused run exactly.
            return head + CFakeHttpsServer::kPause + body.substr(0, 100) + CFakeHttpsServer::kPause + body.substr(100);
        });
        _HTTP_SERVER_CONFIG slowConfig;
        Point(slowConfig, slow.Port());
        CFakeConnection patient;
        ASSERT_EQ(RequestServerFile("/js/lib.js", &patient, &slowConfig), 0u);
        EXPECT_EQ(patient.m_Sent, browser.m_Sent);
    }

    // Raw CR or LF, a space or a tab, no extension, a dot only in a directory, and a relative
    // path: each is refused before any request.
    for (const char* path : {"/a\r\nHost: evil\r\nb.js", "/a\nb.js", "/a b.js", "/noextension", "/dir.d/file",
                             "relative.js", "/tab\t.js"}) {
        CFakeConnection refused;
        EXPECT_EQ(RequestServerFile(path, &refused, &config), UINT32(ORBK_ERR_INVALID_PARAMETER)) << path;
        EXPECT_TRUE(refused.m_Sent.empty());
    }
    // Still one request: none of the refused paths reached the update server.
    EXPECT_EQ(server.Requests().size(), 1u);

    _HTTP_SERVER_CONFIG off;
    off.ServerPath = u"";
    CFakeConnection none;
    // No host gives NOT_FOUND, kept apart from the INVALID_PARAMETER of a bad host or path.
    EXPECT_EQ(RequestServerFile("/a.js", &none, &off), UINT32(ORBK_ERR_NOT_FOUND));
    // A host setting that would add lines to the request is no host.
    Point(off, server.Port(), "update.orbisk.test\r\nX-Evil: 1");
    EXPECT_EQ(RequestServerFile("/a.js", &none, &off), UINT32(ORBK_ERR_INVALID_PARAMETER));
    EXPECT_EQ(server.Requests().size(), 1u);
}

// The address found by the server's own resolver (a fake name server in a private network).
TEST_F(UpdateCheckRace, NameResolvedByTheResolver)
{
    RunInPrivateNetwork([&] {
        CFakeNameServer names([](const Bytes& q) {
            return std::vector<Bytes>{Reply(q, 0x8180, {Record(kPointer, 1, {127, 0, 0, 1})})};
        });
        ASSERT_TRUE(names.Bound());
        // The resolver list is cleared at the end so that later tests do not use the fake name
        // server.
        g_UpdateResolvers = {CString16("127.0.0.1")};
        CFakeHttpsServer server(s_pPki->Cert("good"), s_pPki->Key("good"), 0, 0,
                                [](const std::string&) { return Response("ok"); });
        _HTTP_SERVER_CONFIG config;
        Point(config, server.Port());
        // Zero forces a lookup through g_UpdateResolvers; the expectation below shows the address
        // found is written back into the configuration.
        config.ServerIP = 0;
        std::vector<char> answer;
        EXPECT_EQ(TakeUpdateAnswer(CGetUpdate::Start(&config), 15000, answer), 1);
        EXPECT_EQ(Answer(answer), std::string("[ok]") + '\0');
        EXPECT_EQ(config.ServerIP.load(), htonl(INADDR_LOOPBACK));
        EXPECT_GE(names.Queries(), 1);
        g_UpdateResolvers.clear();
    });
}

class UpdateRelayIntegration : public UpdateCheck {};

// Through the real server: only the session's browser gets relayed files.
TEST_F(UpdateRelayIntegration, OnlyTheSessionGetsRelayedFiles)
{
    std::string body = "console.log('relayed');";
    CFakeHttpsServer upstream(s_pPki->Cert("good"), s_pPki->Key("good"), 0, 0, [&](const std::string&) {
        return "HTTP/1.1 200 OK\r\nSet-Cookie: session='0000000000000001'\r\nConnection: "
               "keep-alive\r\nContent-Length:" +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    });
    // The address literal needs no name server; the certificate names 127.0.0.1 as well.
    CServerProcess server("", 0, false);
    std::string text = ConfigText(server.m_iPort, "secret");
    // 7 is the length of "host=\r\n"; the empty host line becomes the upstream's address literal
    // and port.
    text.replace(text.find("host=\r\n"), 7, "host=127.0.0.1\r\nport=" + std::to_string(upstream.Port()) + "\r\n");
    server.WriteConfig(text);
    ASSERT_TRUE(server.Start());
    // Without a session the relay answers 403 and the update server is asked nothing.
    EXPECT_EQ(server.Get("/server/js/a.js").substr(0, 22), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(upstream.Requests().empty());

    std::string cookie = Cookie(server.Post("login", "id=admin&pass=secret"));
    ASSERT_FALSE(cookie.empty());
    std::string reply = server.Get("/server/js/a.js", "Cookie: " + cookie + "\r\nAccept-Encoding: gzip\r\n");
    // A reply without a date gets the time it was passed on.
    const size_t date = reply.find("\r\nDate: ");
    ASSERT_LT(date, reply.find("\r\n\r\n"));
    reply.erase(date, reply.find("\r\n", date + 2) - date);
    // The connection ends with the reply, whatever the update server said; the type is the extension's.
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length:" + std::to_string(body.size()) +
                         "\r\nContent-Type:application/x-javascript\r\nConnection:close"
                         "\r\nContent-Security-Policy:sandbox\r\nX-Content-Type-Options:nosniff\r\n"
                         "X-Frame-Options:DENY\r\nContent-Security-Policy:frame-ancestors 'none'\r\n\r\n" +
                         body);
    // The percent-encoded CR LF is answered with 200, unlike the raw CR LF paths that
    // RelayBytesAndRefusals sends straight to RequestServerFile.
    EXPECT_EQ(server.Get("/server/js/a%0d%0a.js", "Cookie: " + cookie + "\r\n").find("HTTP/1.1 200"), 0u);
    // A path without an extension is refused with 400 before anything is relayed.
    EXPECT_EQ(server.Get("/server/noext", "Cookie: " + cookie + "\r\n").substr(0, 24), "HTTP/1.1 400 Bad Request");
}

}  // namespace
