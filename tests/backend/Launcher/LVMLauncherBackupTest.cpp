// The backup's own folder for the tool: out of reach of whoever may write to the target's folder,
// and read and removed without following a link put in its place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "../HostFS/HostTempTree.h"
#include "LVM/LVMBackupFile.h"
#include "LauncherTestSupport.h"

using namespace LauncherTest;
using LVM_META::CBackupWorkFolder;

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A backup request for group vg0 into the folder.
_BR_VG BackupOfVg0(const std::string& folder)
{
    _BR_VG request{};
    request.Backup = 1;
    CString16::CopyString(request.VolumeGroup.Chars, 124, CString16(u"vg0"));
    CString16::CopyString(request.Path, 256, LauncherTest::Wide(folder + "/vg0.backup"));
    return request;
}

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

// The stand-in tool writes the backup, then does what a local user who can write to the target's
// folder would: every folder there, and the folder the tool was told to write into, is moved away
// and a link to the sentinel folder put in its place. TMPDIR names a folder of ours inside one that
// anybody may write to: it is no private place, whatever its own mode.
TEST(LVMLauncherBackup, TheToolsFolderIsPrivateAndNoLinkInItsPlaceIsFollowed)
{
    HostTempTree tree;
    const std::string open = tree.Directory("open");
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string temporary = open + "/tmp";
    ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
    ScopedEnvironment environment("TMPDIR", temporary);
    const std::string target = tree.Directory("target");
    const std::string sentinel = tree.Directory("sentinel");
    std::ofstream(sentinel + "/keep") << "kept\n";
    const std::string record = tree / "record";
    StandInTools tools;
    tools.Add("sync", "exit 0\n");
    tools.Add("vgcfgbackup", "f=\nwhile [ $# -gt 1 ]; do [ \"$1\" = -f ] && f=$2; shift; done\nd=${f%/*}\n"
                             "stat -c '%a %u' \"$d\" > '" + record + ".mode'\n"
                             "printf '%s' \"$d\" > '" + record + "'\n"
                             "echo 'vg0 { }' > \"$f\"\n"
                             "for w in '" + target + "'/.* '" + target + "'/* \"$d\"; do\n"
                             "  [ -d \"$w\" ] && [ ! -L \"$w\" ] && case ${w##*/} in .|..) ;; *)\n"
                             "    mv \"$w\" \"$w.away\" && ln -s '" + sentinel + "' \"$w\";; esac\n"
                             "done\n"
                             "echo 'Volume group \"vg0\" successfully backed up.'\n");
    CLVMLauncherShell launcher;
    Group group("vg0");
    UnreadGroupsPass unread;
    _BR_VG request = BackupOfVg0(target);

    EXPECT_EQ(launcher.BackupVolumeGroup(&group.Config, &request), 0u);
    const std::string work = Slurp(record);
    ASSERT_FALSE(work.empty()) << "the tool did not run";
    // Whatever happens, the stand-in's links and moved folders go with the test.
    struct Cleanup {
        std::string Work;
        ~Cleanup()
        {
            unlink(Work.c_str());
            std::error_code ignored;
            std::filesystem::remove_all(Work + ".away", ignored);
        }
    } cleanup{work};

    EXPECT_EQ(Slurp(target + "/vg0.backup"), "vg0 { }\n");
    EXPECT_EQ(Entries(sentinel), std::set<std::string>{"keep"}) << "nothing written or removed through a link";
    EXPECT_EQ(Slurp(sentinel + "/keep"), "kept\n");
    EXPECT_EQ(Entries(target), std::set<std::string>{"vg0.backup"});
    EXPECT_NE(work.rfind(target + "/", 0), 0u) << work << " lies in the target's folder";
    EXPECT_EQ(Slurp(record + ".mode"), "700 " + std::to_string(geteuid()) + "\n");
    // No folder above it lets anybody else swap a folder of the path: each owned by us or root,
    // and writable by nobody else unless sticky.
    EXPECT_NE(work.rfind(open + "/", 0), 0u) << work;
    for (std::string above = work.substr(0, work.rfind('/'));; above = above.substr(0, above.rfind('/'))) {
        struct stat parent;
        ASSERT_EQ(lstat(above.empty() ? "/" : above.c_str(), &parent), 0) << above;
        EXPECT_TRUE(S_ISDIR(parent.st_mode)) << above;
        EXPECT_TRUE(parent.st_uid == geteuid() || parent.st_uid == 0) << above;
        EXPECT_TRUE((parent.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (parent.st_mode & S_ISVTX) != 0) << above;
        if (above.empty())
            break;
    }
    // The tool's folder, moved away, was emptied through its descriptor; the link in its place
    // was left alone.
    EXPECT_TRUE(Entries(work + ".away").empty());
    struct stat link;
    EXPECT_EQ(lstat(work.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
}

// Whoever may write where the target's folder lies replaces that folder by a link to the sentinel
// folder while the tool runs: the backup lands nowhere and the answer says so.
TEST(LVMLauncherBackup, ATargetFolderReplacedAfterTheOpenGetsNothingWrittenThroughIt)
{
    HostTempTree tree;
    const std::string target = tree.Directory("target");
    const std::string sentinel = tree.Directory("sentinel");
    std::ofstream(sentinel + "/keep") << "kept\n";
    StandInTools tools;
    tools.Add("sync", "exit 0\n");
    tools.Add("vgcfgbackup", "while [ $# -gt 1 ]; do [ \"$1\" = -f ] && f=$2; shift; done\n"
                             "echo 'vg0 { }' > \"$f\"\n"
                             "mv '" + target + "' '" + target + ".away' && ln -s '" + sentinel + "' '" + target + "'\n"
                             "echo 'Volume group \"vg0\" successfully backed up.'\n");
    CLVMLauncherShell launcher;
    Group group("vg0");
    UnreadGroupsPass unread;
    _BR_VG request = BackupOfVg0(target);

    EXPECT_NE(launcher.BackupVolumeGroup(&group.Config, &request), 0u);
    struct stat link;
    ASSERT_EQ(lstat(target.c_str(), &link), 0);
    ASSERT_TRUE(S_ISLNK(link.st_mode)) << "the tool did not run";
    EXPECT_EQ(Entries(sentinel), std::set<std::string>{"keep"}) << "nothing written through the link";
    EXPECT_EQ(Slurp(sentinel + "/keep"), "kept\n");
    EXPECT_TRUE(Entries(target + ".away").empty());
}

}  // namespace

namespace {

// A target whose folder is itself a link to another folder: refused before the tool runs, and
// nothing is written where the link leads.
TEST(LVMLauncherBackup, ATargetFolderThatIsALinkIsRefusedBeforeTheToolRuns)
{
    HostTempTree tree;
    const std::string sentinel = tree.Directory("sentinel");
    std::ofstream(sentinel + "/keep") << "kept\n";
    const std::string target = tree / "target";
    ASSERT_EQ(symlink(sentinel.c_str(), target.c_str()), 0);
    const std::string ran = tree / "ran";
    StandInTools tools;
    tools.Add("sync", "exit 0\n");
    tools.Add("vgcfgbackup", "while [ $# -gt 1 ]; do [ \"$1\" = -f ] && f=$2; shift; done\n"
                             "touch '" + ran + "'\necho 'vg0 { }' > \"$f\"\n"
                             "echo 'Volume group \"vg0\" successfully backed up.'\n");
    CLVMLauncherShell launcher;
    Group group("vg0");
    UnreadGroupsPass unread;
    _BR_VG request = BackupOfVg0(target);

    EXPECT_EQ(launcher.BackupVolumeGroup(&group.Config, &request), 87u);
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the tool ran";
    EXPECT_EQ(Entries(sentinel), std::set<std::string>{"keep"});
    EXPECT_EQ(Slurp(sentinel + "/keep"), "kept\n");
}

// TMPDIR names a private folder: the tool's folder is made there, unless the path goes through a
// link (whoever made the link decides where it leads).
TEST(LVMLauncherBackup, TmpdirReachedThroughALinkIsNotUsed)
{
    PrivateRunFolder folder;
    if (folder.Path().empty())
        GTEST_SKIP() << "no private folder of ours in /run";
    const std::string base = folder.Path();
    const std::string real = base + "/real", link = base + "/link";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    {
        ScopedEnvironment environment("TMPDIR", real);
        CBackupWorkFolder work;
        EXPECT_EQ(work.Path().rfind(real + "/", 0), 0u) << work.Path();
    }
    ScopedEnvironment environment("TMPDIR", link);
    CBackupWorkFolder work;
    ASSERT_FALSE(work.Path().empty());
    EXPECT_NE(work.Path().rfind(link + "/", 0), 0u) << work.Path();
    EXPECT_TRUE(Entries(real).empty());
}

// The copy a restore hands the tool can be read by the server's user alone.
TEST(LVMLauncherBackup, TheRestoresPrivateCopyIsReadableByTheOwnerAlone)
{
    HostTempTree tree;
    const std::string record = tree / "mode";
    StandInTools tools;
    tools.Add("vgchange", "exit 0\n");
    tools.Add("vgcfgrestore", "while [ $# -gt 1 ]; do [ \"$1\" = -f ] && f=$2; shift; done\n"
                              "stat -c '%a' \"$f\" > '" + record + "'\n"
                              "echo '  Restored volume group vg0.'\n");
    CLVMLauncherShell launcher;
    EXPECT_EQ(launcher.RestoreVolumeGroup(u"vg0", "vg0 {\n}\n", {}, NoMembers()), 0u);
    EXPECT_EQ(Slurp(record), "600\n");
}

}  // namespace
