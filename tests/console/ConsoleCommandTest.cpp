// Each command of the real orbkconsole: what it prints, its exit status and the bytes of
// config.ini afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ConsoleCommands.h"
#include "ConsoleRun.h"
#include "INI.h"

using namespace orbktest;

namespace {

// Printed by -help, which ignores any words after it.
const char* const kHelpText = "  -chgport port\n"
                              "    to change listen port of back-end of Orbisk.\n\n"
                              "  -chgpass\n"
                              "    to change Orbisk login password.\n\n"
                              "  -refuse add|remove ip\n"
                              "    to modify access refusing ip setting.\n\n"
                              "  -accept add|remove ip\n"
                              "    to modify access accepting ip setting.\n\n";

// Printed, with status 2, for any word the console does not know, including -HELP in another case.
// It is compared byte for byte, line endings included.
const char* const kListing = "-chgport port=newport\n"
                             "  to change the listening port of back-end of Orbisk.\n\n"
                             "-help\r\n"
                             "    to shoe help information.\n\n"
                             "-chgpass\n"
                             "  to change Orbisk login password.\n\n"
                             "-refuse method=add|remove ip=ip\n"
                             "  to set ip which will be refused to access.\n\n"
                             "-accept method=add|remove ip=ip\n"
                             "  to set ip which will be accepted to access.\n\n";

// The value is followed by blanks and a comment. PortInPlace expects both kept exactly when the
// port is replaced.
const char* const kBase = "# box\r\n[server]\r\nport=80   # web\r\nsession-period=600\r\n";
// [refuse] holds a comment and a blank line between its entries. [enable] is the section -accept
// edits.
const char* const kLists = "[refuse]\r\nip=10.0.0.1\r\n# old entry\r\n\r\nip=10.0.0.2\r\n[enable]\r\nip=1.2.3.4\r\n";
// Two [user] sections. -chgpass works on the one named admin, the second, and leaves the guest
// entry alone.
const char* const kUsers = "[user]\r\nname=guest\r\npassword=X\r\n[user]\r\nname=admin\r\npassword=Y # kept\r\n";
// Sentinels for Before and After, matched by string equality. They start with byte 0x01, which no
// real file text in these cases uses.
const char* const kUnchanged = "\x01unchanged";
const char* const kMissing = "\x01missing";

// Digest text of the old stored form.
std::string DigestOf(const std::string& password)
{
    // PasswordSecondUser stores this older digest of "ac" to check that -chgpass replaces it with
    // the salted form.
    char text[33];
    PasswordTransfer(password.c_str(), sizeof(text), text);
    return text;
}

// A salted hash of "ac" in a file, as MarkSaltedHashes shows it.
const char* const kSaltedAc = "{salted:ac}";

// Output excludes the banner, which the test prepends. A file is written only when Before is not
// kMissing, and After chooses among absent, byte-identical or new text.
struct CommandCase {
    const char* Name;
    std::string Before;  // ASCII text of config.ini (written as UTF-16LE), or kMissing
    std::vector<std::string> Words;
    std::string Input;   // standard input
    std::string Output;  // after the banner
    int Status;
    std::string After;  // ASCII text written, or kUnchanged / kMissing
};

std::vector<CommandCase> Cases()
{
    // One prompt pair per round. PasswordUserAdded shows three rounds: an empty entry is refused,
    // a mismatch is refused, and the third succeeds.
    std::string pass = "Please type new password:\nPlease type new password again:\n";
    return {
        {"NoWords", kMissing, {}, "", "Run orbkconsole -help for help\n", 0, kMissing},
        {"Help", kMissing, {"-help", "ignored"}, "", kHelpText, 0, kMissing},
        {"UnknownWord", kBase, {"-x"}, "", kListing, 2, kUnchanged},
        {"WordInOtherCase", kBase, {"-HELP"}, "", kListing, 2, kUnchanged},
        {"PortNoWords", kBase, {"-chgport"}, "", "  Please specify correct parameter.\n", 1, kUnchanged},
        {"PortZero",
         kBase,
         {"-chgport", "port=0"},
         "",
         "  Invalid port, the port should be an integer from 1 to 65535.\n",
         87,
         kUnchanged},
        {"PortTooLarge",
         kBase,
         {"-chgport", "port=65536"},
         "",
         "  Invalid port, the port should be an integer from 1 to 65535.\n",
         87,
         kUnchanged},
        {"PortWithoutValue",
         kBase,
         {"-chgport", "port", "port=81"},
         "",
         "  Invalid port, the port should be an integer from 1 to 65535.\n",
         87,
         kUnchanged},
        // The whole value is the port: nothing before or after its digits.
        {"PortLetterInside",
         kBase,
         {"-chgport", "port=8o80"},
         "",
         "  Invalid port, the port should be an integer from 1 to 65535.\n",
         87,
         kUnchanged},
        {"PortLetterAfter",
         kBase,
         {"-chgport", "port=80x"},
         "",
         "  Invalid port, the port should be an integer from 1 to 65535.\n",
         87,
         kUnchanged},
        {"PortBlankBefore",
         kBase,
         {"-chgport", "port= 80"},
         "",
         "  Invalid port, the port should be an integer from 1 to 65535.\n",
         87,
         kUnchanged},
        {"PortSign",
         kBase,
         {"-chgport", "port=+80"},
         "",
         "  Invalid port, the port should be an integer from 1 to 65535.\n",
         87,
         kUnchanged},
        {"PortInPlace",
         std::string(kBase) + kLists,
         {"-chgport", "port=8080"},
         "",
         "  Change work port to 8080.\n  Setting changed.\n",
         0,
         std::string("# box\r\n[server]\r\nport=8080   # web\r\nsession-period=600\r\n") + kLists},
        {"PortSectionAdded",
         "[setting]\r\nbackup=0",
         {"-chgport", "port =8080"},
         "",
         "  Change work port to 8080.\n  Setting changed.\n",
         0,
         "[setting]\r\nbackup=0\r\n[server]   #server settings\r\nport=8080\r\n"},
        {"PortKeyAdded",
         "[server]\r\nsession-period=600\r\n[setting]\r\n",
         {"-chgport", "port=443"},
         "",
         "  Change work port to 443.\n  Setting changed.\n",
         0,
         "[server]\r\nsession-period=600\r\nport=443\r\n[setting]\r\n"},
        {"PortMissingFile",
         kMissing,
         {"-chgport", "port=8080"},
         "",
         "  Change work port to 8080.\n  Setting changed.\n",
         0,
         "[server]   #server settings\r\nport=8080\r\n"},
        {"RefuseAddNewSection",
         kBase,
         {"-refuse", "method=add", "ip=192.168.1.*"},
         "",
         "  add specified ip to refuse list... done.\n  Setting changed.\n",
         0,
         std::string(kBase) + "[refuse]   #refuse ips\r\nip=192.168.1.*\r\n"},
        {"RefuseAddAtSectionEnd",
         std::string(kLists) + kUsers,
         {"-refuse", "ip=1?.2.3.4", "method=add"},
         "",
         "  add specified ip to refuse list... done.\n  Setting changed.\n",
         0,
         "[refuse]\r\nip=10.0.0.1\r\n# old entry\r\n\r\nip=10.0.0.2\r\nip=1?.2.3.4\r\n[enable]\r\nip=1.2.3.4\r\n" +
             std::string(kUsers)},
        {"RefuseRemoveWithComments",
         kLists,
         {"-refuse", "method=remove", "ip=10.0.0.1"},
         "",
         "done.\n  Setting changed.\n",
         0,
         "[refuse]\r\nip=10.0.0.2\r\n[enable]\r\nip=1.2.3.4\r\n"},
        {"RefuseAddPresent",
         kLists,
         {"-refuse", "method=add", "ip=10.0.0.2"},
         "",
         "  specified ip has already been in refuse list.\n",
         0,
         kUnchanged},
        {"RefuseRemoveAbsentOtherSpelling",
         kLists,
         {"-refuse", "method=remove", "ip=010.0.0.1"},
         "",
         "  specified ip is not in refuse list.\n",
         0,
         kUnchanged},
        {"AcceptAddOtherList",
         kLists,
         {"-accept", "method=add", "ip=10.0.0.1"},
         "",
         "  add specified ip to accept list... done.\n  Setting changed.\n",
         0,
         std::string(kLists) + "ip=10.0.0.1\r\n"},
        {"AcceptRemove",
         kLists,
         {"-accept", "method=remove", "ip=1.2.3.4"},
         "",
         "done.\n  Setting changed.\n",
         0,
         "[refuse]\r\nip=10.0.0.1\r\n# old entry\r\n\r\nip=10.0.0.2\r\n[enable]\r\n"},
        {"AcceptRemoveAbsent",
         kLists,
         {"-accept", "method=remove", "ip=1.2.3.5"},
         "",
         "  specified ip is not in accept list.\n",
         0,
         kUnchanged},
        {"AcceptNoIp", kLists, {"-accept", "method=add"}, "", "  Please specify correct parameter.\n", 87, kUnchanged},
        {"AcceptBadIp",
         kLists,
         {"-accept", "method=add", "ip=256.1.1.1"},
         "",
         "  Please specify correct parameter.\n",
         87,
         kUnchanged},
        {"AcceptMethodCase",
         kLists,
         {"-accept", "ip=1.2.3.4", "method=ADD"},
         "",
         "  Invalid method ADD.\n",
         87,
         kUnchanged},
        {"AcceptNoMethod",
         kLists,
         {"-accept", "ip=1.2.3.4", "x=1"},
         "",
         "  Method was not specified.\n",
         87,
         kUnchanged},
        // The old digest of the same password is replaced by the salted form.
        {"PasswordSecondUser",
         std::string(kBase) + "[user]\r\nname=guest\r\npassword=X\r\n[user]\r\nname=admin\r\npassword=" +
             DigestOf("ac") + " # kept\r\n",
         {"-chgpass"},
         "ac\nac\n",
         pass + "  Setting changed.\n",
         0,
         std::string(kBase) + "[user]\r\nname=guest\r\npassword=X\r\n[user]\r\nname=admin\r\npassword=" +
             kSaltedAc + " # kept\r\n"},
        {"PasswordUserAdded",
         kBase,
         {"-chgpass"},
         "\r\n\r\nab\r\nac\r\nac\r\nac\r\n",
         pass + "\nSpecify password, please.\n\n" + pass + "\nPassword not match, please retry.\n\n" + pass +
             "  Setting changed.\n",
         0,
         std::string(kBase) + "[user]\r\nname=admin\r\npassword=" + kSaltedAc + "\r\n"},
        {"PasswordBackspaceInPipe",
         kBase,
         {"-chgpass"},
         "ab\x7f"
         "c\nax\bc",
         pass + "  Setting changed.\n",
         0,
         std::string(kBase) + "[user]\r\nname=admin\r\npassword=" + kSaltedAc + "\r\n"},
        {"PasswordEscape",
         kBase,
         {"-chgpass"},
         "ac\na\x1b",
         "Please type new password:\nPlease type new password again:\n  Operation canceled.\n",
         0,
         kUnchanged},
        {"PasswordAdminWithoutPasswordKey", "[user]\r\nname=admin\r\n", {"-chgpass"}, "ac\nac\n", pass, 11, kUnchanged},
    };
}

class ConsoleCommand : public ::testing::TestWithParam<CommandCase> {};

// Before is stored as UTF-16LE. Salted hashes in the result are replaced by kSaltedAc for the
// password "ac", so random salts still compare equal. The mode 0600 is checked only when the case
// expects new text.
TEST_P(ConsoleCommand, OutputStatusAndFile)
{
    const CommandCase& c = GetParam();
    CTempDirectory work;
    // With no file the expected bytes are empty, so a kUnchanged case with kMissing would compare
    // against "".
    std::string before = c.Before == kMissing ? "" : Utf16(c.Before);
    if (c.Before != kMissing)
        WriteBytes(work.File(), before);

    CConsoleResult run = RunConsole(work.Path, c.Words, c.Input);
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Output, kBanner + c.Output);
    EXPECT_EQ(run.Status, c.Status);

