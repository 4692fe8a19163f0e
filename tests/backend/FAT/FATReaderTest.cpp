// The FAT reader over FAT32 images made by mkfs.fat and mtools, checked against fsck.fat -v.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "../../Inc/LogCapture.h"
#include "FAT/FATReader.h"
#include "ImageFileDevice.h"
#include "LoggedRows.h"
#include "LvmSandbox.h"
#include "MemoryDisk.h"

using namespace FileSystem;

namespace {

// The numbers fsck.fat -v prints for a volume.
struct FsckFacts {
    UINT64 BytesPerCluster = 0, FATs = 0, BytesPerFAT = 0, DataClusters = 0, TotalSectors = 0, Reserved = 0, Hidden = 0,
           RootCluster = 0;
};

UINT64 Number(const std::string& text, const char* pattern)
{
    std::smatch match;
    std::regex expression(pattern);
    return std::regex_search(text, match, expression) ? std::stoull(match[1].str()) : ~0ull;
}

FsckFacts Fsck(const std::string& image)
{
    LvmSandbox::Result run = LvmSandbox::RunTool({"fsck.fat", "-v", "-n", image});
    FsckFacts facts;
    facts.BytesPerCluster = Number(run.out, R"((\d+) bytes per cluster)");
    facts.FATs = Number(run.out, R"((\d+) FATs, 32 bit entries)");
    facts.BytesPerFAT = Number(run.out, R"((\d+) bytes per FAT)");
    facts.DataClusters = Number(run.out, R"((\d+) data clusters)");
    facts.TotalSectors = Number(run.out, R"((\d+) sectors total)");
    facts.Reserved = Number(run.out, R"((\d+) reserved sectors)");
    facts.Hidden = Number(run.out, R"((\d+) hidden sectors)");
    facts.RootCluster = Number(run.out, R"(Root directory start at cluster (\d+))");
    return facts;
}

class FATImage : public ::testing::Test {
protected:
    // A sparse FAT32 volume with at least 65525 clusters (mtools wants them); files named
    // FILE0.TXT ... in the root directory.
    std::string Make(int sectorsPerCluster, int files = 0)
    {
        std::string image = m_folder.Sparse("fat.img", sectorsPerCluster == 1 ? 40ull << 20 : 300ull << 20);
        auto made = LvmSandbox::RunTool(
            {"mkfs.fat", "-F", "32", "-s", std::to_string(sectorsPerCluster), "-n", "ORBISK", image});
        EXPECT_EQ(made.status, 0) << made.err;
        std::string source = m_folder / "file.txt";
        FILE* f = fopen(source.c_str(), "w");
        fputs("hello\n", f);
        fclose(f);
        for (int i = 0; i < files; ++i) {
            auto copied = LvmSandbox::RunTool({"mcopy", "-i", image, source, "::FILE" + std::to_string(i) + ".TXT"});
            EXPECT_EQ(copied.status, 0) << copied.err;
        }
        return image;
    }

    UINT32 Attach(const std::string& image, CFATFileSystem** out, UINT32 sectorSize = 512)
    {
        // The volume's table device holds the image device: the service goes first.
        m_service.reset();
        m_device.reset(new ImageFileDevice(image, sectorSize));
        IFileSystemService* service = nullptr;
        UINT32 result = FATFSEntry.Attacher(nullptr, m_device.get(), nullptr, &service);
        m_service.reset(service);
        *out = static_cast<CFATFileSystem*>(service);
        return result;
    }

    static void PatchU16(const std::string& image, UINT64 offset, UINT16 value)
    {
        UINT8 bytes[2] = {static_cast<UINT8>(value), static_cast<UINT8>(value >> 8)};
        ASSERT_TRUE(ImageFolder::Patch(image, offset, bytes, 2));
    }
    static void PatchU32(const std::string& image, UINT64 offset, UINT32 value)
    {
        UINT8 bytes[4];
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<UINT8>(value >> (8 * i));
        ASSERT_TRUE(ImageFolder::Patch(image, offset, bytes, 4));
    }

