// The generic file system over a private object tree: path walk, create/open/delete, sharing,
// reads through handles, wildcard searches and reference-count balance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileHandle.h"
#include "FileSystemBase.h"
#include "ObjectTree.h"

using namespace FileSystem;

namespace {

// Default access mask for the helpers, so a plain Create opens for both reading and writing.
constexpr UINT32 RW = FILE_ACCESS_READ | FILE_ACCESS_WRITE;

// Each byte becomes one UTF-16 unit, which suits the ASCII paths these tests pass.
std::u16string U(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// A node with a size and readable content: byte i is (i & 0xFF).
class SizedNode : public CObjectNode {
public:
    // The node is built with no parent and an empty name; the name it is listed under comes from
    // the InsertChild call that links it.
    SizedNode(UINT64 size) : CObjectNode(nullptr, CString16(u""), 0), m_uSize(size) {}
    UINT64 GetSize() override { return m_uSize; }
    // Fills every requested byte with (offset + i) & 0xFF without looking at m_uSize, so any
    // clipping at the size seen through a handle comes from the handle; for example, offset 100
    // yields byte values 100, 101 and so on.
    UINT32 Read(void* buffer, UINT64 offset, UINT32 length, UINT32* done) override
    {
        for (UINT32 i = 0; i < length; ++i)
            static_cast<UINT8*>(buffer)[i] = static_cast<UINT8>((offset + i) & 0xFF);
        *done = length;
        return 0;
    }

private:
    UINT64 m_uSize;
};

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts from a fresh service and tree; the tree gets the service pointer and
        // TearDown releases only the tree.
        m_pService = new CObjectFileSystemService();
        m_pTree = new CFileSystem(m_pService);
        m_pRoot = m_pService->GetRootNode();
        // After this release the root's reference count is 1, the baseline every test checks
        // against to prove handles, searches and lookups gave their references back.
        m_pRoot->ReleaseSelf();  // borrowed: the service keeps it
    }
    void TearDown() override { m_pTree->Release(); }

    // Share defaults to 3, which lets read and write sharing both coexist as the tests use it; 1
    // shares reading only and 0 asks for exclusive use.
    UINT32 Create(const char* path, UINT32 method = IFileSystem::METHOD_CREATE_NEW, UINT32 share = 3,
                  _FILE_ATTRIBUTE attributes = 0, UINT32 access = RW, IFileHandle** out = nullptr)
    {
        IFileHandle* handle = nullptr;
        UINT32 result = m_pTree->CreateFile(U(path).c_str(), attributes, static_cast<IFileSystem::_METHOD>(method),
                                            access, share, nullptr, 0, &handle);
        // The handle is touched only on success; on success it is handed to out or released at
        // once, so a call without out leaves no references behind.
        if (result == 0) {
            if (out)
                *out = handle;
            else
                handle->Release();
        }
        return result;
    }

    // The node at a path (borrowed), found by walking the child lists.
    CObjectNode* Node(const char* path)
    {
        // The path must begin with '/', which is skipped; the walk takes no references, so the
        // returned node is only valid while the tree keeps it.
        CObjectNode* node = static_cast<CObjectNode*>(m_pRoot);
        std::string rest(path + 1);
        while (!rest.empty()) {
            size_t slash = rest.find('/');
            std::string part = rest.substr(0, slash);
            CObjectNode* child = node->GetFirstChild();
            // Names are compared exactly along the sibling list; for "/a/b" the loop matches "a"
            // under the root, then "b" under it, and returns null at the first miss.
            while (child && CString16(part.c_str()) != child->GetNodeName())
                child = child->GetNextSibling();
            if (!child)
                return nullptr;
            node = child;
            rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        }
        return node;
    }

    // On a first failure the finder must stay null and no names are returned; otherwise names are
    // collected in the order the search yields them.
    std::vector<std::string> Find(const char* pattern, UINT32* firstResult = nullptr)
    {
        std::vector<std::string> names;
        IFindHandle* finder = nullptr;
        IFindHandle::_FILE_INFORMATION info;
        UINT32 result = m_pTree->FindFirstFile(U(pattern).c_str(), &finder, &info);
        if (firstResult)
            *firstResult = result;
        if (result != 0) {
            EXPECT_EQ(finder, nullptr);
            return names;
        }
        do {
            std::string name;
            for (int i = 0; info.Name[i]; ++i)
                name += static_cast<char>(info.Name[i]);
            names.push_back(name);
        } while (finder->FindNextFile(&info) == 0);
        // After the end, asking once more must still answer not found, so the end of a search is
        // checked as a lasting state.
        EXPECT_EQ(finder->FindNextFile(&info), ORBK_ERR_NOT_FOUND);
        finder->Release();
        return names;
    }

