// Member forms that the record codecs use beside the plain member rule: reserved addresses, the
// unkept list of the change requests, the sequence number a page showed, the listing handle of
// "_11", reply lists written up to a bound, and rows of 16-bit units written in one piece.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "Serializer2Record.h"

struct _TAIL_ID;
struct _SHOWN_PLACE;
struct _SHOWN_NUMBER;
struct _SHOWN_VOLUMES;

namespace Serializer2 {

// The browser never asks for more entries than this in one request ("_11" asks for 1000); the
// readers hold the counts they decode to it, and the replies write no more entries than it.
constexpr UINT16 kMaxRequestedEntries = 1000;

// A decoded count held to kMaxRequestedEntries.
constexpr UINT16 BoundRequestedCount(UINT16 count)
{
    return count > kMaxRequestedEntries ? kMaxRequestedEntries : count;
}

// A Reserved member that carries the address of the record's entry array while the back end fills
// it: written as 0, and the number a text holds there is read and dropped. Named in member lists
// as &kUnkeptAddress in place of the member.
struct UnkeptAddress {};
inline constexpr UnkeptAddress kUnkeptAddress{};
BOOL Import(const UnkeptAddress& Data, int iSize, char*& pString);
BOOL Export(const UnkeptAddress& Data, int iSize, char*& pString);

// The always-empty list that the front end puts right before Backup in the change requests, which
// the record has no member for (SERIALIZER2_BACKUP_RECORD_MEMBERS). As a std::vector<char> it must
// be there; as an OptionalCharList it is read and dropped when the text has it, and a text without
// it reads on at Backup.
struct OptionalCharList {};
BOOL Import(OptionalCharList& Data, int iSize, char*& pString);

// An id that a request text may leave out at its end: read when the text has it, empty otherwise.
BOOL Import(_TAIL_ID& Data, int iSize, char*& pString);
BOOL Export(_TAIL_ID& Data, int iSize, char*& pString);

// The place a Create PV page showed, at the end of its text: the disk's name as its units and the
// three sizes, in braces. Read as naming none (an empty name) when the text ends before it; a size
// must be decimal digits alone, since one read as 0 would pass for a whole disk's start. Anything
// else is no request.
BOOL Import(_SHOWN_PLACE& Data, int iSize, char*& pString);
BOOL Export(_SHOWN_PLACE& Data, int iSize, char*& pString);

// The group's sequence number a change request says its page showed, the last member of those
// requests: read as named when the text holds a number there (0 included), and as naming none when
// the text ends before it or holds anything else; written as the number.
BOOL Import(_SHOWN_NUMBER& Data, int iSize, char*& pString);
BOOL Export(_SHOWN_NUMBER& Data, int iSize, char*& pString);

// The volumes a page showed, after the number: a bracketed list of {id,bytes}, the size as decimal
// digits only. A group may hold any number of volumes, so the list is bounded by its own length (the
// request body's bound), not by kMaxVectorElements: it holds no more entries than its text has room
// for entries as short as the page writes them. Read as naming none when the text ends before it or
// lists bare ids (the form before sizes travelled); anything else is no request, its reason noted.
// Written as the list.
BOOL Import(_SHOWN_VOLUMES& Data, int iSize, char*& pString);
BOOL Export(_SHOWN_VOLUMES& Data, int iSize, char*& pString);

// The listing handle of "_11": a double quote, upper-case hexadecimal digits and a double quote in
// a 19-byte field. Reading refuses a field that does not fit with its terminating zero and always
// leaves the field terminated (cleared on refusal). Writing sends a handle of that form as it is
// and any other content as an escaped script string, so the reply never carries raw script text.
struct ListingHandle {
    char* Handle;  // 19 bytes
};
constexpr int kListingHandleBytes = 19;
BOOL Import(ListingHandle& Data, int iSize, char*& pString);
BOOL Export(ListingHandle& Data, int iSize, char*& pString);

// The first Bound elements of a record vector, written as a bracketed list.
template <typename T> struct LeadingRecords {
    std::vector<T>* Entries;
    size_t Bound;
    Detail::RecordExportFunction<T> ExportOne;
};

template <typename T> BOOL Export(LeadingRecords<T>& Data, int, char*& pString)
{
    size_t count = Data.Entries->size() < Data.Bound ? Data.Entries->size() : Data.Bound;
    if (!Serializer::Detail::AppendChar(pString, '['))
        return 0;
    if (!Detail::ExportRecords(Data.Entries->data(), count, pString, Data.ExportOne))
        return 0;
    return Serializer::Detail::AppendChar(pString, ']');
}

namespace Detail {

// Appends `count` 16-bit units (read bytewise, so at any alignment) as decimal numbers separated by
// ",", in braces when bBraced: the text of a CHAR16 array, or of an _LVM_NAME or _LVM_ID when
// braced. One growth of the text for the whole row; on failure as every Export.
BOOL ExportUnitRow(const void* pUnits, size_t count, bool bBraced, char*& pString);

}  // namespace Detail
}  // namespace Serializer2

