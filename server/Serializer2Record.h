// Record codecs: how the six operations of a record type are made from its member list.
//
// A record travels as "{", its members in declaration order separated by ",", "}"; an array of
// records as their texts separated by ","; a vector of records as "[" that list "]". Each member is
// read and written by the Serializer2 operation of its declared type (a CHAR16[n] array as n
// numbers, a nested record as its own braces, a vector as its brackets). A reader works on a
// private copy of the record's section, so a member can never read past the closing brace and
// whatever follows the last member inside the braces is skipped with the section.
//
// Making the codecs of a record type T:
//   header:  SERIALIZER2_DECLARE_RECORD(T)            (or _DECLARE_EXPORT_RECORD for write-only)
//   source:  SERIALIZER2_RECORD_MEMBERS(T, &r.First, &r.Second, ...)
//            SERIALIZER2_DEFINE_RECORD(T)             (or _DEFINE_EXPORT_RECORD)
// The member list names member addresses of the record `r` (members of packed records may sit
// unaligned; the framework reads and writes them through aligned copies). A list that travels but
// is not stored is named by the address of a local std::vector<char>. The list may be written by
// hand as a specialisation of RecordMembers<T> when it depends on the record's values; the visitor
// tells the direction in its constant `Reading`.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Serializer2.h"

