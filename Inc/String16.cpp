// CString16: construction, assignment, concatenation, comparison, search, splitting and numbers.
// Buffers come from malloc/realloc (the runtime's allocator is malloc-based as well), so growth can be
// exact in capacity and still extend in place when the allocator can.
#include "String16.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "String16Assert.h"

// Routes every assertion in this file to the log with the tag and number the caller passes; the
// code after each call still clamps its input instead of counting on the assertion to stop it.
void String16Assert(const char* source, int line) { LogAssert(source, line); }

namespace {

// A request of 0 or below becomes 1 unit, so there is always room for a terminator. The result may
// be null, and every caller checks it before writing.
CHAR16* AllocateUnits(int units)
{
    if (units < 1)
        units = 1;
    return static_cast<CHAR16*>(malloc(static_cast<size_t>(units) * sizeof(CHAR16)));
}

// Units before the first 0 unit, looking at no more than limit units.
int BoundedCount(const CHAR16* text, int limit)
{
    // A null text counts as 0. With limit 3 and "abcd", the walk stops at 3 without reading the
    // 'd'.
    int n = 0;
    if (text)
        while (n < limit && text[n] != 0)
            ++n;
    return n;
}

// Compares integer addresses: true only when p lies within the first units units of buffer.
// operator+= uses it to find text that realloc may move.
bool PointsInto(const void* p, const CHAR16* buffer, int units)
{
    if (!p || !buffer)
        return false;
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(buffer);
    return a >= b && a < b + static_cast<uintptr_t>(units) * sizeof(CHAR16);
}

}  // namespace

// ---------------------------------------------------------------- construction and release

CString16::CString16() : m_pData(AllocateUnits(1)), m_iMaxSize(0), m_iSize(0)
{
    // A failed allocation leaves a null buffer with capacity 0; Empty, Compare and operator+=
    // treat that state as the empty text.
    if (m_pData) {
        m_pData[0] = 0;
        m_iMaxSize = 1;
    }
}

CString16::CString16(const CHAR16* text) : m_pData(nullptr), m_iMaxSize(0), m_iSize(0)
{
    // A null text leaves the buffer null instead of allocating an empty one.
    if (!text)
        return;
    // Capacity is exact: "abc" gives 4 units, three of text and one terminator.
    int length = GetCount(text);
    m_pData = AllocateUnits(length + 1);
    if (!m_pData)
        return;
    memcpy(m_pData, text, static_cast<size_t>(length) * sizeof(CHAR16));
    m_pData[length] = 0;
    m_iMaxSize = length + 1;
    m_iSize = length;
}

CString16::CString16(CHAR16* text) : CString16(static_cast<const CHAR16*>(text)) {}

CString16::CString16(int capacity, const CHAR16* source) : m_pData(nullptr), m_iMaxSize(0), m_iSize(0)
{
    if (capacity < 1)
        capacity = 1;
    m_pData = AllocateUnits(capacity);
    if (!m_pData)
        return;
    // Copies at most capacity - 1 units: capacity 4 with source "abcdef" keeps "abc", and a null
    // source gives the empty text.
    int length = BoundedCount(source, capacity - 1);
    if (length)
        memcpy(m_pData, source, static_cast<size_t>(length) * sizeof(CHAR16));
    m_pData[length] = 0;
    m_iMaxSize = capacity;
    m_iSize = length;
}

CString16::CString16(int capacity, const CHAR16* source, int count) : m_pData(nullptr), m_iMaxSize(0), m_iSize(0)
{
    // Asserts only when count exceeds capacity; a count equal to capacity passes this check and is
    // then cut to capacity - 1 below.
    if (capacity < count)
        String16Assert("String16", 101);
    if (capacity < 1)
        capacity = 1;
    // Never write past the room, whatever was asked.
    if (count > capacity - 1)
        count = capacity - 1;
    // A negative count or a null source yields the empty text, still at the requested capacity.
    if (count < 0 || !source)
        count = 0;
    m_pData = AllocateUnits(capacity);
    if (!m_pData)
        return;
    if (count)
        memcpy(m_pData, source, static_cast<size_t>(count) * sizeof(CHAR16));
    m_pData[count] = 0;
    m_iMaxSize = capacity;
    m_iSize = count;
}

// Copies up to the other's terminator, not its stored length, into an exact-capacity buffer; a
// null buffer on the other side becomes an allocated empty text.
CString16::CString16(const CString16& other) : CString16(other.m_pData ? other.m_pData : u"") {}

