#include "LvmSandbox.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(LvmSandboxIntegration, RealPvcreateIsSeenOnlyInsideTheSandbox)
{
    ORBK_REQUIRE_SANDBOX();
    std::string loop;
    std::string dir;
    {
        LvmSandbox box;
        dir = box.Dir();
        loop = box.NewLoop(16ull << 20);

        auto created = box.Lvm({"pvcreate", "-y", loop});
        ASSERT_EQ(created.status, 0) << created.err;
        EXPECT_NE(created.out.find("created"), std::string::npos) << created.out;

        auto pvs = box.Lvm({"pvs", "--reportformat", "json", "-o", "pv_name,pv_size", "--units", "b"});
        ASSERT_EQ(pvs.status, 0) << pvs.err;
        EXPECT_NE(pvs.out.find("\"pv_name\":\"" + loop + "\""), std::string::npos) << pvs.out;

        // Activation is off: nothing here may need device-mapper.
        auto vg = box.Lvm({"vgcreate", "orbktestvg", loop});
        ASSERT_EQ(vg.status, 0) << vg.err;
        auto lv = box.Lvm({"lvcreate", "-an", "-Zn", "-L", "4m", "-n", "lv0", "orbktestvg"});
        ASSERT_EQ(lv.status, 0) << lv.err;
        auto lvs = box.Lvm({"lvs", "--reportformat", "json", "-o", "lv_name,lv_size", "--units", "b", "--nosuffix"});
        EXPECT_NE(lvs.out.find("\"lv_size\":\"4194304\""), std::string::npos) << lvs.out;
    }
    // Pass or fail, the loop device and the directory are gone.
    auto list = LvmSandbox().Run({"losetup", "-a"});
    EXPECT_EQ(list.out.find(dir), std::string::npos) << list.out;
    struct stat st {};
    EXPECT_NE(stat(dir.c_str(), &st), 0);
}

TEST(LvmSandboxIntegration, FourKibSectorsAndPartitions)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string loop = box.NewLoop(32ull << 20, 4096);
    auto ss = box.Run({"blockdev", "--getss", loop});
    EXPECT_EQ(ss.out, "4096\n");

    auto table = box.Run({"sfdisk", "--no-reread", "--no-tell-kernel", loop}, "label: dos\n,2M\n,\n");
    ASSERT_EQ(table.status, 0) << table.err;
    box.AddPartitions(loop);
    struct stat st {};
    EXPECT_EQ(stat((loop + "p2").c_str(), &st), 0);
    auto pv = box.Lvm({"pvcreate", "-y", loop + "p2"});
    EXPECT_EQ(pv.status, 0) << pv.err;
}

// The clean-up between test runs releases only sandboxes whose owner is gone: a run still going
// (this process) keeps its loop device and directory.
TEST(LvmSandboxIntegration, LeftoverReleaseSparesSandboxesOfLiveOwners)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string live = box.NewLoop(1ull << 20);

    // A sandbox left by a process that has ended.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    std::string dead = "/tmp/orbk-sandbox-" + std::to_string(child) + "-left";
    ASSERT_EQ(mkdir(dead.c_str(), 0700), 0);
    std::string image = dead + "/images.img";
    ASSERT_EQ(box.Run({"truncate", "-s", "1M", image}).status, 0);
    auto attached = box.Run({"losetup", "-f", "--show", image});
    ASSERT_EQ(attached.status, 0) << attached.err;
    std::string deadLoop = attached.out.substr(0, attached.out.find('\n'));

    auto released = box.Run({"bash", std::string(ORBK_SOURCE_DIR) + "/scripts/release-sandbox-loops"});
    EXPECT_EQ(released.status, 0) << released.err;
    auto list = box.Run({"losetup", "-l", "-n", "-O", "NAME"});
    EXPECT_NE(list.out.find(live + "\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find(deadLoop + "\n"), std::string::npos) << list.out;
    struct stat st {};
    EXPECT_EQ(stat(box.Dir().c_str(), &st), 0);
    EXPECT_NE(stat(dead.c_str(), &st), 0);

    // Whatever the outcome, the test's own devices go.
    if (list.out.find(deadLoop + "\n") != std::string::npos)
        box.Run({"losetup", "-d", deadLoop});
    box.Run({"rm", "-rf", dead});
}
