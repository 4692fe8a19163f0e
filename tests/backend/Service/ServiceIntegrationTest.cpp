// The numbered functions end to end on the real back-end: loop devices attached with _20 and
// read back with _1 and _2, listings and path tests through _11 and _19, and _0 racing calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LvmSandbox.h"
#include "ObjectService.h"
#include "QuillmoorService.h"
#include "ServiceCalls.h"
#include "../HostFS/HostTempTree.h"

namespace {

// Both ends are inclusive sectors, so sfdisk's start and size and _2's StartSector and LastSector
// can be compared directly.
struct Range {
    UINT64 first;
    UINT64 last;
    bool operator==(const Range& other) const { return first == other.first && last == other.last; }
};

// Partition ranges (first and last sector) as sfdisk reports them, in start order.
std::vector<Range> SfdiskRanges(LvmSandbox& sandbox, const std::string& loop)
{
    LvmSandbox::Result r = sandbox.Run({"sfdisk", "-J", loop});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Range> ranges;
    static const std::regex part("\"start\":\\s*([0-9]+),\\s*\"size\":\\s*([0-9]+)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), part); it != std::sregex_iterator(); ++it) {
        UINT64 start = std::stoull((*it)[1]);
        // The last sector is the start plus the size minus one: start 2048 with size 40960 (20 MiB
        // of 512-byte sectors) gives 2048 to 43007.
        ranges.push_back({start, start + std::stoull((*it)[2]) - 1});
    }
    // Sorting by start puts these ranges in the same order as Partitions gives, so the two vectors
    // can be compared with ==.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    return ranges;
}

using ServiceCalls::DeviceName;
using ServiceCalls::Disks;

std::vector<Range> Partitions(UINT16 disk, UINT32* answer)
{
    _ENUM_PART request;
    request.HostDiskIndex = disk;
    _ENUM_PART::_RETURN reply;
    PrepareReply(request, reply, 16);
    *answer = _2(&request, &reply);
    std::vector<Range> ranges;
    for (UINT16 i = 0; i < reply.CountOfEntry; ++i)
        ranges.push_back({reply.Entries[i].StartSector, reply.Entries[i].LastSector});
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    return ranges;
}

class ServiceIntegration : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The back-end lets go of the loop devices before the sandbox detaches them.
        EXPECT_EQ(_0(), 1u);
        CString16 none(u"");
        // An empty list leaves no extra devices for the next test's start.
        _20(none);
    }
};

TEST_F(ServiceIntegration, AttachedLoopsFollowTheMachinesDisksWithTheirPartitions)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    std::string mbr = sandbox.NewLoop(64ull << 20);
    std::string gpt = sandbox.NewLoop(64ull << 20);
    // The dos disk gets two partitions and the gpt disk three, which are the counts checked below.
    ASSERT_EQ(sandbox.Run({"sfdisk", "-q", mbr}, "label: dos\n2048,20MiB,83\n,16MiB,8e\n").status, 0);
    ASSERT_EQ(sandbox.Run({"sfdisk", "-q", gpt}, "label: gpt\n,8MiB\n,24MiB\n,4MiB\n").status, 0);
    sandbox.AddPartitions(mbr);
    sandbox.AddPartitions(gpt);

    EXPECT_EQ(_0(), 1u);
    EXPECT_EQ(_0(), 1u);  // twice is harmless
    // The path that does not exist is not listed: only two disks beyond the machine's own are
    // expected.
    CString16 list = Wide(mbr + "," + gpt + ",/dev/orbk-no-such-device,");
    EXPECT_EQ(_20(list), 0u);
    FileSystem::IFileHandle* center = nullptr;
    EXPECT_EQ(ServiceOpenNode(&center, CString16(u"/StorageCenter"), 3), 2u) << "_20 must not start the back-end";

    std::vector<_DISK_INFO> disks = Disks();
    ASSERT_GE(disks.size(), 2u);
    // own is the number of the machine's disks; the two loops come last.
    size_t own = disks.size() - 2;
    // The machine's own disks first, in name order, then the extra devices in their order.
    for (size_t i = 0; i < own; ++i) {
        EXPECT_EQ(DeviceName(disks[i]).find("/dev/loop"), std::string::npos);
        if (i > 0) {
            EXPECT_LT(DeviceName(disks[i - 1]), DeviceName(disks[i]));
        }
    }
    EXPECT_EQ(DeviceName(disks[own]), mbr);
    EXPECT_EQ(DeviceName(disks[own + 1]), gpt);

    for (size_t k = own; k < disks.size(); ++k) {
        UINT32 answer = 0;
        std::vector<Range> listed = Partitions(disks[k].Index, &answer);
        EXPECT_EQ(answer, 0u) << DeviceName(disks[k]);
        std::vector<Range> expected = SfdiskRanges(sandbox, DeviceName(disks[k]));
        EXPECT_EQ(expected.size(), k == own ? 2u : 3u);
        EXPECT_EQ(listed.size(), expected.size()) << DeviceName(disks[k]);
        EXPECT_TRUE(listed == expected) << DeviceName(disks[k]);
    }

    // Partitions asked for past the last one.
    _ENUM_PART request;
    request.HostDiskIndex = disks[own].Index;
    _ENUM_PART::_RETURN reply;
    PrepareReply(request, reply, 4);
    // The dos disk has two partitions, so StartIndex 2 is past the end: the answer is 1168, no
    // entries come back, and TotalCount still says 2.
    request.StartIndex = 2;
    EXPECT_EQ(_2(&request, &reply), 1168u);
    EXPECT_EQ(reply.CountOfEntry, 0);
    EXPECT_EQ(reply.TotalCount, 2);

    // A stop and the next call rebuild everything from scratch, with the same disks.
    EXPECT_EQ(_0(), 1u);
    std::vector<_DISK_INFO> again = Disks();
    ASSERT_EQ(again.size(), disks.size());
    // The device list given to _20 outlasts the stop, so the gpt loop is back in the same place.
    EXPECT_EQ(DeviceName(again[own + 1]), gpt);
}

