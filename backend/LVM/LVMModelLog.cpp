/*
 * Helpers shared by the model's readers: logging the key a reader stops at, and turning a node's
 * value text into names, numbers, identifiers, tags and allocation policies. A reader matches a
 * node with IsKey, then unquotes or converts its value with these functions.
 */
#include "LVMModelLog.h"

#include "Log.h"

namespace LVM_META {

void LogUnknownTag(const CString16& key, int line, bool unknown)
{
    // Only an unknown key is noted as the stop. A known key with a refused value is still logged
    // but not noted.
    if (unknown)
        CStoppedKeyScope::NoteKey(key);
    CString16 record;
    record.Format(u"Unknown tag '%s'.\r\n", static_cast<const CHAR16*>(key.m_pData ? key.m_pData : u""));
    LogWrite(LOG_TAG_ERROR, 0, &record);
    LogUnhandled("Implement", line);
}

void LogInfo(int indent, const CString16& text) { LogWrite(LOG_TAG_INFO, indent, &text); }

void LogModelUnhandled(int line) { LogUnhandled("Implement", line); }

bool Unquote(const CString16& value, CString16& out)
{
    int n = value.m_pData ? value.Count() : 0;
    if (n < 2) {
        out = u"";
        return false;
    }
    // One unit is dropped at each end: the copy starts after the first unit and takes n - 2 units,
    // so a 6-unit quoted value yields 4.
    out = CString16(n - 1, value.m_pData + 1, n - 2);
    return true;
}

UINT64 ReadNumber(const CString16& value) { return value.UDecToValue(); }

bool IsKey(const CInfNode* node, const char* key, bool needValue)
{
    if (needValue && node->GetValue() == nullptr)
        return false;
    return EqualsAscii(node->GetName(), key);
}

void CopyName(CHAR16 (&name)[124], const CString16& text)
{
    // A null text becomes an empty name instead of a copy from a null pointer.
    CString16::CopyString(name, 124, text.m_pData ? text.m_pData : u"");
}

bool ReadID(const CString16& value, CLVMUUID& id)
{
    // The opening quote, the 38 characters, the closing quote.
    return value.m_pData != nullptr && value.Count() >= 40 && id.InitSplitID(value.m_pData + 1, value.Count() - 1) != 0;
}

void ReadTags(const CInfNode* node, std::vector<CString16>& tags)
{
    for (CInfNode* tag = node->GetValueFirstChild(); tag != nullptr; tag = tag->GetNext()) {
        // Items with empty names add nothing to the tags.
        if (!tag->GetName().Empty())
            tags.push_back(tag->GetName());
    }
}

bool ReadPolicy(const CString16& word, bool withInherit, UINT8& policy)
{
    static const struct {
        const char* Word;
        UINT8 Value;
    } kPolicies[] = {
        {"contiguous", 1}, {"cling", 2}, {"cling_by_tags", 3}, {"normal", 4}, {"anywhere", 5}, {"inherit", 0},
    };
    for (const auto& entry : kPolicies) {
        // "inherit" carries the value 0, so without withInherit that entry is passed over and the
        // word is refused like any unknown one.
        if ((withInherit || entry.Value != 0) && EqualsAscii(word, entry.Word)) {
            policy = entry.Value;
            return true;
        }
    }
    return false;
}

}  // namespace LVM_META
