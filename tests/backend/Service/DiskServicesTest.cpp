// The disk and partition handlers over a private object tree with numbered nodes that need not
// be contiguous, and whose numbers may vanish while a scan runs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceCommands.h"
#include "ObjectService.h"
#include "Service/ServiceFrame.h"

using namespace FileSystem;

namespace {

// A published object that answers the disk or the partition query with its number.
class FakeNode : public IAccessObject {
public:
    FakeNode(int number, std::function<void()> onQuery = nullptr) : m_number(number), m_onQuery(onQuery) {}
    void Destroy() override {}
    UINT32 DeviceCommand(UINT32 code, void*, UINT32, void* output, INT32& outLength) override
    {
        if (m_onQuery)
            m_onQuery();
        if (code == CMD_DISK_QUERY_INFO) {
            if (DeviceCheckOutput(output, outLength, sizeof(_DISK_INFO)))
                return 122;
            _DISK_INFO info;
            info.Index = static_cast<UINT16>(m_number);
            std::memcpy(output, &info, sizeof(info));
            return 0;
        }
        if (code == CMD_PART_QUERY_INFO) {
            if (DeviceCheckOutput(output, outLength, sizeof(_PART_INFO)))
                return 122;
            _PART_INFO info;
            info.Index = static_cast<UINT16>(m_number);
            std::memcpy(output, &info, sizeof(info));
            return 0;
        }
        return 50;
    }

private:
    int m_number;
    std::function<void()> m_onQuery;
};

class DiskServicesTest : public ::testing::Test {
protected:
    void SetUp() override { ServiceDeleteObjectTree(); }
    void TearDown() override
    {
        for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it)
            ServiceRemoveNode(*it, 1);
        ServiceDeleteObjectTree();
    }

    void Publish(const std::u16string& path, int number, std::function<void()> onQuery = nullptr)
    {
        m_nodes.push_back(std::make_unique<FakeNode>(number, onQuery));
        ASSERT_EQ(ServiceInsertNode(path.c_str(), m_nodes.back().get()), 0u);
        m_paths.push_back(CString16(path.c_str()));
    }

    // StorageCenter, Disks, Disk0, Disk2, Disk3; Disk2 has Part0 and Part1.
    void PublishDisks(std::function<void()> onDisk2 = nullptr)
    {
        Publish(u"/StorageCenter", -1);
        Publish(u"/Disks", -1);
        Publish(u"/Disks/Disk0", 0);
        Publish(u"/Disks/Disk2", 2, onDisk2);
        Publish(u"/Disks/Disk3", 3);
        Publish(u"/Disks/Disk2/Part0", 20);
        Publish(u"/Disks/Disk2/Part1", 21);
    }

    std::vector<std::unique_ptr<FakeNode>> m_nodes;
    std::vector<CString16> m_paths;
};

TEST_F(DiskServicesTest, SkipsMissingNumbersAndFillsFromTheStartIndex)
{
    PublishDisks();
    std::vector<_DISK_INFO> entries(5);
    UINT16 total = 0;
    EXPECT_EQ(EnumBaseDisk(1, 5, entries.data(), &total), 2u);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(+entries[0].Index, 2);
    EXPECT_EQ(+entries[1].Index, 3);

    EXPECT_EQ(EnumBaseDisk(0, 2, entries.data(), &total), 2u);
    EXPECT_EQ(+entries[0].Index, 0);
    EXPECT_EQ(+entries[1].Index, 2);
    EXPECT_EQ(EnumBaseDisk(3, 5, entries.data(), &total), 0u);
    EXPECT_EQ(EnumBaseDisk(0, 0, entries.data(), &total), 0u);
}

TEST_F(DiskServicesTest, PartitionsFromTheStartIndexAndPastTheEnd)
{
    PublishDisks();
    std::vector<_PART_INFO> entries(5);
    UINT16 total = 0, filled = 0;
    EXPECT_EQ(EnumPart(2, 1, 5, entries.data(), &total, &filled), 0u);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(+entries[0].Index, 21);
    EXPECT_EQ(EnumPart(2, 2, 5, entries.data(), &total, &filled), 1168u);
    EXPECT_EQ(filled, 0);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(EnumPart(0, 0, 5, entries.data(), &total, &filled), 1168u);  // a disk without partitions
    EXPECT_EQ(EnumPart(7, 0, 5, entries.data(), &total, &filled), 1168u);  // no such disk
}

TEST_F(DiskServicesTest, AScanEndsWhenNodesVanishUnderIt)
{
    // Disk2's query removes Disk3: the scan must end at the highest number it counted.
    PublishDisks([] { ServiceRemoveNode(u"/Disks/Disk3", 1); });
    std::vector<_DISK_INFO> entries(5);
    UINT16 total = 0;
    EXPECT_EQ(EnumBaseDisk(0, 5, entries.data(), &total), 2u);
    EXPECT_EQ(total, 3);
}

TEST_F(DiskServicesTest, NoStorageCenterFillsNothing)
{
    std::vector<_DISK_INFO> entries(1);
    UINT16 total = 77;
    EXPECT_EQ(EnumBaseDisk(0, 1, entries.data(), &total), 0u);
    EXPECT_EQ(total, 77);
}

}  // namespace
