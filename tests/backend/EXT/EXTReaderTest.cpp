// The EXT reader over volumes made by mkfs.ext4, checked against dumpe2fs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "../../Inc/LogCapture.h"
#include "DiskDevice.h"
#include "EXT/EXTReader.h"
#include "ImageFileDevice.h"
#include "LoggedRows.h"
#include "LvmSandbox.h"
#include "MemoryDisk.h"

using namespace FileSystem;

namespace {

// The name is joined into a regular expression that matches "name:" followed by spaces and digits.
// A missing field yields all ones, so a comparison fails rather than matching zero.
UINT64 Field(const std::string& text, const std::string& name)
{
    std::smatch match;
    std::regex expression(name + R"(:\s+(\d+))");
    return std::regex_search(text, match, expression) ? std::stoull(match[1].str()) : ~0ull;
}

// The 64 MiB sparse file is formatted quietly and forced, with the given block size. "^64bit"
// turns the 64-bit feature off. A failed mkfs is reported but the path is still returned.
std::string MakeExt(const ImageFolder& folder, UINT32 blockSize, bool wide)
{
    std::string image = folder.Sparse("ext.img", 64ull << 20);
    auto made = LvmSandbox::RunTool(
        {"mkfs.ext4", "-q", "-F", "-b", std::to_string(blockSize), "-O", wide ? "64bit" : "^64bit", image});
    EXPECT_EQ(made.status, 0) << made.err;
    return image;
}

// The value is written little-endian: 0x12345678 becomes bytes 78 56 34 12.
void PatchU32(const std::string& image, UINT64 offset, UINT32 value)
{
    UINT8 bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<UINT8>(value >> (8 * i));
    ASSERT_TRUE(ImageFolder::Patch(image, offset, bytes, 4));
}

// Whatever service the attacher produced replaces, and so destroys, the one already in service.
// The attacher's result is returned unchanged.
UINT32 Attach(IBlockDevice* device, std::unique_ptr<IFileSystemService>& service)
{
    IFileSystemService* made = nullptr;
    UINT32 result = ExtFSEntry.Attacher(nullptr, device, nullptr, &made);
    service.reset(made);
    return result;
}

struct Layout {
    UINT32 BlockSize;
    bool Wide;
};

class EXTGeometry : public ::testing::TestWithParam<Layout> {};

TEST_P(EXTGeometry, AgreesWithDumpe2fs)
{
    ImageFolder folder;
    std::string image = MakeExt(folder, GetParam().BlockSize, GetParam().Wide);
    std::string header = LvmSandbox::RunTool({"dumpe2fs", "-h", image}).out;
    std::string full = LvmSandbox::RunTool({"dumpe2fs", image}).out;
    // A missing "Block count" means dumpe2fs gave no usable header, which would make every later
    // comparison meaningless.
    ASSERT_NE(Field(header, "Block count"), ~0ull);

    // Capture starts before the attach so the log line checked at the end is seen.
    LogCapture log;
    log.Open();
    ImageFileDevice device(image);
    std::unique_ptr<IFileSystemService> service;
    ASSERT_EQ(Attach(&device, service), 0u);
    auto* fs = static_cast<CEXTFileSystem*>(service.get());
    CEXTManager* manager = fs->Manager();
    EXPECT_EQ(manager->BlockBytes(), Field(header, "Block size"));
    EXPECT_EQ(manager->BlockCount(), Field(header, "Block count"));
    EXPECT_EQ(manager->BlocksPerGroup(), Field(header, "Blocks per group"));
    EXPECT_EQ(manager->InodesPerGroup(), Field(header, "Inodes per group"));
    // Without the 64-bit feature the test expects 32-byte descriptors rather than reading the
    // header.
    UINT64 descriptorSize = GetParam().Wide ? Field(header, "Group descriptor size") : 32;
    EXPECT_EQ(manager->DescriptorSize(), descriptorSize);
    EXPECT_EQ(manager->SectorsPerBlock(), GetParam().BlockSize / 512);
    EXPECT_EQ(manager->DescriptorsPerBlock(), GetParam().BlockSize / descriptorSize);
    UINT64 first = Field(header, "First block");
    // Groups are counted by rounding up over the blocks from the first block on. For example,
    // 65536 blocks, first block 1 and 8192 per group give (65535 + 8191) / 8192 = 8.
    UINT64 groups = (manager->BlockCount() - first + manager->BlocksPerGroup() - 1) / manager->BlocksPerGroup();
    EXPECT_EQ(manager->GroupCount(), groups);
    EXPECT_EQ(manager->DescriptorSlots() % manager->DescriptorsPerBlock(), 0u);
    // The descriptor table follows the superblock at byte 1024. That is block 2 when blocks are 1
    // KiB and block 1 when they are 4 KiB.
    EXPECT_EQ(manager->DescriptorTableBlock(), GetParam().BlockSize == 1024 ? 2u : 1u);

    // Group 0's descriptor, read from the first table block, names the block bitmap dumpe2fs shows.
    void* block = nullptr;
    // Object 0 of the descriptor cache starts with group 0's descriptor, whose first four bytes
    // are its block bitmap. The first "Block bitmap at" in the full dumpe2fs output is group 0's.
    ASSERT_EQ(manager->DescriptorCache()->QueryObject(0, &block, nullptr, nullptr, 1), 0u);
    UINT32 bitmap = 0;
    std::memcpy(&bitmap, block, 4);
    manager->DescriptorCache()->ReleaseObject(0);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(full, match, std::regex(R"(Block bitmap at (\d+))")));
    EXPECT_EQ(bitmap, std::stoul(match[1].str()));

