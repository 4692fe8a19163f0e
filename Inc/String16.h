// CString16: the system's one text type, an owning buffer of UTF-16 units with a 0 terminator,
// its narrow (GB18030 in, GBK out) and UTF-8 conversions, and its own formatting engine.
#pragma once

#include <cstdarg>
#include <string>
#include <type_traits>

#include "Types.h"

class ORBK_API CString16 {
public:
    // Layout: virtual table, buffer, capacity in units (terminator included), length in units.
    CHAR16* m_pData;
    INT32 m_iMaxSize;
    INT32 m_iSize;

    // --- construction and release ---
    CString16();
    CString16(const CHAR16* text);
    CString16(CHAR16* text);
    // Capacity n (0 taken as 1); copies at most n - 1 units of the terminated source.
    CString16(int capacity, const CHAR16* source);
    // Capacity n; copies exactly count units (0 units included) and terminates; count must be below n.
    CString16(int capacity, const CHAR16* source, int count);
    CString16(const CString16& other);
    // Narrow text is GB18030.
    CString16(const char* text);
    CString16(int capacity, const char* text);
    CString16(int capacity, const char* text, int count);
    virtual ~CString16();

    void InitializeANSI(int capacity, const char* text, int count);
    void Clear();
    static void FreeInternalBuffer(CHAR16* buffer);

    // --- assignment and concatenation ---
    // Replaces the text with count units of the source followed by the unit after them (its terminator).
    void Copy(const CHAR16* source, int count);
    CString16& operator=(const CString16& other);
    CString16& operator=(const CHAR16* text);
    CString16& operator=(char* text);
    CString16& operator=(const char* text) { return operator=(const_cast<char*>(text)); }
    // Appends at the stored length when the terminator stands there and the unit before it is text,
    // else at the recounted length. A 0 written through the buffer before its last unit is not seen:
    // after cutting a text in place, re-sync the length with s = (CHAR16*)s before appending.
    CString16& operator+=(const CHAR16* text);
    CString16& operator+=(CHAR16* text) { return operator+=(static_cast<const CHAR16*>(text)); }
    CString16& operator+=(CHAR16 unit);
    CString16& operator+=(const CString16& other);
    CString16& operator+=(const char* text);
    friend ORBK_API CString16 operator+(const CString16& left, const CString16& right);
    friend ORBK_API CString16 operator+(const CString16& left, const CHAR16* right);

    // --- inspection, comparison and search ---
    bool Empty() const;
    static int GetCount(const CHAR16* text);
    static int GetCount(CHAR16* text) { return GetCount(static_cast<const CHAR16*>(text)); }
    int Has(CHAR16 unit) const;
    int Compare(const CString16& other) const;
    int CompareI(const CString16& other) const;
    static int Compare(const CHAR16* first, const CHAR16* second);
    static int Compare(const CHAR16* first, const CHAR16* second, int count);
    static int CompareI(const CHAR16* first, const CHAR16* second, int count);
    static CHAR16* StringChar(CHAR16* text, CHAR16 unit);
    static const CHAR16* StringChar(const CHAR16* text, CHAR16 unit);
    CHAR16* StringChar(CHAR16 unit) const;
    static CHAR16* StringRightChar(CHAR16* text, CHAR16 unit);
    static const CHAR16* StringRightChar(const CHAR16* text, CHAR16 unit);
    CHAR16* StringRightChar(CHAR16 unit) const;
    static CHAR16* StringString(CHAR16* text, const CHAR16* wanted);
    static const CHAR16* StringString(const CHAR16* text, const CHAR16* wanted);
    CHAR16* StringString(const CHAR16* wanted) const;
    static CHAR16* LookforSubString(const CHAR16* text, const CHAR16* wanted);

    // --- splitting, case and numbers ---
    CString16 LeftSideFromLeft(CHAR16 unit) const;
    CString16 RightSideFromLeft(CHAR16 unit) const;
    CString16 LeftSideFromRight(CHAR16 unit) const;
    CString16 RightSideFromRight(CHAR16 unit) const;
    CString16 LeftSideFromLeft(const CHAR16* set) const;
    CString16 SubString(int start, int count) const;
    static CHAR16 Upcase(CHAR16 unit);
    void Upcase();
    UINT64 UDecToValue() const;
    UINT64 UOctToValue() const;
    UINT64 HexToValue() const;

