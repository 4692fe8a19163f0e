#include "Serializer2MemberForms.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "Serializer2SharedRecords.h"

#include "ServiceInterface.h"

SERIALIZER2_RECORD_MEMBERS(_SHOWN_VOLUME, &r.ID, &r.Bytes)
SERIALIZER2_RECORD_MEMBERS(_SHOWN_PLACE, &r.DiskName, &r.DiskSectors, &r.StartSector, &r.SectorCount)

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

namespace {

// Decimal digits alone up to the member's end: the next comma, or the text's end for the record's
// last member (the plain number rule reads anything as 0, and a 0 would pass for a shown value).
BOOL ImportDigits(UINT64& Data, char*& pString, bool last)
{
    Data = 0;
    if (!pString || *pString < '0' || *pString > '9')
        return 0;
    char* end = last ? nullptr : strchr(pString, ',');
    if (!end)
        end = pString + strlen(pString);
    const std::from_chars_result read = std::from_chars(pString, end, Data);
    if (read.ec != std::errc() || read.ptr != end)
        return 0;
    pString = *end == ',' ? end + 1 : end;
    return 1;
}

}  // namespace

BOOL Import(_SHOWN_PLACE& Data, int iSize, char*& pString)
{
    Data = _SHOWN_PLACE{};
    if (iSize != static_cast<int>(sizeof(Data)))
        return 0;
    if (!pString || *pString == '\0')
        return 1;
    const BOOL read = Detail::ImportRecord(Data, pString, [](auto& member, int size, char*& pText) -> BOOL {
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(member)>, UINT64>)
            return ImportDigits(member, pText, false);
        else
            return Import(member, size, pText);
    });
    if (!read) {
        Data = _SHOWN_PLACE{};
        NoteRefusal("the place the page showed is not {name units,disk sectors,start,count} as the page writes it");
    }
    return read;
}

BOOL Export(_SHOWN_PLACE& Data, int, char*& pString)
{
    return Detail::ExportRecord(Data, pString, SERIALIZER2_MEMBER_EXPORT);
}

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

namespace {

// A shown volume's size: decimal digits up to the end of its record, nothing else.
BOOL ImportShownBytes(UINT64& Data, char*& pString) { return ImportDigits(Data, pString, true); }

// The shortest entry a page writes: "{", the id's braces round its 39 units of one digit at least
// and their commas, ",", one digit, "}". A list bounded by its length in such entries holds about
// as much memory as its text, however long the list.
constexpr size_t kIdUnits = sizeof(_LVM_ID::Chars) / sizeof(CHAR16);
constexpr size_t kShortestShownVolumeText = 1 + (2 + kIdUnits + (kIdUnits - 1)) + 1 + 1 + 1;

BOOL ImportShownVolume(_SHOWN_VOLUME& Data, int, char*& pString)
{
    return Detail::ImportRecord(Data, pString, [](auto& member, int iSize, char*& pText) -> BOOL {
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(member)>, UINT64>)
            return ImportShownBytes(member, pText);
        else
            return Import(member, iSize, pText);
    });
}

BOOL ExportShownVolume(_SHOWN_VOLUME& Data, int, char*& pString)
{
    return Detail::ExportRecord(Data, pString, [](auto& member, int iSize, char*& pText) -> BOOL {
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(member)>, _LVM_ID>)
            return Detail::ExportUnitRow(&member, sizeof(member) / 2, true, pText);
        else
            return Export(member, iSize, pText);
    });
}

}  // namespace

BOOL Import(_SHOWN_VOLUMES& Data, int, char*& pString)
{
    Data = _SHOWN_VOLUMES{};
    if (!pString || *pString == '\0')
        return 1;
    // A list of bare ids reads, naming nothing: it says no size the page showed.
    if (pString[0] == '[' && pString[1] == '{' && pString[2] != '{' && pString[2] != '\0') {
        std::vector<_LVM_ID> ids;
        return Import(ids, static_cast<int>(sizeof(ids)), pString);
    }
    const int length = Serializer::GetSectionLength(pString, '[', ']');
    const size_t bound = length > 0 ? static_cast<size_t>(length) / kShortestShownVolumeText : 0;
    if (!Detail::ImportRecordVector<_SHOWN_VOLUME>(Data.Volumes, pString, &ImportShownVolume, bound)) {
        Data = _SHOWN_VOLUMES{};
        NoteRefusal("the restore's list of the volumes the page showed is not a list of {id,bytes} entries as the "
                    "page writes them");
        return 0;
    }
    Data.Named = true;
    return 1;
}

BOOL Export(_SHOWN_VOLUMES& Data, int, char*& pString)
{
    return Detail::ExportRecordVector<_SHOWN_VOLUME>(Data.Volumes, pString, &ExportShownVolume);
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
