// The file-system manager and the "/FileSystem" node: drivers and mounts, the node's length
// rules, and handles that are table numbers (forged, closed, expired and wrong-kind ones answer 6).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DeviceCommands.h"
#include "FileSystemManager/FileSystemManager.h"
#include "HostFS/HostFS.h"
#include "ObjectService.h"
#include "../HostFS/HostTempTree.h"

using namespace FileSystem;

namespace {

class FileSystemManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceDeleteObjectTree();
        m_baseline = CHostFSFileNode::GetLiveCount();
        m_pManager = GetFileSystemManager();
        ASSERT_EQ(m_pManager->Initialize(), 0u);
        ASSERT_EQ(ServiceOpenNode(&m_pNode, CString16(u"/FileSystem"), 3), 0u);
    }
    void TearDown() override
    {
        m_pNode->Release();
        m_pManager->Release();
        IFileHandle* gone = nullptr;
        EXPECT_EQ(ServiceOpenNode(&gone, CString16(u"/FileSystem"), 3), 2u);
        ServiceDeleteObjectTree();
        // Handles left open by a test are closed with the manager.
        EXPECT_EQ(CHostFSFileNode::GetLiveCount(), m_baseline);
    }

    UINT32 Command(UINT32 code, const void* input, UINT32 inputLength, void* output, INT32& outLength)
    {
        return m_pNode->DeviceCommand(code, const_cast<void*>(input), inputLength, output, outLength);
    }

    UINT32 FindFirst(const std::string& pattern, UINT64* handle)
    {
        CString16 text = Wide(pattern);
        _FIND_FILE_RESULT result;
        INT32 outLength = sizeof(result);
        UINT32 answer =
            Command(CMD_FS_FIND_FIRST, static_cast<CHAR16*>(text), (text.Count() + 1) * 2, &result, outLength);
        *handle = result.Handle;
        return answer;
    }

    UINT32 Next(UINT64 handle)
    {
        _FIND_FILE_RESULT result;
        INT32 outLength = sizeof(result);
        return Command(CMD_FS_FIND_NEXT, &handle, 8, &result, outLength);
    }

    UINT32 OpenFile(const std::string& path, UINT64* handle)
    {
        CString16 text = Wide(path);
        _OPEN_FILE_PARAM param{2, static_cast<CHAR16*>(text), 0, 0xC0000000u, 3};
        INT32 outLength = 8;
        *handle = 0;
        return Command(CMD_FS_OPEN_FILE, &param, sizeof(param), handle, outLength);
    }

    HostTempTree m_tree;
    int m_baseline = 0;
    CFileSystemManager* m_pManager = nullptr;
    IFileHandle* m_pNode = nullptr;
};

