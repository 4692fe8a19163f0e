/*
 * Implements the config.ini writers on top of CConfigEdit. CConfigEdit takes the exclusive lock,
 * parses the file into a CINI model and holds the lock until it is destroyed. Each writer builds
 * one edit, finds the section and entry, changes the model and calls Generate to write the file
 * back, so the whole read-modify-write happens under the lock. List writers go through EditList,
 * which appends a "key=value" line, or changes or deletes the indexed line after checking that it
 * still holds the caller's value.
 */
#include "ConfigWriters.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "AddressPattern.h"
#include "ConfigFileLock.h"
#include "INI.h"
#include "Monitor.h"
#include "ServerLog.h"

namespace {

// One edit of config.ini: the model of "<work path>/config.ini" under the shared file lock.
class CConfigEdit {
public:
    explicit CConfigEdit(const CString16& sWorkPath)
    {
        m_Path = sWorkPath.m_pData ? sWorkPath : CString16(u"");
        m_Path += u"/config.ini";
        CWide2Show narrow(m_Path);
        m_pLock = std::make_unique<CConfigFileLock>(narrow, true, kConfigLockWaitMilliseconds);
        m_uResult = m_pLock->Result();
        // A lock still held elsewhere after the wait shows up as EWOULDBLOCK and is reported as
        // kConfigBusy; any other errno passes through unchanged.
        if (m_uResult == EWOULDBLOCK)
            m_uResult = kConfigBusy;
        // On any failure the model is never built, so Model() must not be called; every writer
        // returns before reaching it.
        if (m_uResult)
            return;
        m_pModel = std::make_unique<CINI>(m_Path, u"\r\n", u'#');
        m_uResult = m_pModel->Parse();
    }
    UINT32 Result() const { return m_uResult; }
    CINI& Model() { return *m_pModel; }

    int Section(const char16_t* pName)
    {
        CString16 comment, text;
        return m_pModel->LookForSection(0, pName, comment, text);
    }
    // The section, inserted at the end of the file when missing.
    int SectionOrNew(const char16_t* pName, const char16_t* pComment, const char16_t* pHeader)
    {
        int s = Section(pName);
        return s >= 0 ? s : m_pModel->InsertSection(pName, pComment, pHeader);
    }
    int Entry(int iSection, const char16_t* pKey)
    {
        CString16 value, comment, text;
        return m_pModel->LookForValue(iSection, 0, pKey, value, comment, text);
    }
    // The entry index of the k-th line with the key in the section, or -1; its value in sValue.
    int NthEntry(int iSection, const char16_t* pKey, int k, CString16& sValue)
    {
        if (k < 0)
            return -1;
        CString16 comment, text;
        int position = 0;
        for (int found = 0;; ++found) {
            // Example for k = 2: the lookups start at position 0, then one past each hit, and the
            // third hit is returned; with fewer hits, the failing lookup's -1 is returned.
            int e = m_pModel->LookForValue(iSection, position, pKey, sValue, comment, text);
            if (e < 0 || found == k)
                return e;
            position = e + 1;
        }
    }
    // An edit the model refused: nothing is written.
    UINT32 Refused()
    {
        SERVER_ASSERT_FAIL();
        return ORBK_ERR_BAD_FORMAT;
    }
    UINT32 Write() { return m_pModel->Generate(); }

private:
    CString16 m_Path;
    std::unique_ptr<CConfigFileLock> m_pLock;
    // Declared after m_pLock, the model is destroyed first, so nothing of it outlives the lock.
    std::unique_ptr<CINI> m_pModel;
    UINT32 m_uResult = 0;
};

// Sets one key of the first section of that name.
UINT32 SetValue(const CString16& sWorkPath, const char16_t* pSection, const char16_t* pKey, const CHAR16* pValue)
{
    CConfigEdit edit(sWorkPath);
    if (edit.Result())
        return edit.Result();
    int s = edit.Section(pSection);
    if (s < 0)
        return ORBK_ERR_BAD_FORMAT;
    int e = edit.Entry(s, pKey);
    // A missing section or key is an error here; SetValue never inserts them, unlike
    // ChangeLanguage.
    if (e < 0)
        return ORBK_ERR_BAD_FORMAT;
    if (!edit.Model().SetEntryValue(s, e, pValue))
        return edit.Refused();
    return edit.Write();
}

// Modify, append or delete the k-th line of a key in a section; a line to modify or delete must
// still hold pCurrent.
int EditList(CConfigEdit& edit, int iSection, const char16_t* pKey, const CString16& sValue, int iIndex, int iMethod,
             const CHAR16* pCurrent)
{
    CINI& model = edit.Model();
    if (iMethod == kListAppend) {
        CString16 line(pKey);
        line += u"=";
        line += sValue;
        // For key "ip" and value "10.0.0.*", the line written is "ip=10.0.0.*".
        return model.InsertEntry(iSection, pKey, sValue.m_pData, u"", line.m_pData);
    }
    // Any other method yields 0, which callers turn into Refused; UpdateIP filters such methods
    // out before reaching this point.
    if (iMethod != kListModify && iMethod != kListDelete)
        return 0;
    CString16 held;
    int e = edit.NthEntry(iSection, pKey, iIndex, held);
    // When the file's line at that index no longer equals pCurrent (compared as text, with a
    // missing value taken as empty), nothing changes and 0 is returned.
    if (e < 0 || !pCurrent || CString16::Compare(held.m_pData ? held.m_pData : u"", pCurrent) != 0)
        return 0;
    return iMethod == kListModify ? model.SetEntryValue(iSection, e, sValue.m_pData) : model.DeleteEntry(iSection, e);
}

}  // namespace