CString16::CString16(const char* text) : m_pData(nullptr), m_iMaxSize(0), m_iSize(0)
{
    // strnlen bounds the scan, so length + 1 cannot overflow int.
    int length = text ? static_cast<int>(strnlen(text, 0x7FFFFFFE)) : 0;
    InitializeANSI(length + 1, text, length);
}

CString16::CString16(int capacity, const char* text) : m_pData(nullptr), m_iMaxSize(0), m_iSize(0)
{
    // The room is capacity - 1 bytes: capacity 5 converts at most 4 bytes, and a capacity of 0 or
    // less converts none.
    int room = capacity < 1 ? 0 : capacity - 1;
    int length = text ? static_cast<int>(strnlen(text, static_cast<size_t>(room))) : 0;
    InitializeANSI(capacity, text, length);
}

CString16::CString16(int capacity, const char* text, int count) : m_pData(nullptr), m_iMaxSize(0), m_iSize(0)
{
    if (count >= capacity)
        String16Assert("String16", 114);
    InitializeANSI(capacity, text, count);
}

void CString16::InitializeANSI(int capacity, const char* text, int count)
{
    // Frees any buffer already held, so this call also re-initializes a live string.
    Clear();
    if (count >= capacity)
        String16Assert("String16", 124);
    // Counts only the bytes actually present within count, so a zero byte inside the range
    // shortens what is converted.
    int available = (text && count > 0) ? static_cast<int>(strnlen(text, static_cast<size_t>(count))) : 0;
    // Example: count 10 with "abc" gives available 3, asserts, and count is cut to 3 below.
    if (count > 0 && available < count)
        String16Assert("String16", 125);
    if (capacity < 1)
        capacity = 1;
    // Clamp to the room and to the bytes that are really there.
    if (count > capacity - 1)
        count = capacity - 1;
    if (count > available)
        count = available;
    if (count < 0)
        count = 0;
    m_pData = AllocateUnits(capacity);
    if (!m_pData)
        return;
    m_iMaxSize = capacity;
    // Per the converter's contract, count bytes give at most count units, and capacity is at least
    // count + 1, so the terminator at index units still fits.
    int units = count ? ANSIString2Unicode16String(text, count, m_pData) : 0;
    m_pData[units] = 0;
    m_iSize = units;
}

CString16::~CString16() { Clear(); }

void CString16::Clear()
{
    // Leaves the null, zero-capacity state that the constructors also start from.
    free(m_pData);
    m_pData = nullptr;
    m_iMaxSize = 0;
    m_iSize = 0;
}

// Releases a buffer with the same allocator this class uses for its own buffers.
void CString16::FreeInternalBuffer(CHAR16* buffer) { free(buffer); }

// ---------------------------------------------------------------- assignment and concatenation

void CString16::Copy(const CHAR16* source, int count)
{
    // A negative count or a null source assigns the empty text.
    if (count < 0 || !source)
        count = 0;
    // Reuses the buffer when the text plus its terminator fits; capacity never shrinks here.
    if (count < m_iMaxSize && m_pData) {
        // The source may lie in our own buffer (self-assignment, a tail of ourselves).
        if (count)
            memmove(m_pData, source, static_cast<size_t>(count) * sizeof(CHAR16));
        m_pData[count] = 0;
        m_iSize = count;
        return;
    }
    // The new buffer is filled before the old one is freed, so a failed allocation leaves the old
    // text unchanged.
    CHAR16* fresh = AllocateUnits(count + 1);
    if (!fresh)
        return;
    if (count)
        memcpy(fresh, source, static_cast<size_t>(count) * sizeof(CHAR16));
    fresh[count] = 0;
    free(m_pData);
    m_pData = fresh;
    m_iMaxSize = count + 1;
    m_iSize = count;
}

CString16& CString16::operator=(const CString16& other)
{
    // Self-assignment is skipped. The stored length is used, not the terminator, and a null buffer
    // on the other side assigns the empty text.
    if (this != &other)
        Copy(other.m_pData, other.m_pData ? other.m_iSize : 0);
    return *this;
}

CString16& CString16::operator=(const CHAR16* text)
{
    // The length is counted up to the terminator, with no bound.
    Copy(text, GetCount(text));
    return *this;
}

CString16& CString16::operator=(char* text)
{
    // Converts through the narrow-text constructor, then assigns the result.
    CString16 converted(static_cast<const char*>(text));
    return operator=(converted);
}

