// The splitter-driven scanner of LVM text metadata. Each round finds the next splitter character
// and hands it to its handler, which builds nodes from the text before it and picks the current
// node. Every position stays inside the text: the text is read only up to its terminating 0.
#include "InfNode.h"

#include <new>

#include "Log.h"

namespace {

// Source tag used by every log call in this file.
const char* const kSource = "InfImport";

// Line breaks count as blanks, so trimming and skipping also cross line ends.
inline bool IsBlank(CHAR16 c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

inline const CHAR16* SkipBlanks(const CHAR16* p)
{
    while (*p != 0 && IsBlank(*p))
        ++p;
    return p;
}

// The text from p to the last non-blank before s; empty when p is not before s.
CString16 TextBefore(const CHAR16* p, const CHAR16* s)
{
    if (p >= s)
        return CString16();
    const CHAR16* e = s;
    // Only trailing blanks are trimmed: with p on "k" and s on "=" in "key  =", the result is
    // "key". Callers skip leading blanks themselves where they need to.
    while (e > p && IsBlank(e[-1]))
        --e;
    int count = static_cast<int>(e - p);
    return CString16(count + 1, p, count);
}

// Keeps every unit untrimmed; quoted strings pass through here with their quotes.
CString16 TextRange(const CHAR16* from, const CHAR16* to)
{
    if (from >= to)
        return CString16();
    int count = static_cast<int>(to - from);
    return CString16(count + 1, from, count);
}

// The innermost active CStoppedKeyScope on this thread. Scopes chain outward through m_pOuter.
thread_local CStoppedKeyScope* t_StoppedKey = nullptr;

// Splitter lookup for the fixed set: index + 1 for each ASCII splitter, 0 otherwise.
struct _SPLITTER_TABLE {
    UINT8 Index[128];
    _SPLITTER_TABLE()
    {
        for (int i = 0; i < 128; ++i)
            Index[i] = 0;
        // Position i in m_SectionSplitors is stored as i + 1, so 0 can mean "not a splitter". For
        // example, "\\" at position 0 stores 1 and "=" at position 4 stores 5.
        for (int i = 0; CInfNode::m_SectionSplitors[i] != 0; ++i)
            Index[CInfNode::m_SectionSplitors[i]] = static_cast<UINT8>(i + 1);
    }
};

}  // namespace

// The order of the splitters is the index into m_Handles. Positions 1 and 2 are the line breaks,
// and the last four are the closers.
const CHAR16 CInfNode::m_SectionSplitors[17] = u"\\\r\n#=\"'[{(<,>)}]";
// Opening characters that start the name of a holder value such as "[]" or "{}".
const CHAR16 CInfNode::m_SectionMark[5] = u"{[<(";

// Indexed by splitter position. All four closers go to RightSquareBracketHandler, which closes the
// current section whatever bracket it is.
const CInfNode::HANDLER CInfNode::m_Handles[16] = {
    &CInfNode::BackSlashHandler,
    &CInfNode::LineHandler,
    &CInfNode::LineHandler,
    &CInfNode::CommentHandler,
    &CInfNode::EqualHandler,
    &CInfNode::LeftQuotationHandler,
    &CInfNode::LeftSingleQuotationHandler,
    &CInfNode::LeftSquareBracketHandler,
    &CInfNode::LeftBraceHandler,
    &CInfNode::LeftBracketHandler,
    &CInfNode::LeftAngleBracketHandler,
    &CInfNode::CommaHandler,
    &CInfNode::RightSquareBracketHandler,
    &CInfNode::RightSquareBracketHandler,
    &CInfNode::RightSquareBracketHandler,
    &CInfNode::RightSquareBracketHandler,
};

// State for one DispatchTextSetting call. Failed is set on running out of memory or on malformed
// text, and it stops the loop and drops the whole tree.
struct CInfNode::_PARSE_STATE {
    // Position of the previous splitter (not a double quote), or null before the first.
    const CHAR16* Previous = nullptr;
    bool Failed = false;