    CObjectFileSystemService* m_pService = nullptr;
    CFileSystem* m_pTree = nullptr;
    IFileNode* m_pRoot = nullptr;
};

// The parent is always split at the last slash: "/a//b" gives "/a" and "b", and a trailing slash
// gives an empty name under the directory before it.
TEST_F(FileSystemTest, PathWalkSplitsAtTheLastSlashAndStopsAtAnEmptyComponent)
{
    ASSERT_EQ(Create("/a"), 0u);
    ASSERT_EQ(Create("/a/b"), 0u);
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    } cases[] = {{"/", "/", ""}, {"/c", "/", "c"}, {"/a/b/c", "/a/b", "c"}, {"/a//b", "/a", "b"}, {"/a/", "/a", ""}};
    for (const auto& c : cases) {
        IFileNode* parent = nullptr;
        CString16 name;
        ASSERT_EQ(m_pTree->GetParentNode(U(c.path).c_str(), &parent, name), 0u) << c.path;
        EXPECT_EQ(parent, Node(c.parent)) << c.path;
        EXPECT_TRUE(name == CString16(c.name)) << c.path;
        parent->Release();
    }
    // Preset to a non-null value so the failing call is seen to clear the out parameter.
    IFileNode* parent = reinterpret_cast<IFileNode*>(1);
    CString16 name;
    EXPECT_EQ(m_pTree->GetParentNode(u"/x/y", &parent, name), ORBK_ERR_NOT_FOUND);
    EXPECT_EQ(parent, nullptr);
    EXPECT_EQ(m_pTree->GetParentNode(u"relative", &parent, name), ORBK_ERR_INVALID_PARAMETER);
    // Each successful GetParentNode handed out a reference that the loop released, so the root is
    // back at its single tree reference.
    EXPECT_EQ(m_pRoot->GetReference(), 1u);
}

TEST_F(FileSystemTest, CreateMethods)
{
    EXPECT_EQ(Create("/a", IFileSystem::METHOD_OPEN_EXISTING), ORBK_ERR_NOT_FOUND);
    EXPECT_EQ(Create("/a", IFileSystem::METHOD_OPEN_ALWAYS), 0u);
    CObjectNode* a = Node("/a");
    ASSERT_NE(a, nullptr);
    // OPEN_ALWAYS on an existing name opens that node: the same pointer is found and no second
    // sibling is inserted.
    EXPECT_EQ(Create("/a", IFileSystem::METHOD_OPEN_ALWAYS), 0u);
    EXPECT_EQ(Node("/a"), a);
    EXPECT_EQ(a->GetNextSibling(), nullptr);
    EXPECT_EQ(Create("/a", IFileSystem::METHOD_OPEN_EXISTING), 0u);
    EXPECT_EQ(Create("/a", IFileSystem::METHOD_CREATE_NEW), ORBK_ERR_EXISTS);
    EXPECT_EQ(Create("/missing/b", IFileSystem::METHOD_OPEN_EXISTING), ORBK_ERR_NOT_FOUND);
    // Creation needs the parent to exist; intermediate directories are not made.
    EXPECT_EQ(Create("/missing/b", IFileSystem::METHOD_CREATE_NEW), ORBK_ERR_NOT_FOUND);
    // Truncation is refused, and so is 7, a value outside the methods used here.
    EXPECT_EQ(Create("/b", IFileSystem::METHOD_TRUNCATE_EXISTING), ORBK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Create("/b", 7), ORBK_ERR_NOT_SUPPORTED);
    // Reserved characters, the wildcards among them, are refused in a name to be created.
    for (const char* bad : {"/a:b", "/a>b", "/a<b", "/a|b", "/a*", "/a?"})
        EXPECT_EQ(Create(bad), ORBK_ERR_INVALID_PARAMETER) << bad;
    EXPECT_EQ(m_pTree->CreateFile(nullptr, 0, IFileSystem::METHOD_CREATE_NEW, RW, 3, nullptr, 0, nullptr),
              ORBK_ERR_INVALID_PARAMETER);
    // None of the failed or immediately released opens above left a reference on /a or the root.
    EXPECT_EQ(a->GetReference(), 1u);
    EXPECT_EQ(m_pRoot->GetReference(), 1u);
}

