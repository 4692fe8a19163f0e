// One round of the services behind the page data (stop, devices, disks and partitions, groups with
// their volumes, orphans, lvm version, mkfs types, mounts) on a sandbox of loop devices, side by
// side with one "lvm fullreport" over the same devices. Goal: the round takes no longer.
// BM_PageDataRoundBesideFullReport runs the two in turn in one loop, so that both see the same
// machine, and reports their medians and the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LvmSandbox.h"
#include "QuillmoorService.h"
#include "String16.h"

namespace {

// One set of loop devices serves all three benchmarks. There are ten 32 MiB loops, plus two 64 MiB
// loops each cut into four 12 MiB partitions of type 8e. Members lists the eight partitions first
// (0–3 on the first disk, 4–7 on the second) and then the ten loops at 8–17. bench0 takes 0–3,
// bench1 takes 4, 5, 8 and 9, and bench2 takes 10–13. That leaves 6, 7 and 14–17 as six physical
// volumes in no group.
struct Machine {
    LvmSandbox Box;
    std::vector<std::string> Devices;
    // Empty when setup worked. Otherwise it holds a failure text, and GetMachine turns that into a
    // skip.
    std::string Error;

    Machine()
    {
        const uint64_t MiB = 1ull << 20;
        for (int i = 0; i < 10; ++i)
            Devices.push_back(Box.NewLoop(32 * MiB));
        for (int i = 0; i < 2; ++i) {
            std::string disk = Box.NewLoop(64 * MiB);
            if (Box.Run({"sfdisk", "-q", disk}, "label: dos\n,12MiB,8e\n,12MiB,8e\n,12MiB,8e\n,12MiB,8e\n").status != 0)
                Error = "sfdisk failed";
            Box.AddPartitions(disk);
            Devices.push_back(disk);
            for (int p = 1; p <= 4; ++p)
                Members.push_back(disk + "p" + std::to_string(p));
        }
        for (int i = 0; i < 10; ++i)
            Members.push_back(Devices[i]);
        std::vector<std::string> create = {"pvcreate", "-y"};
        create.insert(create.end(), Members.begin(), Members.end());
        Check(Box.Lvm(create));
        Check(Box.Lvm({"vgcreate", "bench0", Members[0], Members[1], Members[2], Members[3]}));
        Check(Box.Lvm({"vgcreate", "bench1", Members[4], Members[5], Members[8], Members[9]}));
        Check(Box.Lvm({"vgcreate", "bench2", Members[10], Members[11], Members[12], Members[13]}));
        for (const char* group : {"bench0", "bench1", "bench2"}) {
            for (int v = 0; v < 4; ++v)
                Check(Box.Lvm({"lvcreate", "-an", "-Zn", "-L", "4m", "-n", "lv" + std::to_string(v), group}));
        }
        Box.ExportEnvironment();
        // List holds the twelve whole devices, not their partitions, each followed by a comma, as
        // in "a,b,...,". PageDataRound passes it on as one wide string.
        for (const std::string& device : Devices)
            List += device + ",";
    }
    ~Machine() { _0(); }

    // Keeps only the first failing command's err, so the skip message names the earliest lvm
    // failure rather than a later consequence of it.
    void Check(const LvmSandbox::Result& result)
    {
        if (result.status != 0 && Error.empty())
            Error = result.err;
    }

