// Paths of disk and partition nodes, and the last resort for a node the tree would not remove.
#pragma once

#include "String16.h"
#include "Types.h"

namespace PartitionPaths {

// "/Disks/Disk%d".
CString16 Disk(int disk);
// "/Disks/Disk%d/Part%d".
CString16 Part(int disk, int part);
// Takes the object off the node at path, so that a node the tree kept cannot reach an object
// that is about to be deleted.
void DetachObject(const CString16& path);

} // namespace PartitionPaths
