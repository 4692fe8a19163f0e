/*
 * Loads a UTF-16LE text file of bracketed sections and key=value entries into memory, lets callers
 * look up, edit, add and delete them, and writes the whole file back. Parse opens the file device,
 * reads its bytes, cuts the text into lines and passes each line to HandleLine, which files it
 * under the section or entry parsed last; m_iCurrentSection and m_iCurrentEntry carry that
 * position from line to line. Each item keeps its raw lines in Text, so BuildText reproduces the
 * file unchanged until an edit. Generate needs the device opened by Parse and replaces the file
 * through WriteAll. CCheckedINI rejects byte streams that do not look like UTF-16 text before
 * parsing.
 */
#include "INI.h"

#include "FileDevice.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A null pointer gives an empty string, so the optional arguments of the insert methods may be
// null.
std::u16string ToU16(const CHAR16* p) { return p ? std::u16string(p) : std::u16string(); }

void Assign(CString16& target, const std::u16string& source) { target.Copy(source.c_str(), int(source.size())); }

// Compares case-insensitively, unit by unit, through CString16::Upcase after the lengths match, so
// "Port" equals "PORT" but not "Ports". Callers reject a null b before calling.
bool EqualsI(const std::u16string& a, const CHAR16* b)
{
    size_t n = CString16::GetCount(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (CString16::Upcase(a[i]) != CString16::Upcase(b[i]))
            return false;
    return true;
}

bool EndsWithLineMark(const std::u16string& text)
{
    return !text.empty() && (text.back() == u'\n' || text.back() == u'\r');
}

// Where the comment of a line starts (uLength when it has none): at the first comment character
// that no pair of double quotes holds, so a quoted value such as a path keeps its '#'.
size_t CommentStart(const CHAR16* pLine, size_t uLength, CHAR16 cComment)
{
    // An opening quote with no closing partner is not skipped: scanning goes on after it, so a
    // comment character later on the line still starts a comment.
    for (size_t i = 0; i < uLength; ++i) {
        if (pLine[i] == u'"') {
            size_t close = i + 1;
            while (close < uLength && pLine[close] != u'"')
                ++close;
            if (close < uLength) {
                i = close;
                continue;
            }
        }
        if (pLine[i] == cComment)
            return i;
    }
    return uLength;
}

}  // namespace

// A null path or null line end becomes an empty string. m_LineEnd is appended to every line the
// edit methods create.
CINI::CINI(const CHAR16* pPath, const CHAR16* pLineEnd, CHAR16 cComment)
    : m_cComment(cComment), m_Path(pPath ? pPath : u""), m_LineEnd(pLineEnd ? pLineEnd : u"")
{
}

CINI::~CINI() { CINI::Clear(); }

UINT32 CINI::Create()
{
    // The device is opened for reading and writing. m_bOpen records success and is the flag that
    // Generate checks.
    m_pDevice = CreateFileDevice(m_Path.m_pData, FILE_ACCESS_READ | FILE_ACCESS_WRITE, 0, 1);
    m_bOpen = m_pDevice != nullptr;
    return m_bOpen ? 0u : UINT32(ORBK_ERR_NO_MEMORY);
}

// Clear owns m_pDevice and deletes it. Setting both indices to -1 makes Current return null until
// parsing places a line.
void CINI::Clear()
{
    m_Sections.clear();
    delete m_pDevice;
    m_pDevice = nullptr;
    m_bOpen = false;
    m_iCurrentSection = m_iCurrentEntry = -1;
}

// Appends to bytes rather than replacing them. A read of exactly 8192 bytes loops again, so a file
// whose size is a multiple of 8192 ends with a read of zero bytes.
UINT32 CINI::ReadAll(std::vector<UINT8>& bytes)
{
    if (!m_pDevice)
        return ORBK_ERR_INVALID_HANDLE;
    // Blocks of 8192 bytes until one brings fewer.
    UINT8 block[8192];
    for (;;) {
        unsigned int done = 0;
        unsigned int result = m_pDevice->Read(block, sizeof(block), &done);
        if (result)
            return result;
        bytes.insert(bytes.end(), block, block + done);
        // Data beyond INT_MAX bytes is reported as ORBK_ERR_NO_MEMORY.
        if (bytes.size() > size_t(INT_MAX))
            return ORBK_ERR_NO_MEMORY;
        if (done != sizeof(block))
            return 0;
    }
}

