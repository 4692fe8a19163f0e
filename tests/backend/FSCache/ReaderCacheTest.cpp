// The readers' caches: pins, standby and reuse of slots, and the window cache's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../Partition/PartitionTestSupport.h"
#include "FSCache/ReaderCache.h"

using namespace FSCache;

namespace {

// Objects are the id as a number; every call is counted.
class CountingProvider : public IObjectProvider {
public:
    UINT32 CreateObject(UINT64 id, void** object, void*, int) override
    {
        ++Created;
        if (id == FailId)
            return 11;
        *object = new UINT64(id);
        return 0;
    }
    void DeleteObject(void* object) override
    {
        ++Deleted;
        delete static_cast<UINT64*>(object);
    }
    void StandbyObject(void*) override { ++Standby; }
    UINT32 ActiveObject(UINT64, void*, void*) override
    {
        ++Active;
        return ActiveResult;
    }
    int Created = 0, Deleted = 0, Standby = 0, Active = 0;
    UINT32 ActiveResult = 0;
    UINT64 FailId = ~0ull;
};

TEST(ReaderCache, PinsStandbyAndReuse)
{
    CountingProvider provider;
    std::unique_ptr<ICacheHolder> cache(CreateSimpleCacheHolder(&provider, 8, 0, 2));
    UINT64* a = nullptr;
    UINT64* b = nullptr;
    ASSERT_EQ(QueryAs(cache.get(), 1, &a), 0u);
    ASSERT_EQ(QueryAs(cache.get(), 2, &b), 0u);
    EXPECT_EQ(*a, 1u);
    // Every slot holds a pinned object: a third id is refused.
    UINT64* c = nullptr;
    EXPECT_EQ(QueryAs(cache.get(), 3, &c), 1359u);
    EXPECT_EQ(c, nullptr);

    // A released object goes to standby and stays cached; asked again it is activated.
    EXPECT_EQ(cache->ReleaseObject(1), 1);
    EXPECT_EQ(provider.Standby, 1);
    ASSERT_EQ(QueryAs(cache.get(), 1, &a), 0u);
    EXPECT_EQ(provider.Active, 1);
    EXPECT_EQ(provider.Created, 2);

    // A standby slot is taken for a new id, its object handed back to the provider.
    cache->ReleaseObject(2);
    ASSERT_EQ(QueryAs(cache.get(), 3, &c), 0u);
    EXPECT_EQ(provider.Deleted, 1);
    EXPECT_EQ(cache->ReleaseObject(2), 0);

    // A failed activation leaves the object unpinned.
    cache->ReleaseObject(3);
    provider.ActiveResult = 5;
    EXPECT_EQ(QueryAs(cache.get(), 3, &c), 5u);
    provider.ActiveResult = 0;
    provider.FailId = 4;
    cache->ReleaseObject(1);
    EXPECT_EQ(QueryAs(cache.get(), 4, &c), 11u);
    ASSERT_EQ(QueryAs(cache.get(), 5, &c), 0u);

    cache->ReleaseAll();
    cache.reset();
    EXPECT_EQ(provider.Deleted, provider.Created - 1);
}

TEST(ReaderCache, WindowsStayInsideTheirSectors)
{
    PartitionTest::CMemoryDisk disk(u"/dev/mem", 300);
    for (UINT64 s = 0; s < 300; ++s)
        std::memset(disk.SectorAt(s), static_cast<int>(s & 0xFF), 512);
    // 4096-byte units from sector 10 over 100 sectors: 12 whole units.
    std::unique_ptr<ICacheHolder> cache(CreateBlockDeviceCacheHolder(&disk, 10, 100, 512, 4096, 65536));
    ASSERT_NE(cache, nullptr);
    UINT8* unit = nullptr;
    ASSERT_EQ(QueryAs(cache.get(), 11, &unit), 0u);
    EXPECT_EQ(unit[0], 10 + 88);
    EXPECT_EQ(unit[4095], 10 + 95);
    cache->ReleaseObject(11);
    EXPECT_EQ(QueryAs(cache.get(), 12, &unit), 84u);
    EXPECT_EQ(QueryAs(cache.get(), ~0ull / 2, &unit), 84u);
    // One window read for both units of it.
    int reads = disk.Reads;
    ASSERT_EQ(QueryAs(cache.get(), 0, &unit), 0u);
    ASSERT_EQ(QueryAs(cache.get(), 1, &unit), 0u);
    EXPECT_EQ(disk.Reads, reads);
    cache->ReleaseAll();
    // A failing read is the answer.
    std::unique_ptr<ICacheHolder> failing(CreateBlockDeviceCacheHolder(&disk, 0, 300, 512, 512, 65536));
    disk.FailSector = 200;
    EXPECT_EQ(QueryAs(failing.get(), 130, &unit), 0xFFFFFFFFu);
    // Units that do not fit whole sectors are refused.
    EXPECT_EQ(CreateBlockDeviceCacheHolder(&disk, 0, 300, 512, 700, 65536), nullptr);
}

}  // namespace
