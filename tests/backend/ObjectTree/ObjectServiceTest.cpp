// The process-wide object tree through its functions: publication, lookup, removal, the node
// commands, ShowNodes, and a storm of concurrent opens on one node.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceCommands.h"
#include "Log.h"
#include "ObjectService.h"
#include "ObjectTree.h"

using namespace FileSystem;

namespace {

// Records the last command it was sent.
class RecordingObject : public IAccessObject {
public:
    // Records the code and input length, counts calls and returns 1234, so a caller can tell a
    // forwarded command from one the node answered itself.
    UINT32 DeviceCommand(UINT32 code, void*, UINT32 inputLength, void*, INT32&) override
    {
        m_dwCode = code;
        m_dwInputLength = inputLength;
        ++m_iCalls;
        return 1234;
    }
    // Atomic because the storm test sends commands from twelve threads at once.
    std::atomic<UINT32> m_dwCode{0};
    std::atomic<UINT32> m_dwInputLength{0};
    std::atomic<int> m_iCalls{0};
};

class ObjectServiceTest : public ::testing::Test {
protected:
    // Deleting the tree both before and after each test means every test starts from an empty
    // tree, since the next service call builds a new empty one.
    void SetUp() override { ServiceDeleteObjectTree(); }
    void TearDown() override { ServiceDeleteObjectTree(); }

    // The node at a one- or two-level path, borrowed.
    static CObjectNode* NodeAt(const CHAR16* path)
    {
        IFileSystem* tree = ServiceGetObjectTree();
        IFileNode* parent = nullptr;
        CString16 name;
        if (tree->GetParentNode(path, &parent, name) != 0)
            return nullptr;
        IEnumerator* enumerator = nullptr;
        IFileNode* child = nullptr;
        UINT32 result = parent->FindChild(name, &enumerator, &child, 1);
        if (result != 0) {
            parent->Release();
            return nullptr;
        }
        enumerator->Release();
        child->Release();
        return static_cast<CObjectNode*>(child);
    }

