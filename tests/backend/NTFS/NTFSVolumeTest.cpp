// The NTFS reader over volumes made by mkntfs (and filled by ntfscp, or through an ntfs-3g mount),
// checked against ntfsinfo and ntfsls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ImageFileDevice.h"
#include "LvmSandbox.h"
#include "FileSystemBase.h"
#include "NTFS/NTFSReader.h"

using namespace FileSystem;
using namespace NTFS;

namespace {

std::string MakeNtfs(const ImageFolder& folder, const std::string& name, UINT32 cluster, UINT64 bytes,
                     const char* label = "Orbisk")
{
    std::string image = folder.Sparse(name, bytes);
    auto made = LvmSandbox::RunTool(
        {"mkntfs", "-q", "-F", "-f", "-s", "512", "-c", std::to_string(cluster), "-L", label, image});
    EXPECT_EQ(made.status, 0) << made.err;
    return image;
}

bool CopyIn(const std::string& image, const std::string& source, const std::string& target)
{
    return LvmSandbox::RunTool({"ntfscp", "-f", image, source, target}).status == 0;
}

UINT32 Attach(IBlockDevice* device, std::unique_ptr<IFileSystemService>& service)
{
    IFileSystemService* made = nullptr;
    UINT32 result = NTFSEntry.Attacher(nullptr, device, nullptr, &made);
    service.reset(made);
    return result;
}

std::u16string Text(const CHAR16* units) { return std::u16string(units); }
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The blocks of ntfsinfo -i n: the record's sequence number, its Win32 name and the size of
// its unnamed $DATA.
struct InfoFacts {
    UINT64 Sequence = ~0ull;
    std::string Name;
    UINT64 DataSize = ~0ull;
};

InfoFacts NtfsInfo(const std::string& image, UINT64 record)
{
    std::string out = LvmSandbox::RunTool({"ntfsinfo", "-f", "-i", std::to_string(record), image}).out;
    InfoFacts facts;
    std::smatch match;
    if (std::regex_search(out, match, std::regex(R"(MFT Record Seq\. Numb\.:\s+(\d+))")))
        facts.Sequence = std::stoull(match[1].str());
    if (std::regex_search(out, match, std::regex(R"(Filename:\s+'([^']*)')")))
        facts.Name = match[1].str();
    size_t at = 0;
    while ((at = out.find("Dumping attribute $DATA (0x80)", at)) != std::string::npos) {
        size_t end = out.find("Dumping attribute", at + 1);
        std::string block = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at += 1;
        if (block.find("Attribute name:") != std::string::npos)
            continue;
        if (std::regex_search(block, match, std::regex(R"(Data size:\s+(\d+))")))
            facts.DataSize = std::stoull(match[1].str());
        break;
    }
    return facts;
}

// A mkntfs volume with two files copied in by ntfscp (their names are POSIX names).
class NTFSVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_image = MakeNtfs(m_folder, "ntfs.img", 4096, 32ull << 20);
        std::string small = m_folder / "small.txt";
        std::ofstream(small) << "hello, volume";
        std::string large = m_folder / "large.bin";
        std::ofstream(large) << std::string(20000, 'x');
        ASSERT_TRUE(CopyIn(m_image, small, "/ReadMe.txt"));
        ASSERT_TRUE(CopyIn(m_image, large, "/Large.bin"));
    }

    UINT32 Open()
    {
        m_device.reset(new ImageFileDevice(m_image));
        return Attach(m_device.get(), m_service);
    }
    CNTFSFileSystem* FS() { return static_cast<CNTFSFileSystem*>(m_service.get()); }

    ImageFolder m_folder;
    std::string m_image;
    std::unique_ptr<ImageFileDevice> m_device;
    std::unique_ptr<IFileSystemService> m_service;
};

