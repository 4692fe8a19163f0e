// lvm2's system id of this host from its configuration: lvmlocal.conf over lvm.conf, the source
// named by global/system_id_source.
#include "LVMHostSystemID.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "InfNode.h"
#include "LVMModelLog.h"

namespace LVM_META {

namespace {

// A configuration file is small; one larger than this is not read.
constexpr std::streamsize kMaxConfigBytes = 1 << 20;

std::string ReadBounded(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::string();
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxConfigBytes)
        return std::string();
    in.seekg(0);
    // One byte more than the size told: a file that grew meanwhile is not taken cut.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(size) + 1);
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > static_cast<size_t>(size) || text.find('\0') != std::string::npos)
        return std::string();
    return text;
}

std::unique_ptr<CInfNode> ParseConfig(const std::string& text)
{
    if (text.empty())
        return nullptr;
    CString16 wide(text.c_str());
    return std::unique_ptr<CInfNode>(CInfNode::DispatchTextSetting(wide.Count() ? static_cast<CHAR16*>(wide) : u""));
}

// The node section/key of a parsed file, or null.
const CInfNode* FindKey(const CInfNode* tree, const char* section, const char* key)
{
    if (!tree)
        return nullptr;
    for (const CInfNode* node = tree->GetFirstChild(); node; node = node->GetNext()) {
        if (!IsKey(node, section) || !node->HasSectionValue())
            continue;
        for (const CInfNode* entry = node->GetValueFirstChild(); entry; entry = entry->GetNext()) {
            if (IsKey(entry, key))
                return entry;
        }
    }
    return nullptr;
}

}  // namespace

CString16 SystemIDChars(const CString16& text)
{
    CString16 out;
    const int length = text.m_pData ? text.Count() : 0;
    int kept = 0;
    bool started = false;
    for (int i = 0; i < length && kept < 128; ++i) {
        const CHAR16 c = text.m_pData[i];
        const bool alnum = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        started = started || alnum;
        if (started && (alnum || c == u'.' || c == u'_' || c == u'-' || c == u'+')) {
            out += c;
            ++kept;
        }
    }
    return out;
}

namespace {

// lvm2's id from a text: the characters it keeps, none when they begin "localhost".
CString16 IDFromText(const CString16& text)
{
    CString16 id = SystemIDChars(text);
    if (id.Count() >= 9 && CString16::Compare(id, u"localhost", 9) == 0)
        id.Clear();
    return id;
}

// lvm2's id from a file: the first line that gives one, text after '#' dropped (so blank and
// comment lines, and lines of no usable id, are passed over).
CString16 IDFromFile(const std::string& path)
{
    const std::string text = ReadBounded(path);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, std::min(end, text.find('#', start)) - start);
        start = end + 1;
        const CString16 id = IDFromText(CString16(line.c_str()));
        if (!id.Empty())
            return id;
    }
    return CString16();
}

// What the two files say of the host's id; kept while neither file's text changes, since the page
// data's round asks for every group.
struct ConfigValues {
    CString16 Source, LocalID, IDFile, Etc;
    std::vector<CString16> Extra;
};

ConfigValues ReadConfigValues(const std::string& localText, const std::string& mainText)
{
    // lvm2 lays lvmlocal.conf over lvm.conf.
    const std::unique_ptr<CInfNode> trees[] = {ParseConfig(localText), ParseConfig(mainText)};
    const auto find = [&](const char* section, const char* key) -> const CInfNode* {
        for (const auto& tree : trees) {
            if (const CInfNode* node = FindKey(tree.get(), section, key))
                return node;
        }
        return nullptr;
    };
    const auto text = [&](const char* section, const char* key) {
        CString16 value;
        const CInfNode* node = find(section, key);
        if (node && node->GetValueText())
            Unquote(*node->GetValueText(), value);
        return value;
    };
    ConfigValues values;
    values.Source = text("global", "system_id_source");
    values.LocalID = text("local", "system_id");
    values.IDFile = text("global", "system_id_file");
    values.Etc = text("global", "etc");
    if (const CInfNode* extra = find("local", "extra_system_ids")) {
        std::vector<CString16> quoted;
        ReadTags(extra, quoted);
        for (const CString16& entry : quoted) {
            // lvm2 compares a group's id with each as written.
            CString16 id;
            if (Unquote(entry, id) && !id.Empty())
                values.Extra.push_back(id);
        }
    }
    return values;
}

ConfigValues CachedConfigValues(const std::string& dir)
{
    static std::mutex lock;
    static std::string cachedLocal, cachedMain;
    static ConfigValues cached;
    static bool filled = false;
    // Reading the files is cheap; parsing them is what the cache saves.
    const std::string local = ReadBounded(dir + "/lvmlocal.conf"), main = ReadBounded(dir + "/lvm.conf");
    std::lock_guard<std::mutex> guard(lock);
    if (!filled || cachedLocal != local || cachedMain != main) {
        cached = ReadConfigValues(local, main);
        cachedLocal = local;
        cachedMain = main;
        filled = true;
    }
    return cached;
}

}  // namespace

HostSystemIDs ReadHostSystemIDs()
{
    const char* env = std::getenv("LVM_SYSTEM_DIR");
    const std::string dir = env && *env ? env : "/etc/lvm";
    const ConfigValues config = CachedConfigValues(dir);

    // lvm2 names its sources in any case.
    std::string source = config.Source.Empty() ? std::string() : config.Source.ToUTF8String();
    for (char& c : source)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    HostSystemIDs ids;
    if (source.empty() || source == "none") {
        // The host has no id.
    } else if (source == "lvmlocal") {
        ids.Own = IDFromText(config.LocalID);
    } else if (source == "uname") {
        struct utsname name {};
        if (uname(&name) == 0)
            ids.Own = IDFromText(CString16(name.nodename));
    } else if (source == "machineid" || source == "machine-id") {
        ids.Own = IDFromFile((config.Etc.Empty() ? std::string("/etc") : config.Etc.ToUTF8String()) + "/machine-id");
    } else if (source == "file") {
        if (!config.IDFile.Empty())
            ids.Own = IDFromFile(config.IDFile.ToUTF8String());
    } else {
        ids.Known = false;
    }
    ids.Extra = config.Extra;
    return ids;
}

}  // namespace LVM_META