    CString16 name;
    fs->GetFileSystemName(name);
    EXPECT_TRUE(name == u"EXT2/3/4");
    EXPECT_EQ(fs->GetRootNode(), nullptr);
    IFileSystem::_INFORMATION info{};
    EXPECT_EQ(fs->GetInformation(&info), 0u);
    // Every start logs the unsupported clear once.
    std::u16string text = log.Text();
    // The tag must occur once, and a second search starting after it must find nothing.
    size_t at = text.find(u"@ EXTFileSystem:114");
    EXPECT_NE(at, std::u16string::npos);
    EXPECT_EQ(text.find(u"@ EXTFileSystem:114", at + 1), std::u16string::npos);
    // Attaching and querying never write to the image.
    EXPECT_EQ(device.Writes, 0);
}

// Both block sizes are tried with the 64-bit feature on and off.
INSTANTIATE_TEST_SUITE_P(Blocks, EXTGeometry,
                         ::testing::Values(Layout{1024, false}, Layout{1024, true}, Layout{4096, false},
                                           Layout{4096, true}));

TEST(EXTReader, HostileSuperblocksAreRefused)
{
    ImageFolder folder;
    std::string image = MakeExt(folder, 4096, false);
    // The superblock starts at byte 1024. The case offsets below are fields inside it: 4 for block
    // count, 24 for block exponent, 32 for blocks per group, 56 for magic.
    const UINT64 super = 1024;
    struct Case {
        const char* What;
        UINT64 Offset;
        UINT32 Value;
    } cases[] = {
        {"swapped magic", super + 56, 0},
        {"no blocks per group", super + 32, 0},
        {"block exponent that overflows", super + 24, 30},
        {"block exponent past 64 KiB", super + 24, 7},
        {"no blocks", super + 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Four bytes are saved and restored after each case, so each attach sees only one broken
        // field, the magic case included, even though it patches just two bytes.
        std::string saved = ImageFolder::Read(image, c.Offset, 4);
        if (c.Offset == super + 56) {
            UINT8 swapped[2] = {0xEF, 0x53};  // 0x53EF
            ASSERT_TRUE(ImageFolder::Patch(image, c.Offset, swapped, 2));
        } else {
            PatchU32(image, c.Offset, c.Value);
        }
        LogCapture log;
        log.Open();
        ImageFileDevice device(image);
        std::unique_ptr<IFileSystemService> service;
        // Each broken superblock is refused with 11 and leaves no service.
        EXPECT_EQ(Attach(&device, service), 11u);
        EXPECT_EQ(service, nullptr);
        if (c.Offset == super + 56) {
            EXPECT_NE(log.Text().find(u"Unknown Ext2/3/4 signature.\r\n"), std::u16string::npos);
        }
        ASSERT_TRUE(ImageFolder::Patch(image, c.Offset, saved.data(), saved.size()));
    }

    // Without the 64-bit feature the high half of the block count is not read.
    PatchU32(image, super + 336, 0x12345678);
    // Offset 336 is patched above. Without the 64-bit feature the count stays 64 MiB / 4096 =
    // 16384 blocks.
    ImageFileDevice device(image);
    std::unique_ptr<IFileSystemService> service;
    ASSERT_EQ(Attach(&device, service), 0u);
    EXPECT_EQ(static_cast<CEXTFileSystem*>(service.get())->Manager()->BlockCount(), (64ull << 20) / 4096);

    // A device whose first sectors cannot be read answers the device's error.
    ImageFileDevice failing(image);
    failing.FailSector = 2;
    EXPECT_EQ(Attach(&failing, service), 0xFFFFFFFFu);
    // The output is preset to a non-null value, so the check shows the attacher clears it when the
    // device is null.
    IFileSystemService* none = reinterpret_cast<IFileSystemService*>(1);
    EXPECT_EQ(ExtFSEntry.Attacher(nullptr, nullptr, nullptr, &none), 87u);
    EXPECT_EQ(none, nullptr);
}

TEST(EXTReader, ZeroDescriptorSizeIsRefused)
{
    ImageFolder folder;
    std::string image = MakeExt(folder, 1024, true);
    UINT8 zero[2] = {0, 0};
    // Bytes 254 and 255 hold the 64-bit descriptor size. DescriptorsPerBlock divides the block
    // size by it, and a zero size is refused with 11 at attach.
    ASSERT_TRUE(ImageFolder::Patch(image, 1024 + 254, zero, 2));
    ImageFileDevice device(image);
    std::unique_ptr<IFileSystemService> service;
    EXPECT_EQ(Attach(&device, service), 11u);
}

// A volume of one 1 KiB block ends before its own superblock: the mount once divided by a blocks
// per group it read again as zero from beyond the volume (SIGFPE). Refused now.
TEST(EXTReader, VolumeThatEndsBeforeItsSuperblockIsRefused)
{
    std::vector<UINT8> image(8192, 0);
    auto put32 = [&](size_t at, UINT32 value) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = static_cast<UINT8>(value >> (8 * i));
    };
    put32(1024 + 4, 1);      // one block
    put32(1024 + 20, 0);     // first data block
    put32(1024 + 24, 0);     // 1 KiB blocks
    put32(1024 + 32, 8192);  // blocks per group
    // The magic is stored little-endian as 0x53, 0xEF.
    image[1024 + 56] = 0x53;
    image[1024 + 57] = 0xEF;
    OrbkTest::CMemoryDisk device(image.data(), image.size(), 512);
    std::unique_ptr<IFileSystemService> service;
    // One 1 KiB block covers bytes 0 to 1023 only, ending before the superblock at byte 1024.
    EXPECT_EQ(Attach(&device, service), 11u);
    EXPECT_EQ(service, nullptr);
    // Two blocks hold it: mounted, one group.
    put32(1024 + 4, 2);
    // Two blocks with first block 0 and 8192 per group give (2 - 0 + 8191) / 8192 = 1 group.
    OrbkTest::CMemoryDisk larger(image.data(), image.size(), 512);
    ASSERT_EQ(Attach(&larger, service), 0u);
    EXPECT_EQ(static_cast<CEXTFileSystem*>(service.get())->Manager()->GroupCount(), 1u);
    EXPECT_EQ(static_cast<CEXTFileSystem*>(service.get())->Manager()->BlocksPerGroup(), 8192u);
}

