// The volume-group node's three queries over a model read from text, with short buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "DeviceCommands.h"
#include "LVM/LVMManager.h"
#include "LVM/LVMNodes.h"
#include "LvmTestUtil.h"
#include "LvmTextBuilder.h"
#include "ObjectService.h"

using namespace LVM_META;

namespace {

// Each test gets a fresh model of two members and three volumes, together with a group node over
// it.
class LVMNodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing the object tree first keeps objects left by earlier tests out of this one.
        ServiceDeleteObjectTree();
        // Three volumes; the first has two segments of one and two legs.
        LvmTest::GroupText text;
        text.AddPv("pv0", 10);
        text.AddPv("pv1", 11);
        // first has a one-leg linear segment and a two-leg striped one, which gives the two
        // segments and three instances counted in the listing size.
        text.AddLv("first", 20,
                   {LvmTest::Linear("pv0", 0, 2),
                    "start_extent = 2\nextent_count = 4\ntype = \"striped\"\nstripe_count = 2\nstripe_size = 128\n"
                    "stripes = [\n\"pv0\", 2,\n\"pv1\", 0\n]\n"});
        text.AddLv("second", 21, {LvmTest::Linear("pv1", 4, 1)});
        text.AddLv("third", 22, {LvmTest::Linear("pv1", 5, 1)});
        model = LvmTest::Read(text.Build());
        ASSERT_EQ(model.Result, 1);
        // Every member is marked present before the node is built over the configuration.
        model.AllPresent();
        manager = new CLVMManagerRAW(nullptr);
        node = new CVolumeGroupNode(model.Group().Name, manager, model.Config.get());
    }
    void TearDown() override
    {
        // The node is released before the manager it was built with.
        node->Release();
        manager->Release();
        ServiceDeleteObjectTree();
    }
    // Sends the four-byte range {first index, count} and returns the command status;
    // reply.BufferSize carries the buffer's size in and the size needed out.
    UINT32 ListVolumes(UINT16 first, UINT16 count, std::vector<UINT8>& buffer, _LV_STRUCT& reply)
    {
        UINT16 range[2] = {first, count};
        reply = _LV_STRUCT{};
        reply.BufferSize = static_cast<UINT32>(buffer.size());
        reply.Buffer = buffer.empty() ? nullptr : buffer.data();
        INT32 length = sizeof(reply);
        return node->DeviceCommand(CMD_VG_ENUM_LOGICAL_VOLUMES, range, 4, &reply, length);
    }

    LvmTest::Model model;
    CLVMManagerRAW* manager = nullptr;
    CVolumeGroupNode* node = nullptr;
};

TEST_F(LVMNodes, LogicalVolumeListingAsksThenFills)
{
    // One volume entry plus its two segments and three instances is the exact size of first's
    // listing.
    const size_t one = sizeof(_LV_INFO_VOLUME) + 2 * sizeof(_LV_INFO_SEGMENT) + 3 * sizeof(_LV_INFO_INSTANCE);
    std::vector<UINT8> none;
    _LV_STRUCT reply;
    // With no buffer, the command returns 122 but still reports the entry count and the size
    // needed.
    EXPECT_EQ(ListVolumes(0, 1, none, reply), 122u);
    EXPECT_EQ(+reply.CountOfEntry, 1);
    EXPECT_EQ(+reply.BufferSize, one);

    // Filling with 0xEE shows which bytes the command leaves untouched.
    std::vector<UINT8> exact(one, 0xEE);
    EXPECT_EQ(ListVolumes(0, 1, exact, reply), 0u);
    _LV_INFO_INSTANCE last;
    // The last instance record sits at the very end of the exact buffer.
    std::memcpy(&last, exact.data() + one - sizeof(last), sizeof(last));
    CHAR16 name[125] = {};
    std::memcpy(name, last.Name.Chars, sizeof(last.Name.Chars));
    EXPECT_TRUE(CString16(name) == u"pv1");  // the second stripe of the second segment

    // One byte short: everything but the last leg, and the size still asked for.
    std::vector<UINT8> shorter(one - 1, 0xEE);
    EXPECT_EQ(ListVolumes(0, 1, shorter, reply), 122u);
    EXPECT_EQ(+reply.BufferSize, one);
    EXPECT_EQ(shorter.back(), 0xEE);
    // The byte just before where the last leg would go matches the exact run, so everything before
    // that leg was written.
    EXPECT_EQ(shorter[one - sizeof(last) - 1], exact[one - sizeof(last) - 1]);

    // A first index of 5 lies past the three volumes; this returns 0 with no entries and a size of
    // 0.
    EXPECT_EQ(ListVolumes(5, 1, none, reply), 0u);
    EXPECT_EQ(+reply.CountOfEntry, 0);
    EXPECT_EQ(+reply.BufferSize, 0u);

    UINT16 range[2] = {0, 1};
    _LV_STRUCT small{};
    INT32 length = 4;
    // A reply length of 4, shorter than _LV_STRUCT, is rejected with 87, and so is an input
    // shorter than four bytes.
    EXPECT_EQ(node->DeviceCommand(CMD_VG_ENUM_LOGICAL_VOLUMES, range, 4, &small, length), 87u);
    length = sizeof(small);
    EXPECT_EQ(node->DeviceCommand(CMD_VG_ENUM_LOGICAL_VOLUMES, range, 2, &small, length), 87u);
}