    CInfNode* Make(const CString16& name)
    {
        CInfNode* node = new (std::nothrow) CInfNode(name);
        if (node == nullptr)
            Failed = true;
        return node;
    }
    // Gives the node a new value node of that name; null when memory runs out.
    CInfNode* AttachValue(CInfNode* node, const CString16& name)
    {
        CInfNode* value = Make(name);
        if (value != nullptr) {
            value->m_pParent = node;
            node->m_pValue = value;
        }
        return value;
    }
    // Returns 0 before the first splitter has been recorded.
    CHAR16 PreviousChar() const { return Previous ? *Previous : 0; }
};

// Finds the first splitter at or after text. It returns 1 with its position and index, or 0 with
// the position on the terminating 0. The table shortcut is taken only when the very
// m_SectionSplitors array is passed, and the check against 128 keeps the table index in range.
int GetPositions(const CHAR16* text, const CHAR16* splitters, const CHAR16** position, int* index)
{
    static const _SPLITTER_TABLE s_Table;
    const CHAR16* p = text;
    if (splitters == CInfNode::m_SectionSplitors) {
        for (; *p != 0; ++p) {
            if (*p < 128 && s_Table.Index[*p] != 0) {
                *position = p;
                *index = s_Table.Index[*p] - 1;
                return 1;
            }
        }
    } else {
        for (; *p != 0; ++p) {
            for (int i = 0; splitters[i] != 0; ++i) {
                if (splitters[i] == *p) {
                    *position = p;
                    *index = i;
                    return 1;
                }
            }
        }
    }
    *position = p;
    return 0;
}

CInfNode::CInfNode() : m_pParent(nullptr), m_pPrevious(nullptr), m_pNext(nullptr), m_pValue(nullptr) {}

CInfNode::CInfNode(const CString16& name)
    : m_pParent(nullptr), m_pPrevious(nullptr), m_pNext(nullptr), m_Name(name), m_pValue(nullptr)
{
}

// Each node owns its children and its value node, so deleting the root frees the whole tree
// recursively.
CInfNode::~CInfNode()
{
    for (CInfNode* child : m_Children)
        delete child;
    m_Children.clear();
    delete m_pValue;
    m_pValue = nullptr;
}

// Appends the child and links it to the previous last child as a sibling; m_Children keeps them in
// text order.
void CInfNode::InsertChild(CInfNode* child)
{
    CInfNode* last = GetLastChild();
    child->m_pParent = this;
    child->m_pPrevious = last;
    child->m_pNext = nullptr;
    if (last != nullptr)
        last->m_pNext = child;
    m_Children.push_back(child);
}

// True when the value is a holder, whose name is the bracket pair, such as "{}".
bool CInfNode::HasSectionValue() const
{
    if (m_pValue == nullptr || m_pValue->m_Name.Empty())
        return false;
    CHAR16 first = m_pValue->m_Name.m_pData[0];
    for (int i = 0; m_SectionMark[i] != 0; ++i) {
        if (m_SectionMark[i] == first)
            return true;
    }
    return false;
}

// Each round finds the next splitter s from p, skips blanks at p, and lets the handler move p and
// s and choose the next current node. s is recorded as Previous after the handler, so it is the
// handler's final s, except on a double quote. A splitter directly before a double-quoted string
// therefore stays visible to the next handler.
CInfNode* CInfNode::DispatchTextSetting(const CHAR16* text)
{
    if (text == nullptr)
        return nullptr;
    CInfNode* root = new (std::nothrow) CInfNode();
    if (root == nullptr)
        return nullptr;
    _PARSE_STATE state;
    CInfNode* current = root;
    const CHAR16* p = text;
    while (*p != 0) {
        const CHAR16* s = nullptr;
        int index = 0;
        // Text after the last splitter never becomes a node. In "a = b" with no final line break,
        // "a" is created but its value is not.
        if (!GetPositions(p, m_SectionSplitors, &s, &index)) {
            LogUnhandled(kSource, 696);
            break;
        }
        if (IsBlank(*p))
            p = SkipBlanks(p);
        current = m_Handles[index](state, current, p, s);
        if (state.Failed || current == nullptr)
            break;
        if (*s != u'"')
            state.Previous = s;
    }
    // A text that stops inside a section is refused whole, so no inner node is ever handed out
    // while the root is lost.
    if (state.Failed || current != root) {
        delete root;
        return nullptr;
    }
    return root;
}

// A backslash outside quotes: the splitter and the position step over it and the character after
// it. p never passes the text's end: it stands at or before s, and s stops at the end.
CInfNode* CInfNode::BackSlashHandler(_PARSE_STATE&, CInfNode* current, const CHAR16*& p, const CHAR16*& s)
{
    ++s;
    ++p;
    if (*s != 0) {
        ++s;
        ++p;
    }
    return current;
}

// Creates the key node marked "="; its value is attached by a later handler that sees "=" as the
// previous splitter. For "size = 4\n", this makes "size", and LineHandler then attaches "4".
CInfNode* CInfNode::EqualHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s)
{
    CString16 key = TextBefore(p, s);
    if (key.Empty()) {
        // "= value" with no key.
        state.Failed = true;
        return current;
    }
    CInfNode* child = state.Make(key);
    if (child == nullptr)
        return current;
    child->m_Mark = u"=";
    current->InsertChild(child);
    p = s + 1;
    return current;
}

