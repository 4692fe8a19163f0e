// A group's metadata as its members' disks hold it now, read through the volumes the model holds
// open: what the manager reads again after a tool run, and what the check before tools compares
// the model with.
#pragma once

#include <memory>

#include "InfNode.h"
#include "LVMBackupFile.h"
#include "LVMConfiguration.h"
#include "String16.h"
#include "Types.h"

namespace LVM_META {

// A configuration read for a moment: deleted with its records when it goes.
typedef std::unique_ptr<_LVM_CONFIGURATION, void (*)(_LVM_CONFIGURATION*)> ReadingPtr;

inline ReadingPtr EmptyReading() { return ReadingPtr(nullptr, DiscardReading); }

// The sequence number of the group section of a parsed metadata text, 0 when it holds none.
UINT64 TextSequenceNo(const CInfNode* tree);

// The current text of the group, parsed (the tree is the caller's): of the members whose areas
// lvm2 uses now, the text that TakesPlace of all the others. Every member's areas are asked, so
// that the model's ignored-metadata bits and each member's CopySequenceNo and CopySection follow
// the disk. 0; the reader's error; or 1359 when no member holds a text.
UINT32 ReadGroupText(_LVM_CONFIGURATION* configuration, CString16& text, CInfNode** tree);

// That text read into a new reading. 0; ReadGroupText's failure; or 1359 with notGroup set (when
// given) when the text does not read as a group.
UINT32 ReadGroupNow(_LVM_CONFIGURATION* configuration, ReadingPtr& reading, CString16& text,
                    bool* notGroup = nullptr);

}  // namespace LVM_META