UINT32 CCheckedINI::ReadAll(std::vector<UINT8>& bytes)
{
    UINT32 result = CINI::ReadAll(bytes);
    // The text is checked only after a successful read; a read error is returned as it is.
    return result ? result : CheckText(bytes);
}

// Accepts whole 16-bit little-endian units. After the first zero unit every byte must be zero, and
// non-empty text needs at least one unit below 0x80. Example: bytes 41 00 00 00 give end 1 and
// pass; 41 00 00 00 42 00 fail on the 0x42 byte; 00 30 alone is U+3000, so no unit is below 0x80
// and it fails.
UINT32 CCheckedINI::CheckText(const std::vector<UINT8>& bytes)
{
    if (bytes.size() % 2)
        return ORBK_ERR_BAD_FORMAT;
    size_t units = bytes.size() / 2, end = units;
    bool ascii = false;
    for (size_t i = 0; i < units; ++i) {
        CHAR16 u = CHAR16(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (u == 0) {
            end = i;
            break;
        }
        ascii = ascii || u < 0x80;
    }
    for (size_t i = end * 2; i < bytes.size(); ++i)
        if (bytes[i])
            return ORBK_ERR_BAD_FORMAT;
    if (end > 0 && !ascii)
        return ORBK_ERR_BAD_FORMAT;
    return 0;
}

UINT32 CINI::WriteAll(const std::vector<UINT8>& bytes)
{
    // A reader must never see half a file, and the file holds password digests:
    // write a private temporary file beside it and rename it into place.
    std::string path = m_Path.ToUTF8String();
    // mkostemp replaces the six X with a unique suffix and creates the file. Creating it in the
    // same directory lets rename replace the target in one step. Errors come back as raw errno
    // values, not ORBK codes.
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return UINT32(errno);
    UINT32 result = 0;
    // Restricts the file to owner read and write, whatever the umask is, before any content is
    // written.
    if (fchmod(fd, 0600) != 0)
        result = UINT32(errno);
    size_t done = 0;
    while (!result && done < bytes.size()) {
        // write may store fewer bytes than asked. The loop advances by what was written and
        // retries on EINTR.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = UINT32(errno);
        } else {
            done += size_t(n);
        }
    }
    // The data is flushed before the rename, so the name never points at content that has not
    // reached storage.
    if (!result && fsync(fd) != 0)
        result = UINT32(errno);
    // close runs even after an earlier failure, so the descriptor is released. Its error counts
    // only when nothing failed before.
    if (close(fd) != 0 && !result)
        result = UINT32(errno);
    if (!result && rename(temp.c_str(), path.c_str()) != 0)
        result = UINT32(errno);
    // On any failure the temporary file is removed and the original file is left untouched.
    if (result)
        unlink(temp.c_str());
    return result;
}

UINT32 CINI::Parse()
{
    // Each Parse starts from nothing: earlier sections, edits and the old device are dropped.
    Clear();
    UINT32 result = Create();
    if (result)
        return result;
    std::vector<UINT8> bytes;
    result = ReadAll(bytes);
    if (result) {
        m_Sections.clear();
        return result;
    }
    // Units are read low byte first. An odd final byte is ignored, and decoding stops at the first
    // zero unit, which Generate writes as a terminator.
    size_t units = bytes.size() / 2;
    std::u16string text;
    text.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        CHAR16 u = CHAR16(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (u == 0)
            break;
        text.push_back(u);
    }
    // A line ends at the first CR or LF. CR LF counts as one mark. Example: "a\r\r\nb" gives "a"
    // with "\r", an empty line with "\r\n", then "b" with no mark.
    static const std::u16string sLineMark[3] = {u"\n", u"\r\n", u"\r"};
    static const std::u16string sNoMark;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const std::u16string* mark = &sNoMark;
        size_t next = end;
        if (end < text.size()) {
            if (text[end] == u'\n') {
                mark = &sLineMark[0];
                next = end + 1;
            } else if (end + 1 < text.size() && text[end + 1] == u'\n') {
                mark = &sLineMark[1];
                next = end + 2;
            } else {
                mark = &sLineMark[2];
                next = end + 1;
            }
        }
        // The line's own mark is passed along, so the stored text keeps each original line ending.
        HandleLine(text.data() + pos, end - pos, *mark);
        pos = next;
    }
    return 0;
}

