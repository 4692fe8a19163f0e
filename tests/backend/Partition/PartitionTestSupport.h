// Shared pieces of the partition tests: an in-memory disk, MBR and GPT image builders, and a
// harness that runs the storage center with the MBR and GPT managers over the object tree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../../Inc/LogCapture.h"
#include "BitService.h"
#include "ByteOrder.h"
#include "CommonBlockDevice.h"
#include "DeviceCommands.h"
#include "DiskNode.h"
#include "DiskDevice.h"
#include "GPTManager.h"
#include "MBRManager.h"
#include "ObjectService.h"
#include "MemoryDisk.h"
#include "ServiceInterface.h"
#include "StorageCenter.h"
#include "VolumeManager.h"

namespace PartitionTest {

using OrbkTest::CMemoryDisk;

// A fixed text member of a packed record, copied out bytewise (it may sit at an odd address).
inline std::u16string RecordText(const void* text, size_t capacity)
{
    std::u16string out;
    const UINT8* p = static_cast<const UINT8*>(text);
    for (size_t i = 0; i < capacity; ++i) {
        char16_t unit = char16_t(p[2 * i] | p[2 * i + 1] << 8);
        if (!unit)
            break;
        out.push_back(unit);
    }
    return out;
}

using ByteOrder::LE32;
using ByteOrder::LE64;
using ByteOrder::PutLE16;
using ByteOrder::PutLE32;
using ByteOrder::PutLE64;

// One MBR or EBR slot.
inline void PutMBREntry(UINT8* sector, int slot, UINT8 boot, UINT8 type, UINT32 start, UINT32 count)
{
    UINT8* p = sector + 446 + 16 * slot;
    std::memset(p, 0, 16);
    p[0] = boot;
    p[4] = type;
    PutLE32(p + 8, start);
    PutLE32(p + 12, count);
}
inline void PutBootSignature(UINT8* sector) { sector[510] = 0x55, sector[511] = 0xAA; }

// A GPT partition entry as a test writes it.
struct GptEntry {
    _GUID Type;
    _GUID Unique;
    UINT64 First;
    UINT64 Last;
    UINT64 Attributes;
    std::u16string Name;
};

inline _GUID MakeGuid(UINT32 a, UINT16 b = 0x1111, UINT16 c = 0x2222)
{
    return _GUID{a, b, c, {1, 2, 3, 4, 5, 6, 7, UINT8(a)}};
}

// Layout of a GPT written by WriteGpt.
struct GptLayout {
    UINT32 EntryCount = 128;
    UINT32 EntrySize = 128;
    UINT32 HeaderSize = 92;
    _GUID DiskGuid = MakeGuid(0xD15C);
};

// Writes a protective MBR, the primary header at 1 with its array at 2, and the backup header at
// the last sector with its array just before it.
inline void WriteGpt(CMemoryDisk& disk, const std::vector<GptEntry>& entries, const GptLayout& layout = GptLayout())
{
    const UINT32 bps = disk.SectorSize();
    const UINT64 last = disk.Sectors() - 1;
    const UINT64 arrayBytes = UINT64(layout.EntryCount) * layout.EntrySize;
    const UINT64 arraySectors = (arrayBytes + bps - 1) / bps;

    UINT8* mbr = disk.SectorAt(0);
    std::memset(mbr, 0, bps);
    PutMBREntry(mbr, 0, 0, 0xEE, 1, UINT32(std::min<UINT64>(last, 0xFFFFFFFFu)));
    PutBootSignature(mbr);

    std::vector<UINT8> array(static_cast<size_t>(arraySectors * bps), 0);
    for (size_t i = 0; i < entries.size() && i < layout.EntryCount; ++i) {
        UINT8* p = array.data() + i * layout.EntrySize;
        ByteOrder::PutGuidLE(p, entries[i].Type);
        ByteOrder::PutGuidLE(p + 16, entries[i].Unique);
        PutLE64(p + 32, entries[i].First);
        PutLE64(p + 40, entries[i].Last);
        PutLE64(p + 48, entries[i].Attributes);
        for (size_t u = 0; u < entries[i].Name.size() && u < 36; ++u)
            PutLE16(p + 56 + 2 * u, entries[i].Name[u]);
    }
    const UINT32 arrayCrc = CRC32(array.data(), int(arrayBytes), 0xFFFFFFFFu);

    auto header = [&](UINT64 my, UINT64 alternate, UINT64 entryLba) {
        UINT8* h = disk.SectorAt(my);
        std::memset(h, 0, bps);
        std::memcpy(h, "EFI PART", 8);
        PutLE32(h + 8, 0x00010000);
        PutLE32(h + 12, layout.HeaderSize);
        PutLE64(h + 24, my);
        PutLE64(h + 32, alternate);
        PutLE64(h + 40, 2 + arraySectors);
        PutLE64(h + 48, last - 1 - arraySectors);
        ByteOrder::PutGuidLE(h + 56, layout.DiskGuid);
        PutLE64(h + 72, entryLba);
        PutLE32(h + 80, layout.EntryCount);
        PutLE32(h + 84, layout.EntrySize);
        PutLE32(h + 88, arrayCrc);
        PutLE32(h + 16, CRC32(h, int(std::min(layout.HeaderSize, bps)), 0xFFFFFFFFu));
        if (arraySectors)
            std::memcpy(disk.SectorAt(entryLba), array.data(), array.size());
    };
    header(1, last, 2);
    header(last, 1, last - arraySectors);
}

// Recomputes the header CRC of the header at sector (after a test changed a field).
inline void ResealGptHeader(CMemoryDisk& disk, UINT64 sector)
{
    UINT8* h = disk.SectorAt(sector);
    UINT32 size = LE32(h + 12);
    PutLE32(h + 16, 0);
    PutLE32(h + 16, CRC32(h, int(std::min(size, disk.SectorSize())), 0xFFFFFFFFu));
}

// Runs the storage center with the MBR and GPT managers (and the volume manager when asked) and
// tears everything down again, object tree included.
class Harness {
public:
    explicit Harness(bool withVolumes = false, const char* logName = "partition") : m_Log(logName)
    {
        m_Log.Open(u"Partition test");
        Center = GetStorageCenterInstance(0);
        Mbr = GetMBRManagerInstance();
        Gpt = GetGPTManagerInstance();
        Center->RegisterManager(Mbr);
        Center->RegisterManager(Gpt);
        if (withVolumes)
            Center->RegisterManager(GetVolumeManager());
    }
    ~Harness() { Stop(); }

