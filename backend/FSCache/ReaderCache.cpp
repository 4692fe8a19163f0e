// The readers' object cache and block window cache.
#include "FSCache/ReaderCache.h"

#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace FSCache {
namespace {

// Entries keyed by id; unpinned ones queue for reuse, oldest first. The lock is recursive: a
// provider may read through this cache while it makes an object (a fragmented table read
// through its own records).
template <class Payload> class CSlotTable {
public:
    // A cached payload with its pin count. Idle is meaningful only while IsIdle is set.
    struct Entry {
        Payload Item;
        UINT32 Pins = 0;
        typename std::list<UINT64>::iterator Idle;
        bool IsIdle = false;
    };

    // A slot count of zero becomes one.
    explicit CSlotTable(size_t slots) : m_Slots(slots ? slots : 1) {}

    // The returned pointer survives later inserts, because unordered_map keeps elements in place
    // on rehash. Only erasing the entry ends it.
    Entry* Find(UINT64 id)
    {
        auto it = m_Entries.find(id);
        return it == m_Entries.end() ? nullptr : &it->second;
    }
    // The first pin takes the entry off the idle list, so MakeRoom cannot evict a pinned entry.
    void Pin(UINT64 id, Entry& entry)
    {
        if (entry.IsIdle) {
            m_Idle.erase(entry.Idle);
            entry.IsIdle = false;
        }
        (void)id;
        ++entry.Pins;
    }
    // True when the entry just lost its last pin.
    bool Unpin(UINT64 id, Entry& entry)
    {
        // An entry without pins is left alone, so it is never queued on the idle list twice.
        if (!entry.Pins)
            return false;
        if (--entry.Pins)
            return false;
        // Appended at the back, so the idle list runs from the longest unused entry to the most
        // recent.
        m_Idle.push_back(id);
        entry.Idle = std::prev(m_Idle.end());
        entry.IsIdle = true;
        return true;
    }
    // Room for one more entry: false when all are pinned. Evicted payloads go to drop.
    template <class Drop> bool MakeRoom(Drop drop)
    {
        // Evicts from the front of the idle list until the table is below its slot count. The
        // payload is moved out and its entry erased before drop runs.
        while (m_Entries.size() >= m_Slots) {
            if (m_Idle.empty())
                return false;
            UINT64 victim = m_Idle.front();
            m_Idle.pop_front();
            auto it = m_Entries.find(victim);
            Payload item = std::move(it->second.Item);
            m_Entries.erase(it);
            drop(item);
        }
        return true;
    }
    // A new entry starts with one pin, for the caller that asked for it.
    Entry& Insert(UINT64 id, Payload item)
    {
        Entry& entry = m_Entries[id];
        entry.Item = std::move(item);
        entry.Pins = 1;
        entry.IsIdle = false;
        return entry;
    }
    void Erase(UINT64 id)
    {
        auto it = m_Entries.find(id);
        if (it == m_Entries.end())
            return;
        if (it->second.IsIdle)
            m_Idle.erase(it->second.Idle);
        m_Entries.erase(it);
    }
    std::unordered_map<UINT64, Entry>& Entries() { return m_Entries; }

private:
    size_t m_Slots;
    std::unordered_map<UINT64, Entry> m_Entries;
    std::list<UINT64> m_Idle;
};

// Caches objects the provider creates, under a recursive lock. On destruction, every cached
// object, pinned or not, goes to DeleteObject.
class CSimpleCache : public ICacheHolder {
public:
    CSimpleCache(IObjectProvider* provider, UINT32 slots) : m_pProvider(provider), m_Table(slots) {}
    ~CSimpleCache() override
    {
        for (auto& pair : m_Table.Entries())
            m_pProvider->DeleteObject(pair.second.Item);
    }

