// Test helper: points the process log at a private file and reads it back as UTF-16 text.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Log.h"
#include "Types.h"

// Per-test log sandbox. The constructor only builds the paths, and Open starts the process log on
// the base name. Every reader re-reads the whole file from disk, so each call sees what has been
// written up to that moment.
class LogCapture {
public:
    explicit LogCapture(const char* pName = "capture")
    {
        char szTemplate[] = "/tmp/orbk-log-XXXXXX";
        // mkdtemp fills in the XXXXXX in place; if it fails, the log files land directly in /tmp.
        const char* pDir = mkdtemp(szTemplate);
        m_Dir = pDir ? pDir : "/tmp";
        m_Base = m_Dir + "/" + pName;
        m_Path = m_Base + ".log";
    }
    ~LogCapture()
    {
        // The log is closed before its files are removed, and rmdir succeeds only if the directory
        // is empty by then.
        LogClose();
        unlink(m_Path.c_str());
        // debug.log is the file a null log name produces in the current directory, so it is
        // removed too.
        unlink((m_Dir + "/debug.log").c_str());
        rmdir(m_Dir.c_str());
    }

    void Open(const CHAR16* pTitle = u"Test")
    {
        std::u16string name = Wide(m_Base);
        LogInitialize(name.c_str(), pTitle);
    }

    // Each byte becomes one unit, which is right only for ASCII; a multi-byte UTF-8 character
    // turns into several units.
    static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    static std::vector<unsigned char> ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Decodes little-endian UTF-16; an odd trailing byte shows as U+FFFF so a torn file cannot pass.
    static std::u16string Decode(const std::vector<unsigned char>& bytes)
    {
        std::u16string text;
        // Bytes are taken in pairs, low byte first: 0x49 0x00 gives u'I', and five bytes give two
        // units plus the U+FFFF marker.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        if (bytes.size() % 2)
            text.push_back(u'\xFFFF');
        return text;
    }

    std::vector<unsigned char> Bytes() const { return ReadBytes(m_Path); }
    std::u16string Text() const { return Decode(Bytes()); }

    // The records written after the two opening records, split after each "\r\n".
    std::vector<std::u16string> Lines() const
    {
        std::vector<std::u16string> lines;
        std::u16string text = Text();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(u"\r\n", start);
            if (end == std::u16string::npos) {
                lines.push_back(text.substr(start));
                break;
            }
            // Each piece keeps its "\r\n", and text after the last one becomes a final piece of
            // its own, so "a\r\nb" gives {"a\r\n", "b"}.
            lines.push_back(text.substr(start, end + 2 - start));
            start = end + 2;
        }
        return lines;
    }

    std::vector<std::u16string> RecordsAfterOpening() const
    {
        std::vector<std::u16string> lines = Lines();
        // With fewer than two records nothing is removed.
        if (lines.size() >= 2)
            lines.erase(lines.begin(), lines.begin() + 2);
        return lines;
    }

    const std::string& Dir() const { return m_Dir; }
    const std::string& Path() const { return m_Path; }
    const std::string& Base() const { return m_Base; }

private:
    std::string m_Dir;
    std::string m_Base;
    std::string m_Path;
};
