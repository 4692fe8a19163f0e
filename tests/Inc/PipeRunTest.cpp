// The shell runner: output collection, line pieces, receiver stop, deadline, exit status, refusals.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PipeRun.h"
#include "String16.h"

namespace {

// Reads to the first 0 unit, so text after an inner 0 is not seen; a null buffer gives an empty
// string.
std::u16string Text(const CString16& s) { return s.m_pData ? std::u16string(s.m_pData) : std::u16string(); }

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Narrow(const char16_t* s)
{
    std::string out;
    for (; *s; ++s)
        out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
    return out;
}

// Context for Collect: every piece a receiver is handed, in order.
struct Pieces {
    std::vector<std::string> lines;
    int stopAfter = 0;  // 0: never stop
};

// Receiver callback: gets each raw piece as a narrow string and returns nonzero to stop the
// reading once stopAfter pieces are stored.
int Collect(void* pContext, CString16&, char* pLine)
{
    auto* pieces = static_cast<Pieces*>(pContext);
    pieces->lines.emplace_back(pLine);
    return pieces->stopAfter != 0 && static_cast<int>(pieces->lines.size()) >= pieces->stopAfter;
}

// Processes of a group that are still alive (zombies count as ended).
int LiveMembers(pid_t group)
{
    int live = 0;
    // Without /proc the count is 0, so the group looks gone.
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        // Only all-digit entries are processes; names such as "self" are skipped.
        if (pid <= 0 || *end)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name in parentheses may hold spaces or ')', so the fields are parsed after
        // the last ')': state, parent, then process group.
        size_t close = content.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0, pgrp = 0;
        if (sscanf(content.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group &&
            state != 'Z' && state != 'X')
            ++live;
    }
    closedir(proc);
    return live;
}

int WaitGroupGone(pid_t group)
{
    int live = LiveMembers(group);
    // Polls up to 100 times at 20 ms, about two seconds in all, and returns how many members are
    // still alive.
    for (int i = 0; i < 100 && live > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        live = LiveMembers(group);
    }
    return live;
}

}  // namespace

TEST(PipeRunTest, CollectsOutputWithLineEnds)
{
    // Each case starts from "stale" text, so a pass shows the output is replaced, not appended;
    // only standard output is collected, and \303\251 is the UTF-8 form of U+00E9.
    struct Case {
        const char16_t* command;
        std::u16string output;
    } cases[] = {
        {u"echo yes", u"yes\n"},
        {u"printf 'a\\nb'", u"a\nb"},
        {u"printf ''", u""},
        {u"printf '\\303\\251t\\303\\251\\n'", u"\u00e9t\u00e9\n"},
        // A line that is not valid UTF-8 adds nothing; its neighbours stay.
        {u"printf 'ok\\n\\377\\nend\\n'", u"ok\nend\n"},
        {u"echo to-stderr 1>&2; echo out", u"out\n"},
        // A decoded 0 unit (overlong form) ends its line's text; the later lines still arrive.
        {u"printf 'a\\300\\200b\\nc\\n'", u"ac\n"},
    };
    for (const Case& c : cases) {
        CString16 output(u"stale");
        errno = 5;  // an error number left over from elsewhere does not leak into the result
        EXPECT_EQ(PipeRunEx(output, 5000, c.command, nullptr, nullptr), 0u) << Narrow(c.command);
        EXPECT_TRUE(Text(output) == c.output) << Narrow(c.command);
    }
}

TEST(PipeRunTest, CommandMayBeTheOutputsOwnText)
{
    CString16 text(u"echo replaced");
    // The command points into the buffer that receives the output, and the run still has to
    // produce the right result.
    EXPECT_EQ(PipeRunEx(text, 5000, text.m_pData, nullptr, nullptr), 0u);
    EXPECT_EQ(Text(text), u"replaced\n");
}

