// Runs the real orbkconsole: with standard input from a text, a file or a pseudo-terminal,
// in a private work directory, under a time limit.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../server/ServerProcess.h"
#include "PasswordHash.h"
#include "String16.h"

namespace orbktest {

inline const std::string kBanner = "Dravik Orbisk Remote configure console V mod6 step 1363\n\n";

inline std::string ConsoleProgram() { return std::string(ORBK_BINARY_DIR) + "/bin/orbkconsole"; }

struct CConsoleResult {
    std::string Output;
    int Status = -1;  // exit status, or -1
    int Signal = 0;   // the signal that ended it, or 0
    bool TimedOut = false;
};

// Waits for the child under the limit; kills it when the limit passes.
inline void WaitChild(pid_t pid, int milliseconds, CConsoleResult& result)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > end) {
            result.TimedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        result.Status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.Signal = WTERMSIG(status);
}

inline std::vector<char*> Argv(const std::string& program, std::vector<std::string>& words)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// How long a console that sets a password may take to end: it runs a deliberately slow hash,
// which a sanitizer build among parallel tests can stretch to several seconds. A guard against a
// hang, not a measure of speed.
constexpr int kConsoleEndMs = 60000;

// What a pipe brings until its writers close it or the wait runs out.
inline std::string ReadPipe(int file, int milliseconds)
{
    std::string out;
    char buffer[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{file, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        ssize_t n = read(file, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// Standard input: the text through a pipe (closed after it), or the named file when pInputFile is set.
inline CConsoleResult RunConsole(const std::string& directory, std::vector<std::string> words,
                                 const std::string& input = "", const char* pInputFile = nullptr,
                                 int milliseconds = kConsoleEndMs)
{
    CConsoleResult result;
    signal(SIGPIPE, SIG_IGN);  // a program that ends before reading its input
    std::string program = ConsoleProgram();
    std::vector<char*> argv = Argv(program, words);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        if (pInputFile) {
            int f = open(pInputFile, O_RDONLY);
            dup2(f, 0);
        } else {
            dup2(in[0], 0);
        }
        dup2(out[1], 1);
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        result.Output = "(input not written)";
    close(in[1]);
    result.Output += ReadPipe(out[0], milliseconds);
    close(out[0]);
    WaitChild(pid, milliseconds, result);
    return result;
}

// orbkconsole on a pseudo-terminal: the test reads what it prints and types keys.
class CConsoleTerminal {
public:
    int m_iMaster = -1;
    pid_t m_Pid = -1;
    std::string m_Output;

    CConsoleTerminal(const std::string& directory, std::vector<std::string> words)
    {
        std::string program = ConsoleProgram();
        std::vector<char*> argv = Argv(program, words);
        m_Pid = forkpty(&m_iMaster, nullptr, nullptr, nullptr);
        if (m_Pid == 0) {
            if (chdir(directory.c_str()) != 0)
                _exit(126);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~CConsoleTerminal()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        if (m_iMaster >= 0)
            close(m_iMaster);
    }
    CConsoleTerminal(const CConsoleTerminal&) = delete;
    CConsoleTerminal& operator=(const CConsoleTerminal&) = delete;

    // Reads until the output holds the text (counted from the given start); false on time-out.
    bool WaitFor(const std::string& text, size_t start = 0, int milliseconds = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (m_Output.find(text, start) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pollfd p{m_iMaster, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[512];
            ssize_t n = read(m_iMaster, buffer, sizeof(buffer));
            if (n <= 0)
                return false;
            m_Output.append(buffer, size_t(n));
        }
        return true;
    }
    void Type(const std::string& keys) { (void)!write(m_iMaster, keys.data(), keys.size()); }
    // The terminal's local flags (the master shows the settings of its terminal).
    tcflag_t LocalFlags()
    {
        termios t{};
        tcgetattr(m_iMaster, &t);
        return t.c_lflag;
    }
    CConsoleResult Finish(int milliseconds = kConsoleEndMs)
    {
        CConsoleResult result;
        // Drain what is left so the program never blocks on a full terminal.
        WaitFor("\x01\x02never", 0, 200);
        WaitChild(m_Pid, milliseconds, result);
        m_Pid = -1;
        WaitFor("\x01\x02never", 0, 100);
        result.Output = m_Output;
        return result;
    }
};

// A private directory that goes away with the object.
struct CTempDirectory {
    std::string Path;
    CTempDirectory()
    {
        char tmpl[] = "/tmp/orbk-console-XXXXXX";
        if (mkdtemp(tmpl))
            Path = tmpl;
    }
    ~CTempDirectory() { RemoveTree(Path); }
    std::string File() const { return Path + "/config.ini"; }
};

// The UTF-16LE bytes of an ASCII text followed by the zero unit a write ends with.
inline std::string Written(const std::string& ascii) { return Utf16(ascii) + std::string(2, '\0'); }

// UTF-16LE bytes of ASCII text with each salted password hash that keeps the password replaced by
// "{salted:<password>}"; a hash of another password, an old digest and any other text stay as they are.
inline std::string MarkSaltedHashes(const std::string& bytes, const std::string& password)
{
    std::string ascii;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i + 1] != 0)
            return bytes;
        ascii += bytes[i];
    }
    if (bytes.size() % 2)
        return bytes;
    const std::string method = "pbkdf2-sha256$", mark = "{salted:" + password + "}";
    for (size_t at = ascii.find(method); at != std::string::npos; at = ascii.find(method, at + 1)) {
        size_t end = ascii.find_first_of(std::string(" \r\n\0", 4), at);
        std::string stored = ascii.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (VerifyPassword(password.c_str(), CString16(stored.c_str()).m_pData))
            ascii.replace(at, stored.size(), mark);
    }
    return Utf16(ascii);
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace orbktest
