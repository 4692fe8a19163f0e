// The keys of one LVM metadata record type as a table (key, kind, member, named bit), walked by
// one function: each record's reader keeps only what is its own (sections, deferred values).
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "InfNode.h"
#include "LVMModelLog.h"
#include "LVMUUID.h"
#include "String16.h"

namespace LVM_META {

enum class SettingKind { Number, Choice, Text, Id, Tags, Mask, Name, Skip };

template <class R> struct SettingKey {
    const char* Key;
    SettingKind Kind;
    UINT32 Bit;  // the record's SettingMask bit once the value is read; 0 for none
    void (*SetNumber)(R&, UINT64);
    CString16 R::*Text;
    CLVMUUID R::*Id;
    std::vector<CString16> R::*Tags;
    UINT32 R::*Mask;
    const CHAR16* MaskKey;
    int WordCount;
    const _INF_WORD* Words;
    CHAR16 (R::*Name)[124] = nullptr;
};

template <auto Field, class R, class As> void SetNumberField(R& record, UINT64 value)
{
    using F = std::remove_reference_t<decltype(record.*Field)>;
    using N = std::conditional_t<std::is_void_v<As>, F, As>;
    record.*Field = static_cast<F>(static_cast<N>(value));
}

// A number, narrowed to its field (or first to As, where the record keeps fewer bits than its field).
template <auto Field, class R, class As = void> constexpr SettingKey<R> NumberKey(const char* key, UINT32 bit = 0)
{
    return {
        key,    SettingKind::Number, bit, &SetNumberField<Field, R, As>, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
        nullptr};
}
// A quoted text, kept without its quotes.
template <class R>
constexpr SettingKey<R> TextKey(const char* key, std::type_identity_t<CString16 R::*> field, UINT32 bit = 0)
{
    return {key, SettingKind::Text, bit, nullptr, field, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
}
template <class R>
constexpr SettingKey<R> IdKey(const char* key, std::type_identity_t<CLVMUUID R::*> field, UINT32 bit = 0)
{
    return {key, SettingKind::Id, bit, nullptr, nullptr, field, nullptr, nullptr, nullptr, 0, nullptr};
}
template <class R>
constexpr SettingKey<R> TagsKey(const char* key, std::type_identity_t<std::vector<CString16> R::*> field,
                                UINT32 bit = 0)
{
    return {key, SettingKind::Tags, bit, nullptr, nullptr, nullptr, field, nullptr, nullptr, 0, nullptr};
}
// A list of words, each naming a bit of the field.
template <class R>
constexpr SettingKey<R> MaskKey(const char* key, std::type_identity_t<UINT32 R::*> field, const CHAR16* maskKey,
                                int count, const _INF_WORD* words, UINT32 bit = 0)
{
    return {key, SettingKind::Mask, bit, nullptr, nullptr, nullptr, nullptr, field, maskKey, count, words};
}

// One of a list of words, kept as the word's number (0, logged, for none of them).
template <auto Field, class R>
constexpr SettingKey<R> ChoiceKey(const char* key, int count, const _INF_WORD* words, UINT32 bit = 0)
{
    return {key,     SettingKind::Choice,
            bit,     &SetNumberField<Field, R, void>,
            nullptr, nullptr,
            nullptr, nullptr,
            nullptr, count,
            words};
}
// A quoted text copied, without its quotes, into a fixed name field; refused, it leaves the field empty.
template <class R>
constexpr SettingKey<R> NameKey(const char* key, std::type_identity_t<CHAR16 (R::*)[124]> field, UINT32 bit = 0)
{
    return {key, SettingKind::Name, bit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, field};
}
// A key lvm2 writes that the model keeps no field for.
template <class R> constexpr SettingKey<R> SkipKey(const char* key)
{
    return {key, SettingKind::Skip, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
}

// Empties the record's name fields: a name its key does not give stays empty.
template <class R, size_t N> void ClearNameSettings(R& record, const SettingKey<R> (&table)[N])
{
    for (const SettingKey<R>& key : table) {
        if (key.Kind == SettingKind::Name)
            CopyName(record.*key.Name, CString16());
    }
}

enum class SettingRead {
    NotInTable,  // the record's own reader looks at the node
    Read,
    Refused,  // the key is known but its value is not usable
};

// Reads the node into the record when its key is in the table; the bit goes into the mask only for
// a value that was read.
template <class R, size_t N>
SettingRead ReadSetting(R& record, const SettingKey<R> (&table)[N], CInfNode* node, UINT32& mask)
{
    for (const SettingKey<R>& key : table) {
        if (!IsKey(node, key.Key))
            continue;
        const CString16* value = node->GetValueText();
        bool read = true;
        switch (key.Kind) {
        case SettingKind::Number:
            key.SetNumber(record, ReadNumber(*value));
            break;
        case SettingKind::Choice:
            key.SetNumber(record, static_cast<UINT64>(
                                      CInfNode::HandleChosedValue(node->GetName(), *value, key.WordCount, key.Words)));
            break;
        case SettingKind::Text:
            read = Unquote(*value, record.*key.Text);
            break;
        case SettingKind::Id:
            read = ReadID(*value, record.*key.Id);
            break;
        case SettingKind::Tags:
            ReadTags(node, record.*key.Tags);
            break;
        case SettingKind::Mask:
            read = CInfNode::HandleMaskValue(&(record.*key.Mask), node, key.MaskKey, key.WordCount, key.Words) != 0;
            break;
        case SettingKind::Name: {
            CString16 text;
            read = Unquote(*value, text);
            CopyName(record.*key.Name, text);
            break;
        }
        case SettingKind::Skip:
            break;
        }
        if (!read)
            return SettingRead::Refused;
        mask |= key.Bit;
        return SettingRead::Read;
    }
    return SettingRead::NotInTable;
}

}  // namespace LVM_META
