// The storage methods end to end: request texts as the front end sends them, through the method
// table's handlers, the real back end and lvm2 on loop devices of the sandbox; the results checked
// with the lvm tools and blkid. A service the back end does not offer yet (50) skips its test.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../backend/LVM/LvmTextBuilder.h"
#include "FrontEndBodies.h"
#include "LvmSandbox.h"
#include "MethodCall.h"
#include "QuillmoorService.h"
#include "ServerProcess.h"
#include "StorageSnapshot.h"

using namespace frontend;
using namespace methodcall;
using orbktest::Trim;

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The identifier text inside a "_100"/"_102"/"_106" reply {code,{units}}.
std::u16string ReplyId(const std::string& reply)
{
    std::u16string id;
    size_t at = reply.find(",{");
    if (at == std::string::npos)
        return id;
    for (const char* p = reply.c_str() + at + 2; *p && *p != '}';) {
        unsigned long unit = strtoul(p, const_cast<char**>(&p), 10);
        if (!unit)
            break;
        id.push_back(char16_t(unit));
        if (*p == ',')
            ++p;
    }
    return id;
}

size_t FilesIn(const std::string& dir)
{
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

class StorageIntegration : public ::testing::Test {
protected:
    std::unique_ptr<LvmSandbox> m_Sandbox;
    std::string m_BackupDir;
    CString16 m_OldPath;
    BOOL m_bOldBackup = 0;

    void SetUp() override
    {
        ORBK_REQUIRE_SANDBOX();
        m_Sandbox = std::make_unique<LvmSandbox>();
        m_Sandbox->ExportEnvironment();
        m_BackupDir = m_Sandbox->Dir() + "/server-backups";  // not lvm's own backup folder
        mkdir(m_BackupDir.c_str(), 0700);
        m_OldPath = g_Config.BackupPath;
        m_bOldBackup = g_Config.Backup.load();
        g_Config.BackupPath = Wide(m_BackupDir).c_str();
        g_Config.Backup = 0;
    }
    void TearDown() override
    {
        // The back end lets go of the loop devices before the sandbox detaches them.
        _0();
        CString16 none(u"");
        _20(none);
        g_Config.BackupPath = m_OldPath;
        g_Config.Backup = m_bOldBackup;
    }
    void Attach(const std::string& list)
    {
        _0();
        CString16 devices(Wide(list + ",").c_str());
        _20(devices);
    }
    // The back end's index of a disk by its device path.
    int DiskIndex(const std::string& device)
    {
        _ENUM_DISK request;
        _ENUM_DISK::_RETURN reply;
        PrepareReply(request, reply, 64);
        _1(&request, &reply);
        for (UINT16 i = 0; i < reply.CountOfEntry; ++i) {
            std::u16string name(reply.Entries[i].DeviceName);
            if (name == Wide(device))
                return reply.Entries[i].Index;
        }
        return -1;
    }
    std::string Lvm(const std::vector<std::string>& argv) { return Trim(m_Sandbox->Lvm(argv).out); }
};

#define SKIP_WHEN_NOT_OFFERED(reply)                                                                                   \
    do {                                                                                                               \
        if ((reply) == "50" || (reply).rfind("{50,", 0) == 0)                                                          \
            GTEST_SKIP() << "the back end does not offer this service yet";                                            \
    } while (0)

}  // namespace

