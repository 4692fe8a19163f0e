// Log records and value helpers shared by the readers of the LVM model.
#pragma once

#include <vector>

#include "InfNode.h"
#include "LVMUUID.h"
#include "String16.h"
#include "Types.h"

namespace LVM_META {

// "Unknown tag '%s'.\r\n" (ERROR) and the unhandled-section record naming the reader's line, for a
// key the reader does not know (unknown) or one whose value it refuses. Every reader of the model
// stops at the key it logs: an unknown one is noted as the reading's stop (CStoppedKeyScope).
void LogUnknownTag(const CString16& key, int line, bool unknown = true);
// One INFO record with the given indent.
void LogInfo(int indent, const CString16& text);
// The unhandled-section record of the model sources.
void LogModelUnhandled(int line);

// The value text without its first and last unit; false for a value shorter than two units.
bool Unquote(const CString16& value, CString16& out);
// The leading decimal digits of a value (0 when it starts with none).
UINT64 ReadNumber(const CString16& value);
// True when the node's name equals the ASCII key and, when needValue, it has a value.
bool IsKey(const CInfNode* node, const char* key, bool needValue = true);
// Copies a text into a 124-unit name array (at most 123 units and a 0).
void CopyName(CHAR16 (&name)[124], const CString16& text);

// An identifier from its quoted dashed form (the value text with its opening quote); false for a
// value that is not one.
bool ReadID(const CString16& value, CLVMUUID& id);
// Appends the items of a list value to the tags, as written (quotes kept).
void ReadTags(const CInfNode* node, std::vector<CString16>& tags);
// A key with a number: when the node is that key with a value, the number (narrowed to the
// field) goes into the field, bit into the mask, and the answer is true.
template <typename F> bool ReadNumberKey(const CInfNode* node, const char* key, F& field, UINT32& mask, UINT32 bit = 0)
{
    if (!IsKey(node, key))
        return false;
    field = static_cast<F>(ReadNumber(*node->GetValueText()));
    mask |= bit;
    return true;
}
// The number of an allocation-policy word ("inherit" only when allowed); false for another word.
bool ReadPolicy(const CString16& word, bool withInherit, UINT8& policy);

}  // namespace LVM_META