// The member list of a change request that ends with Backup and BackupPath: the members before
// Backup, read with the unkept list of type List right before Backup and written without it.
#define SERIALIZER2_BACKUP_RECORD_MEMBERS(T, List, ...) SERIALIZER2_BACKUP_RECORD_MEMBERS_TAIL(T, List, (), __VA_ARGS__)

// The same with members after BackupPath, named in Tail as "(&r.Member, ...)": a number there that
// a text leaves out (as texts written before it do) reads as 0, a shown number as naming none.
#define SERIALIZER2_BACKUP_RECORD_MEMBERS_TAIL(T, List, Tail, ...)                                                    \
    template <> struct Serializer2::RecordMembers<T> {                                                                 \
        template <typename V> static bool Visit(T& r, V& v)                                                            \
        {                                                                                                              \
            if constexpr (V::Reading) {                                                                                \
                List unkept;                                                                                           \
                return v(__VA_ARGS__, &unkept, &r.Backup, &r.BackupPath SERIALIZER2_TAIL_MEMBERS Tail);                \
            } else {                                                                                                   \
                return v(__VA_ARGS__, &r.Backup, &r.BackupPath SERIALIZER2_TAIL_MEMBERS Tail);                         \
            }                                                                                                          \
        }                                                                                                              \
    };
#define SERIALIZER2_TAIL_MEMBERS(...) __VA_OPT__(, __VA_ARGS__)

// The record codecs of T, as SERIALIZER2_DEFINE_RECORD makes them, except that the writer puts
// CHAR16 arrays and the name and identifier records out as whole rows (the same text, written
// without one growth per unit: the page data is mostly such rows).
#define SERIALIZER2_ROW_MEMBER_EXPORT                                                                                  \
    [](auto& member, int iSize, char*& pText) -> BOOL {                                                                \
        using Member = std::remove_reference_t<decltype(member)>;                                                      \
        if constexpr (std::is_array_v<Member> && std::is_same_v<std::remove_extent_t<Member>, CHAR16>)                 \
            return Serializer2::Detail::ExportUnitRow(&member, std::extent_v<Member>, false, pText);                   \
        else if constexpr (std::is_same_v<Member, _LVM_NAME> || std::is_same_v<Member, _LVM_ID>)                       \
            return Serializer2::Detail::ExportUnitRow(&member, sizeof(Member) / 2, true, pText);                       \
        else                                                                                                           \
            return Serializer2::Export(member, iSize, pText);                                                          \
    }

#define SERIALIZER2_DEFINE_ROW_EXPORT_RECORD(T) SERIALIZER2_DEFINE_EXPORT_RECORD_WITH(T, SERIALIZER2_ROW_MEMBER_EXPORT)

#define SERIALIZER2_DEFINE_ROW_RECORD(T)                                                                               \
    SERIALIZER2_DEFINE_IMPORT_RECORD(T)                                                                                \
    SERIALIZER2_DEFINE_ROW_EXPORT_RECORD(T)