TEST_F(FileSystemTest, ReferenceCountsReturnToBaselineOnEveryPath)
{
    ASSERT_EQ(Create("/a"), 0u);
    ASSERT_EQ(Create("/a/b"), 0u);
    CObjectNode* a = Node("/a");
    CObjectNode* b = Node("/a/b");
    // Baseline: each node holds only the one reference the tree itself keeps.
    auto baseline = [&] {
        EXPECT_EQ(m_pRoot->GetReference(), 1u);
        EXPECT_EQ(a->GetReference(), 1u);
        EXPECT_EQ(b->GetReference(), 1u);
    };
    baseline();

    IFileHandle* handle = nullptr;
    ASSERT_EQ(Create("/a/b", IFileSystem::METHOD_OPEN_EXISTING, 3, 0, RW, &handle), 0u);
    // An open handle holds one reference on every node of its chain, from the root down to the
    // file.
    EXPECT_EQ(m_pRoot->GetReference(), 2u);
    EXPECT_EQ(a->GetReference(), 2u);
    EXPECT_EQ(b->GetReference(), 2u);
    handle->Release();
    baseline();

    EXPECT_EQ(Create("/a/b"), ORBK_ERR_EXISTS);
    baseline();
    EXPECT_EQ(Create("/a/c", IFileSystem::METHOD_OPEN_EXISTING), ORBK_ERR_NOT_FOUND);
    baseline();
    EXPECT_EQ(Create("/a/b", IFileSystem::METHOD_TRUNCATE_EXISTING), ORBK_ERR_NOT_SUPPORTED);
    baseline();

    // A refused share check.
    ASSERT_EQ(Create("/a/b", IFileSystem::METHOD_OPEN_EXISTING, 0, 0, RW, &handle), 0u);
    EXPECT_EQ(Create("/a/b", IFileSystem::METHOD_OPEN_EXISTING, 3), ORBK_ERR_ACCESS_DENIED);
    EXPECT_EQ(b->GetReference(), 2u);
    EXPECT_EQ(m_pTree->DeleteFile(u"/a/b", nullptr, 0, 0), ORBK_ERR_ACCESS_DENIED);
    EXPECT_EQ(b->GetReference(), 2u);
    handle->Release();
    baseline();

    // A node with a child cannot be removed, and the refusal comes before any reference change.
    EXPECT_EQ(m_pTree->DeleteFile(u"/a", nullptr, 0, 0), ORBK_ERR_ACCESS_DENIED);  // has a child
    EXPECT_EQ(m_pTree->DeleteFile(u"/a/x", nullptr, 0, 0), ORBK_ERR_NOT_FOUND);
    EXPECT_EQ(m_pTree->DeleteFile(u"/x/y", nullptr, 0, 0), ORBK_ERR_NOT_FOUND);
    baseline();

    std::vector<std::string> names = Find("/a/*");
    EXPECT_EQ(names, std::vector<std::string>{"b"});
    baseline();
    UINT32 result = 0;
    Find("/a/zz*", &result);
    EXPECT_EQ(result, ORBK_ERR_NOT_FOUND);
    Find("/q/*", &result);
    EXPECT_EQ(result, ORBK_ERR_NOT_FOUND);
    baseline();

    // Deleting drops the tree's reference on b and unlinks it; its parent and the root keep their
    // baseline.
    EXPECT_EQ(m_pTree->DeleteFile(u"/a/b", nullptr, 0, 0), 0u);
    EXPECT_EQ(Node("/a/b"), nullptr);
    EXPECT_EQ(a->GetReference(), 1u);
    EXPECT_EQ(m_pRoot->GetReference(), 1u);
    // The stamp went up once when b was inserted under /a and once when it was removed.
    EXPECT_EQ(a->GetModifyStamp(), 2u);  // one insert, one removal
}