    UINT32 QueryObject(UINT64 id, void** object, UINT32* size, void* context, int flag) override
    {
        if (!object)
            return ORBK_ERR_INVALID_PARAMETER;
        *object = nullptr;
        if (size)
            *size = 0;
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        if (auto* entry = m_Table.Find(id)) {
            // The hit is pinned before ActiveObject runs, so it cannot be evicted during the call.
            // On failure the pin is taken back, and the object goes to standby if that was its
            // last pin.
            m_Table.Pin(id, *entry);
            void* item = entry->Item;
            UINT32 result = m_pProvider->ActiveObject(id, item, context);
            if (result) {
                if (auto* again = m_Table.Find(id); again && m_Table.Unpin(id, *again))
                    m_pProvider->StandbyObject(again->Item);
                return result;
            }
            *object = item;
            return 0;
        }
        // Room is made before CreateObject, so when every slot is pinned the call fails with
        // nothing created.
        if (!m_Table.MakeRoom([this](void* item) { m_pProvider->DeleteObject(item); }))
            return ORBK_ERR_INTERNAL;
        void* created = nullptr;
        UINT32 result = m_pProvider->CreateObject(id, &created, context, flag);
        if (result)
            return result;
        if (auto* raced = m_Table.Find(id)) {
            // Made again while the provider read through this cache: keep the first.
            m_pProvider->DeleteObject(created);
            m_Table.Pin(id, *raced);
            *object = raced->Item;
            return 0;
        }
        m_Table.Insert(id, created);
        *object = created;
        return 0;
    }

    // Returns 1 whenever the id is cached, even if it held no pin.
    int ReleaseObject(UINT64 id) override
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        auto* entry = m_Table.Find(id);
        if (!entry)
            return 0;
        if (m_Table.Unpin(id, *entry))
            m_pProvider->StandbyObject(entry->Item);
        return 1;
    }

    void ReleaseAll() override
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        // Ids are gathered first because ReleaseObject changes the idle list; its lock is
        // re-entered, which the recursive mutex allows. Each entry loses one pin.
        std::vector<UINT64> pinned;
        for (auto& pair : m_Table.Entries())
            if (pair.second.Pins)
                pinned.push_back(pair.first);
        for (UINT64 id : pinned)
            ReleaseObject(id);
    }

    UINT32 Flush(UINT64 id, int first, int second) override
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        auto* entry = m_Table.Find(id);
        // Flushing an id that is not cached returns 0.
        return entry ? m_pProvider->FlushObject(id, entry->Item, first, second) : 0;
    }

private:
    IObjectProvider* m_pProvider;
    std::recursive_mutex m_Lock;
    CSlotTable<void*> m_Table;
};

// Serves fixed-size units out of windows of whole units. The table is keyed by window number, and
// a window gains one pin for each unit handed out.
class CBlockCache : public ICacheHolder {
public:
    CBlockCache(IBlockDevice* device, UINT64 first, UINT64 count, UINT32 sector, UINT32 unit, UINT32 window,
                size_t slots)
        : m_pDevice(device), m_uFirst(first), m_uCount(count), m_uSector(sector), m_uUnit(unit), m_uWindow(window),
          m_Table(slots)
    {
    }

    UINT32 QueryObject(UINT64 id, void** object, UINT32* size, void*, int) override
    {
        if (!object)
            return ORBK_ERR_INVALID_PARAMETER;
        *object = nullptr;
        if (size)
            *size = 0;
        // Example: 512-byte sectors, 4096-byte units and 65536-byte windows give 16 units per
        // window. Unit 37 lies in window 2 at offset 5*4096 = 20480, and window 2 starts 256
        // sectors past m_uFirst.
        const UINT64 unitSectors = m_uUnit / m_uSector;
        if (id >= m_uCount / unitSectors)
            return ERR_PAST_END;
        const UINT64 unitsPerWindow = m_uWindow / m_uUnit;
        const UINT64 key = id / unitsPerWindow;
        const size_t offset = static_cast<size_t>((id % unitsPerWindow) * m_uUnit);
        std::lock_guard<std::mutex> guard(m_Lock);
        auto* entry = m_Table.Find(key);
        if (!entry) {
            // Evicted windows need no drop, because each vector frees itself with its entry.
            if (!m_Table.MakeRoom([](std::vector<UINT8>&) {}))
                return ORBK_ERR_INTERNAL;
            const UINT64 windowSectors = m_uWindow / m_uSector;
            const UINT64 start = key * windowSectors;
            // The last window is read only up to the sector count; its remaining bytes stay zero.
            UINT64 sectors = m_uCount - start < windowSectors ? m_uCount - start : windowSectors;
            std::vector<UINT8> data(m_uWindow, 0);
            UINT32 result = m_pDevice->ReadAbsolute(m_uFirst + start, data.data(), static_cast<UINT32>(sectors));
            // A failed read caches nothing.
            if (result)
                return result;
            entry = &m_Table.Insert(key, std::move(data));
        } else {
            m_Table.Pin(key, *entry);
        }
        *object = entry->Item.data() + offset;
        if (size)
            *size = m_uUnit;
        return 0;
    }

