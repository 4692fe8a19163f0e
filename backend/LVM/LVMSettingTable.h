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

enum class SettingKind { Number, Text, Id, Tags, Mask };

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
};

template <auto Field, class R> void SetNumberField(R& record, UINT64 value)
{
    using F = std::remove_reference_t<decltype(record.*Field)>;
    record.*Field = static_cast<F>(value);
}

// A number, narrowed to its field.
template <auto Field, class R> constexpr SettingKey<R> NumberKey(const char* key, UINT32 bit = 0)
{
    return {key,    SettingKind::Number, bit, &SetNumberField<Field, R>, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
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
        }
        if (!read)
            return SettingRead::Refused;
        mask |= key.Bit;
        return SettingRead::Read;
    }
    return SettingRead::NotInTable;
}

}  // namespace LVM_META