// After "=", the text up to the line break becomes the last child's value if it has none, so "x =
// 1\n" gives x the value "1". Otherwise the text becomes a new child marked "\r\n", and the last
// child's mark becomes the previous splitter, or "\r\n" after 0 or a carriage return. In a node
// with no children yet, text before the break makes no node.
CInfNode* CInfNode::LineHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s)
{
    CInfNode* last = current->GetLastChild();
    if (last != nullptr && state.Previous == nullptr) {
        // Only a text that begins with a quoted string gets here.
        state.Failed = true;
        return current;
    }
    if (last != nullptr) {
        CHAR16 previous = state.PreviousChar();
        if (previous != u'=') {
            CString16 text = TextBefore(p, s);
            if (!text.Empty()) {
                if (previous == 0 || previous == u'\r') {
                    last->m_Mark = u"\r\n";
                } else {
                    CHAR16 mark[2] = {previous, 0};
                    last->m_Mark = mark;
                }
                CInfNode* child = state.Make(text);
                if (child == nullptr)
                    return current;
                child->m_Mark = u"\r\n";
                current->InsertChild(child);
            } else {
                last->m_Mark = u"\r\n";
            }
        } else if (last->m_pValue == nullptr) {
            const CHAR16* from = p;
            while (from < s && IsBlank(*from))
                ++from;
            CString16 text = TextBefore(from, s);
            if (text.Empty()) {
                // An assignment with nothing after "=".
                LogUnhandled(kSource, 167);
                state.Failed = true;
                return current;
            }
            if (state.AttachValue(last, text) == nullptr)
                return current;
        }
    }
    // Further blank lines are skipped along with the break, so they take no rounds of their own.
    p = SkipBlanks(s + 1);
    return current;
}

// Scans to the matching quote, stepping over backslash escapes, and keeps the quotes in the stored
// text. After "key =" with no value yet, the string becomes the value; otherwise it becomes a new
// child. p moves past the closing quote while s stays on the opening one.
CInfNode* CInfNode::QuotationHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s,
                                     CHAR16 quote, int assertLine)
{
    if (p != s)
        LogAssert(kSource, assertLine);
    const CHAR16* q = s + 1;
    while (*q != 0 && *q != quote) {
        if (*q == u'\\' && q[1] != 0)
            q += 2;
        else
            ++q;
    }
    if (*q != quote) {
        // The quotation is not closed before the end of the text.
        state.Failed = true;
        return current;
    }
    const CHAR16* end = q + 1;
    CInfNode* last = current->GetLastChild();
    if (last != nullptr && state.Previous == nullptr) {
        state.Failed = true;
        return current;
    }
    if (last != nullptr && state.PreviousChar() == u'=' && last->m_pValue == nullptr) {
        if (state.AttachValue(last, TextRange(s, end)) == nullptr)
            return current;
    } else {
        CInfNode* node = state.Make(TextRange(s, end));
        if (node == nullptr)
            return current;
        current->InsertChild(node);
    }
    p = end;
    return current;
}

CInfNode* CInfNode::LeftQuotationHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s)
{
    return QuotationHandler(state, current, p, s, u'"', 392);
}

CInfNode* CInfNode::LeftSingleQuotationHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p,
                                               const CHAR16*& s)
{
    return QuotationHandler(state, current, p, s, u'\'', 446);
}

