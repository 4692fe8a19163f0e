/*
 * Reads a password one entry at a time, switching a terminal to unechoed byte-by-byte input for
 * the object's lifetime and leaving pipes and files as they are. The saved settings are also
 * copied into file-level statics, so a handler installed for the terminating signals can put them
 * back before the signal ends the program.
 */
#include "PasswordInput.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// What the signal handler needs to put the terminal back; one prompt runs at a time.
int s_iTerminal = -1;
struct termios s_Saved;
const int s_Signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction s_Previous[sizeof(s_Signals) / sizeof(s_Signals[0])];

extern "C" void RestoreTerminalOnSignal(int iSignal)
{
    if (s_iTerminal >= 0)
        tcsetattr(s_iTerminal, TCSANOW, &s_Saved);
    // Then end the way the signal would have ended the program.
    signal(iSignal, SIG_DFL);
    // The handled signal is blocked while this runs, so the raised one arrives once the handler
    // returns, now with its default action.
    raise(iSignal);
}

}  // namespace

CPasswordInput::CPasswordInput(int iFile) : m_iFile(iFile)
{
    if (!isatty(iFile) || tcgetattr(iFile, &m_Saved) != 0)
        return;
    // The copy and descriptor are set before the handlers are installed, so a signal at any later
    // point finds settings to restore.
    s_Saved = m_Saved;
    s_iTerminal = iFile;
    struct sigaction action {};
    action.sa_handler = RestoreTerminalOnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof(s_Signals) / sizeof(s_Signals[0]); ++i)
        sigaction(s_Signals[i], &action, &s_Previous[i]);

    // Byte by byte, no echo, Enter arriving as typed; Ctrl-C still raises its signal.
    struct termios raw = m_Saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
    // With ICRNL off, Enter arrives as '\r' and a following '\n' is absorbed through m_bAfterCR;
    // with IXON off, Ctrl-S and Ctrl-Q arrive as bytes.
    raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(iFile, TCSANOW, &raw) == 0) {
        m_bTerminal = true;
    } else {
        // The terminal stays unchanged, so the handlers go back and m_bTerminal stays false.
        s_iTerminal = -1;
        for (size_t i = 0; i < sizeof(s_Signals) / sizeof(s_Signals[0]); ++i)
            sigaction(s_Signals[i], &s_Previous[i], nullptr);
    }
}

CPasswordInput::~CPasswordInput()
{
    if (!m_bTerminal)
        return;
    tcsetattr(m_iFile, TCSANOW, &m_Saved);
    s_iTerminal = -1;
    for (size_t i = 0; i < sizeof(s_Signals) / sizeof(s_Signals[0]); ++i)
        sigaction(s_Signals[i], &s_Previous[i], nullptr);
}

int CPasswordInput::ReadByte(unsigned char& c)
{
    for (;;) {
        ssize_t n = read(m_iFile, &c, 1);
        if (n == 1)
            return 1;
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

CPasswordInput::EEntry CPasswordInput::ReadEntry(std::string& sEntry)
{
    sEntry.clear();
    if (m_bEnded)
        return ENTRY_ENDED;
    bool any = false;
    for (;;) {
        unsigned char c = 0;
        if (!ReadByte(c)) {
            m_bEnded = true;
            return any ? ENTRY_DONE : ENTRY_ENDED;
        }
        bool afterCR = m_bAfterCR;
        m_bAfterCR = false;
        // Example: "ab\r\ncd" then end of input gives "ab"; the next call skips the '\n' as part
        // of that Enter and answers "cd" with ENTRY_DONE; the call after that answers ENTRY_ENDED.
        if (c == '\n' && afterCR && !any)
            continue;
        any = true;
        switch (c) {
        case 27:
            return ENTRY_CANCELLED;
        case '\r':
            m_bAfterCR = true;
            return ENTRY_DONE;
        case '\n':
            return ENTRY_DONE;
        // Example: after "é" (0xC3 0xA9), one Backspace drops both bytes. A Backspace also counts
        // as input, so Backspace followed by end of input answers ENTRY_DONE with an empty entry.
        case 8:
        case 127:
            // A UTF-8 character goes as a whole: its continuation bytes, then its lead byte.
            while (!sEntry.empty() && (static_cast<unsigned char>(sEntry.back()) & 0xC0) == 0x80)
                sEntry.pop_back();
            if (!sEntry.empty())
                sEntry.pop_back();
            break;
        default:
            if (sEntry.size() < kMaxEntry)
                sEntry.push_back(char(c));
            break;
        }
    }
}
