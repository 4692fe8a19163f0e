/*
 * Drives LoadConfig against config.ini files written as UTF-16LE into a fresh temporary directory
 * per test, then checks both the filled _HTTP_SERVER_CONFIG and the text ConfigProblem reports.
 * SetUp points WorkPath at that directory and seeds Port with 80, so a value the load never
 * touched stays visible. TearDown removes the file and any lock file beside it before removing the
 * directory. Wide turns ASCII into the bytes Write stores, and Narrow turns a CString16 back into
 * ASCII for comparisons. Rest and Base supply the surrounding sections, so each case only varies
 * the part it tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ServerConfig.h"

namespace {

// Keeps only the low byte of each 16-bit unit, which is enough for the ASCII values these tests
// compare. An object without data narrows to "", so a member the load never set compares equal to
// an empty string.
std::string Narrow(const CString16& s)
{
    std::string out;
    if (s.m_pData)
        for (int i = 0; i < s.Count(); ++i)
            out += char(s[i]);
    return out;
}

// Each test gets its own directory, so a file left by one case cannot be read by another test.
class ConfigTest : public ::testing::Test {
protected:
    std::string m_Dir;
    _HTTP_SERVER_CONFIG m_Config;

    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, which is why the template is a writable
        // array and not a literal pointer.
        char tmpl[] = "/tmp/orbk-config-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_Dir = tmpl;
        // Widens byte by byte, so a directory like "/tmp/orbk-config-abc123" becomes the same
        // characters as char16_t.
        std::u16string dir(m_Dir.begin(), m_Dir.end());
        m_Config.WorkPath = dir.c_str();
        // A sentinel: the failure tests check that it is still 80 after a load that fails before
        // reading a port.
        m_Config.Port = 80;
    }
    void TearDown() override
    {
        // The file and its lock file must both be gone, because rmdir only removes an empty
        // directory.
        unlink((m_Dir + "/config.ini").c_str());
        unlink((m_Dir + "/config.ini.lock").c_str());
        rmdir(m_Dir.c_str());
    }
    // The file gets no byte-order mark, only the bytes Wide produces.
    void Write(const std::string& ascii) { std::ofstream(m_Dir + "/config.ini", std::ios::binary) << Wide(ascii); }
    // Appends a zero byte after each character, so "ab" becomes 'a',0,'b',0: little-endian UTF-16
    // for ASCII input.
    static std::string Wide(const std::string& ascii)
    {
        std::string bytes;
        for (char c : ascii) {
            bytes += c;
            bytes += '\0';
        }
        return bytes;
    }
    // Follows a [server] section that a case builds itself, so that the only fault in the file is
    // the one under test.
    static std::string Rest() { return "[setting]\r\nbackup=0\r\n[user]\r\nname=a\r\npassword=b\r\n"; }
    // A [server] and [setting] section with no [user] section; UpdateServerIsOffByDefault shows
    // that this alone loads with result 0.
    static std::string Base() { return "[server]\r\nport=8080\r\nsession-period=600\r\n[setting]\r\nbackup=1\r\n"; }
};

}  // namespace

// What cannot be loaded is named, with its line where one is to blame; nothing is made or guessed.
TEST_F(ConfigTest, LoadFailuresNameTheirReason)
{
    // With no file, the result is 2. The next lines check that the file is not created, Port keeps
    // its seed and no user is added.
    EXPECT_EQ(LoadConfig(&m_Config), 2u);
    EXPECT_EQ(ConfigProblem(), m_Dir + "/config.ini does not exist");
    EXPECT_NE(access((m_Dir + "/config.ini").c_str(), F_OK), 0);
    EXPECT_EQ(m_Config.Port.load(), 80);
    EXPECT_TRUE(m_Config.Users.empty());

    struct Case {
        std::string bytes;
        UINT32 result;
        std::string reason;
    } cases[] = {
        {"", 1168, ": section [server] with a \"port\" line is missing"},
        {"[server]\nport=8080\n", 11, " is not UTF-16LE text"},  // saved as UTF-8
        {std::string("[\0s\0", 4) + "\x01", 11, " is not UTF-16LE text"},
        {"\x93\xf1\x07\xa8\x5c\xe2\x19\x88", 11, " is not UTF-16LE text"},  // random bytes
        {Wide("# box\r\n[server]\r\nport = 99999 # web\r\nsession-period=600\r\n" + Rest()), 11,
         " line 3: the port \"99999\" is not a number from 1 to 65535"},
        {Wide("[server]\r\nport=0\r\nsession-period=600\r\n" + Rest()), 11, " line 2: the port \"0\""},
        {Wide("[server]\r\nport=18446744073709551696\r\nsession-period=600\r\n" + Rest()), 11, " line 2"},
        {Wide("[server]\r\nport=80\r\n" + Rest()), 1168, ": section [server] with a \"session-period\""},
        // A value longer than any fixed buffer is quoted whole in the reason.
        {Wide("[server]\r\nport=" + std::string(400, '9') + "\r\nsession-period=600\r\n" + Rest()), 11,
         " line 2: the port \"" + std::string(400, '9') + "\" is not"},
    };
    for (const Case& c : cases) {
        _HTTP_SERVER_CONFIG config;
        config.WorkPath = m_Config.WorkPath;
        config.Port = 80;
        std::ofstream(m_Dir + "/config.ini", std::ios::binary) << c.bytes;
        EXPECT_EQ(LoadConfig(&config), c.result) << c.reason;
        // rfind with start 0 only matches at position 0, so this checks that the reason begins
        // with the path followed by the expected text, which may be only the start of the full
        // message.
        EXPECT_EQ(ConfigProblem().rfind(m_Dir + "/config.ini" + c.reason, 0), 0u) << ConfigProblem();
        // 34463 is 99999 minus 65536, the value the first port case would leave if it were cut to
        // 16 bits.
        EXPECT_NE(config.Port.load(), 34463);
    }
    // 1 and 65535 are the two ends of the allowed range. "8080x" loads as 8080, the same value
    // atoi gives, so trailing characters after the digits do not fail the load.
    for (const char* port : {"1", "65535", "8080x"}) {
        Write(std::string("[server]\r\nport=") + port + "\r\nsession-period=600\r\n" + Rest());
        _HTTP_SERVER_CONFIG config;
        config.WorkPath = m_Config.WorkPath;
        EXPECT_EQ(LoadConfig(&config), 0u) << port;
        EXPECT_EQ(config.Port.load(), atoi(port));
        // A successful load leaves ConfigProblem empty, even after the failed loads above.
        EXPECT_EQ(ConfigProblem(), "");
    }
}

TEST_F(ConfigTest, FullFileFillsEveryMember)
{
    // Section and key names are matched regardless of case ("[Server]", "Port"). Spaces around "="
    // and a trailing "# web" comment are dropped. A [user] without a name is not kept, so four of
    // the five user sections make users.
    Write("# Orbisk\r\n[Server]\r\nPort = 8080  # web\r\nsession-period=300\r\n[setting]\r\nbackup=1\r\n"
          "[language]\r\ncharset=de-CH_1\r\n[attached_devices]\r\nentry=/dev/loop1\r\nentry=/dev/loop2\r\n"
          "[refuse]\r\nip=10.*.*.*\r\n[enable]\r\nip=10.0.0.1\r\nip=10.0.0.2\r\n"
          "[user]\r\nname=admin\r\npassword=ABC\r\nprivilege=ff\r\nfeatures=4,1,2,3,4\r\n"
          "[user]\r\nname=admin\r\npassword=DEF\r\nprivilege=0xff\r\nfeatures=9,1,2,3,4,5\r\n"
          "[user]\r\npassword=nameless\r\n"
          "[user]\r\nname=b\r\npassword=X\r\nfeatures=2,5\r\n"
          "[user]\r\nname=c\r\npassword=Y\r\nfeatures=7\r\n"
          "[update]\r\nhost=updates.example\r\nport=8443\r\nresolvers=127.0.0.1, 127.0.0.2\r\n");
    ASSERT_EQ(LoadConfig(&m_Config), 0u);
    EXPECT_EQ(m_Config.Port.load(), 8080);
    EXPECT_EQ(m_Config.SessionPeriod, 300u);
    EXPECT_EQ(m_Config.Backup.load(), 1);
    EXPECT_STREQ(m_Config.Language, "de-CH_1");
    ASSERT_EQ(m_Config.AttachDevices.size(), 2u);
    EXPECT_EQ(Narrow(m_Config.AttachDevices[1]), "/dev/loop2");
    ASSERT_EQ(m_Config.RefuseIPs.size(), 1u);
    ASSERT_EQ(m_Config.EnableIPs.size(), 2u);
    ASSERT_EQ(m_Config.Users.size(), 4u);
    EXPECT_EQ(Narrow(m_Config.Users[0].PasswordMD5), "ABC");
    // "ff" is read as hexadecimal 255. The "0xff" of the second user gives 0.
    EXPECT_EQ(m_Config.Users[0].Privilege, 255u);
    EXPECT_EQ(m_Config.Users[1].Privilege, 0u);
    // The first number of a features line is not stored; up to four numbers after it fill Features
    // and the rest stay 0. For example "9,1,2,3,4,5" gives 1,2,3,4, "2,5" gives 5,0,0,0 and "7"
    // gives all zeros.
    const UINT32 f0[4] = {1, 2, 3, 4}, f2[4] = {5, 0, 0, 0}, f3[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m_Config.Users[0].Features[i], f0[i]);
        EXPECT_EQ(m_Config.Users[1].Features[i], f0[i]);
        EXPECT_EQ(m_Config.Users[2].Features[i], f2[i]);
        EXPECT_EQ(m_Config.Users[3].Features[i], f3[i]);
    }
    EXPECT_EQ(Narrow(m_Config.ServerPath), "updates.example");
    EXPECT_EQ(m_Config.ServerPort, 8443);
    // The resolvers line is split at commas and the space after each comma is trimmed.
    ASSERT_EQ(g_UpdateResolvers.size(), 2u);
    EXPECT_EQ(Narrow(g_UpdateResolvers[1]), "127.0.0.2");
}

TEST_F(ConfigTest, UpdateServerIsOffByDefault)
{
    Write(Base());
    ASSERT_EQ(LoadConfig(&m_Config), 0u);
    // g_UpdateResolvers is global, so the check at 148 also needs the load to replace what an
    // earlier load left in it.
    EXPECT_EQ(Narrow(m_Config.ServerPath), "");
    // Without an [update] section the host stays empty, the update port is 443 and the language is
    // "en".
    EXPECT_EQ(m_Config.ServerPort, 443);
    EXPECT_TRUE(g_UpdateResolvers.empty());
    EXPECT_STREQ(m_Config.Language, "en");
}

TEST_F(ConfigTest, HttpsSection)
{
    // An enable value counts as on only when it starts with 1: "1a" is on, while "2" and "yes" are
    // off. While off, certfile and keyfile are not taken, and an unquoted certfile is no error.
    struct Case {
        std::string https;
        BOOL on;
        std::string cert, key;
    } cases[] = {
        {"enable=2\r\ncertfile=\"/c\"\r\nkeyfile=\"/k\"\r\n", 0, "", ""},
        {"enable=yes\r\ncertfile=\"/c\"\r\nkeyfile=\"/k\"\r\n", 0, "", ""},
        {"enable=0\r\ncertfile=/c\r\n", 0, "", ""},
        {"enable=1a\r\ncertfile=\"/c\"\r\nkeyfile=\"/k\"\r\n", 1, "/c", "/k"},
        {"enable=1\r\ncertfile = \"/a b\" # own\r\nkeyfile=\"/k\"\r\n", 1, "/a b", "/k"},
        // Between double quotes "#" is part of the path.
        {"enable=1\r\ncertfile=\"/srv/ha#sh/c.pem\" # own\r\nkeyfile=\"/k#\"\r\n", 1, "/srv/ha#sh/c.pem", "/k#"},
    };
    for (const auto& c : cases) {
        _HTTP_SERVER_CONFIG config;
        config.WorkPath = m_Config.WorkPath;
        Write(Base() + "[https]\r\n" + c.https);
        ASSERT_EQ(LoadConfig(&config), 0u) << c.https;
        EXPECT_EQ(config.Https, c.on) << c.https;
        EXPECT_EQ(Narrow(config.CertFile), c.cert) << c.https;
        EXPECT_EQ(Narrow(config.KeyFile), c.key) << c.https;
    }
}

// TLS asked for but not possible stops the load, naming the key: plain HTTP in its place would
// take the password in clear text.
TEST_F(ConfigTest, HttpsWithoutItsFilesFails)
{
    struct Case {
        std::string https;
        UINT32 result;
        std::string reason;
    } cases[] = {
        {"enable=1\r\nkeyfile=\"/k.pem\"\r\n", 1168,
         ": HTTPS is enabled but section [https] has no \"certfile\" line"},
        {"enable=1\r\ncertfile=\"/c.pem\"\r\n", 1168,
         ": HTTPS is enabled but section [https] has no \"keyfile\" line"},
        {"enable=1\r\n", 1168, ": HTTPS is enabled but section [https] has no \"certfile\" line"},
        {"enable=1\r\ncertfile=/c.pem\r\nkeyfile=\"/k.pem\"\r\n", 11,
         " line 9: the certfile path /c.pem needs double quotes around it: certfile=\"/path\""},
        {"enable=1\r\ncertfile=\"/c.pem\"\r\nkeyfile=/k.pem\"\r\n", 11,
         " line 10: the keyfile path /k.pem\" needs double quotes"},
        {"enable=1\r\ncertfile=\"/c.pem\"\r\nkeyfile=\"\"\r\n", 11, " line 10: the keyfile value names no file"},
        // A "#" that no closing quote follows starts a comment, which leaves the value unquoted.
        {"enable=1\r\ncertfile=\"/a#b\r\nkeyfile=\"/k\"\r\n", 11, " line 9: the certfile path \"/a needs"},
    };
    for (const auto& c : cases) {
        _HTTP_SERVER_CONFIG config;
        config.WorkPath = m_Config.WorkPath;
        Write(Base() + "# TLS\r\n[https]\r\n" + c.https);
        EXPECT_EQ(LoadConfig(&config), c.result) << c.https;
        EXPECT_EQ(ConfigProblem().rfind(m_Dir + "/config.ini" + c.reason, 0), 0u) << ConfigProblem();
    }
}

TEST_F(ConfigTest, MissingRequiredKeysFailAndKeepWhatWasRead)
{
    // In each case a required section or key is missing. The expected Port and SessionPeriod show
    // how far the load got before it stopped, and Users stays empty because no user is kept on
    // failure.
    struct Case {
        std::string text;
        UINT16 port;
        UINT32 period;
    } cases[] = {
        {"[setting]\r\nbackup=0\r\n", 80, 0},
        {"[server]\r\nport=81\r\n[setting]\r\nbackup=0\r\n", 81, 0},
        {"[server]\r\nport=81\r\n[server]\r\nsession-period=5\r\n[setting]\r\nbackup=0\r\n", 81, 0},
        {"[server]\r\nport=82\r\nsession-period=5\r\n", 82, 5},
    };
    for (const auto& c : cases) {
        _HTTP_SERVER_CONFIG config;
        config.WorkPath = m_Config.WorkPath;
        config.Port = 80;
        Write(c.text + "[user]\r\nname=a\r\npassword=b\r\n");
        EXPECT_EQ(LoadConfig(&config), 1168u) << c.text;
        EXPECT_EQ(config.Port.load(), c.port) << c.text;
        EXPECT_EQ(config.SessionPeriod, c.period) << c.text;
        EXPECT_TRUE(config.Users.empty());
    }
}
