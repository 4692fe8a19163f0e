// Cache holders over a counting provider, and the block providers over a counting device.
#include <gtest/gtest.h>

#include <map>

#include "../StorageDevice/CountingDevice.h"
#include "Container/CacheHolder.h"
#include "Container/ProviderBlock.h"

using namespace CountingTest;

namespace {

// Objects are byte arrays whose first byte is their id; every call is counted.
class CCountingProvider : public IObjectProvider {
public:
    // Size is the byte length of every object this provider makes; the holder tests create their
    // holders with a matching object size, such as 64 or 4096.
    explicit CCountingProvider(int size = 64) : Size(size) {}
    // Every object made must have been deleted by the time the provider is destroyed. For a
    // provider a holder owns, this check runs when the holder is deleted.
    ~CCountingProvider() override { EXPECT_EQ(Created, Deleted) << "objects left behind"; }

    // FailId is refused with 0x1F before anything is allocated, so a failed create leaves Created
    // and Made unchanged. Otherwise the object is zero-filled with the id's low byte at byte 0,
    // and the load flag is kept so a test can see whether the holder asked for a load.
    UINT32 CreateObject(UINT64 id, void** object, void*, int load) override
    {
        if (id == FailId)
            return 0x1F;
        UINT8* bytes = new UINT8[Size]();
        bytes[0] = UINT8(id);
        *object = bytes;
        ++Created;
        Made.push_back(id);
        LastLoad = load;
        return 0;
    }
    // Null objects are ignored. Byte 0 of each deleted object is recorded in Freed in deletion
    // order before the object goes to the base implementation.
    void DeleteObject(void* object) override
    {
        if (!object)
            return;
        Freed.push_back(static_cast<UINT8*>(object)[0]);
        ++Deleted;
        IObjectProvider::DeleteObject(object);
    }
    // Byte 1 is recorded rather than byte 0, because byte 0 holds the id. After WriteTotalObject
    // copies 0x6B bytes in, byte 1 shows the copied data. The answer is FailFlush, 0 unless a test
    // sets it.
    UINT32 FlushObject(UINT64 id, void* object, int first, int count) override
    {
        Flushes.push_back({id, static_cast<UINT8*>(object)[1], first, count});
        return FailFlush;
    }
    void StandbyObject(void*) override { ++Standbys; }
    // A test sets FailActive to make handing out an already cached object fail with that value.
    UINT32 ActiveObject(UINT64, void*, void*) override { return FailActive; }

    struct FlushCall {
        UINT64 Id;
        UINT8 Byte1;
        int First;
        int Count;
    };
    int Size;
    int Created = 0;
    int Deleted = 0;
    int Standbys = 0;
    int LastLoad = -1;
    UINT32 FailActive = 0;
    UINT32 FailFlush = 0;
    // FailId defaults to all ones, an id the holder tests here never query, so creates succeed
    // until a test sets it.
    UINT64 FailId = ~0ull;
    std::vector<UINT64> Made;
    std::vector<int> Freed;
    std::vector<FlushCall> Flushes;
};

// The query always passes a null context and load 1. The object is returned only when the answer
// is 0, so a failed query yields null whatever QueryObject left behind.
void* Query(ICacheHolder* holder, UINT64 id, UINT32* answer = nullptr, UINT32* size = nullptr)
{
    void* object = nullptr;
    UINT32 result = holder->QueryObject(id, &object, size, nullptr, 1);
    if (answer)
        *answer = result;
    return result == 0 ? object : nullptr;
}

}  // namespace