    // One stat call answers both whether the file exists and, for written files, its permission
    // bits.
    struct stat st {};
    bool exists = stat(work.File().c_str(), &st) == 0;
    if (c.After == kMissing) {
        EXPECT_FALSE(exists);
    } else if (c.After == kUnchanged) {
        EXPECT_EQ(ReadFile(work.File()), before);
    } else {
        EXPECT_EQ(MarkSaltedHashes(ReadFile(work.File()), "ac"), Written(c.After));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, ConsoleCommand, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.Name; });

// Each -chgpass salts anew: the same password twice is stored as two different hashes of the
// named method, each of which keeps the password.
TEST(ConsolePasswordHash, SamePasswordTwiceStoresDifferently)
{
    // Runs the real -chgpass twice on the same file and parses the stored value with CINI after
    // each run.
    CTempDirectory work;
    WriteBytes(work.File(), Utf16(kBase));
    std::vector<std::string> stored;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(RunConsole(work.Path, {"-chgpass"}, "ac\nac\n").Status, 0);
        CString16 path(work.File().c_str());
        CINI ini(path.m_pData, u"\r\n", u'#');
        ASSERT_EQ(ini.Parse(), 0u);
        CString16 value, comment, text;
        // kBase has no [user] section, so the first run adds one. This lookup finds the first
        // [user], which is the admin entry both runs write.
        int user = ini.LookForSection(0, u"user", comment, text);
        ASSERT_GE(ini.LookForValue(user, 0, u"password", value, comment, text), 0);
        stored.push_back(value.ToUTF8String());
        // The stored value must start with the pbkdf2-sha256 method and cost prefix. rfind from
        // position 0 returns 0 only on a prefix match.
        EXPECT_EQ(stored.back().rfind("pbkdf2-sha256$600000$", 0), 0u) << stored.back();
        EXPECT_TRUE(VerifyPassword("ac", value.m_pData));
        EXPECT_FALSE(VerifyPassword("ab", value.m_pData));
    }
    // Both runs hashed the same password, so different values show that a fresh salt is drawn each
    // time.
    EXPECT_NE(stored[0], stored[1]);
}

