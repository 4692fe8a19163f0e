// Comparing and choosing among the members' metadata copies of one group.
#include "LVM/LVMMetadataCopies.h"

#include "LVM/LVMPhysicalVolume.h"
#include "LVM/LVMVolumeGroup.h"

namespace LVM_META {

namespace {

// Every text goes in with its length first, so that no name or value can pass for structure.
void AppendText(std::u16string& out, const CString16& text)
{
    const int count = text.Count() > 0 ? text.Count() : 0;
    for (char digit : std::to_string(count))
        out += static_cast<char16_t>(digit);
    out += u':';
    if (count > 0)
        out.append(static_cast<const CHAR16*>(text), static_cast<size_t>(count));
}

// The parser bounds the nesting, so the recursion is bounded too.
void AppendNode(std::u16string& out, const CInfNode* node)
{
    AppendText(out, node->GetName());
    if (node->GetValue()) {
        out += u'=';
        AppendNode(out, node->GetValue());
    }
    out += u'(';
    for (const CInfNode* child : node->GetChildren())
        AppendNode(out, child);
    out += u')';
}

}  // namespace

std::u16string CopySection(const CInfNode* tree)
{
    std::u16string out;
    if (!tree)
        return out;
    for (const CInfNode* node = tree->GetFirstChild(); node; node = node->GetNext()) {
        if (node->HasSectionValue())
            AppendNode(out, node);
    }
    return out;
}

bool TakesPlace(UINT64 number, const std::u16string& section, UINT64 chosenNumber,
                const std::u16string& chosenSection)
{
    if (number != chosenNumber)
        return number > chosenNumber;
    if (section.size() != chosenSection.size())
        return section.size() > chosenSection.size();
    return section < chosenSection;
}

std::vector<const _LVM_PHYSICAL_VOLUME*> DifferingCopies(const _LVM_VOLUME_GROUP& group, UINT64 number)
{
    std::vector<const _LVM_PHYSICAL_VOLUME*> holders;
    bool differ = false;
    for (const _LVM_PHYSICAL_VOLUME* member : group.PhysicalVolumes) {
        if (!member || !(member->HealthyStatus & 1) || number == 0 || member->CopySequenceNo != number)
            continue;
        // Set against the first holder: one pass finds whether any two differ.
        if (!holders.empty() && member->CopySection != holders.front()->CopySection)
            differ = true;
        holders.push_back(member);
    }
    if (!differ)
        holders.clear();
    return holders;
}

}  // namespace LVM_META
