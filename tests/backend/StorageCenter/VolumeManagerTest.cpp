// The volume manager, volume nodes, mount nodes and stub nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DeviceCommands.h"
#include "FileSystemBase.h"
#include "ObjectService.h"
#include "ObjectTree.h"
#include "ServiceInterface.h"
#include "StorageCenter.h"
#include "VolumeManager.h"

using namespace FileSystem;

namespace {

// Each test starts from an empty object tree, builds a fresh storage center, registers the volume
// manager with it and adds a /FileSystem node; the ASSERTs make SetUp abort the test if any step
// fails.
class VolumeManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing the tree first keeps nodes left by an earlier test from colliding with the ones
        // this test inserts.
        ServiceDeleteObjectTree();
        m_pCenter = new CStorageCenter();
        ASSERT_EQ(m_pCenter->Initialize(), 0u);
        m_pManager = GetVolumeManager();
        // RegisterManager answers 1 on success here, while Initialize answers 0, so the two checks
        // expect different codes.
        ASSERT_EQ(m_pCenter->RegisterManager(m_pManager), 1u);
        // The node carries no object; the manager's assign commands create their mount points
        // beneath it.
        ASSERT_EQ(ServiceInsertNode(u"/FileSystem", nullptr), 0u);
    }
    // Teardown runs in reverse: the center is stopped and deleted before /FileSystem and the rest
    // of the tree are removed.
    void TearDown() override
    {
        EXPECT_EQ(m_pCenter->StopService(), 1u);
        delete m_pCenter;
        ServiceRemoveNode(u"/FileSystem", 1);
        ServiceDeleteObjectTree();
    }

    static UINT32 Send(const CHAR16* path, UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength)
    {
        // Any status code comes back unchanged; outLength is passed by reference, so the callee
        // can rewrite it.
        return ServiceNodeCommand(CString16(path), 3, code, input, inputLength, output, outLength);
    }

    // A node counts as existing only when ServiceOpenNode answers 0; the handle is released at
    // once, so the probe leaves no open reference behind.
    static bool Exists(const CHAR16* path)
    {
        IFileHandle* handle = nullptr;
        if (ServiceOpenNode(&handle, CString16(path), 3) != 0)
            return false;
        handle->Release();
        return true;
    }

    CStorageCenter* m_pCenter = nullptr;
    CVolumeManager* m_pManager = nullptr;
};

TEST_F(VolumeManagerTest, VolumesAreNumberedFromOne)
{
    EXPECT_TRUE(Exists(u"/Volumes"));
    EXPECT_TRUE(Exists(u"/StorageCenter/VolumeManager"));
    // The third node is never inserted, so GetName returns an empty name; a volume learns its path
    // only by being inserted.
    CVolumeNode first(m_pManager), second(m_pManager), never(m_pManager);
    CString16 path;
    // InsertVolumeNode answers 0 and writes the full path of the new node into its out parameter,
    // numbered in insertion order with four digits.
    ASSERT_EQ(m_pCenter->InsertVolumeNode(&first, path), 0u);
    EXPECT_TRUE(path == CString16(u"/Volumes/Vol0001"));
    ASSERT_EQ(m_pCenter->InsertVolumeNode(&second, path), 0u);
    EXPECT_TRUE(path == CString16(u"/Volumes/Vol0002"));
    CString16 name;
    second.GetName(name);
    EXPECT_TRUE(name == CString16(u"/Volumes/Vol0002"));
    never.GetName(name);
    EXPECT_TRUE(name.Empty());
    _GUID id;
    first.GetTypeID(id);
    EXPECT_TRUE(IsEqualGUID(id, g_GUID_Volume));
    // The volumes point at stack objects, so they leave the tree before those objects are
    // destroyed at the end of the test.
    EXPECT_EQ(ServiceRemoveNode(u"/Volumes/Vol0001", 1), 0u);
    EXPECT_EQ(ServiceRemoveNode(u"/Volumes/Vol0002", 1), 0u);
}