TEST_F(NTFSVolume, SystemRecordsAgreeWithNtfsinfo)
{
    ASSERT_EQ(Open(), 0u);
    CNTFSManager* manager = FS()->Manager();
    for (UINT64 record = 0; record <= 11; ++record) {
        SCOPED_TRACE(record);
        InfoFacts facts = NtfsInfo(m_image, record);
        ASSERT_NE(facts.Sequence, ~0ull);
        CNTFSFileNode* node = nullptr;
        ASSERT_EQ(manager->QueryFileObject(record, &node), 0u);
        IFindHandle::_FILE_INFORMATION info;
        UINT32 result = node->GetInformation(&info);
        EXPECT_EQ(UINT64(info.Detail.NTFS.FileRecordIndex), record);
        EXPECT_EQ(UINT16(info.Detail.NTFS.UsedCount), facts.Sequence);
        // System files carry one name in the Win32-and-DOS name space: both fields.
        EXPECT_EQ(Text(info.Name), Wide(facts.Name));
        EXPECT_EQ(Text(info.ShortName), Wide(facts.Name));
        bool directory = record == 5 || record == 11;
        EXPECT_EQ((info.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, directory);
        EXPECT_EQ(node->IsDirectory(), directory);
        if (facts.DataSize != ~0ull) {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(UINT64(info.Size), facts.DataSize);
        } else if (!directory) {
            // $Secure has named data only: the size lookup's 2 is the answer, the rest filled.
            EXPECT_EQ(result, 2u);
        }
        manager->ReleaseFileObject(record);
    }
    EXPECT_EQ(m_device->Writes, 0);
}

TEST_F(NTFSVolume, VolumeInformation)
{
    ASSERT_EQ(Open(), 0u);
    IFileSystem::_INFORMATION info{};
    EXPECT_EQ(FS()->GetInformation(&info), 1u);
    EXPECT_TRUE(info.VolumeName == u"Orbisk");
    EXPECT_TRUE(info.FileSystemName == u"NTFS");
    EXPECT_EQ(info.BytesPerSector, 512);
    EXPECT_EQ(info.BytesPerCluster, 4096);
    EXPECT_EQ(info.TotalSectors, (32ull << 20) / 512 - 1);
    EXPECT_EQ(info.ClusterCount, info.TotalSectors / 8);
    CString16 name;
    FS()->GetFileSystemName(name);
    EXPECT_TRUE(name == u"NTFS");

    // 64 KiB clusters do not fit the 16-bit field: 0.
    std::string big = MakeNtfs(m_folder, "big.img", 65536, 64ull << 20);
    ImageFileDevice device(big);
    std::unique_ptr<IFileSystemService> service;
    ASSERT_EQ(Attach(&device, service), 0u);
    EXPECT_EQ(service->GetInformation(&info), 1u);
    EXPECT_EQ(info.BytesPerCluster, 0);
}

TEST_F(NTFSVolume, RootLookups)
{
    ASSERT_EQ(Open(), 0u);
    IFileNode* root = FS()->GetRootNode();
    ASSERT_NE(root, nullptr);
    IEnumerator* enumerator = nullptr;
    ASSERT_EQ(root->GetEnumerator(&enumerator), 0u);

    // A system file is found in the index but never handed out.
    IFileNode* child = nullptr;
    EXPECT_EQ(enumerator->GetChild(u"$MFT", &child, 1), 2u);
    EXPECT_EQ(child, nullptr);

    // Exact lookups ignore case; prefix lookups compare the stored name as it stands.
    // An exact lookup takes over the caller's reference on the directory.
    root->Reference();
    ASSERT_EQ(enumerator->GetChild(u"readme.txt", &child, 1), 0u);
    CString16 name;
    enumerator->GetCurrentEntryName(name);
    EXPECT_TRUE(name == u"ReadMe.txt");
    IFindHandle::_FILE_INFORMATION info;
    ASSERT_EQ(enumerator->GetCurrentEntryInformation(child, &info), 0u);
    // A POSIX name is reported as the name.
    EXPECT_EQ(Text(info.Name), u"ReadMe.txt");
    EXPECT_EQ(UINT64(info.Size), 13u);
    EXPECT_EQ(info.FileSystemType, 1);
    child->Release();
    enumerator->Release();

    ASSERT_EQ(root->GetEnumerator(&enumerator), 0u);
    EXPECT_EQ(enumerator->GetChild(u"READ", &child, 0), 2u);
    ASSERT_EQ(enumerator->GetChild(u"Lar", &child, 0), 0u);
    ASSERT_EQ(enumerator->GetCurrentEntryInformation(child, &info), 0u);
    EXPECT_EQ(Text(info.Name), u"Large.bin");
    EXPECT_EQ(UINT64(info.Size), 20000u);
    // Returned once per enumerator.
    EXPECT_EQ(enumerator->GetChild(u"Large.bin", &child, 1), 2u);
    EXPECT_EQ(enumerator->GetNext(&child), 50u);
    enumerator->Release();

    // Prefix lookups that never take the information give their pins back: more of them than
    // the file-object cache holds all succeed.
    ASSERT_EQ(root->GetEnumerator(&enumerator), 0u);
    for (int i = 0; i < 1500; ++i) {
        IEnumerator* fresh = nullptr;
        ASSERT_EQ(root->GetEnumerator(&fresh), 0u);
        ASSERT_EQ(fresh->GetChild(u"Read", &child, 0), 0u) << i;
        fresh->Release();
    }
    enumerator->Release();
    root->Release();
}

// An enumerator going away leaves alone the tree nodes that another walk of the same directory
// stands on (it took one reference from every node in use, so the walk's node went to standby
// and lost its entries under it).
TEST_F(NTFSVolume, ReleasedEnumeratorLeavesOtherWalksPinned)
{
    ASSERT_EQ(Open(), 0u);
    IFileNode* root = FS()->GetRootNode();
    ASSERT_NE(root, nullptr);
    auto* directory = static_cast<CNTFSFileNode*>(root);
    CDirectoryTreeRoot* tree = nullptr;
    ASSERT_EQ(directory->QueryDirectoryTreeRoot(&tree), 0u);
    ASSERT_TRUE(tree->HasAllocation());
    CTreePath path;
    ASSERT_EQ(tree->SearchItem(CString16(u"LARGE.BIN"), &path), 0u);
    ASSERT_GE(path.Steps.size(), 2u);
    CNTFSTreeCommon* node = path.Steps.back().Node;
    const UINT32 items = node->ItemCount();
    ASSERT_GT(items, 0u);

    IEnumerator* enumerator = nullptr;
    ASSERT_EQ(root->GetEnumerator(&enumerator), 0u);
    IFileNode* child = nullptr;
    ASSERT_EQ(enumerator->GetChild(u"Read", &child, 0), 0u);
    enumerator->Release();

    EXPECT_EQ(node->ItemCount(), items);
    CString16 name = node->EntryName(path.Steps.back().Index);
    EXPECT_TRUE(name == u"Large.bin");
    tree->ReleasePath(&path);
    root->Release();
}

TEST_F(NTFSVolume, BootSectorChecks)
{
    struct Case {
        const char* What;
        UINT64 Offset;
        std::vector<UINT8> Bytes;
    } cases[] = {
        {"OEM name", 3, {'N', 'T', 'F', 'S', ' ', ' ', ' ', 'x'}},
        {"signature", 0x1FE, {0x55, 0xAB}},
        {"bytes per sector unlike the device's", 0x0B, {0x00, 0x04}},
        {"bytes per sector not a multiple of 512", 0x0B, {0x00, 0x03}},
        {"sectors per cluster with two bits", 0x0D, {0x03}},
        {"sectors per cluster with none", 0x0D, {0x00}},
        {"MFT records of 128 KiB", 0x40, {0xEF}},
        {"MFT records past 32 bits", 0x40, {0x81}},
        {"index records of 256 bytes", 0x44, {0xF8}},
        {"no total sectors", 0x28, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"MFT past the volume", 0x30, {0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::string saved = ImageFolder::Read(m_image, c.Offset, c.Bytes.size());
        ASSERT_TRUE(ImageFolder::Patch(m_image, c.Offset, c.Bytes.data(), c.Bytes.size()));
        EXPECT_EQ(Open(), 11u);
        EXPECT_EQ(m_service, nullptr);
        ASSERT_TRUE(ImageFolder::Patch(m_image, c.Offset, saved.data(), saved.size()));
    }
    // 2 clusters per record with 512-byte clusters is 1024 bytes too.
    IFileSystemService* none = reinterpret_cast<IFileSystemService*>(1);
    EXPECT_EQ(NTFSEntry.Attacher(nullptr, nullptr, nullptr, &none), 87u);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Open(), 0u);
}

TEST_F(NTFSVolume, DamagedRecordsAreRefused)
{
    std::string boot = ImageFolder::Read(m_image, 0, 512);
    UINT64 mftCluster = 0;
    std::memcpy(&mftCluster, boot.data() + 0x30, 8);
    const UINT64 mft = mftCluster * 4096;
    // Record 5's second sector loses its update sequence number: the root cannot be pinned.
    std::string tail = ImageFolder::Read(m_image, mft + 5 * 1024 + 1022, 2);
    UINT8 wrong[2] = {static_cast<UINT8>(tail[0] ^ 0xFF), static_cast<UINT8>(tail[1])};
    ASSERT_TRUE(ImageFolder::Patch(m_image, mft + 5 * 1024 + 1022, wrong, 2));
    EXPECT_EQ(Open(), 11u);
    ASSERT_TRUE(ImageFolder::Patch(m_image, mft + 5 * 1024 + 1022, tail.data(), 2));

    // Record 0's update sequence offset points past the record.
    std::string usa = ImageFolder::Read(m_image, mft + 4, 2);
    UINT8 far[2] = {0x00, 0x08};
    ASSERT_TRUE(ImageFolder::Patch(m_image, mft + 4, far, 2));
    EXPECT_EQ(Open(), 11u);
    ASSERT_TRUE(ImageFolder::Patch(m_image, mft + 4, usa.data(), 2));
    EXPECT_EQ(Open(), 0u);
}

// Enumerators of one directory made on two threads at once share the one tree the directory
// builds (each built its own, and the one that lost kept a tree already destroyed).
class NTFSVolumeRace : public NTFSVolume {};

TEST_F(NTFSVolumeRace, TwoEnumeratorsOfOneDirectory)
{
    ASSERT_EQ(Open(), 0u);
    IFileNode* root = FS()->GetRootNode();
    ASSERT_NE(root, nullptr);
    auto* directory = static_cast<CNTFSFileNode*>(root);
    for (int round = 0; round < 200; ++round) {
        directory->ClearDirectoryData();
        std::atomic<int> ready{0};
        CDirectoryTreeRoot* seen[2] = {nullptr, nullptr};
        UINT32 found[2] = {1, 1};
        auto lookup = [&](int i) {
            ++ready;
            while (ready.load() < 2) {
            }
            directory->QueryDirectoryTreeRoot(&seen[i]);
            IEnumerator* enumerator = nullptr;
            if (root->GetEnumerator(&enumerator) != 0)
                return;
            IFileNode* child = nullptr;
            found[i] = enumerator->GetChild(i ? u"Lar" : u"Read", &child, 0);
            enumerator->Release();
        };
        std::thread first(lookup, 0), second(lookup, 1);
        first.join();
        second.join();
        CDirectoryTreeRoot* kept = nullptr;
        ASSERT_EQ(directory->QueryDirectoryTreeRoot(&kept), 0u);
        ASSERT_EQ(seen[0], kept) << round;
        ASSERT_EQ(seen[1], kept) << round;
        ASSERT_EQ(found[0], 0u) << round;
        ASSERT_EQ(found[1], 0u) << round;
    }
    root->Release();
}

// Builds a volume through an ntfs-3g mount (FUSE): folders, names in two name spaces and a large
// directory. Skips when the machine cannot mount.
class NTFSTreeIntegration : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new ImageFolder;
        s_image = MakeNtfs(*s_folder, "tree.img", 4096, 64ull << 20);
        std::string mount = *s_folder / "mnt";
        mkdir(mount.c_str(), 0700);
        if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
            s_skip = "needs root and /dev/fuse";
            return;
        }
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            for (const char* path : {"/usr/bin/ntfs-3g", "/bin/ntfs-3g"})
                execl(path, "ntfs-3g", "-o", "no_detach", s_image.c_str(), mount.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        bool mounted = false;
        for (int i = 0; i < 100 && !mounted; ++i) {
            std::ifstream mounts("/proc/self/mounts");
            std::string line;
            while (std::getline(mounts, line))
                mounted = mounted || line.find(" " + mount + " ") != std::string::npos;
            if (!mounted)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!mounted) {
            s_skip = "ntfs-3g could not mount the image";
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
            return;
        }
        bool ok = mkdir((mount + "/Folder").c_str(), 0755) == 0 && mkdir((mount + "/Folder/Sub").c_str(), 0755) == 0 &&
                  mkdir((mount + "/Many").c_str(), 0755) == 0 && mkdir((mount + "/Folder2").c_str(), 0755) == 0;
        std::ofstream(mount + "/Folder/ReadMe.txt") << "read me first";
        std::ofstream(mount + "/Folder/Report 2019.docx") << std::string(9000, 'r');
        // A file with a 1 MiB hole before its last bytes: a sparse run.
        {
            std::ofstream sparse(mount + "/Folder2/holes.bin", std::ios::binary);
            sparse.seekp(1 << 20);
            sparse << "end";
        }
        // A DOS name makes the names Win32 ones: equal to the long name's upper case it is one
        // name in both spaces, else a second entry.
        ok = ok &&
             setxattr((mount + "/Folder/Report 2019.docx").c_str(), "system.ntfs_dos_name", "REPORT~1.DOC", 12, 0) == 0;
        ok = ok && setxattr((mount + "/Folder/ReadMe.txt").c_str(), "system.ntfs_dos_name", "README.TXT", 10, 0) == 0;
        // One file under many names: its names spill into further records through an attribute list.
        ok = ok && mkdir((mount + "/Linked").c_str(), 0755) == 0;
        std::ofstream(mount + "/Linked/base.bin") << std::string(3000, 'l');
        for (int i = 0; i < kLinks && ok; ++i) {
            char name[64];
            snprintf(name, sizeof(name), "/Linked/link-with-a-long-name-%02d.bin", i);
            ok = link((mount + "/Linked/base.bin").c_str(), (mount + name).c_str()) == 0;
        }
        for (int i = 0; i < 3000 && ok; ++i) {
            char name[64];
            snprintf(name, sizeof(name), "/Many/file%04d.dat", i);
            std::ofstream(mount + name) << i;
        }
        // ntfs-3g writes everything back and exits once unmounted; a mount that stays busy is
        // detached, and a driver that does not end is stopped.
        if (umount(mount.c_str()) != 0)
            umount2(mount.c_str(), MNT_DETACH);
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = waitpid(child, nullptr, WNOHANG) == child;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            ok = false;
        }
        if (getenv("ORBK_KEEP_NTFS"))
            LvmSandbox::RunTool({"cp", s_image, getenv("ORBK_KEEP_NTFS")});
        if (!ok)
            s_skip = "the mounted volume could not be filled";
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        m_device.reset(new ImageFileDevice(s_image));
        ASSERT_EQ(Attach(m_device.get(), m_service), 0u);
    }
    CNTFSFileSystem* FS() { return static_cast<CNTFSFileSystem*>(m_service.get()); }

    // The directory's node, pinned (the caller releases it).
    CNTFSFileNode* Directory(const char16_t* name)
    {
        IFileNode* root = FS()->GetRootNode();
        IEnumerator* enumerator = nullptr;
        EXPECT_EQ(root->GetEnumerator(&enumerator), 0u);
        IFileNode* child = nullptr;
        root->Reference();
        EXPECT_EQ(enumerator->GetChild(name, &child, 1), 0u);
        enumerator->Release();
        root->Release();
        return static_cast<CNTFSFileNode*>(child);
    }

    // Every new entry of a directory in index order, as the enumerator would take them.
    std::vector<std::pair<std::u16string, UINT64>> Walk(CNTFSFileNode* directory, int* depth)
    {
        std::vector<std::pair<std::u16string, UINT64>> out;
        CDirectoryTreeRoot* tree = nullptr;
        EXPECT_EQ(directory->QueryDirectoryTreeRoot(&tree), 0u);
        CTreePath path;
        UINT32 result = tree->SearchItem(CString16(u""), &path);
        EXPECT_TRUE(result == 0 || result == 2);
        std::vector<UINT64> seen;
        *depth = 0;
        // The search for the empty name stands before the first entry; each step then moves on
        // until the end of the tree answers 2.
        result = 0;
        while (result == 0) {
            *depth = std::max<int>(*depth, static_cast<int>(path.Steps.size()));
            const _TREE_STEP& at = path.Steps.back();
            UINT64 reference = at.Node->EntryReference(at.Index);
            if (!at.Node->IsLastEntry(at.Index) && RecordNumber(reference) > 11 &&
                std::find(seen.begin(), seen.end(), reference) == seen.end()) {
                seen.push_back(reference);
                CString16 name = at.Node->EntryName(at.Index);
                out.push_back({std::u16string(static_cast<const CHAR16*>(name)), reference});
            }
            result = tree->ShiftToNext(&path);
        }
        EXPECT_EQ(result, 2u);
        EXPECT_TRUE(path.Steps.empty());
        return out;
    }

    // ntfsls -l of a folder: (size, name) for each entry but "." and "..".
    static std::vector<std::pair<UINT64, std::string>> Ls(const std::string& folder)
    {
        std::string out = LvmSandbox::RunTool({"ntfsls", "-f", "-l", "-p", folder, s_image}).out;
        std::vector<std::pair<UINT64, std::string>> rows;
        std::istringstream lines(out);
        std::string line;
        std::regex row(R"(^\s*(\d+)\s+\S+\s+\d+\s+\d+:\d+\s+\d+\s+(.*)$)");
        while (std::getline(lines, line)) {
            std::smatch match;
            if (std::regex_match(line, match, row) && match[2] != "." && match[2] != "..")
                rows.push_back({std::stoull(match[1].str()), match[2].str()});
        }
        return rows;
    }

    static constexpr int kLinks = 40;
    static ImageFolder* s_folder;
    static std::string s_image;
    static std::string s_skip;
    std::unique_ptr<ImageFileDevice> m_device;
    std::unique_ptr<IFileSystemService> m_service;
};

