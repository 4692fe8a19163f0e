// Value codecs: numbers, bools, 16-bit text units, GUIDs and character texts, each as a single
// value, a fixed array and a vector.
#include "Serializer2.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

using Serializer::Detail::Append;
using Serializer::Detail::AppendChar;
using Serializer::Detail::FailExport;

namespace {

// Used in place of a null cursor, so the text import below reads a missing text as an empty field.
const char* const kEmpty = "";

// Conversions as the C library's formatted input does them for each type's read format: narrow
// types keep the low bits of the converted int or unsigned int. A field without a number gives 0.
template <typename T> T ConvertNumber(const char* p)
{
    // The branch is chosen at compile time from T. Only long long, unsigned long long and unsigned
    // long keep the full strto* result. The others are cut through int or unsigned int, so for
    // short "70000" gives 70000 - 65536 = 4464, and for unsigned char "300" gives 44.
    if constexpr (std::is_same_v<T, long long>)
        return strtoll(p, nullptr, 10);
    else if constexpr (std::is_same_v<T, unsigned long long>)
        return strtoull(p, nullptr, 10);
    else if constexpr (std::is_same_v<T, unsigned long>)
        return strtoul(p, nullptr, 10);
    else if constexpr (std::is_same_v<T, unsigned int> || std::is_same_v<T, unsigned short> ||
                       std::is_same_v<T, CHAR16>)
        return static_cast<T>(static_cast<unsigned int>(strtoul(p, nullptr, 10)));  // "%u"
    else
        return static_cast<T>(static_cast<int>(strtol(p, nullptr, 10)));  // "%d"
}

// The number rule: convert at the cursor, then move past the next "," or to the end of the text.
template <typename T> BOOL ImportNumber(T& Data, int iSize, char*& pString)
{
    // A size other than sizeof(T) is refused before anything is read, so Data and the cursor stay
    // as they were.
    if (iSize != static_cast<int>(sizeof(T)))
        return 0;
    // A null cursor is no error: the value becomes 0 and the cursor stays null, so a record cut
    // short imports zeros for the numbers it lacks.
    if (!pString) {
        Data = 0;
        return 1;
    }
    Data = ConvertNumber<T>(pString);
    // Whatever trails the number inside the field is skipped: "12abc,5" yields 12 and leaves the
    // cursor on "5". Without a comma the cursor rests on the terminating zero.
    char* pComma = strchr(pString, ',');
    pString = pComma ? pComma + 1 : pString + strlen(pString);
    return 1;
}

template <typename T> BOOL ExportNumber(T Data, char*& pString)
{
    // Forty bytes hold the longest value written here, the 20 characters of the largest unsigned
    // long long or the smallest long long, so the digits always fit.
    char szNumber[40];
    std::to_chars_result result;
    // unsigned char and CHAR16 are written through unsigned int, so each appears as its decimal
    // number.
    if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, CHAR16>)
        result = std::to_chars(szNumber, szNumber + sizeof(szNumber), static_cast<unsigned int>(Data));
    else
        result = std::to_chars(szNumber, szNumber + sizeof(szNumber), Data);
    return Append(pString, szNumber, static_cast<size_t>(result.ptr - szNumber));
}

BOOL ImportBool(bool& Data, int iSize, char*& pString)
{
    // Unlike a number, an empty field or a null cursor fails here.
    if (iSize != 1 || !pString || *pString == '\0')
        return 0;
    char* pComma = strchr(pString, ',');
    size_t cch = pComma ? static_cast<size_t>(pComma - pString) : strlen(pString);
    // Only the exact words are compared, so "False" or "trueish" fall to the number rule and give
    // false, while "2" gives true.
    if (cch == 5 && memcmp(pString, "false", 5) == 0)
        Data = false;
    else if (cch == 4 && memcmp(pString, "true", 4) == 0)
        Data = true;
    else
        Data = static_cast<int>(strtol(pString, nullptr, 10)) != 0;
    // The cursor moves by the field's full length, not by what strtol read.
    pString += cch;
    if (*pString == ',')
        ++pString;
    return 1;
}

