// Reading a disk's tables again, as the managers read them at attach.
#include "TablesNow.h"

#include <cstring>
#include <memory>

#include "GPTHeader.h"
#include "MBRTable.h"

namespace TablesNow {

UINT32 Read(IBlockDevice* device, std::vector<Entry>& entries, Layout* layout)
{
    entries.clear();
    Layout found;
    if (!layout)
        layout = &found;
    *layout = Layout{};
    if (!device)
        return ORBK_ERR_INVALID_PARAMETER;
    IBlockDevice::_DEVICE_PROFILE profile;
    std::memset(&profile, 0, sizeof(profile));
    device->GetProfile(&profile);
    const UINT32 bytesPerSector = profile.BytesPerSector;
    const UINT64 total = profile.TotalSectors;
    if (bytesPerSector < MBR::MIN_SECTOR_SIZE || total == 0)
        return 0;
    std::vector<UINT8> sector(bytesPerSector);
    UINT32 result = device->ReadAbsolute(0, sector.data(), 1);
    if (result != 0)
        return result;
    if (!MBR::ReadsAsTable(sector.data(), total, bytesPerSector))
        return 0;
    layout->Table = true;
    CMBRTable table;
    result = ReadMBRChain(table, device, std::move(sector), bytesPerSector, total, 0, 0);
    if (result != 0)
        return result;
    _DISK_INFO info;
    table.CheckPartitions(total, &info);
    table.MarkSharedSectors();

    std::vector<CPartTable*> tables;
    table.ListTables(tables);
    // The GPT manager takes the disk through its first protective entry; its entries and the MBR's
    // others (a hybrid MBR) are checked against each other before either is taken.
    const CMBREntry* protective = nullptr;
    for (int slot = 0; slot < 4 && !protective; ++slot) {
        if (table.Entry(slot).Type == MBR::TYPE_PROTECTIVE)
            protective = &table.Entry(slot);
    }
    auto gpt = std::make_unique<GPTDisk>();
    if (protective) {
        result = DetectGPT(*gpt, 0, device, protective->AbsoluteStart());
        if (result != 0)
            return result;
        layout->GPT = true;
        layout->FromBackup = gpt->Accepted == &gpt->Backup;
        gpt->BuildEntries(total - 1);
        CheckGPTPartitions(gpt->Used);
        gpt->MarkTableSectors(&table);
    }
    for (CPartTable* part : tables) {
        for (int slot = 0; slot < 4; ++slot) {
            const CMBREntry& entry = part->Entry(slot);
            // The records the MBR manager publishes: every used MBR slot, and logical entries.
            if (entry.Type == MBR::TYPE_EMPTY || (!part->IsTop() && entry.IsExtended()))
                continue;
            Entry found;
            found.Start = entry.AbsoluteStart();
            found.Last = entry.AbsoluteLast();
            found.Overlapped = (entry.Status() & MBR::ENTRY_OVERLAPPED) != 0;
            found.Overflow = (entry.Status() & MBR::ENTRY_OVERFLOW) != 0;
            entries.push_back(found);
        }
    }
    for (const auto& part : gpt->Used) {
        Entry found;
        found.Start = part->StartingLBA;
        found.Last = part->EndingLBA;
        found.IsMBR = false;
        found.Overlapped = part->RecordOverlapped();
        found.Overflow = part->RecordOverflow();
        entries.push_back(found);
    }
    gpt->Release();
    return 0;
}

}  // namespace TablesNow
