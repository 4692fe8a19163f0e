// CINI: a 16-bit (UTF-16LE) INI file held as sections and entries that keep every raw line,
// so an edit rewrites only the edited entry and the rest of the file comes back byte for byte.
// Shared by orbkserver and orbkconsole; the source is server/INI.cpp.
#pragma once

#include <string>
#include <vector>

#include "String16.h"
#include "Types.h"

class IFileDevice;

class CINI {
public:
    struct _ENTRY {
        std::u16string Name;     // section name (trimmed); empty for the head section and entries
        std::u16string Key;      // entry key; empty for sections
        std::u16string Value;    // entry value; holds the comment character only between double quotes
        std::u16string Text;     // raw lines as read, end marks included
        std::u16string Comment;  // comment parts of the lines in Text
        std::vector<_ENTRY> Entries;
        // Where Value (or, for an empty value, Key) starts inside Text; -1 when unknown.
        long ValueOffset = -1;
        long KeyOffset = -1;
    };

    CINI(const CHAR16* pPath, const CHAR16* pLineEnd, CHAR16 cComment);
    virtual ~CINI();
    CINI(const CINI&) = delete;
    CINI& operator=(const CINI&) = delete;

    // Opens the file as the model's device (a missing one is created empty, mode 0600):
    // 0, or 8 when it cannot be had.
    virtual UINT32 Create();
    // Drops every section; the file is closed.
    virtual void Clear();

    UINT32 Parse();
    int LookForSection(int iStart, const CHAR16* pName, CString16& sComment, CString16& sText);
    int LookForValue(int iSection, int iStart, const CHAR16* pKey, CString16& sValue, CString16& sComment,
                     CString16& sText);
    int GetSection(int iSection, CString16& sName, CString16& sComment, CString16& sText);
    int GetEntry(int iSection, int iEntry, CString16& sKey, CString16& sValue, CString16& sComment, CString16& sText);
    int GetSetting(int iSection, int iEntry, CString16& sKey, CString16& sValue, CString16& sComment, CString16& sText)
    {
        return GetEntry(iSection, iEntry, sKey, sValue, sComment, sText);
    }
    int GetSectionCount() { return int(m_Sections.size()); }
    int GetEntryCount(int iSection);
    int SetEntryValue(int iSection, int iEntry, const CHAR16* pValue);
    int InsertSection(const CHAR16* pName, const CHAR16* pComment, const CHAR16* pText);
    int InsertEntry(int iSection, const CHAR16* pKey, const CHAR16* pValue, const CHAR16* pComment,
                    const CHAR16* pText);
    int DeleteEntry(int iSection, int iEntry);
    int DeleteSection(int iSection);
    // Writes the model back: 0, 17 without a parsed file, else the error number of the write.
    UINT32 Generate();

    // The whole text Generate would write (without its final zero unit).
    std::u16string BuildText() const;

protected:
    // Reads the device from its access pointer to the end: 0 or the device's error code.
    virtual UINT32 ReadAll(std::vector<UINT8>& bytes);
    // Replaces the file's contents: 0 or an error number.
    virtual UINT32 WriteAll(const std::vector<UINT8>& bytes);

    void HandleLine(const CHAR16* pLine, size_t uLength, const std::u16string& sMark);
    void HandleLineContent(const CHAR16* pContent, size_t uLength, size_t uOffset);
    static void Trim(const CHAR16* pText, size_t uLength, size_t& uFirst, size_t& uLast);
    _ENTRY* Current();
    void SeparateLastLine(int iSection);

    IFileDevice* m_pDevice = nullptr;  // the file read by Parse; owned by the model
    bool m_bOpen = false;              // Create succeeded: Generate has somewhere to write
    CHAR16 m_cComment;
    CString16 m_Path;
    CString16 m_LineEnd;
    std::vector<_ENTRY> m_Sections;
    // Current item while parsing: section index and entry index (-1: the section itself).
    int m_iCurrentSection = -1;
    int m_iCurrentEntry = -1;
};

// The model that refuses, as a parse failure (11), a file it could not write back as it was read:
// an odd byte count, bytes after the terminating zero unit, or text that is not UTF-16LE (no unit
// in the ASCII range, as in a file saved as UTF-8).
class CCheckedINI : public CINI {
public:
    using CINI::CINI;

protected:
    UINT32 ReadAll(std::vector<UINT8>& bytes) override;
    // 0 when the bytes are such a file's, else 11.
    static UINT32 CheckText(const std::vector<UINT8>& bytes);
};

// The same model over a device the caller already holds; the model takes it over at Parse
// (and releases it when destroyed) and writes back through it.
class CMemoryINI : public CINI {
public:
    CMemoryINI(IFileDevice* pDevice, const CHAR16* pLineEnd, CHAR16 cComment);
    UINT32 Create() override;
    // Drops every section; the device stays open.
    void Clear() override;

protected:
    UINT32 WriteAll(const std::vector<UINT8>& bytes) override;

    IFileDevice* m_pSourceDevice;
};
