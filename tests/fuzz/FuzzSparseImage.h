// A block device over a sparse image described by the fuzz input, for the file-system readers:
//   [sector-size selector][claimed sectors, u32 LE] then chunks [sector u32 LE][length u16 LE][bytes].
// Sectors no chunk covers read as zeros; reads past the claimed size fail like the end of a disk.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "ByteOrder.h"
#include "FuzzSupport.h"

namespace Fuzz {

// The test kit's memory disk with sparse storage in place of its image; a write aborts.
class SparseBlockDevice : public OrbkTest::CMemoryDisk {
public:
    SparseBlockDevice(const uint8_t* data, size_t size) : CMemoryDisk(nullptr, 0, SectorSize(data, size), u"/dev/fuzz")
    {
        AbortOnWrite = true;
        Input input(data, size);
        m_uSector = SectorSize(data, size);
        input.Byte();
        UINT32 claimed = 0;
        for (int i = 0; i < 4; ++i)
            claimed |= static_cast<UINT32>(input.Byte()) << (8 * i);
        // At most 2^22 sectors: enough for any layout the seeds describe.
        m_uSectors = claimed & 0x3FFFFF;
        const uint8_t* at = input.Data();
        size_t left = input.Size();
        while (left >= 6) {
            UINT32 sector = ByteOrder::LE32(at);
            size_t length = ByteOrder::LE16(at + 4);
            at += 6;
            left -= 6;
            if (length > left)
                length = left;
            for (size_t done = 0; done < length; ++done) {
                UINT64 byte = static_cast<UINT64>(sector) * m_uSector + done;
                std::vector<UINT8>& block = m_Sectors[byte / m_uSector];
                if (block.empty())
                    block.assign(m_uSector, 0);
                block[byte % m_uSector] = at[done];
            }
            at += length;
            left -= length;
        }
        m_Profile.TotalSectors = m_uSectors;
    }

    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override
    {
        if (sector > m_uSectors || count > m_uSectors - sector)
            return ORBK_ERR_HANDLE_EOF;
        UINT8* out = static_cast<UINT8*>(buffer);
        std::memset(out, 0, static_cast<size_t>(count) * m_uSector);
        for (auto it = m_Sectors.lower_bound(sector); it != m_Sectors.end() && it->first < sector + count; ++it)
            std::memcpy(out + (it->first - sector) * m_uSector, it->second.data(), m_uSector);
        return 0;
    }

private:
    static UINT32 SectorSize(const uint8_t* data, size_t size) { return size && (data[0] & 1) ? 4096 : 512; }

    UINT32 m_uSector = 512;
    UINT64 m_uSectors = 0;
    std::map<UINT64, std::vector<UINT8>> m_Sectors;
};

}  // namespace Fuzz
