// The Linux disk device on real loop devices: sector reads of a known pattern, 512- and
// 4096-byte sectors, cached and direct, the end of the device, the profile, writes and asynchronous reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "DiskDevice.h"
#include "LvmSandbox.h"

namespace {

// Byte j of sector-sized block i: the block index in its first 8 bytes, then a running pattern.
std::vector<UINT8> Pattern(UINT64 bytes, UINT32 blockSize)
{
    std::vector<UINT8> data(bytes);
    for (UINT64 block = 0; block < bytes / blockSize; ++block) {
        UINT8* p = data.data() + block * blockSize;
        std::memcpy(p, &block, 8);
        for (UINT32 j = 8; j < blockSize; ++j)
            p[j] = static_cast<UINT8>(block * 31 + j);
    }
    return data;
}

std::string PatternedLoop(LvmSandbox& sandbox, UINT64 bytes, unsigned sectorSize)
{
    std::string image = sandbox.CreateImage("pattern" + std::to_string(sectorSize) + ".img", bytes);
    std::vector<UINT8> data = Pattern(bytes, sectorSize);
    std::ofstream(image, std::ios::binary | std::ios::in | std::ios::out)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return sandbox.AttachLoop(image, sectorSize);
}

CString16 Wide(const std::string& text) { return CString16(text.c_str()); }

struct DiskCase {
    unsigned sectorSize;
    UINT32 shift;
};

class DiskDeviceIntegration : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskDeviceIntegration, ReadsThePatternBySectorAndFailsPastTheEnd)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    const unsigned sectorSize = GetParam().sectorSize;
    const UINT64 bytes = 4ull << 20;
    const UINT64 sectors = bytes / sectorSize;
    std::string loop = PatternedLoop(sandbox, bytes, sectorSize);
    std::vector<UINT8> expected = Pattern(bytes, sectorSize);

    CDiskDevice* disk = new CDiskDevice(Wide(loop), 0, 0x80000000u, 3, 0);
    ASSERT_GT(disk->GetDeviceHandle(), 0);
    IBlockDevice::_DEVICE_PROFILE profile;
    ASSERT_EQ(disk->GetProfile(&profile), 1);
    EXPECT_EQ(+profile.BytesPerSector, sectorSize);
    EXPECT_EQ(+profile.TotalSectors, sectors);
    EXPECT_EQ(+profile.Kind, 1u);
    EXPECT_EQ(+profile.SubKind, 0u);
    EXPECT_EQ(+profile.ReadOnly, 1);
    EXPECT_EQ(+profile.SectionCount, 0u);
    EXPECT_EQ(+profile.Cylinders, 0u);  // loop devices have no geometry
    EXPECT_EQ(+profile.Heads, 0u);
    EXPECT_EQ(+profile.SectorsPerTrack, 0u);
    EXPECT_EQ(disk->GetSectorShift(), GetParam().shift);
    CString16 name;
    disk->GetDeviceName(name);
    EXPECT_TRUE(name == Wide(loop));

    std::vector<UINT8> buffer(3 * sectorSize);
    // Through the page cache and past it (the second descriptor opened for direct reads). Sector 8
    // lies on a 4096-byte boundary whether the offset counts the device's sectors or 512-byte ones.
    const struct {
        UINT64 sector;
        UINT32 count;
    } reads[] = {{2, 1}, {5, 3}, {8, 2}, {sectors - 1, 1}};
    for (bool direct : {false, true}) {
        for (const auto& r : reads) {
            SCOPED_TRACE((direct ? "direct " : "cached ") + std::to_string(r.sector));
            std::fill(buffer.begin(), buffer.end(), 0);
            ASSERT_EQ(direct ? disk->ReadDirect(r.sector, buffer.data(), r.count)
                             : disk->ReadAbsolute(r.sector, buffer.data(), r.count),
                      0u);
            EXPECT_EQ(std::memcmp(buffer.data(), expected.data() + r.sector * sectorSize, r.count * sectorSize), 0);
        }
    }

    // Past the end: fewer bytes or none at all is an error, never a success.
    EXPECT_EQ(disk->ReadAbsolute(sectors - 1, buffer.data(), 2), ORBK_ERR_HANDLE_EOF);
    EXPECT_EQ(disk->ReadAbsolute(sectors, buffer.data(), 1), ORBK_ERR_HANDLE_EOF);
    EXPECT_EQ(disk->ReadAbsolute(sectors + 100, buffer.data(), 1), ORBK_ERR_HANDLE_EOF);
    // A 4 GiB transfer does not fit the 32-bit byte count.
    EXPECT_EQ(disk->ReadAbsolute(0, buffer.data(), static_cast<UINT32>((4ull << 30) / sectorSize)),
              ORBK_ERR_INVALID_PARAMETER);
    // Opened for reading only.
    EXPECT_NE(disk->WriteAbsolute(0, buffer.data(), 1), 0u);

    std::vector<UINT8> sections;
    ASSERT_EQ(disk->GetSections(sections), 1);
    ASSERT_EQ(sections.size(), 104u);
    UINT64 length = 0, last = 0;
    std::memcpy(&length, sections.data() + 52 + 28, 8);
    std::memcpy(&last, sections.data() + 52 + 44, 8);
    EXPECT_EQ(length, sectors);
    EXPECT_EQ(last, sectors - 1);

    EXPECT_EQ(disk->Restart(), 0u);
    ASSERT_EQ(disk->ReadAbsolute(7, buffer.data(), 1), 0u);
    EXPECT_EQ(std::memcmp(buffer.data(), expected.data() + 7 * sectorSize, sectorSize), 0);
    EXPECT_EQ(disk->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, DiskDeviceIntegration, ::testing::Values(DiskCase{512, 9}, DiskCase{4096, 12}),
                         [](const ::testing::TestParamInfo<DiskCase>& info) {
                             return "Sector" + std::to_string(info.param.sectorSize);
                         });