// A file the model could not write back as read is never rewritten.
TEST(ConsoleBrokenFile, RefusedAndKept)
{
    // An odd byte count, text after a zero unit, and UTF-8 instead of UTF-16 each make the file
    // unreadable as stored.
    struct Broken {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"odd length", Utf16("[server]\r\nport=80\r\n") + "x"},
        {"bytes after the end", Utf16("[server]\r\nport=80\r\n") + std::string(2, '\0') + Utf16("[refuse]")},
        {"saved as UTF-8", "[server]\r\nport=80\r\n"},
    };
    // Every command answers status 11 on every broken form, and the bytes on disk must stay
    // exactly as written.
    for (const Broken& b : cases) {
        SCOPED_TRACE(b.Name);
        CTempDirectory work;
        WriteBytes(work.File(), b.Bytes);
        CConsoleResult port = RunConsole(work.Path, {"-chgport", "port=81"});
        // -chgport prints its change line before it detects the broken file. -refuse prints only
        // the error.
        EXPECT_EQ(port.Output, kBanner + "  Change work port to 81.\n  configure file broken.\n");
        EXPECT_EQ(port.Status, 11);
        CConsoleResult refuse = RunConsole(work.Path, {"-refuse", "method=add", "ip=1.1.1.1"});
        EXPECT_EQ(refuse.Output, kBanner + "  configure file broken.\n");
        EXPECT_EQ(refuse.Status, 11);
        CConsoleResult pass = RunConsole(work.Path, {"-chgpass"}, "ab\nab\n");
        EXPECT_EQ(pass.Status, 11);
        EXPECT_EQ(ReadFile(work.File()), b.Bytes);
    }
}