CString16& CString16::operator+=(const CHAR16* text)
{
    // A null text asserts and leaves the string unchanged.
    if (!text) {
        String16Assert("String16", 1102);
        return *this;
    }
    // The stored length is trusted when the terminator stands right there and the unit before it is
    // text; otherwise the length is recounted from the buffer. Recounting every time would make
    // appending in a loop quadratic.
    int current;
    // Example: for "ab" (size 2) with a 0 written at unit 1, the check fails because unit 1 is 0,
    // and the recount gives 1.
    if (!m_pData)
        current = 0;
    else if (m_iSize >= 0 && m_iSize < m_iMaxSize && m_pData[m_iSize] == 0 &&
             (m_iSize == 0 || m_pData[m_iSize - 1] != 0))
        current = m_iSize;
    else
        current = BoundedCount(m_pData, m_iMaxSize);
    int appended = GetCount(text);
    // The size needed includes the terminator; growth is exact, with no spare room added.
    int needed = current + appended + 1;
    if (m_iMaxSize < needed) {
        // The text may lie in our own buffer, which realloc may move.
        ptrdiff_t inside = PointsInto(text, m_pData, m_iMaxSize) ? text - m_pData : -1;
        auto* grown = static_cast<CHAR16*>(realloc(m_pData, static_cast<size_t>(needed) * sizeof(CHAR16)));
        // When realloc fails, the old buffer stays valid and the text is left as it was.
        if (!grown)
            return *this;
        m_pData = grown;
        m_iMaxSize = needed;
        // Rebases the source pointer onto the moved buffer, keeping its offset.
        if (inside >= 0)
            text = m_pData + inside;
    }
    // memmove is used because the appended text may lie in our own buffer.
    memmove(m_pData + current, text, static_cast<size_t>(appended) * sizeof(CHAR16));
    m_pData[current + appended] = 0;
    m_iSize = current + appended;
    return *this;
}

CString16& CString16::operator+=(CHAR16 unit)
{
    // Appending the 0 unit does nothing, since it would only end the text where it already ends.
    if (unit == 0)
        return *this;
    const CHAR16 text[2] = {unit, 0};
    return operator+=(text);
}

CString16& CString16::operator+=(const CString16& other)
{
    // Appending a string to itself goes through a copy, so the source keeps its length while it is
    // read.
    if (this == &other) {
        CString16 copy(other);
        return operator+=(static_cast<const CHAR16*>(copy.m_pData ? copy.m_pData : u""));
    }
    return operator+=(static_cast<const CHAR16*>(other.m_pData ? other.m_pData : u""));
}

CString16& CString16::operator+=(const char* text)
{
    // The narrow text is converted first, then appended as UTF-16.
    CString16 converted(text);
    return operator+=(converted);
}

CString16 operator+(const CString16& left, const CString16& right)
{
    // The result starts as a terminator-length copy of left.
    CString16 result(left);
    result += right;
    return result;
}

CString16 operator+(const CString16& left, const CHAR16* right)
{
    CString16 result(left);
    result += right;
    return result;
}

// ---------------------------------------------------------------- inspection, comparison and search

bool CString16::Empty() const { return !m_pData || m_pData[0] == 0; }

int CString16::GetCount(const CHAR16* text)
{
    // A null text counts as 0; the walk has no bound.
    int n = 0;
    if (text)
        while (text[n] != 0)
            ++n;
    return n;
}

int CString16::Has(CHAR16 unit) const
{
    if (!m_pData)
        return 0;
    // Scans the stored length, so units after an inner 0 but before m_iSize are still searched.
    for (int i = 0; i < m_iSize; ++i)
        if (m_pData[i] == unit)
            return 1;
    return 0;
}

int CString16::Compare(const CString16& other) const
{
    // Orders by the first differing unit, taken as unsigned, then by length; a null buffer
    // compares as empty. "ab" against "abc" gives 2 - 3 = -1.
    int mine = m_pData ? m_iSize : 0;
    int theirs = other.m_pData ? other.m_iSize : 0;
    int common = mine < theirs ? mine : theirs;
    for (int i = 0; i < common; ++i)
        if (m_pData[i] != other.m_pData[i])
            return static_cast<int>(static_cast<UINT16>(m_pData[i])) -
                   static_cast<int>(static_cast<UINT16>(other.m_pData[i]));
    return mine - theirs;
}

int CString16::CompareI(const CString16& other) const
{
    // Upper-cases copies, so both originals stay untouched.
    CString16 mine(*this);
    CString16 theirs(other);
    mine.Upcase();
    theirs.Upcase();
    return mine.Compare(theirs);
}