ImageFolder* NTFSTreeIntegration::s_folder = nullptr;
std::string NTFSTreeIntegration::s_image;
std::string NTFSTreeIntegration::s_skip;

TEST_F(NTFSTreeIntegration, FolderListingAgreesWithNtfsls)
{
    CNTFSFileNode* folder = Directory(u"Folder");
    ASSERT_NE(folder, nullptr);
    int depth = 0;
    auto entries = Walk(folder, &depth);
    auto expected = Ls("/Folder");
    ASSERT_EQ(entries.size(), expected.size());
    ASSERT_EQ(expected.size(), 3u);
    // A failed lookup leaves the entries after it to later ones.
    IEnumerator* probe = nullptr;
    ASSERT_EQ(folder->GetEnumerator(&probe), 0u);
    IFileNode* found = nullptr;
    EXPECT_EQ(probe->GetChild(u"Rf", &found, 0), 2u);
    folder->Reference();
    EXPECT_EQ(probe->GetChild(u"Sub", &found, 1), 0u);
    found->Release();
    probe->Release();
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].second);
        EXPECT_EQ(entries[i].first, Wide(expected[i].second));
        CNTFSFileNode* node = nullptr;
        ASSERT_EQ(FS()->Manager()->QueryFileObject(RecordNumber(entries[i].second), &node), 0u);
        IFindHandle::_FILE_INFORMATION info;
        ASSERT_EQ(node->GetInformation(&info), 0u);
        EXPECT_EQ(Text(info.Name), Wide(expected[i].second));
        if (!(info.Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            EXPECT_EQ(UINT64(info.Size), expected[i].first);
        }
        FS()->Manager()->ReleaseFileObject(RecordNumber(entries[i].second));
    }

    IEnumerator* enumerator = nullptr;
    ASSERT_EQ(folder->GetEnumerator(&enumerator), 0u);
    IFileNode* child = nullptr;
    IFindHandle::_FILE_INFORMATION info;
    // A Win32 long name with a separate DOS name reports both.
    folder->Reference();
    ASSERT_EQ(enumerator->GetChild(u"report~1.doc", &child, 1), 0u);
    ASSERT_EQ(enumerator->GetCurrentEntryInformation(child, &info), 0u);
    EXPECT_EQ(Text(info.Name), u"Report 2019.docx");
    EXPECT_EQ(Text(info.ShortName), u"REPORT~1.DOC");
    child->Release();
    // Once a file is returned, neither of its names returns it again through this enumerator.
    EXPECT_EQ(enumerator->GetChild(u"Report 2019.docx", &child, 1), 2u);
    // One name in both spaces fills both fields.
    folder->Reference();
    ASSERT_EQ(enumerator->GetChild(u"README.TXT", &child, 1), 0u);
    ASSERT_EQ(enumerator->GetCurrentEntryInformation(child, &info), 0u);
    EXPECT_EQ(Text(info.Name), u"ReadMe.txt");
    EXPECT_EQ(Text(info.ShortName), u"ReadMe.txt");
    child->Release();
    ASSERT_EQ(enumerator->GetChild(u"Sub", &child, 0), 0u);
    ASSERT_EQ(enumerator->GetCurrentEntryInformation(child, &info), 0u);
    EXPECT_TRUE(info.Attributes & FILE_ATTRIBUTE_DIRECTORY);
    enumerator->Release();
    folder->Release();
}

