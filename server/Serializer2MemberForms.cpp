#include "Serializer2MemberForms.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "Serializer2SharedRecords.h"

#include "ServiceInterface.h"

namespace Serializer2 {

BOOL Import(const UnkeptAddress&, int, char*& pString)
{
    UINT64 dropped = 0;
    return Import(dropped, static_cast<int>(sizeof(dropped)), pString);
}

BOOL Export(const UnkeptAddress&, int, char*& pString)
{
    UINT64 zero = 0;
    return Export(zero, static_cast<int>(sizeof(zero)), pString);
}

BOOL Import(OptionalCharList&, int, char*& pString)
{
    if (!pString || *pString != '[')
        return 1;
    std::vector<char> dropped;
    return Import(dropped, static_cast<int>(sizeof(dropped)), pString);
}

BOOL Import(_TAIL_ID& Data, int iSize, char*& pString)
{
    Data = _TAIL_ID();
    // Left out: the text ends here. Anything else must be an id.
    if (!pString || *pString == '\0')
        return 1;
    return Import(static_cast<_LVM_ID&>(Data), iSize, pString);
}

BOOL Export(_TAIL_ID& Data, int iSize, char*& pString) { return Export(static_cast<_LVM_ID&>(Data), iSize, pString); }

BOOL Import(_SHOWN_NUMBER& Data, int iSize, char*& pString)
{
    Data = _SHOWN_NUMBER{};
    if (iSize != static_cast<int>(sizeof(Data)))
        return 0;
    if (!pString || *pString == '\0')
        return 1;
    // Only decimal digits up to the field's end name a number: a page never sends another form, and
    // a field read as 0 where it holds none would name a number.
    char* end = strchr(pString, ',');
    if (!end)
        end = pString + strlen(pString);
    UINT32 value = 0;
    const std::from_chars_result read = std::from_chars(pString, end, value);
    if (read.ec == std::errc() && read.ptr == end && *pString >= '0' && *pString <= '9')
        Data = value;
    pString = *end == ',' ? end + 1 : end;
    return 1;
}

BOOL Export(_SHOWN_NUMBER& Data, int, char*& pString)
{
    UINT32 value = Data.Value;
    return Export(value, static_cast<int>(sizeof(value)), pString);
}

BOOL Import(_SHOWN_IDS& Data, int, char*& pString)
{
    Data = _SHOWN_IDS{};
    if (!pString || *pString == '\0')
        return 1;
    if (!Import(Data.IDs, static_cast<int>(sizeof(Data.IDs)), pString)) {
        Data = _SHOWN_IDS{};
        return 0;
    }
    Data.Named = true;
    return 1;
}

BOOL Export(_SHOWN_IDS& Data, int, char*& pString)
{
    return Export(Data.IDs, static_cast<int>(sizeof(Data.IDs)), pString);
}

BOOL Import(ListingHandle& Data, int, char*& pString)
{
    char field[kListingHandleBytes] = {};
    BOOL ok = Import(field, kListingHandleBytes, pString);
    // A field of 19 bytes is stored without its zero: no handle is that long.
    if (!ok || !memchr(field, '\0', sizeof(field))) {
        memset(Data.Handle, 0, kListingHandleBytes);
        return 0;
    }
    memcpy(Data.Handle, field, sizeof(field));
    return 1;
}

namespace {

bool IsUpperHex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'); }

bool IsPlain(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

}  // namespace

BOOL Export(ListingHandle& Data, int, char*& pString)
{
    size_t length = strnlen(Data.Handle, kListingHandleBytes);
    bool wellFormed = length >= 3 && Data.Handle[0] == '"' && Data.Handle[length - 1] == '"';
    for (size_t i = 1; wellFormed && i + 1 < length; ++i)
        wellFormed = IsUpperHex(Data.Handle[i]);
    if (wellFormed)
        return Export(Data.Handle, kListingHandleBytes, pString);

    // Letters and digits as they are, every other byte as \u00HH (valid for JSON and script), between quotes.
    char text[2 + 6 * kListingHandleBytes + 1];
    size_t out = 0;
    text[out++] = '"';
    for (size_t i = 0; i < length; ++i) {
        char ch = Data.Handle[i];
        if (IsPlain(ch)) {
            text[out++] = ch;
        } else {
            snprintf(text + out, 7, "\\u%04X", static_cast<unsigned char>(ch));
            out += 6;
        }
    }
    text[out++] = '"';
    return Serializer::Detail::Append(pString, text, out);
}

namespace Detail {

BOOL ExportUnitRow(const void* pUnits, size_t count, bool bBraced, char*& pString)
{
    const unsigned char* p = static_cast<const unsigned char*>(pUnits);
    size_t length = (bBraced ? 2 : 0) + (count ? count - 1 : 0);
    for (size_t i = 0; i < count; ++i) {
        CHAR16 unit;
        memcpy(&unit, p + 2 * i, sizeof(unit));
        length += unit < 10 ? 1 : unit < 100 ? 2 : unit < 1000 ? 3 : unit < 10000 ? 4 : 5;
    }
    char* out = Serializer::Detail::AppendSpace(pString, length);
    if (!out)
        return 0;
    char* end = out + length;
    if (bBraced)
        *out++ = '{';
    for (size_t i = 0; i < count; ++i) {
        CHAR16 unit;
        memcpy(&unit, p + 2 * i, sizeof(unit));
        if (i)
            *out++ = ',';
        out = std::to_chars(out, end, static_cast<unsigned int>(unit)).ptr;
    }
    if (bBraced)
        *out = '}';
    return 1;
}

}  // namespace Detail
}  // namespace Serializer2
