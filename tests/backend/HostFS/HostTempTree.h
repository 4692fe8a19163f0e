// A private directory under the temporary directory for host file-system tests, removed with
// everything below it when the object goes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "String16.h"

// Owns one directory made on construction and removed with all it holds on destruction; copies are
// deleted so only one owner removes it.
class HostTempTree {
public:
    HostTempTree()
    {
        const char* base = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the six X characters in
        // place.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orbk-hostfs-XXXXXX";
        char* made = mkdtemp(pattern.data());
        // If mkdtemp fails, the path stays empty and the destructor removes nothing.
        m_path = made ? made : "";
    }
    ~HostTempTree()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    HostTempTree(const HostTempTree&) = delete;
    HostTempTree& operator=(const HostTempTree&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    std::string File(const std::string& name, const std::string& content = std::string()) const
    {
        std::string path = *this / name;
        // The unnamed stream closes at the end of the statement, so the content is written before
        // the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Directory(const std::string& name) const
    {
        std::string path = *this / name;
        mkdir(path.c_str(), 0755);
        return path;
    }
    std::string Link(const std::string& name, const std::string& target) const
    {
        std::string path = *this / name;
        // Unlike the other helpers, a failed symlink gives back an empty string.
        if (symlink(target.c_str(), path.c_str()) != 0)
            return std::string();
        return path;
    }
    std::string Fifo(const std::string& name) const
    {
        std::string path = *this / name;
        mkfifo(path.c_str(), 0600);
        return path;
    }

private:
    std::string m_path;
};

// UTF-8 to the system's text and back.
inline CString16 Wide(const std::string& text)
{
    CString16 out;
    if (text.empty() || out.FromUTF8(text.c_str()) == 0)
        out = u"";
    return out;
}

inline std::string Narrow(const CHAR16* text)
{
    CString16 in(text);
    // Three bytes per unit plus one for the terminator, so four units give a 13-byte buffer; it is
    // then cut to the length ToUTF8 returns.
    std::string out(static_cast<size_t>(in.Count()) * 3 + 1, '\0');
    out.resize(static_cast<size_t>(in.ToUTF8(out.data(), static_cast<int>(out.size()))));
    return out;
}