TEST_F(FileSystemManagerTest, ListsItsDriversAndRefusesSecondMounts)
{
    UINT8 output[64];
    INT32 outLength = sizeof(output);
    ASSERT_EQ(m_pManager->DeviceCommand(CMD_FSM_LIST_DRIVERS, nullptr, 0, output, outLength), 0u);
    // The host file system and the readers, in their fixed order.
    UINT16 count;
    std::memcpy(&count, output, 2);
    EXPECT_EQ(count, 4);
    size_t at = 2;
    for (const std::u16string name : {u"HostFS", u"FAT", u"NTFS", u"EXT"}) {
        UINT16 length;
        std::memcpy(&length, output + at, 2);
        ASSERT_EQ(length, name.size());
        EXPECT_EQ(std::memcmp(output + at + 2, name.data(), 2 * name.size()), 0);
        at += 2 + 2 * name.size();
    }
    EXPECT_EQ(outLength, static_cast<INT32>(at));

    outLength = 8;
    EXPECT_EQ(m_pManager->DeviceCommand(CMD_FSM_LIST_DRIVERS, nullptr, 0, output, outLength), 122u);
    UINT32 needed;
    std::memcpy(&needed, output, 4);
    EXPECT_EQ(needed, at);
    EXPECT_EQ(outLength, 4);
    outLength = 2;
    EXPECT_EQ(m_pManager->DeviceCommand(CMD_FSM_LIST_DRIVERS, nullptr, 0, output, outLength), 87u);

    _MOUNT_DEVICE_PARAM mount;
    std::memset(&mount, 0, sizeof(mount));
    std::memcpy(mount.MountPoint, u"/", 4);
    std::memcpy(mount.FileSystemName, u"HostFS", 14);
    outLength = 0;
    EXPECT_EQ(m_pManager->DeviceCommand(CMD_FSM_MOUNT, &mount, sizeof(mount), nullptr, outLength), 85u);
    std::memcpy(mount.FileSystemName, u"HFS", 8);
    EXPECT_EQ(m_pManager->DeviceCommand(CMD_FSM_MOUNT, &mount, sizeof(mount), nullptr, outLength), 588u);
    // A reader mounted by name gets no device from the manager: refused, nothing mounted.
    std::memcpy(mount.MountPoint, u"/mnt/", 12);
    std::memcpy(mount.FileSystemName, u"FAT", 8);
    EXPECT_EQ(m_pManager->DeviceCommand(CMD_FSM_MOUNT, &mount, sizeof(mount), nullptr, outLength), 87u);
    EXPECT_FALSE(m_pManager->IsMounted(u"/mnt/"));
    EXPECT_EQ(m_pManager->DeviceCommand(0x8007000, nullptr, 0, nullptr, outLength), 50u);
}

TEST_F(FileSystemManagerTest, NodeLengthRules)
{
    UINT8 output[624];
    std::memset(output, 0xAB, sizeof(output));
    INT32 outLength = 623;
    EXPECT_EQ(Command(CMD_FS_FIND_FIRST, u"/*", 6, output, outLength), 122u);
    UINT32 needed;
    std::memcpy(&needed, output, 4);
    EXPECT_EQ(needed, 624u);

    std::memset(output, 0xAB, sizeof(output));
    outLength = 3;
    EXPECT_EQ(Command(CMD_FS_FIND_FIRST, u"/*", 6, output, outLength), 122u);
    EXPECT_EQ(output[0], 0xAB);

    UINT64 handle = 1;
    outLength = sizeof(output);
    EXPECT_EQ(Command(CMD_FS_FIND_NEXT, &handle, 4, output, outLength), 87u);
    EXPECT_EQ(Command(CMD_FS_FIND_FIRST, u"/", 2, output, outLength), 87u);  // 1 unit, no terminator
    EXPECT_EQ(Command(0x8002800, nullptr, 0, output, outLength), 50u);

    std::string path = m_tree.File("data", "0123456789");
    ASSERT_EQ(OpenFile(path, &handle), 0u);
    _READ_FILE_PARAM read{handle, 0, 10};
    outLength = 8;
    EXPECT_EQ(Command(CMD_FS_READ_FILE, &read, sizeof(read), output, outLength), 122u);
    std::memcpy(&needed, output, 4);
    EXPECT_EQ(needed, 10u);
    outLength = 10;
    ASSERT_EQ(Command(CMD_FS_READ_FILE, &read, sizeof(read), output, outLength), 0u);
    EXPECT_EQ(outLength, 10);
    EXPECT_EQ(std::memcmp(output, "0123456789", 10), 0);
    UINT64 size = 0;
    outLength = 8;
    ASSERT_EQ(Command(CMD_FS_GET_FILE_SIZE, &handle, 8, &size, outLength), 0u);
    EXPECT_EQ(size, 10u);
    outLength = 0;
    EXPECT_EQ(Command(CMD_FS_CLOSE_FILE, &handle, 8, nullptr, outLength), 0u);
}