TEST_F(NTFSTreeIntegration, NamesSpreadOverRecordsThroughAnAttributeList)
{
    std::string out = LvmSandbox::RunTool({"ntfsinfo", "-f", "-F", "/Linked/base.bin", s_image}).out;
    ASSERT_NE(out.find("$ATTRIBUTE_LIST"), std::string::npos);
    CNTFSFileNode* linked = Directory(u"Linked");
    ASSERT_NE(linked, nullptr);
    IEnumerator* enumerator = nullptr;
    ASSERT_EQ(linked->GetEnumerator(&enumerator), 0u);
    IFileNode* child = nullptr;
    linked->Reference();
    ASSERT_EQ(enumerator->GetChild(u"base.bin", &child, 1), 0u);
    auto* file = static_cast<CNTFSFileNode*>(child);
    // Every name is found, most of them in records the list names.
    int names = 0;
    std::vector<UINT64> records;
    for (;; ++names) {
        CATTRIBUTE attribute;
        UINT64 reference = 0;
        UINT32 result = file->FindAttribute(ATTR_FILE_NAME, CString16(u""), names, &attribute, &reference);
        if (result) {
            EXPECT_EQ(result, 2u);
            break;
        }
        if (std::find(records.begin(), records.end(), RecordNumber(reference)) == records.end())
            records.push_back(RecordNumber(reference));
        file->ReleaseFileRecord(reference);
    }
    EXPECT_EQ(names, kLinks + 1);
    EXPECT_GE(records.size(), 2u);
    IFindHandle::_FILE_INFORMATION info;
    ASSERT_EQ(file->GetInformation(&info), 0u);
    EXPECT_EQ(UINT64(info.Size), 3000u);
    child->Release();
    // Another name of the same file, through the same enumerator, is the same file: not again.
    EXPECT_EQ(enumerator->GetChild(u"link-with-a-long-name-07.bin", &child, 1), 2u);
    enumerator->Release();
    linked->Release();
}

