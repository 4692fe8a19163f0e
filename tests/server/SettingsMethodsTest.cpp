// The config.ini writers byte for byte, and the settings methods through the method table: each
// changes the file and the running configuration together, or neither.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "AddressPattern.h"
#include "ConfigFileLock.h"
#include "ConfigWriters.h"
#include "FakeConnection.h"
#include "HttpParse.h"
#include "MD5.h"
#include "MethodCall.h"
#include "PasswordHash.h"
#include "ServerProcess.h"
#include "Router.h"
#include "ServerConfig.h"
#include "ServiceList.h"
#include "Session.h"
#include "StorageBackend.h"
#include "SettingsMethods.h"

namespace {

std::string Digest(const char* password)
{
    char digest[33];
    PasswordTransfer(password, sizeof(digest), digest);
    return digest;
}

std::string Narrow(const CString16& s)
{
    std::string out;
    for (int i = 0; s.m_pData && i < s.Count(); ++i)
        out += char(s[i]);
    return out;
}

// A work directory with a config.ini that keeps blanks and comments everywhere.
class ConfigFile {
public:
    std::string m_Dir;
    CString16 m_WorkPath;

    ConfigFile()
    {
        char tmpl[] = "/tmp/orbk-settings-XXXXXX";
        if (mkdtemp(tmpl))
            m_Dir = tmpl;
        std::u16string dir(m_Dir.begin(), m_Dir.end());
        m_WorkPath = dir.c_str();
    }
    ~ConfigFile() { orbktest::RemoveTree(m_Dir); }
    std::string Path() const { return m_Dir + "/config.ini"; }
    void Write(const std::string& ascii) const { std::ofstream(Path(), std::ios::binary) << orbktest::Utf16(ascii); }
    // The file as ASCII (the zero unit that ends a written file shown as "$").
    std::string Read() const
    {
        std::string bytes = orbktest::ReadFile(Path()), out;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            out += bytes[i] ? bytes[i] : '$';
        return out;
    }
};

const std::string kBase = "# orbk\r\n[server]\r\nport = 80   # listen\r\nsession-period=600\r\n"
                          "[setting]\r\nbackup=0\r\n"
                          "[enable]\r\nip=10.0.0.*\r\n# office\r\n\r\nname=x\r\nip=10.1.*.*\r\n"
                          "[user]\r\nname=admin\r\npassword=old\r\n"
                          "[user]\r\nname=Admin\r\npassword=OLD\r\n";

}  // namespace