    int ReleaseObject(UINT64 id) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Keyed the same way as QueryObject, so any unit of a window takes one pin from that
        // window.
        const UINT64 key = id / (m_uWindow / m_uUnit);
        auto* entry = m_Table.Find(key);
        if (!entry)
            return 0;
        m_Table.Unpin(key, *entry);
        return 1;
    }

    void ReleaseAll() override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Every window loses all its pins, not just one.
        for (auto& pair : m_Table.Entries())
            while (pair.second.Pins)
                m_Table.Unpin(pair.first, pair.second);
    }

    // Nothing is ever written through the readers.
    UINT32 Flush(UINT64, int, int) override { return 0; }

private:
    IBlockDevice* m_pDevice;
    UINT64 m_uFirst;
    UINT64 m_uCount;
    UINT32 m_uSector;
    UINT32 m_uUnit;
    UINT32 m_uWindow;
    std::mutex m_Lock;
    CSlotTable<std::vector<UINT8>> m_Table;
};

}  // namespace

bool ReadProfile(IBlockDevice* device, IBlockDevice::_DEVICE_PROFILE* profile)
{
    std::memset(profile, 0, sizeof(*profile));
    // The profile is cleared first, so a missing device leaves zeros in it.
    return device && device->GetProfile(profile) && profile->BytesPerSector;
}

const UINT8* BootSector(IBlockDevice* device, const void* given, std::vector<UINT8>& holder, UINT32* result)
{
    *result = 0;
    if (given)
        return static_cast<const UINT8*>(given);
    UINT32 bytes = device->GetBytesPerSector();
    // Sector sizes outside 512 to 65536 bytes are refused before anything is read.
    if (bytes < 512 || bytes > 65536) {
        *result = ORBK_ERR_INVALID_PARAMETER;
        return nullptr;
    }
    holder.assign(bytes, 0);
    *result = device->ReadAbsolute(0, holder.data(), 1);
    return *result ? nullptr : holder.data();
}

ICacheHolder* CreateSimpleCacheHolder(IObjectProvider* provider, UINT32, UINT32, UINT32 slots)
{
    // Null without a provider or with zero slots.
    if (!provider || !slots)
        return nullptr;
    return new CSimpleCache(provider, slots);
}

ICacheHolder* CreateBlockDeviceCacheHolder(IBlockDevice* device, UINT64 firstSector, UINT64 sectorCount,
                                           UINT32 bytesPerSector, UINT32 unitBytes, UINT32 windowBytes)
{
    // The unit must be a whole number of sectors.
    if (!device || !bytesPerSector || !unitBytes || unitBytes % bytesPerSector)
        return nullptr;
    UINT64 window = windowBytes < unitBytes ? unitBytes : windowBytes;
    // The window is rounded up to whole units. Example: 12288-byte units with 65536-byte windows
    // become 6 units, 73728 bytes, while windows above 16 MiB are refused.
    window = (window + unitBytes - 1) / unitBytes * unitBytes;
    if (window > (1u << 24))
        return nullptr;
    // About 4 MiB of windows, never fewer than 16.
    size_t slots = static_cast<size_t>((4u << 20) / window);
    // Example: 65536-byte windows give 64 slots, and 1 MiB windows give 4, which is raised to 16.
    if (slots < 16)
        slots = 16;
    return new CBlockCache(device, firstSector, sectorCount, bytesPerSector, unitBytes, static_cast<UINT32>(window),
                           slots);
}

}  // namespace FSCache
