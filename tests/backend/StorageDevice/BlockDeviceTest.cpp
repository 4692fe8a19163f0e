// The common block device and the system disk's pending count, without real disks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommonBlockDevice.h"
#include "DiskDevice.h"
#include "SystemBlockDevice.h"

namespace {

// Transfers, sections and handle are stubs that answer 0, so only the shared profile logic of the
// base class is exercised; Heads and SectorsPerTrack are set wider than their getters report.
class FakeDevice : public CCommonBlockDevice {
public:
    FakeDevice()
    {
        m_Profile.TotalSectors = 1000;
        m_Profile.BytesPerSector = 512;
        m_Profile.Heads = 0x1FF;
        m_Profile.SectorsPerTrack = 0x13F;
        const CHAR16 name[] = u"fake0";
        // sizeof(name) is six units, so the terminator is copied with the five characters.
        std::memcpy(m_Profile.Name, name, sizeof(name));
    }
    UINT32 ReadAbsolute(UINT64, void*, UINT32) override { return 0; }
    UINT32 WriteAbsolute(UINT64, void*, UINT32) override { return 0; }
    int GetSections(std::vector<UINT8>&) override { return 0; }
    INT64 GetDeviceHandle() override { return 0; }
};

TEST(CommonBlockDeviceTest, ProfileOperations)
{
    FakeDevice* device = new FakeDevice();
    // SetAttributes takes a mask to set and a mask to clear and returns the new attributes: 0 | 5
    // gives 5; setting and clearing 2 together leaves 5; 5 | 0x8000 with 4 cleared gives 0x8001.
    EXPECT_EQ(device->SetAttributes(0x0005, 0), 0x0005);
    EXPECT_EQ(device->SetAttributes(0x0002, 0x0002), 0x0005);  // the same bit in both masks is cleared
    EXPECT_EQ(device->SetAttributes(0x8000, 0x0004), 0x8001);
    EXPECT_EQ(device->GetAttributes(), 0x8001);

    // SetReadOnly returns the previous flag, so setting 1 then 0 returns 0 then 1.
    EXPECT_EQ(device->SetReadOnly(1), 0);
    EXPECT_EQ(device->SetReadOnly(0), 1);
    device->SetDiskIndex(0x12345);
    // Only the low 16 bits of the index are kept: 0x12345 reads back as 0x2345, and likewise 0x1FF
    // reads as 0xFF and 0x13F as 0x3F.
    EXPECT_EQ(device->GetDiskIndex(), 0x2345);
    EXPECT_EQ(device->GetHeaders(), 0xFF);
    EXPECT_EQ(device->GetSectorsPerTrack(), 0x3F);
    // The base Restart answers 50, Flush 0, and Lock and Unlock 1.
    EXPECT_EQ(device->Restart(), 50u);
    EXPECT_EQ(device->Flush(), 0u);
    EXPECT_EQ(device->Lock(), 1u);
    EXPECT_EQ(device->Unlock(), 1u);

    IBlockDevice::_DEVICE_PROFILE profile;
    ASSERT_EQ(device->GetProfile(&profile), 1);
    // The unary plus yields a prvalue, because EXPECT_EQ takes its arguments by reference, which a
    // bit-field or packed member cannot bind to.
    EXPECT_EQ(+profile.TotalSectors, 1000u);
    EXPECT_EQ(+profile.Attributes, 0x8001);
    CString16 name;
    device->GetDeviceName(name);
    EXPECT_TRUE(name == CString16(u"fake0"));
    // Release returns 0 when the last reference goes, so the device is gone after this.
    EXPECT_EQ(device->Release(), 0u);
}

TEST(CommonBlockDeviceTest, SectionRecordsAre52BytesWithTheHeaderCountAtOffset8)
{
    std::vector<UINT8> sections;
    // A header record is 52 bytes: its first word holds the first argument, its second word is 0
    // and its third word holds the count argument.
    AppendSectionHeader(sections, 4, 3);
    ASSERT_EQ(sections.size(), 52u);
    UINT32 words[3];
    std::memcpy(words, sections.data(), sizeof(words));
    EXPECT_EQ(words[0], 4u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 3u);
    IBlockDevice::_STORAGE_SECTION_ENTRY entry{};
    entry.Type = 2;
    entry.LogicalStart = 0x1122334455667788ull;
    entry.MemberLast = 7;
    AppendSectionEntry(sections, entry);
    ASSERT_EQ(sections.size(), 104u);
    UINT64 start = 0, last = 0;
    // In an entry record, LogicalStart lies at byte 20 and MemberLast at byte 44.
    std::memcpy(&start, sections.data() + 52 + 20, 8);
    std::memcpy(&last, sections.data() + 52 + 44, 8);
    EXPECT_EQ(start, 0x1122334455667788ull);
    EXPECT_EQ(last, 7u);
}

TEST(SystemBlockDeviceTest, PendingCountNeverDropsBelowZero)
{
    CSystemBlockDevice* disk = new CSystemBlockDevice(u"/dev/null", 0, 0x80000000u, 3, 0);
    // InInitializing returns the new pending count, and WaitInitialized(20) answers 0 while any
    // count is pending.
    EXPECT_EQ(disk->InInitializing(), 1u);
    EXPECT_EQ(disk->InInitializing(), 2u);
    EXPECT_EQ(disk->WaitInitialized(20), 0);
    EXPECT_EQ(disk->Initialized(), 1u);
    // Initialized decrements and returns the count; at 0 it stays 0, and only then does a
    // zero-timeout wait answer 1.
    EXPECT_EQ(disk->Initialized(), 0u);
    EXPECT_EQ(disk->Initialized(), 0u);  // reported, not wrapped
    EXPECT_EQ(disk->WaitInitialized(0), 1);
    disk->Release();
}

// A private directory for the nodes a test makes; removed with what it holds.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        char pattern[] = "/tmp/orbk-disk-XXXXXX";
        // mkdtemp fills in the XXXXXX in place; if it fails, the path stays empty and Valid
        // reports false.
        if (mkdtemp(pattern))
            m_sPath = pattern;
    }
    ~ScratchDirectory()
    {
        // Every name handed out is unlinked before rmdir, since rmdir removes only an empty
        // directory; names whose files were never created just fail to unlink.
        for (const std::string& made : m_Made)
            unlink(made.c_str());
        if (!m_sPath.empty())
            rmdir(m_sPath.c_str());
    }
    // Make only records and returns the path; the caller creates the file.
    std::string Make(const char* name)
    {
        m_Made.push_back(m_sPath + "/" + name);
        return m_Made.back();
    }
    bool Valid() const { return !m_sPath.empty(); }

