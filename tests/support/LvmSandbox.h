// Test fixture for everything that touches disks: sparse images in a private directory,
// loop devices that are always detached, and a private lvm2 configuration that sees only them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

class LvmSandbox {
public:
    struct Result {
        int status = -1;  // exit status, or -1 when the program could not run or was killed
        std::string out;
        std::string err;
    };

    LvmSandbox();
    ~LvmSandbox();
    LvmSandbox(const LvmSandbox&) = delete;
    LvmSandbox& operator=(const LvmSandbox&) = delete;

    // Empty when root, loop devices and the lvm2 tools are present; otherwise why tests must skip.
    static std::string SkipReason();

    const std::string& Dir() const { return m_dir; }
    // The private LVM_SYSTEM_DIR holding lvm.conf.
    std::string SystemDir() const { return m_dir + "/lvm"; }
    const std::vector<std::string>& Loops() const { return m_loops; }

    // A sparse file of the given size inside the sandbox directory.
    std::string CreateImage(const std::string& name, uint64_t bytes);
    // Attaches an image to a free loop device ("/dev/loopN") and admits it to the lvm filter. After
    // the first, every device's name starts with the first's ("/dev/loop3", then "/dev/loop30").
    std::string AttachLoop(const std::string& image, unsigned sectorSize = 512);
    // CreateImage + AttachLoop.
    std::string NewLoop(uint64_t bytes, unsigned sectorSize = 512);
    // An exact copy of one of this sandbox's devices: its image copied byte for byte (what the
    // device's cache holds written first) to a new image, attached to a new loop device.
    std::string CopyLoop(const std::string& loop);
    // Creates the pN devices of a table written on a loop device (the kernel does not parse tables).
    void AddPartitions(const std::string& loop);
    // Drops the kernel's partitions of one of this sandbox's devices, then detaches it; a number
    // that has gone to another device meanwhile is left alone. The kernel keeps a partition that is
    // open: such a device stays bound until it is let go, then goes with its partitions when a
    // sandbox is next made or ended, or as this process ends.
    void DetachLoop(const std::string& loop);
    // Drops the partitions of the loop device and detaches it, only while it is bound to the image;
    // whether it did.
    static bool DetachIfBackedBy(const std::string& loop, const std::string& image);
    // Runs letGo before the sandbox releases its devices, for whatever holds them open (a back end
    // under test) to let go of them first.
    void BeforeRelease(std::function<void()> letGo);

    // Runs a program (no shell) with the sandbox's lvm environment.
    Result Run(const std::vector<std::string>& argv, const std::string& input = std::string()) const;
    // Runs an lvm2 command, e.g. Lvm({"pvcreate", "/dev/loop3"}).
    Result Lvm(const std::vector<std::string>& argv) const;
    // Runs a program (no shell, no sandbox needed); a bare name is looked up in the sbin and bin
    // folders.
    static Result RunTool(std::vector<std::string> argv);
    // Gives this host lvm2's system id `id` (through lvmlocal.conf): lvm2 then changes only groups
    // without one or with this one.
    void SetSystemID(const std::string& id);
    // Points this process's LVM_SYSTEM_DIR at the sandbox, for code under test that runs the tools itself.
    void ExportEnvironment() const;
    // Changes one letter of the group's metadata text in the first MiB of the device (a physical
    // volume the group wrote it on), so that the text's checksum no longer holds; whether it did.
    static bool TearMetadataText(const std::string& device, const std::string& group);
    // Makes the group on a and b (1 MiB extents) with a 4 MiB volume "data" on a, then gives a and
    // b copies of sequence number 21 that differ: two restores of the group's backup edited to
    // sequence 20, the second without the volume, a's first MiB written back between them. a's
    // copy holds the volume, b's does not. Empty when done, else what failed.
    std::string MakeDifferingCopies(const std::string& group, const std::string& a, const std::string& b) const;

private:
    void WriteConfig() const;

    std::string m_dir;
    std::vector<std::string> m_loops;
    std::vector<std::string> m_images;  // the file behind each of m_loops
    // The device and inode of each image: a number may go to another device, an inode does not.
    std::vector<std::pair<dev_t, ino_t>> m_files;
    std::function<void()> m_beforeRelease;
    unsigned m_base = 0;  // the number of the first device attached, 0 before
    std::string m_systemId;  // the host's lvm2 system id, none when empty
};

// Skips the current test, saying why, when the machine cannot host a sandbox.
#define ORBK_REQUIRE_SANDBOX()                                                                                         \
    do {                                                                                                               \
        std::string orbkSkipReason_ = LvmSandbox::SkipReason();                                                        \
        if (!orbkSkipReason_.empty())                                                                                  \
            GTEST_SKIP() << orbkSkipReason_;                                                                           \
    } while (0)
