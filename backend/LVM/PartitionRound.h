// The kernel's partitions of each disk, listed once for a round of the page's data: the disk
// discovery at the service's start and the partition listing after it ask sysfs once per disk.
// A round runs from the service's start to its stop, so each round sees the disks as they are
// then. Tools never use it: they ask the kernel when they run, and so does the reading after one.
#pragma once

#include <vector>

#include "LVMHostPaths.h"
#include "String16.h"

namespace LVMHostPaths {

// Starts a round with nothing listed (a round already running starts afresh).
void BeginPartitionRound();
// Ends the round: what it listed is dropped.
void EndPartitionRound();
// KernelPartitions of the disk, listed at its first ask in the running round; outside a round,
// listed anew at every call.
std::vector<KernelPartition> RoundPartitions(const CString16& diskPath);
// KernelPartitions of the disk listed now, for a reading after a tool: the kernel may have been
// told of a changed table since the round listed it. A running round keeps this listing in place
// of its own.
std::vector<KernelPartition> RelistPartitions(const CString16& diskPath);

}  // namespace LVMHostPaths
