// config.ini as the server and the console read and edit it: the INI model over the input bytes
// (UTF-16LE), a round trip that must give the file back unit for unit, an edit that must change
// only its entry, and the server's own loading of the file from disk.
// Input: [edit selector] then the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "FuzzSupport.h"
#include "INI.h"
#include "ServerConfig.h"

namespace {

// The model over bytes in memory: Parse reads the input, Generate keeps what it would write.
class MemoryModel : public CINI {
public:
    explicit MemoryModel(std::vector<UINT8> bytes) : CINI(u"config.ini", u"\r\n", u'#'), m_Bytes(std::move(bytes)) {}
    UINT32 Create() override
    {
        m_bOpen = true;
        return 0;
    }
    std::vector<UINT8> m_Written;

protected:
    UINT32 ReadAll(std::vector<UINT8>& bytes) override
    {
        bytes = m_Bytes;
        return 0;
    }
    UINT32 WriteAll(const std::vector<UINT8>& bytes) override
    {
        m_Written = bytes;
        return 0;
    }

private:
    std::vector<UINT8> m_Bytes;
};

// The text Parse reads: whole units up to the first zero unit.
std::u16string Expected(const std::vector<UINT8>& bytes)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (!unit)
            break;
        text.push_back(unit);
    }
    return text;
}

std::u16string Text16(const CString16& text)
{
    return text.m_pData ? std::u16string(text.m_pData, static_cast<size_t>(text.Count())) : std::u16string();
}

// A private folder for the server's loading; removed at exit.
std::string g_Folder;
void RemoveFolder()
{
    std::string file = g_Folder + "/config.ini";
    unlink(file.c_str());
    unlink((file + ".lock").c_str());
    rmdir(g_Folder.c_str());
}

void LoadFromDisk(const std::vector<UINT8>& bytes)
{
    if (g_Folder.empty()) {
        // In memory where the machine has it: the file is written on every run.
        char shm[] = "/dev/shm/orbk-fuzz-ini-XXXXXX";
        char tmp[] = "/tmp/orbk-fuzz-ini-XXXXXX";
        char* pattern = mkdtemp(shm);
        if (!pattern)
            pattern = mkdtemp(tmp);
        if (!pattern)
            std::abort();
        g_Folder = pattern;
        atexit(RemoveFolder);
    }
    std::string path = g_Folder + "/config.ini";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    close(fd);

    _HTTP_SERVER_CONFIG config;
    config.WorkPath = CString16(g_Folder.c_str());
    LoadConfig(&config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    uint8_t selector = input.Byte();
    std::vector<UINT8> bytes(input.Data(), input.Data() + input.Size());

    MemoryModel model(bytes);
    if (model.Parse() != 0)
        return 0;
    // Nothing edited: the file comes back as it was read.
    if (model.BuildText() != Expected(bytes))
        std::abort();

    CString16 name, key, value, comment, text;
    int sections = model.GetSectionCount();
    for (int s = 0; s < sections; ++s) {
        model.GetSection(s, name, comment, text);
        model.LookForSection(0, name, comment, text);
        for (int e = 0; e < model.GetEntryCount(s); ++e) {
            model.GetEntry(s, e, key, value, comment, text);
            model.LookForValue(s, 0, key, value, comment, text);
        }
    }

    // One entry gets a plain new value: written back and read again, that entry holds it and every
    // other section keeps its text.
    if (sections > 0) {
        int s = selector % sections;
        int count = model.GetEntryCount(s);
        if (count > 0) {
            int e = (selector / 8) % count;
            std::vector<std::u16string> before;
            for (int i = 0; i < sections; ++i) {
                model.GetSection(i, name, comment, text);
                before.push_back(Text16(text));
            }
            const char16_t* fresh = u"4711";
            if (!model.SetEntryValue(s, e, fresh) || model.Generate() != 0)
                std::abort();
            MemoryModel again(model.m_Written);
            if (again.Parse() != 0 || again.GetSectionCount() != sections || again.GetEntryCount(s) != count)
                std::abort();
            again.GetEntry(s, e, key, value, comment, text);
            if (Text16(value) != fresh)
                std::abort();
            for (int i = 0; i < sections; ++i) {
                again.GetSection(i, name, comment, text);
                if (Text16(text) != before[static_cast<size_t>(i)])
                    std::abort();
            }
        }
    }
    model.InsertSection(u"update", u"", u"[update]");
    model.InsertEntry(model.GetSectionCount() - 1, u"host", u"", u"", u"host=");
    model.DeleteEntry(0, 0);
    model.DeleteSection(0);
    model.Generate();

    LoadFromDisk(bytes);
    return 0;
}
