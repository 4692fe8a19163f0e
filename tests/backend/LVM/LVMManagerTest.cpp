// The manager's frame without disks: its nodes, the operations that do little, announcements it
// must not claim, and the first-match rule of its look-ups.
#include <gtest/gtest.h>

#include "DeviceCommands.h"
#include "LVM/LVMManager.h"
#include "LVM/LVMManagerFilters.h"
#include "ObjectService.h"

using namespace LVM_META;

namespace {

// A partition node whose record cannot be read.
class CBrokenPart : public FileSystem::IAccessObject {
public:
    // Every command sent to this node fails with ORBK_ERR_INVALID_HANDLE, so any attempt by the
    // manager to read the partition's record fails; the test expects PartitionChangeNotifyer to
    // answer 0 for it.
    UINT32 DeviceCommand(UINT32, void*, UINT32, void*, INT32&) override { return ORBK_ERR_INVALID_HANDLE; }
};

// The object tree is cleared before and after each test, so nodes one manager registers cannot
// leak into the next test; the check after Release depends on this.
class LVMManager : public ::testing::Test {
protected:
    void SetUp() override { ServiceDeleteObjectTree(); }
    void TearDown() override { ServiceDeleteObjectTree(); }
};

TEST_F(LVMManager, NodesAndSmallOperations)
{
    CLVMManagerRAW* manager = new CLVMManagerRAW(nullptr);
    EXPECT_EQ(manager->Initialize(), 0u);
    INT32 length = 0;
    // "/VolumeGroups" is the manager itself; "/PhysicalVolumes" answers nothing.
    EXPECT_EQ(ServiceNodeCommand(CString16(u"/VolumeGroups"), 3, 0x6FFFC00, nullptr, 0, nullptr, length),
              manager->DeviceCommand(0x6FFFC00, nullptr, 0, nullptr, length));
    // The enumeration sent to "/PhysicalVolumes" gets 50, the same value that QueryDiskLayout and
    // CreatePartition return below.
    EXPECT_EQ(
        ServiceNodeCommand(CString16(u"/PhysicalVolumes"), 3, CMD_LVM_ENUM_VOLUME_GROUPS, nullptr, 0, nullptr, length),
        50u);
    // No disk or partition has been announced, so the count is zero.
    EXPECT_EQ(manager->GetDeviceCount(), 0u);
    int count = 0;
    _GUID a{}, b{};
    EXPECT_EQ(manager->QueryDiskLayout(0, 0, nullptr, count), 50u);
    EXPECT_EQ(manager->CreatePartition(0, a, b, 0, 0), 50u);
    EXPECT_EQ(manager->Stop(), 0u);
    CString16 name;
    manager->GetName(name);
    EXPECT_TRUE(name == u"LVMManager");
    _GUID id{};
    manager->GetTypeID(id);
    EXPECT_TRUE(IsEqualGUID(id, g_GUID_LVMManager));

    // An announcement whose record cannot be read, or from a manager that is no partition
    // manager, is never claimed.
    CBrokenPart* broken = new CBrokenPart();
    EXPECT_EQ(manager->PartitionChangeNotifyer(broken, manager, 0, 0, PARTITION_EVENT_INSERT, 0), 0);
    broken->Release();
    // The second call passes the manager's own node instance as the partition, with the manager
    // itself as the announcing manager; it also answers 0.
    FileSystem::IAccessObject* stub = manager->GetNodeInstance();
    EXPECT_EQ(manager->PartitionChangeNotifyer(stub, manager, 0, 0, PARTITION_EVENT_INSERT, 0), 0);

    manager->Release();
    FileSystem::IFileHandle* handle = nullptr;
    // After Release, opening "/VolumeGroups" answers 2 instead of success, which is how the test
    // sees the nodes were removed.
    EXPECT_EQ(ServiceOpenNode(&handle, CString16(u"/VolumeGroups"), 3), 2u) << "the manager withdrew its nodes";
}

TEST_F(LVMManager, LookupsTakeTheFirstMatch)
{
    // Volumes 0 and 1 share the ID "same", and volume 2 is "other". Volume 1 sits on disk 10
    // starting at sector 20480, while volumes 0 and 2 sit on disk 1 starting at 2048.
    // FilterVectorObject answers the index of the first match, or the vector size (3) and a null
    // result when nothing matches.
    std::vector<_LVM_PHYSICAL_VOLUME*> volumes;
    for (int i = 0; i < 3; ++i) {
        auto* volume = new _LVM_PHYSICAL_VOLUME();
        volume->IDText = CString16(i == 2 ? u"other" : u"same");
        volume->Partition.HostDiskIndex = static_cast<UINT16>(i == 1 ? 10 : 1);
        volume->Partition.Index = 0;
        volume->Partition.LastSector = 40959;
        volume->Partition.StartSector = i == 1 ? 20480 : 2048;
        volumes.push_back(volume);
    }
    _LVM_PHYSICAL_VOLUME* found = nullptr;
    // Both volume 0 and volume 1 match "same"; the answer is 0, the first of them.
    EXPECT_EQ(FilterVectorObject(volumes, FilterPhysicalVolumeByID, CString16(u"same"), &found), 0u);
    EXPECT_EQ(found, volumes[0]);
    EXPECT_EQ(FilterVectorObject(volumes, FilterPhysicalVolumeByID, CString16(u"none"), &found), 3u);
    EXPECT_EQ(found, nullptr);
    // Exact keys: disk 1 is not disk 10, start 2048 is not 20480.
    _PV_POSITION position = {10, 0};
    // Only volume 1 is on disk 10, so the answer is 1.
    EXPECT_EQ(FilterVectorObject(volumes, FilterPhysicalVolumeByPosition, position, &found), 1u);
    _PART_INFO where{};
    where.HostDiskIndex = 1;
    where.LastSector = 40959;
    where.StartSector = 20480;
    // Volume 1 starts at 20480 but is on disk 10, and volumes 0 and 2 are on disk 1 but start at
    // 2048, so no volume matches and the answer is the size, 3.
    EXPECT_EQ(FilterVectorObject(volumes, FilterPhysicalVolumeByPartition, where, &found), 3u);
    where.StartSector = 2048;
    // With start 2048, volumes 0 and 2 both match; the first, 0, is answered.
    EXPECT_EQ(FilterVectorObject(volumes, FilterPhysicalVolumeByPartition, where, &found), 0u);
    EXPECT_EQ(FilterVectorObject(volumes, FilterPhysicalVolumeByObject, volumes[2], &found), 2u);
    // The vector holds raw pointers that the test allocated, so it deletes them itself.
    for (auto* volume : volumes)
        delete volume;
}

}  // namespace
