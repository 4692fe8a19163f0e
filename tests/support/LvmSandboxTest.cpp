#include "LvmSandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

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

// The loop devices backed by the file, as losetup -j lists them ("/dev/loopN: ...").
static std::string DevicesOf(LvmSandbox& box, const std::string& file) { return box.Run({"losetup", "-j", file}).out; }

// The clean-up between test runs releases only sandboxes whose owner is gone: a run still going
// (this process) keeps its loop device and directory. Devices are told apart by their backing file,
// never by number: once released, a number may at once go to another test's device.
TEST(LvmSandboxIntegration, LeftoverReleaseSparesSandboxesOfLiveOwners)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string live = box.NewLoop(1ull << 20);
    std::string liveFile = box.Run({"losetup", "-l", "-n", "-O", "BACK-FILE", live}).out;
    ASSERT_FALSE(liveFile.empty());
    liveFile.erase(liveFile.find_last_not_of(" \n") + 1);

    // A sandbox left by a process that has ended: a number above the kernel's limit for process
    // ids, so no process started meanwhile can own it (a real ended child's id may be reused). It
    // lies in a directory of its own, handed to this run of the clean-up as its TMPDIR: a clean-up
    // run beside this test (another test run, this test in parallel) must not remove it first.
    char own[] = "/tmp/orbk-leftover-XXXXXX";
    ASSERT_NE(mkdtemp(own), nullptr);
    std::string dead = std::string(own) + "/orbk-sandbox-4194305-left";
    ASSERT_EQ(mkdir(dead.c_str(), 0700), 0);
    std::string image = dead + "/images.img";
    ASSERT_EQ(box.Run({"truncate", "-s", "1M", image}).status, 0);
    auto attached = box.Run({"losetup", "-f", "--show", image});
    ASSERT_EQ(attached.status, 0) << attached.err;

    auto released = box.Run(
        {"env", std::string("TMPDIR=") + own, "bash", std::string(ORBK_SOURCE_DIR) + "/scripts/release-sandbox-loops"});
    EXPECT_EQ(released.status, 0) << released.err;
    EXPECT_NE(DevicesOf(box, liveFile).find(live + ":"), std::string::npos) << box.Run({"losetup", "-a"}).out;
    // A device that something else holds open for a moment (a scan by a test beside this one) is
    // released when that ends: bounded wait for it.
    std::string left = DevicesOf(box, image);
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        usleep(100 * 1000);
        left = DevicesOf(box, image);
    }
    EXPECT_EQ(left, "");
    struct stat st {};
    EXPECT_EQ(stat(box.Dir().c_str(), &st), 0);
    EXPECT_NE(stat(dead.c_str(), &st), 0);

    // Whatever the outcome, the test's own devices go, and only they: a number listed a moment ago
    // may be another test's device by now.
    left = DevicesOf(box, image);
    for (size_t at = 0; at < left.size();) {
        size_t colon = left.find(':', at);
        if (colon == std::string::npos)
            break;
        LvmSandbox::DetachIfBackedBy(left.substr(at, colon - at), image);
        at = left.find('\n', colon);
        at = at == std::string::npos ? left.size() : at + 1;
    }
    box.Run({"rm", "-rf", own});
}

// Every sandbox meets device names that are prefixes of each other, as a busy machine hands them
// out: after the first, each device's name starts with the first's.
TEST(LvmSandboxIntegration, LaterDevicesExtendTheFirstDevicesName)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string first = box.NewLoop(1ull << 20);
    std::string second = box.NewLoop(1ull << 20, 4096);
    std::string third = box.NewLoop(1ull << 20);
    for (const std::string& later : {second, third}) {
        EXPECT_EQ(later.compare(0, first.size(), first), 0) << later;
        EXPECT_GT(later.size(), first.size()) << later;
    }
    EXPECT_NE(second, third);
    EXPECT_EQ(box.Run({"blockdev", "--getss", second}).out, "4096\n");
    EXPECT_NE(box.Run({"losetup", "-j", box.Dir() + "/images/disk1.img"}).out.find(second + ":"), std::string::npos);
}

