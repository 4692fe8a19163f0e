// The manager on a running back-end: a whole-disk pvcreate that re-attaches its disk inside the
// device command, and the mount check in every form the kernel shows an LVM volume.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "DeviceCommands.h"
#include "LVM/LVMHostPaths.h"
#include "LVM/LVMManager.h"
#include "LVM/LVMCommands.h"
#include "LvmSandbox.h"
#include "ObjectService.h"
#include "QuillmoorService.h"
#include "Utf8Convert.h"
#include "../Launcher/LauncherTestSupport.h"
#include "../Service/ServiceCalls.h"

namespace {

CString16 Wide(const std::string& text)
{
    CString16 out;
    out.FromUTF8(text.c_str());
    return out;
}

std::string Narrow(const CHAR16* text)
{
    std::string out;
    Utf16ToUtf8Strict(text, out);
    return out;
}

// The group's id as lvm2 reports it, as a page shows it with the group.
_LVM_ID GroupId(LvmSandbox& box, const std::string& group)
{
    std::string text = box.Lvm({"vgs", "--noheadings", "-o", "vg_uuid", group}).out;
    text.erase(0, text.find_first_not_of(" "));
    text.erase(text.find_last_not_of(" \n") + 1);
    _LVM_ID id{};
    CString16::CopyString(id.Chars, 39, Wide(text));
    return id;
}

// Declared after the sandbox: the back-end lets go of the devices before they are removed.
struct BackendStop {
    ~BackendStop()
    {
        _0();
        CString16 none(u"");
        _20(none);
    }
};

// The group as page data loaded now shows it: a page names only a number it was shown.
void LoadPage(const char* group)
{
    CHAR16 name[124] = {};
    CString16::CopyString(name, 124, Wide(group));
    _VG_INFO info;
    EXPECT_EQ(_4(name, &info), 0u) << group;
}

// A fresh back end over the devices; the index it gives the one device, or -1.
int StartWith(const std::vector<std::string>& devices, const std::string& device)
{
    for (const _DISK_INFO& entry : ServiceCalls::StartWith(devices)) {
        if (ServiceCalls::DiskPath(entry) == device)
            return entry.Index;
    }
    return -1;
}

// A request for a physical volume over the whole disk.
_CREATE_PV WholeDiskRequest(int disk)
{
    _CREATE_PV create{};
    create.HostDiskIndex = static_cast<UINT16>(disk);
    create.MetaDataAreaBytes = 1 << 20;
    create.MetaDataCopies = 1;
    create.LabelSector = 1;
    create.LVMMajorVer = 2;
    create.LVMMedVer = 3;
    create.DiskDevice = 1;
    // The place as a page shows the disk.
    _DISK_INFO info;
    if (QueryDiskInfo(disk, &info) == 0) {
        std::memcpy(create.ShownPlace.DiskName, info.DeviceName, sizeof(create.ShownPlace.DiskName));
        create.ShownPlace.DiskSectors = info.TotalSectorCount;
        create.ShownPlace.SectorCount = info.TotalSectorCount;
    }
    return create;
}

TEST(LVMManagerIntegration, WholeDiskPhysicalVolumeThroughTheManagerCompletes)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    BackendStop stop;
    box.ExportEnvironment();
    std::string blank = box.NewLoop(32ull << 20);
    int disk = StartWith({blank}, blank);
    ASSERT_GE(disk, 0);

    _CREATE_PV create = WholeDiskRequest(disk);
    // A whole disk is found by its disk alone: the partition index a request carries is not read.
    create.HostPartIndex = 3;
    _LVM_ID id{};
    UINT32 result = 0xFFFFFFFF;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    // The command re-attaches the disk while the manager's lock is held; a second take of the
    // lock would hang here for ever.
    std::thread worker([&] {
        INT32 length = sizeof(id);
        UINT32 answer = ServiceNodeCommand(CString16(u"/StorageCenter/LVMManager"), 3, CMD_LVM_CREATE_PV, &create,
                                           sizeof(create), &id, length);
        std::lock_guard<std::mutex> guard(lock);
        result = answer;
        finished = true;
        done.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!done.wait_for(guard, std::chrono::minutes(3), [&] { return finished; })) {
            ADD_FAILURE() << "the whole-disk pvcreate never returned";
            std::abort();
        }
    }
    worker.join();
    EXPECT_EQ(result, 0u);
    std::string uuid = Narrow(id.Chars);
    LvmSandbox::Result pvs = box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", blank});
    EXPECT_NE(pvs.out.find(uuid), std::string::npos) << pvs.out;
    FileSystem::IFileHandle* handle = nullptr;
    EXPECT_EQ(ServiceOpenNode(&handle, Wide("/PhysicalVolumes/" + uuid), 3), 0u);
    if (handle)
        handle->Release();
    EXPECT_EQ(_0(), 1u);
    CString16 none(u"");
    _20(none);
}

