// The members' copies of their group's metadata: which copy the group is read from, and whether the
// copies of one sequence number agree. Discovery and the reading of a group now both decide here,
// so that they take the same copy and find the same disagreement whatever order the members come in.
#pragma once

#include <string>
#include <vector>

#include "InfNode.h"
#include "Types.h"

namespace LVM_META {

struct _LVM_PHYSICAL_VOLUME;
struct _LVM_VOLUME_GROUP;

// What copies are compared by: every section at the top of a parsed text (the group, as the reader
// takes it), with its names, values and nesting, without spacing or comments. The header keys
// (description, creation time and host) are left out. lvm2 writes one buffer to every area of a
// commit, so its copies of one commit are always equal here. Empty without a tree.
std::u16string CopySection(const CInfNode* tree);

// True when a copy takes the place of the one chosen so far: a higher sequence number; of one
// number, the longer section (a copy that lost volumes hides none of them), then the one that
// sorts first, so that the choice never depends on the order the copies were read in.
bool TakesPlace(UINT64 number, const std::u16string& section, UINT64 chosenNumber,
                const std::u16string& chosenSection);

// The present members of the group whose own copies carry the sequence number, when those copies
// are not all the same; empty when they agree (or fewer than two carry it).
std::vector<const _LVM_PHYSICAL_VOLUME*> DifferingCopies(const _LVM_VOLUME_GROUP& group, UINT64 number);

}  // namespace LVM_META