// File data read through the run lists: a plain non-resident file and one with a hole.
TEST_F(NTFSTreeIntegration, DataReadThroughRunLists)
{
    struct Case {
        const char16_t* Folder;
        const char16_t* Name;
        std::string Expected;
    } cases[] = {
        {u"Folder", u"Report 2019.docx", std::string(9000, 'r')},
        {u"Folder2", u"holes.bin", std::string(1 << 20, '\0') + "end"},
    };
    for (const Case& c : cases) {
        CNTFSFileNode* folder = Directory(c.Folder);
        ASSERT_NE(folder, nullptr);
        IEnumerator* enumerator = nullptr;
        ASSERT_EQ(folder->GetEnumerator(&enumerator), 0u);
        IFileNode* child = nullptr;
        ASSERT_EQ(enumerator->GetChild(c.Name, &child, 1), 0u);
        enumerator->Release();
        auto* file = static_cast<CNTFSFileNode*>(child);
        CAttributeData* data = nullptr;
        ASSERT_EQ(file->GetAttributeData(ATTR_DATA, CString16(u""), &data), 0u);
        std::unique_ptr<CAttributeData> owned(data);
        std::string read(c.Expected.size(), 'x');
        ASSERT_EQ(data->ReadBytes(0, reinterpret_cast<UINT8*>(read.data()), static_cast<UINT32>(read.size())), 0u);
        EXPECT_TRUE(read == c.Expected);
        // Past the attribute's clusters: 84.
        UINT8 byte = 0;
        EXPECT_EQ(data->ReadBytes(data->ClusterCount() * 4096, &byte, 1), 84u);
        if (c.Expected.size() > (1 << 20)) {
            bool sparse = false;
            for (const _DATA_PAIR_Q& run : data->FirstStream()->Runs)
                sparse = sparse || run.Sparse;
            EXPECT_TRUE(sparse);
        }
        owned.reset();
        child->Release();
    }
}