namespace {

// The shared walk of the raw compares; fold upper-cases both sides first.
int CompareUnits(const CHAR16* first, const CHAR16* second, int count, bool bounded, bool fold)
{
    // A null side compares as the empty text.
    if (!first)
        first = u"";
    if (!second)
        second = u"";
    // An unbounded walk ends only at a terminator or a difference; a bounded walk also ends after
    // count units, so count 0 returns 0.
    for (int i = 0; !bounded || i < count; ++i) {
        CHAR16 a = fold ? CString16::Upcase(first[i]) : first[i];
        CHAR16 b = fold ? CString16::Upcase(second[i]) : second[i];
        if (a != b) {
            // When one side ends first, it sorts first with -1 or 1, whatever the other unit's
            // value is.
            if (a == 0)
                return -1;
            if (b == 0)
                return 1;
            // Otherwise the result is the difference of the two units: 'A' against 'C' gives -2.
            return static_cast<int>(a) - static_cast<int>(b);
        }
        if (a == 0)
            return 0;
    }
    return 0;
}

}  // namespace

int CString16::Compare(const CHAR16* first, const CHAR16* second)
{
    return CompareUnits(first, second, 0, false, false);
}

int CString16::Compare(const CHAR16* first, const CHAR16* second, int count)
{
    return CompareUnits(first, second, count, true, false);
}

int CString16::CompareI(const CHAR16* first, const CHAR16* second, int count)
{
    return CompareUnits(first, second, count, true, true);
}

CHAR16* CString16::StringChar(CHAR16* text, CHAR16 unit)
{
    return const_cast<CHAR16*>(StringChar(static_cast<const CHAR16*>(text), unit));
}

const CHAR16* CString16::StringChar(const CHAR16* text, CHAR16 unit)
{
    // Searching for the 0 unit returns null instead of the terminator.
    if (!text || unit == 0)
        return nullptr;
    for (; *text; ++text)
        if (*text == unit)
            return text;
    return nullptr;
}

CHAR16* CString16::StringChar(CHAR16 unit) const { return StringChar(m_pData, unit); }

CHAR16* CString16::StringRightChar(CHAR16* text, CHAR16 unit)
{
    return const_cast<CHAR16*>(StringRightChar(static_cast<const CHAR16*>(text), unit));
}

const CHAR16* CString16::StringRightChar(const CHAR16* text, CHAR16 unit)
{
    if (!text || unit == 0)
        return nullptr;
    // Walks backwards from the last unit before the terminator.
    for (int i = GetCount(text) - 1; i >= 0; --i)
        if (text[i] == unit)
            return text + i;
    return nullptr;
}

CHAR16* CString16::StringRightChar(CHAR16 unit) const { return StringRightChar(m_pData, unit); }

CHAR16* CString16::StringString(CHAR16* text, const CHAR16* wanted)
{
    return const_cast<CHAR16*>(StringString(static_cast<const CHAR16*>(text), wanted));
}

const CHAR16* CString16::StringString(const CHAR16* text, const CHAR16* wanted)
{
    if (!text || !wanted || wanted[0] == 0)
        return nullptr;
    // Finds each occurrence of the first unit, then compares the rest bounded by the wanted length
    // minus one. "lo" in "hello" fails at the 'l' at index 2 and matches at index 3.
    int rest = GetCount(wanted) - 1;
    for (const CHAR16* p = StringChar(text, wanted[0]); p; p = StringChar(p + 1, wanted[0]))
        if (Compare(p + 1, wanted + 1, rest) == 0)
            return p;
    return nullptr;
}

CHAR16* CString16::StringString(const CHAR16* wanted) const { return StringString(m_pData, wanted); }

CHAR16* CString16::LookforSubString(const CHAR16* text, const CHAR16* wanted)
{
    // Either pointer null gives null.
    if (!text || !wanted)
        return nullptr;
    return const_cast<CHAR16*>(StringString(text, wanted));
}

// ---------------------------------------------------------------- splitting, case and numbers

namespace {

// The text before and after one found unit of the buffer; "" on both sides when nothing was found.
CString16 TextBefore(const CHAR16* data, const CHAR16* found)
{
    // When nothing was found, the result is the empty text.
    if (!found)
        return CString16();
    // The units before the found one: '=' at index 1 of "a=b" gives "a".
    int count = static_cast<int>(found - data);
    return CString16(count + 1, data, count);
}

CString16 TextAfter(const CHAR16* data, int size, const CHAR16* found)
{
    if (!found)
        return CString16();
    // The units after the found one up to the stored length: '=' at index 1 with size 3 gives
    // count 1, "b".
    int count = size - (static_cast<int>(found - data) + 1);
    if (count < 0)
        count = 0;
    return CString16(count + 1, found + 1, count);
}

}  // namespace

// For "a/b/c" with '/', this gives "a"; the FromRight form gives "a/b".
CString16 CString16::LeftSideFromLeft(CHAR16 unit) const { return TextBefore(m_pData, StringChar(unit)); }