TEST(ConfigWriters, EditOnlyTheirLineAndLeaveTheRest)
{
    ConfigFile file;
    struct Step {
        const char* what;
        std::function<UINT32(const CString16&)> write;
        std::string from, to;  // the part of the file that changes
    } steps[] = {
        {"port", [](const CString16& w) { return ChangePort(8080, w); }, "port = 80   #", "port = 8080   #"},
        {"backup", [](const CString16& w) { return ChangeBackupSetting(1, w); }, "backup=0", "backup=1"},
        {"password of the exact name", [](const CString16& w) { return ChangePassword(u"Admin", u"NEW", w); },
         "password=OLD", "password=NEW"},
        // The second "ip" line, though a "name" line stands between.
        {"modify ip",
         [](const CString16& w) { return UpdateIP(CString16(u"10.2.*.*"), 0, 1, kListModify, w.m_pData, u"10.1.*.*"); },
         "ip=10.1.*.*", "ip=10.2.*.*"},
        {"append ip",
         [](const CString16& w) { return UpdateIP(CString16(u"9.9.9.9"), 0, 0, kListAppend, w.m_pData, nullptr); },
         "ip=10.2.*.*\r\n", "ip=10.2.*.*\r\nip=9.9.9.9\r\n"},
        {"delete ip",
         [](const CString16& w) { return UpdateIP(CString16(u""), 0, 2, kListDelete, w.m_pData, u"9.9.9.9"); },
         "ip=9.9.9.9\r\n", ""},
        {"other method", [](const CString16& w) { return UpdateIP(CString16(u""), 0, 0, 7, w.m_pData, nullptr); }, "",
         ""},
    };
    std::string expected = kBase + "$";
    file.Write(kBase);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(step.write(file.m_WorkPath), 0u);
        if (!step.from.empty()) {
            size_t at = expected.find(step.from);
            ASSERT_NE(at, std::string::npos);
            expected.replace(at, step.from.size(), step.to);
        }
        EXPECT_EQ(file.Read(), expected);
    }
    struct stat st {};
    ASSERT_EQ(stat(file.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Sections that are missing get their commented headers at the end.
    file.Write(kBase);
    ASSERT_EQ(ChangeLanguage("cn", file.m_WorkPath), 0u);
    ASSERT_EQ(UpdateAttachDevice(CString16(u"/dev/mapper/c"), -1, kListAppend, file.m_WorkPath.m_pData, nullptr), 0u);
    ASSERT_EQ(UpdateIP(CString16(u"1.2.3.4"), 1, -1, kListAppend, file.m_WorkPath.m_pData, nullptr), 0u);
    EXPECT_EQ(file.Read(), kBase + "[language]\t#the language set\r\ncharset=cn\r\n"
                                   "[attached_devices]    #attached devices such as the encrypted device\r\n"
                                   "entry=/dev/mapper/c\r\n[refuse]   #refuse ips\r\nip=1.2.3.4\r\n$");
}

TEST(ConfigWriters, WhatCannotBeEditedIsNotWritten)
{
    ConfigFile file;
    file.Write(kBase);
    std::string before = orbktest::ReadFile(file.Path());
    const CHAR16* work = file.m_WorkPath.m_pData;
    EXPECT_EQ(UpdateIP(CString16(u"1.2.3.4"), 0, 5, kListModify, work, u"10.0.0.*"), 11u);
    EXPECT_EQ(UpdateIP(CString16(u"1.2.3.4"), 0, -1, kListDelete, work, u"10.0.0.*"), 11u);
    // A line that no longer holds what the caller's list holds there (edited elsewhere) stays.
    EXPECT_EQ(UpdateIP(CString16(u"1.2.3.4"), 0, 0, kListModify, work, u"10.1.*.*"), 11u);
    EXPECT_EQ(UpdateIP(CString16(u""), 0, 1, kListDelete, work, u"10.0.0.*"), 11u);
    EXPECT_EQ(UpdateIP(CString16(u""), 1, 0, kListDelete, work, u"10.0.0.*"), 11u);  // no "refuse" lines
    EXPECT_EQ(UpdateAttachDevice(CString16(u"/dev/x"), 3, kListModify, work, u"/dev/x"), 11u);
    EXPECT_EQ(UpdateAttachDevice(CString16(u"/dev/x"), 0, 5, work, nullptr), 87u);
    EXPECT_EQ(ChangePassword(u"nobody", u"X", file.m_WorkPath), 11u);
    EXPECT_EQ(orbktest::ReadFile(file.Path()), before);

    // A missing file is created empty and stays so.
    unlink(file.Path().c_str());
    EXPECT_EQ(ChangePort(8080, file.m_WorkPath), 11u);
    EXPECT_EQ(orbktest::ReadFile(file.Path()), "");
}

// The console, the "ip" method and the filter read a pattern the same way.
TEST(ConfigWriters, AddressPatternsAsTheFilterReadsThem)
{
    struct {
        const char* pattern;
        bool valid;
    } cases[] = {{"10.0.0.1", true},     {"10.*.1?.*", true},  {"255.25*.199.?5", true}, {"192.168.*5.5", true},
                 {"*1.2.3.4", true},     {"?.1.2.3", true},    {"1..2.3", false},        {"256.0.0.1", false},
                 {"1.2.3", false},       {"1.2.3.4.5", false}, {"*1*.2.3.4", false},     {"1.2.3.4,x", false},
                 {"1.2.3.4\r\n", false}, {"a.b.c.d", false},   {"26*.1.1.1", false},     {"1.2.3.4444", false}};
    for (const auto& c : cases) {
        std::string text = c.pattern;
        char out[16];
        EXPECT_EQ(ParseIP(text.data(), out) == 1, c.valid) << c.pattern;
        CString16 wide(c.pattern);
        EXPECT_EQ(IsReadableIPPattern(&wide) == 1, c.valid) << c.pattern;
    }
}

namespace {

// The disks the back end shows, for the attach method: a list the test sets, in place of the
// machine's disks.
std::vector<std::string> s_ShownDisks;

UINT32 ShownDisksStub(_ENUM_DISK* request, _ENUM_DISK::_RETURN* reply)
{
    reply->TotalCount = UINT16(s_ShownDisks.size());
    reply->CountOfEntry = 0;
    for (size_t i = request->StartIndex; i < s_ShownDisks.size() && reply->CountOfEntry < reply->Entries.size(); ++i) {
        std::u16string name(s_ShownDisks[i].begin(), s_ShownDisks[i].end());
        std::copy(name.begin(), name.begin() + long(std::min<size_t>(name.size(), 63)),
                  reply->Entries[reply->CountOfEntry++].DeviceName);
    }
    return s_ShownDisks.size() > request->StartIndex ? 0u : UINT32(ORBK_ERR_NO_DATA);
}

// The settings methods of a configuration read from the config.ini of a fresh install (as
// scripts/prepare-work writes it: no address sections), with a logged-in session.
class SettingsMethods : public ::testing::Test {
protected:
    static std::string s_Prepared;  // the file's bytes
    static std::string s_Password;
    ConfigFile m_File;
    _HTTP_SERVER_CONFIG m_Config;
    std::string m_Cookie;
    int m_iPeer = -1;  // the connection the requests arrive on (none by default)

    static void SetUpTestSuite()
    {
        ConfigFile work;
        s_Password = orbktest::PrepareWork(work.m_Dir, 8080);
        s_Prepared = orbktest::ReadFile(work.Path());
    }
    void SetUp() override
    {
        ASSERT_FALSE(s_Password.empty());
        s_ShownDisks.clear();
        g_Backend.EnumDisk = ShownDisksStub;
        EndSession();
        std::ofstream(m_File.Path(), std::ios::binary) << s_Prepared;
        m_Config.WorkPath = m_File.m_WorkPath;
        ASSERT_EQ(LoadConfig(&m_Config), 0u);
        m_Config.Port = 80;
        m_Cookie = Cookie(Post("login", "id=admin&pass=" + s_Password, ""));
        ASSERT_FALSE(m_Cookie.empty());
    }
    // The prepared file as ASCII.
    static std::string Prepared()
    {
        std::string out;
        for (size_t i = 0; i + 1 < s_Prepared.size(); i += 2)
            out += s_Prepared[i];
        return out;
    }
    void TearDown() override
    {
        EndSession();
        g_Backend = g_RealBackend;
    }
    // A block device node in the work directory (no driver behind it: only its kind and number
    // count); "" when this process may not make one.
    std::string BlockDevice(const std::string& name, unsigned minor)
    {
        std::string path = m_File.m_Dir + "/" + name;
        return mknod(path.c_str(), S_IFBLK | 0600, makedev(7, minor)) == 0 ? path : "";
    }

    CFakeConnection Post(const std::string& method, const std::string& body, const std::string& cookie)
    {
        std::string head = "POST /" + method +
                           " HTTP/1.1\r\nHost: nas:8080\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        if (!cookie.empty())
            head += "Cookie: " + cookie + "\r\n";
        head += "\r\n";
        CHttpParser* parsed = nullptr;
        EXPECT_EQ(CHttpParser::Parse(parsed, head.data(), UINT32(head.size()), true), 0u);
        std::unique_ptr<CHttpParser> request(parsed);
        CFakeConnection c;
        c.m_Parts = {body};
        c.m_iSocket = m_iPeer;
        HandleRequest(request.get(), &c, &m_Config);
        return c;
    }
    std::string Call(const std::string& method, const std::string& body) { return Post(method, body, m_Cookie).m_Sent; }
    static std::string Cookie(const CFakeConnection& c)
    {
        for (const std::string& h : c.m_Headers) {
            size_t at = h.find("session='");
            if (at != std::string::npos && h.compare(at + 9, 1, "'") != 0)
                return "session='" + h.substr(at + 9, 16) + "'";
        }
        return "";
    }
    // The state the methods change, to see that a refused call changed none of it.
    std::string State()
    {
        std::string s = orbktest::ReadFile(m_File.Path()) + "|" + std::to_string(m_Config.Port.load()) + "|" +
                        std::to_string(m_Config.Backup.load()) + "|" + m_Config.Language + "|" +
                        std::to_string(m_Config.StopServer.load());
        for (auto* list : {&m_Config.EnableIPs, &m_Config.RefuseIPs, &m_Config.AttachDevices}) {
            s += "|";
            for (const CString16& e : *list)
                s += Narrow(e) + ",";
        }
        for (const _USER& u : m_Config.Users)
            s += "|" + Narrow(u.PasswordMD5);
        return s;
    }
};

std::string SettingsMethods::s_Prepared;
std::string SettingsMethods::s_Password;

std::string Units(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += (out.empty() ? "" : ",") + std::to_string(int(c));
    return out;
}

}  // namespace

TEST_F(SettingsMethods, RefusedInputsChangeNothing)
{
    std::string before = State();
    struct {
        const char* method;
        std::string body, reply;
    } cases[] = {
        {"chgpass", "old=wrong&new=x", "[87,[]]"},  // the session stands: the old password is wrong
        {"chgpass", "new=x", "[11,[]]"},  // not read as a wrong old password
        {"chgport", "0", "[87,[]]"},
        {"chgport", "65536", "[87,[]]"},
        {"chgport", "70000", "[87,[]]"},
        {"chgport", "+80", "[87,[]]"},
        {"chgport", " 80", "[87,[]]"},
        {"chgport", "80x", "[87,[]]"},
        {"chgport", "8o80", "[87,[]]"},
        {"ip", "10.1.*.*,1,-1", "[87,[]]"},
        {"ip", "10.1.*.*,1,-1,1,", "[87,[]]"},
        {"ip", "10.1.0.0/24,1,-1,1", "[87,[]]"},
        {"ip", "1.2.3.4\r\n[user],1,-1,1", "[87,[]]"},
        {"ip", "1.2.3.4,0,5,1", "[87,[]]"},
        {"ip", "1.2.3.4,0,-1,1", "[87,[]]"},
        {"ip", "1.2.3.4,1,0,2", "[87,[]]"},
        {"ip", "1.2.3.4,x,0,1", "[87,[]]"},
        {"attachdevice", "-1,1,dev/sdb", "[87,[]]"},
        {"attachdevice", "-1,1,/dev/sdb\r\n[user]", "[87,[]]"},
        {"attachdevice", "-1,1,/dev/sdb#x", "[87,[]]"},
        {"attachdevice", "0,5,x", "[87,[]]"},
        {"attachdevice", "0,2,-", "[11,[]]"},
        {"_115", "", "87"},
        {"_115", "en\r\n[user]", "87"},
        {"_115", "a-very-long-language", "87"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(c.method, c.body), c.reply) << c.method << " " << c.body;
        EXPECT_EQ(State(), before) << c.method << " " << c.body;
    }
    // A method the lists know no edit for, at a position they do not have, changes no line.
    EXPECT_EQ(Call("ip", "1.2.3.4,7,3,1"), "[0,[]]");
    EXPECT_TRUE(m_Config.RefuseIPs.empty());
    EXPECT_EQ(m_File.Read().find("1.2.3.4"), std::string::npos);
    before = State();
    // Nothing runs without the session.
    EXPECT_EQ(Post("trigglebackup", "", "").m_Sent, "[86,[]]");
    EXPECT_EQ(Post("_115", "cn", "session='0000000000000001'").m_Sent, "86");
    EXPECT_EQ(State(), before);
}

// Only a block device that is not listed yet (by its text or by the device it leads to) is
// attached; a refusal says which case it is (2 nothing there, 50 no block device, 80 listed) and
// leaves the file and the list as they were.
TEST_F(SettingsMethods, AttachedDevicesAreBlockDevicesListedOnce)
{
    std::string first = BlockDevice("first", 242), second = BlockDevice("second", 243);
    if (first.empty() || second.empty())
        GTEST_SKIP() << "no block device node can be made here";
    std::string link = m_File.m_Dir + "/link";
    ASSERT_EQ(symlink(first.c_str(), link.c_str()), 0);
    EXPECT_EQ(Call("attachdevice", "-1,1," + first), "[0,[]]");

    std::string before = State();
    struct {
        std::string body, reply;
    } refusals[] = {
        {"-1,1," + m_File.m_Dir + "/nope", "[2,[]]"}, {"-1,1," + first + " ", "[2,[]]"},
        {"-1,1,/etc/passwd", "[50,[]]"},              {"-1,1," + m_File.m_Dir, "[50,[]]"},
        {"-1,1," + first, "[80,[" + Units(first) + "]]"}, {"-1,1," + link, "[80,[" + Units(first) + "]]"},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(Call("attachdevice", r.body), r.reply) << r.body;
        EXPECT_EQ(State(), before) << r.body;
    }
    // A second device, an entry changed to its own path, and a change into a duplicate.
    EXPECT_EQ(Call("attachdevice", "-1,1," + second), "[0,[]]");
    EXPECT_EQ(Call("attachdevice", "1,0," + second), "[0,[]]");
    before = State();
    EXPECT_EQ(Call("attachdevice", "1,0," + link), "[80,[" + Units(first) + "]]");
    EXPECT_EQ(State(), before);
    ASSERT_EQ(m_Config.AttachDevices.size(), 2u);
    EXPECT_EQ(Narrow(m_Config.AttachDevices[1]), second);
    // Removing needs no device behind the entry.
    unlink(second.c_str());
    EXPECT_EQ(Call("attachdevice", "1,2,-"), "[0,[]]");
    EXPECT_EQ(m_Config.AttachDevices.size(), 1u);
}

// A partition, and a disk the page shows already (whatever path leads to it), are refused with the
// disk named; an entry changed to another path of the disk it shows is not a duplicate of itself.
TEST_F(SettingsMethods, AttachedDevicesAreWholeDisksNotShownYet)
{
    std::string listed = BlockDevice("listed", 242), shown = BlockDevice("shown", 244),
                alias = BlockDevice("alias", 244), part = BlockDevice("part", 250), other = BlockDevice("other", 251);
    if (listed.empty() || shown.empty() || alias.empty() || part.empty() || other.empty())
        GTEST_SKIP() << "no block device node can be made here";
    std::string link = m_File.m_Dir + "/link";
    ASSERT_EQ(symlink(listed.c_str(), link.c_str()), 0);
    // A block-device tree where 7:250 is the first partition of loop9 and 7:251 a disk.
    const std::string sys = m_File.m_Dir + "/sys";
    for (const char* dir : {"/devices/loop9/loop9p1", "/devices/loop10", "/dev"})
        std::filesystem::create_directories(sys + dir);
    std::ofstream(sys + "/devices/loop9/loop9p1/partition") << "1\n";
    ASSERT_EQ(symlink("../devices/loop9/loop9p1", (sys + "/dev/7:250").c_str()), 0);
    ASSERT_EQ(symlink("../devices/loop10", (sys + "/dev/7:251").c_str()), 0);
    const std::vector<CString16> devices = {CString16(listed.c_str())};
    struct {
        std::string path;
        int except;
        UINT32 code;
        std::string named;
    } cases[] = {
        {part, -1, 50, "/dev/loop9"}, {alias, -1, 80, shown}, {shown, -1, 80, shown},
        {link, -1, 80, listed},       {link, 0, 0, ""},       {other, -1, 0, ""},
        {alias, 0, 80, shown},
    };
    for (const auto& c : cases) {
        std::string named = "before";
        EXPECT_EQ(DeviceAttachable(c.path, devices, c.except, {shown, listed}, named, sys + "/dev"), c.code)
            << c.path << " " << c.except;
        EXPECT_EQ(named, c.named) << c.path << " " << c.except;
    }

    // Through the method: the refusal names the disk shown, and nothing changes.
    s_ShownDisks = {shown};
    std::string before = State();
    EXPECT_EQ(Call("attachdevice", "-1,1," + alias), "[80,[" + Units(shown) + "]]");
    EXPECT_EQ(State(), before);
    EXPECT_EQ(Call("attachdevice", "-1,1," + listed), "[0,[]]");
}

TEST_F(SettingsMethods, EachChangeReachesTheFileAndTheServerTogether)
{
    // The address sections are made as the console makes them.
    EXPECT_EQ(Call("ip", "10.9.9.9,1,-1,1"), "[0,[]]");
    EXPECT_EQ(Call("ip", "10.1.*.*,1,-1,1"), "[0,[]]");
    EXPECT_EQ(Call("ip", "10.2.*.*,0,0,1"), "[0,[]]");
    EXPECT_EQ(Call("ip", "10.8.8.8,1,0,0"), "[0,[]]");
    ASSERT_EQ(m_Config.RefuseIPs.size(), 2u);
    EXPECT_EQ(Narrow(m_Config.RefuseIPs[0]), "10.2.*.*");
    EXPECT_EQ(Narrow(m_Config.RefuseIPs[1]), "10.1.*.*");
    EXPECT_EQ(Narrow(m_Config.EnableIPs.at(0)), "10.8.8.8");
    std::string secret = BlockDevice("secret", 240);
    if (secret.empty())
        GTEST_SKIP() << "no block device node can be made here";
    EXPECT_EQ(Call("attachdevice", "-1,1," + secret), "[0,[]]");
    EXPECT_EQ(Call("_115", "cn"), "0");
    EXPECT_STREQ(m_Config.Language, "cn");
    EXPECT_EQ(Call("trigglebackup", ""), "[0,[" + Units("1") + "]]");
    EXPECT_EQ(m_Config.Backup.load(), 1);
    std::string expected = Prepared();
    expected.replace(expected.find("backup=0"), 8, "backup=1");
    expected.replace(expected.find("charset=en"), 10, "charset=cn");
    EXPECT_EQ(m_File.Read(), expected +
                                 "[refuse]   #refuse ips\r\nip=10.2.*.*\r\nip=10.1.*.*\r\n"
                                 "[enable]   #accept ips\r\nip=10.8.8.8\r\n"
                                 "[attached_devices]    #attached devices such as the encrypted device\r\n"
                                 "entry=" + secret + "\r\n$");

    // Reloading the file gives what the server now holds.
    _HTTP_SERVER_CONFIG reloaded;
    reloaded.WorkPath = m_Config.WorkPath;
    ASSERT_EQ(LoadConfig(&reloaded), 0u);
    EXPECT_EQ(Narrow(reloaded.RefuseIPs.at(0)), "10.2.*.*");
    EXPECT_EQ(Narrow(reloaded.EnableIPs.at(0)), "10.8.8.8");
    EXPECT_EQ(Narrow(reloaded.AttachDevices.at(0)), secret);
    EXPECT_STREQ(reloaded.Language, "cn");
    EXPECT_EQ(reloaded.Backup.load(), 1);
}

// A new password: the old one no longer logs in, and the session ends with the browser's cookie.
TEST_F(SettingsMethods, PasswordChangeEndsTheUsersSessions)
{
    CFakeConnection changed = Post("chgpass", "new=n%26w&old=" + s_Password, m_Cookie);
    EXPECT_EQ(changed.m_Sent, "[0,[" + Units("/index.html") + "]]");
    int cookies = 0;
    for (const std::string& h : changed.m_Headers)
        cookies += h.rfind("Set-cookie:", 0) == 0 ? 1 : 0;
    EXPECT_EQ(cookies, 1);
    EXPECT_TRUE(Cookie(changed).empty());
    std::string stored = Narrow(m_Config.Users.at(0).PasswordMD5);
    EXPECT_TRUE(VerifyPassword("n&w", m_Config.Users.at(0).PasswordMD5.m_pData)) << stored;
    EXPECT_NE(orbktest::ReadFile(m_File.Path()).find(orbktest::Utf16("password=" + stored)), std::string::npos);
    EXPECT_EQ(Post("trigglebackup", "", m_Cookie).m_Sent, "[86,[]]");  // a copy of the cookie is no use
    EXPECT_EQ(m_Config.Backup.load(), 0);
    EXPECT_TRUE(Cookie(Post("login", "id=admin&pass=" + s_Password, "")).empty());
    EXPECT_FALSE(Cookie(Post("login", "id=admin&pass=n%26w", "")).empty());
}

// The router lets the call through with the session current; a session that ends before the
// method looks at it answers 86 from the method itself, and nothing is changed.
TEST_F(SettingsMethods, PasswordChangeAfterTheSessionEndedAnswers86)
{
    const std::string before = State();
    EndSession();
    methodcall::Reply reply = methodcall::WithLength("chgpass", "new=other&old=" + s_Password, &m_Config);
    EXPECT_EQ(reply.Body, "{86,[]}");
    EXPECT_EQ(State(), before);
    EXPECT_FALSE(Cookie(Post("login", "id=admin&pass=" + s_Password, "")).empty());
}

// A config.ini that still holds the old MD5 digest logs in; a change stores the salted form
// instead, anew each time (the same password twice is stored differently), and that logs in.
TEST_F(SettingsMethods, AnOldDigestLogsInUntilAChangeStoresTheSaltedForm)
{
    std::string text = Prepared();
    size_t at = text.find("password=") + 9;
    text.replace(at, text.find("\r\n", at) - at, Digest("0ld"));
    m_File.Write(text);
    m_Config.Users.at(0).PasswordMD5 = CString16(Digest("0ld").c_str());
    EXPECT_TRUE(Cookie(Post("login", "id=admin&pass=" + s_Password, "")).empty());
    std::string cookie = Cookie(Post("login", "id=admin&pass=0ld", ""));
    ASSERT_FALSE(cookie.empty());

    std::string previous = Digest("0ld");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Post("chgpass", "old=0ld&new=0ld", cookie).m_Sent, "[0,[" + Units("/index.html") + "]]");
        std::string stored = Narrow(m_Config.Users.at(0).PasswordMD5);
        EXPECT_EQ(stored.rfind("pbkdf2-sha256$600000$", 0), 0u) << stored;
        EXPECT_NE(stored, previous);
        EXPECT_NE(m_File.Read().find("password=" + stored + "\r\n"), std::string::npos);
        previous = stored;
        cookie = Cookie(Post("login", "id=admin&pass=0ld", ""));
        ASSERT_FALSE(cookie.empty());
    }
}

