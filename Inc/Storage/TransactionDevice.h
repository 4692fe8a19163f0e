// CTransactionDevice: a section device over one whole member that keeps written blocks in memory
// until it is flushed.
#pragma once

#include <vector>

#include "SectionDevice.h"

class ORBK_API CTransactionDevice : public CSectionDevice {
public:
    struct _BLOCK {
        UINT64 Index;
        UINT8* Buffer;      // one block
        UINT64 FirstDirty;  // within the block
        UINT64 LastDirty;
        bool Dirty;  // a dirty range exists (a range may be sector 0 alone)
    };

    // Takes a reference on the member; blocks of blockBytes (a power of two of whole sectors).
    CTransactionDevice(const CHAR16* name, IBlockDevice* member, UINT32 blockBytes);
    // Flushes, then frees what is left.
    ~CTransactionDevice() override;

    // Buffered blocks answer from memory, the rest from the member. 38 past the total.
    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    // Buffers the blocks the range touches (read from the member first); nothing reaches the
    // member before Flush. 38 past the total, after buffering what fits.
    UINT32 WriteAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    // Writes each dirty range, newest block first, and drops the blocks written; stops at the
    // first failure, keeping that block and those not yet written.
    UINT32 Flush() override;
    UINT32 Restart() override;

    // 0 with the block's place in the list, 2 when absent and not to be created, or a read error.
    UINT32 FindBlock(UINT64 index, int create, size_t* position);
    size_t GetBufferedCount() const { return m_Blocks.size(); }

private:
    UINT32 m_dwBlockSize;  // sectors
    std::vector<_BLOCK> m_Blocks;
    CMutexLock m_TransactionLock;
    UINT32 m_dwBlockShift;
    bool m_bUsable;
};
