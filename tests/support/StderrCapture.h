// Catches what the process writes to standard error while the object lives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class StderrCapture {
public:
    StderrCapture()
    {
        char pattern[] = "/tmp/orbk-stderr-XXXXXX";
        m_iFile = mkstemp(pattern);
        if (m_iFile >= 0)
            unlink(pattern);
        std::fflush(stderr);
        m_iSaved = dup(2);
        if (m_iFile >= 0 && m_iSaved >= 0)
            dup2(m_iFile, 2);
    }
    ~StderrCapture()
    {
        Restore();
        if (m_iFile >= 0)
            close(m_iFile);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Puts standard error back and answers what was written meanwhile.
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
        if (m_iSaved < 0)
            return;
        std::fflush(stderr);
        dup2(m_iSaved, 2);
        close(m_iSaved);
        m_iSaved = -1;
    }
    int m_iFile = -1;
    int m_iSaved = -1;
};