// An edit of the address lists that would shut out the client making it (refuse its address, or
// leave it refused and outside the accepted list) is refused, naming the address, and changes nothing.
TEST_F(SettingsMethods, AnEditThatWouldShutOutItsOwnClientIsRefused)
{
    // The requests arrive over a loopback connection, from 127.0.0.1.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n), 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    m_iPeer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(m_iPeer, 0);

    const std::string done = "[0,[]]", own = "[5,[" + Units("127.0.0.1") + "]]";
    struct {
        const char* body;  // address, method, position, list (0 accepted, 1 refused)
        const std::string& reply;
    } steps[] = {
        {"127.0.0.1,1,-1,1", own},   {"127.*.*.*,1,-1,1", own},  {"10.0.0.1,1,-1,1", done},
        {"127.0.0.?,0,0,1", own},    {"127.0.0.1,1,-1,0", done}, {"127.*.*.*,1,-1,1", done},
        {"0.0.0.0,2,0,0", own},      {"10.9.9.9,0,0,0", own},    {"0.0.0.0,2,1,1", done},
        {"0.0.0.0,2,0,0", done},
    };
    for (const auto& step : steps) {
        std::string before = State();
        EXPECT_EQ(Call("ip", step.body), step.reply) << step.body;
        if (step.reply != done) {
            EXPECT_EQ(State(), before) << step.body;
        }
    }
    EXPECT_EQ(m_Config.EnableIPs.size(), 0u);
    ASSERT_EQ(m_Config.RefuseIPs.size(), 1u);
    EXPECT_EQ(Narrow(m_Config.RefuseIPs[0]), "10.0.0.1");
    close(m_iPeer);
    m_iPeer = -1;
    close(client);
    close(listener);
}