    std::vector<std::string> Members;
    std::string List;
};

// The skip reason is checked on every call, before the static is reached, so without a sandbox no
// Machine is ever built. Otherwise the Machine is built once, by whichever benchmark runs first,
// and the later ones reuse the same devices.
Machine* GetMachine(benchmark::State& state)
{
    std::string reason = LvmSandbox::SkipReason();
    if (!reason.empty()) {
        state.SkipWithError(reason.c_str());
        return nullptr;
    }
    static std::unique_ptr<Machine> machine(new Machine());
    if (!machine->Error.empty()) {
        state.SkipWithError(machine->Error.c_str());
        return nullptr;
    }
    return machine.get();
}

// Makes the calls in a fixed order, sizing each reply with PrepareReply. The per-disk and
// per-group calls repeat once for each entry returned, so the cost of a round grows with the
// devices and groups that are found.
void PageDataRound(const std::string& list)
{
    _0();
    CString16 devices(list.c_str());
    _20(devices);
    _ENUM_DISK disks;
    _ENUM_DISK::_RETURN diskReply;
    PrepareReply(disks, diskReply, 64);
    _1(&disks, &diskReply);
    for (UINT16 d = 0; d < diskReply.CountOfEntry; ++d) {
        _ENUM_PART parts;
        parts.HostDiskIndex = diskReply.Entries[d].Index;
        _ENUM_PART::_RETURN partReply;
        PrepareReply(parts, partReply, 16);
        _2(&parts, &partReply);
    }
    _ENUM_LVM_NAME groups;
    _ENUM_LVM_NAME::_RETURN groupReply;
    PrepareReply(groups, groupReply, 32);
    _3(&groups, &groupReply);
    for (UINT16 g = 0; g < groupReply.CountOfEntry; ++g) {
        _VG_INFO info;
        _4(groupReply.Entries[g].Chars, &info);
        _ENUM_VG_VOLUME request;
        request.Name = groupReply.Entries[g];
        _ENUM_VG_VOLUME::_PV_RETURN pvs;
        PrepareReply(request, pvs, 32);
        _5(&request, &pvs);
        // The volume call reuses the same request with StartIndex 0 and Count 0xFFFF, so it starts
        // at the first volume and allows up to 0xFFFF of them.
        request.StartIndex = 0;
        request.Count = 0xFFFF;
        _LV_STRUCT lvs{};
        // The first call goes out with a zeroed _LV_STRUCT. When it returns 122, its BufferSize
        // sizes a buffer, which stays alive through the second call.
        if (_7(&request, &lvs) == 122) {
            std::vector<UINT8> buffer(lvs.BufferSize);
            lvs.Buffer = buffer.data();
            _7(&request, &lvs);
        }
    }
    _ENUM_DISK orphans;
    _ENUM_VG_VOLUME::_PV_RETURN orphanReply;
    PrepareReply(orphans, orphanReply, 64);
    _6(&orphans, &orphanReply);
    _GET_LVM_VER version;
    PrepareReply(version, 64);
    _16(nullptr, &version);
    _GET_LVM_VER types;
    PrepareReply(types, 1024);
    _18(nullptr, &types);
    UINT32 capacity = 2048;
    std::vector<CHAR16> mounts(capacity);
    _23(&capacity, mounts.data());
}

void BM_PageDataServicesRound(benchmark::State& state)
{
    Machine* machine = GetMachine(state);
    if (!machine)
        return;
    for (auto _ : state)
        PageDataRound(machine->List);
}
// UseRealTime reports wall time, so time spent waiting on other processes counts as well as this
// thread's CPU time.
BENCHMARK(BM_PageDataServicesRound)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void BM_PageDataLvmFullReport(benchmark::State& state)
{
    Machine* machine = GetMachine(state);
    if (!machine)
        return;
    for (auto _ : state) {
        LvmSandbox::Result result = machine->Box.Lvm({"fullreport", "--reportformat", "json"});
        benchmark::DoNotOptimize(result.out);
    }
}
BENCHMARK(BM_PageDataLvmFullReport)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// Takes the vector by value so the caller's samples are not reordered. An even count averages the
// two middle values: {3, 1, 4, 2} sorts to 1 2 3 4 and gives (2 + 3) / 2 = 2.5. An empty vector
// gives 0.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_PageDataRoundBesideFullReport(benchmark::State& state)
{
    Machine* machine = GetMachine(state);
    if (!machine)
        return;
    using Clock = std::chrono::steady_clock;
    std::vector<double> rounds, reports;
    for (auto _ : state) {
        // Turn about, so that neither always runs just after the other.
        const bool roundFirst = rounds.size() % 2 == 0;
        double round = 0, report = 0;
        for (int turn = 0; turn < 2; ++turn) {
            auto start = Clock::now();
            // On even iterations turn 0 runs the round and turn 1 runs fullreport. On odd
            // iterations the two swap.
            if ((turn == 0) == roundFirst) {
                PageDataRound(machine->List);
                round = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            } else {
                LvmSandbox::Result result = machine->Box.Lvm({"fullreport", "--reportformat", "json"});
                benchmark::DoNotOptimize(result.out);
                report = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
        }
        rounds.push_back(round);
        reports.push_back(report);
        // Only the round's time is handed to the framework, in seconds (12.5 ms becomes 0.0125).
        // Under UseManualTime the reported time therefore leaves the fullreport out.
        state.SetIterationTime(round / 1000);
    }
    const double round = Median(rounds), report = Median(reports);
    state.counters["round_ms"] = round;
    state.counters["fullreport_ms"] = report;
    // A ratio below 1 means the round's median is faster than fullreport's. The ratio is 0 when
    // the report median is 0.
    state.counters["ratio"] = report > 0 ? round / report : 0;
}
BENCHMARK(BM_PageDataRoundBesideFullReport)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(10.0);

}  // namespace