// A 1 KiB-block volume on a loop device with 4096-byte sectors has blocks smaller than a sector.
TEST(EXTReaderIntegration, BlockSizeAgainstALargeSectorLoop)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    for (UINT32 blockSize : {1024u, 4096u}) {
        SCOPED_TRACE(blockSize);
        std::string image = sandbox.CreateImage("ext" + std::to_string(blockSize) + ".img", 64ull << 20);
        auto made = LvmSandbox::RunTool({"mkfs.ext4", "-q", "-F", "-b", std::to_string(blockSize), image});
        ASSERT_EQ(made.status, 0) << made.err;
        // The loop device reports 4096-byte sectors.
        std::string loop = sandbox.AttachLoop(image, 4096);
        ASSERT_FALSE(loop.empty());
        std::u16string path(loop.begin(), loop.end());
        CDiskDevice device(path.c_str(), -1, 0x80000000u, 3, 0);
        ASSERT_EQ(device.GetBytesPerSector(), 4096u);
        std::unique_ptr<IFileSystemService> service;
        if (blockSize == 1024) {
            // A 1 KiB block is smaller than one 4096-byte sector, so the attach is refused with
            // 11.
            EXPECT_EQ(Attach(&device, service), 11u);
        } else {
            ASSERT_EQ(Attach(&device, service), 0u);
            // A 4096-byte block fills exactly one such sector.
            EXPECT_EQ(static_cast<CEXTFileSystem*>(service.get())->Manager()->SectorsPerBlock(), 1u);
        }
        service.reset();
        sandbox.DetachLoop(loop);
    }
}