// The file's own end zero unit, written by the server and the console, is no fault.
TEST(ConsoleBrokenFile, WrittenFileEditsAgain)
{
    // Written gives the form the console itself saves. Starting from that, a second edit must
    // succeed and produce the same form with the new port.
    CTempDirectory work;
    WriteBytes(work.File(), Written("[server]\r\nport=80\r\n"));
    EXPECT_EQ(RunConsole(work.Path, {"-chgport", "port=81"}).Status, 0);
    EXPECT_EQ(ReadFile(work.File()), Written("[server]\r\nport=81\r\n"));
}

// A config_path word names the directory; a missing directory is a failure, not a crash.
TEST(ConsoleConfigPath, NamesTheDirectory)
{
    // config_path names the directory that holds config.ini, not the file. The console runs in
    // another directory, and nothing may be written there.
    CTempDirectory work, elsewhere;
    WriteBytes(work.File(), Utf16(kBase));
    CConsoleResult run = RunConsole(elsewhere.Path, {"-chgport", "config_path=" + work.Path, "port=99"});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(ReadFile(work.File()), Written("# box\r\n[server]\r\nport=99   # web\r\nsession-period=600\r\n"));
    EXPECT_EQ(ReadFile(elsewhere.File()), "");

    // A trailing slash on config_path is accepted. Here the new refuse entry must appear in UTF-16
    // in the named directory's file.
    CConsoleResult slash =
        RunConsole(elsewhere.Path, {"-refuse", "method=add", "ip=*.*.*.*", "config_path=" + work.Path + "/"});
    EXPECT_EQ(slash.Status, 0);
    EXPECT_NE(ReadFile(work.File()).find(Utf16("ip=*.*.*.*\r\n")), std::string::npos);

    // A directory that does not exist is reported as a broken file with status 11 for -chgport.
    // -chgpass answers 8 instead.
    CConsoleResult missing = RunConsole(elsewhere.Path, {"-chgport", "port=1", "config_path=" + work.Path + "/none"});
    EXPECT_EQ(missing.Output, kBanner + "  Change work port to 1.\n  configure file broken.\n");
    EXPECT_EQ(missing.Status, 11);
    CConsoleResult pass = RunConsole(elsewhere.Path, {"-chgpass", "config_path=" + work.Path + "/none"}, "a\na\n");
    EXPECT_EQ(pass.Status, 8);
}