TEST_F(FileSystemTest, RemovedNodeHeldByAHandleLivesUntilTheHandleGoes)
{
    ASSERT_EQ(Create("/a"), 0u);
    ASSERT_EQ(Create("/a/b"), 0u);
    CObjectNode* a = Node("/a");
    // A search holds a chain on /a, which has no handle of its own; its child goes meanwhile.
    IFindHandle* finder = nullptr;
    IFindHandle::_FILE_INFORMATION info;
    // The search holds references on /a and the root until it is released.
    ASSERT_EQ(m_pTree->FindFirstFile(u"/a/*", &finder, &info), 0u);
    EXPECT_EQ(m_pTree->DeleteFile(u"/a/b", nullptr, 0, 0), 0u);
    EXPECT_EQ(finder->FindNextFile(&info), ORBK_ERR_NOT_FOUND);
    // The reference from the tree plus the one held by the search.
    EXPECT_EQ(a->GetReference(), 2u);
    // The delete succeeds even though the search still holds /a, since /a has no child and no open
    // handle.
    EXPECT_EQ(m_pTree->DeleteFile(u"/a", nullptr, 0, 0), 0u);
    // Unlinked but alive: the search still holds it and, through it, the root.
    EXPECT_EQ(Node("/a"), nullptr);
    // The root still carries the extra reference that the search holds through the unlinked /a.
    EXPECT_EQ(m_pRoot->GetReference(), 2u);
    finder->Release();
    EXPECT_EQ(m_pRoot->GetReference(), 1u);
}

TEST_F(FileSystemTest, ShareCountersAndAccessChecks)
{
    ASSERT_EQ(Create("/n"), 0u);
    CObjectNode* n = Node("/n");
    IFileHandle* first = nullptr;
    IFileHandle* second = nullptr;
    ASSERT_EQ(Create("/n", IFileSystem::METHOD_OPEN_EXISTING, 3, 0, RW, &first), 0u);
    ASSERT_EQ(Create("/n", IFileSystem::METHOD_OPEN_EXISTING, 3, 0, RW, &second), 0u);
    // Each of the two handles shared both reading and writing, so both counters and the handle
    // count stand at 2.
    EXPECT_EQ(n->GetReadShareCount(), 2);
    EXPECT_EQ(n->GetWriteShareCount(), 2);
    EXPECT_EQ(n->GetHandleCount(), 2u);
    // Share 1 would refuse other writers, but two handles already write, so the open is denied.
    EXPECT_EQ(Create("/n", IFileSystem::METHOD_OPEN_EXISTING, 1), ORBK_ERR_ACCESS_DENIED);  // others write
    first->Release();
    second->Release();
    EXPECT_EQ(n->GetReadShareCount(), 0);
    EXPECT_EQ(n->GetWriteShareCount(), 0);

    ASSERT_EQ(Create("/n", IFileSystem::METHOD_OPEN_EXISTING, 0, 0, RW, &first), 0u);
    // An exclusive open sets both counters to -1, which locks out every later open whatever share
    // it asks for.
    EXPECT_EQ(n->GetReadShareCount(), -1);
    EXPECT_EQ(n->GetWriteShareCount(), -1);
    for (UINT32 share : {0u, 1u, 2u, 3u})
        EXPECT_EQ(Create("/n", IFileSystem::METHOD_OPEN_EXISTING, share), ORBK_ERR_ACCESS_DENIED) << share;
    EXPECT_EQ(n->GetReadShareCount(), -1);
    first->Release();
    EXPECT_EQ(n->GetReadShareCount(), 0);
    EXPECT_EQ(n->GetWriteShareCount(), 0);

    // Read sharing only: a second reader that shares reading fits, a writer-sharing one does not.
    ASSERT_EQ(Create("/n", IFileSystem::METHOD_OPEN_EXISTING, 1, 0, RW, &first), 0u);
    EXPECT_EQ(n->GetReadShareCount(), 1);
    EXPECT_EQ(n->GetWriteShareCount(), -1);
    EXPECT_EQ(Create("/n", IFileSystem::METHOD_OPEN_EXISTING, 3), ORBK_ERR_ACCESS_DENIED);
    first->Release();

    // A read-only entry refuses write access and keeps its counters.
    ASSERT_EQ(Create("/ro", IFileSystem::METHOD_CREATE_NEW, 3, FILE_ATTRIBUTE_READONLY, FILE_ACCESS_READ), 0u);
    CObjectNode* ro = Node("/ro");
    // A denied write open changes neither share counter nor the reference count.
    EXPECT_EQ(Create("/ro", IFileSystem::METHOD_OPEN_EXISTING, 3, 0, RW), ORBK_ERR_ACCESS_DENIED);
    EXPECT_EQ(ro->GetReadShareCount(), 0);
    EXPECT_EQ(ro->GetWriteShareCount(), 0);
    EXPECT_EQ(ro->GetReference(), 1u);
    EXPECT_EQ(Create("/ro", IFileSystem::METHOD_OPEN_EXISTING, 3, 0, FILE_ACCESS_READ), 0u);
}