TEST_F(StorageIntegration, VolumesGroupsRenamesAndBackupsThroughTheMethods)
{
    const unsigned long long size = 64ull << 20;
    std::string a = m_Sandbox->NewLoop(size);
    std::string b = m_Sandbox->NewLoop(size);
    Attach(a + "," + b);
    int diskA = DiskIndex(a), diskB = DiskIndex(b);
    ASSERT_GE(diskA, 0);
    ASSERT_GE(diskB, 0);

    // "_100" on a whole disk, then pvs.
    const unsigned long long sectors = size / 512;
    std::string created =
        WithLength("_100", CreatePV(diskA, 0, true, size, 0, Place(Wide(a), sectors, 0, sectors))).Body;
    SKIP_WHEN_NOT_OFFERED(created);
    ASSERT_EQ(created.rfind("{0,", 0), 0u) << created;
    EXPECT_EQ(Lvm({"pvs", "--noheadings", "-o", "pv_name", a}), a);
    std::u16string pvA = ReplyId(created);
    EXPECT_EQ(Wide(Lvm({"pvs", "--noheadings", "-o", "pv_uuid", a})), pvA);
    std::u16string pvB =
        ReplyId(WithLength("_100", CreatePV(diskB, 0, true, size, 0, Place(Wide(b), sectors, 0, sectors))).Body);

    // "_102" with the switch off writes no backup file; a rename with it on writes one.
    std::string group = WithLength("_102", CreateVG(u"orbkvg", pvA)).Body;
    // Every change below is sent as from one page loaded after vgcreate (sequence number 1): each
    // follows only changes of our own.
    ASSERT_EQ(group.rfind("{0,", 0), 0u) << group;
    // The page loads: its data shows the group at that number.
    std::vector<_VG_TOTAL> shown;
    ASSERT_EQ(GetVGInfo(&shown), 0u);
    EXPECT_EQ(Lvm({"vgs", "--noheadings", "-o", "vg_name", "orbkvg"}), "orbkvg");
    EXPECT_EQ(FilesIn(m_BackupDir), 0u);
    g_Config.Backup = 1;
    const std::u16string groupId = ReplyId(group);
    EXPECT_EQ(WithLength("_112", ShownGroup(Shown(RenameVG(u"orbkvg", u"orbkdata"), 1), groupId)).Body, "0");
    EXPECT_EQ(Lvm({"vgs", "--noheadings", "-o", "vg_name", "orbkdata"}), "orbkdata");
    EXPECT_EQ(FilesIn(m_BackupDir), 1u);
    g_Config.Backup = 0;
    EXPECT_EQ(WithLength("_104", Shown(ChangePV(ReplyId(group), pvB), 1)).Body, "0");
    EXPECT_EQ(Lvm({"pvs", "--noheadings", "-o", "vg_name", b}), "orbkdata");

    // A volume, renamed.
    // This kernel has no device-mapper: the volume is made inactive, its start not cleared.
    // lvm2 keeps the group's id through the rename: the page's queue names the id it showed.
    std::string volume =
        WithLength("_106",
                   ShownGroup(ShownVolume(Shown(CreateLV(u"orbkdata", u"lv0", 8ull << 20, false), 1), u""), groupId))
            .Body;
    ASSERT_EQ(volume.rfind("{0,", 0), 0u) << volume.substr(0, 12);
    // The page's queue carries the id its creation answered.
    const std::u16string made = ReplyId(volume);
    EXPECT_EQ(WithLength("_113", ShownVolume(Shown(RenameLV(u"orbkdata", u"lv0", u"lv1"), 1), made)).Body, "0");
    EXPECT_EQ(Lvm({"lvs", "--noheadings", "-o", "lv_name", "orbkdata"}), "lv1");

    // "_111" backs the group up into a file and restores the volume deleted after it.
    std::string file = m_BackupDir + "/manual.backup";
    EXPECT_EQ(WithLength("_111", ShownGroup(ShownVolumes(Shown(BackupVG(1, u"orbkdata", Wide(file)), 1), {}), groupId))
                  .Body,
              "0");
    EXPECT_NE(orbktest::ReadFile(file).find("orbkdata"), std::string::npos);
    EXPECT_EQ(WithLength("_107", ShownVolume(Shown(DeleteLV(u"orbkdata", u"lv1"), 1), made)).Body, "0");
    EXPECT_EQ(Lvm({"lvs", "--noheadings", "-o", "lv_name", "orbkdata"}), "");
    // The page loaded before the volume was made: it showed the group with none.
    EXPECT_EQ(WithLength("_111", ShownVolumes(Shown(BackupVG(0, u"orbkdata", Wide(file)), 1), {})).Body, "0");
    EXPECT_EQ(Lvm({"lvs", "--noheadings", "-o", "lv_name", "orbkdata"}), "lv1");
}

