/*
 * Tests the router and session layer from the outside: address filters, origin checks, cookie and
 * form parsing, login and logout, page rules, the embedded file tree and the login guard. Most
 * tests parse a request head with CHttpParser::Parse and pass it, with a CFakeConnection, to
 * HandleRequest, HandleRequestWith or _DispatchRequest. They then check the status, headers and
 * bytes that the fake connection collected. The session, the login guard and the storage pointer
 * are process-wide, so ServerFixture clears them around each test and installs a clock that the
 * tests move by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeConnection.h"
#include "HttpParse.h"
#include "LoginGuard.h"
#include "MD5.h"
#include "MemoryFile.h"
#include "PageData.h"
#include "RequestOrigin.h"
#include "Router.h"
#include "ServiceList.h"
#include "Session.h"
#include "StderrCapture.h"
#include "ZlibText.h"

namespace {

// Copying through a byte array puts a, b, c, d in memory in that order, so the result matches a
// raw address value whatever the host's byte order is.
UINT32 Address(int a, int b, int c, int d)
{
    UINT8 bytes[4] = {UINT8(a), UINT8(b), UINT8(c), UINT8(d)};
    UINT32 v;
    memcpy(&v, bytes, 4);
    return v;
}

// FormatIPFilter writes the twelve-unit filter into f, and it is read up to its first zero unit.
// Returning it as a std::u16string lets EXPECT_EQ compare and print it.
std::u16string Filter(const char16_t* pattern)
{
    CString16 p(pattern), f;
    FormatIPFilter(&p, f);
    return std::u16string(f.m_pData);
}

// Every head that the tests build must parse with result 0. A failure is reported with the head,
// but the test goes on with whatever pointer Parse left, and the unique_ptr owns that pointer.
std::unique_ptr<CHttpParser> Request(const std::string& head)
{
    CHttpParser* p = nullptr;
    EXPECT_EQ(CHttpParser::Parse(p, head.data(), UINT32(head.size()), true), 0u) << head;
    return std::unique_ptr<CHttpParser>(p);
}

// Compares only the start of each collected header line, and case counts, so a prefix such as
// "Set-cookie" matches any cookie line but not "set-cookie".
bool HasHeaderStarting(const CFakeConnection& c, const std::string& prefix)
{
    for (const std::string& h : c.m_Headers)
        if (h.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// The time that FakeClock reports, in the same units as SessionPeriod. Tests move it forward by
// adding to it, and SetUp puts it back to 1000.
long long s_llFakeNow = 1000;
long long FakeClock() { return s_llFakeNow; }

// A configuration with two users and a test clock; every test starts logged out.
class ServerFixture : public ::testing::Test {
protected:
    // Starts out default each test, since the fixture object is built afresh for every test; SetUp
    // adds the session period and two users.
    _HTTP_SERVER_CONFIG m_Config;
    SessionClock m_pfnOld = nullptr;

    // The session and the login guard outlive a single test, so both are cleared here. Without
    // that, a login or a run of failures from an earlier test would change this test's answers.
    void SetUp() override
    {
        EndSession();
        ResetLoginGuard();
        s_llFakeNow = 1000;
        // Keeps the clock that was in place so TearDown can restore it; tests outside the fixture
        // then see the real clock again.
        m_pfnOld = SetSessionClock(FakeClock);
        m_Config.SessionPeriod = 600;
        AddUser(u"admin", "secret");
        AddUser(u"second", "p&w%x");
    }
    void TearDown() override
    {
        EndSession();
        SetSessionClock(m_pfnOld);
    }
    // Stores the digest that PasswordTransfer makes from the password, never the password itself.
    // A login body must therefore produce the same digest for the login to succeed.
    void AddUser(const char16_t* name, const char* password)
    {
        char digest[33];
        PasswordTransfer(password, sizeof(digest), digest);
        _USER user;
        user.Name = name;
        user.PasswordMD5 = digest;
        m_Config.Users.push_back(user);
    }
    // A POST through the method table; answers what went out.
    CFakeConnection Post(const std::string& method, const std::string& body, const std::string& cookie = "")
    {
        // Content-Length is taken from the body, so the parser sees the whole body.
        // ShortBodyNeverLogsIn builds its own head to declare more bytes than it sends.
        std::string head =
            "POST /" + method + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        if (!cookie.empty())
            head += "Cookie: " + cookie + "\r\n";
        auto request = Request(head + "\r\n" + body);
        CFakeConnection c;
        HandleRequest(request.get(), &c, &m_Config);
        return c;
    }
    // Returns the cookie as a request would send it back: the 16 characters after "session='" in
    // the Set-cookie line, requoted, for example session='00000000000000ab'. It returns empty when
    // the login set no cookie.
    std::string Login(const std::string& body)
    {
        CFakeConnection c = Post("login", body);
        for (const std::string& h : c.m_Headers) {
            size_t at = h.find("session='");
            if (at != std::string::npos)
                return "session='" + h.substr(at + 9, 16) + "'";
        }
        return "";
    }
    // An HTTP/1.1 request names its Host: one that names none comes as HTTP/1.0, which may.
    CFakeConnection Get(const std::string& path, const std::string& extra = "", UINT32 address = 0x0100007F)
    {
        // The version line depends on whether extra names a Host. With no Host header the request
        // goes as HTTP/1.0, which the parser accepts without one.
        const char* version = extra.find("Host:") == std::string::npos ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
        auto request = Request("GET " + path + version + extra + "\r\n");
        CFakeConnection c;
        // Goes through _DispatchRequest rather than HandleRequest, so the address filters and page
        // rules apply. The address argument lets a test pose as another client.
        _DispatchRequest(&c, request.get(), address, 0, &m_Config);
        return c;
    }
    // Returns the text after "Location: " up to the line end. If the line has no "\r\n", end is
    // npos and substr takes the rest of the line.
    static std::string Location(const CFakeConnection& c)
    {
        for (const std::string& h : c.m_Headers) {
            size_t at = h.find("Location: ");
            if (at != std::string::npos) {
                size_t end = h.find("\r\n", at);
                return h.substr(at + 10, end - at - 10);
            }
        }
        return "";
    }
};

}  // namespace

TEST(AddressFilter, PatternsBecomeTwelveUnitFilters)
{
    struct Case {
        const char16_t* pattern;
        const char16_t* filter;
    } cases[] = {
        {u"192.168.1.*", u"192168001???"},
        {u"10.*.*.*", u"010?????????"},
        {u"192.168.1?.5", u"19216801?005"},
        {u"192.168.1*.5", u"1921681??005"},
        {u"192.168.*5.5", u"192168??5005"},
        {u"1.2.3.4", u"001002003004"},
        // Malformed patterns match nothing and never write outside the filter.
        {u"1.2.3", u"xxxxxxxxxxxx"},
        {u"", u"xxxxxxxxxxxx"},
        {u"1..2.3", u"xxxxxxxxxxxx"},
        {u"1.2.3.4444", u"xxxxxxxxxxxx"},
        {u"1.2.3.", u"xxxxxxxxxxxx"},
        {u"1234.1.1.1", u"xxxxxxxxxxxx"},
        {u"127.0.0.0/24", u"xxxxxxxxxxxx"},
        {u"127.0.0.1-5", u"xxxxxxxxxxxx"},
        {u"127.0.0", u"xxxxxxxxxxxx"},
        {u"256.1.1.1", u"xxxxxxxxxxxx"},
        {u"1.2.3.a*", u"xxxxxxxxxxxx"},
        {u"255.25*.1?*.?5", u"25525?1??0?5"},  // the console's forms
        {u"1.2.3.4*5", u"xxxxxxxxxxxx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Filter(c.pattern), c.filter);
        CString16 pattern(c.pattern);
        // IsReadableIPPattern must agree with the filter: a pattern is readable exactly when its
        // filter is not all 'x'.
        EXPECT_EQ(IsReadableIPPattern(&pattern), std::u16string(c.filter) != u"xxxxxxxxxxxx");
    }
}

TEST(AddressFilter, TextMatchAndListOrder)
{
    // The text form of CheckIP compares a twelve-digit address against a filter, and '?' matches
    // any digit.
    EXPECT_TRUE(CheckIP(u"192168001007", u"192168001???"));
    EXPECT_FALSE(CheckIP(u"192168010007", u"192168001???"));
    EXPECT_FALSE(CheckIP(u"192168001007", u"192168"));  // a short filter never matches
    EXPECT_FALSE(CheckIP(u"192168001007", u"xxxxxxxxxxxx"));

    struct Case {
        std::vector<const char16_t*> enable, refuse;
        UINT32 address;
        BOOL admitted;
    } cases[] = {
        {{}, {}, Address(8, 8, 8, 8), 1},  // both empty: everyone
        {{}, {u"192.168.1.*"}, Address(192, 168, 1, 7), 0},
        {{}, {u"192.168.1.*"}, Address(192, 168, 10, 7), 1},
        {{u"192.168.1.7"}, {u"192.168.1.*"}, Address(192, 168, 1, 7), 1},  // enable wins
        {{u"192.168.1.7"}, {u"*.*.*.*"}, Address(192, 168, 1, 8), 0},
        {{u"garbage"}, {u"*.*.*.*"}, Address(127, 0, 0, 1), 0},
        {{}, {u"1.2.3"}, Address(1, 2, 3, 0), 1},  // malformed refuses nobody
    };
    for (const auto& c : cases) {
        _HTTP_SERVER_CONFIG config;
        for (auto p : c.enable)
            config.EnableIPs.emplace_back(p);
        for (auto p : c.refuse)
            config.RefuseIPs.emplace_back(p);
        // A fresh configuration is built for each row, so patterns from one row never carry over
        // to the next.
        EXPECT_EQ(CheckIP(c.address, &config), c.admitted);
    }
}

// A POST's Origin (or, without one, its Referer) against the origin the request came to.
TEST(RequestOrigin, SameSchemeHostAndPortOnly)
{
    struct {
        const char *origin, *referer, *host;
        bool https, same;
    } cases[] = {
        {nullptr, nullptr, "nas:8080", false, true},  // no page named: a tool, not a browser
        {"http://nas:8080", nullptr, "nas:8080", false, true},
        {"http://NAS:8080", nullptr, "nas:8080", false, true},
        {"https://nas", nullptr, "nas:443", true, true},
        {"http://nas:80", nullptr, "nas", false, true},
        {"http://[::1]:8080", nullptr, "[::1]:8080", false, true},
        {nullptr, "http://nas:8080/index.html?a=1", "nas:8080", false, true},
        {nullptr, "http://nas:8080", "nas:8080", false, true},
        {"http://nas:8081", nullptr, "nas:8080", false, false},
        {"https://nas:8080", nullptr, "nas:8080", false, false},
        {"http://nas:8080", nullptr, "nas:8080", true, false},
        {"http://nas.evil:8080", nullptr, "nas:8080", false, false},
        {"http://nas:8080/", nullptr, "nas:8080", false, false},  // an Origin has no path
        {"null", nullptr, "nas:8080", false, false},
        {"http://x@nas:8080", nullptr, "nas:8080", false, false},
        {"http://nas:8080", nullptr, nullptr, false, false},
        {"http://evil:8080", "http://nas:8080/", "nas:8080", false, false},  // Origin decides
        {nullptr, "http://evil:8080/index.html", "nas:8080", false, false},
        {nullptr, "/index.html", "nas:8080", false, false},
        {"http://nas:0", nullptr, "nas:0", false, false},
        {"http://nas:99999", nullptr, "nas:99999", false, false},
    };
    // The rows fix these rules: the scheme's default port equals an explicit one, so https "nas"
    // matches "nas:443", and host case is ignored. An Origin with a path, user info, the text
    // "null", port 0 or a port above 65535 is refused. When an Origin is present, it decides even
    // if the Referer would pass.
    for (const auto& c : cases)
        EXPECT_EQ(FromOwnOrigin(c.origin, c.referer, c.host, c.https), c.same)
            << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-") << " " << (c.host ? c.host : "-");
}

// Only what the router answers from memory may be served on the thread that read it: the storage
// page waits for the back end, the page data for it, the relay for the update server.
TEST(RouterPaths, OnlyWhatWaitsOnNothingIsAnsweredFromMemory)
{
    const struct {
        const char* method;
        const char* path;
        bool fromMemory;
    } rows[] = {
        {"GET", "/login.html", true},        {"HEAD", "/", true},
        {"GET", "/js/index.html.js", true},  {"GET", "/index.htm", true},
        {"GET", "/index.html", false},       {"HEAD", "/INDEX.HTML?x=1", false},
        {"GET", "/js/dynamic.js?1", false},  {"GET", "/server/version.txt", false},
        {"GET", "/Server/", false},          {"POST", "/login.html", false},
        {"OPTIONS", "/login.html", false},   {"GET", "*", false},
        {"GET", "", false},
    };
    // Case, a query string and the method all count. "/index.htm" is answered from memory but
    // "/index.html" is not, and POST or OPTIONS of a page that GET serves from memory is not.
    for (const auto& row : rows)
        EXPECT_EQ(AnsweredFromMemory(row.method, row.path), row.fromMemory) << row.method << " " << row.path;
}

TEST(SessionCookie, IdentifierParsing)
{
    struct Case {
        const char* cookie;
        UINT64 id;
    } cases[] = {
        {"session='00000000000000ab'", 0xab},
        {"a=1; session='DEADbeef00000001'; b=2", 0xdeadbeef00000001ULL},
        {"session='zz'", 0},
        {"session=''", 0},
        {"session='abc", 0},  // no closing quote
        {"session=abc", 0},
        {"session='1234567890abcdef1'", 0x234567890abcdef1ULL},  // extra digits push the high ones out
    };
    // The cookie value must be quoted hex, found anywhere in the Cookie line. Digits past sixteen
    // shift the earlier ones out of the 64-bit value, so "1234567890abcdef1" keeps only the last
    // sixteen digits.
    for (const auto& c : cases) {
        auto request = Request(std::string("GET / HTTP/1.1\r\nHost: h\r\nCookie: ") + c.cookie + "\r\n\r\n");
        EXPECT_EQ(GetRequestSessionID(request.get()), c.id) << c.cookie;
    }
    auto none = Request("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(GetRequestSessionID(none.get()), 0u);
}

TEST(SessionCookie, FormDecoding)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%26b", "a&b"}, {"%41%42", "AB"}, {"x%2", "x"}, {"x%", "x"}, {"a+b", "a+b"}, {"%zz1", "%zz1"}, {"", ""},
    };
    // Escapes are decoded in place. An escape cut short at the end is dropped ("x%2" becomes "x"),
    // one with non-hex digits is kept as written, and '+' stays '+'. A null pointer must be
    // accepted without a crash.
    for (const auto& c : cases) {
        std::string s = c.in;
        ParseSymbolString(s.data());
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
    ParseSymbolString(nullptr);
}

TEST_F(ServerFixture, LoginSucceedsOnlyWithTheRightPassword)
{
    // A successful login answers 200 with a JSON reply that starts with code 0. The cookie line
    // carries HttpOnly, SameSite=Strict and a Max-Age equal to SessionPeriod (600 here).
    CFakeConnection ok = Post("login", "id=admin&pass=secret");
    EXPECT_EQ(ok.m_Status, "HTTP/1.1 200 OK");
    EXPECT_EQ(ok.m_Sent, "[0,[47,105,110,100,101,120,46,104,116,109,108]]");
    EXPECT_TRUE(HasHeaderStarting(ok, "Content-Type:json"));
    ASSERT_TRUE(HasHeaderStarting(ok, "Set-cookie:session='"));
    for (const std::string& h : ok.m_Headers)
        if (h.find("session='") != std::string::npos) {
            EXPECT_NE(h.find("HttpOnly"), std::string::npos);
            EXPECT_NE(h.find("SameSite=Strict"), std::string::npos);
            EXPECT_NE(h.find("Max-Age=600"), std::string::npos);
        }

    struct Case {
        const char* body;
    } failures[] = {
        {"id=admin&pass=wrong"},  {"id=nobody&pass=secret"}, {"id=admin"}, {"pass=secret"}, {""},
        {"id=ADMIN&pass=secret"}, {"id=admin&pass=secre"},
    };
    // None of these bodies may set a cookie. This covers a wrong or shortened password, an unknown
    // name, a missing field, and a name whose case differs, which shows that names are compared
    // with case.
    for (const auto& f : failures) {
        CFakeConnection c = Post("login", f.body);
        EXPECT_EQ(c.m_Sent, "[86,[]]") << f.body;
        EXPECT_FALSE(HasHeaderStarting(c, "Set-cookie")) << f.body;
    }
    // A name that is no text in any encoding the server reads fails quietly: a client could repeat it.
    StderrCapture errors;
    for (const char* body : {"id=%FF%FE%80&pass=secret", "id=ad%81&pass=secret", "id=%C3&pass=secret"})
        EXPECT_EQ(Post("login", body).m_Sent, "[86,[]]") << body;
    EXPECT_EQ(errors.Text(), "");
    // Field order does not matter; escapes are decoded before the digest. (So many failures in a
    // row would make the address wait; that has its own test.)
    ResetLoginGuard();
    EXPECT_EQ(Post("login", "pass=secret&id=admin").m_Sent.substr(0, 3), "[0,");
    EXPECT_EQ(Post("login", "id=second&pass=p%26w%25x").m_Sent.substr(0, 3), "[0,");
}

TEST_F(ServerFixture, FirstUserOfANameDecides)
{
    // AddUser appends, so a second "admin" comes after the first. The first user's digest is the
    // one that is checked, and the new password fails.
    AddUser(u"admin", "other");
    EXPECT_EQ(Post("login", "id=admin&pass=other").m_Sent, "[86,[]]");
}

TEST_F(ServerFixture, ShortBodyNeverLogsIn)
{
    // Content-Length says 40, but only the 20 bytes after the head arrive. The short body must be
    // answered 400 with no reply body and no cookie, even though those 20 bytes hold valid
    // credentials.
    auto request = Request("POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 40\r\n\r\nid=admin&pass=secret");
    CFakeConnection c;  // the peer stops after 20 of the 40 bytes
    HandleRequest(request.get(), &c, &m_Config);
    EXPECT_EQ(c.m_Status, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(c.m_Sent, "");
    EXPECT_FALSE(HasHeaderStarting(c, "Set-cookie"));
}

TEST_F(ServerFixture, LogoutEndsOnlyTheSessionOfItsOwnCookie)
{
    std::string cookie = Login("id=admin&pass=secret");
    ASSERT_FALSE(cookie.empty());
    // A logout that carries another client's cookie still tells its own client to drop the cookie
    // (Max-Age=-1). The session that really exists survives, as the next request shows.
    CFakeConnection other = Post("logout", "", "session='0000000000000001'");
    EXPECT_EQ(other.m_Sent, "[0,[47,108,111,103,105,110,46,104,116,109,108]]");
    EXPECT_TRUE(HasHeaderStarting(other, "Set-cookie:session='';Max-Age=-1"));
    EXPECT_EQ(Get("/index.html", "Host: h\r\nCookie: " + cookie + "\r\n").m_Status, "HTTP/1.1 200 OK");

    CFakeConnection own = Post("logout", "", cookie);
    EXPECT_EQ(own.m_Sent, "[0,[47,108,111,103,105,110,46,104,116,109,108]]");
    // After its own logout, the same cookie is sent to /error.html rather than served.
    EXPECT_EQ(Location(Get("/index.html", "Host: h\r\nCookie: " + cookie + "\r\n")), "/error.html");
    // Logout with nobody logged in still answers the same.
    EXPECT_EQ(Post("logout", "").m_Sent, "[0,[47,108,111,103,105,110,46,104,116,109,108]]");
}

// Every cookie line is for the whole site: one set or renewed by a reply under /js would otherwise
// stay beside the site's own and be sent first for that folder after the next login.
TEST_F(ServerFixture, EveryCookieLineIsForTheWholeSite)
{
    // Each of the three replies must carry exactly one Set-cookie line, and that line must name
    // ";Path=/;". The first login's session is replaced by the second, but each reply is still
    // checked on its own.
    CFakeConnection login = Post("login", "id=admin&pass=secret");
    std::string cookie = Login("id=admin&pass=secret");
    CFakeConnection renewal =
        Get("/js/index.html.js", "Host: h\r\nReferer: http://h/index.html\r\nCookie: " + cookie + "\r\n");
    CFakeConnection logout = Post("logout", "", cookie);
    for (const CFakeConnection* c : {&login, &renewal, &logout}) {
        int lines = 0;
        for (const std::string& h : c->m_Headers) {
            if (h.rfind("Set-cookie:", 0) != 0)
                continue;
            ++lines;
            EXPECT_NE(h.find(";Path=/;"), std::string::npos) << h;
        }
        EXPECT_EQ(lines, 1) << c->m_Sent;
    }
}

TEST_F(ServerFixture, SecondLoginReplacesTheFirstAndSessionsExpire)
{
    // A second login, even by another user, ends the first session, so the first cookie is
    // redirected to /error.html.
    std::string first = Login("id=admin&pass=secret");
    std::string second = Login("id=second&pass=p%26w%25x");
    ASSERT_NE(first, second);
    EXPECT_EQ(Location(Get("/index.html", "Host: h\r\nCookie: " + first + "\r\n")), "/error.html");
    // Owner's requests renew the session; a period without them ends it.
    s_llFakeNow += 500;
    EXPECT_EQ(Get("/index.html", "Host: h\r\nCookie: " + second + "\r\n").m_Status, "HTTP/1.1 200 OK");
    s_llFakeNow += 500;
    EXPECT_EQ(Get("/index.html", "Host: h\r\nCookie: " + second + "\r\n").m_Status, "HTTP/1.1 200 OK");
    s_llFakeNow += 601;
    EXPECT_EQ(Location(Get("/index.html", "Host: h\r\nCookie: " + second + "\r\n")), "/error.html");
}

TEST_F(ServerFixture, MethodsNeedTheSessionBeforeTheyRun)
{
    // The method table needs plain function pointers. The counter is therefore a static that a
    // lambda without captures can reach, and it is reset at the start of each run.
    static int s_iRuns = 0;
    s_iRuns = 0;
    auto counting = [](CHttpParser*, IHttpResponser* c, char*& reply, char* status, int room,
                       _HTTP_SERVER_CONFIG*) -> UINT32 {
        ++s_iRuns;
        c->AddHeader("Content-Type:json\r\n");
        snprintf(status, size_t(room), " 200 OK");
        reply = nullptr;
        return 0;
    };
    const _SERVICE_DEFINE table[] = {{"_101", counting}, {"chgport", counting}, {"login", LoginDispatcher}};
    auto call = [&](const std::string& method, const std::string& cookie) {
        std::string head = "POST /" + method + " HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n";
        if (!cookie.empty())
            head += "Cookie: " + cookie + "\r\n";
        // The body "8080" matches Content-Length: 4, so a method rejected here fails on the
        // session check, not on a short body.
        auto request = Request(head + "\r\n8080");
        CFakeConnection c;
        HandleRequestWith(table, 3, request.get(), &c, &m_Config);
        return c;
    };
    // Nobody logged in: the usual reply shape with 86, and nothing runs.
    EXPECT_EQ(call("chgport", "").m_Sent, "[86,[]]");
    EXPECT_EQ(call("_101", "session='0000000000000001'").m_Sent, "86");
    EXPECT_EQ(s_iRuns, 0);
    // Another client's cookie does not do either.
    std::string cookie = Login("id=admin&pass=secret");
    EXPECT_EQ(call("chgport", "session='0000000000000001'").m_Sent, "[86,[]]");
    EXPECT_EQ(s_iRuns, 0);
    // Only the owner's cookie runs the method. The reply also renews the cookie and uses the
    // status that the method wrote.
    CFakeConnection owner = call("chgport", cookie);
    EXPECT_EQ(s_iRuns, 1);
    EXPECT_TRUE(HasHeaderStarting(owner, "Set-cookie:session='"));
    EXPECT_EQ(owner.m_Status, "HTTP/1.1 200 OK");
}

TEST_F(ServerFixture, UnknownMethodsAnswerNotFoundWithoutBody)
{
    // Method names match only exactly: a name in another case, with a trailing slash, or empty,
    // gets a 404 with no body and no cookie.
    for (const char* method : {"LOGIN", "login/", "nosuch", ""}) {
        CFakeConnection c = Post(method, "x");
        EXPECT_EQ(c.m_Status, "HTTP/1.1 404 Not Found") << method;
        EXPECT_EQ(c.m_Sent, "") << method;
        EXPECT_FALSE(HasHeaderStarting(c, "Set-cookie")) << method;
    }
    // The query string is not part of the method's name.
    auto request = Request("POST /login?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 20\r\n\r\nid=admin&pass=secret");
    CFakeConnection c;
    HandleRequest(request.get(), &c, &m_Config);
    EXPECT_EQ(c.m_Sent.substr(0, 3), "[0,");
}

TEST_F(ServerFixture, RefusedClientsGet403ForEveryMethod)
{
    // The refuse list applies before any route, so a page GET and a login POST from 10.x both get
    // 403, and the POST sets no cookie.
    m_Config.RefuseIPs.emplace_back(u"10.*.*.*");
    CFakeConnection get = Get("/login.html", "Host: h\r\n", Address(10, 1, 2, 3));
    EXPECT_EQ(get.m_Status, "HTTP/1.1 403 forbidden");
    EXPECT_NE(get.m_Sent.find("Orbisk : Access Denied!"), std::string::npos);
    auto post = Request("POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 20\r\n\r\nid=admin&pass=secret");
    CFakeConnection c;
    _DispatchRequest(&c, post.get(), Address(10, 9, 9, 9), 0, &m_Config);
    EXPECT_EQ(c.m_Status, "HTTP/1.1 403 forbidden");
    EXPECT_FALSE(HasHeaderStarting(c, "Set-cookie"));
}

TEST_F(ServerFixture, PageRulesAndRedirects)
{
    struct Case {
        const char* path;
        const char* headers;
        const char* location;  // empty: served
    } cases[] = {
        {"/", "Host: h\r\n", ""},
        {"/login.html", "Host: h\r\n", ""},
        {"/LOGIN.HTML", "Host: h\r\n", ""},
        {"/error.html", "Host: h\r\n", ""},
        {"/index.html", "Host: h\r\n", "/login.html"},
        {"/INDEX.HTML", "Host: h\r\n", "/login.html"},  // case cannot skip the page rule
        {"/Index.Htm", "Host: h\r\n", "/login.html"},
        {"/index.html", "Host: h\r\nCookie: session='00000000000000ff'\r\n", "/error.html"},
        {"/css/login.html.css", "Host: h\r\n", "/index.html"},  // no Referer
        {"/css/login.html.css", "Host: h\r\nReferer: x\r\n", ""},
        {"/JS/LOGIN.HTML.JS", "Host: h\r\nReferer: x\r\n", ""},
        {"/nosuch.png", "Host: h\r\nReferer: x\r\n", "/index.html"},
        {"/login.html/x", "Host: h\r\nReferer: x\r\n", "/index.html"},
        {"/login.html", "", ""},             // no Host (HTTP/1.0) is not needed for a page
        {"/index.html", "", "/login.html"},  // no Host: a relative location
    };
    // A redirect must carry both the Location header and an href with the same target in its body.
    // A served page must have a body.
    for (const auto& c : cases) {
        CFakeConnection r = Get(c.path, c.headers);
        if (*c.location) {
            EXPECT_EQ(r.m_Status, "HTTP/1.1 302 Found") << c.path << " " << c.headers;
            EXPECT_EQ(Location(r), c.location) << c.path << " " << c.headers;
            EXPECT_NE(r.m_Sent.find(std::string("href=\"") + c.location + "\""), std::string::npos);
        } else {
            EXPECT_EQ(r.m_Status, "HTTP/1.1 200 OK") << c.path << " " << c.headers;
            EXPECT_FALSE(r.m_Sent.empty()) << c.path;
        }
    }
}

TEST_F(ServerFixture, HostileHostHeadersAreRefused)
{
    // A Host longer than 300 characters, one with quotes and angle brackets, and one with a space
    // are each refused with 400 and no Location. Their text never reaches a redirect.
    std::string longHost(300, 'a');
    for (const std::string& host : {longHost, std::string("a\"><script>"), std::string("a b")}) {
        CFakeConnection r = Get("/index.html", "Host: " + host + "\r\n");
        EXPECT_EQ(r.m_Status, "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(Location(r), "");
    }
}

TEST_F(ServerFixture, StaticFilesStoredOrInflatedAndCookieOnlyForTheOwner)
{
    IFileDevice* file = nullptr;
    // Reads the stored bytes of /login.html directly. They must begin with the gzip magic bytes,
    // so the later replies can be compared with them.
    ASSERT_EQ(LookForFile("/login.html", &file), 1);
    std::string stored(size_t(file->GetSize()), '\0');
    unsigned done = 0;
    file->Read(stored.data(), unsigned(stored.size()), &done);
    delete file;
    ASSERT_EQ(done, stored.size());
    ASSERT_GE(stored.size(), 10u);
    EXPECT_EQ(std::string(stored, 0, 4), std::string("\x1f\x8b\x08\x00", 4));

    // A client that accepts gzip gets the stored bytes unchanged after the headers, with
    // Content-Encoding:gzip. A client without Accept-Encoding gets the inflated page.
    CFakeConnection gz = Get("/login.html", "Host: h\r\nAccept-Encoding: deflate, gzip\r\n");
    size_t bodyAt = gz.m_Sent.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_EQ(gz.m_Sent.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(gz.m_Sent.find("Content-Encoding:gzip\r\nContent-Type:text/html\r\n"), std::string::npos);
    EXPECT_EQ(gz.m_Sent.substr(bodyAt + 4), stored);

    CFakeConnection plain = Get("/login.html", "Host: h\r\n");
    EXPECT_EQ(plain.m_Sent, orbktest::Gunzip(stored));
    EXPECT_FALSE(HasHeaderStarting(plain, "Set-cookie"));

    std::string cookie = Login("id=admin&pass=secret");
    // The renewed cookie goes only to the session's owner. Another client's session id gets no
    // Set-cookie, whichever encoding is used.
    CFakeConnection stranger = Get("/login.html", "Host: h\r\nCookie: session='0000000000000002'\r\n");
    EXPECT_FALSE(HasHeaderStarting(stranger, "Set-cookie"));
    CFakeConnection owner = Get("/login.html", "Host: h\r\nCookie: " + cookie + "\r\n");
    EXPECT_TRUE(HasHeaderStarting(owner, "Set-cookie:session='" + cookie.substr(9, 16) + "'"));
    CFakeConnection ownerGz = Get("/login.html", "Host: h\r\nAccept-Encoding: gzip\r\nCookie: " + cookie + "\r\n");
    EXPECT_NE(ownerGz.m_Sent.find("Set-cookie:session='" + cookie.substr(9, 16) + "'"), std::string::npos);
}

TEST_F(ServerFixture, PageDataNeedsTheSessionAndItsReferer)
{
    std::string cookie = Login("id=admin&pass=secret");
    struct Case {
        std::string headers;
        bool answered;
    } cases[] = {
        {"Host: h\r\nReferer: http://h/index.html\r\n", false},  // no session
        {"Host: h\r\nCookie: " + cookie + "\r\n", false},        // no Referer
        {"Host: h\r\nCookie: " + cookie + "\r\nReferer: http://evil/index.html\r\n", false},
        {"Host: h\r\nCookie: " + cookie + "\r\nReferer: http://h/index.html\r\n", true},
    };
    // /js/dynamic.js is answered only with both the session cookie and a Referer from the same
    // origin. An empty status means nothing was sent.
    for (const auto& c : cases) {
        CFakeConnection r = Get("/js/dynamic.js", c.headers);
        EXPECT_EQ(!r.m_Status.empty(), c.answered) << c.headers;
    }
}

// The words of the configuration reach the page data as script strings whatever they hold.
TEST_F(ServerFixture, PageDataWritesTheWordsAsScriptStrings)
{
    std::string cookie = Login("id=admin&pass=secret");
    char storage[] = "var info1=[];";
    // g_pStorage is process-wide, so it is swapped and restored under g_StorageLock, and the Get
    // runs between the two swaps.
    g_StorageLock.Acquire();
    char* saved = g_pStorage;
    g_pStorage = storage;
    g_StorageLock.Release();
    strcpy(m_Config.Scenario, "';window.XC=1//");
    strcpy(m_Config.Language, "</script>\"\\");
    CFakeConnection r = Get("/js/dynamic.js", "Host: h\r\nCookie: " + cookie + "\r\nReferer: http://h/index.html\r\n");
    g_StorageLock.Acquire();
    g_pStorage = saved;
    g_StorageLock.Release();
    // The tail shows the escaping: a quote becomes \x27, angle brackets \x3C and \x3E, a double
    // quote \x22, and a backslash is doubled. Neither word can then end the script string it sits
    // in.
    const std::string tail = "scenario='\\x27;window.XC=1//';g_CurCharSet='\\x3C/script\\x3E\\x22\\\\';";
    ASSERT_GE(r.m_Sent.size(), tail.size());
    EXPECT_EQ(r.m_Sent.substr(r.m_Sent.size() - tail.size()), tail);
}

TEST(EmbeddedTree, LookupTypesAndDirectories)
{
    IFileDevice* f = nullptr;
    // Lookup ignores case, but rejects an empty path segment, a path below a file, and a path 5000
    // characters long.
    EXPECT_EQ(LookForFile("/JS/LOGIN.HTML.JS", &f), 1);
    delete f;
    f = nullptr;
    EXPECT_EQ(LookForFile("/login.html/x", &f), 0);
    EXPECT_EQ(LookForFile("/nosuch", &f), 0);
    EXPECT_EQ(LookForFile("//login.html", &f), 0);
    EXPECT_EQ(LookForFile(std::string("/" + std::string(5000, 'a')).c_str(), &f), 0);
    // A directory is found and gives a device with size 0.
    ASSERT_EQ(LookForFile("/css", &f), 1);  // a directory is found and has no body
    EXPECT_EQ(f->GetSize(), 0u);
    delete f;
    struct Case {
        const char* ext;
        const char* type;
    } types[] = {{"PNG", "image/png"},
                 {"ico", "text/plain"},
                 {"html", "text/html"},
                 {"js", "application/x-javascript"},
                 {"css", "text/css"},
                 {"txt", "text/plain"},
                 {"ttf", "application/octet-stream"},
                 {"woff2", "text/plain"},
                 {"JPZ", "image/jpeg"}};
    // GetType ignores the extension's case. Extensions not in its table, such as "ico" and
    // "woff2", come back as text/plain.
    for (const auto& t : types)
        EXPECT_STREQ(HTTP_SERVER::GetType(t.ext), t.type);
}

TEST(EmbeddedTree, PublishedLibrariesUnderTheirPageNames)
{
    // Built with the npm libraries, the tree serves them under the names the pages load.
    std::ifstream list(std::string(ORBK_BINARY_DIR) + "/generated/frontend-sources.txt");
    // The list of front-end sources is written at build time under ORBK_BINARY_DIR. A tree built
    // without those libraries is skipped, not failed.
    std::string all((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
    if (all.find("Framework/") == std::string::npos)
        GTEST_SKIP() << "built without the npm libraries";
    for (const char* path :
         {"/Framework/jquery-2.0.3.min.js", "/Framework/vue.min.js", "/Framework/layer-v3.0.3/layer.js",
          "/Framework/layer-v3.0.3/skin/default/icon-ext.png", "/Framework/layer-v3.0.3/skin/default/icon.png",
          "/Framework/layer-v3.0.3/skin/default/layer.css", "/Framework/layer-v3.0.3/skin/default/loading-0.gif",
          "/Framework/layer-v3.0.3/skin/default/loading-1.gif", "/Framework/layer-v3.0.3/skin/default/loading-2.gif",
          "/fonts/OFL.txt", "/fonts/Palanquin-Medium.ttf", "/login.html", "/error.html", "/index.html",
          "/js/login.html.js", "/css/login.html.css"}) {
        IFileDevice* f = nullptr;
        // Each page and library must be found and must start with the same ten header bytes, so
        // every stored file is one gzip member written the same way.
        ASSERT_EQ(LookForFile(path, &f), 1) << path;
        // One plain gzip member: no flags, time 0, Unix.
        unsigned char head[10] = {};
        unsigned done = 0;
        f->Read(head, sizeof(head), &done);
        delete f;
        EXPECT_EQ(done, 10u) << path;
        const unsigned char expected[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
        EXPECT_EQ(memcmp(head, expected, 10), 0) << path;
    }
}

TEST(EmbeddedTree, BrokenMemberEndsTheBody)
{
    // A gzip header followed by bytes that do not inflate. SendFile must stop and return.
    static const UINT8 junk[] = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff, 0xff, 0xff, 1, 2, 3};
    _MEMORY_NODE_ENTRY node{"x", junk, sizeof(junk), nullptr, nullptr};
    CMemoryFileDevice device(&node);
    CFakeConnection c;
    SendFile(&c, &device, 0);  // must return, not loop
    CMemoryFileDevice again(&node);
    // A fresh device over the same node is needed because the first one has already been read.
    // Sent with last argument 1, it returns 0.
    EXPECT_EQ(SendFile(&c, &again, 1), 0u);
}

TEST(LoginGuard, FailuresInARowWaitLongerAndASuccessClears)
{
    ResetLoginGuard();
    const UINT32 address = 0x0100007F, other = 0x0200007F;
    // Four failures in a row cost nothing. The fifth starts a wait of up to 1000, the sixth one of
    // more than 1000 and up to 2000, and another address is never affected.
    for (int i = 0; i < 4; ++i)
        LoginFailed(address, "admin");
    EXPECT_EQ(LoginWaitLeft(address), 0);
    LoginSucceeded(address);
    for (int i = 0; i < 4; ++i)
        LoginFailed(address, "admin");
    EXPECT_EQ(LoginWaitLeft(address), 0);  // the success started the count again
    // A name that contains a line break still counts as an ordinary failure and starts the wait.
    LoginFailed(address, "admin\r\nforged record");
    long long first = LoginWaitLeft(address);
    EXPECT_GT(first, 0);
    EXPECT_LE(first, 1000);
    LoginFailed(address, "admin");
    EXPECT_GT(LoginWaitLeft(address), 1000);
    EXPECT_LE(LoginWaitLeft(address), 2000);
    EXPECT_EQ(LoginWaitLeft(other), 0);
    ResetLoginGuard();
}

// About one hash a core, and one an address: a login past either gets no slot.
TEST(LoginGuard, HashSlotsOneACoreAndOneAnAddress)
{
    // Holds one slot on each of limit different addresses, so the next slot is refused for lack of
    // room rather than because of its address.
    const unsigned limit = LoginHashLimit();
    ASSERT_GE(limit, 1u);
    std::vector<std::unique_ptr<CLoginHashSlot>> held;
    for (unsigned i = 0; i < limit; ++i) {
        held.push_back(std::make_unique<CLoginHashSlot>(0x0A000000u + i));
        EXPECT_TRUE(held.back()->Held()) << i;
    }
    EXPECT_FALSE(CLoginHashSlot(0x0B000000u).Held());  // every slot taken
    held.pop_back();
    // After the last slot is freed, 0x0A000000 is still held at index 0 when limit is above 1, so
    // a second slot for it is refused. With a limit of 1, index 0 was that address and is now
    // free, so the check does not apply.
    if (limit > 1) {
        EXPECT_FALSE(CLoginHashSlot(0x0A000000u).Held());  // that address has one already
    }
    EXPECT_TRUE(CLoginHashSlot(0x0B000000u).Held());
    held.clear();
    EXPECT_TRUE(CLoginHashSlot(0x0A000000u).Held());
}

// Threads racing for the slots never hold more than the limit, nor two for one address.
TEST(LoginGuardRace, SlotsHoldUnderContention)
{
    // Using three more addresses than slots makes the threads compete both for the global limit
    // and for slots on the same address.
    const unsigned limit = LoginHashLimit(), addresses = limit + 3;
    std::vector<std::atomic<int>> perAddress(addresses);
    std::atomic<int> holding{0}, most{0}, doubled{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < 500; ++i) {
                // Thread t visits the addresses from offset 7t onward, so the 16 threads start on
                // different addresses but overlap as they go.
                unsigned which = (t * 7 + i) % addresses;
                CLoginHashSlot slot(0x0A000000u + which);
                if (!slot.Held())
                    continue;
                int now = ++holding;
                // Raises most to the new count only if it is still smaller. compare_exchange_weak
                // reloads m whenever another thread moved it first.
                for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
                }
                // perAddress goes above 1 only if two threads hold slots for one address at once.
                // Each such overlap adds one to doubled.
                doubled += ++perAddress[which] > 1;
                std::this_thread::yield();
                --perAddress[which];
                --holding;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_LE(most.load(), int(limit));
    EXPECT_GT(most.load(), 0);
    EXPECT_EQ(doubled.load(), 0);
}

// A login that finds no slot is answered at once with a short wait, and neither tried nor
// counted as a failure; once the slot is free the same login succeeds.
TEST_F(ServerFixture, LoginWithoutAHashSlotWaitsAndIsNotCounted)
{
    {
        // Holding the only slot that the connection's address may have makes every login in this
        // block find none.
        CLoginHashSlot busy(0);  // the fake connection's address
        ASSERT_TRUE(busy.Held());
        // Makes more attempts than kLoginFreeFailures, so if they were counted as failures,
        // LoginWaitLeft(0) would no longer be 0.
        for (unsigned i = 0; i < kLoginFreeFailures + 2; ++i) {
            CFakeConnection c = Post("login", "id=admin&pass=secret");
            EXPECT_EQ(c.m_Sent, "[86,[98,117,115,121]]");  // "busy"
            EXPECT_TRUE(HasHeaderStarting(c, "Retry-After:1\r\n"));
            EXPECT_FALSE(HasHeaderStarting(c, "Set-cookie"));
        }
        EXPECT_EQ(g_pSession, nullptr);
        EXPECT_EQ(LoginWaitLeft(0), 0);
    }
    // The slot is freed when busy leaves scope, and the same credentials then log in.
    EXPECT_NE(Login("id=admin&pass=secret"), "");
}