// Through the framework's path operations: every walk gives back what it pinned, so more distinct
// files than the file-object cache holds are found one after another.
TEST_F(NTFSTreeIntegration, FrameworkFindsBalanceTheirPins)
{
    CFileSystem fs(m_service.release());
    IFindHandle* finder = nullptr;
    IFindHandle::_FILE_INFORMATION info;
    ASSERT_EQ(fs.FindFirstFile(u"/Folder/Rep*", &finder, &info), 0u);
    EXPECT_EQ(Text(info.Name), u"Report 2019.docx");
    EXPECT_EQ(Text(info.ShortName), u"REPORT~1.DOC");
    EXPECT_EQ(UINT64(info.Size), 9000u);
    // Stepping on is not supported by the reader.
    EXPECT_EQ(finder->FindNextFile(&info), 50u);
    finder->Release();
    for (int i = 0; i < 1500; ++i) {
        char16_t name[32];
        std::u16string text = u"/Many/file" + Wide(std::to_string(10000 + i).substr(1)) + u".dat";
        std::copy(text.begin(), text.end(), name);
        name[text.size()] = 0;
        ASSERT_EQ(fs.FindFirstFile(name, &finder, &info), 0u) << i;
        EXPECT_EQ(Text(info.Name), text.substr(6));
        finder->Release();
    }
    IFileHandle* handle = nullptr;
    for (int i = 0; i < 1100; ++i) {
        std::u16string text = u"/Many/file" + Wide(std::to_string(10000 + i).substr(1)) + u".dat";
        ASSERT_EQ(
            fs.CreateFile(text.c_str(), 0, IFileSystem::METHOD_OPEN_EXISTING, FILE_ACCESS_READ, 3, nullptr, 0, &handle),
            0u)
            << i;
        handle->Release();
    }
}