TEST_F(SettingsMethods, PortChangeNeedsAPortThatCanBeListenedOn)
{
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t n = sizeof(a);
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &n);
    std::string before = State();
    EXPECT_EQ(Call("chgport", std::to_string(ntohs(a.sin_port))), "[87,[]]");
    EXPECT_EQ(State(), before);
    close(holder);

    int port = orbktest::FreePort();
    std::string reply = Call("chgport", std::to_string(port));
    EXPECT_EQ(reply, "[0,[" + Units("http://nas:" + std::to_string(port) + "/index.html") + "]]");
    EXPECT_EQ(m_Config.Port.load(), port);
    EXPECT_EQ(m_Config.StopServer.load(), 1);
    EXPECT_NE(orbktest::ReadFile(m_File.Path()).find(orbktest::Utf16("port=" + std::to_string(port) + "\r\n")),
              std::string::npos);
}

TEST_F(SettingsMethods, AFileThatCannotBeWrittenLeavesFileAndServerAsTheyWere)
{
    // The work directory becomes a read-only mount holding the same config.ini.
    std::string content = orbktest::ReadFile(m_File.Path());
    std::string mountPoint = m_File.m_Dir + "/ro";
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    std::ofstream(mountPoint + "/config.ini", std::ios::binary) << content;
    bool remounted = mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") == 0;
    if (remounted) {
        std::u16string dir(mountPoint.begin(), mountPoint.end());
        m_Config.WorkPath = dir.c_str();
        std::string before = State();
        std::string file = orbktest::ReadFile(mountPoint + "/config.ini");
        int port = orbktest::FreePort();
        // A device the method accepts, so that the write is what fails.
        std::string device = "-1,1," + BlockDevice("sdz", 241);
        const char* calls[][2] = {{"chgport", nullptr},
                                  {"trigglebackup", ""},
                                  {"ip", "10.1.*.*,1,-1,1"},
                                  {"attachdevice", device.c_str()},
                                  {"_115", "cn"},
                                  {"chgpass", nullptr}};
        std::string portText = std::to_string(port), passwordText = "old=" + s_Password + "&new=other";
        for (auto& c : calls) {
            bool password = strcmp(c[0], "chgpass") == 0;
            std::string reply = Call(c[0], c[1] ? c[1] : password ? passwordText.c_str() : portText.c_str());
            EXPECT_TRUE(reply.rfind("[0,", 0) != 0 && reply != "0") << c[0] << " " << reply;
            EXPECT_EQ(State(), before) << c[0];
        }
        EXPECT_EQ(orbktest::ReadFile(mountPoint + "/config.ini"), file);
        EXPECT_TRUE(g_pSession && VerifyPassword(s_Password.c_str(), g_pSession->LogUser.PasswordMD5.m_pData));
    }
    umount2(mountPoint.c_str(), MNT_DETACH);
    ASSERT_TRUE(remounted);
}