BOOL ExportBool(bool& Data, char*& pString)
{
    unsigned char byte;
    memcpy(&byte, &Data, 1);  // a stray byte value still writes 0 or 1
    return Append(pString, byte ? "1" : "0", 1);
}

// Answers 0 to 15 for a digit of either letter case, or -1 for any other character.
int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Digits of the GUID form; a character that is no hexadecimal digit counts as 0.
UINT64 HexField(const char* p, int cDigits)
{
    // Digits are shifted in most significant first, so the four digits "00ff" give 255. Exactly
    // cDigits characters are read; ImportGuid has already checked that all 37 exist.
    UINT64 value = 0;
    for (int i = 0; i < cDigits; ++i) {
        int digit = HexDigit(p[i]);
        value = (value << 4) | static_cast<UINT64>(digit < 0 ? 0 : digit);
    }
    return value;
}

const size_t kGuidChars = 37;  // "XXXXXXXX-XXXX-XXXX-XXXXXXXXXXXXXXXX" with its two quotes

BOOL ImportGuid(_GUID& Data, int iSize, char*& pString)
{
    if (iSize != static_cast<int>(sizeof(_GUID)) || !pString)
        return 0;
    const char* p = pString;
    // All 37 characters must be present and none of them may be a comma, so a shorter field is
    // refused without reading past the zero.
    if (strnlen(p, kGuidChars) < kGuidChars || memchr(p, ',', kGuidChars))
        return 0;
    // When something other than a comma or the end follows the 37 characters and a comma comes
    // later, the field is refused.
    if (p[kGuidChars] != ',' && p[kGuidChars] != '\0' && strchr(p + kGuidChars, ','))
        return 0;
    // Offsets skip the opening quote and each dash: Data1 at 1, Data2 at 10, Data3 at 15, and the
    // eight Data4 bytes as digit pairs from 20 to 35. The quotes and dashes themselves are not
    // checked.
    Data.Data1 = static_cast<UINT32>(HexField(p + 1, 8));
    Data.Data2 = static_cast<UINT16>(HexField(p + 10, 4));
    Data.Data3 = static_cast<UINT16>(HexField(p + 15, 4));
    for (int i = 0; i < 8; ++i)
        Data.Data4[i] = static_cast<UINT8>(HexField(p + 20 + 2 * i, 2));
    pString += kGuidChars;
    if (*pString == ',')
        ++pString;
    return 1;
}

BOOL ExportGuid(_GUID& Data, char*& pString)
{
    char sz[48];
    // Upper-case digits between quotes: 1 + 8 + 1 + 4 + 1 + 4 + 1 + 16 + 1 = 37 characters,
    // exactly the count appended.
    snprintf(sz, sizeof(sz), "\"%08X-%04X-%04X-%02X%02X%02X%02X%02X%02X%02X%02X\"", Data.Data1, Data.Data2, Data.Data3,
             Data.Data4[0], Data.Data4[1], Data.Data4[2], Data.Data4[3], Data.Data4[4], Data.Data4[5], Data.Data4[6],
             Data.Data4[7]);
    return Append(pString, sz, kGuidChars);
}

// One byte of a character text at p, "%" escapes decoded; answers the characters consumed. An
// escape takes the two characters after "%" whatever they are; when they spell no hexadecimal
// number, or the text ends before them, the byte is the "%" itself. Never reads past the zero.
size_t ReadTextByte(const char* p, char* pByte)
{
    if (*p != '%') {
        *pByte = *p;
        return 1;
    }
    // A "%" as the last character is kept as itself and consumes one character. With only one
    // character after it, two characters are consumed.
    if (p[1] == '\0') {
        *pByte = '%';
        return 1;
    }
    if (p[2] == '\0') {
        *pByte = '%';
        return 2;
    }
    // For "%2c", high is 2 and low is 12, giving 44, the comma that AppendText escapes. For "%4z",
    // only the high digit counts and the byte is 4, yet all three characters are consumed.
    int high = HexDigit(p[1]);
    int low = HexDigit(p[2]);
    if (high < 0)
        *pByte = '%';
    else if (low < 0)
        *pByte = static_cast<char>(high);  // "%x" stops at the first character that is no digit
    else
        *pByte = static_cast<char>(high * 16 + low);
    return 3;
}