TEST(DiskDeviceWriteIntegration, WritesReadBackAndAsyncReadsComplete)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    std::string loop = sandbox.NewLoop(1 << 20);
    IBlockDevice* disk = CreateDiskDevice(Wide(loop), 0, 0xC0000000u, 3, 0, 0, 0, nullptr, nullptr, 0);
    ASSERT_NE(disk, nullptr);
    IBlockDevice::_DEVICE_PROFILE profile;
    ASSERT_EQ(disk->GetProfile(&profile), 1);
    EXPECT_EQ(+profile.ReadOnly, 0);
    EXPECT_EQ(disk->SetReadOnly(1), 0);
    EXPECT_EQ(disk->SetReadOnly(0), 1);

    std::vector<UINT8> written(1024), read(1024, 0);
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<UINT8>(i * 13 + 1);
    ASSERT_EQ(disk->WriteAbsolute(10, written.data(), 2), 0u);
    ASSERT_EQ(disk->ReadAbsolute(10, read.data(), 2), 0u);
    EXPECT_EQ(read, written);
    EXPECT_NE(disk->WriteAbsolute(2048, written.data(), 1), 0u);  // no room past the end

    struct Completion {
        std::mutex lock;
        std::condition_variable done;
        int calls = 0;
        UINT32 result = 0xFFFF;
        UINT32 count = 0;
    } completion;
    std::fill(read.begin(), read.end(), 0);
    auto callback = [](UINT32 result, IBlockAccess*, void* user, void*, UINT32 count) {
        Completion* state = static_cast<Completion*>(user);
        std::lock_guard<std::mutex> guard(state->lock);
        ++state->calls;
        state->result = result;
        state->count = count;
        state->done.notify_all();
    };
    ASSERT_EQ(disk->ReadAbsoluteAsync(10, read.data(), 2, callback, &completion), 997u);
    {
        std::unique_lock<std::mutex> guard(completion.lock);
        ASSERT_TRUE(completion.done.wait_for(guard, std::chrono::seconds(10), [&] { return completion.calls == 1; }));
    }
    // A second request waits for the first and runs too.
    ASSERT_EQ(disk->ReadAbsoluteAsync(10, read.data(), 2, callback, &completion), 997u);
    {
        std::unique_lock<std::mutex> guard(completion.lock);
        ASSERT_TRUE(completion.done.wait_for(guard, std::chrono::seconds(10), [&] { return completion.calls == 2; }));
    }
    EXPECT_EQ(completion.result, 0u);
    EXPECT_EQ(completion.count, 2u);
    EXPECT_EQ(read, written);
    // The request's own reference is given back once it has ended.
    for (int i = 0; i < 1000 && disk->GetReference() != 1; ++i)
        usleep(1000);
    EXPECT_EQ(disk->GetReference(), 1u);
    disk->Release();
}

}  // namespace
