// The parts of the start that need no disks: the extra device list, the disk listing's order,
// and the in-process existence test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PipeRun.h"
#include "Service/ServiceFrame.h"
#include "StderrCapture.h"
#include "../HostFS/HostTempTree.h"

namespace {

std::vector<std::string> Texts(const std::vector<CString16>& list)
{
    std::vector<std::string> out;
    for (const CString16& item : list)
        out.push_back(Narrow(item));
    return out;
}

std::vector<CString16> Paths(std::initializer_list<const char*> texts)
{
    std::vector<CString16> out;
    for (const char* text : texts)
        out.push_back(CString16(text));
    return out;
}

TEST(BackendStartTest, ExtraDeviceListTakesEveryCommaTerminatedPath)
{
    struct Case {
        const char* list;
        std::vector<std::string> paths;
    } cases[] = {
        {"/dev/loop1,/dev/loop2,", {"/dev/loop1", "/dev/loop2"}},
        {"/dev/loop1", {}},  // text after the last comma is ignored
        {"", {}},
        {"/dev/a b,", {"/dev/a b"}},
    };
    for (const Case& c : cases) {
        CString16 list(c.list);
        ServiceAttachDiskDevice(list);
        EXPECT_EQ(Texts(GetAttachDevices()), c.paths) << c.list;
    }
    CString16 list(u"/dev/x,/dev/y,");
    ServiceAttachDiskDevice(list);
    EXPECT_EQ(list[6], 0);  // commas are cut in the caller's text
    ServiceAttachDiskDevice(nullptr);
    EXPECT_TRUE(GetAttachDevices().empty());
}

TEST(BackendStartTest, ListingIsSortedAndExtrasFollowUnlessListed)
{
    EXPECT_EQ(Texts(SplitDiskListing(CString16(u"/dev/sdb\n/dev/sda\n"))),
              (std::vector<std::string>{"/dev/sdb", "/dev/sda"}));
    EXPECT_TRUE(SplitDiskListing(CString16(u"")).empty());
    EXPECT_EQ(Texts(SplitDiskListing(CString16(u"\r\n/dev/vda\t\t/dev/vdb"))),
              (std::vector<std::string>{"/dev/vda", "/dev/vdb"}));

    std::vector<CString16> extras = Paths({"/dev/sda", "/dev/sdb", "/dev/loop7"});
    std::vector<CString16> order = OrderDiskList(Paths({"/dev/sdb", "/dev/sda"}), extras);
    EXPECT_EQ(Texts(order), (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/loop7"}));
    // Listed ones leave the extra list, two in a row included.
    EXPECT_EQ(Texts(extras), (std::vector<std::string>{"/dev/loop7"}));

    std::vector<CString16> none;
    EXPECT_EQ(Texts(OrderDiskList({}, extras)), (std::vector<std::string>{"/dev/loop7"}));
    EXPECT_TRUE(OrderDiskList({}, none).empty());
}

// On a kernel without md there is no /proc/mdstat: the listing says nothing about it.
TEST(BackendStartTest, DiskListingReadsMdstatOnlyWhenItExists)
{
    CString16 output;
    std::string complaints;
    {
        StderrCapture capture;
        EXPECT_EQ(PipeRunEx(output, 5000, DiskListScript(), nullptr, nullptr), 0u);
        complaints = capture.Text();
    }
    EXPECT_EQ(complaints.find("mdstat"), std::string::npos) << complaints;
    for (const CString16& path : SplitDiskListing(output))
        EXPECT_EQ(Narrow(path).rfind("/dev/", 0), 0u) << Narrow(path);
}

TEST(BackendStartTest, ExistenceTestIsDoneInProcess)
{
    HostTempTree tree;
    std::string spaced = tree.File("image with spaces", "x");
    EXPECT_TRUE(DeviceExists(Wide(spaced)));  // a shell test of the unquoted path would fail here
    EXPECT_TRUE(DeviceExists(CString16(u"/dev/null")));
    EXPECT_FALSE(DeviceExists(Wide(tree.Path())));
    EXPECT_FALSE(DeviceExists(Wide(tree / "missing")));
    EXPECT_FALSE(DeviceExists(Wide(tree / "$(touch x)")));
    EXPECT_FALSE(DeviceExists(CString16(u"")));
}

}  // namespace