// A tool run cut by its deadline after the tool changed the group: the answer is the failure, and
// the model shows what the disk now holds.
TEST(LVMManagerIntegration, CutRunLeavesTheModelFollowingTheDisk)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    BackendStop stop;
    box.ExportEnvironment();
    std::string loop = box.NewLoop(32ull << 20);
    ASSERT_EQ(box.Lvm({"pvcreate", "-y", loop}).status, 0);
    ASSERT_EQ(box.Lvm({"vgcreate", "vgcut", loop}).status, 0);
    ServiceCalls::StartWith({loop});
    auto exists = [](const std::string& path) {
        FileSystem::IFileHandle* handle = nullptr;
        if (ServiceOpenNode(&handle, Wide(path), 3) != 0)
            return false;
        handle->Release();
        return true;
    };
    ASSERT_TRUE(exists("/VolumeGroups/vgcut"));

    // lvcreate does its work, then outlives the deadline.
    LauncherTest::StandInTools tools;
    tools.Add("lvcreate", "/sbin/lvm lvcreate \"$@\"\nsleep 60\n");
    struct Deadline {
        Deadline() { CLVMLauncherShell::SetToolTimeout(4000); }
        ~Deadline() { CLVMLauncherShell::SetToolTimeout(CLVMLauncherShell::kToolTimeoutMs); }
    } deadline;
    _CREATE_LV create;
    CString16::CopyString(create.VolumeGroup.Chars, 124, CString16(u"vgcut"));
    CString16::CopyString(create.Name.Chars, 124, CString16(u"cut"));
    create.Bytes = 8ull << 20;
    create.Type = LV_TYPE_SIMPLE;
    create.ShownSequenceNo = 1;  // as vgcreate wrote it
    create.ShownGroupID = GroupId(box, "vgcut");
    LoadPage("vgcut");
    _LVM_ID id{};
    INT32 length = sizeof(id);
    EXPECT_EQ(ServiceNodeCommand(CString16(u"/StorageCenter/LVMManager"), 3, CMD_LVM_CREATE_LV, &create, sizeof(create),
                                 &id, length),
              87u);
    ASSERT_EQ(box.Lvm({"lvs", "vgcut/cut"}).status, 0) << "the stand-in ran the real tool";
    EXPECT_TRUE(exists("/VolumeGroups/vgcut/LogicalVolumes/cut"));
}

