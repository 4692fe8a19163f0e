/*
 * Reads config.ini from the work path into a _HTTP_SERVER_CONFIG, and keeps the first reason a
 * load failed for ConfigProblem to answer. LoadConfig checks that the file exists, reads its bytes
 * while a CConfigFileLock object lives, and parses them through CReadINI, which checks bytes
 * already in memory instead of reading the file again. It then takes the https, server, setting
 * and language keys, where a missing required key or a bad value ends the load, followed by the
 * list sections, the users and the update settings. An address pattern that cannot be read is
 * recorded while loading goes on, but the load then answers ORBK_ERR_BAD_FORMAT.
 */
#include "ServerConfig.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "ConfigFileLock.h"
#include "Monitor.h"
#include "PageScript.h"
#include "Router.h"
#include "ServerLog.h"
#include "StartFile.h"

_HTTP_SERVER_CONFIG g_Config;
std::shared_mutex g_ConfigLock;
// Filled from the [update] resolvers value by ReadUpdateSettings, and emptied at the start of each
// such read.
std::vector<CString16> g_UpdateResolvers;

namespace {

// When FromUTF8 leaves no data, the result is an empty text, so callers can compare and append it.
CString16 Wide(const char* p)
{
    CString16 s;
    s.FromUTF8(p);
    if (!s.m_pData)
        s = u"";
    return s;
}

bool IsEmpty(const CString16& s) { return !s.m_pData || s.m_pData[0] == 0; }

// The text between a leading and a trailing double quote; false when the value is not quoted.
bool Unquote(const CString16& value, CString16& out)
{
    // Fewer than two characters, or a missing quote at either end, answers false. Two quotes alone
    // answer true with an empty text, which ReadTlsFile then refuses.
    int n = value.Count();
    if (n < 2 || value[0] != u'"' || value[n - 1] != u'"')
        return false;
    out = value.SubString(1, n - 2);
    return true;
}

// Cleared when LoadConfig starts; Problem keeps only the first reason stored.
std::string s_sConfigProblem;

// config.ini as read at start: its bytes, already taken from the regular file, checked as
// CCheckedINI checks a file's. It is never written back.
class CReadINI : public CCheckedINI {
public:
    CReadINI(const CString16& path, const std::string& bytes)
        : CCheckedINI(path.m_pData, u"\r\n", u'#'), m_Bytes(bytes.begin(), bytes.end())
    {
    }
    // Answers 0 and writes nothing.
    UINT32 Create() override { return 0; }

protected:
    // The bytes read at start go to CheckText instead of a second read of the file, so parsing
    // sees exactly those bytes.
    UINT32 ReadAll(std::vector<UINT8>& bytes) override
    {
        bytes = m_Bytes;
        return CheckText(bytes);
    }

private:
    std::vector<UINT8> m_Bytes;
};

// The first reason the load fails for; answers uResult.
UINT32 Problem(UINT32 uResult, const std::string& sReason)
{
    // Later reasons are dropped, so the message names the first problem. A uResult of 0 records a
    // reason without failing the caller.
    if (s_sConfigProblem.empty())
        s_sConfigProblem = sReason;
    return uResult;
}

UINT32 Missing(const std::string& sFile, const char* pSection, const char* pKey)
{
    return Problem(UINT32(ORBK_ERR_ELEMENT_NOT_FOUND),
                   sFile + ": section [" + pSection + "] with a \"" + pKey + "\" line is missing");
}

std::string Narrow(const CString16& value) { return value.ToUTF8String(); }

size_t LineEnds(const CString16& text)
{
    size_t n = 0;
    for (int i = 0; i < text.Count(); ++i)
        n += text[i] == u'\n';
    return n;
}

// The line of config.ini where an entry starts (1 for the first).
size_t LineOf(CINI& ini, int iSection, int iEntry)
{
    CString16 name, key, value, comment, text;
    size_t line = 1;
    for (int s = 0; s <= iSection; ++s) {
        if (ini.GetSection(s, name, comment, text))
            line += LineEnds(text);
        int last = s < iSection ? ini.GetEntryCount(s) : iEntry;
        for (int e = 0; e < last; ++e)
            if (ini.GetEntry(s, e, key, value, comment, text))
                line += LineEnds(text);
    }
    return line;
}

// Each entry of a repeated key in the first section of that name.
void ReadList(CINI& ini, const std::string& sFile, const char* pSection, const char* pKey, std::vector<CString16>& list,
              bool bAddressPatterns = false)
{
    CString16 comment, text, value;
    CString16 section16 = Wide(pSection), key16 = Wide(pKey);
    // Only the first section of that name is read; later ones with the same name are ignored.
    int s = ini.LookForSection(0, section16, comment, text);
    if (s < 0)
        return;
    int position = 0;
    for (;;) {
        int e = ini.LookForValue(s, position, key16, value, comment, text);
        if (e < 0)
            break;
        // A pattern that cannot be read is recorded with its line and still added, so loading goes
        // on and only the final answer fails.
        if (bAddressPatterns && !IsReadableIPPattern(&value))
            Problem(0, sFile + " line " + std::to_string(LineOf(ini, s, e)) + ": the address pattern \"" +
                           Narrow(value) + "\" of section \"" + pSection + "\" cannot be read");
        list.push_back(value);
        // Searching from the entry after the last match finds each repeated key once.
        position = e + 1;
    }
}

// A file name of section [https], which TLS needs: present, between double quotes and not empty.
UINT32 ReadTlsFile(CINI& ini, const std::string& sFile, const char* pKey, CString16& sPath)
{
    CString16 value, comment, text, inner;
    // GetConfig answers nonzero when the key is absent, so the search below for its line runs only
    // on an entry known to exist.
    if (GetConfig(&ini, "https", pKey, value, comment, text))
        return Problem(UINT32(ORBK_ERR_ELEMENT_NOT_FOUND),
                       sFile + ": HTTPS is enabled but section [https] has no \"" + pKey + "\" line");
    int s = ini.LookForSection(0, u"https", comment, text);
    int e = ini.LookForValue(s, 0, Wide(pKey), value, comment, text);
    std::string where = sFile + " line " + std::to_string(LineOf(ini, s, e)) + ": ";
    if (!Unquote(value, inner))
        return Problem(UINT32(ORBK_ERR_BAD_FORMAT), where + "the " + pKey + " path " + Narrow(value) +
                                                        " needs double quotes around it: " + pKey + "=\"/path\"");
    if (IsEmpty(inner))
        return Problem(UINT32(ORBK_ERR_BAD_FORMAT), where + "the " + pKey + " value names no file");
    sPath = inner;
    return 0;
}

void ReadUpdateSettings(CINI& ini, _HTTP_SERVER_CONFIG* pConfig)
{
    CString16 value, comment, text;
    pConfig->ServerPath = u"";
    pConfig->ServerPort = 443;
    g_UpdateResolvers.clear();
    // Defaults stay when a key is absent: no host gives an empty ServerPath, and no port gives
    // 443.
    if (GetConfig(&ini, "update", "host", value, comment, text) == 0)
        pConfig->ServerPath = value;
    value = u"";
    if (GetConfig(&ini, "update", "port", value, comment, text) == 0 && !IsEmpty(value))
        pConfig->ServerPort = UINT16(value.UDecToValue());
    value = u"";
    if (GetConfig(&ini, "update", "resolvers", value, comment, text) == 0 && !IsEmpty(value)) {
        std::u16string all(value.m_pData, size_t(value.Count()));
        size_t start = 0;
        // The loop runs once more after the last comma, with comma set to the end, so the last
        // item is taken. " a, ,b" gives "a" and "b", since blank items are dropped after their
        // spaces are trimmed.
        while (start <= all.size()) {
            size_t comma = all.find(u',', start);
            if (comma == std::u16string::npos)
                comma = all.size();
            std::u16string item = all.substr(start, comma - start);
            while (!item.empty() && item.front() == u' ')
                item.erase(0, 1);
            while (!item.empty() && item.back() == u' ')
                item.pop_back();
            if (!item.empty())
                g_UpdateResolvers.emplace_back(item.c_str());
            start = comma + 1;
        }
    }
}

}  // namespace