// The web page edits lists by position: after another program (the console) changed the file, a
// position that names another line there changes nothing.
TEST_F(SettingsMethods, AnEditElsewhereIsNotUndoneByPosition)
{
    ASSERT_EQ(Call("ip", "10.1.1.1,1,-1,1"), "[0,[]]");
    ASSERT_EQ(Call("ip", "10.2.2.2,1,-1,1"), "[0,[]]");
    std::string sdx = BlockDevice("sdx", 244), sdy = BlockDevice("sdy", 245), sdz = BlockDevice("sdz", 246);
    if (sdx.empty() || sdy.empty() || sdz.empty())
        GTEST_SKIP() << "no block device node can be made here";
    ASSERT_EQ(Call("attachdevice", "-1,1," + sdx), "[0,[]]");
    ASSERT_EQ(Call("attachdevice", "-1,1," + sdy), "[0,[]]");
    std::string bytes = orbktest::ReadFile(m_File.Path());
    for (const std::string& line : {std::string("ip=10.1.1.1\r\n"), "entry=" + sdx + "\r\n"})
        bytes.erase(bytes.find(orbktest::Utf16(line)), orbktest::Utf16(line).size());
    std::ofstream(m_File.Path(), std::ios::binary) << bytes;

    std::string before = State();
    EXPECT_EQ(Call("ip", "0.0.0.0,2,0,1"), "[11,[]]");  // the page removes 10.1.1.1: 10.2.2.2 stays refused
    EXPECT_EQ(Call("ip", "10.3.3.3,0,0,1"), "[11,[]]");
    EXPECT_EQ(Call("attachdevice", "0,2,-"), "[11,[]]");
    EXPECT_EQ(Call("attachdevice", "0,0," + sdz), "[11,[]]");
    EXPECT_EQ(State(), before);
}