TEST(ConsoleExitStatus, FailureNeverReadsAsSuccess)
{
    struct {
        UINT32 Result;
        int Status;
    } cases[] = {{0, 0}, {2, 2}, {87, 87}, {1359, 79}, {256, 255}, {512, 255}, {0x10000, 255}};
    for (auto& c : cases)
        EXPECT_EQ(ConsoleExitStatus(c.Result), c.Status) << c.Result;
}

// Each pattern has four dot-separated parts of digits, ? and *. A fifth part, a trailing blank,
// letters, a minus sign or 256 are rejected. 25* is accepted while 26* and 3?1 are not, and a
// doubled * is refused.
TEST(ConsoleParseIP, PatternTable)
{
    struct {
        const char* Pattern;
        int Valid;
    } cases[] = {
        {"10.0.0.1", 1},  {"192.168.*.*", 1},   {"1?.2.3.4", 1},   {"1.2.3.", 0},
        {"...", 0},       {"255.25*.199.0", 1}, {"??.?5.?*.1", 1}, {"*.*.*.*", 1},
        {"1.2.3", 0},     {"1.2.3.4.5", 0},     {"256.1.1.1", 0},  {"260.1.1.1", 0},
        {"300.1.1.1", 0}, {"1.*2.3.4", 1},      {"1.2.3.?", 1},    {"1.2.3.???", 1},
        {"a.b.c.d", 0},   {"1.2.3.1234", 0},    {"1.**.3.4", 0},   {"1.2.3.4 ", 0},
        {"", 0},          {"3?1.1.1.1", 0},     {"26*.1.1.1", 0},  {"1.2.3.-1", 0},
    };
    for (auto& c : cases) {
        std::string input = c.Pattern;
        // 16 bytes hold the longest valid pattern, four three-character parts and three dots,
        // which is 15 characters plus the terminator. The 'z' fill exposes a missing terminator.
        char out[16];
        memset(out, 'z', sizeof(out));
        EXPECT_EQ(ParseIP(input.data(), out), c.Valid) << c.Pattern;
        // A valid pattern is copied out unchanged. An invalid one leaves an empty string.
        if (c.Valid)
            EXPECT_STREQ(out, c.Pattern);
        else
            EXPECT_STREQ(out, "") << c.Pattern;
    }
}

}  // namespace