CString16 ConfigFilePath(const _HTTP_SERVER_CONFIG* pConfig)
{
    // A missing WorkPath gives "/config.ini".
    CString16 path = pConfig->WorkPath;
    if (!path.m_pData)
        path = u"";
    path += u"/config.ini";
    return path;
}

UINT32 GetConfig(CINI* pConfig, const char* pSection, const char* pName, CString16& sValue, CString16& sComment,
                 CString16& sSource)
{
    CString16 section = Wide(pSection), name = Wide(pName);
    // Only the first section of that name is searched. A missing section, an empty one or an
    // absent key all answer ORBK_ERR_ELEMENT_NOT_FOUND; a found key answers 0 with sValue set.
    int s = pConfig->LookForSection(0, section, sComment, sSource);
    if (s < 0)
        return ORBK_ERR_ELEMENT_NOT_FOUND;
    if (pConfig->GetEntryCount(s) <= 0)
        return ORBK_ERR_ELEMENT_NOT_FOUND;
    int e = pConfig->LookForValue(s, 0, name, sValue, sComment, sSource);
    return e < 0 ? UINT32(ORBK_ERR_ELEMENT_NOT_FOUND) : 0u;
}

UINT32 LoadConfig(_HTTP_SERVER_CONFIG* pConfig)
{
    s_sConfigProblem.clear();
    CString16 path = ConfigFilePath(pConfig);
    CWide2Show narrow(path);
    std::string file = static_cast<char*>(narrow);
    // A missing file is not made: an empty one would only hide, at the next start, what is wrong.
    struct stat status {};
    if (stat(file.c_str(), &status) != 0)
        return Problem(UINT32(ORBK_ERR_NOT_FOUND), file + " does not exist");
    // The lock object stays alive until LoadConfig returns, past both the read and the parse.
    CConfigFileLock lock(narrow, false);
    std::string bytes, why;
    if (int e = ReadStartFile(file.c_str(), bytes, why))
        return Problem(UINT32(e), file + " cannot be read: " + why);
    CReadINI ini(path, bytes);
    UINT32 result = ini.Parse();
    // ORBK_ERR_BAD_FORMAT from Parse is reported as text that is not UTF-16LE; any other nonzero
    // code is shown as its number.
    if (result == ORBK_ERR_BAD_FORMAT)
        return Problem(result, file + " is not UTF-16LE text");
    if (result)
        return Problem(result, file + " cannot be read (error " + std::to_string(result) + ")");

    CString16 value, comment, text;
    pConfig->Https = 0;
    // Only the value 1 turns HTTPS on; any other value, or no enable line, leaves it off.
    if (GetConfig(&ini, "https", "enable", value, comment, text) == 0 && value.UDecToValue() == 1)
        pConfig->Https = 1;
    if (pConfig->Https) {
        // TLS asked for and not possible stops the start: falling back to plain HTTP would take
        // the password in clear text.
        if (UINT32 r = ReadTlsFile(ini, file, "certfile", pConfig->CertFile))
            return r;
        if (UINT32 r = ReadTlsFile(ini, file, "keyfile", pConfig->KeyFile))
            return r;
    }

    if (GetConfig(&ini, "server", "port", value, comment, text))
        return Missing(file, "server", "port");
    // A port outside 1 to 65535 is refused, never wrapped onto another one.
    UINT32 port = 0;
    // Digits are read up to the first other character, and the loop stops once the value passes
    // 65535, so it cannot overflow. "8080x" gives 8080, "999999" stops at 99999 and is refused,
    // and an empty value gives 0, which is also refused.
    for (const CHAR16* p = value.m_pData; p && *p >= u'0' && *p <= u'9' && port <= 65535; ++p)
        port = port * 10 + UINT32(*p - u'0');
    if (port < 1 || port > 65535) {
        // The entry is looked up again only to put its line in the message.
        int s = ini.LookForSection(0, u"server", comment, text);
        int e = ini.LookForValue(s, 0, u"port", value, comment, text);
        return Problem(UINT32(ORBK_ERR_BAD_FORMAT), file + " line " + std::to_string(LineOf(ini, s, e)) +
                                                        ": the port \"" + Narrow(value) +
                                                        "\" is not a number from 1 to 65535");
    }
    pConfig->Port = UINT16(port);
    // session-period and backup are required, each read as a decimal value.
    if (GetConfig(&ini, "server", "session-period", value, comment, text))
        return Missing(file, "server", "session-period");
    pConfig->SessionPeriod = UINT32(value.UDecToValue());
    if (GetConfig(&ini, "setting", "backup", value, comment, text))
        return Missing(file, "setting", "backup");
    pConfig->Backup = BOOL(UINT32(value.UDecToValue()));

    // The word goes into the page's script: one the web method would refuse stops the start.
    memset(pConfig->Language, 0, sizeof(pConfig->Language));
    // "en" stays when [language] has no charset line.
    strcpy(pConfig->Language, "en");
    if (GetConfig(&ini, "language", "charset", value, comment, text) == 0) {
        std::string word = Narrow(value);
        // Only a word that passes this check is copied into Language by the strcpy below.
        if (!PageWordAllowed(word.c_str())) {
            int s = ini.LookForSection(0, u"language", comment, text);
            int e = ini.LookForValue(s, 0, u"charset", value, comment, text);
            return Problem(UINT32(ORBK_ERR_BAD_FORMAT), file + " line " + std::to_string(LineOf(ini, s, e)) +
                                                            ": the charset \"" + word +
                                                            "\" is not 1 to 15 letters, digits, \"_\" or \"-\"");
        }
        strcpy(pConfig->Language, word.c_str());
    }

    ReadList(ini, file, "attached_devices", "entry", pConfig->AttachDevices);
    ReadList(ini, file, "refuse", "ip", pConfig->RefuseIPs, true);
    ReadList(ini, file, "enable", "ip", pConfig->EnableIPs, true);

    CString16 userSection = Wide("user");
    // Every section named user is visited. One without both a name line and a password line is
    // skipped.
    for (int s = ini.LookForSection(0, userSection, comment, text); s >= 0;
         s = ini.LookForSection(s + 1, userSection, comment, text)) {
        _USER user;
        user.Name = u"";
        user.PasswordMD5 = u"";
        if (ini.LookForValue(s, 0, u"name", user.Name, comment, text) < 0)
            continue;
        if (ini.LookForValue(s, 0, u"password", user.PasswordMD5, comment, text) < 0)
            continue;
        // privilege is read as hexadecimal; the feature numbers are read as decimal.
        if (ini.LookForValue(s, 0, u"privilege", value, comment, text) >= 0)
            user.Privilege = UINT32(value.HexToValue());
        if (ini.LookForValue(s, 0, u"features", value, comment, text) >= 0) {
            // The first item is skipped; up to four follow.
            std::u16string all(value.m_pData ? value.m_pData : u"", size_t(value.Count()));
            // Features start after the first comma: "x,1,2" sets Features[0] to 1 and Features[1]
            // to 2, and a fifth item is not read.
            size_t comma = all.find(u',');
            int index = 0;
            while (comma != std::u16string::npos && index < 4) {
                size_t next = all.find(u',', comma + 1);
                std::u16string item =
                    all.substr(comma + 1, next == std::u16string::npos ? std::u16string::npos : next - comma - 1);
                CString16 item16(item.c_str());
                user.Features[index++] = UINT32(item16.UDecToValue());
                comma = next;
            }
        }
        pConfig->Users.push_back(user);
    }

    ReadUpdateSettings(ini, pConfig);
    // By now only an address pattern that cannot be read can have left a reason behind, and any
    // reason recorded turns the answer into ORBK_ERR_BAD_FORMAT.
    return s_sConfigProblem.empty() ? 0u : UINT32(ORBK_ERR_BAD_FORMAT);
}

// Answers the first reason of the last load, or an empty text after a load that succeeded.
const std::string& ConfigProblem() { return s_sConfigProblem; }
