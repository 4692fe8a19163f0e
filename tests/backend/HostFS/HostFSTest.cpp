// The host file system through the generic framework: listings with their kinds, sizes and
// times, parent lookup, exact and prefix lookups, read-only opens that refuse FIFOs and devices,
// paths that do not fit, and the balance of node references.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>

#include "HostFS/HostFS.h"
#include "HostTempTree.h"
#include "StderrCapture.h"
#include "TimeConvert.h"

using namespace FileSystem;

namespace {

// The FILETIME value of Unix time zero, in 100-nanosecond ticks.
constexpr UINT64 kEpochFileTime = 116444736000000000ull;  // 1970-01-01 00:00:00

// The fields kept from each entry of a listing, keyed by name in List.
struct Listed {
    UINT16 attributes;
    UINT64 size;
    UINT64 written;
    UINT16 type;
};

class HostFSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_tree.Path().empty());
        // The live count of host nodes is recorded before the service exists, so the root it makes
        // is the only extra node TearDown allows.
        m_baseline = CHostFSFileNode::GetLiveCount();
        IFileSystemService* service = nullptr;
        // The attacher is called with null arguments only to obtain a service for the file system.
        ASSERT_EQ(HostFSAttacher(nullptr, nullptr, nullptr, &service), 0u);
        m_pFileSystem = new CHostFSFileSystem(service);
    }
    void TearDown() override
    {
        // Everything handed out has been given back: only the root is left, and it goes with the service.
        EXPECT_EQ(CHostFSFileNode::GetLiveCount(), m_baseline + 1);
        m_pFileSystem->Release();
        EXPECT_EQ(CHostFSFileNode::GetLiveCount(), m_baseline);
    }

    // Entries are keyed by the narrowed name, so the map holds one entry per distinct name; an end
    // answer of 2 after the last entry is checked to repeat.
    std::map<std::string, Listed> List(const std::string& pattern, UINT32* firstAnswer = nullptr)
    {
        std::map<std::string, Listed> found;
        IFindHandle* finder = nullptr;
        IFindHandle::_FILE_INFORMATION info;
        UINT32 answer = m_pFileSystem->FindFirstFile(Wide(pattern), &finder, &info);
        if (firstAnswer)
            *firstAnswer = answer;
        if (answer != 0)
            return found;
        do {
            CHAR16 name[260];
            std::memcpy(name, info.Name, sizeof(name));
            found[Narrow(name)] =
                Listed{info.Attributes, info.Size, FileTimeToUInt64(info.LastWriteTime), info.FileSystemType};
        } while (finder->FindNextFile(&info) == 0);
        EXPECT_EQ(finder->FindNextFile(&info), 2u);
        finder->Release();
        return found;
    }

    // Read and write access with share 3 is asked for, yet the host side still refuses writes, as
    // the tests show.
    UINT32 Open(const std::string& path, IFileHandle** handle, UINT32 method = IFileSystem::METHOD_OPEN_EXISTING)
    {
        return m_pFileSystem->CreateFile(Wide(path), 0, static_cast<IFileSystem::_METHOD>(method),
                                         FILE_ACCESS_READ | FILE_ACCESS_WRITE, 3, nullptr, 0, handle);
    }

    HostTempTree m_tree;
    int m_baseline = 0;
    CHostFSFileSystem* m_pFileSystem = nullptr;
};

