// A block device over a sparse image described by the fuzz input, for the file-system readers:
//   [sector-size selector][claimed sectors, u32 LE] then chunks [sector u32 LE][length u16 LE][bytes].
// Sectors no chunk covers read as zeros; reads past the claimed size fail like the end of a disk.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "FuzzSupport.h"

namespace Fuzz {

class SparseBlockDevice : public IBlockDevice {
public:
    SparseBlockDevice(const uint8_t* data, size_t size)
    {
        Input input(data, size);
        static const UINT32 kSectorSizes[2] = {512, 4096};
        m_uSector = kSectorSizes[input.Byte() & 1];
        UINT32 claimed = 0;
        for (int i = 0; i < 4; ++i)
            claimed |= static_cast<UINT32>(input.Byte()) << (8 * i);
        // At most 2^22 sectors: enough for any layout the seeds describe.
        m_uSectors = claimed & 0x3FFFFF;
        const uint8_t* at = input.Data();
        size_t left = input.Size();
        while (left >= 6) {
            UINT32 sector = at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<UINT32>(at[3]) << 24);
            size_t length = at[4] | (at[5] << 8);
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
    }

    UINT32 Lock() override { return 1; }
    UINT32 Unlock() override { return 1; }
    UINT32 Flush() override { return 0; }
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
    // The readers never write; a write would be a fault.
    UINT32 WriteAbsolute(UINT64, void*, UINT32) override { std::abort(); }
    UINT32 ReadAbsoluteAsync(UINT64, void*, UINT32, BlockCompletion, void*) override { return 50; }
    UINT32 WriteAbsoluteAsync(UINT64, void*, UINT32, BlockCompletion, void*) override { std::abort(); }
    UINT16 GetDiskIndex() override { return 0; }
    void SetDiskIndex(UINT32) override {}
    UINT16 GetAttributes() override { return 0; }
    UINT16 SetAttributes(UINT16, UINT16) override { return 0; }
    UINT8 GetSectorsPerTrack() override { return 63; }
    UINT8 GetHeaders() override { return 255; }
    UINT32 GetBytesPerSector() override { return m_uSector; }
    int SetReadOnly(int) override { return 1; }
    UINT32 Restart() override { return 50; }
    int GetProfile(_DEVICE_PROFILE* profile) override
    {
        std::memset(profile, 0, sizeof(*profile));
        profile->TotalSectors = m_uSectors;
        profile->BytesPerSector = m_uSector;
        profile->Kind = DEVICE_KIND_DISK;
        return 1;
    }
    void GetDeviceName(CString16& name) override { name = u"/dev/fuzz"; }
    void GetDeviceDesc(CString16& desc) override { desc = u"fuzz image"; }
    int GetSections(std::vector<UINT8>&) override { return 0; }
    INT64 GetDeviceHandle() override { return -1; }

private:
    UINT32 m_uSector = 512;
    UINT64 m_uSectors = 0;
    std::map<UINT64, std::vector<UINT8>> m_Sectors;
};

}  // namespace Fuzz