TEST_F(ServiceIntegration, ListingsAndPathTestsThroughTheNumberedFunctions)
{
    HostTempTree tree;
    // The listing has 25 entries: 23 files, the UTF-8 name and the dangling link. In batches of 10
    // they come as 10, 10 and 5.
    for (int i = 0; i < 23; ++i)
        tree.File("entry-" + std::to_string(i));
    tree.File("\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5");  // UTF-8 name
    tree.Link("dangling", tree / "gone");

    _ENUM_PATH request;
    RecordTextSet(request.Path, 256, Wide(tree.Path() + "/*"));
    // The quoted "0" with its terminator (4 bytes) starts a new listing; each reply's handle then
    // carries the listing on.
    std::memcpy(request.Handle, "\"0\"", 4);
    _ENUM_PATH::_RETURN reply;
    std::vector<UINT32> batches;
    for (int i = 0; i < 3; ++i) {
        PrepareReply(request, reply, 10);
        ASSERT_EQ(_11(&request, &reply), 0u);
        batches.push_back(reply.CountInEntries);
        std::memcpy(request.Handle, reply.Handle, sizeof(request.Handle));
    }
    EXPECT_EQ(batches, (std::vector<UINT32>{10, 10, 5}));
    PrepareReply(request, reply, 10);
    EXPECT_EQ(_11(&request, &reply), 6u);  // closed with the short batch
    // A handle the back end never gave out (17 characters and a terminator) gets the same answer 6
    // as a closed one.
    std::memcpy(request.Handle, "\"123456789ABCDEF\"", 18);
    EXPECT_EQ(_11(&request, &reply), 6u);

    std::string marker = tree / "ran";
    struct Case {
        std::string path;
        UINT32 kind;
    } cases[] = {
        {tree.Path(), 2},
        {tree / "entry-1", 1},
        {tree / "missing", 0},
        {tree / "a'b", 0},
        {tree / "$(touch " + marker + ")", 0},
    };
    // _19 gives 2 for a directory, 1 for a file and 0 for a missing path. Names holding a quote or
    // $( ) are checked as plain names, with no shell.
    for (const Case& c : cases) {
        CString16 path = Wide(c.path);
        UINT32 kind = 99;
        EXPECT_EQ(_19(path, &kind), 0u);
        EXPECT_EQ(kind, c.kind) << c.path;
    }
    // The marker file is absent, so the $( ) text was never run as a command.
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

using ServiceRaceIntegration = ServiceIntegration;

TEST_F(ServiceRaceIntegration, StopRacesRunningCalls)
{
    // With a sandbox a loop device joins the machine's disks, so every start attaches something.
    std::unique_ptr<LvmSandbox> sandbox;
    // An empty skip reason means loop devices can be made here; without one, the test races the
    // machine's disks alone.
    if (LvmSandbox::SkipReason().empty()) {
        sandbox = std::make_unique<LvmSandbox>();
        std::string loop = sandbox->NewLoop(16ull << 20);
        sandbox->Run({"sfdisk", "-q", loop}, "label: dos\n,8MiB,83\n");
        CString16 list = Wide(loop + ",");
        _20(list);
    }
    HostTempTree tree;
    tree.File("a");
    tree.File("b");

    std::atomic<bool> done(false);
    std::atomic<int> calls(0), wrong(0);
    std::vector<std::thread> callers;
    // Four callers list disks and partitions; the odd ones also list the tree one entry at a time.
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            while (!done.load()) {
                std::vector<_DISK_INFO> disks = Disks();
                for (const _DISK_INFO& disk : disks) {
                    UINT32 answer = 0;
                    Partitions(disk.Index, &answer);
                    // 0 and 1168 are the two answers a partition listing gave above; any other
                    // answer counts as wrong.
                    if (answer != 0 && answer != 1168)
                        ++wrong;
                }
                if (t % 2) {
                    _ENUM_PATH request;
                    RecordTextSet(request.Path, 256, Wide(tree.Path() + "/*"));
                    std::memcpy(request.Handle, "\"0\"", 4);
                    _ENUM_PATH::_RETURN reply;
                    PrepareReply(request, reply, 1);
                    if (_11(&request, &reply) != 0 || reply.CountInEntries != 1)
                        ++wrong;
                }
                ++calls;
            }
        });
    }
    // Twenty-five stops, 20 ms apart, land while the callers are mid-call, so many calls must
    // start the back-end again.
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(_0(), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done.store(true);
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong.load(), 0);
    // A positive count shows the callers ran, so zero wrong answers means something.
    EXPECT_GT(calls.load(), 0);
}

}  // namespace