private:
    std::string m_sPath;
    std::vector<std::string> m_Made;
};

CString16 Wide(const std::string& path) { return CString16(path.c_str()); }

TEST(DiskDeviceTest, NodesThatCannotBeOpenedOrHaveNoSizeFailTheirTransfers)
{
    CDiskDevice* missing = new CDiskDevice(u"/dev/orbk-no-such-device", 0, 0x80000000u, 3, 0);
    // A path that cannot be opened leaves no usable handle, transfers answer invalid-handle, and
    // CreateDiskDevice returns no device at all.
    EXPECT_LE(missing->GetDeviceHandle(), 0);
    UINT8 sector[512];
    EXPECT_EQ(missing->ReadAbsolute(0, sector, 1), ORBK_ERR_INVALID_HANDLE);
    EXPECT_EQ(missing->WriteAbsolute(0, sector, 1), ORBK_ERR_INVALID_HANDLE);
    missing->Release();
    EXPECT_EQ(CreateDiskDevice(u"/dev/orbk-no-such-device", 0, 0x80000000u, 3, 0, 0, 0, nullptr, nullptr, 0), nullptr);

    // An empty file opens but reports no size: a read finds nothing and is an error, not stale data.
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.Valid());
    std::string empty = scratch.Make("empty");
    FILE* file = fopen(empty.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    // The last argument, 7, is reported back as the profile's CreationValue.
    CDiskDevice* blank = new CDiskDevice(Wide(empty), 0, 0x80000000u, 3, 7);
    ASSERT_GT(blank->GetDeviceHandle(), 0);
    IBlockDevice::_DEVICE_PROFILE profile;
    ASSERT_EQ(blank->GetProfile(&profile), 1);
    EXPECT_EQ(+profile.BytesPerSector, 512u);
    EXPECT_EQ(+profile.TotalSectors, 0u);
    EXPECT_EQ(+profile.Cylinders, 0u);
    EXPECT_EQ(+profile.ReadOnly, 1);
    EXPECT_EQ(+profile.CreationValue, 7);
    EXPECT_EQ(+profile.Kind, 1u);
    // The sector shift is 9 because 512 is 2^9.
    EXPECT_EQ(blank->GetSectorShift(), 9u);
    EXPECT_EQ(blank->ReadAbsolute(0, sector, 1), ORBK_ERR_HANDLE_EOF);
    // A zero count answers 0 before the end of the device is checked.
    EXPECT_EQ(blank->ReadAbsolute(0, sector, 0), 0u);
    // Refused as invalid rather than EOF, so the size check comes before the zero-length device is
    // considered.
    EXPECT_EQ(blank->ReadAbsolute(0, sector, 0x800000), ORBK_ERR_INVALID_PARAMETER);  // 4 GiB
    // 2^56 − 1 sectors times 512 bytes would need more than 64 bits as a byte offset, so the
    // position is refused as invalid, not as past the end.
    EXPECT_EQ(blank->ReadAbsolute(0xFFFFFFFFFFFFFFull, sector, 1), ORBK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(blank->WriteAbsolute(0, sector, 1), 0xFFFFFFFFu);  // opened for reading only
    // After Restart the device still holds a handle.
    EXPECT_EQ(blank->Restart(), 0u);
    EXPECT_GT(blank->GetDeviceHandle(), 0);
    blank->Release();
}

// A FIFO would block its opener until a writer came, and a character device may act on being
// opened: neither is opened, and the constructor returns at once.
TEST(DiskDeviceTest, FifosAndCharacterDevicesAreNotOpened)
{
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.Valid());
    std::string fifo = scratch.Make("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Both access masks are tried, since either could have opened the FIFO.
    for (UINT32 access : {0x80000000u, 0x40000000u}) {
        auto started = std::chrono::steady_clock::now();
        CDiskDevice* device = new CDiskDevice(Wide(fifo), 0, access, 3, 0);
        // The five-second bound catches a constructor that blocks on the FIFO.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_LE(device->GetDeviceHandle(), 0);
        EXPECT_FALSE(device->IsOpened());
        UINT8 sector[512] = {};
        EXPECT_EQ(device->ReadAbsolute(0, sector, 1), ORBK_ERR_INVALID_HANDLE);
        // Restart answers 0 but still opens nothing.
        EXPECT_EQ(device->Restart(), 0u);
        EXPECT_FALSE(device->IsOpened());
        device->Release();
    }
    // /dev/null is a character device, so CreateDiskDevice gives no device for it.
    EXPECT_EQ(CreateDiskDevice(u"/dev/null", 0, 0x80000000u, 3, 0, 0, 0, nullptr, nullptr, 0), nullptr);
}

// The device path reaches the system exactly: U+FFFF is not dropped, a character beyond 16 bits is
// one four-byte sequence, and a text with a lone surrogate opens nothing.
TEST(DiskDeviceTest, DevicePathsConvertExactly)
{
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.Valid());
    std::string first;
    // Two files, "ab" and "a" followed by a four-byte UTF-8 sequence, which the case for a
    // character beyond 16 bits must reach.
    for (const char* name : {"ab", "a\xF0\x9F\x98\x80"}) {
        std::string path = scratch.Make(name);
        if (first.empty())
            first = path;
        FILE* file = fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs("0123456789", file);
        fclose(file);
    }
    // Cutting the three characters "/ab" from the first path leaves the scratch directory.
    CString16 dir(first.substr(0, first.size() - 3).c_str());
    const std::u16string base(static_cast<const CHAR16*>(dir));
    // Each refused name turns into "/ab", which exists, if its odd unit is dropped, so a
    // conversion that skipped U+FFFF or a lone surrogate would wrongly open a file.
    struct Case {
        std::u16string name;
        bool opened;
    } cases[] = {
        {u"/ab", true},
        {u"/a\uFFFFb", false},
        {u"/a\U0001F600", true},
        {std::u16string(u"/a") + char16_t(0xD83D) + u"b", false},
        {std::u16string(u"/a") + char16_t(0xDE00) + u"b", false},
    };
    for (const Case& c : cases) {
        CDiskDevice* device = new CDiskDevice(CString16((base + c.name).c_str()), 0, 0x80000000u, 3, 0);
        // The name's length is printed to show which case failed.
        EXPECT_EQ(device->GetDeviceHandle() > 0, c.opened) << c.name.size();
        device->Release();
    }
}

}  // namespace