UINT32 ChangePort(UINT16 uPort, const CString16& sWorkPath)
{
    CString16 value;
    value.Format(u"%d", int(uPort));
    return SetValue(sWorkPath, u"server", u"port", value.m_pData);
}

UINT32 ChangeBackupSetting(BOOL bSetting, const CString16& sWorkPath)
{
    return SetValue(sWorkPath, u"setting", u"backup", bSetting ? u"1" : u"0");
}

UINT32 ChangePassword(const CHAR16* pAccount, const CHAR16* pPassword, const CString16& sWorkPath)
{
    CConfigEdit edit(sWorkPath);
    if (edit.Result())
        return edit.Result();
    CINI& model = edit.Model();
    CString16 comment, text, name;
    CString16 account(pAccount);
    for (int s = model.LookForSection(0, u"user", comment, text); s >= 0;
         s = model.LookForSection(s + 1, u"user", comment, text)) {
        // Sections without a "name", or with another account, are skipped. The first match
        // decides, so a matching user that lacks "password" fails even if a later one has it.
        if (model.LookForValue(s, 0, u"name", name, comment, text) < 0 || !(name == account))
            continue;
        int e = edit.Entry(s, u"password");
        if (e < 0)
            return ORBK_ERR_BAD_FORMAT;
        if (!model.SetEntryValue(s, e, pPassword))
            return edit.Refused();
        return edit.Write();
    }
    return ORBK_ERR_BAD_FORMAT;
}

UINT32 UpdateIP(const CString16& sIP, int iList, int iIndex, int iMethod, const CHAR16* pWorkPath,
                const CHAR16* pCurrent)
{
    // The braces keep this a variable definition rather than a function declaration.
    CConfigEdit edit{CString16(pWorkPath)};
    if (edit.Result())
        return edit.Result();
    bool known = iMethod == kListModify || iMethod == kListAppend || iMethod == kListDelete;
    // With an unknown method the file is still locked, parsed and written back unchanged.
    if (!known)
        return edit.Write();
    const _ADDRESS_SECTION& list = iList ? g_RefuseSection : g_EnableSection;
    int s = edit.SectionOrNew(list.Name, list.Comment, list.Header);
    if (!EditList(edit, s, u"ip", sIP, iIndex, iMethod, pCurrent))
        return edit.Refused();
    return edit.Write();
}

UINT32 ChangeLanguage(const char* pLanguage, const CString16& sWorkPath)
{
    CConfigEdit edit(sWorkPath);
    if (edit.Result())
        return edit.Result();
    CINI& model = edit.Model();
    CString16 language(pLanguage ? pLanguage : "");
    int s = edit.SectionOrNew(u"language", u"#the language set", u"[language]\t#the language set");
    int e = edit.Entry(s, u"charset");
    if (e < 0) {
        CString16 line(u"charset=");
        line += language;
        if (!model.InsertEntry(s, u"charset", language.m_pData, u"", line.m_pData))
            return edit.Refused();
    } else if (!model.SetEntryValue(s, e, language.m_pData)) {
        return edit.Refused();
    }
    return edit.Write();
}

UINT32 UpdateAttachDevice(const CString16& sDeviceName, int iIndex, int iMethod, const CHAR16* pWorkPath,
                          const CHAR16* pCurrent)
{
    // Unlike UpdateIP, an unknown method is rejected before the file is locked or read.
    if (iMethod != kListModify && iMethod != kListAppend && iMethod != kListDelete)
        return ORBK_ERR_INVALID_PARAMETER;
    CConfigEdit edit{CString16(pWorkPath)};
    if (edit.Result())
        return edit.Result();
    int s = edit.SectionOrNew(u"attached_devices", u"#attached devices such as the encrypted device",
                              u"[attached_devices]    #attached devices such as the encrypted device");
    if (!EditList(edit, s, u"entry", sDeviceName, iIndex, iMethod, pCurrent))
        return edit.Refused();
    return edit.Write();
}