TEST(CacheHolder, CapacityTwoReusesTheMostRecentlyReleased)
{
    CCountingProvider provider;
    CSimpleCacheHolder* holder = CreateSimpleCacheHolder(&provider, 64, 0, 2);
    ASSERT_NE(nullptr, holder);
    EXPECT_EQ(2, holder->GetMaxObjectNumberInHolder());
    ASSERT_NE(nullptr, Query(holder, 1));
    ASSERT_NE(nullptr, Query(holder, 2));
    UINT32 answer = 0;
    // Both entries of the capacity-two holder are referenced, so id 3 finds no entry to take. The
    // answer is 122 and nothing new is made.
    EXPECT_EQ(nullptr, Query(holder, 3, &answer));
    EXPECT_EQ(122u, answer);

    // Releasing 2 makes its entry the one a new id takes over.
    EXPECT_EQ(1, holder->ReleaseObject(2));
    UINT8* three = static_cast<UINT8*>(Query(holder, 3));
    ASSERT_NE(nullptr, three);
    EXPECT_EQ(3, three[0]);
    // Freed holds only 2: its object was deleted and a new one made for 3, rather than the old
    // object being renamed.
    EXPECT_EQ((std::vector<int>{2}), provider.Freed);
    EXPECT_EQ(2, holder->GetEntryCount());

    // Releasing 1 and then 3: the next new id takes 3's place, and 1 stays cached.
    EXPECT_EQ(1, holder->ReleaseObject(1));
    EXPECT_EQ(1, holder->ReleaseObject(3));
    // Both entries are now idle, 1 released first and 3 released last.
    EXPECT_EQ(2, holder->GetIdleCount());
    // Id 4 displaces 3, the one released last, so Freed grows to {2, 3} and 1's object survives.
    ASSERT_NE(nullptr, Query(holder, 4));
    EXPECT_EQ((std::vector<int>{2, 3}), provider.Freed);
    const int made = provider.Created;
    ASSERT_NE(nullptr, Query(holder, 1));
    EXPECT_EQ(made, provider.Created) << "1 was still cached";
    EXPECT_EQ(2, holder->GetInUseCount());

    // Queried twice, released twice before it goes idle.
    ASSERT_NE(nullptr, Query(holder, 1));
    // Id 1 now holds two references, so this first release keeps it in use.
    EXPECT_EQ(1, holder->ReleaseObject(1));
    EXPECT_EQ(2, holder->GetInUseCount());
    EXPECT_EQ(1, holder->ReleaseObject(1));
    EXPECT_EQ(1, holder->GetInUseCount());
    // An id the holder does not hold gets 0 from ReleaseObject and 2 from Flush.
    EXPECT_EQ(0, holder->ReleaseObject(99));
    EXPECT_EQ(2u, holder->Flush(99, 0, 0));
    delete holder;
    // Id 4 is still referenced here, yet the counts match after delete: the holder deletes
    // referenced objects too.
    EXPECT_EQ(provider.Created, provider.Deleted);
}

TEST(CacheHolder, ReleaseAllReduceMemoryThrowOffAndFailures)
{
    CCountingProvider provider;
    CSimpleCacheHolder* holder = CreateSimpleCacheHolder(&provider, 64, 0, 4);
    ASSERT_NE(nullptr, Query(holder, 1));
    ASSERT_NE(nullptr, Query(holder, 2));
    ASSERT_NE(nullptr, Query(holder, 2));
    // Each ReleaseAll drops one reference per entry. After the first call, 1 is idle and 2 keeps
    // one of its two references.
    holder->ReleaseAll();
    EXPECT_EQ(1, holder->GetInUseCount());  // 2 had two references
    holder->ReleaseAll();
    EXPECT_EQ(0, holder->GetInUseCount());
    // An entry going idle calls StandbyObject once: two entries give two standbys.
    EXPECT_EQ(2, provider.Standbys);
    holder->ReduceMemory();
    EXPECT_EQ(0, holder->GetEntryCount());
    EXPECT_EQ(2, provider.Deleted);
    ASSERT_NE(nullptr, Query(holder, 1));
    EXPECT_EQ(3, provider.Created) << "made again after ReduceMemory";
    EXPECT_EQ(1, holder->ThrowOffObject(1));
    EXPECT_EQ(0, holder->ThrowOffObject(1));
    EXPECT_EQ(0, holder->GetEntryCount());

    // A provider that fails: its answer is the query's, and nothing stays behind.
    provider.FailId = 7;
    UINT32 answer = 0;
    // The create failure 0x1F passes through unchanged as the query's answer.
    EXPECT_EQ(nullptr, Query(holder, 7, &answer));
    EXPECT_EQ(0x1Fu, answer);
    EXPECT_EQ(0, holder->GetEntryCount());
    ASSERT_NE(nullptr, Query(holder, 8));
    provider.FailActive = 0x20;
    // On a repeated query of cached 8, the failing ActiveObject answer 0x20 is returned, and the
    // in-use count stays at 1.
    EXPECT_EQ(nullptr, Query(holder, 8, &answer));
    EXPECT_EQ(0x20u, answer);
    EXPECT_EQ(1, holder->GetInUseCount());
    provider.FailActive = 0;

    // WriteTotalObject copies a whole object in, flushes it and keeps its reference.
    std::vector<UINT8> data(64, 0x6B);
    // The last two arguments, 1 and 2, reach the provider unchanged as the flush's First and
    // Count.
    EXPECT_EQ(0u, holder->WriteTotalObject(9, data.data(), nullptr, 1, 2));
    ASSERT_EQ(1u, provider.Flushes.size());
    EXPECT_EQ(9u, provider.Flushes[0].Id);
    EXPECT_EQ(0x6B, provider.Flushes[0].Byte1);
    EXPECT_EQ(1, provider.Flushes[0].First);
    EXPECT_EQ(2, provider.Flushes[0].Count);
    EXPECT_EQ(0, provider.LastLoad) << "a whole object is not loaded first";
    EXPECT_EQ(2, holder->GetInUseCount());
    delete holder;
}

