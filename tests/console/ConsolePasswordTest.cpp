// -chgpass on a real terminal (a pseudo-terminal) and from inputs that end.
#include <gtest/gtest.h>

#include <chrono>

#include "ConsoleRun.h"

using namespace orbktest;

namespace {

// The file after the password was set, its salted hash marked as MarkSaltedHashes marks it.
std::string AdminFile(const std::string& password)
{
    // The expected file after a successful change: the zero unit `Written` appends ends it, and
    // the hash is already replaced by the same mark that `MarkSaltedHashes` puts in, so a random
    // salt never breaks the comparison.
    return Written("[server]\r\nport=80\r\n[user]\r\nname=admin\r\npassword={salted:" + password + "}\r\n");
}

// Written as UTF-16 with no zero unit, so a cancelled or failed run is detected by the file still
// being byte-equal to `Utf16(kStart)`.
const char* const kStart = "[server]\r\nport=80\r\n";

TEST(ConsolePasswordTerminal, KeysWithoutEchoAndSettingsRestored)
{
    // `First` is typed at the first prompt and `Second` at the confirmation; each case must edit
    // down to "ac". For example, "ax\b\bac\n" gives a, x, then two BS erasing x and a, then a, c,
    // giving "ac". The two-byte é goes with one DEL.
    struct {
        const char* Name;
        std::string First;
        std::string Second;
    } cases[] = {
        {"DEL and CR",
         "ab\x7f"
         "c\r",
         "ac\r"},
        {"BS and LF", "ax\b\bac\n", "ac\r"},
        {"UTF-8 character erased whole",
         "a\xc3\xa9\x7f"
         "c\r",
         "ac\r"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CTempDirectory work;
        WriteBytes(work.File(), Utf16(kStart));
        CConsoleTerminal terminal(work.Path, {"-chgpass"});
        ASSERT_TRUE(terminal.WaitFor("Please type new password:"));
        // Echo must already be off once the prompt shows, before any key is typed.
        EXPECT_FALSE(terminal.LocalFlags() & ECHO);
        terminal.Type(c.First);
        ASSERT_TRUE(terminal.WaitFor("again:"));
        terminal.Type(c.Second);
        CConsoleResult run = terminal.Finish();
        EXPECT_EQ(run.Status, 0);
        EXPECT_NE(run.Output.find("Setting changed."), std::string::npos);
        // The prompts never contain "ac", so finding it means typed keys came back.
        EXPECT_EQ(run.Output.find("ac"), std::string::npos) << "echoed";
        EXPECT_TRUE(terminal.LocalFlags() & ECHO);
        EXPECT_TRUE(terminal.LocalFlags() & ICANON);
        EXPECT_EQ(MarkSaltedHashes(ReadFile(work.File()), "ac"), AdminFile("ac"));
    }
}

TEST(ConsolePasswordTerminal, EmptyEntriesPromptAgainEscapeCancels)
{
    CTempDirectory work;
    WriteBytes(work.File(), Utf16(kStart));
    CConsoleTerminal terminal(work.Path, {"-chgpass"});
    ASSERT_TRUE(terminal.WaitFor("Please type new password:"));
    terminal.Type("\r");
    ASSERT_TRUE(terminal.WaitFor("again:"));
    terminal.Type("\r");
    ASSERT_TRUE(terminal.WaitFor("Specify password, please."));
    // Later waits search from this message on, so the first round's prompts cannot satisfy them.
    size_t at = terminal.m_Output.find("Specify password");
    ASSERT_TRUE(terminal.WaitFor("Please type new password:", at));
    terminal.Type("ab\r");
    ASSERT_TRUE(terminal.WaitFor("again:", at));
    // Escape at the confirmation after a partial "a" cancels the change, yet the run still exits
    // with status 0.
    terminal.Type("a\x1b");
    CConsoleResult run = terminal.Finish();
    EXPECT_EQ(run.Status, 0);
    EXPECT_NE(run.Output.find("Operation canceled."), std::string::npos);
    EXPECT_TRUE(terminal.LocalFlags() & ECHO);
    EXPECT_EQ(ReadFile(work.File()), Utf16(kStart));
}

TEST(ConsolePasswordTerminal, CtrlCRestoresTheTerminal)
{
    CTempDirectory work;
    WriteBytes(work.File(), Utf16(kStart));
    CConsoleTerminal terminal(work.Path, {"-chgpass"});
    ASSERT_TRUE(terminal.WaitFor("Please type new password:"));
    terminal.Type("ab");
    ASSERT_FALSE(terminal.LocalFlags() & ECHO);
    // Ctrl-C must end the program by SIGINT while echo is off; the flags read afterwards show
    // whether it restored the terminal first.
    terminal.Type("\x03");
    CConsoleResult run = terminal.Finish();
    EXPECT_EQ(run.Signal, SIGINT);
    EXPECT_TRUE(terminal.LocalFlags() & ECHO);
    EXPECT_TRUE(terminal.LocalFlags() & ICANON);
    EXPECT_EQ(ReadFile(work.File()), Utf16(kStart));
}

// Input that ends ends the prompt: nothing written, a failure status, and no wait.
TEST(ConsolePasswordInput, EndedInputNeverHangs)
{
    // `File`, when set, becomes standard input in place of the piped `Input`.
    struct {
        const char* Name;
        std::string Input;
        const char* File;
    } cases[] = {
        {"/dev/null", "", "/dev/null"},           {"empty pipe", "", nullptr},
        {"one line only", "secret\n", nullptr},   {"no line end", "secret", nullptr},
        {"mismatch then end", "a\nb\n", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CTempDirectory work;
        WriteBytes(work.File(), Utf16(kStart));
        auto start = std::chrono::steady_clock::now();
        // The 5000 ms limit only kills a hang; the three-second check below requires ending far
        // sooner.
        CConsoleResult run = RunConsole(work.Path, {"-chgpass"}, c.Input, c.File, 5000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_FALSE(run.TimedOut);
        // Each case, including two mismatched lines then end of input, must give failure status
        // 38.
        EXPECT_EQ(run.Status, 38);
        EXPECT_NE(run.Output.find("No password was entered; nothing changed."), std::string::npos);
        EXPECT_EQ(ReadFile(work.File()), Utf16(kStart));
    }
}

}  // namespace