// "key = {" makes a value named by the pair under the last child. "name {" at a line start makes a
// child "name" with such a value. In both cases the value becomes the current node, so the items
// inside become its children. The later closer returns to the node that holds "name" or "key".
CInfNode* CInfNode::LeftHolderHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s,
                                      const CHAR16* pair)
{
    const CHAR16* first = nullptr;
    // Previous stands on the splitter itself, so "=" stays put, while a line break is skipped up
    // to the first non-blank. first equal to p therefore means the name starts its own line.
    if (state.Previous != nullptr) {
        first = state.Previous;
        while (first < s && IsBlank(*first))
            ++first;
    }
    CInfNode* last = current->GetLastChild();
    CInfNode* next = nullptr;
    // A key that already has a value keeps it, and the new items go under the key node itself.
    if (first != nullptr && first != p && *first == u'=' && last != nullptr) {
        if (last->m_pValue != nullptr) {
            LogUnhandled(kSource, 348);
            p = s + 1;
            next = last;
        } else {
            next = state.AttachValue(last, CString16(pair));
            if (next == nullptr)
                return current;
            last->m_Mark = u"=";
            p = s + 1;
        }
    } else {
        CString16 name = TextBefore(p, s);
        bool startsLine = first == nullptr || first == p;
        if (name.Empty() || (!startsLine && last == nullptr)) {
            // A section without a name, or an opening bracket after a splitter other than "="
            // in a node that holds nothing yet.
            state.Failed = true;
            return current;
        }
        CInfNode* child = state.Make(name);
        if (child == nullptr)
            return current;
        next = state.AttachValue(child, CString16(pair));
        if (next == nullptr) {
            delete child;
            return current;
        }
        // The " " mark makes GenerateSettingLine write "name {" back.
        if (startsLine)
            child->m_Mark = u" ";
        current->InsertChild(child);
        p = s + 1;
    }
    // Nesting is bounded so that neither the tree's destruction nor its readers recurse without end.
    int depth = 0;
    // Each level adds a named node and its value node, and the root adds one more. One top-level
    // section counts 3, so levels deeper than kMaxDepth fail the parse.
    for (CInfNode* n = next; n != nullptr; n = n->m_pParent)
        ++depth;
    if (depth > 2 * kMaxDepth + 1) {
        LogUnhandled(kSource, 348);
        state.Failed = true;
    }
    return next;
}

CInfNode* CInfNode::LeftSquareBracketHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s)
{
    return LeftHolderHandler(state, current, p, s, u"[]");
}

CInfNode* CInfNode::LeftBraceHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s)
{
    return LeftHolderHandler(state, current, p, s, u"{}");
}

CInfNode* CInfNode::LeftBracketHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s)
{
    return LeftHolderHandler(state, current, p, s, u"()");
}

CInfNode* CInfNode::LeftAngleBracketHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s)
{
    return LeftHolderHandler(state, current, p, s, u"<>");
}

// Unquoted text before the comma becomes a child marked ",". When the text is empty, as after a
// quoted item, the last child takes the "," mark instead. A comma at the end of a line skips to
// the next line, and s lands on the last blank before it, so the next round sees a blank rather
// than "," as its previous splitter.
CInfNode* CInfNode::CommaHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s)
{
    while (p < s && IsBlank(*p))
        ++p;
    CString16 text = TextBefore(p, s);
    CInfNode* last = current->GetLastChild();
    if (!text.Empty()) {
        CInfNode* child = state.Make(text);
        if (child == nullptr)
            return current;
        child->m_Mark = u",";
        current->InsertChild(child);
    } else if (last == nullptr) {
        LogUnhandled(kSource, 297);
        p = s + 1;
        return current;
    } else {
        last->m_Mark = u",";
    }
    const CHAR16* q = s + 1;
    while (*q == u' ' || *q == u'\t')
        ++q;
    if (*q == u'\r' || *q == u'\n') {
        q = SkipBlanks(q);
        p = q;
        s = q - 1;
    } else {
        p = s + 1;
    }
    return current;
}

// Unquoted text before the closer becomes the last item, untrimmed. The current node is a holder
// value, its parent is the named or key node, and the grandparent is the node that holds that one,
// which becomes current again. At the root there is no grandparent, so the parse fails.
CInfNode* CInfNode::RightSquareBracketHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p,
                                              const CHAR16*& s)
{
    if (p < s) {
        CInfNode* child = state.Make(TextRange(p, s));
        if (child == nullptr)
            return current;
        current->InsertChild(child);
    } else if (p > s) {
        LogUnhandled(kSource, 225);
    }
    p = SkipBlanks(s + 1);
    CInfNode* parent = current->m_pParent;
    CInfNode* grand = parent ? parent->m_pParent : nullptr;
    if (grand == nullptr) {
        // A closing bracket with no open section: the text is not well formed.
        LogUnhandled(kSource, 225);
        state.Failed = true;
        return current;
    }
    return grand;
}