    // --- conversions and raw copies ---
    // Converts count GB18030 bytes into an area of 2 * count bytes; returns the units produced.
    static int ANSIString2Unicode16String(const char* text, int count, CHAR16* output);
    // GBK form into size bytes, zero-terminated; returns the bytes before the zero (-1 when no converter).
    int ToANSI(char* buffer, int size) const;
    // UTF-8 form into size bytes; returns the bytes written (terminating zero excluded).
    int ToUTF8(char* buffer, int size) const;
    // The whole text as UTF-8: a fixed buffer that the text fills is left without a terminator.
    std::string ToUTF8String() const
    {
        std::string out(size_t(Count() > 0 ? Count() : 0) * 3 + 1, '\0');
        int n = m_pData ? ToUTF8(out.data(), int(out.size())) : 0;
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }
    // Replaces the text with the decoding of a terminated UTF-8 text; returns the new length, 0 on failure.
    int FromUTF8(const char* text);
    static CHAR16* CopyString(CHAR16* destination, int size, const CHAR16* source);
    static CHAR16* CopyStringN(CHAR16* destination, int size, const CHAR16* source, int count);

    // --- formatting engine ---
    // Arguments: 32-bit integers, 64-bit after "ll", double for %f, a UTF-16 pointer for %s,
    // a 64-bit value for %p, a _GUID by value for %g/%G. Returns the buffer.
    CHAR16* Format(const CHAR16* format, ...);
    CHAR16* Format(const char* format, ...);
    CHAR16* Format(const CHAR16* format, va_list arguments);

    // Checked forms: they catch an argument that cannot travel through "..." (a CString16 by value)
    // and keep a literal 0 argument from selecting the va_list overload above.
    template <typename... TArgs> CHAR16* Format(const CHAR16* format, TArgs... arguments)
    {
        static_assert((IsFormatArgument<TArgs>() && ...),
                      "Format takes integers, double, pointers and _GUID; pass (CHAR16*)str for a CString16");
        CHAR16* (CString16::*engine)(const CHAR16*, ...) = &CString16::Format;
        return (this->*engine)(format, arguments...);
    }
    template <typename... TArgs> CHAR16* Format(const char* format, TArgs... arguments)
    {
        static_assert((IsFormatArgument<TArgs>() && ...),
                      "Format takes integers, double, pointers and _GUID; pass (CHAR16*)str for a CString16");
        CHAR16* (CString16::*engine)(const char*, ...) = &CString16::Format;
        return (this->*engine)(format, arguments...);
    }

    static int FormatHexValue(CString16& target, unsigned long long value, int upperCase, int zeroFill, int width);
    static int FormatSignalValue(CString16& target, long long value, int radix, int zeroFill, int width);
    static int FormatUnsignalValue(CString16& target, unsigned long long value, int radix, int zeroFill, int width);

    // --- inline members ---
    operator CHAR16*() const { return m_pData; }
    int Count() const { return m_iSize; }
    int BufSize() const { return m_iSize * 2; }
    bool operator==(const CString16& other) const { return Compare(other) == 0; }
    bool operator!=(const CString16& other) const { return Compare(other) != 0; }
    bool operator==(const CHAR16* text) const { return Compare(m_pData ? m_pData : u"", text ? text : u"") == 0; }
    bool operator!=(const CHAR16* text) const { return !operator==(text); }
    CHAR16& operator[](int index) const { return m_pData[index]; }

private:
    template <typename T> static constexpr bool IsFormatArgument()
    {
        return std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T> || std::is_null_pointer_v<T> ||
               std::is_same_v<T, _GUID>;
    }
};

// The upper-case table: 65,536 entries, entry u is the upper-case form of the unit u.
extern ORBK_API const CHAR16* const g_Unicode16UpCase;
