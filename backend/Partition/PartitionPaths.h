// Paths of disk and partition nodes, and the withdrawal of the partition nodes a manager still
// has published when it goes away.
#pragma once

#include <memory>
#include <vector>

#include "String16.h"
#include "Types.h"

class CPartNode;

namespace PartitionPaths {

// "/Disks/Disk%d".
CString16 Disk(int disk);
// "/Disks/Disk%d/Part%d".
CString16 Part(int disk, int part);
// Removes the node at path (ServiceRemoveNode with flag); a node the tree keeps logs the assertion
// (source, line) and loses its object, so that it cannot reach an object about to be deleted.
// 0, or the removal's failure.
UINT32 RemoveNode(const CString16& path, const char* source, int line, int flag = 1);
// At a manager's end: logs the assertion (source, assertLine) when nodes remain, then removes each
// one's "/Disks/Disk%d/Part%d" (RemoveNode with removeLine) and deletes it. The list ends empty.
void WithdrawPublished(std::vector<std::unique_ptr<CPartNode>>& nodes, const char* source, int assertLine,
                       int removeLine);

}  // namespace PartitionPaths
