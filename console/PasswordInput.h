// Password entry for the console: keys without echo from a terminal, or lines from a pipe
// or file. The terminal's settings come back when the object ends and on the signals that
// end the program (Ctrl-C, hang-up, termination).
#pragma once

#include <string>
#include <termios.h>

class CPasswordInput {
public:
    enum EEntry {
        ENTRY_DONE,       // ended by Enter (CR or LF), or by the end of a non-empty last line
        ENTRY_CANCELLED,  // Escape
        ENTRY_ENDED,      // the input has nothing more
    };

    // The longest entry kept; further bytes are dropped.
    static constexpr size_t kMaxEntry = 511;

    explicit CPasswordInput(int iFile);
    ~CPasswordInput();
    CPasswordInput(const CPasswordInput&) = delete;
    CPasswordInput& operator=(const CPasswordInput&) = delete;

    // One entry: Backspace (8 or 127) drops the last character, other bytes are kept.
    EEntry ReadEntry(std::string& sEntry);
    bool IsTerminal() const { return m_bTerminal; }

private:
    // One byte: 1, or 0 at the end of the input or on an error.
    int ReadByte(unsigned char& c);

    int m_iFile;
    bool m_bTerminal = false;
    bool m_bEnded = false;
    bool m_bAfterCR = false;  // a line feed right after a carriage return belongs to the same Enter
    struct termios m_Saved {};
};