TEST(CacheHolder, WindowHolderHandsOutTheObjectInsideItsSection)
{
    CCountingProvider provider(4096);
    CWindowCacheHolder* holder = CreateWindowCacheHolder(nullptr, nullptr, 0, &provider, 512, 4096, 0, 8);
    ASSERT_NE(nullptr, holder);
    UINT8* base = static_cast<UINT8*>(Query(holder, 0));
    // Ids 0 to 7 share section 0 of one 4096-byte object. Id 3, for example, yields base + 1536
    // with 4096 - 1536 = 2560 bytes left.
    for (UINT64 id = 1; id < 8; ++id) {
        UINT32 size = 0;
        EXPECT_EQ(base + 512 * id, Query(holder, id, nullptr, &size));
        EXPECT_EQ(4096 - 512 * id, size);
    }
    EXPECT_EQ(1, provider.Created);
    UINT32 size = 0;
    // Id 9 falls in section 1 (9 / 8 = 1) at offset 512, so its size is 4096 - 512 = 3584, and the
    // byte before it is the section object's id byte.
    UINT8* nine = static_cast<UINT8*>(Query(holder, 9, nullptr, &size));
    ASSERT_NE(nullptr, nine);
    EXPECT_EQ(1, (nine - 512)[0]) << "section 1";
    EXPECT_EQ(3584u, size);
    // The provider was asked for section numbers 0 and 1, not for object ids.
    EXPECT_EQ((std::vector<UINT64>{0, 1}), provider.Made);
    // The section's eight references are one entry's.
    EXPECT_EQ(2, holder->GetInUseCount());
    // Each of the eight releases answers 1, and only after all eight does section 0's entry leave
    // use.
    for (UINT64 id = 0; id < 8; ++id)
        EXPECT_EQ(1, holder->ReleaseObject(id));
    EXPECT_EQ(1, holder->GetInUseCount());
    delete holder;
}

TEST(CacheHolder, HashBucketsAndBadSettings)
{
    CCountingProvider provider;
    // Even ids go to bucket 0 and odd ids to bucket 1. Id 13 maps to 9, past the two buckets the
    // holder is given.
    auto byLowBit = [](UINT64 id, void*) -> UINT32 { return id == 13 ? 9 : UINT32(id & 1); };
    CSimpleCacheHolder* holder = CreateHashCacheHolder(byLowBit, nullptr, 2, &provider, 64, 0, 8);
    ASSERT_NE(nullptr, holder);
    for (UINT64 id = 0; id < 6; ++id)
        ASSERT_NE(nullptr, Query(holder, id));
    // Repeating the query for 3 finds it cached in bucket 1: Created stays at 6.
    EXPECT_EQ(3, static_cast<UINT8*>(Query(holder, 3))[0]);
    EXPECT_EQ(6, provider.Created);
    // An id whose bucket does not exist is refused.
    UINT32 answer = 0;
    EXPECT_EQ(nullptr, Query(holder, 13, &answer));
    EXPECT_EQ(87u, answer);
    EXPECT_EQ(0, holder->ReleaseObject(13));
    delete holder;

    // Refused settings: a 1000-byte window with 512-byte objects, a null provider, a zero object
    // size and a zero capacity.
    EXPECT_EQ(nullptr, CreateWindowCacheHolder(nullptr, nullptr, 0, &provider, 512, 1000, 0, 8));
    EXPECT_EQ(nullptr, CreateWindowCacheHolder(nullptr, nullptr, 0, nullptr, 512, 4096, 0, 8));
    EXPECT_EQ(nullptr, CreateSimpleCacheHolder(&provider, 0, 0, 8));
    EXPECT_EQ(nullptr, CreateSimpleCacheHolder(&provider, 64, 0, 0));

    // A holder that owns its provider deletes it.
    CCountingProvider* owned = new CCountingProvider();
    // The third argument, 1, makes this holder own the provider. Deleting the holder therefore
    // runs the owned provider's leak check.
    holder = CreateSimpleCacheHolder(owned, 64, 1, 2);
    ASSERT_NE(nullptr, Query(holder, 1));
    holder->ReleaseObject(1);
    delete holder;
}