CINI::_ENTRY* CINI::Current()
{
    if (m_iCurrentSection < 0 || size_t(m_iCurrentSection) >= m_Sections.size())
        return nullptr;
    _ENTRY& section = m_Sections[size_t(m_iCurrentSection)];
    // A negative entry index makes the section itself the current item. Lines after a header and
    // before its first entry attach to the section this way.
    if (m_iCurrentEntry < 0)
        return &section;
    if (size_t(m_iCurrentEntry) >= section.Entries.size())
        return nullptr;
    return &section.Entries[size_t(m_iCurrentEntry)];
}

void CINI::Trim(const CHAR16* pText, size_t uLength, size_t& uFirst, size_t& uLast)
{
    // Only spaces and tabs count as blanks.
    uFirst = 0;
    while (uFirst < uLength && (pText[uFirst] == u' ' || pText[uFirst] == u'\t'))
        ++uFirst;
    uLast = uLength;
    while (uLast > uFirst && (pText[uLast - 1] == u' ' || pText[uLast - 1] == u'\t'))
        --uLast;
    // [uFirst, uLast) is the content; empty when uFirst == uLast.
}

void CINI::HandleLine(const CHAR16* pLine, size_t uLength, const std::u16string& sMark)
{
    // Lines before any header go to an unnamed section 0, created on the first line, so BuildText
    // still emits them.
    if (m_Sections.empty()) {
        m_Sections.emplace_back();
        m_iCurrentSection = 0;
        m_iCurrentEntry = -1;
    }
    size_t comment = CommentStart(pLine, uLength, m_cComment);
    // Only the part before the comment is parsed. The whole line is then appended to whichever
    // item is current afterwards, so blank and comment-only lines join the preceding section or
    // entry.
    HandleLineContent(pLine, comment, 0);
    _ENTRY* item = Current();
    if (!item)
        return;
    // Comment gathers the comment part of every line stored with the item, each followed by its
    // mark.
    if (comment < uLength) {
        item->Comment.append(pLine + comment, uLength - comment);
        item->Comment += sMark;
    }
    item->Text.append(pLine, uLength);
    item->Text += sMark;
}

