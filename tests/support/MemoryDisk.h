// A disk held in memory for the tests and fuzzers: an image of whole sectors with the geometry and
// name a test gives it, transfers past its end failing with 38 as at the end of a real disk, and
// faults on demand: from the n-th read or write on, at one sector, or an abort on any write for
// readers that must never write.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommonBlockDevice.h"

namespace OrbkTest {

class CMemoryDisk : public CCommonBlockDevice {
public:
    // A zeroed disk of the given size and geometry.
    CMemoryDisk(const char16_t* name, UINT64 sectors, UINT32 bytesPerSector = 512, UINT32 heads = 255,
                UINT32 sectorsPerTrack = 63)
        : Data(static_cast<size_t>(sectors * bytesPerSector), 0)
    {
        Describe(name, bytesPerSector, heads, sectorsPerTrack);
    }
    // A disk over a copy of the image, its last sector filled up with zeros.
    CMemoryDisk(const UINT8* image, size_t size, UINT32 bytesPerSector, const char16_t* name = u"/dev/memory")
        : Data(image, image + size)
    {
        Data.resize((size + bytesPerSector - 1) / bytesPerSector * bytesPerSector, 0);
        Describe(name, bytesPerSector, 255, 63);
    }

    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override
    {
        ++Reads;
        if (m_iReadFaultIn > 0 && --m_iReadFaultIn == 0) {
            m_iReadFaultIn = 1;  // and every later read
            return m_uReadFault;
        }
        if (count == 0)
            return 0;
        if (!InRange(sector, count))
            return ORBK_ERR_HANDLE_EOF;
        if (FailSector >= sector && FailSector - sector < count)
            return 0xFFFFFFFFu;
        std::memcpy(buffer, Data.data() + sector * SectorSize(), static_cast<size_t>(count) * SectorSize());
        return 0;
    }
    UINT32 WriteAbsolute(UINT64 sector, void* buffer, UINT32 count) override
    {
        ++Writes;
        if (AbortOnWrite)
            std::abort();
        if (m_iWriteFaultIn > 0 && --m_iWriteFaultIn == 0) {
            m_iWriteFaultIn = 1;
            return m_uWriteFault;
        }
        if (count == 0)
            return 0;
        if (!InRange(sector, count))
            return ORBK_ERR_HANDLE_EOF;
        std::memcpy(Data.data() + sector * SectorSize(), buffer, static_cast<size_t>(count) * SectorSize());
        return 0;
    }
    int GetSections(std::vector<UINT8>&) override { return 0; }
    INT64 GetDeviceHandle() override { return 0; }

    // The n-th read (write) from now on, and every one after it, fails with the error.
    void FailReadAt(int n, UINT32 error)
    {
        m_iReadFaultIn = n;
        m_uReadFault = error;
    }
    void FailWriteAt(int n, UINT32 error)
    {
        m_iWriteFaultIn = n;
        m_uWriteFault = error;
    }

    UINT8* SectorAt(UINT64 sector) { return Data.data() + sector * SectorSize(); }
    UINT32 SectorSize() const { return m_Profile.BytesPerSector; }
    UINT64 Sectors() const { return Data.size() / SectorSize(); }
    std::vector<UINT8>& Image() { return Data; }

    std::vector<UINT8> Data;
    int Reads = 0;
    int Writes = 0;
    // A sector whose reads fail like a device error.
    UINT64 FailSector = ~0ull;
    bool AbortOnWrite = false;

private:
    void Describe(const char16_t* name, UINT32 bytesPerSector, UINT32 heads, UINT32 sectorsPerTrack)
    {
        m_Profile.BytesPerSector = bytesPerSector;
        m_Profile.TotalSectors = Data.size() / bytesPerSector;
        m_Profile.Heads = heads;
        m_Profile.SectorsPerTrack = sectorsPerTrack;
        m_Profile.Cylinders = 0;
        m_Profile.Kind = DEVICE_KIND_DISK;
        size_t units = std::char_traits<char16_t>::length(name);
        std::memcpy(m_Profile.Name, name, std::min<size_t>(units, 255) * 2);
        m_sDescription = u"Memory disk\n";
    }
    bool InRange(UINT64 sector, UINT32 count) const { return sector < Sectors() && count <= Sectors() - sector; }

    int m_iReadFaultIn = 0;
    UINT32 m_uReadFault = 0;
    int m_iWriteFaultIn = 0;
    UINT32 m_uWriteFault = 0;
};

}  // namespace OrbkTest
