// Discovery of LVM on about twenty places (whole disks and MBR and GPT partitions, three groups):
// the back-end's start over the sandbox's loop devices, side by side with `lvm fullreport` over
// the same devices. Needs root and loop devices; run by hand.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "LvmSandbox.h"
#include "QuillmoorService.h"
#include "String16.h"

namespace {

// Devices is built once and holds the sandbox, the whole loop devices and the setup error; a
// non-empty Error makes both benchmarks skip instead of running.
struct Devices {
    std::unique_ptr<LvmSandbox> Box;
    // Disks gets only the ten whole loop devices (six bare, two MBR, two GPT); partitions go only
    // into the local places list.
    std::vector<std::string> Disks;
    std::string Error;

    Devices()
    {
        // When a skip reason is given, Box stays null and Disks stays empty.
        Error = LvmSandbox::SkipReason();
        if (!Error.empty())
            return;
        try {
            Box = std::make_unique<LvmSandbox>();
            Box->ExportEnvironment();
            const uint64_t MiB = 1ull << 20;
            std::vector<std::string> places;
            for (int i = 0; i < 6; ++i) {
                // Each of the six bare 24 MiB loops is used whole as a physical volume.
                Disks.push_back(Box->NewLoop(24 * MiB));
                places.push_back(Disks.back());
            }
            for (int i = 0; i < 2; ++i) {
                std::string disk = Box->NewLoop(64 * MiB);
                // Three 16 MiB partitions from sector 2048 fit in the 64 MiB disk; AddPartitions
                // runs before the disk + "p" + number names are used.
                Box->Run({"sfdisk", "-q", disk}, "label: dos\n2048,16MiB,8e\n,16MiB,8e\n,16MiB,8e\n");
                Box->AddPartitions(disk);
                Disks.push_back(disk);
                for (int p = 1; p <= 3; ++p)
                    places.push_back(disk + "p" + std::to_string(p));
            }
            for (int i = 0; i < 2; ++i) {
                std::string disk = Box->NewLoop(80 * MiB);
                // The 80 MiB disk leaves room beyond its four 16 MiB partitions for the GPT tables
                // at both ends.
                Box->Run({"sfdisk", "-q", disk}, "label: gpt\n,16MiB\n,16MiB\n,16MiB\n,16MiB\n");
                Box->AddPartitions(disk);
                Disks.push_back(disk);
                for (int p = 1; p <= 4; ++p)
                    places.push_back(disk + "p" + std::to_string(p));
            }
            // places now holds 6 + 2·3 + 2·4 = 20 devices, and a single pvcreate covers them all.
            std::vector<std::string> create = {"pvcreate", "-y"};
            create.insert(create.end(), places.begin(), places.end());
            Box->Lvm(create);
            const char* groups[] = {"bench0", "bench1", "bench2"};
            for (int g = 0; g < 3; ++g) {
                std::vector<std::string> vg = {"vgcreate", groups[g]};
                // Devices are dealt round robin, index i going to group i % 3, so bench0 and
                // bench1 get seven each and bench2 gets six.
                for (size_t i = g; i < places.size(); i += 3)
                    vg.push_back(places[i]);
                Box->Lvm(vg);
                // Each group gets four 8 MiB volumes, twelve in all, created inactive and without
                // zeroing.
                for (int v = 0; v < 4; ++v)
                    Box->Lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "lv" + std::to_string(v), groups[g]});
            }
        } catch (const std::exception& error) {
            // A throw can leave setup half done, but Error is set, so both benchmarks skip.
            Error = error.what();
        }
    }
    // Runs at static destruction, after every benchmark; Box is destroyed after this body.
    ~Devices()
    {
        _0();
        CString16 none(u"");
        _20(none);
    }
};

// The static is built on the first call, before the first benchmark's timed loop, so setup is
// never timed.
Devices& Shared()
{
    static Devices devices;
    return devices;
}

void BM_BackendDiscovery(benchmark::State& state)
{
    Devices& devices = Shared();
    if (!devices.Error.empty()) {
        state.SkipWithError(devices.Error.c_str());
        return;
    }
    // The list is comma-joined with a trailing comma, as in "disk1,disk2,…,disk10,".
    std::string list;
    for (const auto& disk : devices.Disks)
        list += disk + ",";
    // Every timed pass repeats the whole _0, _20, _1 sequence, so each pass starts from the same
    // calls.
    for (auto _ : state) {
        _0();
        CString16 text;
        text.FromUTF8(list.c_str());
        _20(text);
        _ENUM_DISK request;
        _ENUM_DISK::_RETURN reply;
        PrepareReply(request, reply, 64);
        benchmark::DoNotOptimize(_1(&request, &reply));
    }
    // _0 is called once more after the loop.
    _0();
}
// Wall-clock time is reported rather than the thread's CPU time.
BENCHMARK(BM_BackendDiscovery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LvmFullreport(benchmark::State& state)
{
    Devices& devices = Shared();
    if (!devices.Error.empty()) {
        state.SkipWithError(devices.Error.c_str());
        return;
    }
    for (auto _ : state) {
        // fullreport runs as a separate process, so only real time captures its cost.
        LvmSandbox::Result result = devices.Box->Lvm({"fullreport", "--reportformat", "json"});
        // Using the output's size keeps the call and its result from being dropped.
        benchmark::DoNotOptimize(result.out.size());
    }
}
BENCHMARK(BM_LvmFullreport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
