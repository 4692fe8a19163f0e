// The walk of one transfer over fixed-size blocks of a device, bounded by the device's total.
#pragma once

#include "StorageDevice.h"

// Walks count sectors from sector over blocks of blockSize sectors (a power of two), below total:
// step(sector, offset in its block, sectors in this block, byte offset into the caller's buffer)
// once per block; a step's nonzero answer ends the walk and is the answer. A first sector at or
// past the total answers 38 before any step; a range the total cuts answers 38 once what fits
// has been walked; a count of 0 answers 0.
template <class Step>
UINT32 WalkBlocks(UINT64 sector, UINT32 count, UINT64 total, UINT32 blockSize, UINT32 bytesPerSector, Step step)
{
    if (count == 0)
        return 0;
    if (sector >= total)
        return ORBK_ERR_HANDLE_EOF;
    UINT32 remaining = count > total - sector ? static_cast<UINT32>(total - sector) : count;
    const bool cut = remaining < count;
    size_t done = 0;
    while (remaining > 0) {
        const UINT32 offset = static_cast<UINT32>(sector & (blockSize - 1));
        const UINT32 now = blockSize - offset < remaining ? blockSize - offset : remaining;
        UINT32 result = step(sector, offset, now, done);
        if (result != 0)
            return result;
        remaining -= now;
        sector += now;
        done += static_cast<size_t>(now) * bytesPerSector;
    }
    return cut ? static_cast<UINT32>(ORBK_ERR_HANDLE_EOF) : 0;
}