TEST(PipeRunTest, LongLinesArriveInPiecesOf1023Bytes)
{
    // Pieces count bytes and keep their line end: 3000 letters plus "\n" split as 1023, 1023 and
    // 955; 1022 letters plus "\n" fit in one piece; 2046 letters without a line end give two full
    // pieces; "x\n\ny\n" gives "x\n", "\n", "y\n".
    struct Case {
        const char16_t* command;
        std::vector<size_t> pieces;
    } cases[] = {
        {u"head -c 3000 /dev/zero | tr '\\0' a; echo", {1023, 1023, 955}},
        {u"head -c 1023 /dev/zero | tr '\\0' a; echo", {1023, 1}},
        {u"head -c 1022 /dev/zero | tr '\\0' a; echo", {1023}},
        {u"head -c 2046 /dev/zero | tr '\\0' a", {1023, 1023}},
        {u"printf 'x\\n\\ny\\n'", {2, 1, 2}},
    };
    for (const Case& c : cases) {
        Pieces seen;
        CString16 output;
        EXPECT_EQ(PipeRunEx(output, 5000, c.command, Collect, &seen), 0u);
        std::vector<size_t> lengths;
        std::string joined;
        for (const std::string& line : seen.lines) {
            lengths.push_back(line.size());
            joined += line;
        }
        EXPECT_EQ(lengths, c.pieces) << Narrow(c.command);
        // The receiver's pieces and the collected output are the same bytes.
        EXPECT_EQ(Text(output), Wide(joined));
    }
}

TEST(PipeRunTest, CharacterCutAtPieceBoundaryIsKept)
{
    // 1022 letters, then a two-byte character straddling the 1023-byte boundary.
    Pieces seen;
    CString16 output;
    // The first piece ends with the first byte of U+00E9, yet the collected output holds the
    // character whole, so decoding spans piece boundaries.
    EXPECT_EQ(PipeRunEx(output, 5000, u"head -c 1022 /dev/zero | tr '\\0' a; printf '\\303\\251z\\n'", Collect, &seen),
              0u);
    ASSERT_EQ(seen.lines.size(), 2u);
    EXPECT_EQ(seen.lines[0].size(), 1023u);
    EXPECT_EQ(Text(output), std::u16string(1022, u'a') + u"\u00e9z\n");
}

TEST(PipeRunTest, ReceiverStopsTheReading)
{
    Pieces seen;
    seen.stopAfter = 1;
    CString16 output;
    // The receiver stops after "a\n"; the result stays 0 and the later lines are never collected.
    EXPECT_EQ(PipeRunEx(output, 5000, u"printf 'a\\nb\\nc\\n'", Collect, &seen), 0u);
    EXPECT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(Text(output), u"a\n");
}

TEST(PipeRunTest, StoppedCommandStillFinishesItsWork)
{
    char dir[] = "/tmp/orbk-pipe-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string marker = std::string(dir) + "/done";
    // The marker is touched only after "second", so its presence shows that the shell ran on after
    // the reading stopped and that the run waited for it to exit with status 0.
    std::u16string command = u"echo first; sleep 0.2; echo second; touch '" + Wide(marker) + u"'";
    Pieces seen;
    seen.stopAfter = 1;
    CString16 output;
    INT32 status = 99;
    EXPECT_EQ(PipeRunExStatus(output, 5000, command.c_str(), Collect, &seen, &status), 0u);
    EXPECT_EQ(Text(output), u"first\n");
    EXPECT_EQ(status, 0);
    struct stat info;
    EXPECT_EQ(stat(marker.c_str(), &info), 0) << "the command was cut off after the receiver stopped";
    unlink(marker.c_str());
    rmdir(dir);
}