TEST_F(VolumeManagerTest, AssignCommands)
{
    INT32 none = 0;
    // Value-initialised, so every path field in the request starts zero-filled.
    _ASSIGN_VOLUME request{};
    // The plain assign code does nothing at the manager.
    EXPECT_EQ(Send(u"/StorageCenter/VolumeManager", CMD_VOLUME_ASSIGN, &request, sizeof(request), nullptr, none), 0u);
    EXPECT_FALSE(Exists(u"/FileSystem/Temp1"));
    // With no buffer, CMD_DISK_QUERY_INFO sent to /Volumes still answers 0.
    EXPECT_EQ(Send(u"/Volumes", CMD_DISK_QUERY_INFO, nullptr, 0, nullptr, none), 0u);

    CVolumeNode volume(m_pManager);
    CString16 path;
    ASSERT_EQ(m_pCenter->InsertVolumeNode(&volume, path), 0u);
    // The copy includes the terminator: "/Volumes/Vol0001" is 16 units, so 17 units or 34 bytes
    // are copied.
    std::memcpy(request.SourceDevice, path.m_pData, (path.Count() + 1) * sizeof(CHAR16));
    // One byte short of the structure is refused, so the manager accepts only a whole request.
    EXPECT_EQ(Send(u"/Volumes", CMD_VOLUME_MANAGER_ASSIGN, &request, sizeof(request) - 1, nullptr, none),
              ORBK_ERR_INVALID_PARAMETER);
    // The same request is accepted both at /Volumes and at the manager's own node, and each
    // acceptance creates a new mount point, Temp1 and then Temp2.
    EXPECT_EQ(Send(u"/Volumes", CMD_VOLUME_MANAGER_ASSIGN, &request, sizeof(request), nullptr, none), 0u);
    EXPECT_EQ(
        Send(u"/StorageCenter/VolumeManager", CMD_VOLUME_MANAGER_ASSIGN, &request, sizeof(request), nullptr, none), 0u);
    EXPECT_TRUE(Exists(u"/FileSystem/Temp1"));
    EXPECT_TRUE(Exists(u"/FileSystem/Temp2"));

    // A mount point that is not a directory.
    std::memcpy(request.RequestPath, u"/FileSystem/Temp1", 18 * sizeof(CHAR16));
    // Temp1 is a mount node, not a directory, so it cannot hold a new mount; the 18 units copied
    // are its 17 characters plus the terminator.
    EXPECT_EQ(Send(u"/Volumes", CMD_VOLUME_MANAGER_ASSIGN, &request, sizeof(request), nullptr, none),
              ORBK_ERR_INVALID_PARAMETER);
    // A missing source.
    std::memcpy(request.SourceDevice, u"/Volumes/Vol9999", 17 * sizeof(CHAR16));
    // RequestPath still names the refused Temp1, yet the answer is not-found, so a missing source
    // is reported ahead of a bad mount point.
    EXPECT_EQ(Send(u"/Volumes", CMD_VOLUME_MANAGER_ASSIGN, &request, sizeof(request), nullptr, none),
              ORBK_ERR_NOT_FOUND);
    // Unterminated paths are cut at their arrays' ends.
    for (auto& unit : request.SourceDevice)
        unit = u'x';
    // The cut path gives invalid-parameter rather than the not-found of a well-formed missing
    // source.
    EXPECT_EQ(Send(u"/Volumes", CMD_VOLUME_MANAGER_ASSIGN, &request, sizeof(request), nullptr, none),
              ORBK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(ServiceRemoveNode(path, 1), 0u);
}

// The volume node is used directly, without being inserted into the tree.
TEST_F(VolumeManagerTest, VolumeNodeCommands)
{
    CVolumeNode volume(m_pManager);
    UINT8 record[700];
    std::memset(record, 0xCC, sizeof(record));
    // 598 is one byte short of the 599-byte record, so nothing is written and the first byte keeps
    // its 0xCC filler.
    INT32 length = 598;
    EXPECT_EQ(volume.DeviceCommand(CMD_VOLUME_QUERY_INFO, nullptr, 0, record, length), 0u);
    EXPECT_EQ(record[0], 0xCC);
    length = 700;
    // With room, length becomes the 599 bytes written; the record ends in a zero byte, and byte
    // 599 keeps its filler, so nothing past the record is touched.
    EXPECT_EQ(volume.DeviceCommand(CMD_VOLUME_QUERY_INFO, nullptr, 0, record, length), 0u);
    EXPECT_EQ(length, 599);
    EXPECT_EQ(record[598], 0);
    EXPECT_EQ(record[599], 0xCC);
    length = 10;
    // Input is not accepted with this query, even with a zero length, and the out length is reset
    // to 0.
    EXPECT_EQ(volume.DeviceCommand(CMD_VOLUME_QUERY_INFO, record, 0, record, length), ORBK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(volume.DeviceCommand(CMD_VOLUME_ASSIGN, nullptr, 0, nullptr, length), 0u);
    EXPECT_EQ(volume.DeviceCommand(CMD_DISK_QUERY_INFO, nullptr, 0, nullptr, length), ORBK_ERR_NOT_SUPPORTED);

    // Find-first needs a file system on the volume.
    const CHAR16 pattern[] = u"/*";
    // The find-first output is an 8-byte finder value followed by one _FILE_INFORMATION record.
    std::vector<UINT8> output(8 + sizeof(IFindHandle::_FILE_INFORMATION));
    length = static_cast<INT32>(output.size());
    EXPECT_EQ(volume.DeviceCommand(CMD_VOLUME_FIND_FIRST, const_cast<CHAR16*>(pattern), sizeof(pattern), output.data(),
                                   length),
              ORBK_ERR_NOT_SUPPORTED);

    // A small in-memory file system holding one file, so a search on the volume has something to
    // find.
    CObjectFileSystemService* service = new CObjectFileSystemService();
    CFileSystem* fileSystem = new CFileSystem(service);
    IFileHandle* handle = nullptr;
    ASSERT_EQ(fileSystem->CreateFile(u"/entry", 0, IFileSystem::METHOD_CREATE_NEW, 0xC0000000u, 3, nullptr, 0, &handle),
              0u);
    handle->Release();
    volume.SetFileSystem(fileSystem);
    fileSystem->Release();  // the volume holds it now

    // A 100-byte buffer is too small; the size required is written into the first four bytes of
    // the output.
    length = 100;
    EXPECT_EQ(volume.DeviceCommand(CMD_VOLUME_FIND_FIRST, const_cast<CHAR16*>(pattern), sizeof(pattern), output.data(),
                                   length),
              ORBK_ERR_BUFFER_TOO_SMALL);
    UINT32 needed = 0;
    std::memcpy(&needed, output.data(), 4);
    EXPECT_EQ(needed, 618u);
    // Without a terminator the pattern is refused even though its four bytes hold the same
    // characters.
    const CHAR16 unterminated[] = {u'/', u'*'};
    // The length is reset to the whole buffer because earlier calls may have rewritten it.
    length = static_cast<INT32>(output.size());
    EXPECT_EQ(volume.DeviceCommand(CMD_VOLUME_FIND_FIRST, const_cast<CHAR16*>(unterminated), sizeof(unterminated),
                                   output.data(), length),
              ORBK_ERR_INVALID_PARAMETER);
    ASSERT_EQ(volume.DeviceCommand(CMD_VOLUME_FIND_FIRST, const_cast<CHAR16*>(pattern), sizeof(pattern), output.data(),
                                   length),
              0u);
    // The length reported after success matches the 618 bytes the short buffer was told it needed.
    EXPECT_EQ(length, 618);
    UINT64 finderValue = 0;
    std::memcpy(&finderValue, output.data(), 8);
    IFindHandle::_FILE_INFORMATION info;
    std::memcpy(&info, output.data() + 8, sizeof(info));
    // The name is reported without the leading slash used to create the file.
    EXPECT_EQ(std::u16string(info.Name), u"entry");
    // The first 8 bytes hold the find handle that was opened, and the test releases it itself.
    reinterpret_cast<IFindHandle*>(finderValue)->Release();
}

// A stub with no target answers 50 to everything; once a target is set, DeviceCommand and Read are
// forwarded, while Write still answers 50 with this target.
TEST(ObjectStubTest, ForwardsToItsTargetOr50)
{
    class Target : public IAccess {
    public:
        // Answering code + 1 proves the code reached the target: 5 comes back as 6.
        UINT32 DeviceCommand(UINT32 code, void*, UINT32, void*, INT32&) override { return code + 1; }
        UINT32 Read(void*, UINT64, UINT32, UINT32*) override { return 7; }
    } target;
    CObjectStubFileDevice stub(u"Stub");
    INT32 none = 0;
    EXPECT_EQ(stub.DeviceCommand(5, nullptr, 0, nullptr, none), 50u);
    EXPECT_EQ(stub.Read(nullptr, 0, 0, nullptr), 50u);
    stub.SetTarget(&target);
    EXPECT_EQ(stub.DeviceCommand(5, nullptr, 0, nullptr, none), 6u);
    EXPECT_EQ(stub.Read(nullptr, 0, 0, nullptr), 7u);
    EXPECT_EQ(stub.Write(nullptr, 0, 0, nullptr), 50u);
    CString16 name;
    stub.GetName(name);
    EXPECT_TRUE(name == CString16(u"Stub"));
    _GUID id;
    stub.GetTypeID(id);
    EXPECT_TRUE(IsEqualGUID(id, g_GUID_StubNode));
    // Its count plays no part in its life: a stray release to 0 does not free a member object.
    stub.Release();
}

// CMD_MOUNT_ATTACH_SOURCE accepts only an 8-byte input; 4 bytes, or no input at all, are refused,
// and a bare mount node does not support find-first.
TEST(MountNodeTest, AttachSourceNeedsEightBytes)
{
    CMountNode mount;
    UINT64 handle = 1;
    INT32 none = 0;
    EXPECT_EQ(mount.DeviceCommand(CMD_MOUNT_ATTACH_SOURCE, &handle, 8, nullptr, none), 0u);
    EXPECT_EQ(mount.DeviceCommand(CMD_MOUNT_ATTACH_SOURCE, &handle, 4, nullptr, none), ORBK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(mount.DeviceCommand(CMD_MOUNT_ATTACH_SOURCE, nullptr, 0, nullptr, none), ORBK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(mount.DeviceCommand(CMD_FS_FIND_FIRST, &handle, 8, nullptr, none), ORBK_ERR_NOT_SUPPORTED);
}

}  // namespace