TEST_F(HostFSTest, ListsEveryEntryWithItsKindSizeAndTimes)
{
    m_tree.File("a.txt", "hello");
    m_tree.Directory("sub");
    m_tree.Link("to-sub", m_tree / "sub");
    m_tree.Link("dangling", m_tree / "nowhere");
    m_tree.File("Gr\xC3\xBC\xC3\x9F"
                "e",
                "x");                               // two-byte UTF-8
    m_tree.File("\xE6\x97\xA5\xE6\x9C\xAC", "xy");  // three-byte UTF-8
    m_tree.File("smile-\xF0\x9F\x98\x80", "");      // a four-byte form the decoder does not take

    std::map<std::string, Listed> found = List(m_tree.Path() + "/*");
    // The seven entries created above, with "." and ".." left out of the listing.
    ASSERT_EQ(found.size(), 7u);
    EXPECT_EQ(found.count("."), 0u);
    EXPECT_EQ(found.count(".."), 0u);

    EXPECT_EQ(found["a.txt"].size, 5u);
    EXPECT_EQ(found["a.txt"].attributes, 0);
    EXPECT_EQ(found["a.txt"].type, IFindHandle::FS_TYPE_LINUX);
    // The write time converted from the host's seconds must fall after Unix time zero.
    EXPECT_GT(found["a.txt"].written, kEpochFileTime);
    EXPECT_EQ(found["sub"].attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(found["to-sub"].attributes, FILE_ATTRIBUTE_DIRECTORY);  // links are followed
    // A link whose target is gone is still listed, with a zero status.
    EXPECT_EQ(found["dangling"].attributes, 0);
    EXPECT_EQ(found["dangling"].size, 0u);
    // A zero status converts to exactly Unix time zero.
    EXPECT_EQ(found["dangling"].written, kEpochFileTime);
    EXPECT_EQ(found["Gr\xC3\xBC\xC3\x9F"
                    "e"]
                  .size,
              1u);
    EXPECT_EQ(found["\xE6\x97\xA5\xE6\x9C\xAC"].size, 2u);
    // The name whose four-byte form is not decoded is listed under a fixed replacement name
    // instead of being dropped.
    EXPECT_EQ(found.count("Unrecognizable filename"), 1u);
}

TEST_F(HostFSTest, ListingTheRootNamesItsChildrenWithoutADoubledSlash)
{
    std::map<std::string, Listed> found = List("/*");
    // Either of two common top-level directories is enough to show the root was listed.
    ASSERT_GT(found.count("tmp") + found.count("etc"), 0u);

    // An exact lookup below "/" makes the child's path "/" + name.
    IFileNode* directory = nullptr;
    CString16 name;
    ASSERT_EQ(m_pFileSystem->GetParentNode(u"/etc", &directory, name), 0u);
    IEnumerator* enumerator = nullptr;
    IFileNode* child = nullptr;
    ASSERT_EQ(directory->FindChild(name, &enumerator, &child, 1), 0u);
    EXPECT_TRUE(static_cast<CHostFSFileNode*>(child)->GetPath() == u"/etc");
    enumerator->Release();
    child->Release();  // gives back the directory's reference too
}

TEST_F(HostFSTest, ParentLookupSplitsAtTheLastSlash)
{
    struct Case {
        const CHAR16* path;
        const CHAR16* directory;
        const CHAR16* name;
    } cases[] = {
        {u"/etc/lvm/backup", u"/etc/lvm", u"backup"},
        {u"/vg0", u"/", u"vg0"},
        {u"/", u"/", u""},
        {u"/a/b/", u"/a/b", u""},
    };
    for (const Case& c : cases) {
        IFileNode* parent = nullptr;
        CString16 name;
        ASSERT_EQ(m_pFileSystem->GetParentNode(c.path, &parent, name), 0u);
        EXPECT_TRUE(static_cast<CHostFSFileNode*>(parent)->GetPath() == c.directory) << Narrow(c.path);
        EXPECT_TRUE(name == c.name) << Narrow(c.path);
        parent->Release();
    }
    IFileNode* parent = nullptr;
    CString16 name;
    // A path without a leading slash answers 87 and leaves no parent.
    EXPECT_EQ(m_pFileSystem->GetParentNode(u"relative/x", &parent, name), 87u);
    EXPECT_EQ(parent, nullptr);
}

TEST_F(HostFSTest, ExactLookupTakesTheWholeNamePrefixLookupAnyThatBeginsWithIt)
{
    m_tree.File("vg0_backup", "b");
    m_tree.File("vg0", "a");
    IFileNode* directory = nullptr;
    CString16 unused;
    ASSERT_EQ(m_pFileSystem->GetParentNode(Wide(m_tree / "x"), &directory, unused), 0u);

    IEnumerator* enumerator = nullptr;
    IFileNode* child = nullptr;
    // Flag 1 takes only the whole name "vg0" and hands the caller a reference on the child.
    ASSERT_EQ(directory->FindChild(u"vg0", &enumerator, &child, 1), 0u);
    EXPECT_TRUE(static_cast<CHostFSFileNode*>(child)->GetPath() == Wide(m_tree / "vg0"));
    EXPECT_EQ(child->GetSize(), 1u);
    enumerator->Release();
    child->Release();  // the directory's reference went with it

    ASSERT_EQ(m_pFileSystem->GetParentNode(Wide(m_tree / "x"), &directory, unused), 0u);
    // With flag 0 the first match is whichever entry the host directory yields first, so either
    // name is accepted.
    ASSERT_EQ(directory->FindChild(u"vg0", &enumerator, &child, 0), 0u);  // no reference for the caller
    CString16 current;
    enumerator->GetCurrentEntryName(current);
    EXPECT_TRUE(current == u"vg0" || current == u"vg0_backup");
    // One more match follows, then 2 marks the end.
    EXPECT_EQ(enumerator->GetNext(&child), 0u);
    EXPECT_EQ(enumerator->GetNext(&child), 2u);
    enumerator->Release();

    // A miss answers 2 and hands out no enumerator.
    EXPECT_EQ(directory->FindChild(u"missing", &enumerator, &child, 1), 2u);
    EXPECT_EQ(enumerator, nullptr);
    directory->Release();
}

TEST_F(HostFSTest, OpensReadOnlyAndReadsAtTheFilePointer)
{
    std::string content(10000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    std::string path = m_tree.File("backup.vg", content);

    IFileHandle* handle = nullptr;
    ASSERT_EQ(Open(path, &handle), 0u);
    EXPECT_EQ(handle->GetSize(), 10000u);
    std::string read;
    char buffer[4095];
    UINT32 done = 0;
    // With a 4095-byte buffer the loop reads 4095, 4095 and 1810 bytes, then stops on a successful
    // read of zero.
    while (handle->Read(buffer, sizeof(buffer), &done) == 0 && done > 0)
        read.append(buffer, done);
    EXPECT_EQ(read, content);
    // Nothing is written through this file system, even with a write access mask.
    EXPECT_EQ(handle->Write(buffer, 1, &done), 50u);
    handle->Release();

    // The host only reads: creating and deleting entries is not supported.
    EXPECT_EQ(Open(m_tree / "new", &handle, IFileSystem::METHOD_CREATE_NEW), 50u);
    EXPECT_EQ(m_pFileSystem->DeleteFile(Wide(path), nullptr, 0, 0), 50u);
    // A missing file answers 2 and the handle stays null.
    EXPECT_EQ(Open(m_tree / "missing", &handle), 2u);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(HostFSTest, RefusesFifosAndDevicesWithoutBlocking)
{
    std::string fifo = m_tree.Fifo("pipe");
    std::string directory = m_tree.Directory("dir");
    auto open = [this](std::string path) {
        IFileHandle* handle = nullptr;
        UINT32 answer = Open(path, &handle);
        if (handle)
            handle->Release();
        return answer;
    };
    // Opening a FIFO for reading would wait for a writer: it must answer at once.
    auto pending = std::async(std::launch::async, open, fifo);
    // The ten-second wait keeps a blocking open from hanging the test; the open must answer 5 well
    // before that.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pending.get(), 5u);
    EXPECT_EQ(open("/dev/null"), 5u);
    // A directory, unlike a FIFO or device, opens.
    EXPECT_EQ(open(directory), 0u);
}

TEST_F(HostFSTest, AnOverLongDirectoryPathIsRefusedNotCut)
{
    // The listing request holds 259 units; a longer path would otherwise name its own prefix.
    std::string deep = m_tree.Path();
    while (deep.size() < 300)
        deep += "/d";
    UINT32 answer = 0;
    std::map<std::string, Listed> found = List(deep + "/*", &answer);
    // Both the listing and the open answer 87 for a path over 300 units.
    EXPECT_EQ(answer, 87u);
    EXPECT_TRUE(found.empty());
    IFileHandle* handle = nullptr;
    EXPECT_EQ(Open(deep + "/file", &handle), 87u);
}

TEST_F(HostFSTest, HandleEnumPathHandsBackItsStreamAndCountsDown)
{
    for (int i = 0; i < 3; ++i)
        m_tree.File("f" + std::to_string(i), "");
    _PACKAGE_ENUM_PATH request;
    std::memset(&request, 0, sizeof(request));
    request.Size = sizeof(request);
    // Count asks for two entries and is counted down as entries are filled; StreamState 1 opens a
    // new stream on Path.
    request.Count = 2;
    request.StreamState = 1;
    CString16 path = Wide(m_tree.Path());
    std::memcpy(request.Path, static_cast<CHAR16*>(path), static_cast<size_t>(path.Count()) * 2);
    _FILE_INFORMATION2 entries[2];
    UINT32 filled = 0;
    UINT64 stream = 0;
    // Three files exist, so the first call fills two and hands back an open stream.
    ASSERT_EQ(HandleEnumPath(&request, entries, &filled, &stream), 0u);
    EXPECT_EQ(filled, 2u);
    EXPECT_EQ(request.Count, 0);
    ASSERT_NE(stream, 0u);

    request.Count = 2;
    // StreamState 2 continues the stream passed in, which has one entry left.
    request.StreamState = 2;
    request.Stream = stream;
    EXPECT_EQ(HandleEnumPath(&request, entries, &filled, &stream), 2u);  // the directory ends
    EXPECT_EQ(filled, 1u);
    ASSERT_NE(stream, 0u);
    // The stream is handed back even at the end of the directory, so the test closes it; the cast
    // shows it is a directory stream.
    closedir(reinterpret_cast<DIR*>(static_cast<uintptr_t>(stream)));

    std::memcpy(request.Path, u"/no/such/directory", sizeof(u"/no/such/directory"));
    request.StreamState = 1;
    request.Stream = 0;
    request.Count = 1;
    // A directory that cannot be opened hands back no stream.
    EXPECT_EQ(HandleEnumPath(&request, entries, &filled, &stream), 2u);  // ENOENT
    EXPECT_EQ(stream, 0u);
}

// A directory a client names that cannot be read, or an entry without a status, is answered (or
// listed) and never written to standard output, however often the client asks.
TEST_F(HostFSTest, ProblemsAreAnsweredNotPrinted)
{
    std::string file = m_tree.File("plain", "x");
    ASSERT_FALSE(m_tree.Link("dangling", m_tree / "gone").empty());
    // Standard output is captured so the test can check that nothing is written to it.
    StderrCapture output(1);
    for (int i = 0; i < 3; ++i) {
        // A missing directory answers 2 and a plain file answers 20, the errno for a path that is
        // not a directory.
        for (const auto& [path, code] : {std::pair<std::string, UINT32>{m_tree / "missing", 2u}, {file, 20u}}) {
            _PACKAGE_ENUM_PATH request;
            std::memset(&request, 0, sizeof(request));
            request.Size = sizeof(request);
            request.Count = 1;
            request.StreamState = 1;
            CString16 wide = Wide(path);
            std::memcpy(request.Path, static_cast<CHAR16*>(wide), static_cast<size_t>(wide.Count()) * 2);
            _FILE_INFORMATION2 entry;
            // Both out values are preset nonzero so the call is seen to reset them on failure.
            UINT32 filled = 1;
            UINT64 stream = 1;
            EXPECT_EQ(HandleEnumPath(&request, &entry, &filled, &stream), code) << path;
            EXPECT_EQ(filled, 0u);
            EXPECT_EQ(stream, 0u);
        }
    }
    UINT32 answer = 1;
    std::map<std::string, Listed> found = List(m_tree.Path() + "/*", &answer);
    EXPECT_EQ(answer, 0u);
    // The dangling link is listed with no message printed.
    EXPECT_EQ(found.count("dangling"), 1u);
    EXPECT_EQ(found.count("plain"), 1u);
    EXPECT_EQ(output.Text(), "");
}

}  // namespace