    ImageFolder m_folder;
    std::unique_ptr<ImageFileDevice> m_device;
    std::unique_ptr<IFileSystemService> m_service;
};

class FATGeometry : public FATImage, public ::testing::WithParamInterface<int> {};

TEST_P(FATGeometry, AgreesWithFsck)
{
    // 40 entries and the label fill 41 × 32 bytes: three 512-byte clusters or one 4096-byte one.
    std::string image = Make(GetParam(), 40);
    FsckFacts facts = Fsck(image);
    ASSERT_NE(facts.DataClusters, ~0ull);

    CFATFileSystem* fs = nullptr;
    ASSERT_EQ(Attach(image, &fs), 0u);
    IFileSystem::_INFORMATION info{};
    EXPECT_EQ(fs->GetInformation(&info), 1u);
    EXPECT_EQ(info.BytesPerSector, 512);
    EXPECT_EQ(info.BytesPerCluster, facts.BytesPerCluster);
    EXPECT_EQ(info.ClusterCount, facts.DataClusters);
    EXPECT_EQ(info.TotalSectors, facts.TotalSectors);
    EXPECT_EQ(info.ReservedSectors, facts.Reserved);
    EXPECT_EQ(info.HiddenSectors, facts.Hidden);
    EXPECT_TRUE(info.FileSystemName == u"FAT32");
    EXPECT_TRUE(info.VolumeName == u"");
    EXPECT_EQ(fs->GetRootNode(), nullptr);

    CFATBase* volume = fs->Manager()->Volume();
    EXPECT_EQ(volume->GetRootSector(), facts.RootCluster);
    EXPECT_EQ(volume->NumberOfFATs(), facts.FATs);
    EXPECT_TRUE(volume->FATDeviceName() == u"FAT32_allFAT_2");
    EXPECT_TRUE(volume->Holder()->IsResident());
    // The table is read through a mirror of both copies, each one table long.
    IBlockDevice::_DEVICE_PROFILE table{};
    ASSERT_EQ(volume->FATDevice()->GetProfile(&table), 1);
    EXPECT_EQ(table.SubKind, 3u);
    EXPECT_EQ(table.TotalSectors * 512, facts.BytesPerFAT);

    // The root directory's chain, read through the table, holds every name mcopy wrote.
    CFATDirectory* root = fs->RootDirectory();
    ASSERT_NE(root, nullptr);
    size_t clusters = (41 * 32 + facts.BytesPerCluster - 1) / facts.BytesPerCluster;
    ASSERT_EQ(root->Clusters.size(), clusters);
    EXPECT_EQ(root->Clusters[0], facts.RootCluster);
    std::string names(reinterpret_cast<const char*>(root->Image.data()), clusters * facts.BytesPerCluster);
    EXPECT_EQ(names.substr(0, 11), "ORBISK     ");
    for (int i = 0; i < 40; ++i)
        EXPECT_NE(names.find("FILE" + std::to_string(i) + std::string(8 - 4 - std::to_string(i).size(), ' ') + "TXT"),
                  std::string::npos)
            << i;
    EXPECT_EQ(m_device->Writes, 0);
}

INSTANTIATE_TEST_SUITE_P(SectorsPerCluster, FATGeometry, ::testing::Values(1, 8));

TEST_F(FATImage, ExtendedFlagsChooseTheActiveTable)
{
    std::string image = Make(1, 20);
    // Table 0 is wiped, so only a read of table 1 finds the root chain.
    FsckFacts facts = Fsck(image);
    std::string zeros(static_cast<size_t>(facts.BytesPerFAT), '\0');
    ASSERT_TRUE(ImageFolder::Patch(image, facts.Reserved * 512, zeros.data(), zeros.size()));

    PatchU16(image, 40, 0x0081);
    CFATFileSystem* fs = nullptr;
    ASSERT_EQ(Attach(image, &fs), 0u);
    EXPECT_TRUE(fs->Manager()->Volume()->FATDeviceName() == u"FAT32_FAT_1");
    EXPECT_EQ(fs->Manager()->Volume()->ActiveFAT(), 1u);
    EXPECT_EQ(fs->Manager()->Volume()->NumberOfFATs(), 1u);
    EXPECT_EQ(fs->RootDirectory()->Clusters.size(), 2u);
    // A single table is read through a section of that copy alone.
    IBlockDevice::_DEVICE_PROFILE table{};
    ASSERT_EQ(fs->Manager()->Volume()->FATDevice()->GetProfile(&table), 1);
    EXPECT_EQ(table.SubKind, 1u);
    EXPECT_EQ(table.TotalSectors * 512, facts.BytesPerFAT);

    // Table 0 as the single active one: its zero entry for the root is no end mark, but cluster 0
    // is no data cluster, so the chain ends after the first cluster.
    PatchU16(image, 40, 0x0080);
    ASSERT_EQ(Attach(image, &fs), 0u);
    EXPECT_TRUE(fs->Manager()->Volume()->FATDeviceName() == u"FAT32_FAT_0");
    EXPECT_EQ(fs->RootDirectory()->Clusters.size(), 1u);

    // An active table that does not exist is refused.
    PatchU16(image, 40, 0x0082);
    EXPECT_EQ(Attach(image, &fs), 11u);
    EXPECT_EQ(fs, nullptr);
}

TEST_F(FATImage, BrokenSignaturesAndFieldsAreRefused)
{
    std::string good = Make(1);
    std::string bytes = ImageFolder::Read(good, 0, 1024);
    const UINT16 fsInfo = static_cast<UINT8>(bytes[48]) | (static_cast<UINT8>(bytes[49]) << 8);
    struct Case {
        const char* What;
        UINT64 Offset;
        UINT32 Value;
        int Width;
    } cases[] = {
        {"boot signature", 510, 0xAA56, 2},
        {"bytes per sector", 11, 1024, 2},
        {"no FATs", 16, 0, 1},
        {"sectors per cluster not a power of two", 13, 3, 1},
        {"root entries on FAT32", 17, 512, 2},
        {"no total sectors", 32, 0, 4},
        {"no sectors per FAT", 36, 0, 4},
        {"root cluster 1", 44, 1, 4},
        {"root cluster past the volume", 44, 0x0FFFFFF0, 4},
        {"FSInfo lead", fsInfo * 512ull, 0x41615252 ^ 1, 4},
        {"FSInfo structure", fsInfo * 512ull + 484, 0, 4},
        {"FSInfo trail", fsInfo * 512ull + 508, 0xAA550001, 4},
        {"more sectors than the device", 32, 0x7FFFFFFF, 4},
        {"tables past the volume", 36, 0x00100000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Each field is broken on its own and put back afterwards.
        std::string saved = ImageFolder::Read(good, c.Offset, c.Width);
        if (c.Width == 1) {
            UINT8 v = static_cast<UINT8>(c.Value);
            ASSERT_TRUE(ImageFolder::Patch(good, c.Offset, &v, 1));
        } else if (c.Width == 2) {
            PatchU16(good, c.Offset, static_cast<UINT16>(c.Value));
        } else {
            PatchU32(good, c.Offset, c.Value);
        }
        CFATFileSystem* fs = nullptr;
        EXPECT_EQ(Attach(good, &fs), 11u);
        EXPECT_EQ(fs, nullptr);
        ASSERT_TRUE(ImageFolder::Patch(good, c.Offset, saved.data(), saved.size()));
    }
    CFATFileSystem* fs = nullptr;
    EXPECT_EQ(Attach(good, &fs), 0u);
}

TEST_F(FATImage, LoopingAndBrokenChainsEnd)
{
    std::string image = Make(1, 40);
    FsckFacts facts = Fsck(image);
    const UINT64 fat0 = facts.Reserved * 512;
    // Root cluster 2 points back at itself in both tables: the image fills up and the load ends.
    PatchU32(image, fat0 + 2 * 4, 2);
    PatchU32(image, fat0 + facts.BytesPerFAT + 2 * 4, 2);
    CFATFileSystem* fs = nullptr;
    ASSERT_EQ(Attach(image, &fs), 0u);
    EXPECT_EQ(fs->RootDirectory()->Clusters.size(), 65536u / 512);

    // A link to cluster 1, or past the table, ends the chain after the cluster that holds it.
    for (UINT32 link : {1u, 0x0FFFFFF0u}) {
        PatchU32(image, fat0 + 2 * 4, link);
        PatchU32(image, fat0 + facts.BytesPerFAT + 2 * 4, link);
        ASSERT_EQ(Attach(image, &fs), 0u);
        EXPECT_EQ(fs->RootDirectory()->Clusters.size(), 1u);
        UINT32 next = 0;
        EXPECT_EQ(fs->Manager()->Volume()->GetNextCluster(1, &next), 11u);
        EXPECT_EQ(fs->Manager()->Volume()->GetNextCluster(facts.DataClusters + 0x100000, &next), 11u);
        EXPECT_EQ(fs->Manager()->Volume()->GetNextCluster(0x0FFFFFF8, &next), 84u);
    }
}

TEST_F(FATImage, DeviceErrorsAndMissingArguments)
{
    std::string image = Make(8);
    IFileSystemService* service = reinterpret_cast<IFileSystemService*>(1);
    EXPECT_EQ(FATFSEntry.Attacher(nullptr, nullptr, nullptr, &service), 87u);
    EXPECT_EQ(service, nullptr);
    // The FSInfo sector cannot be read: the device's error is the answer.
    ImageFileDevice device(image);
    device.FailSector = 1;
    EXPECT_EQ(FATFSEntry.Attacher(nullptr, &device, nullptr, &service), 0xFFFFFFFFu);
    EXPECT_EQ(service, nullptr);
}

TEST(FATHolder, ResidentUpToTheLimitAndEndMarks)
{
    std::unique_ptr<IFATHolder> resident(CreateFATHolder(32, FAT_RESIDENT_LIMIT, nullptr, 512));
    std::unique_ptr<IFATHolder> windowed(CreateFATHolder(32, FAT_RESIDENT_LIMIT + 1, nullptr, 512));
    EXPECT_TRUE(resident->IsResident());
    EXPECT_FALSE(windowed->IsResident());
    EXPECT_FALSE(resident->IsEndCluster(0x0FFFFFF7));
    for (UINT32 mark : {0x0FFFFFF8u, 0x0FFFFFFFu, 0xFFFFFFFFu})
        EXPECT_TRUE(resident->IsEndCluster(mark));
}

// Every operation the reader does not support logs its place and answers as a read-only reader
// does; so does the assertion of a missing device.
TEST(FATReader, UnsupportedOperationsLogTheirPlace)
{
    CFATFileSystem fs(new CFATManager);
    CString16 name;
    // A boot sector that passes the general checks but names root-directory entries: no FAT32.
    std::vector<UINT8> boot(1024, 0);
    boot[11] = 0x00, boot[12] = 0x02, boot[13] = 1, boot[16] = 2, boot[17] = 0x00, boot[18] = 0x02;
    boot[510] = 0x55, boot[511] = 0xAA;
    OrbkTest::CMemoryDisk disk(boot.data(), boot.size(), 512);
    // A first byte whose low four bits are all set: a long-name entry.
    const UINT8 longName[32] = {0x4F};
    std::vector<OrbkTest::LoggedRow> rows =
        OrbkTest::NodeChangeRows(fs, u"Arrived to unhandled section @ FATFileSystem.h:37!",
                                 u"Arrived to unhandled section @ FATFileSystem.h:42!");
    rows.push_back(OrbkTest::DirectoryObjectRow(fs, u"Arrived to unhandled section @ FATFileSystem.h:75!"));
    rows.insert(rows.end(), {
                                {u"Arrived to unhandled section @ FATFileSystem:156!",
                                 [&] { return fs.QueryFileObjectByDirEntry(longName, nullptr); }, 0},
                                {u"Arrived to unhandled section @ FATFileSystem:168!",
                                 OrbkTest::NoAnswer([&] { fs.ReleaseFileObject(nullptr); }), 0},
                                {u"Arrived to unhandled section @ FATMgr:178!",
                                 [&] { return fs.Manager()->FlushObject(2, nullptr, 0, 0); }, 50},
                            });
    rows.push_back(OrbkTest::RefusedAttachRow(u"Arrived to unhandled section @ FATMgr:434!", FATFSEntry, &disk, 11));
    rows.push_back(
        OrbkTest::RefusedAttachRow(u"Assert fail @ FATMgr:32!", FATFSEntry, static_cast<IBlockDevice*>(nullptr), 87));
    OrbkTest::ExpectLoggedRows(rows);
    // The rest answer without a log.
    EXPECT_EQ(fs.CreateFinder(), 0u);
    EXPECT_EQ(fs.LockFileObject(nullptr), 1u);
    EXPECT_EQ(fs.UnlockFileObject(nullptr), 1u);
    fs.GetFileSystemName(name);
    EXPECT_TRUE(name == u"Unknown");
}

}  // namespace