// The comment runs from after "#" to the line end, without the break. On its own line it becomes a
// child with an empty name. After "key = text" the text becomes the value and the comment goes on
// the key; after other text it goes on the last child. s then moves onto the line break, or onto
// the last unit when the text ends, so the next round sees that as the previous splitter.
CInfNode* CInfNode::CommentHandler(_PARSE_STATE& state, CInfNode* current, const CHAR16*& p, const CHAR16*& s)
{
    const CHAR16* from = s + 1;
    const CHAR16* end = from;
    while (*end != 0 && *end != u'\r' && *end != u'\n')
        ++end;
    CString16 comment = TextRange(from, end);
    CInfNode* last = current->GetLastChild();
    CHAR16 previous = state.PreviousChar();
    bool appendOwn = false;
    if (last != nullptr && state.Previous == nullptr) {
        state.Failed = true;
        return current;
    }
    if (last == nullptr) {
        // With no children yet, only a comment at the start of the remaining text is kept.
        if (p == s)
            appendOwn = true;
        else
            LogUnhandled(kSource, 503);
    } else if (previous == u'\r' || previous == u'\n') {
        appendOwn = true;
    } else if (previous == u'=') {
        CString16 text = TextBefore(p, s);
        if (last->m_pValue != nullptr) {
            if (!text.Empty())
                LogUnhandled(kSource, 539);
        } else if (text.Empty()) {
            // "key =" followed by a comment and nothing else.
            LogUnhandled(kSource, 532);
            state.Failed = true;
            return current;
        } else if (state.AttachValue(last, text) == nullptr) {
            return current;
        }
        last->m_Comment = comment;
    } else {
        const CHAR16* q = p;
        while (q < s && IsBlank(*q))
            ++q;
        if (!TextBefore(q, s).Empty()) {
            LogUnhandled(kSource, 559);
            last->m_Comment = comment;
        } else {
            appendOwn = true;
        }
    }
    if (appendOwn) {
        CInfNode* child = state.Make(CString16());
        if (child == nullptr)
            return current;
        child->m_Comment = comment;
        current->InsertChild(child);
    }
    current->m_Mark = u"\r\n";
    if (*end != 0) {
        s = end;
        p = SkipBlanks(end + 1);
    } else {
        s = end - 1;
        p = end;
    }
    return current;
}

// For a node named key whose value is a "[...]" list, ORs the Value of every item whose stored
// name, quotes included, equals a word, and returns 1. Any unknown item gives 0 with *mask left at
// 0 and is noted in the innermost stopped-key scope.
int CInfNode::HandleMaskValue(UINT32* mask, CInfNode* node, const CHAR16* key, int count, const _INF_WORD* words)
{
    if (node == nullptr || node->m_pValue == nullptr || !(node->m_Name == key))
        return 0;
    const CString16& value = node->m_pValue->m_Name;
    if (value.Empty() || value.m_pData[0] != u'[')
        return 0;
    *mask = 0;
    UINT32 bits = 0;
    bool unknown = false;
    for (CInfNode* item = node->m_pValue->GetFirstChild(); item != nullptr; item = item->m_pNext) {
        if (item->m_Name.Empty())
            continue;
        bool found = false;
        for (int i = 0; i < count; ++i) {
            if (LVM_META::EqualsAscii(item->m_Name, words[i].Word)) {
                bits |= words[i].Value;
                found = true;
                break;
            }
        }
        if (!found) {
            CStoppedKeyScope::NoteWord(node->m_Name, item->m_Name);
            unknown = true;
        }
    }
    if (unknown)
        return 0;
    *mask = bits;
    return 1;
}

// Maps a single word to its value. An unknown word is noted in the innermost stopped-key scope,
// logged, and yields 0.
UINT32 CInfNode::HandleChosedValue(const CString16& key, const CString16& text, int count, const _INF_WORD* words)
{
    for (int i = 0; i < count; ++i) {
        if (LVM_META::EqualsAscii(text, words[i].Word))
            return words[i].Value;
    }
    CStoppedKeyScope::NoteWord(key, text);
    CString16 record;
    record.Format(u"Found unknown segment token '%s'.\r\n",
                  static_cast<const CHAR16*>(text.m_pData ? text.m_pData : u""));
    LogWrite(LOG_TAG_ERROR, 0, &record);
    return 0;
}