namespace {

// Makes object n by reading object Needs[n] through its own holder first.
class CReenteringProvider : public CCountingProvider {
public:
    // Before making id, the provider queries Needs[id] through the same holder while that holder
    // is still inside its own query. A failed inner query is returned without making id. A
    // successful one is released at once, leaving the needed object idle.
    UINT32 CreateObject(UINT64 id, void** object, void* context, int load) override
    {
        auto need = Needs.find(id);
        if (need != Needs.end()) {
            void* other = nullptr;
            UINT32 result = Holder->QueryObject(need->second, &other, nullptr, nullptr, 1);
            if (result)
                return result;
            Holder->ReleaseObject(need->second);
        }
        return CCountingProvider::CreateObject(id, object, context, load);
    }
    // Holder must be set before any id listed in Needs is queried.
    ICacheHolder* Holder = nullptr;
    std::map<UINT64, UINT64> Needs;
};

}  // namespace

TEST(CacheHolder, ProviderMayReadThroughItsOwnHolder)
{
    CReenteringProvider provider;
    CSimpleCacheHolder* holder = CreateSimpleCacheHolder(&provider, 64, 0, 4);
    ASSERT_NE(nullptr, holder);
    provider.Holder = holder;
    // 5 needs 0: both are made, and 0 is left idle for later.
    provider.Needs = {{5, 0}, {6, 7}, {7, 6}, {8, 8}};
    ASSERT_NE(nullptr, Query(holder, 5));
    EXPECT_EQ((std::vector<UINT64>{0, 5}), provider.Made);
    EXPECT_EQ(1, holder->GetInUseCount());
    EXPECT_EQ(1, holder->GetIdleCount());
    // Objects that need themselves, directly or in a loop, are refused instead of recursing.
    UINT32 answer = 0;
    // Making 8 queries 8 again while 8's own query is still running. The holder answers 11 instead
    // of recursing.
    EXPECT_EQ(nullptr, Query(holder, 8, &answer));
    EXPECT_EQ(11u, answer);
    EXPECT_EQ(nullptr, Query(holder, 6, &answer));
    EXPECT_EQ(11u, answer);
    // After the refusals, only the entries for 0 and 5 remain.
    EXPECT_EQ(2, holder->GetEntryCount());
    holder->ReleaseObject(5);
    delete holder;
}

TEST(BlockProvider, WindowsOfADeviceAreCutAtItsEnd)
{
    CCountingDevice* device = new CCountingDevice(1000);
    CProviderBlock provider(device, 1000, 512, 512, 64 * 1024);
    // 64 KiB windows over 512-byte sectors hold 65536 / 512 = 128 sectors.
    EXPECT_EQ(128u, provider.GetSectorsPerWindow());
    void* object = nullptr;
    ASSERT_EQ(0u, provider.CreateObject(0, &object, nullptr, 1));
    // Sector 0, the first sector of window 0, carries tag 0.
    EXPECT_EQ(0u, Tags(std::vector<UINT8>(static_cast<UINT8*>(object), static_cast<UINT8*>(object) + 512), 512)[0]);
    provider.DeleteObject(object);
    ASSERT_EQ(0u, provider.CreateObject(7, &object, nullptr, 1));
    // Window 7 starts at sector 7 × 128 = 896. Its read is cut to 1000 - 896 = 104 sectors.
    EXPECT_EQ((std::vector<TransferRecord>{{false, 0, 128}, {false, 896, 104}}), device->Log);
    device->Log.clear();
    // A count of 0 writes from First to the end of the cut window: first 0 writes 896 for 104
    // sectors, first 100 writes 996 for 4. First 2 with count 3 writes 898 for 3.
    ASSERT_EQ(0u, provider.FlushObject(7, object, 0, 0));
    ASSERT_EQ(0u, provider.FlushObject(7, object, 100, 0));
    ASSERT_EQ(0u, provider.FlushObject(7, object, 2, 3));
    EXPECT_EQ((std::vector<TransferRecord>{{true, 896, 104}, {true, 996, 4}, {true, 898, 3}}), device->Log);
    // Ranges outside the window are refused.
    EXPECT_EQ(87u, provider.FlushObject(7, object, 128, 1));
    // 120 + 9 = 129 runs past the 128-sector window, so the flush is refused.
    EXPECT_EQ(87u, provider.FlushObject(7, object, 120, 9));
    EXPECT_EQ(87u, provider.FlushObject(7, object, -1, 1));
    provider.DeleteObject(object);
    // Window 8 would start at sector 1024, past the 1000-sector device, so it answers 84. Id
    // all-ones is refused the same way.
    EXPECT_EQ(84u, provider.CreateObject(8, &object, nullptr, 1));
    EXPECT_EQ(84u, provider.CreateObject(~0ull, &object, nullptr, 1));

    // From a base sector.
    CCountingDevice* disk = new CCountingDevice(4096);
    // With base sector 2048, window 1 reads from 2048 + 128 = 2176.
    CProviderBlock2 run(disk, 2048, 1000, 512, 512, 64 * 1024);
    ASSERT_EQ(0u, run.CreateObject(1, &object, nullptr, 1));
    EXPECT_EQ((std::vector<TransferRecord>{{false, 2176, 128}}), disk->Log);
    run.DeleteObject(object);
    // A failing read is the answer.
    device->FailReads = 0x1E;
    // The device's read failure 0x1E comes back as the create's answer.
    EXPECT_EQ(0x1Eu, provider.CreateObject(1, &object, nullptr, 1));
    disk->Release();
    device->Release();
}