// Appends the bytes up to the first zero or cb bytes, each "," as "%2c", between prefix and suffix.
BOOL AppendText(char*& pString, const char* pData, size_t cb, const char* pPrefix, const char* pSuffix)
{
    // strnlen stops at the first zero or after cb bytes, so a fixed array filled to its end
    // without a terminator is written in full and no further.
    size_t cbText = pData ? strnlen(pData, cb) : 0;  // an empty vector has no data
    size_t cchPrefix = strlen(pPrefix);
    size_t cchSuffix = strlen(pSuffix);
    // The exact output length is counted first, so a single AppendSpace reserves it. Each comma
    // takes three characters, so "a,b" becomes "a%2cb", five in all.
    size_t cchOut = cchPrefix + cchSuffix;
    for (size_t i = 0; i < cbText; ++i)
        cchOut += pData[i] == ',' ? 3 : 1;
    char* pOut = Serializer::Detail::AppendSpace(pString, cchOut);
    if (!pOut)
        return 0;
    memcpy(pOut, pPrefix, cchPrefix);
    pOut += cchPrefix;
    for (size_t i = 0; i < cbText; ++i) {
        if (pData[i] == ',') {
            memcpy(pOut, "%2c", 3);
            pOut += 3;
        } else {
            *pOut++ = pData[i];
        }
    }
    // AppendSpace already put the zero after the reserved room, so the suffix ends the text
    // without writing one here.
    memcpy(pOut, pSuffix, cchSuffix);
    return 1;
}

// --- generic forms over a value's single Import/Export ---

template <typename T> BOOL ImportSingle(T& Data, int iSize, char*& pString)
{
    // The rule is chosen at compile time: bools and GUIDs have their own, and every other type
    // takes the number rule.
    if constexpr (std::is_same_v<T, bool>)
        return ImportBool(Data, iSize, pString);
    else if constexpr (std::is_same_v<T, _GUID>)
        return ImportGuid(Data, iSize, pString);
    else
        return ImportNumber(Data, iSize, pString);
}

template <typename T> BOOL ExportSingle(T& Data, char*& pString)
{
    if constexpr (std::is_same_v<T, bool>)
        return ExportBool(Data, pString);
    else if constexpr (std::is_same_v<T, _GUID>)
        return ExportGuid(Data, pString);
    else
        return ExportNumber(Data, pString);
}

// Exactly iSize / sizeof(T) values, whatever follows them.
template <typename T> BOOL ImportArray(T* pData, int iSize, char*& pString)
{
    // A negative size, or one that is no multiple of sizeof(T), is refused. A size of 0 imports
    // nothing and succeeds with the cursor unmoved.
    if (iSize < 0 || iSize % static_cast<int>(sizeof(T)) != 0)
        return 0;
    int count = iSize / static_cast<int>(sizeof(T));
    for (int i = 0; i < count; ++i) {
        T value;
        // Each element goes through a local copy made with memcpy, so pData need not be aligned
        // for T.
        memcpy(&value, static_cast<const void*>(pData + i), sizeof(T));
        BOOL ok = ImportSingle(value, static_cast<int>(sizeof(T)), pString);
        memcpy(static_cast<void*>(pData + i), &value, sizeof(T));
        // A failing element ends the import; the elements before it keep their new values.
        if (!ok)
            return 0;
    }
    return 1;
}