TEST_F(FileSystemManagerTest, OnlyLiveHandlesOfTheRightKindAreAccepted)
{
    for (int i = 0; i < 3; ++i)
        m_tree.File("f" + std::to_string(i));
    UINT64 find = 0;
    ASSERT_EQ(FindFirst(m_tree.Path() + "/*", &find), 0u);
    ASSERT_NE(find, 0u);
    UINT64 file = 0;
    ASSERT_EQ(OpenFile(m_tree / "f0", &file), 0u);

    UINT8 output[624];
    INT32 outLength = 0;
    UINT64 forged = find ^ 0x5A5A5A5A5A5Aull;
    _READ_FILE_PARAM read{find, 0, 4};  // a find handle where a file handle belongs
    outLength = 4;
    EXPECT_EQ(Command(CMD_FS_READ_FILE, &read, sizeof(read), output, outLength), 6u);
    outLength = 8;
    EXPECT_EQ(Command(CMD_FS_GET_FILE_SIZE, &find, 8, output, outLength), 6u);
    EXPECT_EQ(Next(file), 6u);
    EXPECT_EQ(Next(forged), 6u);
    EXPECT_EQ(Command(CMD_FS_FIND_CLOSE, &forged, 8, nullptr, outLength), 6u);
    EXPECT_EQ(Command(CMD_FS_CLOSE_FILE, &find, 8, nullptr, outLength), 6u);

    EXPECT_EQ(Next(find), 0u);
    EXPECT_EQ(Next(find), 0u);
    EXPECT_EQ(Next(find), 2u);  // the end; the handle stays live until closed
    EXPECT_EQ(Command(CMD_FS_FIND_CLOSE, &find, 8, nullptr, outLength), 0u);
    EXPECT_EQ(Next(find), 6u);  // closed
    EXPECT_EQ(Command(CMD_FS_FIND_CLOSE, &find, 8, nullptr, outLength), 6u);
    // The open file is left for the manager to close.
}

TEST_F(FileSystemManagerTest, PathsNoMountPrefixesAnswerNotFound)
{
    UINT64 handle = 0;
    EXPECT_EQ(OpenFile("relative/file", &handle), 2u);
    EXPECT_EQ(FindFirst("relative*", &handle), 2u);
    EXPECT_EQ(m_pManager->DeleteFile(u"relative", nullptr, 0, 0), 2u);
    EXPECT_EQ(OpenFile(m_tree / "missing", &handle), 2u);
}

TEST_F(FileSystemManagerTest, AbandonedListingsExpireAndTheIdlestMakesRoom)
{
    for (int i = 0; i < 4; ++i)
        m_tree.File("f" + std::to_string(i));
    m_pManager->Handles().SetLimits(64, 20);
    UINT64 idle = 0;
    ASSERT_EQ(FindFirst(m_tree.Path() + "/*", &idle), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(Next(idle), 6u);
    EXPECT_EQ(m_pManager->Handles().Count(), 0u);

    m_pManager->Handles().SetLimits(2, 60000);
    UINT64 first = 0, second = 0, third = 0;
    ASSERT_EQ(FindFirst(m_tree.Path() + "/*", &first), 0u);
    ASSERT_EQ(FindFirst(m_tree.Path() + "/*", &second), 0u);
    EXPECT_EQ(Next(second), 0u);  // first is now the idlest
    ASSERT_EQ(FindFirst(m_tree.Path() + "/*", &third), 0u);
    EXPECT_EQ(Next(first), 6u);
    EXPECT_EQ(Next(second), 0u);
    EXPECT_EQ(Next(third), 0u);
}

TEST_F(FileSystemManagerTest, StopClosesEveryListing)
{
    m_tree.File("a");
    UINT64 find = 0;
    ASSERT_EQ(FindFirst(m_tree.Path() + "/*", &find), 0u);
    EXPECT_GT(CHostFSFileNode::GetLiveCount(), m_baseline + 1);
    EXPECT_EQ(m_pManager->Stop(), 0u);
    EXPECT_EQ(m_pManager->Handles().Count(), 0u);
    EXPECT_EQ(CHostFSFileNode::GetLiveCount(), m_baseline + 1);  // the mounted root only
    EXPECT_EQ(Next(find), 6u);
}

}  // namespace
