/*
 * Console commands that edit config.ini: change the listening port, set the admin password as a
 * hash, add or remove address patterns in the refuse and accept lists, and print help. Each
 * editing command first parses its words with CConsoleParameterParser and checks the input, and
 * only then opens the file. CConfigEdit holds the config lock while the file is parsed, edited
 * through CINI and written back. The file is the name in g_sConfigFile, placed under the directory
 * given by a "config_path" word when one is present. The refuse and accept commands share one
 * HandleCommand, and each uses its own static _LIST for the command word, section and messages.
 */
#include "ConsoleCommands.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "ConfigFileLock.h"
#include "INI.h"
#include "Monitor.h"
#include "ParameterParser.h"
#include "PasswordHash.h"
#include "PasswordInput.h"
#include "PortNumber.h"

// ConfigPath uses this bare name as is, or appends it to the "config_path" directory.
CString16 g_sConfigFile("config.ini");

namespace {

// End of input where a password was expected (the system's "end of file" code).
constexpr UINT32 kInputEnded = 38;

// Tries UTF-8 first and falls back to the plain char assignment only for a non-empty text. A null
// pData, or any result still without data, becomes an empty string, so callers can append to it.
CString16 Wide(const char* pText)
{
    CString16 text;
    if (!text.FromUTF8(pText) && pText && *pText)
        text = pText;
    if (!text.m_pData)
        text = u"";
    return text;
}

// A value word: null when the name is absent or its first word has no "=".
char* FindValue(CConsoleParameterParser& parameters, const char* pName)
{
    char* value = nullptr;
    if (!parameters.FindParameter(pName, value))
        return nullptr;
    return value;
}

// For example, config_path=/opt/x gives "/opt/x/config.ini", and with no such word the result is
// plain "config.ini".
CString16 ConfigPath(CConsoleParameterParser& parameters)
{
    char* directory = FindValue(parameters, "config_path");
    if (!directory)
        return g_sConfigFile;
    CString16 path = Wide(directory);
    path += u"/";
    path += g_sConfigFile;
    return path;
}

// One read-modify-write of config.ini, under the lock the server takes for its own.
class CConfigEdit {
public:
    // Members are initialised in declaration order, so m_Narrow exists before m_Lock is built from
    // it, and the lock is taken before the INI model is parsed.
    explicit CConfigEdit(const CString16& path) : m_Narrow(path), m_Lock(m_Narrow, true), m_Ini(path, u"\r\n", u'#') {}
    // 0, 8 when the lock file cannot be had, else the model's parse result.
    UINT32 Open() { return m_Lock.Result() ? UINT32(ORBK_ERR_NO_MEMORY) : m_Ini.Parse(); }
    CINI& Ini() { return m_Ini; }
    UINT32 Write()
    {
        // Prints the notice only when Generate returns 0; any other result goes back to the
        // command unchanged.
        UINT32 result = m_Ini.Generate();
        if (result == 0)
            puts("  Setting changed.");
        return result;
    }

private:
    // This declaration order also sets destruction: m_Ini goes first and m_Lock after it, so the
    // lock is still held while Write runs.
    CWide2Show m_Narrow;
    CConfigFileLock m_Lock;
    CCheckedINI m_Ini;
};

// Searches from section 0 and returns the first section of that name. Only when there is none does
// it insert one with the given comment and header line, so repeated edits never add a duplicate
// section.
int FindOrInsertSection(CINI& ini, const CHAR16* pName, const CHAR16* pComment, const CHAR16* pText)
{
    CString16 comment, text;
    int section = ini.LookForSection(0, pName, comment, text);
    return section >= 0 ? section : ini.InsertSection(pName, pComment, pText);
}

// A null string on either side counts as empty, so an entry with no value matches only an empty
// wanted text.
bool SameText(const CString16& a, const CHAR16* b)
{
    return CString16::Compare(a.m_pData ? a.m_pData : u"", b ? b : u"") == 0;
}

// These lists live at namespace scope because CAddressListCommand keeps only a reference to its
// _LIST, and that reference must outlive every command object.
const CAddressListCommand::_LIST s_RefuseList = {"-refuse", &g_RefuseSection, "refuse",
                                                 "  to set ip which will be refused to access.\n"};
const CAddressListCommand::_LIST s_AcceptList = {"-accept", &g_EnableSection, "accept",
                                                 "  to set ip which will be accepted to access.\n"};

}  // namespace