TEST(BlockProvider, CacheHolderOverADevice)
{
    CCountingDevice* device = new CCountingDevice(1000);
    CWindowCacheHolder* holder =
        CreateBlockDeviceCacheHolder(nullptr, nullptr, 0, device, 0, 1000, 512, 512, 1024, 64 * 1024);
    ASSERT_NE(nullptr, holder);
    EXPECT_EQ(1024, holder->GetMaxObjectNumberInHolder());
    UINT32 size = 0;
    // Sector 900 lies in window 7 at offset 900 - 896 = 4. The size is the rest of the window, 124
    // × 512 = 63488 bytes, even though the device ends at sector 1000.
    void* sector = Query(holder, 900, nullptr, &size);
    ASSERT_NE(nullptr, sector);
    UINT64 tag = 0;
    std::memcpy(&tag, sector, 8);
    EXPECT_EQ(900u, tag);
    EXPECT_EQ((128u - (900 - 896)) * 512, size);
    holder->ReleaseObject(900);
    // Nothing that begins past the total is handed out, even inside the last window.
    UINT32 answer = 0;
    // Sector 1000 lies inside window 7 (896 to 1023) but is not below the total of 1000.
    EXPECT_EQ(nullptr, Query(holder, 1000, &answer));
    EXPECT_EQ(84u, answer);
    delete holder;

    // 4096-byte objects over 997 sectors: the last object holds five sectors, then zeros.
    holder = CreateBlockDeviceCacheHolder(nullptr, nullptr, 0, device, 0, 997, 512, 4096, 1024, 64 * 1024);
    ASSERT_NE(nullptr, holder);
    EXPECT_EQ(nullptr, Query(holder, 125, &answer));
    EXPECT_EQ(84u, answer);
    UINT8* last = static_cast<UINT8*>(Query(holder, 124));
    ASSERT_NE(nullptr, last);
    std::memcpy(&tag, last + 4 * 512, 8);
    EXPECT_EQ(996u, tag);
    EXPECT_EQ(std::vector<UINT8>(3 * 512, 0), std::vector<UINT8>(last + 5 * 512, last + 4096));
    holder->ReleaseObject(124);
    delete holder;

    // Each row is refused: a zero sector size, object size, window size or total, an object
    // smaller than a sector, a window of one object, an object larger than its window, a 3000-byte
    // window, and 520-byte sectors even though the object and window are whole multiples of them.
    const struct {
        UINT32 BytesPerSector, ObjectBytes, WindowBytes;
        UINT64 Total;
    } bad[] = {
        {0, 512, 4096, 1000},    {512, 0, 4096, 1000},   {512, 512, 0, 1000},
        {512, 512, 4096, 0},     {512, 256, 4096, 1000}, {512, 512, 512, 1000},
        {512, 8192, 4096, 1000}, {512, 512, 3000, 1000}, {520, 1040, 4160, 1000},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(nullptr, CreateBlockDeviceCacheHolder(nullptr, nullptr, 0, device, 0, c.Total, c.BytesPerSector,
                                                        c.ObjectBytes, 16, c.WindowBytes))
            << c.BytesPerSector << " " << c.ObjectBytes << " " << c.WindowBytes;
    }
    // A null device is refused as well.
    EXPECT_EQ(nullptr, CreateBlockDeviceCacheHolder(nullptr, nullptr, 0, nullptr, 0, 1000, 512, 512, 16, 4096));
    device->Release();
}