TEST_F(FileSystemTest, ReadsThroughAHandleAreClippedAtTheSize)
{
    SizedNode* node = new SizedNode(150);
    CString16 name(u"data");
    // The node is inserted straight under the root, with no CreateFile, so its size comes from
    // SizedNode.
    ASSERT_EQ(m_pRoot->InsertChild(node, name), 0u);

    IFileHandle* reader = nullptr;
    ASSERT_EQ(Create("/data", IFileSystem::METHOD_OPEN_EXISTING, 3, 0, FILE_ACCESS_READ, &reader), 0u);
    std::vector<UINT8> buffer(4096, 0xEE);
    UINT32 done = 0;
    reader->SetPointer(100);
    // At pointer 100 of a 150-byte node a 4096-byte request is clipped to 150 - 100 = 50 bytes,
    // and the pointer moves to 150.
    ASSERT_EQ(reader->Read(buffer.data(), 4096, &done), 0u);
    EXPECT_EQ(done, 50u);
    EXPECT_EQ(reader->GetPointer(), 150u);
    EXPECT_EQ(buffer[0], 100);
    EXPECT_EQ(buffer[49], 149);
    // Bytes past the clipped length are left as they were in the buffer.
    EXPECT_EQ(buffer[50], 0xEE);
    // At the end, and also past it at 1000, a read succeeds with zero bytes rather than failing.
    ASSERT_EQ(reader->Read(buffer.data(), 10, &done), 0u);
    EXPECT_EQ(done, 0u);
    reader->SetPointer(1000);
    ASSERT_EQ(reader->Read(buffer.data(), 10, &done), 0u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(reader->GetSize(), 150u);
    // Access is checked per handle: a read-only handle cannot write and, below, a write-only
    // handle cannot read.
    EXPECT_EQ(reader->Write(buffer.data(), 1, &done), ORBK_ERR_ACCESS_DENIED);
    reader->Release();

    IFileHandle* writer = nullptr;
    ASSERT_EQ(Create("/data", IFileSystem::METHOD_OPEN_EXISTING, 3, 0, FILE_ACCESS_WRITE, &writer), 0u);
    EXPECT_EQ(writer->Read(buffer.data(), 1, &done), ORBK_ERR_ACCESS_DENIED);
    EXPECT_EQ(writer->Write(buffer.data(), 1, &done), ORBK_ERR_NOT_SUPPORTED);  // the node has no write
    writer->Release();
    EXPECT_EQ(m_pTree->DeleteFile(u"/data", nullptr, 0, 0), 0u);
}

TEST_F(FileSystemTest, RenameNeedsAnExclusiveHandleAndKeepsTheListSorted)
{
    for (const char* path : {"/b", "/c", "/x"})
        ASSERT_EQ(Create(path), 0u);
    IFileHandle* handle = nullptr;
    ASSERT_EQ(Create("/x", IFileSystem::METHOD_OPEN_EXISTING, 3, 0, RW, &handle), 0u);
    // Renaming needs a handle opened with share 0; the one opened with share 3 is refused.
    EXPECT_EQ(handle->RenameFile(u"a"), ORBK_ERR_ACCESS_DENIED);
    handle->Release();
    ASSERT_EQ(Create("/x", IFileSystem::METHOD_OPEN_EXISTING, 0, 0, RW, &handle), 0u);
    // A new name may not hold a slash or a wildcard.
    EXPECT_EQ(handle->RenameFile(u"a/b"), ORBK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(handle->RenameFile(u"a*"), ORBK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(handle->RenameFile(u"a"), 0u);
    handle->Release();
    EXPECT_EQ(Find("/*"), (std::vector<std::string>{"a", "b", "c"}));
    // Another "b" by rename: equal names stay, the newcomer after the old one.
    ASSERT_EQ(Create("/a", IFileSystem::METHOD_OPEN_EXISTING, 0, 0, RW, &handle), 0u);
    // The node is kept so its place in the sibling list can be checked after the rename.
    CObjectNode* renamed = static_cast<CObjectNode*>(static_cast<CFileHandle*>(handle)->GetNode());
    EXPECT_EQ(handle->RenameFile(u"b"), 0u);
    handle->Release();
    EXPECT_EQ(Find("/*"), (std::vector<std::string>{"b", "b", "c"}));
    // The renamed node is placed after the existing "b", as an equal name inserted later.
    EXPECT_EQ(Node("/b")->GetNextSibling(), renamed);
}

TEST_F(FileSystemTest, SiblingsAreSortedAndEqualNamesKeepInsertionOrder)
{
    std::vector<CObjectNode*> inserted;
    // The order expected below sorts by code unit: "Disk1" and "Disk10" come before "a" because
    // 'D' is below 'a', and a name comes before any longer name it begins.
    for (const char16_t* name : {u"b", u"a", u"c", u"a", u"Disk10", u"Disk1", u"ab"}) {
        CObjectNode* node = new CObjectNode(nullptr, CString16(name), 0);
        CString16 text(name);
        ASSERT_EQ(m_pRoot->InsertChild(node, text), 0u);
        inserted.push_back(node);
    }
    std::vector<std::string> order;
    for (CObjectNode* p = static_cast<CObjectNode*>(m_pRoot)->GetFirstChild(); p; p = p->GetNextSibling()) {
        std::string name;
        for (int i = 0; i < p->GetNodeName().Count(); ++i)
            name += static_cast<char>(p->GetNodeName()[i]);
        order.push_back(name);
        // The previous-sibling links are checked to mirror the next-sibling links at every step.
        if (p->GetNextSibling()) {
            EXPECT_EQ(p->GetNextSibling()->GetPreviousSibling(), p);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Disk1", "Disk10", "a", "a", "ab", "b", "c"}));
    EXPECT_EQ(inserted[1]->GetNextSibling(), inserted[3]);  // the first "a" before the second
}

TEST_F(FileSystemTest, ExactAndPrefixLookups)
{
    ASSERT_EQ(Create("/Disk10"), 0u);
    ASSERT_EQ(Create("/Disk11"), 0u);
    // Opening by path takes the whole name, so "/Disk1" is not found while only Disk10 and Disk11
    // exist.
    EXPECT_EQ(Create("/Disk1", IFileSystem::METHOD_OPEN_EXISTING), ORBK_ERR_NOT_FOUND);

    IEnumerator* enumerator = nullptr;
    IFileNode* child = nullptr;
    // Flag 0 asks for a prefix match: the first child in sorted order that begins with "Disk1" is
    // returned, here Disk10.
    ASSERT_EQ(m_pRoot->FindChild(u"Disk1", &enumerator, &child, 0), 0u);
    EXPECT_EQ(child, Node("/Disk10"));
    EXPECT_EQ(child->GetReference(), 1u);  // a prefix match adds no reference
    enumerator->Release();

    ASSERT_EQ(Create("/Disk1"), 0u);
    // Once "Disk1" itself exists it sorts first and is the prefix match.
    ASSERT_EQ(m_pRoot->FindChild(u"Disk1", &enumerator, &child, 0), 0u);
    EXPECT_EQ(child, Node("/Disk1"));
    enumerator->Release();
    // Flag 1 asks for an exact match, which hands the caller a reference that ReleaseSelf gives
    // back.
    ASSERT_EQ(m_pRoot->FindChild(u"Disk10", &enumerator, &child, 1), 0u);
    EXPECT_EQ(child, Node("/Disk10"));
    EXPECT_EQ(child->GetReference(), 2u);  // an exact match does
    child->ReleaseSelf();
    enumerator->Release();
    // On a miss no enumerator is handed out.
    EXPECT_EQ(m_pRoot->FindChild(u"Disk2", &enumerator, &child, 1), ORBK_ERR_NOT_FOUND);
    EXPECT_EQ(enumerator, nullptr);
}

TEST_F(FileSystemTest, WildcardRules)
{
    for (const char* name : {"a", "ab", "abc", "abcd", "abx", "abxy", "aax", "a.txt", "ab.txt", "xbc"})
        ASSERT_EQ(Create((std::string("/") + name).c_str()), 0u);
    using V = std::vector<std::string>;
    EXPECT_EQ(Find("/*"), (V{"a", "a.txt", "aax", "ab", "ab.txt", "abc", "abcd", "abx", "abxy", "xbc"}));
    // An empty pattern after the slash lists every child, as "*" does.
    EXPECT_EQ(Find("/"), (V{"a", "a.txt", "aax", "ab", "ab.txt", "abc", "abcd", "abx", "abxy", "xbc"}));
    EXPECT_EQ(Find("/a?c"), (V{"abc", "abcd"}));
    EXPECT_EQ(Find("/??x"), (V{"aax", "abx", "abxy"}));
    // The expected lists show "*" taking a single unit here: "*.txt" matches "a.txt" but not
    // "ab.txt", and "?b*" skips the two-unit "ab".
    EXPECT_EQ(Find("/*.txt"), (V{"a.txt"}));
    EXPECT_EQ(Find("/?b*"), (V{"ab.txt", "abc", "abcd", "abx", "abxy", "xbc"}));
    EXPECT_EQ(Find("/abc"), (V{"abc", "abcd"}));  // units past the pattern are not compared
    UINT32 result = 0;
    EXPECT_TRUE(Find("/zz?", &result).empty());
    EXPECT_EQ(result, ORBK_ERR_NOT_FOUND);

    ASSERT_EQ(Create("/empty"), 0u);
    // An existing directory with no children answers not found rather than an empty success.
    EXPECT_TRUE(Find("/empty/*", &result).empty());
    EXPECT_EQ(result, ORBK_ERR_NOT_FOUND);
}

TEST_F(FileSystemTest, WildcardAnalysis)
{
    // The finder is given the reference that GetRootNode adds, and releasing the finder returns
    // it.
    CFindHandle* finder = new CFindHandle(m_pService, m_pService->GetRootNode(), u"ab??*c*");
    // The prefix is the literal text before the first wildcard.
    EXPECT_TRUE(finder->GetPrefix() == CString16(u"ab"));
    const auto& runs = finder->GetRuns();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].Offset, 2);
    EXPECT_EQ(runs[0].Length, 2);
    EXPECT_EQ(runs[1].Offset, 4);
    EXPECT_EQ(runs[1].Length, 1);
    EXPECT_EQ(runs[2].Offset, 6);
    EXPECT_EQ(runs[2].Length, 1);
    EXPECT_EQ(runs[3].Offset, 7);
    EXPECT_EQ(runs[3].Length, 0);
    finder->Release();
    EXPECT_EQ(m_pRoot->GetReference(), 1u);
}

TEST_F(FileSystemTest, EntryInformationOfAnObjectNode)
{
    ASSERT_EQ(Create("/dir", IFileSystem::METHOD_CREATE_NEW, 3, FILE_ATTRIBUTE_DIRECTORY), 0u);
    IFindHandle* finder = nullptr;
    IFindHandle::_FILE_INFORMATION info;
    // The info block is filled with 0xAB first so each expectation below proves the field was
    // written.
    std::memset(&info, 0xAB, sizeof(info));
    ASSERT_EQ(m_pTree->FindFirstFile(u"/d*", &finder, &info), 0u);
    // Unary plus promotes the fields to plain integers for the comparisons.
    EXPECT_EQ(+info.Attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(+info.Size, 0u);
    EXPECT_EQ(+info.FileSystemType, 0);
    EXPECT_NE(+info.CreationTime.dwHighDateTime, 0u);
    EXPECT_EQ(std::u16string(info.Name), u"dir");
    EXPECT_EQ(+info.ShortName[0], 0);
    finder->Release();
}

}  // namespace