UINT32 CChangePort::HandleCommand(char** ppWords, int iCount, void* /*pContext*/)
{
    // With no words this returns 1. A missing or bad port word returns ORBK_ERR_INVALID_PARAMETER
    // instead.
    if (iCount <= 0) {
        puts("  Please specify correct parameter.");
        return 1;
    }
    CConsoleParameterParser parameters;
    parameters.Parse(iCount, ppWords);
    UINT16 port = 0;
    if (!ParsePortNumber(FindValue(parameters, "port"), port)) {
        puts("  Invalid port, the port should be an integer from 1 to 65535.");
        return ORBK_ERR_INVALID_PARAMETER;
    }
    // This is printed before the file is opened, so it also appears when the edit then fails.
    printf("  Change work port to %d.\n", int(port));

    CConfigEdit edit(ConfigPath(parameters));
    if (edit.Open()) {
        puts("  configure file broken.");
        return ORBK_ERR_BAD_FORMAT;
    }
    CINI& ini = edit.Ini();
    int section = FindOrInsertSection(ini, u"server", u"#server settings", u"[server]   #server settings");
    CString16 number, line, current, comment, text;
    number.Format(u"%d", int(port));
    int entry = ini.LookForValue(section, 0, u"port", current, comment, text);
    // An existing port entry keeps its place and gets the new value. Otherwise a "port=8080"-style
    // line is added to the section.
    if (entry >= 0) {
        if (!ini.SetEntryValue(section, entry, number))
            return ORBK_ERR_BAD_FORMAT;
    } else {
        line = u"port=";
        line += number;
        if (!ini.InsertEntry(section, u"port", number, u"", line))
            return ORBK_ERR_BAD_FORMAT;
    }
    return edit.Write();
}

void CChangePort::ShowFunction() { puts("-chgport port=newport"); }

void CChangePort::ShowHelp() { puts("  to change the listening port of back-end of Orbisk.\n"); }

UINT32 CHelpInfo::HandleCommand(char** /*ppWords*/, int /*iCount*/, void* /*pContext*/)
{
    puts("  -chgport port");
    puts("    to change listen port of back-end of Orbisk.\n");
    puts("  -chgpass");
    puts("    to change Orbisk login password.\n");
    puts("  -refuse add|remove ip");
    puts("    to modify access refusing ip setting.\n");
    puts("  -accept add|remove ip");
    puts("    to modify access accepting ip setting.\n");
    return 0;
}

void CHelpInfo::ShowFunction() { puts("-help\r"); }

void CHelpInfo::ShowHelp() { puts("    to shoe help information.\n"); }

UINT32 CChangePassword::HandleCommand(char** ppWords, int iCount, void* /*pContext*/)
{
    CConsoleParameterParser parameters;
    parameters.Parse(iCount, ppWords);

    std::string first, second;
    {
        CPasswordInput input(STDIN_FILENO);
        // Loops until both entries match and are non-empty. Cancelling returns 0 and changes
        // nothing, and end of input returns kInputEnded.
        for (;;) {
            printf("Please type new password:");
            fflush(stdout);
            CPasswordInput::EEntry got = input.ReadEntry(first);
            if (got == CPasswordInput::ENTRY_DONE) {
                printf("\nPlease type new password again:");
                fflush(stdout);
                got = input.ReadEntry(second);
            }
            if (got == CPasswordInput::ENTRY_CANCELLED) {
                puts("\n  Operation canceled.");
                return 0;
            }
            if (got == CPasswordInput::ENTRY_ENDED) {
                puts("\n  No password was entered; nothing changed.");
                return kInputEnded;
            }
            printf("\n");
            if (first == second && !first.empty())
                break;
            // An empty second entry asks for a password, and any other mismatch asks for a retry.
            // For example, if the first entry is empty and the second is "x", the retry message is
            // shown.
            puts(second.empty() ? "\nSpecify password, please.\n" : "\nPassword not match, please retry.\n");
        }
    }
    // The login form's password arrives as UTF-8 and is hashed as such; so is this one.
    std::string stored = HashPassword(first.c_str());
    // Both plaintext copies are overwritten once the hash exists, including on the failure path
    // just below.
    std::fill(first.begin(), first.end(), '\0');
    std::fill(second.begin(), second.end(), '\0');
    if (stored.empty()) {
        puts("  The password could not be hashed; nothing changed.");
        return ORBK_ERR_INTERNAL;
    }
    CString16 digest(stored.c_str());

    CConfigEdit edit(ConfigPath(parameters));
    // Unlike the other commands, a failed Open returns its code here without printing a message.
    UINT32 result = edit.Open();
    if (result)
        return result;
    CINI& ini = edit.Ini();
    CString16 value, comment, text;
    int admin = -1;
    // Walks every [user] section in turn and stops at the first whose name entry is exactly
    // "admin".
    for (int s = ini.LookForSection(0, u"user", comment, text); s >= 0;
         s = ini.LookForSection(s + 1, u"user", comment, text)) {
        if (ini.LookForValue(s, 0, u"name", value, comment, text) >= 0 && SameText(value, u"admin")) {
            admin = s;
            break;
        }
    }
    // An admin section without a password entry is treated as a format error, not repaired. When
    // there is no admin at all, a new [user] section gets name=admin and the password line.
    if (admin >= 0) {
        int entry = ini.LookForValue(admin, 0, u"password", value, comment, text);
        if (entry < 0 || !ini.SetEntryValue(admin, entry, digest))
            return ORBK_ERR_BAD_FORMAT;
    } else {
        CString16 line(u"password=");
        line += digest;
        int section = ini.InsertSection(u"user", u"", u"[user]");
        if (section < 0 || !ini.InsertEntry(section, u"name", u"admin", u"", u"name=admin") ||
            !ini.InsertEntry(section, u"password", digest, u"", line))
            return ORBK_ERR_BAD_FORMAT;
    }
    return edit.Write();
}

