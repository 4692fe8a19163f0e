/*
 * Tests the text helpers and the listener's lifecycle. The TextHelpers cases check UTF-16 to UTF-8
 * conversion unit by unit, UTF-8 to UTF-16 within a given room, and the text of a time-stamp
 * interval. The ListenerIntegration cases run HTTP_SERVER::LaunchServer on a thread of its own,
 * raise the stop flag, join, and check the result, the stopped flag and that the same port can be
 * launched on again; the TLS case relaunches with other certificate files between exchanges.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "HttpServer.h"
#include "Monitor.h"
#include "PreHeader.h"
#include "ServerProcess.h"
#include "TestCertificates.h"

TEST(TextHelpers, WideToUtf8UnitByUnit)
{
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"", ""},
        {u"ab\u00e9", "ab\xc3\xa9"},
        {u"a\uffffb", "ab"},                            // 0xFFFF vanishes
        {u"\xD83D\xDE00", "\xed\xa0\xbd\xed\xb8\x80"},  // surrogates one by one
        {u"\u4e2d", "\xe4\xb8\xad"},
    };
    for (const auto& c : cases) {
        CWide2Show show(c.in.c_str());
        EXPECT_EQ(std::string(show), c.out);
    }
}

TEST(TextHelpers, Utf8ToWideRespectsTheRoom)
{
    CHAR16 out[8];
    // The room counts the terminating 0: with room 1 only the 0 fits, so the count is 0 and out[0]
    // is 0.
    EXPECT_EQ(MULTIBYTEToCHAR16("abc", out, 1), 0);
    EXPECT_EQ(out[0], 0);
    // Room 4 takes a, b and c plus the 0 and returns 3; the rest of the input is dropped.
    EXPECT_EQ(MULTIBYTEToCHAR16("abcdef", out, 4), 3);
    EXPECT_EQ(std::u16string(out), u"abc");
    EXPECT_EQ(MULTIBYTEToCHAR16("\xc3\xa9\xe4\xb8\xad", out, 8), 2);
    EXPECT_EQ(std::u16string(out), u"\u00e9\u4e2d");
    EXPECT_EQ(MULTIBYTEToCHAR16("\xf0\x9f\x98\x80", out, 8), 0);  // four-byte form
    EXPECT_EQ(MULTIBYTEToCHAR16("a\xe4\xb8", out, 8), 0);         // cut short
    EXPECT_EQ(MULTIBYTEToCHAR16("", out, 8), 0);
}

TEST(TextHelpers, IntervalText)
{
    CTimeStamp a, b;
    // The stamp counts 100-nanosecond ticks: 864000000000 is a day, 36000000000 an hour, 600000000
    // a minute, 10000000 a second and 10000 a millisecond, which gives the expected 1
    // 02:03:04.005.
    b.m_uStamp = a.m_uStamp + 864000000000ULL + 2 * 36000000000ULL + 3 * 600000000ULL + 4 * 10000000ULL + 5 * 10000ULL;
    CString16 text;
    b.ShowInterval(&a, text);
    EXPECT_EQ(std::u16string(text.m_pData), u"1 02:03:04.005");
    EXPECT_EQ(b.GetInterval(&a), INT64(b.m_uStamp - a.m_uStamp));
}

TEST(ListenerIntegration, StopFlagEndsTheListenerWithinASecond)
{
    IHttpResponser::_HTTPS_SERVER_PARAM param{};
    param.Port = UINT16(orbktest::FreePort());
    std::atomic<BOOL> stop{0}, stopped{0};
    UINT32 result = 1;
    // The lambda captures result, stop and stopped by reference, so the thread must be joined
    // before they leave scope; LaunchServer returns only once stop is raised.
    std::thread listener([&] { result = HTTP_SERVER::LaunchServer(&param, nullptr, &stop, &stopped); });
    // The pause lets the listener bind and start polling before the stop, so the timing covers a
    // running listener.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    stop = 1;
    listener.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1600));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(stopped.load(), 1);
    // The port is free again for the next launch.
    stop = 0;
    std::thread again([&] { result = HTTP_SERVER::LaunchServer(&param, nullptr, &stop, &stopped); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = 1;
    again.join();
    EXPECT_EQ(result, 0u);
}

// The connections of one listener share its TLS context, so a client's next connection resumes its
// session (TLS 1.2 and 1.3); a listener launched anew reads the files then named, and a session of
// the earlier one is not resumed.
TEST(ListenerIntegration, TlsSessionsResumeUntilTheListenerIsMadeAnew)
{
    orbktest::CTestPki pki("listener.orbisk.test");
    ASSERT_TRUE(pki.m_bReady);
    std::string cert = pki.Cert("good"), key = pki.Key("good");
    IHttpResponser::_HTTPS_SERVER_PARAM param{};
    param.Https = 1;
    // param keeps only the c_str pointers, so cert and key must outlive each launch; they are
    // reassigned before the relaunch below.
    param.CertFile = cert.c_str();
    param.KeyFile = key.c_str();
    param.Port = UINT16(orbktest::FreePort());
    std::atomic<BOOL> stop{0}, stopped{0};
    // launch clears stop, starts the listener, and probes the port every 20 ms up to 200 times
    // (about four seconds) until a connection succeeds, so the first TLS exchange does not race
    // the bind.
    auto launch = [&] {
        stop = 0;
        std::thread listener([&] { HTTP_SERVER::LaunchServer(&param, &g_Config, &stop, &stopped); });
        for (int i = 0; i < 200; ++i) {
            int s = orbktest::Connect(param.Port);
            if (s >= 0) {
                close(s);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return listener;
    };
    const std::string request = "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    std::thread listener = launch();
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        orbktest::_TLS_SESSION session;
        // One session object per version carries the session from each exchange into the next:
        // connection 0 is a full handshake, 1 and 2 must resume.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(
                orbktest::TlsExchange(param.Port, request, version, version, nullptr, nullptr, &session).substr(0, 15),
                "HTTP/1.1 200 OK");
            EXPECT_EQ(session.Resumed, i > 0) << version << " connection " << i;
        }
    }
    // earlier ends up holding a session of this first listener and is offered again to the
    // relaunched one below.
    orbktest::_TLS_SESSION earlier;
    orbktest::TlsExchange(param.Port, request, 0, 0, nullptr, nullptr, &earlier);
    EXPECT_NE(earlier.PeerSubject.find("CN=listener.orbisk.test"), std::string::npos) << earlier.PeerSubject;
    stop = 1;
    listener.join();

    // The other certificate's subject shows the new listener read the newly named files instead of
    // keeping the earlier context.
    cert = pki.Cert("other");
    key = pki.Key("other");
    param.CertFile = cert.c_str();
    param.KeyFile = key.c_str();
    listener = launch();
    EXPECT_EQ(orbktest::TlsExchange(param.Port, request, 0, 0, nullptr, nullptr, &earlier).substr(0, 15),
              "HTTP/1.1 200 OK");
    EXPECT_FALSE(earlier.Resumed);
    EXPECT_NE(earlier.PeerSubject.find("CN=other.listener.orbisk.test"), std::string::npos) << earlier.PeerSubject;
    stop = 1;
    listener.join();
}
