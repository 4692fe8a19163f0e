// Catches what the process writes to standard error (or, given descriptor 1, standard output) while
// the object lives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Sends the target descriptor into an unlinked temporary file until Text or destruction; the saved
// duplicate puts it back, and pread reads from offset 0 whatever the shared file position.
class StderrCapture {
public:
    explicit StderrCapture(int descriptor = 2) : m_iTarget(descriptor)
    {
        char pattern[] = "/tmp/orbk-stderr-XXXXXX";
        m_iFile = mkstemp(pattern);
        // Unlinked at once, the file lives only through m_iFile and leaves nothing in /tmp.
        if (m_iFile >= 0)
            unlink(pattern);
        // Flushing first sends text buffered before construction to the real target, not the
        // capture.
        Flush();
        m_iSaved = dup(m_iTarget);
        // When either descriptor failed nothing is redirected, and Text answers an empty string.
        if (m_iFile >= 0 && m_iSaved >= 0)
            dup2(m_iFile, m_iTarget);
    }
    ~StderrCapture()
    {
        Restore();
        if (m_iFile >= 0)
            close(m_iFile);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Puts the descriptor back and answers what was written meanwhile.
    std::string Text()
    {
        Restore();
        std::string text;
        if (m_iFile < 0)
            return text;
        char chunk[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(m_iFile, chunk, sizeof(chunk), at)) > 0) {
            text.append(chunk, static_cast<size_t>(n));
            at += n;
        }
        return text;
    }

private:
    void Restore()
    {
        // At -1 the descriptor is already back or was never moved, so Text followed by destruction
        // restores once.
        if (m_iSaved < 0)
            return;
        Flush();
        dup2(m_iSaved, m_iTarget);
        close(m_iSaved);
        m_iSaved = -1;
    }
    void Flush() { std::fflush(m_iTarget == 1 ? stdout : stderr); }
    int m_iTarget;
    int m_iFile = -1;
    int m_iSaved = -1;
};