    // Offers the disk to the MBR manager directly, as the attach thread would; the harness keeps
    // the caller's reference until the stop.
    UINT32 Attach(IBlockDevice* disk)
    {
        disk->SetDiskIndex(UINT32(m_Disks.size()));
        m_Disks.push_back(disk);
        return Mbr->AttachDevice(disk);
    }

    // Queues the disk at the storage center, as the back-end's start does; the harness keeps the
    // caller's reference until the stop.
    UINT32 AttachQueued(IBlockDevice* disk)
    {
        m_Disks.push_back(disk);
        return Center->AttachDevice(disk);
    }

    void Stop()
    {
        if (!Center)
            return;
        for (IBlockDevice* disk : m_Disks)
            Center->DetachDevice(disk, 1);
        m_Disks.clear();
        GetStorageCenterInstance(1);
        ServiceDeleteObjectTree();
        Center = nullptr;
    }

    static UINT32 Command(const std::u16string& path, UINT32 code, void* input, UINT32 inputLength, void* output,
                          INT32& outLength)
    {
        FileSystem::IFileHandle* handle = nullptr;
        UINT32 result = ServiceOpenNode(&handle, CString16(path.c_str()), 3);
        if (result != 0)
            return result;
        result = handle->DeviceCommand(code, input, inputLength, output, outLength);
        handle->Release();
        return result;
    }

    static std::u16string DiskPath(int disk) { return u"/Disks/Disk" + Wide(std::to_string(disk)); }
    static std::u16string PartPath(int disk, int part)
    {
        return DiskPath(disk) + u"/Part" + Wide(std::to_string(part));
    }

    static bool DiskInfo(int disk, _DISK_INFO* info)
    {
        INT32 length = sizeof(_DISK_INFO);
        return Command(DiskPath(disk), CMD_DISK_QUERY_INFO, nullptr, 0, info, length) == 0;
    }
    static bool PartInfo(int disk, int part, _PART_INFO* info)
    {
        INT32 length = sizeof(_PART_INFO);
        return Command(PartPath(disk, part), CMD_PART_QUERY_INFO, nullptr, 0, info, length) == 0;
    }
    // The partition numbers published under the disk, ascending.
    static std::vector<int> PartNumbers(int disk)
    {
        std::vector<int> numbers;
        for (int part = 0; part < 1100; ++part) {
            _PART_INFO info;
            if (PartInfo(disk, part, &info))
                numbers.push_back(part);
        }
        return numbers;
    }

    static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    // The log records written so far, tag and indent included.
    std::vector<std::u16string> Records() const { return m_Log.RecordsAfterOpening(); }
    std::u16string Text() const { return m_Log.Text(); }
    bool Logged(const std::u16string& record) const
    {
        for (const std::u16string& line : Records()) {
            if (line == record)
                return true;
        }
        return false;
    }
    bool LoggedContaining(const std::u16string& part) const
    {
        for (const std::u16string& line : Records()) {
            if (line.find(part) != std::u16string::npos)
                return true;
        }
        return false;
    }

    CStorageCenter* Center = nullptr;
    CMBRManagerRAW* Mbr = nullptr;
    CGPTManagerRAW* Gpt = nullptr;

private:
    LogCapture m_Log;
    std::vector<IBlockDevice*> m_Disks;
};

}  // namespace PartitionTest