namespace Serializer2 {

template <typename T> struct RecordMembers;  // specialised once per record type

namespace Detail {

template <typename T> using RecordImportFunction = BOOL (*)(T&, int, char*&);
template <typename T> using RecordExportFunction = BOOL (*)(T&, int, char*&);

// Calls f with an aligned lvalue of the member at p: the member itself where it is aligned, otherwise
// a local copy, written back afterwards when bWriteBack.
template <typename M, typename F> bool WithAlignedMember(M* p, bool bWriteBack, F&& f)
{
    if constexpr (alignof(M) == 1 || !std::is_trivially_copyable_v<M>) {
        return f(*p);
    } else {
        if (reinterpret_cast<std::uintptr_t>(p) % alignof(M) == 0)
            return f(*p);
        M local;
        std::memcpy(static_cast<void*>(&local), static_cast<const void*>(p), sizeof(M));
        bool ok = f(local);
        if (bWriteBack)
            std::memcpy(static_cast<void*>(p), static_cast<const void*>(&local), sizeof(M));
        return ok;
    }
}

// A pointer member stands for the 8 bytes it designates (4 units or 8 bytes); a null pointer reads
// into scratch and writes zeros instead of touching address 0.
template <typename M, typename F> bool WithPointedMember(M* p, bool bWriteBack, F&& f)
{
    using Element = std::remove_cv_t<std::remove_pointer_t<M>>;
    static_assert(!std::is_void_v<Element> && sizeof(void*) % sizeof(Element) == 0,
                  "a pointer member designates whole elements");
    constexpr size_t kPointedBytes = sizeof(void*);
    M pointer;
    std::memcpy(static_cast<void*>(&pointer), static_cast<const void*>(p), sizeof(M));
    Element local[kPointedBytes / sizeof(Element)] = {};
    if (pointer)
        std::memcpy(static_cast<void*>(local), static_cast<const void*>(pointer), sizeof(local));
    bool ok = f(local);
    if (bWriteBack && pointer)
        std::memcpy(static_cast<void*>(const_cast<Element*>(pointer)), static_cast<const void*>(local), sizeof(local));
    return ok;
}

// Reads each named member from the cursor on the record's copy; stops at the first that fails.
template <typename F> struct ImportVisitor {
    static constexpr bool Reading = true;
    char*& m_pCursor;
    F& m_fnMember;

    template <typename... M> bool operator()(M*... pMembers) { return (One(pMembers) && ...); }

    template <typename M> bool One(M* p)
    {
        auto read = [this](auto& member) {
            return m_fnMember(member, static_cast<int>(sizeof(member)), m_pCursor) != 0;
        };
        if constexpr (std::is_pointer_v<M>)
            return WithPointedMember(p, true, read);
        else
            return WithAlignedMember(p, true, read);
    }
};

// Writes each named member, "," between them; stops at the first that fails (which has released
// the text already).
template <typename F> struct ExportVisitor {
    static constexpr bool Reading = false;
    char*& m_pString;
    F& m_fnMember;
    bool m_bFirst = true;

    template <typename... M> bool operator()(M*... pMembers) { return (One(pMembers) && ...); }

    template <typename M> bool One(M* p)
    {
        if (!m_bFirst && !Serializer::Detail::AppendChar(m_pString, ','))
            return false;
        m_bFirst = false;
        auto write = [this](auto& member) {
            return m_fnMember(member, static_cast<int>(sizeof(member)), m_pString) != 0;
        };
        if constexpr (std::is_pointer_v<M>)
            return WithPointedMember(p, false, write);
        else
            return WithAlignedMember(p, false, write);
    }
};

template <typename T, typename F> BOOL ImportRecord(T& Data, char*& pString, F fnMember)
{
    Serializer::Detail::SectionCopy copy(pString, '{', '}');
    if (!copy.Inside())
        return 0;
    char* pCursor = copy.Inside();
    ImportVisitor<F> visitor{pCursor, fnMember};
    bool ok = RecordMembers<T>::Visit(Data, visitor);
    // Past the whole section, also when a member failed.
    Serializer::Detail::SkipSection(pString, copy.SectionLength());
    return ok ? 1 : 0;
}

template <typename T, typename F> BOOL ExportRecord(T& Data, char*& pString, F fnMember)
{
    if (!Serializer::Detail::AppendChar(pString, '{'))
        return 0;
    ExportVisitor<F> visitor{pString, fnMember};
    if (!RecordMembers<T>::Visit(Data, visitor))
        return Serializer::Detail::FailExport(pString);
    return Serializer::Detail::AppendChar(pString, '}');
}

template <typename T> BOOL ImportRecordArray(T* pData, int iSize, char*& pString, RecordImportFunction<T> fnOne)
{
    if (iSize < 0 || iSize % static_cast<int>(sizeof(T)) != 0)
        return 0;
    int count = iSize / static_cast<int>(sizeof(T));
    for (int i = 0; i < count; ++i)
        if (!fnOne(pData[i], static_cast<int>(sizeof(T)), pString))
            return 0;
    return 1;
}

template <typename T> BOOL ExportRecords(T* pData, size_t count, char*& pString, RecordExportFunction<T> fnOne)
{
    for (size_t i = 0; i < count; ++i) {
        if (!fnOne(pData[i], static_cast<int>(sizeof(T)), pString))
            return 0;
        if (i + 1 < count && !Serializer::Detail::AppendChar(pString, ','))
            return 0;
    }
    return 1;
}

template <typename T> BOOL ExportRecordArray(T* pData, int iSize, char*& pString, RecordExportFunction<T> fnOne)
{
    if (iSize < 0 || iSize % static_cast<int>(sizeof(T)) != 0)
        return Serializer::Detail::FailExport(pString);
    return ExportRecords(pData, static_cast<size_t>(iSize) / sizeof(T), pString, fnOne);
}

// Appends each record of the bracketed list, at most uMaxElements of them; a "," after the last one
// is accepted. Every element is read into a fresh record, so vector members never carry entries over
// from the element before.
template <typename T>
BOOL ImportRecordVector(std::vector<T>& Vector, char*& pString, RecordImportFunction<T> fnOne,
                        size_t uMaxElements = kMaxVectorElements)
{
    Serializer::Detail::SectionCopy copy(pString, '[', ']');
    if (!copy.Inside())
        return 0;
    for (char* pCursor = copy.Inside(); *pCursor != '\0';) {
        T element{};
        if (Vector.size() >= uMaxElements || !fnOne(element, static_cast<int>(sizeof(T)), pCursor))
            return 0;
        Vector.push_back(std::move(element));
    }
    Serializer::Detail::SkipSection(pString, copy.SectionLength());
    return 1;
}

template <typename T> BOOL ExportRecordVector(std::vector<T>& Vector, char*& pString, RecordExportFunction<T> fnOne)
{
    if (!Serializer::Detail::AppendChar(pString, '['))
        return 0;
    if (!ExportRecords(Vector.data(), Vector.size(), pString, fnOne))
        return 0;
    return Serializer::Detail::AppendChar(pString, ']');
}

}  // namespace Detail
}  // namespace Serializer2