// A group may hold more volumes than a request's other lists: the page's restore of its own backup
// names every one of 1001 volumes, and runs. (lvm2 cannot make that many quickly here: the volumes
// are written into the group's text and laid out by vgcfgrestore.)
TEST_F(StorageIntegration, ThePagesRestoreOfAGroupOfAThousandAndOneVolumesRuns)
{
    const std::string a = m_Sandbox->NewLoop(320ull << 20);
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", "-y", "--metadatasize", "4m", a}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-s", "256k", "orbkmany", a}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "lv0", "orbkmany"}).status, 0);
    const std::string text = m_Sandbox->Dir() + "/orbkmany.vg";
    ASSERT_EQ(m_Sandbox->Lvm({"vgcfgbackup", "-f", text, "orbkmany"}).status, 0);
    std::string group = orbktest::ReadFile(text), records;
    for (int i = 1; i <= 1000; ++i)
        records += "lv" + std::to_string(i) + " {\nid = \"" + LvmTest::Id(i) +
                   "\"\nstatus = [\"READ\", \"WRITE\", \"VISIBLE\"]\nflags = []\nsegment_count = 1\nsegment1 {\n" +
                   LvmTest::Linear("pv0", static_cast<unsigned long long>(i), 1) + "}\n}\n";
    const size_t end = group.rfind("\t}\n\n}");
    ASSERT_NE(end, std::string::npos) << group;
    group.insert(end, records);
    std::ofstream(text, std::ios::trunc) << group;
    ASSERT_EQ(m_Sandbox->Lvm({"vgcfgrestore", "-f", text, "orbkmany"}).status, 0);

    Attach(a);
    std::vector<_VG_TOTAL> loaded;
    ASSERT_EQ(GetVGInfo(&loaded), 0u);
    const unsigned seq = std::stoul(Lvm({"vgs", "--noheadings", "-o", "vg_seqno", "orbkmany"}));
    const std::u16string groupId = Wide(Lvm({"vgs", "--noheadings", "-o", "vg_uuid", "orbkmany"}));
    std::vector<std::pair<std::u16string, unsigned long long>> volumes;
    std::stringstream listed(
        Lvm({"lvs", "-a", "--noheadings", "--units", "b", "--nosuffix", "-o", "lv_uuid,lv_size", "orbkmany"}));
    for (std::string id, bytes; listed >> id >> bytes;)
        volumes.emplace_back(Wide(id), std::stoull(bytes));
    ASSERT_EQ(volumes.size(), 1001u);

    const std::string file = m_BackupDir + "/orbkmany.backup";
    ASSERT_EQ(
        WithLength("_111", ShownGroup(ShownVolumes(Shown(BackupVG(1, u"orbkmany", Wide(file)), seq), {}), groupId))
            .Body,
        "0");
    EXPECT_EQ(WithLength("_111", ShownSizedVolumes(Shown(BackupVG(0, u"orbkmany", Wide(file)), seq), volumes)).Body,
              "0");
    EXPECT_EQ(std::stoul(Lvm({"vgs", "--noheadings", "-o", "lv_count", "orbkmany"})), 1001u);
    EXPECT_GT(std::stoul(Lvm({"vgs", "--noheadings", "-o", "vg_seqno", "orbkmany"})), seq);
}

TEST_F(StorageIntegration, FormatRunsMkfsAndRefusesAnythingElse)
{
    std::string loop = m_Sandbox->NewLoop(32ull << 20);
    // The volume path the front end sends, "/dev/<group>/<volume>", leads to the loop device.
    std::string group = "orbk-fmt-" + std::to_string(getpid());
    std::string dir = "/dev/" + group;
    mkdir(dir.c_str(), 0700);
    std::string volume = dir + "/lv0";
    ASSERT_EQ(symlink(loop.c_str(), volume.c_str()), 0);
    struct Cleanup {
        std::string volume, dir;
        ~Cleanup()
        {
            unlink(volume.c_str());
            rmdir(dir.c_str());
        }
    } cleanup{volume, dir};

    // A command that smuggles a second one in is refused and nothing runs.
    std::string marker = m_Sandbox->Dir() + "/touched";
    std::string smuggled[] = {
        WithLength("_114", Format(u"echo y|mkfs.ext4;touch " + Wide(marker), Wide(volume))).Body,
        WithLength("_114", Format(u"echo y|mkfs.ext4", Wide(volume + ";touch " + marker))).Body,
    };
    for (const std::string& reply : smuggled)
        EXPECT_EQ(reply, "{87,0,0,0,0}");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(access(marker.c_str(), F_OK), 0);

    std::string started = WithLength("_114", Format(u"echo y|mkfs.ext4", Wide(volume))).Body;
    SKIP_WHEN_NOT_OFFERED(started);
    if (started == "{87,0,0,0,0}")
        GTEST_SKIP() << "mkfs.ext4 is not among the back end's file-system types";
    ASSERT_EQ(started.rfind("{0,", 0), 0u) << started;
    std::string task = started.substr(3, started.find(',', 3) - 3);
    std::string progress;
    for (int i = 0; i < 600; ++i) {
        progress = WithLength("_116", TaskProgress(std::stoi(task))).Body;
        if (progress.rfind("{0,", 0) != 0 || progress.size() < 5 || progress.substr(progress.size() - 5) == ",100}")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(progress, "{0," + task + ",0,1,100}");
    EXPECT_EQ(Trim(m_Sandbox->Run({"blkid", "-p", "-o", "value", "-s", "TYPE", loop}).out), "ext4");
    // The task is gone once its end has been seen.
    EXPECT_EQ(WithLength("_116", TaskProgress(std::stoi(task))).Body.rfind("{2,", 0), 0u);
}