// The partitions the kernel lists for the disk ("loop3p1").
static std::vector<std::string> KernelPartitions(const std::string& loop)
{
    const std::string name = loop.substr(loop.rfind('/') + 1);
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block/" + name, ec)) {
        if (entry.path().filename().string().rfind(name + "p", 0) == 0)
            found.push_back(entry.path().filename().string());
    }
    return found;
}

// A new disk of the sandbox with two partitions in the kernel's list; its name.
static std::string PartitionedDisk(LvmSandbox& box)
{
    const std::string loop = box.NewLoop(8ull << 20);
    if (box.Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", loop}, "label: dos\n2048,4096\n,\n").status == 0)
        box.AddPartitions(loop);
    return loop;
}

// The kernel keeps a partition that is open when its loop device goes, and hands it to the next
// device of that number. However a sandbox's disk is let go, its partitions go with it: free ones
// at once, one held open until after its sandbox has ended as soon as the next sandbox is made,
// and one held by a process that ends (an exit, or killed) once that process is gone.
TEST(LvmSandboxIntegration, ReleasedDisksLeaveNoPartitions)
{
    ORBK_REQUIRE_SANDBOX();
    enum class Holder { None, ClosedLater, ProcessExits, ProcessKilled };
    const struct {
        const char* name;
        Holder holder;
    } cases[] = {
        {"no partition held", Holder::None},
        {"a partition held past the sandbox's end", Holder::ClosedLater},
        {"a partition held by a process that exits", Holder::ProcessExits},
        {"a partition held by a process that is killed", Holder::ProcessKilled},
    };
    // Pass or fail, what the test made goes. The descriptor held on the device meanwhile keeps it
    // bound to its image, so that the number cannot go to another test's device before then.
    struct Pinned {
        std::string loop, image;
        int fd = -1;
        ~Pinned()
        {
            if (fd < 0)
                return;
            LvmSandbox::DetachIfBackedBy(loop, image);
            close(fd);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pinned pin;
        if (c.holder == Holder::None || c.holder == Holder::ClosedLater) {
            int held = -1;
            {
                LvmSandbox box;
                pin.loop = PartitionedDisk(box);
                pin.image = box.Dir() + "/images/disk0.img";
                pin.fd = open(pin.loop.c_str(), O_RDONLY | O_CLOEXEC);
                EXPECT_EQ(KernelPartitions(pin.loop).size(), 2u);
                if (c.holder == Holder::ClosedLater)
                    held = open((pin.loop + "p1").c_str(), O_RDONLY | O_CLOEXEC);
            }
            if (held >= 0) {
                close(held);
                LvmSandbox next;
            }
            EXPECT_EQ(KernelPartitions(pin.loop), std::vector<std::string>());
            continue;
        }
        int report[2], go[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            close(go[1]);
            {
                LvmSandbox box;
                const std::string loop = PartitionedDisk(box);
                const int held = open((loop + "p1").c_str(), O_RDONLY | O_CLOEXEC);
                const std::string line = loop + "\n" + box.Dir() + "/images/disk0.img\n";
                if (held < 0 || write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    _exit(1);
                close(report[1]);
                char byte;
                if (read(go[0], &byte, 1) != 1)
                    _exit(1);
                if (c.holder == Holder::ProcessKilled)
                    raise(SIGTERM);
            }
            std::exit(0);
        }
        close(report[1]);
        close(go[0]);
        std::string said;
        char buffer[512];
        for (ssize_t got; (got = read(report[0], buffer, sizeof(buffer))) > 0;)
            said.append(buffer, static_cast<size_t>(got));
        close(report[0]);
        const size_t newline = said.find('\n');
        if (newline != std::string::npos && said.back() == '\n') {
            pin.loop = said.substr(0, newline);
            pin.image = said.substr(newline + 1, said.size() - newline - 2);
            pin.fd = open(pin.loop.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_EQ(KernelPartitions(pin.loop).size(), 2u);
        }
        EXPECT_EQ(write(go[1], "x", 1), 1);
        close(go[1]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_GE(pin.fd, 0) << "the child made no disk: " << status;
        // Released by a process of its own once the holder is gone.
        std::vector<std::string> left = KernelPartitions(pin.loop);
        for (int i = 0; i < 300 && !left.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            left = KernelPartitions(pin.loop);
        }
        EXPECT_EQ(left, std::vector<std::string>());
    }
}