// Writes the node back in the parsed form: depth tabs, name, mark, then the value. A holder with
// children is written as its opening character, a break, the children at depth + 1, and its
// closing character at depth. In "[" lists only the first item is indented, and later ones follow
// the previous "," on the same line.
void CInfNode::GenerateSettingLine(int depth, CString16& out) const
{
    out = u"";
    if (!m_Name.Empty()) {
        for (int i = 0; i < depth; ++i)
            out += u'\t';
        out += m_Name;
    }
    if (m_pValue != nullptr) {
        out += m_Mark;
        const CString16& name = m_pValue->m_Name;
        // A value without children, or with a name shorter than a pair, is written as stored, for
        // example "4" or a quoted string.
        if (m_pValue->m_Children.empty() || name.Count() < 2) {
            out += name;
        } else {
            out += name.m_pData[0];
            out += u"\r\n";
            bool list = name.m_pData[0] == u'[';
            bool firstChild = true;
            for (CInfNode* child : m_pValue->m_Children) {
                CString16 line;
                child->GenerateSettingLine((list && !firstChild) ? 0 : depth + 1, line);
                out += line;
                firstChild = false;
            }
            for (int i = 0; i < depth; ++i)
                out += u'\t';
            out += name.m_pData[1];
        }
        if (!m_Comment.Empty()) {
            out += u'#';
            out += m_Comment;
        }
        out += u"\r\n";
    } else if (!m_Mark.Empty()) {
        out += m_Mark;
        if (!m_Comment.Empty()) {
            out += u'#';
            out += m_Comment;
        }
    } else {
        if (!m_Comment.Empty()) {
            out += u'#';
            out += m_Comment;
        }
        out += u"\r\n";
    }
}

// Writes every top-level child at depth 0 and also logs the whole result.
void CInfNode::GenerateSetting(CString16& out) const
{
    out = u"";
    for (CInfNode* child : m_Children) {
        CString16 line;
        child->GenerateSettingLine(0, line);
        out += line;
    }
    LogWrite(LOG_TAG_INFO, 0, &out);
}

// Exact, case-sensitive, full-length comparison in which each byte is widened as unsigned; a null
// text counts as empty.
bool LVM_META::EqualsAscii(const CString16& text, const char* word)
{
    const int n = text.m_pData ? text.Count() : 0;
    int i = 0;
    for (; word[i] != 0; ++i) {
        if (i >= n || text.m_pData[i] != static_cast<CHAR16>(static_cast<unsigned char>(word[i])))
            return false;
    }
    return i == n;
}

// The constructor pushes this scope as the thread's innermost and the destructor restores the
// outer one. Scopes must therefore end in reverse order of creation, or t_StoppedKey would be left
// pointing at a destroyed scope.
CStoppedKeyScope::CStoppedKeyScope() : m_pOuter(t_StoppedKey) { t_StoppedKey = this; }

CStoppedKeyScope::~CStoppedKeyScope() { t_StoppedKey = m_pOuter; }

// The first note wins, and later notes to the same scope are ignored.
void CStoppedKeyScope::Note(const CString16& key, const CString16* word)
{
    if (m_bStopped)
        return;
    m_bStopped = true;
    m_Key = key;
    m_Word = word ? *word : CString16();
}

// Without an active scope on this thread, nothing is recorded.
void CStoppedKeyScope::NoteKey(const CString16& key)
{
    if (t_StoppedKey)
        t_StoppedKey->Note(key, nullptr);
}

// Only words wrapped in double quotes are recorded, and they are stored without the quotes:
// "\"abc\"" has 5 units and stores the 3 units abc.
void CStoppedKeyScope::NoteWord(const CString16& key, const CString16& quoted)
{
    const int n = quoted.m_pData ? quoted.Count() : 0;
    if (!t_StoppedKey || n < 2 || quoted.m_pData[0] != u'"' || quoted.m_pData[n - 1] != u'"')
        return;
    // An empty word keeps its quotes, so that it still reads as a word.
    const CString16 word = n > 2 ? CString16(n - 1, quoted.m_pData + 1, n - 2) : quoted;
    t_StoppedKey->Note(key, &word);
}