TEST(PipeRunTest, DeadlineEndsTheWholeProcessGroup)
{
    struct Case {
        const char16_t* command;
        const char* what;
    } cases[] = {
        {u"echo $$; sleep 30", "silent command"},
        {u"echo $$; while :; do echo tick; sleep 0.05; done", "command that keeps printing"},
        {u"echo $$; sleep 30 & echo started", "background child holding the pipe"},
        {u"echo $$; trap '' TERM; sleep 30", "command ignoring the polite signal"},
    };
    for (const Case& c : cases) {
        CString16 output;
        INT32 status = 0;
        auto begin = std::chrono::steady_clock::now();
        // With a 400 ms deadline the result is still 0, and the timeout shows only in the status;
        // the 10 second bound is far below the 30 second sleeps.
        EXPECT_EQ(PipeRunExStatus(output, 400, c.command, nullptr, nullptr, &status), 0u) << c.what;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_LT(seconds, 10.0) << c.what;
        EXPECT_EQ(status, PIPE_STATUS_TIMED_OUT) << c.what;
        // The first line named the shell, which leads the group.
        pid_t group = static_cast<pid_t>(CString16(output).UDecToValue());
        ASSERT_GT(group, 1) << c.what;
        // The group must be gone in every case, even when TERM is ignored or a background child
        // still holds the pipe.
        EXPECT_EQ(WaitGroupGone(group), 0) << c.what;
    }
}

TEST(PipeRunTest, ReportsExitStatus)
{
    // A death by signal is reported as 128 plus the signal number, and 127 is the shell's status
    // for a command it cannot find.
    struct Case {
        const char16_t* command;
        INT32 status;
    } cases[] = {
        {u"true", 0},
        {u"false", 1},
        {u"echo x; exit 3", 3},
        {u"kill -9 $$", 128 + 9},
        {u"orbk-no-such-command-here 2>/dev/null", 127},
    };
    for (const Case& c : cases) {
        CString16 output;
        INT32 status = -99;
        EXPECT_EQ(PipeRunExStatus(output, 5000, c.command, nullptr, nullptr, &status), 0u);
        EXPECT_EQ(status, c.status);
    }
}

TEST(PipeRunTest, RefusesCommandsItCannotRunWhole)
{
    // The limit is 1024 bytes of UTF-8 command text: "echo " is 5 bytes, U+00E9 takes 2, and a
    // lone surrogate has no UTF-8 form at all.
    std::u16string exact = u"echo " + std::u16string(1019, u'a');     // 1024 bytes
    std::u16string over = u"echo " + std::u16string(1020, u'a');      // 1025 bytes
    std::u16string wide = u"echo " + std::u16string(600, u'\u00e9');  // 605 units, 1205 bytes
    std::u16string lone = u"echo \xD800";

    CString16 output(u"stale");
    INT32 status = 0;
    EXPECT_EQ(PipeRunExStatus(output, 5000, exact.c_str(), nullptr, nullptr, &status), 0u);
    EXPECT_EQ(Text(output), std::u16string(1019, u'a') + u"\n");
    EXPECT_EQ(status, 0);

    for (const std::u16string* refused : {&over, &wide, &lone}) {
        CString16 out(u"stale");
        status = 0;
        // Each refusal returns 87, empties the output and reports PIPE_STATUS_NOT_RUN.
        EXPECT_EQ(PipeRunExStatus(out, 5000, refused->c_str(), nullptr, nullptr, &status), 87u);
        EXPECT_EQ(Text(out), u"");
        EXPECT_EQ(status, PIPE_STATUS_NOT_RUN);
    }
    CString16 out;
    // The call without a status applies the same limit.
    EXPECT_EQ(PipeRunEx(out, 5000, over.c_str(), nullptr, nullptr), 87u);
}

TEST(PipeRunTest, ArgumentVectorPassesValuesUntouched)
{
    CString16 output;
    INT32 status = -1;
    // RunProgram passes each argument straight to the program with no shell in between, so ";",
    // "$(id)" and the quotes arrive as text; printf repeats "%s|" for each argument.
    EXPECT_EQ(RunProgram({"printf", "%s|", "a b; echo x", "$(id)", "'q'"}, 5000, output, &status), 0u);
    EXPECT_EQ(Text(output), u"a b; echo x|$(id)|'q'|");
    EXPECT_EQ(status, 0);

    // A missing program returns 2 with PIPE_STATUS_NOT_RUN, and an empty vector or an argument
    // holding a 0 byte returns 87.
    EXPECT_EQ(RunProgram({"orbk-no-such-program"}, 5000, output, &status), 2u);
    EXPECT_EQ(status, PIPE_STATUS_NOT_RUN);
    EXPECT_EQ(RunProgram({}, 5000, output, &status), 87u);
    EXPECT_EQ(RunProgram({"echo", std::string("a\0b", 3)}, 5000, output, &status), 87u);
}