template <typename T> BOOL ExportValues(T* pData, size_t count, char*& pString)
{
    for (size_t i = 0; i < count; ++i) {
        T value;
        memcpy(&value, static_cast<const void*>(pData + i), sizeof(T));
        if (!ExportSingle(value, pString))
            return 0;
        // A comma goes between values and none after the last, so three values give "1,2,3".
        if (i + 1 < count && !AppendChar(pString, ','))
            return 0;
    }
    return 1;
}

template <typename T> BOOL ExportArray(T* pData, int iSize, char*& pString)
{
    // A bad size discards the whole export text through FailExport, which leaves pString null.
    if (iSize < 0 || iSize % static_cast<int>(sizeof(T)) != 0)
        return FailExport(pString);
    return ExportValues(pData, static_cast<size_t>(iSize) / sizeof(T), pString);
}

// Appends every value of the bracketed list at the cursor; the vector is not cleared first.
template <typename T> BOOL ImportVector(std::vector<T>& Vector, char*& pString)
{
    Serializer::Detail::SectionCopy copy(pString, '[', ']');
    if (!copy.Inside())
        return 0;
    // The loop walks the text answered by Inside() up to its zero. The outer cursor moves only
    // afterwards, by the section length and one comma: "[1,2],x" appends 1 and 2 and leaves the
    // cursor on "x".
    for (char* pCursor = copy.Inside(); *pCursor != '\0';) {
        T value{};
        // The cap is checked before each value, so a list longer than kMaxVectorElements fails
        // after the allowed elements were already appended.
        if (Vector.size() >= Serializer2::kMaxVectorElements ||
            !ImportSingle(value, static_cast<int>(sizeof(T)), pCursor))
            return 0;
        Vector.push_back(value);
    }
    Serializer::Detail::SkipSection(pString, copy.SectionLength());
    return 1;
}

template <typename T> BOOL ExportVector(std::vector<T>& Vector, char*& pString)
{
    // Writes "[", the values and "]"; an empty vector gives "[]".
    if (!AppendChar(pString, '['))
        return 0;
    if (!ExportValues(Vector.data(), Vector.size(), pString))
        return 0;
    return Append(pString, "]", 1);
}

}  // namespace

