// A disk's partition entries as its tables say now: every table read again from the device (the
// MBR with its extended chain, and the GPT behind a protective entry), with the marks the partition
// managers give their records, by the same functions.
#pragma once

#include <vector>

#include "StorageDevice.h"
#include "Types.h"

namespace TablesNow {

struct Entry {
    UINT64 Start = 0;
    UINT64 Last = 0;
    bool IsMBR = true;  // an MBR or logical entry; false for a GPT entry
    bool Overlapped = false;
    bool Overflow = false;
};

// Which tables the readers found: a table in sector 0, a GPT taken behind its protective entry, and
// whether that GPT is its backup's (the primary header failed its checks).
struct Layout {
    bool Table = false;
    bool GPT = false;
    bool FromBackup = false;
};

// The entries the managers would publish for the disk on that device: 0 and the entries (none for
// a disk without an MBR signature); 11 when a protective entry leads to no readable GPT; or the
// error of a read. With layout, also which tables were read.
UINT32 Read(IBlockDevice* device, std::vector<Entry>& entries, Layout* layout = nullptr);

}  // namespace TablesNow