    // Converts the path and passes a fixed 3 through to ServiceNodeCommand, so each test call
    // differs only in code and buffers.
    static UINT32 Send(const CHAR16* path, UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength)
    {
        return ServiceNodeCommand(CString16(path), 3, code, input, inputLength, output, outLength);
    }
};

TEST_F(ObjectServiceTest, InsertNeedsTheParentAndRefusesASecondInsert)
{
    RecordingObject first, second;
    // An insert fails until its parent exists, which is why /Disks is published first.
    EXPECT_EQ(ServiceInsertNode(u"/Disks/Disk0", &first), ORBK_ERR_NOT_FOUND);
    ASSERT_EQ(ServiceInsertNode(u"/Disks", nullptr), 0u);
    ASSERT_EQ(ServiceInsertNode(u"/Disks/Disk0", &first), 0u);
    EXPECT_EQ(ServiceInsertNode(u"/Disks/Disk0", &second), ORBK_ERR_EXISTS);
    // A colon in the leaf name is rejected as an invalid parameter.
    EXPECT_EQ(ServiceInsertNode(u"/Disks/Disk:1", &second), ORBK_ERR_INVALID_PARAMETER);

    IAccessObject* attached = nullptr;
    INT32 outLength = sizeof(attached);
    ASSERT_EQ(Send(u"/Disks/Disk0", CMD_NODE_QUERY_OBJECT, nullptr, 0, &attached, outLength), 0u);
    EXPECT_EQ(attached, static_cast<IAccessObject*>(&first));
    // A count of 1 after the lookups and the query shows that neither NodeAt nor the command left
    // a reference behind.
    EXPECT_EQ(NodeAt(u"/Disks/Disk0")->GetReference(), 1u);
    EXPECT_EQ(NodeAt(u"/Disks")->GetReference(), 1u);

    IFileHandle* handle = nullptr;
    EXPECT_EQ(ServiceOpenNode(&handle, CString16(u"/Disks/Disk1"), 3), ORBK_ERR_NOT_FOUND);
    // A failed open leaves the handle null rather than partly set.
    EXPECT_EQ(handle, nullptr);
}

TEST_F(ObjectServiceTest, NodeCommands)
{
    RecordingObject object;
    ASSERT_EQ(ServiceInsertNode(u"/Empty", nullptr), 0u);
    ASSERT_EQ(ServiceInsertNode(u"/Full", &object), 0u);

    // Seeded with a non-null value so the test can see the query overwrite it with null for a node
    // that has nothing attached.
    IAccessObject* attached = reinterpret_cast<IAccessObject*>(0x1);
    INT32 outLength = sizeof(attached);
    EXPECT_EQ(Send(u"/Empty", CMD_NODE_QUERY_OBJECT, nullptr, 0, &attached, outLength), 0u);
    EXPECT_EQ(attached, nullptr);
    EXPECT_EQ(outLength, 8);
    INT32 none = 0;
    // A node with nothing attached only handles node commands and refuses the rest.
    EXPECT_EQ(Send(u"/Empty", CMD_VOLUME_QUERY_INFO, nullptr, 0, nullptr, none), ORBK_ERR_NOT_SUPPORTED);

    // Forwarded unchanged to the attached object.
    UINT8 input[12] = {};
    EXPECT_EQ(Send(u"/Full", CMD_DISK_QUERY_INFO, input, sizeof(input), nullptr, none), 1234u);
    EXPECT_EQ(object.m_dwCode.load(), CMD_DISK_QUERY_INFO);
    EXPECT_EQ(object.m_dwInputLength.load(), 12u);

    // Attach with a short output: 122 with the needed size, nothing attached.
    IAccessObject* input8 = &object;
    // The second word is a sentinel: with a 4-byte output only the first word may change, and it
    // receives the needed size 8.
    UINT32 small[2] = {0, 0xFFFFFFFF};
    outLength = 4;
    EXPECT_EQ(Send(u"/Empty", CMD_NODE_ATTACH_OBJECT, &input8, 8, small, outLength), ORBK_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small[0], 8u);
    EXPECT_EQ(small[1], 0xFFFFFFFFu);
    small[0] = 77;
    outLength = 3;
    EXPECT_EQ(Send(u"/Empty", CMD_NODE_ATTACH_OBJECT, &input8, 8, small, outLength), ORBK_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small[0], 77u);  // under 4 bytes nothing is written
    outLength = 8;
    // An input shorter than a pointer, or a null input, is rejected before anything is attached.
    EXPECT_EQ(Send(u"/Empty", CMD_NODE_ATTACH_OBJECT, &input8, 4, small, outLength), ORBK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Send(u"/Empty", CMD_NODE_ATTACH_OBJECT, nullptr, 8, small, outLength), ORBK_ERR_INVALID_PARAMETER);
    outLength = 2;
    EXPECT_EQ(Send(u"/Empty", CMD_NODE_QUERY_OBJECT, nullptr, 0, &attached, outLength), ORBK_ERR_BUFFER_TOO_SMALL);
    outLength = sizeof(attached);
    // The query still returns null, which proves the rejected attaches attached nothing.
    EXPECT_EQ(Send(u"/Empty", CMD_NODE_QUERY_OBJECT, nullptr, 0, &attached, outLength), 0u);
    EXPECT_EQ(attached, nullptr);

    outLength = 8;
    // Once attached, the empty node forwards other commands the same way /Full does.
    EXPECT_EQ(Send(u"/Empty", CMD_NODE_ATTACH_OBJECT, &input8, 8, small, outLength), 0u);
    EXPECT_EQ(Send(u"/Empty", CMD_DISK_QUERY_INFO, nullptr, 0, nullptr, none), 1234u);
}

TEST_F(ObjectServiceTest, RemovalRefusesOpenNodesAndNodesWithChildren)
{
    ASSERT_EQ(ServiceInsertNode(u"/A", nullptr), 0u);
    ASSERT_EQ(ServiceInsertNode(u"/A/B", nullptr), 0u);
    IFileHandle* handle = nullptr;
    ASSERT_EQ(ServiceOpenNode(&handle, CString16(u"/A/B"), 3), 0u);
    // B is held open by the handle, and A has a child, so both removals are refused.
    EXPECT_EQ(ServiceRemoveNode(u"/A/B", 1), ORBK_ERR_ACCESS_DENIED);
    EXPECT_EQ(ServiceRemoveNode(u"/A", 1), ORBK_ERR_ACCESS_DENIED);
    handle->Release();
    // Releasing the handle frees B, but A still has B under it, so removing A is still refused.
    EXPECT_EQ(ServiceRemoveNode(u"/A", 1), ORBK_ERR_ACCESS_DENIED);
    EXPECT_EQ(ServiceRemoveNode(u"/A/B", 1), 0u);
    // Removing B a second time finds nothing.
    EXPECT_EQ(ServiceRemoveNode(u"/A/B", 1), ORBK_ERR_NOT_FOUND);
    EXPECT_EQ(ServiceRemoveNode(u"/A", 1), 0u);
    // A path whose parent does not exist reports not found.
    EXPECT_EQ(ServiceRemoveNode(u"/Q/B", 1), ORBK_ERR_NOT_FOUND);
}

TEST_F(ObjectServiceTest, FindAndDeleteTheTree)
{
    for (const CHAR16* path : {u"/Volumes", u"/Volumes/Vol0001", u"/Volumes/Vol0002", u"/Volumes/Other"})
        ASSERT_EQ(ServiceInsertNode(path, nullptr), 0u);
    IFindHandle* finder = nullptr;
    IFindHandle::_FILE_INFORMATION info;
    // The wildcard matches the two Vol entries but not Other, and the test expects them in
    // insertion order, followed by not found.
    ASSERT_EQ(ServiceFindNode(CString16(u"/Volumes/Vol*"), &finder, &info), 0u);
    EXPECT_EQ(std::u16string(info.Name), u"Vol0001");
    ASSERT_EQ(finder->FindNextFile(&info), 0u);
    EXPECT_EQ(std::u16string(info.Name), u"Vol0002");
    EXPECT_EQ(finder->FindNextFile(&info), ORBK_ERR_NOT_FOUND);
    finder->Release();

    // The tree goes with everything still published; the next call builds an empty one.
    ServiceDeleteObjectTree();
    // After the delete the new root has no children, so even a match-all pattern finds nothing.
    EXPECT_EQ(ServiceFindNode(CString16(u"/*"), &finder, &info), ORBK_ERR_NOT_FOUND);
    EXPECT_EQ(ServiceInsertNode(u"/Volumes", nullptr), 0u);
}

TEST_F(ObjectServiceTest, ShowNodesLogsTheSubtree)
{
    char directory[] = "/tmp/orbk-shownodes-XXXXXX";
    // mkdtemp replaces the X suffix in place and returns null on failure.
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string base = std::string(directory) + "/log";
    CString16 name(base.c_str());
    LogInitialize(name.m_pData, u"ShowNodes");
    ASSERT_EQ(ServiceInsertNode(u"/StorageCenter", nullptr), 0u);
    ASSERT_EQ(ServiceInsertNode(u"/StorageCenter/LVMManager", nullptr), 0u);
    ShowNodes(CString16(u"/"));
    LogClose();

    // The logger writes to the base name plus .log. The bytes are read raw and copied two at a
    // time into UTF-16 code units in host byte order, and an odd trailing byte is dropped.
    std::ifstream file(base + ".log", std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    std::string raw = bytes.str();
    std::u16string text(raw.size() / 2, u'\0');
    std::memcpy(text.data(), raw.data(), text.size() * 2);
    // Each subtree line holds a padded level tag, a number and the quoted full path, and ends in
    // CRLF.
    EXPECT_NE(text.find(u"INFO    13 '/StorageCenter'\r\nINFO    10 '/StorageCenter/LVMManager'\r\n"),
              std::u16string::npos);
    std::remove((base + ".log").c_str());
    // rmdir succeeds only because the log file was removed first.
    rmdir(directory);
}

// The same fixture; the suite name marks it as racing threads.
using ObjectServiceRace = ObjectServiceTest;

TEST_F(ObjectServiceRace, SixteenThreadOpenReleaseStormKeepsTheCounts)
{
    RecordingObject object;
    ASSERT_EQ(ServiceInsertNode(u"/Storm", nullptr), 0u);
    ASSERT_EQ(ServiceInsertNode(u"/Storm/Node", &object), 0u);
    CObjectNode* node = NodeAt(u"/Storm/Node");
    CObjectNode* parent = NodeAt(u"/Storm");
    ASSERT_NE(node, nullptr);
    // The root's count is read after ReleaseSelf, so the final comparison measures only what the
    // storm left behind.
    IFileNode* root = ServiceGetObjectTree()->GetRootNode();
    root->ReleaseSelf();
    UINT32 rootBaseline = root->GetReference();

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        // The threads with t % 4 == 3 (t = 3, 7, 11 and 15) only search. The other twelve each
        // open, send and release 300 times, which gives the 3600 calls checked below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (t % 4 == 3) {
                    IFindHandle* finder = nullptr;
                    IFindHandle::_FILE_INFORMATION info;
                    // The find handle is released only on success, since a failed find gives
                    // nothing to release.
                    if (ServiceFindNode(CString16(u"/Storm/N*"), &finder, &info) != 0)
                        ++failures;
                    else
                        finder->Release();
                    continue;
                }
                IFileHandle* handle = nullptr;
                if (ServiceOpenNode(&handle, CString16(u"/Storm/Node"), 3) != 0) {
                    ++failures;
                    continue;
                }
                INT32 none = 0;
                // 1234 proves the command reached the attached object through the opened handle.
                if (handle->DeviceCommand(CMD_DISK_QUERY_INFO, nullptr, 0, nullptr, none) != 1234)
                    ++failures;
                handle->Release();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(object.m_iCalls.load(), 12 * 300);
    // After every handle is released, each count must return to its published value. A single lost
    // increment or decrement from the race would show up here.
    EXPECT_EQ(node->GetReference(), 1u);
    EXPECT_EQ(parent->GetReference(), 1u);
    EXPECT_EQ(root->GetReference(), rootBaseline);
    EXPECT_EQ(node->GetReadShareCount(), 0);
    EXPECT_EQ(node->GetWriteShareCount(), 0);
    EXPECT_EQ(node->GetHandleCount(), 0u);
    EXPECT_EQ(node->GetSharedCount(), 0);
    EXPECT_EQ(parent->GetExclusiveFlag(), 0);
    // Removal succeeding confirms that the node is no longer considered open.
    EXPECT_EQ(ServiceRemoveNode(u"/Storm/Node", 1), 0u);
}

}  // namespace