// Every operation the reader does not support logs its place and answers as a read-only reader
// does; so does the assertion of a missing device.
TEST(EXTReader, UnsupportedOperationsLogTheirPlace)
{
    CEXTFileSystem fs;
    CEXTManager manager;
    CProviderINode provider(&manager);
    CString16 name(u"kept");
    IFileSystem::_INFORMATION info{};
    // Each row gives the expected log line, a call and the answer that call must return.
    std::vector<OrbkTest::LoggedRow> rows =
        OrbkTest::NodeChangeRows(fs, u"Arrived to unhandled section @ EXTFileSystem.h:52!",
                                 u"Arrived to unhandled section @ EXTFileSystem.h:57!");
    rows.push_back(OrbkTest::DirectoryObjectRow(fs, u"Arrived to unhandled section @ EXTFileSystem.h:100!"));
    rows.insert(
        rows.end(),
        {
            {u"Arrived to unhandled section @ EXTFileSystem:100!", [&] { return fs.GetInformation(&info); }, 0},
            {u"Arrived to unhandled section @ EXTFileSystem:107!", [&] { return fs.GetVolumeName(name); }, 0},
            {u"Arrived to unhandled section @ EXTFileSystem:114!", OrbkTest::NoAnswer([&] { fs.Clear(); }), 0},
            {u"Arrived to unhandled section @ EXTFileSystem:120!", [&] { return manager.ReleaseFileObject(2); }, 0},
            {u"Arrived to unhandled section @ EXTFileSystem:127!",
             [&] {
                 // The node is preset to non-null so that a call leaving it set yields 99 instead
                 // of the call's result.
                 IFileNode* node = reinterpret_cast<IFileNode*>(1);
                 UINT32 result = manager.QueryFileObject(2, &node);
                 return node ? 99u : result;
             },
             0},
            {u"Arrived to unhandled section @ EXTFileSystem:134!",
             [&] { return provider.FlushObject(1, nullptr, 0, 0); }, 50},
            {u"Arrived to unhandled section @ EXTFileSystem:141!",
             [&] {
                 void* object = nullptr;
                 return provider.CreateObject(1, &object, nullptr, 1);
             },
             50},
        });
    // Attaching with a null device logs the manager's assertion and answers 87.
    rows.push_back(OrbkTest::RefusedAttachRow(u"Assert fail @ EXTManager:32!", ExtFSEntry,
                                              static_cast<IBlockDevice*>(nullptr), 87));
    OrbkTest::ExpectLoggedRows(rows);
    // GetVolumeName left the string as it was.
    EXPECT_TRUE(name == u"kept");
}

}  // namespace
