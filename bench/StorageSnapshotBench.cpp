// The page data against the lvm tools on the same devices: one rebuild of the storage snapshot
// (what "/index.html" after a quiet spell costs before "/js/dynamic.js" is complete; the update
// check off) beside one `lvm fullreport --reportformat json`. Needs root and loop devices. Run by
// hand:
//   build/bench/orbk_bench --benchmark_filter=Snapshot
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "LvmSandbox.h"
#include "PreHeader.h"
#include "QuillmoorService.h"
#include "StorageSnapshot.h"

namespace {

// A GPT disk with two partitions, an MBR disk with a logical partition, a whole-disk physical
// volume, a group of two logical volumes and an orphan physical volume.
struct Fixture {
    LvmSandbox sandbox;
    _HTTP_SERVER_CONFIG config;
    bool ready = false;

    Fixture()
    {
        if (!LvmSandbox::SkipReason().empty())
            return;
        sandbox.ExportEnvironment();
        std::string gpt = sandbox.NewLoop(64ull << 20);
        std::string mbr = sandbox.NewLoop(64ull << 20);
        std::string whole = sandbox.NewLoop(32ull << 20);
        sandbox.Run({"sfdisk", "-q", gpt}, "label: gpt\n,16MiB\n,24MiB\n");
        sandbox.Run({"sfdisk", "-q", mbr}, "label: dos\n,16MiB,83\n,,5\n,20MiB,8e\n");
        sandbox.AddPartitions(gpt);
        sandbox.AddPartitions(mbr);
        sandbox.Lvm({"pvcreate", "-q", gpt + "p1", whole, mbr + "p5"});
        sandbox.Lvm({"vgcreate", "-q", "benchvg", gpt + "p1", whole});
        sandbox.Lvm({"lvcreate", "-q", "-an", "-Zn", "-L", "8M", "-n", "lv0", "benchvg"});
        ready = sandbox.Lvm({"lvcreate", "-q", "-an", "-Zn", "-L", "8M", "-n", "lv1", "benchvg"}).status == 0;
        config.AttachDevices = {CString16(gpt.c_str()), CString16(mbr.c_str()), CString16(whole.c_str())};
    }
    ~Fixture()
    {
        // The back end lets go of the loop devices before the sandbox detaches them.
        _0();
        CString16 none(u"");
        _20(none);
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_SnapshotRebuild(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no sandbox");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        char* text = nullptr;
        GatherStorageInformation(text, &f.config);
        bytes = text ? strlen(text) : 0;
        free(text);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SnapshotRebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_SnapshotLvmFullreport(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no sandbox");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state)
        bytes = f.sandbox.Lvm({"fullreport", "--reportformat", "json"}).out.size();
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SnapshotLvmFullreport)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