namespace {
struct NestedRun {
    std::vector<std::string> inner;
};

// Lists the descriptors an ls child sees in itself, one per line; a last name without "\n" would
// be dropped.
std::vector<std::string> OpenDescriptors()
{
    CString16 output;
    RunProgram({"ls", "/proc/self/fd"}, 5000, output, nullptr);
    std::vector<std::string> fds;
    std::string current;
    for (CHAR16* p = output.m_pData; p && *p; ++p) {
        if (*p == u'\n') {
            fds.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(*p));
        }
    }
    return fds;
}

// Starts a second run from inside the first run's receiver, while the first pipe is still open.
int RunInside(void* pContext, CString16&, char*)
{
    static_cast<NestedRun*>(pContext)->inner = OpenDescriptors();
    return 0;
}
}  // namespace

TEST(PipeRunRace, ConcurrentRunsShareNoDescriptors)
{
    // A command started while another run's pipe is open must not hold that pipe.
    std::vector<std::string> baseline = OpenDescriptors();
    NestedRun nested;
    CString16 output;
    EXPECT_EQ(PipeRunEx(output, 5000, u"echo one", RunInside, &nested), 0u);
    // An equal list means the inner child inherited none of the outer run's pipe descriptors.
    EXPECT_EQ(nested.inner, baseline);

    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read only after join.
    std::vector<std::u16string> results(6);
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([i, &results]() {
            std::u16string command = u"echo " + Wide(std::to_string(i)) + u"; sleep 0.05; echo end";
            CString16 out;
            PipeRunEx(out, 5000, command.c_str(), nullptr, nullptr);
            results[i] = Text(out);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(results[i], Wide(std::to_string(i)) + u"\nend\n");
}

TEST(PipeRunTest, CommandsGetOnlyTheStandardDescriptors)
{
    // What this process holds, close-on-exec or not (one it inherited, say), stays here.
    int held = open("/dev/null", O_RDONLY);
    // Opened without O_CLOEXEC, so an exec alone would pass it on; the listing below must still
    // show only 0 to 3.
    ASSERT_GE(held, 3);
    EXPECT_EQ(OpenDescriptors(), (std::vector<std::string>{"0", "1", "2", "3"}));  // 3: the listed directory
    CString16 output;
    // exec replaces the shell with ls, so the list shows only what the run handed down plus the
    // directory ls itself opened.
    EXPECT_EQ(PipeRunEx(output, 5000, u"exec ls /proc/self/fd", nullptr, nullptr), 0u);
    EXPECT_EQ(Text(output), u"0\n1\n2\n3\n");
    close(held);
}

#ifndef ORBK_NO_CRASH_HANDLERS
namespace {
// Counts the call, then writes through a null pointer so the receiver faults on its first piece.
int CrashingReceiver(void* pContext, CString16&, char*)
{
    ++*static_cast<int*>(pContext);
    volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
    return 0;
}
}  // namespace

TEST(PipeRunTest, CrashWhileReadingIsRecovered)
{
    int calls = 0;
    CString16 output;
    testing::internal::CaptureStdout();
    // The fault is caught inside the run: it returns nonzero, prints its message to standard
    // output and stops after one call, and it keeps the "a\n" collected before the crash.
    UINT32 result = PipeRunEx(output, 5000, u"echo a; echo b", CrashingReceiver, &calls);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(result, 0u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Text(output), u"a\n");
    EXPECT_NE(printed.find("Crash during get pipe data."), std::string::npos);
}
#endif