void CINI::HandleLineContent(const CHAR16* pContent, size_t uLength, size_t uOffset)
{
    size_t first, last;
    Trim(pContent, uLength, first, last);
    // Content shorter than two units after trimming creates nothing, and the line joins the
    // previous item.
    if (last - first < 2)
        return;
    // A header needs '[' first and ']' last after trimming. The name inside is trimmed again, so
    // "[ net ]" names the section "net".
    if (pContent[first] == u'[' && pContent[last - 1] == u']') {
        _ENTRY section;
        size_t a, b;
        Trim(pContent + first + 1, last - first - 2, a, b);
        section.Name.assign(pContent + first + 1 + a, b - a);
        m_Sections.push_back(std::move(section));
        m_iCurrentSection = int(m_Sections.size() - 1);
        m_iCurrentEntry = -1;
        return;
    }
    _ENTRY entry;
    size_t equal = last;
    for (size_t i = first; i < last; ++i) {
        if (pContent[i] == u'=') {
            equal = i;
            break;
        }
    }
    // The split needs an '=' that is not the last content unit. Offsets count from the start of
    // the line, where the entry's Text begins. Example with ';' as the comment character: "  port
    // = 80 ; x" has content length 12 and trims to [2,11). '=' is at 7, giving Key "port" at 2 and
    // Value "80" at 9.
    if (equal < last - 1) {
        size_t a, b;
        Trim(pContent + first, equal - first, a, b);
        entry.Key.assign(pContent + first + a, b - a);
        entry.KeyOffset = long(uOffset + first + a);
        Trim(pContent + equal + 1, last - equal - 1, a, b);
        entry.Value.assign(pContent + equal + 1 + a, b - a);
        entry.ValueOffset = long(uOffset + equal + 1 + a);
    } else {
        // With no '=', or only a trailing one, the whole trimmed content is the key and Value
        // stays empty: "debug=" gives Key "debug=".
        entry.Key.assign(pContent + first, last - first);
        entry.KeyOffset = long(uOffset + first);
    }
    // Entries go to the last section, which after a header is the one that header opened.
    _ENTRY& section = m_Sections.back();
    section.Entries.push_back(std::move(entry));
    m_iCurrentSection = int(m_Sections.size() - 1);
    m_iCurrentEntry = int(section.Entries.size() - 1);
}

int CINI::LookForSection(int iStart, const CHAR16* pName, CString16& sComment, CString16& sText)
{
    if (iStart < 0 || size_t(iStart) >= m_Sections.size() || !pName)
        return -1;
    // The search starts at iStart, so passing the previous result plus one finds the next section
    // of the same name. With no match the outputs are left unchanged.
    for (size_t i = size_t(iStart); i < m_Sections.size(); ++i) {
        if (EqualsI(m_Sections[i].Name, pName)) {
            Assign(sComment, m_Sections[i].Comment);
            Assign(sText, m_Sections[i].Text);
            return int(i);
        }
    }
    return -1;
}

int CINI::LookForValue(int iSection, int iStart, const CHAR16* pKey, CString16& sValue, CString16& sComment,
                       CString16& sText)
{
    if (iSection < 0 || size_t(iSection) >= m_Sections.size() || !pKey)
        return -1;
    std::vector<_ENTRY>& entries = m_Sections[size_t(iSection)].Entries;
    if (iStart < 0 || size_t(iStart) >= entries.size())
        return -1;
    // Searches one section only. Passing a previous index plus one finds a repeated key.
    for (size_t i = size_t(iStart); i < entries.size(); ++i) {
        if (EqualsI(entries[i].Key, pKey)) {
            Assign(sValue, entries[i].Value);
            Assign(sComment, entries[i].Comment);
            Assign(sText, entries[i].Text);
            return int(i);
        }
    }
    return -1;
}

int CINI::GetSection(int iSection, CString16& sName, CString16& sComment, CString16& sText)
{
    // Returns 1 on success. An out-of-range index returns 0 and leaves the outputs untouched.
    if (iSection < 0 || size_t(iSection) >= m_Sections.size())
        return 0;
    const _ENTRY& s = m_Sections[size_t(iSection)];
    Assign(sName, s.Name);
    Assign(sComment, s.Comment);
    Assign(sText, s.Text);
    return 1;
}

int CINI::GetEntry(int iSection, int iEntry, CString16& sKey, CString16& sValue, CString16& sComment, CString16& sText)
{
    if (iSection < 0 || size_t(iSection) >= m_Sections.size())
        return 0;
    const std::vector<_ENTRY>& entries = m_Sections[size_t(iSection)].Entries;
    if (iEntry < 0 || size_t(iEntry) >= entries.size())
        return 0;
    const _ENTRY& e = entries[size_t(iEntry)];
    Assign(sKey, e.Key);
    Assign(sValue, e.Value);
    Assign(sComment, e.Comment);
    Assign(sText, e.Text);
    return 1;
}

