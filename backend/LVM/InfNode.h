// CInfNode: a node of parsed LVM text metadata (sections in braces, key = value lines, lists in
// square brackets, quoted strings, "#" comments), and the scanner that builds the tree.
#pragma once

#include <vector>

#include "String16.h"
#include "Types.h"

// One word of a status list or of a choice, with the bit or number it stands for.
struct _INF_WORD {
    const char* Word;
    UINT32 Value;
};

class CInfNode {
public:
    CInfNode();
    explicit CInfNode(const CString16& name);
    ~CInfNode();
    CInfNode(const CInfNode&) = delete;
    CInfNode& operator=(const CInfNode&) = delete;

    // Parses a terminated UTF-16 text into a new tree and answers its root, owned by the caller.
    // Malformed text answers null, so a half-read group is never handed on: brackets that do not
    // close (or close past the top level), nesting deeper than kMaxDepth, a quotation that is not
    // closed, an assignment or section without a key or a value, a text that begins with a quoted
    // string, or an opening bracket where no key can stand. Null also when memory runs out.
    static CInfNode* DispatchTextSetting(const CHAR16* text);

    CInfNode* GetLastChild() const { return m_Children.empty() ? nullptr : m_Children.back(); }
    CInfNode* GetFirstChild() const { return m_Children.empty() ? nullptr : m_Children.front(); }
    // Appends a node to the children, after the previous last child.
    void InsertChild(CInfNode* child);

    const CString16& GetName() const { return m_Name; }
    CInfNode* GetValue() const { return m_pValue; }
    CInfNode* GetNext() const { return m_pNext; }
    CInfNode* GetPrevious() const { return m_pPrevious; }
    CInfNode* GetParent() const { return m_pParent; }
    const std::vector<CInfNode*>& GetChildren() const { return m_Children; }
    const CString16& GetMark() const { return m_Mark; }
    const CString16& GetComment() const { return m_Comment; }
    // The value's first entry: the first child of the value node, or null.
    CInfNode* GetValueFirstChild() const { return m_pValue ? m_pValue->GetFirstChild() : nullptr; }
    // The value text, or null when the node has no value.
    const CString16* GetValueText() const { return m_pValue ? &m_pValue->m_Name : nullptr; }
    // True when the value node's name begins with one of the opening brackets "{[<(".
    bool HasSectionValue() const;

    // Reads a list of words into a mask: 1 when every item is a known word (mask = OR of their
    // bits, 0 for an empty list); 0 when the node is not that key with a list value or an item
    // is unknown (mask left 0 in that case; a quoted word noted as the reading's stop).
    static int HandleMaskValue(UINT32* mask, CInfNode* node, const CHAR16* key, int count, const _INF_WORD* words);
    // The number of the first word equal to the text, or 0 (logged) when none is; a quoted text
    // then is noted as the reading's stop at the key.
    static UINT32 HandleChosedValue(const CString16& key, const CString16& text, int count, const _INF_WORD* words);

    // Writes the children back as text (to the log as well); no part of the system needs it.
    void GenerateSetting(CString16& out) const;
    void GenerateSettingLine(int depth, CString16& out) const;

    // Nesting deeper than this is refused; LVM's own texts nest five or six levels.
    static constexpr int kMaxDepth = 64;

    static const CHAR16 m_SectionSplitors[17];
    static const CHAR16 m_SectionMark[5];

private:
    struct _PARSE_STATE;
    typedef CInfNode* (*HANDLER)(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s);
    static const HANDLER m_Handles[16];

    static CInfNode* BackSlashHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s);
    static CInfNode* LineHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s);
    static CInfNode* CommentHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s);
    static CInfNode* EqualHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s);
    static CInfNode* LeftQuotationHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s);
    static CInfNode* LeftSingleQuotationHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p,
                                                const CHAR16*& s);
    static CInfNode* LeftSquareBracketHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p,
                                              const CHAR16*& s);
    static CInfNode* LeftBraceHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s);
    static CInfNode* LeftBracketHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s);
    static CInfNode* LeftAngleBracketHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p,
                                             const CHAR16*& s);
    static CInfNode* CommaHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s);
    static CInfNode* RightSquareBracketHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p,
                                               const CHAR16*& s);
    static CInfNode* LeftHolderHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s,
                                       const CHAR16* pair);
    static CInfNode* QuotationHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s,
                                      CHAR16 quote, int assertLine);

    CInfNode* m_pParent;
    CInfNode* m_pPrevious;
    CInfNode* m_pNext;
    CString16 m_Name;
    CInfNode* m_pValue;
    std::vector<CInfNode*> m_Children;
    CString16 m_Mark;
    CString16 m_Comment;
};

// Finds the first splitter at or after text: writes its position and its index in the set and
// answers 1; with none left writes the position of the terminating 0 and answers 0.
int GetPositions(const CHAR16* text, const CHAR16* splitters, const CHAR16** position, int* index);

namespace LVM_META {
// True when the text is exactly the ASCII word.
bool EqualsAscii(const CString16& text, const char* word);
}  // namespace LVM_META

// Where the reading of a group stopped: at a key the reader does not know, or at a word of a known
// key (a status or flags word, a segment type) it does not know. lvm2 passes over neither, so what
// was read before is not the group. The first stop noted while a scope lives on the thread is kept
// in the innermost scope; with none, nothing is kept.
class CStoppedKeyScope {
public:
    CStoppedKeyScope();
    ~CStoppedKeyScope();
    CStoppedKeyScope(const CStoppedKeyScope&) = delete;
    CStoppedKeyScope& operator=(const CStoppedKeyScope&) = delete;
    bool Stopped() const { return m_bStopped; }
    // The key as the text names it; at a word, the word without its quotes (empty at a key).
    const CString16& Key() const { return m_Key; }
    const CString16& Word() const { return m_Word; }

    static void NoteKey(const CString16& key);
    // The quoted text is the word; a text that is not quoted is a value no reading takes, not a word.
    static void NoteWord(const CString16& key, const CString16& quoted);

private:
    void Note(const CString16& key, const CString16* word);

    CStoppedKeyScope* m_pOuter;
    bool m_bStopped = false;
    CString16 m_Key;
    CString16 m_Word;
};