// Tools that answer well but make nothing: a create whose new object is not there afterwards
// answers an error, never 0 with no id. The group gained a volume from outside since the disks
// were read, so the reading has more volumes than the model even without the new one.
TEST(LVMManagerIntegration, CreatesWhoseObjectIsNotFoundAfterwardsFail)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    BackendStop stop;
    box.ExportEnvironment();
    std::string blank = box.NewLoop(32ull << 20), orphan = box.NewLoop(32ull << 20), member = box.NewLoop(32ull << 20);
    auto labelled = box.Lvm({"pvcreate", "-y", orphan, member});
    ASSERT_EQ(labelled.status, 0) << labelled.err;
    ASSERT_EQ(box.Lvm({"vgcreate", "vgmade", member}).status, 0);
    int blankDisk = StartWith({blank, orphan, member}, blank);
    ASSERT_GE(blankDisk, 0);
    ASSERT_EQ(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "4m", "-n", "outside", "vgmade"}).status, 0);
    std::string orphanId = box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", orphan}).out;
    orphanId.erase(0, orphanId.find_first_not_of(" "));
    orphanId.erase(orphanId.find_last_not_of(" \n") + 1);

    // The page shows the group as the back end read it: before the outside volume (number 1), and
    // after it once read again (2).
    UINT32 shown = 1;
    const _LVM_ID groupId = GroupId(box, "vgmade");
    auto createLv = [&shown, &groupId](const char* name, _LVM_ID& id) {
        _CREATE_LV lv;
        CString16::CopyString(lv.VolumeGroup.Chars, 124, CString16(u"vgmade"));
        CString16::CopyString(lv.Name.Chars, 124, Wide(name));
        lv.Bytes = 4ull << 20;
        lv.Type = LV_TYPE_SIMPLE;
        lv.ShownSequenceNo = shown;
        lv.ShownGroupID = groupId;
        LoadPage("vgmade");
        return _106(&lv, &id);
    };
    {
        LauncherTest::StandInTools tools;
        for (const char* tool : {"vgcreate", "lvcreate"})
            tools.Add(tool, "echo 'Logical volume \"new\" created. Volume group successfully created'\n");
        // A label the back end reads afterwards, but another volume's: a copy of the member's, whose
        // group no longer agrees with the model's. Nothing is recorded at the disk asked for.
        tools.Add("pvcreate", "for last; do :; done\ndd if='" + member +
                                  "' of=\"$last\" bs=1M count=1 conv=notrunc,fsync status=none\necho created\n");
        struct Case {
            const char* name;
            std::function<UINT32(_LVM_ID&)> call;
        };
        const Case cases[] = {
            {"a whole-disk physical volume",
             [&](_LVM_ID& id) {
                 _CREATE_PV pv = WholeDiskRequest(blankDisk);
                 return _100(&pv, &id);
             }},
            {"a group",
             [&](_LVM_ID& id) {
                 _CREATE_VG vg;
                 CString16::CopyString(vg.Name.Chars, 124, CString16(u"vgnew"));
                 vg.BytesPerExtent = 4 << 20;
                 _LVM_ID member{};
                 CString16::CopyString(member.Chars, 39, Wide(orphanId));
                 vg.HostPhysicalVolumes = {member};
                 return _102(&vg, &id);
             }},
            {"a logical volume", [&](_LVM_ID& id) { return createLv("new", id); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            _LVM_ID id{};
            EXPECT_NE(c.call(id), 0u);
            EXPECT_EQ(Narrow(id.Chars), "");
        }
    }
    // The copied label goes, so that lvm2 sees one member again.
    ASSERT_EQ(box.Run({"dd", "if=/dev/zero", "of=" + blank, "bs=1M", "count=1", "conv=notrunc,fsync"}).status, 0);
    // The group changed outside since it was read, and the refusals left the model as it was: the
    // page's reload reads it again.
    ASSERT_GE(StartWith({blank, orphan, member}, blank), 0);
    shown = 2;
    // The real tool: the answer carries the new volume's id.
    _LVM_ID id{};
    ASSERT_EQ(createLv("made", id), 0u);
    std::string uuid = box.Lvm({"lvs", "--noheadings", "-o", "lv_uuid", "vgmade/made"}).out;
    EXPECT_NE(uuid.find(Narrow(id.Chars)), std::string::npos) << uuid;
    EXPECT_EQ(Narrow(id.Chars).size(), 38u);
}

class MountedVolume {
public:
    explicit MountedVolume(const std::string& source)
    {
        char directory[] = "/tmp/orbk-mount-XXXXXX";
        if (mkdtemp(directory))
            m_Dir = directory;
        m_Mounted = !m_Dir.empty() && mount(source.c_str(), m_Dir.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~MountedVolume()
    {
        if (m_Mounted)
            umount2(m_Dir.c_str(), MNT_DETACH);
        if (!m_Dir.empty())
            rmdir(m_Dir.c_str());
    }
    bool Mounted() const { return m_Mounted; }

private:
    std::string m_Dir;
    bool m_Mounted = false;
};

// A file system mounted from either name of the volume counts; a neighbour's does not.
TEST(LVMManagerIntegration, MountCheckSeesBothDeviceNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    CLVMManagerRAW* manager = new CLVMManagerRAW(nullptr);
    EXPECT_EQ(manager->CheckMount(u"tvg", u"lv2"), 0);
    struct Case {
        const char* source;
        const char16_t* group;
        const char16_t* volume;
    };
    const Case cases[] = {
        {"/dev/tvg/lv2", u"tvg", u"lv2"},
        {"/dev/mapper/tvg-lv2", u"tvg", u"lv2"},
        {"/dev/mapper/t--vg-lv--2", u"t-vg", u"lv-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        MountedVolume mounted(c.source);
        if (!mounted.Mounted())
            GTEST_SKIP() << "this sandbox cannot mount a tmpfs";
        EXPECT_EQ(manager->CheckMount(c.group, c.volume), 1);
        EXPECT_EQ(manager->CheckMount(c.group, u"lv"), 0);
        EXPECT_EQ(manager->CheckMount(c.group, u"lv22"), 0);
        EXPECT_EQ(manager->CheckMount(u"other", c.volume), 0);
    }
    EXPECT_EQ(manager->CheckMount(u"tvg", u"lv2"), 0);
    manager->Release();
}

// The mount table parser on a fixed text: sources compared exactly, escapes undone, and a block
// device matched by its number whatever name it was mounted under.
TEST(LVMHostPaths, MountInfoLines)
{
    const std::string table = "22 1 0:21 / /proc rw - proc proc rw\n"
                              "30 1 253:4 / /data rw,relatime shared:1 - ext4 /dev/dm-4 rw\n"
                              "31 1 0:40 / /mnt/a\\040b rw - tmpfs /dev/vg0/lv\\0401 rw\n"
                              "32 1 0:41 / /mnt/c rw - tmpfs /dev/mapper/vg--x-data rw\n"
                              "broken line\n";
    using LVMHostPaths::MountInfoHasVolume;
    EXPECT_EQ(MountInfoHasVolume(table, "vg0", "lv 1", 0), 1);
    EXPECT_EQ(MountInfoHasVolume(table, "vg0", "lv", 0), 0);
    EXPECT_EQ(MountInfoHasVolume(table, "vg-x", "data", 0), 1);
    EXPECT_EQ(MountInfoHasVolume(table, "vg", "x-data", 0), 0);
    EXPECT_EQ(MountInfoHasVolume(table, "vg1", "home", makedev(253, 4)), 1);
    EXPECT_EQ(MountInfoHasVolume(table, "vg1", "home", makedev(253, 5)), 0);
    EXPECT_EQ(LVMHostPaths::MapperPath("a-b", "c--d"), "/dev/mapper/a--b-c----d");
}

}  // namespace