int CINI::GetEntryCount(int iSection)
{
    // -1 tells a bad section apart from one with zero entries.
    if (iSection < 0 || size_t(iSection) >= m_Sections.size())
        return -1;
    return int(m_Sections[size_t(iSection)].Entries.size());
}

int CINI::SetEntryValue(int iSection, int iEntry, const CHAR16* pValue)
{
    if (iSection < 0 || size_t(iSection) >= m_Sections.size())
        return 0;
    std::vector<_ENTRY>& entries = m_Sections[size_t(iSection)].Entries;
    if (iEntry < 0 || size_t(iEntry) >= entries.size())
        return 0;
    _ENTRY& e = entries[size_t(iEntry)];
    std::u16string value = ToU16(pValue);

    // The stored offsets are used only while the text at them still reads the value or the key.
    bool valueInPlace = !e.Value.empty() && e.ValueOffset >= 0 && size_t(e.ValueOffset) <= e.Text.size() &&
                        e.Text.compare(size_t(e.ValueOffset), e.Value.size(), e.Value) == 0;
    bool keyInPlace = e.KeyOffset >= 0 && size_t(e.KeyOffset) <= e.Text.size() &&
                      e.Text.compare(size_t(e.KeyOffset), e.Key.size(), e.Key) == 0;
    if (valueInPlace) {
        // The value is replaced where it stands; key, spacing, comment and following lines stay.
        e.Text.replace(size_t(e.ValueOffset), e.Value.size(), value);
    } else if (e.Value.empty() && keyInPlace) {
        // key[=] value, then whatever followed the key on its line and after it.
        std::u16string rest = e.Text.substr(size_t(e.KeyOffset) + e.Key.size());
        // Example: Text "debug\n" with Key "debug" at 0 and new value "1" becomes "debug=1\n". A
        // Key of "debug=" gets no second '='.
        std::u16string head = e.Key;
        if (head.empty() || head.back() != u'=')
            head += u'=';
        e.Text = head + value + rest;
        e.KeyOffset = 0;
        e.ValueOffset = long(head.size());
    } else {
        // An entry whose text does not show its value: its own line is rebuilt, nothing else.
        std::u16string head = e.Key;
        if (head.empty() || head.back() != u'=')
            head += u'=';
        std::u16string line = head + value;
        if (!e.Comment.empty()) {
            std::u16string comment = e.Comment;
            while (!comment.empty() && (comment.back() == u'\n' || comment.back() == u'\r'))
                comment.pop_back();
            line += u' ';
            line += comment;
        }
        // The whole old Text is replaced by this single line. The comment is re-attached after a
        // space, and m_LineEnd ends the line.
        e.Text = line + std::u16string(m_LineEnd.m_pData ? m_LineEnd.m_pData : u"");
        e.KeyOffset = 0;
        e.ValueOffset = long(head.size());
    }
    // Value is updated in every branch, so a later call finds it in place.
    e.Value = value;
    return 1;
}

void CINI::SeparateLastLine(int iSection)
{
    // The stored line that the new text will follow must end with a line mark.
    _ENTRY& section = m_Sections[size_t(iSection)];
    // BuildText emits a section's Text and then its entries' texts. The last entry's Text, or the
    // section's own when it has no entries, is therefore what new text follows. iSection is not
    // range-checked here.
    std::u16string& text = section.Entries.empty() ? section.Text : section.Entries.back().Text;
    if (!text.empty() && !EndsWithLineMark(text))
        text += ToU16(m_LineEnd.m_pData);
}

int CINI::InsertSection(const CHAR16* pName, const CHAR16* pComment, const CHAR16* pText)
{
    if (!m_Sections.empty())
        SeparateLastLine(int(m_Sections.size() - 1));
    _ENTRY section;
    section.Name = ToU16(pName);
    section.Comment = ToU16(pComment);
    // Name and header text are stored as given and are not checked against each other. The new
    // section is always last, so its index is the returned size minus one.
    section.Text = ToU16(pText) + ToU16(m_LineEnd.m_pData);
    m_Sections.push_back(std::move(section));
    return int(m_Sections.size() - 1);
}