// While another program holds config.ini, an edit waits for it a bounded time and answers busy; the
// address filter of every other request goes on meanwhile.
using SettingsMethodsRace = SettingsMethods;

TEST_F(SettingsMethodsRace, ALockHeldElsewhereMakesEditsBusyAndHoldsNoRequest)
{
    std::string before = State();
    auto held = std::make_unique<CConfigFileLock>(m_File.Path().c_str(), true);
    ASSERT_EQ(held->Result(), 0u);
    auto start = std::chrono::steady_clock::now();
    std::future<std::string> edit = std::async(std::launch::async, [&] { return Call("ip", "10.1.1.1,1,-1,1"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    UINT8 client[4] = {10, 1, 1, 1};
    UINT32 address;
    memcpy(&address, client, 4);
    std::future<BOOL> filter = std::async(std::launch::async, [&] { return CheckIP(address, &m_Config); });
    bool prompt = filter.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    EXPECT_TRUE(prompt);
    if (!prompt)
        held.reset();  // lets a blocked edit end
    // An edit that waits without bound fails here rather than holding the test until its time-out.
    bool ended = edit.wait_until(start + std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the edit still waits for the lock";
    if (!ended)
        held.reset();
    EXPECT_EQ(edit.get(), "[5,[]]");
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 4.5);
    EXPECT_LT(waited, 20.0);
    EXPECT_TRUE(filter.get());
    EXPECT_EQ(State(), before);
    held.reset();
    EXPECT_EQ(Call("ip", "10.1.1.1,1,-1,1"), "[0,[]]");
}