TEST_F(LVMNodes, GroupAndPhysicalVolumeQueries)
{
    UINT8 buffer[100];
    std::memset(buffer, 0, sizeof(buffer));
    INT32 length = sizeof(buffer);
    // The 100-byte buffer is shorter than _VG_INFO; the size needed is written to its first four
    // bytes.
    EXPECT_EQ(node->DeviceCommand(CMD_VG_QUERY_INFO, nullptr, 0, buffer, length), 122u);
    UINT32 needed = 0;
    std::memcpy(&needed, buffer, 4);
    EXPECT_EQ(needed, sizeof(_VG_INFO));
    _VG_INFO info;
    length = sizeof(info);
    EXPECT_EQ(node->DeviceCommand(CMD_VG_QUERY_INFO, nullptr, 0, &info, length), 0u);
    EXPECT_EQ(+info.PhysicalVolumeCount, 2);
    EXPECT_EQ(+info.LogicalVolumeCount, 3);

    _PV_INFO entries[2];
    std::memset(static_cast<void *>(entries), 0xEE, sizeof(entries));
    _ENUM_VG_VOLUME::_PV_RETURN reply;
    // Reserved carries the address of the array the entries are written to.
    reply.Reserved = reinterpret_cast<uintptr_t>(entries);
    // Starting at index 1 and asking for 5 leaves only pv1, so one entry is written out of a total
    // of 2.
    UINT16 range[2] = {1, 5};
    length = sizeof(reply);
    EXPECT_EQ(node->DeviceCommand(CMD_VG_ENUM_PHYSICAL_VOLUMES, range, 2, &reply, length), 0u);
    // With an input of only two bytes, the command still returns 0 yet writes no entry.
    EXPECT_EQ(+entries[0].Existing, 0xEE) << "a two-byte input writes nothing";
    EXPECT_EQ(node->DeviceCommand(CMD_VG_ENUM_PHYSICAL_VOLUMES, range, 4, &reply, length), 0u);
    EXPECT_EQ(+reply.CountOfEntry, 1);
    EXPECT_EQ(+reply.TotalCount, 2);
    EXPECT_EQ(+entries[0].Existing, 1);
    // Free sectors are free extents times SectorsPerExtent.
    EXPECT_EQ(+entries[0].FreeSectorCount, model.Pv(u"pv1")->FreeExtents * model.Group().SectorsPerExtent);

    // An unknown command code gives 50, and the volume and member nodes give the same status for
    // the group query.
    EXPECT_EQ(node->DeviceCommand(0x6FFFC00, nullptr, 0, nullptr, length), 50u);
    CLogicalVolumeNode volume(manager, model.Config.get(), model.Lv(u"second"));
    EXPECT_EQ(volume.DeviceCommand(CMD_VG_QUERY_INFO, nullptr, 0, &info, length), 50u);
    IBlockDevice* device = nullptr;
    EXPECT_EQ(volume.CreateVolumeObject(0, 0, &device), 8u);
    CPhysicalVolumeNode physical(model.Pv(u"pv0"), manager);
    EXPECT_EQ(physical.DeviceCommand(CMD_VG_QUERY_INFO, nullptr, 0, &info, length), 50u);
}

}  // namespace