int CINI::InsertEntry(int iSection, const CHAR16* pKey, const CHAR16* pValue, const CHAR16* pComment,
                      const CHAR16* pText)
{
    if (iSection < 0 || size_t(iSection) >= m_Sections.size())
        return 0;
    SeparateLastLine(iSection);
    _ENTRY entry;
    entry.Key = ToU16(pKey);
    entry.Value = ToU16(pValue);
    entry.Comment = ToU16(pComment);
    entry.Text = ToU16(pText) + ToU16(m_LineEnd.m_pData);
    // Locate key and value in the given line the way Parse would, so later edits stay in place.
    size_t lineLength = 0;
    // Only the first line of the text is probed, and its comment part is excluded, as Parse does.
    while (lineLength < entry.Text.size() && entry.Text[lineLength] != u'\r' && entry.Text[lineLength] != u'\n')
        ++lineLength;
    size_t content = CommentStart(entry.Text.data(), lineLength, m_cComment);
    // HandleLineContent adds to m_Sections or to the last section's entries, whatever iSection is.
    // Counting before and after shows what it added, so that can be removed.
    size_t sectionCount = m_Sections.size();
    size_t entryCount = m_Sections.back().Entries.size();
    HandleLineContent(entry.Text.data(), content, 0);
    if (m_Sections.size() != sectionCount) {
        m_Sections.pop_back();  // the text is a section header: offsets stay unknown
    } else if (m_Sections.back().Entries.size() != entryCount) {
        // HandleLineContent appended a probe entry to the last section: take its offsets and drop it.
        _ENTRY probe = std::move(m_Sections.back().Entries.back());
        m_Sections.back().Entries.pop_back();
        // Offsets are kept only when the probe's key and value equal the ones passed, so they
        // describe the stored Key and Value.
        if (probe.Key == entry.Key && probe.Value == entry.Value) {
            entry.KeyOffset = probe.KeyOffset;
            entry.ValueOffset = probe.ValueOffset;
        }
    }
    // The probe moved the current position, so it is reset and Current returns null.
    m_iCurrentSection = m_iCurrentEntry = -1;
    m_Sections[size_t(iSection)].Entries.push_back(std::move(entry));
    return 1;
}

int CINI::DeleteEntry(int iSection, int iEntry)
{
    if (iSection < 0 || size_t(iSection) >= m_Sections.size())
        return 0;
    std::vector<_ENTRY>& entries = m_Sections[size_t(iSection)].Entries;
    if (iEntry < 0 || size_t(iEntry) >= entries.size())
        return 0;
    // Erasing shifts the indices of later entries down by one.
    entries.erase(entries.begin() + iEntry);
    return 1;
}

int CINI::DeleteSection(int iSection)
{
    if (iSection < 0 || size_t(iSection) >= m_Sections.size())
        return 0;
    // Removes the header's lines, entries and attached lines. Deleting section 0 also removes the
    // lines stored before the first header. Later section indices shift down.
    m_Sections.erase(m_Sections.begin() + iSection);
    return 1;
}

std::u16string CINI::BuildText() const
{
    std::u16string text;
    // Without edits, concatenation gives back the parsed text exactly, because each line kept its
    // own mark.
    for (const _ENTRY& section : m_Sections) {
        text += section.Text;
        for (const _ENTRY& entry : section.Entries)
            text += entry.Text;
    }
    return text;
}

UINT32 CINI::Generate()
{
    // m_bOpen is set only by Create, which Parse calls.
    if (!m_bOpen)
        return ORBK_ERR_NOT_CLAIMED;
    std::u16string text = BuildText();
    std::vector<UINT8> bytes;
    bytes.reserve(text.size() * 2 + 2);
    // Units are written low byte first, matching Parse. The two zero bytes after them form the
    // terminator at which Parse stops.
    for (CHAR16 u : text) {
        bytes.push_back(UINT8(u & 0xFF));
        bytes.push_back(UINT8(u >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return WriteAll(bytes);
}
