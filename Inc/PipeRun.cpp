// The shell runner. The command runs in a process group of its own with its standard output on a
// pipe; the reading waits on the pipe with the run's deadline, so a silent command cannot hold the
// caller past its time-out, and at the deadline the whole group is ended.
#include "PipeRun.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ExceptionFilter.h"
#include "ExceptionService.h"
#include "String16.h"
#include "Utf8Convert.h"

extern char** environ;

PIPE_RUN_ROUTINE PipeRunEx = NormalPipeRunEx;

namespace {

using Clock = std::chrono::steady_clock;

// How long a command gets between the polite and the forced end, and how long a killed command may
// take to be collected before it is left to a background reaper.
constexpr int TERM_GRACE_MS = 300;
constexpr int KILL_REAP_MS = 5000;
constexpr size_t READ_CHUNK = 16384;

enum PIPE_END { END_OUTPUT, END_STOPPED, END_TIMEOUT, END_ERROR, END_CRASH };
enum FILL_RESULT { FILL_DATA, FILL_EOF, FILL_TIMEOUT, FILL_ERROR };

// Everything a run owns lives here, in the caller's frame, so that a jump back from the crash
// handler past the reading loop leaks nothing.
struct PIPE_RUN {
    CString16* Output = nullptr;
    PIPE_RECEIVER Receiver = nullptr;
    void* Context = nullptr;
    Clock::time_point Deadline;
    int Fd = -1;
    pid_t Pid = -1;
    std::string Pending;  // bytes read but not yet handed over
    size_t Start = 0;     // first unconsumed byte of Pending
    bool Eof = false;
    int ReadError = 0;
    std::string Carry;         // a UTF-8 sequence cut at a piece boundary, kept for the next piece
    std::string Decode;        // carry + piece, terminated, for the decoder
    std::u16string Collected;  // the output when no receiver looks at it line by line
    CString16 Decoded;
    char Line[PIPE_RUN_MAX_LINE + 2];
};

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// Waits for the pipe to be readable (up to the deadline) and reads what is there.
FILL_RESULT Fill(PIPE_RUN& run, bool keep)
{
    for (;;) {
        struct pollfd waitFor;
        waitFor.fd = run.Fd;
        waitFor.events = POLLIN;
        waitFor.revents = 0;
        int ready = poll(&waitFor, 1, RemainingMs(run.Deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            run.ReadError = errno;
            return FILL_ERROR;
        }
        if (ready == 0) {
            // poll may wake a little early; only the clock decides.
            if (RemainingMs(run.Deadline) > 0)
                continue;
            return FILL_TIMEOUT;
        }
        char chunk[READ_CHUNK];
        ssize_t got = read(run.Fd, chunk, sizeof(chunk));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            run.ReadError = errno;
            return FILL_ERROR;
        }
        if (got == 0) {
            run.Eof = true;
            return FILL_EOF;
        }
        if (keep) {
            if (run.Start > READ_CHUNK && run.Start * 2 > run.Pending.size()) {
                run.Pending.erase(0, run.Start);
                run.Start = 0;
            }
            run.Pending.append(chunk, static_cast<size_t>(got));
        }
        return FILL_DATA;
    }
}

// Length of the next piece: up to and including a line end, at most PIPE_RUN_MAX_LINE bytes, or
// what is left at the end of the output. 0 when more bytes are needed (or none remain).
size_t NextPiece(const PIPE_RUN& run)
{
    size_t available = run.Pending.size() - run.Start;
    size_t window = available < PIPE_RUN_MAX_LINE ? available : PIPE_RUN_MAX_LINE;
    const char* begin = run.Pending.data() + run.Start;
    const void* end = memchr(begin, '\n', window);
    if (end)
        return static_cast<size_t>(static_cast<const char*>(end) - begin) + 1;
    if (available >= PIPE_RUN_MAX_LINE)
        return PIPE_RUN_MAX_LINE;
    return run.Eof ? available : 0;
}

// Bytes at the end of a cut piece that start a multi-byte character finished in the next piece.
size_t IncompleteTail(const char* piece, size_t length)
{
    for (size_t back = 1; back <= 3 && back <= length; ++back) {
        unsigned char c = static_cast<unsigned char>(piece[length - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // continuation byte: keep looking for the lead
        size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

// Decodes one piece into the output; invalid UTF-8 adds nothing, as the decoder decides.
void AppendPiece(PIPE_RUN& run, const char* piece, size_t length, bool cut)
{
    if (!run.Carry.empty()) {
        // The carried bytes only belong to this piece when it goes on with their continuation bytes.
        unsigned char lead = static_cast<unsigned char>(run.Carry[0]);
        size_t need = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
        size_t missing = need - run.Carry.size();
        bool fits = missing <= length;
        for (size_t i = 0; fits && i < missing; ++i)
            fits = (static_cast<unsigned char>(piece[i]) & 0xC0) == 0x80;
        if (!fits)
            run.Carry.clear();
    }
    size_t tail = cut ? IncompleteTail(piece, length) : 0;
    run.Decode.assign(run.Carry);
    run.Decode.append(piece, length - tail);
    run.Carry.assign(piece + length - tail, tail);
    run.Decoded.FromUTF8(run.Decode.c_str());
    if (run.Decoded.m_iSize <= 0 || !run.Decoded.m_pData)
        return;
    // Both ways take the piece up to a decoded 0 unit (an overlong "\xC0\x80"), as an append does;
    // the text after it in that piece is lost, the following pieces are not.
    if (run.Receiver)
        *run.Output += static_cast<const CHAR16*>(run.Decoded.m_pData);
    else
        run.Collected.append(run.Decoded.m_pData, static_cast<size_t>(CString16::GetCount(run.Decoded.m_pData)));
}

PIPE_END ReadLoop(PIPE_RUN& run)
{
    for (;;) {
        size_t length = NextPiece(run);
        if (length == 0) {
            if (run.Eof)
                return END_OUTPUT;
            FILL_RESULT filled = Fill(run, true);
            if (filled == FILL_TIMEOUT)
                return END_TIMEOUT;
            if (filled == FILL_ERROR)
                return END_ERROR;
            continue;
        }
        const char* piece = run.Pending.data() + run.Start;
        memcpy(run.Line, piece, length);
        memset(run.Line + length, 0, sizeof(run.Line) - length);
        run.Start += length;
        bool cut = piece[length - 1] != '\n' && length == PIPE_RUN_MAX_LINE;
        AppendPiece(run, run.Line, length, cut);
        if (run.Receiver && run.Receiver(run.Context, *run.Output, run.Line) != 0)
            return END_STOPPED;
    }
}

// The reading loop under a crash-recovery section: a fault inside it (the receiver's included)
// comes back here instead of ending the process.
PIPE_END GuardedReadLoop(PIPE_RUN& run)
{
    _EXCEPTION_ENTRY entry;
    memset(static_cast<void*>(&entry), 0, sizeof(entry));
    entry.FilterRoutine = ExceptionFilter;
    if (sigsetjmp(entry.SectionHandler, 1) != 0) {
        UnregisterExceptionHandler(&entry);
        puts("Crash during get pipe data.");
        return END_CRASH;
    }
    RegisterExceptionHandler(&entry);
    PIPE_END end = ReadLoop(run);
    UnregisterExceptionHandler(&entry);
    return end;
}

// Waits for the child until the deadline; true with its wait status when it ended.
bool WaitChild(pid_t pid, Clock::time_point deadline, int& status, bool& lost)
{
    lost = false;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR) {
            // Already collected elsewhere (SIGCHLD ignored): nothing more to learn.
            lost = true;
            return true;
        }
        if (done < 0)
            continue;
        int left = RemainingMs(deadline);
        if (left == 0)
            return false;
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0) {
            struct pollfd waitFor;
            waitFor.fd = pidfd;
            waitFor.events = POLLIN;
            waitFor.revents = 0;
            int ready = poll(&waitFor, 1, left);
            close(pidfd);
            if (ready == 0 && RemainingMs(deadline) == 0)
                return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(left < 5 ? left : 5));
        }
    }
}

// Ends the command's whole process group: a polite signal first, then a forced one.
void EndGroup(pid_t pid)
{
    int status = 0;
    bool lost = false;
    kill(-pid, SIGTERM);
    bool ended = WaitChild(pid, Clock::now() + std::chrono::milliseconds(TERM_GRACE_MS), status, lost);
    // Members that outlived the leader or ignored the polite signal go too.
    kill(-pid, SIGKILL);
    if (ended)
        return;
    if (WaitChild(pid, Clock::now() + std::chrono::milliseconds(KILL_REAP_MS), status, lost))
        return;
    // Stuck in the kernel: collect it in the background rather than hold the caller.
    std::thread([pid]() {
        int late = 0;
        while (waitpid(pid, &late, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

INT32 DecodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return PIPE_STATUS_NOT_RUN;
}

// Starts the program with its output on a new pipe, in a process group of its own, with a
// quiet standard input and the usual SIGPIPE behaviour. 0 or the error number.
int Spawn(char* const* argv, bool searchPath, int& fd, pid_t& pid)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The command gets its three standard descriptors and nothing else, whatever this process
    // holds or inherited itself.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = searchPath ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ)
                        : posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return rc;
    }
    fd = fds[0];
    return 0;
}

UINT32 Run(char* const* argv, bool searchPath, unsigned int uTimeout, CString16& output, PIPE_RECEIVER pReceiver,
           void* pContext, INT32* pExitStatus)
{
    PIPE_RUN run;
    run.Output = &output;
    run.Receiver = pReceiver;
    run.Context = pContext;
    run.Deadline = Clock::now() + std::chrono::milliseconds(uTimeout);
    output = u"";

    int started = Spawn(argv, searchPath, run.Fd, run.Pid);
    if (started != 0) {
        if (pExitStatus)
            *pExitStatus = PIPE_STATUS_NOT_RUN;
        return static_cast<UINT32>(started);
    }

    errno = 0;
    PIPE_END end = GuardedReadLoop(run);
    int crashError = errno;
    if (!pReceiver)
        output = run.Collected.c_str();

    UINT32 result = 0;
    if (end == END_ERROR)
        result = static_cast<UINT32>(run.ReadError);
    else if (end == END_CRASH)
        result = crashError != 0 ? static_cast<UINT32>(crashError) : ORBK_ERR_INTERNAL;

    // A stopped run keeps draining the pipe so that the command finishes its work undisturbed.
    bool timedOut = end == END_TIMEOUT;
    if (end == END_STOPPED) {
        for (;;) {
            FILL_RESULT drained = Fill(run, false);
            if (drained == FILL_TIMEOUT)
                timedOut = true;
            if (drained != FILL_DATA)
                break;
        }
    }
    close(run.Fd);
    run.Fd = -1;

    INT32 exitStatus = PIPE_STATUS_TIMED_OUT;
    if (!timedOut) {
        int status = 0;
        bool lost = false;
        if (WaitChild(run.Pid, run.Deadline, status, lost))
            exitStatus = lost ? PIPE_STATUS_NOT_RUN : DecodeStatus(status);
        else
            timedOut = true;
    }
    if (timedOut) {
        EndGroup(run.Pid);
        exitStatus = PIPE_STATUS_TIMED_OUT;
    }
    if (pExitStatus)
        *pExitStatus = exitStatus;
    return result;
}

}  // namespace

UINT32 PipeRunExStatus(CString16& output, unsigned int uTimeout, const CHAR16* pCommand, PIPE_RECEIVER pReceiver,
                       void* pContext, INT32* pExitStatus)
{
    // Converted before the output is cleared: the command may be the output's own text.
    std::string command;
    bool converted = Utf16ToUtf8Strict(pCommand, command);
    if (!converted || command.size() > PIPE_RUN_MAX_COMMAND) {
        output = u"";
        if (pExitStatus)
            *pExitStatus = PIPE_STATUS_NOT_RUN;
        return ORBK_ERR_INVALID_PARAMETER;
    }
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* argv[] = {shell, option, command.data(), nullptr};
    return Run(argv, false, uTimeout, output, pReceiver, pContext, pExitStatus);
}

UINT32 NormalPipeRunEx(CString16& output, unsigned int uTimeout, const CHAR16* pCommand, PIPE_RECEIVER pReceiver,
                       void* pContext)
{
    return PipeRunExStatus(output, uTimeout, pCommand, pReceiver, pContext, nullptr);
}

UINT32 RunProgram(const std::vector<std::string>& argv, unsigned int uTimeout, CString16& output, INT32* pExitStatus,
                  PIPE_RECEIVER pReceiver, void* pContext)
{
    bool valid = !argv.empty() && !argv[0].empty();
    for (const std::string& argument : argv) {
        if (argument.find('\0') != std::string::npos)
            valid = false;
    }
    if (!valid) {
        output = u"";
        if (pExitStatus)
            *pExitStatus = PIPE_STATUS_NOT_RUN;
        return ORBK_ERR_INVALID_PARAMETER;
    }
    std::vector<std::string> copies(argv);
    std::vector<char*> pointers;
    pointers.reserve(copies.size() + 1);
    for (std::string& argument : copies)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return Run(pointers.data(), true, uTimeout, output, pReceiver, pContext, pExitStatus);
}