#define SERIALIZER2_DECLARE_EXPORT_RECORD(T)                                                                           \
    namespace Serializer2 {                                                                                            \
    BOOL Export(T& Data, int iSize, char*& pString);                                                                   \
    BOOL Export(T* pData, int iSize, char*& pString);                                                                  \
    BOOL Export(std::vector<T>& Vector, int iSize, char*& pString);                                                    \
    }

#define SERIALIZER2_DECLARE_RECORD(T)                                                                                  \
    namespace Serializer2 {                                                                                            \
    BOOL Import(T& Data, int iSize, char*& pString);                                                                   \
    BOOL Import(T* pData, int iSize, char*& pString);                                                                  \
    BOOL Import(std::vector<T>& Vector, int iSize, char*& pString);                                                    \
    }                                                                                                                  \
    SERIALIZER2_DECLARE_EXPORT_RECORD(T)

// The member list of T over the record named `r`.
#define SERIALIZER2_RECORD_MEMBERS(T, ...)                                                                             \
    template <> struct Serializer2::RecordMembers<T> {                                                                 \
        template <typename V> static bool Visit(T& r, V& v) { return v(__VA_ARGS__); }                                 \
    };

// The plain member writer: each member through its own Export.
#define SERIALIZER2_MEMBER_EXPORT                                                                                      \
    [](auto& member, int iSize, char*& pText) { return Serializer2::Export(member, iSize, pText); }

// Defined where every codec a member needs is declared: the member operations are looked up here.
// WRITER writes one member; the array and vector forms go through the single-record form.
#define SERIALIZER2_DEFINE_EXPORT_RECORD_WITH(T, WRITER)                                                               \
    BOOL Serializer2::Export(T& Data, int, char*& pString) { return Detail::ExportRecord(Data, pString, WRITER); }     \
    BOOL Serializer2::Export(T* pData, int iSize, char*& pString)                                                      \
    {                                                                                                                  \
        return Detail::ExportRecordArray<T>(pData, iSize, pString, &Serializer2::Export);                              \
    }                                                                                                                  \
    BOOL Serializer2::Export(std::vector<T>& Vector, int, char*& pString)                                              \
    {                                                                                                                  \
        return Detail::ExportRecordVector<T>(Vector, pString, &Serializer2::Export);                                   \
    }

#define SERIALIZER2_DEFINE_EXPORT_RECORD(T) SERIALIZER2_DEFINE_EXPORT_RECORD_WITH(T, SERIALIZER2_MEMBER_EXPORT)

#define SERIALIZER2_DEFINE_IMPORT_RECORD(T)                                                                            \
    BOOL Serializer2::Import(T& Data, int, char*& pString)                                                             \
    {                                                                                                                  \
        return Detail::ImportRecord(Data, pString, [](auto& member, int iSize, char*& pCursor) {                       \
            return Serializer2::Import(member, iSize, pCursor);                                                        \
        });                                                                                                            \
    }                                                                                                                  \
    BOOL Serializer2::Import(T* pData, int iSize, char*& pString)                                                      \
    {                                                                                                                  \
        return Detail::ImportRecordArray<T>(pData, iSize, pString, &Serializer2::Import);                              \
    }                                                                                                                  \
    BOOL Serializer2::Import(std::vector<T>& Vector, int, char*& pString)                                              \
    {                                                                                                                  \
        return Detail::ImportRecordVector<T>(Vector, pString, &Serializer2::Import);                                   \
    }

#define SERIALIZER2_DEFINE_RECORD(T)                                                                                   \
    SERIALIZER2_DEFINE_IMPORT_RECORD(T)                                                                                \
    SERIALIZER2_DEFINE_EXPORT_RECORD(T)