TEST_F(NTFSTreeIntegration, LargeDirectorySteppedEndToEnd)
{
    CNTFSFileNode* many = Directory(u"Many");
    ASSERT_NE(many, nullptr);
    int depth = 0;
    auto entries = Walk(many, &depth);
    auto expected = Ls("/Many");
    ASSERT_EQ(expected.size(), 3000u);
    ASSERT_EQ(entries.size(), expected.size());
    // The walk goes in name order; ntfsls lists the same names in an order of its own.
    std::vector<std::u16string> walked, listed;
    for (size_t i = 0; i < entries.size(); ++i) {
        walked.push_back(entries[i].first);
        listed.push_back(Wide(expected[i].second));
    }
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(walked, listed);
    // INDX records under the root: at least two levels.
    EXPECT_GE(depth, 2);

    IEnumerator* enumerator = nullptr;
    ASSERT_EQ(many->GetEnumerator(&enumerator), 0u);
    IFileNode* child = nullptr;
    for (const char16_t* name : {u"file0000.dat", u"FILE1500.DAT", u"file2999.dat"}) {
        many->Reference();
        ASSERT_EQ(enumerator->GetChild(name, &child, 1), 0u);
        child->Release();
    }
    // A prefix lookup lands on the first name at or after it, here past a leaf's end.
    ASSERT_EQ(enumerator->GetChild(u"file1", &child, 0), 0u);
    CString16 name;
    enumerator->GetCurrentEntryName(name);
    EXPECT_TRUE(name == u"file1000.dat");
    EXPECT_EQ(enumerator->GetChild(u"file3", &child, 0), 2u);
    enumerator->Release();
    many->Release();
}

}  // namespace
