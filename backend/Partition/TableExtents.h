// The sectors a disk's partition tables use, taken together: every entry that holds data and every
// sector the tables themselves live in (the MBR, each EBR of the chain, the GPT headers and
// arrays). An entry is sound only when it shares no sector with any other of them, whichever table
// lists it. The partition managers mark their records by this rule, and the check before a tool
// runs applies the same rule to the disk as read again.
#pragma once

#include <vector>

#include "Types.h"

namespace TableExtents {

struct Extent {
    UINT64 First = 0;
    UINT64 Last = 0;    // inclusive; an extent that ends before it starts holds no sector
    bool Entry = true;  // a partition entry; false for sectors a table lives in
};

// For each extent: true when it is an entry that shares a sector with any other extent. Sectors
// of tables are never marked themselves (two tables in one sector are the chain reader's concern).
std::vector<bool> SharedSectors(const std::vector<Extent>& extents);

}  // namespace TableExtents