namespace Serializer2 {

// ---- char ----

BOOL Import(char& Data, int iSize, char*& pString)
{
    // Only a one-character field is taken: "x,y" gives 'x' and leaves the cursor on "y", while
    // "xy" or an empty field is refused.
    if (iSize <= 0 || !pString || pString[0] == '\0' || (pString[1] != ',' && pString[1] != '\0'))
        return 0;
    Data = pString[0];
    pString += pString[1] == ',' ? 2 : 1;
    return 1;
}

BOOL Import(char* pData, int iSize, char*& pString)
{
    if (iSize < 0)
        return 0;
    const char* p = pString ? pString : kEmpty;
    // A zero-size array accepts only an empty field, and skips its comma.
    if (iSize == 0) {
        if (*p != ',' && *p != '\0')
            return 0;
        if (*p == ',')
            ++pString;
        return 1;
    }
    int stored = 0;
    if (*p != ',' && *p != '\0') {
        do {
            p += ReadTextByte(p, &pData[stored]);
            ++stored;
        } while (stored < iSize && *p != ',' && *p != '\0');
    }
    BOOL ok = 1;
    // A zero follows the bytes only when room is left. With iSize 4, "ab,c" stores "ab" and a
    // zero, "abcd," fills all four bytes with no zero, and "abcde" is refused.
    if (stored < iSize)
        pData[stored] = '\0';
    else if (*p != ',' && *p != '\0')
        ok = 0;  // the array is full and the field goes on
    if (ok && *p == ',')
        ++p;
    // A null cursor stays null; its field reads as empty, so pData[0] becomes zero.
    if (pString)
        pString = const_cast<char*>(p);
    return ok;
}

BOOL Import(std::vector<char>& Vector, int, char*& pString)
{
    Serializer::Detail::SectionCopy copy(pString, '[', ']');
    if (!copy.Inside())
        return 0;
    // Every character up to the zero becomes one byte, commas included, so "[a%2cb]" appends 'a',
    // ',' and 'b'.
    for (const char* p = copy.Inside(); *p != '\0';) {
        if (Vector.size() >= kMaxVectorElements)
            return 0;
        char byte;
        p += ReadTextByte(p, &byte);
        Vector.push_back(byte);
    }
    Serializer::Detail::SkipSection(pString, copy.SectionLength());
    return 1;
}

// One raw byte, not escaped, so a comma is written as a comma.
BOOL Export(char& Data, int, char*& pString) { return Append(pString, &Data, 1); }

BOOL Export(char* pData, int iSize, char*& pString)
{
    // An empty text still passes through Append, which creates the export text when pString is
    // null.
    if (iSize <= 0 || pData[0] == '\0')
        return Append(pString, "", 0);
    return AppendText(pString, pData, static_cast<size_t>(iSize), "", "");
}

BOOL Export(std::vector<char>& Vector, int, char*& pString)
{
    // Stops at the first zero in the vector, like the array form, and wraps the bytes in brackets.
    return AppendText(pString, Vector.data(), Vector.size(), "[", "]");
}

// ---- numbers, units and GUIDs ----

#define SERIALIZER2_DEFINE_VALUE_CODECS(T)                                                                             \
    BOOL Import(T& Data, int iSize, char*& pString) { return ImportSingle(Data, iSize, pString); }                     \
    BOOL Import(T* pData, int iSize, char*& pString) { return ImportArray(pData, iSize, pString); }                    \
    BOOL Import(std::vector<T>& Vector, int, char*& pString) { return ImportVector(Vector, pString); }                 \
    BOOL Export(T& Data, int, char*& pString) { return ExportSingle(Data, pString); }                                  \
    BOOL Export(T* pData, int iSize, char*& pString) { return ExportArray(pData, iSize, pString); }                    \
    BOOL Export(std::vector<T>& Vector, int, char*& pString) { return ExportVector(Vector, pString); }

// Each line defines six codecs for one type: single, array and vector, each for import and export.
SERIALIZER2_DEFINE_VALUE_CODECS(short)
SERIALIZER2_DEFINE_VALUE_CODECS(long long)
SERIALIZER2_DEFINE_VALUE_CODECS(unsigned char)
SERIALIZER2_DEFINE_VALUE_CODECS(unsigned short)
SERIALIZER2_DEFINE_VALUE_CODECS(unsigned int)
SERIALIZER2_DEFINE_VALUE_CODECS(unsigned long long)
SERIALIZER2_DEFINE_VALUE_CODECS(unsigned long)
SERIALIZER2_DEFINE_VALUE_CODECS(CHAR16)
SERIALIZER2_DEFINE_VALUE_CODECS(_GUID)

#undef SERIALIZER2_DEFINE_VALUE_CODECS

BOOL Import(int& Data, int iSize, char*& pString) { return ImportSingle(Data, iSize, pString); }
BOOL Import(int* pData, int iSize, char*& pString) { return ImportArray(pData, iSize, pString); }
BOOL Import(std::vector<int>& Vector, int, char*& pString) { return ImportVector(Vector, pString); }
BOOL Export(int& Data, int, char*& pString) { return ExportSingle(Data, pString); }

BOOL Import(bool& Data, int iSize, char*& pString) { return ImportBool(Data, iSize, pString); }
BOOL Import(bool* pData, int iSize, char*& pString) { return ImportArray(pData, iSize, pString); }
BOOL Export(bool& Data, int, char*& pString) { return ExportBool(Data, pString); }
BOOL Export(bool* pData, int iSize, char*& pString) { return ExportArray(pData, iSize, pString); }

BOOL Import(std::vector<bool>& Vector, int, char*& pString) { return ImportVector(Vector, pString); }

}  // namespace Serializer2