void CChangePassword::ShowFunction() { puts("-chgpass"); }

void CChangePassword::ShowHelp() { puts("  to change Orbisk login password.\n"); }

UINT32 CAddressListCommand::HandleCommand(char** ppWords, int iCount, void* /*pContext*/)
{
    // Fewer than two words cannot hold both a method and an ip, so this is rejected before
    // parsing.
    if (iCount < 2) {
        puts("  Please specify correct parameter.");
        return ORBK_ERR_INVALID_PARAMETER;
    }
    CConsoleParameterParser parameters;
    parameters.Parse(iCount, ppWords);
    char* ip = FindValue(parameters, "ip");
    std::string input = ip ? ip : "";
    char pattern[16];
    // The ip word is copied into a std::string and parsed from that copy. ParseIP fills pattern
    // with the text that is stored and compared.
    if (!ip || !ParseIP(input.data(), pattern)) {
        puts("  Please specify correct parameter.");
        return ORBK_ERR_INVALID_PARAMETER;
    }
    char* method = FindValue(parameters, "method");
    if (!method) {
        puts("  Method was not specified.");
        return ORBK_ERR_INVALID_PARAMETER;
    }
    bool add = strcmp(method, "add") == 0;
    // Only the exact words "add" and "remove" are accepted; anything else, such as "Add", is an
    // invalid method.
    if (!add && strcmp(method, "remove") != 0) {
        printf("  Invalid method %s.\n", method);
        return ORBK_ERR_INVALID_PARAMETER;
    }

    CConfigEdit edit(ConfigPath(parameters));
    if (edit.Open()) {
        puts("  configure file broken.");
        return ORBK_ERR_BAD_FORMAT;
    }
    CINI& ini = edit.Ini();
    int section = FindOrInsertSection(ini, m_List.Section->Name, m_List.Section->Comment, m_List.Section->Header);
    CString16 wanted(pattern), value, comment, text;
    int found = -1;
    // Finds the first ip entry equal to the parsed pattern. Later duplicates, if any, are not
    // looked at.
    for (int e = ini.LookForValue(section, 0, u"ip", value, comment, text); e >= 0;
         e = ini.LookForValue(section, e + 1, u"ip", value, comment, text)) {
        if (SameText(value, wanted)) {
            found = e;
            break;
        }
    }
    if (add) {
        // Adding a pattern that is already present, or removing one that is absent, prints a note
        // and returns 0 without writing the file.
        if (found >= 0) {
            printf("  specified ip has already been in %s list.\n", m_List.Word);
            return 0;
        }
        printf("  add specified ip to %s list... ", m_List.Word);
        CString16 line(u"ip=");
        line += wanted;
        if (!ini.InsertEntry(section, u"ip", wanted, u"", line)) {
            puts("\n  add specified ip fail.");
            return ORBK_ERR_INTERNAL;
        }
    } else {
        if (found < 0) {
            printf("  specified ip is not in %s list.\n", m_List.Word);
            return 0;
        }
        if (!ini.DeleteEntry(section, found)) {
            puts("\n  remove specified ip fail.");
            return ORBK_ERR_INTERNAL;
        }
    }
    puts("done.");
    return edit.Write();
}

// For the refuse command this prints "-refuse method=add|remove ip=ip".
void CAddressListCommand::ShowFunction() { printf("%s method=add|remove ip=ip\n", m_List.Command); }

void CAddressListCommand::ShowHelp() { puts(m_List.Help); }

// Binds the shared algorithm to the refuse section and messages. CAccept does the same with
// s_AcceptList.
CRefuse::CRefuse() : CAddressListCommand(s_RefuseList) {}

CAccept::CAccept() : CAddressListCommand(s_AcceptList) {}