// For "a/b/c" with '/', this gives "b/c"; the FromRight form gives "c".
CString16 CString16::RightSideFromLeft(CHAR16 unit) const { return TextAfter(m_pData, m_iSize, StringChar(unit)); }

CString16 CString16::LeftSideFromRight(CHAR16 unit) const { return TextBefore(m_pData, StringRightChar(unit)); }

CString16 CString16::RightSideFromRight(CHAR16 unit) const
{
    return TextAfter(m_pData, m_iSize, StringRightChar(unit));
}

CString16 CString16::LeftSideFromLeft(const CHAR16* set) const
{
    CHAR16* earliest = nullptr;
    if (set)
        for (; *set; ++set) {
            CHAR16* found = StringChar(*set);
            if (found && (!earliest || found < earliest))
                earliest = found;
        }
    // When no unit of the set occurs, the whole text is returned, while the single-unit forms
    // return the empty text.
    if (!earliest)
        return CString16(*this);
    int count = static_cast<int>(earliest - m_pData);
    return CString16(count + 1, m_pData, count);
}

CString16 CString16::SubString(int start, int count) const
{
    // A negative start or count is clamped to 0.
    if (start < 0)
        start = 0;
    if (count < 0)
        count = 0;
    // A start at or past the end gives the empty text; a count running past the end is cut to what
    // remains.
    if (!m_pData || start >= m_iSize)
        return CString16();
    if (count > m_iSize - start)
        count = m_iSize - start;
    return CString16(count + 1, m_pData + start, count);
}

// Indexes the table by the unit's value.
CHAR16 CString16::Upcase(CHAR16 unit) { return g_Unicode16UpCase[unit]; }

void CString16::Upcase()
{
    if (!m_pData)
        return;
    // Only the stored length is converted.
    for (int i = 0; i < m_iSize; ++i)
        m_pData[i] = g_Unicode16UpCase[m_pData[i]];
}

UINT64 CString16::UDecToValue() const
{
    UINT64 value = 0;
    // Reads leading decimal digits and stops at the first other unit, with no sign or space
    // skipping; "42x" gives 42, and values past 64 bits wrap.
    if (m_pData)
        for (const CHAR16* p = m_pData; *p >= u'0' && *p <= u'9'; ++p)
            value = value * 10 + static_cast<UINT64>(*p - u'0');
    return value;
}

UINT64 CString16::UOctToValue() const
{
    UINT64 value = 0;
    // Only digits 0 to 7 count, so "19" gives 1.
    if (m_pData)
        for (const CHAR16* p = m_pData; *p >= u'0' && *p <= u'7'; ++p)
            value = value * 8 + static_cast<UINT64>(*p - u'0');
    return value;
}

UINT64 CString16::HexToValue() const
{
    UINT64 value = 0;
    if (!m_pData)
        return 0;
    // Accepts both letter cases but no "0x" prefix, so "0x1F" stops at 'x' and gives 0.
    for (const CHAR16* p = m_pData;; ++p) {
        unsigned digit;
        if (*p >= u'0' && *p <= u'9')
            digit = *p - u'0';
        else if (*p >= u'a' && *p <= u'f')
            digit = *p - u'a' + 10;
        else if (*p >= u'A' && *p <= u'F')
            digit = *p - u'A' + 10;
        else
            break;
        value = value * 16 + digit;
    }
    return value;
}

// ---------------------------------------------------------------- raw copies

CHAR16* CString16::CopyString(CHAR16* destination, int size, const CHAR16* source)
{
    // A null destination or source returns null, unlike CopyStringN, which returns the
    // destination.
    if (!destination || !source)
        return nullptr;
    // A size of 0 or below asserts and writes nothing.
    if (size <= 0) {
        String16Assert("String16", 1259);
        return destination;
    }
    // Copies at most size - 1 units; memmove allows the two areas to overlap.
    int count = BoundedCount(source, size - 1);
    memmove(destination, source, static_cast<size_t>(count) * sizeof(CHAR16));
    destination[count] = 0;
    return destination;
}

CHAR16* CString16::CopyStringN(CHAR16* destination, int size, const CHAR16* source, int count)
{
    // A null destination or a size of 0 or below returns the destination untouched, with no
    // assertion.
    if (!destination || size <= 0)
        return destination;
    if (!source || count < 0)
        count = 0;
    // Copies exactly count units, even past a terminator in the source: size 4 with count 10
    // copies 3 units.
    if (count > size - 1)
        count = size - 1;
    if (count)
        memmove(destination, source, static_cast<size_t>(count) * sizeof(CHAR16));
    destination[count] = 0;
    return destination;
}
