// Page data: writing "info1" and "info2" for a large machine (64 disks, 512 partitions, 1000
// logical volumes at scale 4) must cost time linear in its size, well under 50 ms at full size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Serializer2Records.h"

namespace {

// Forwards to the two-argument RecordTextSet for _LVM_NAME fields, taking the text from a
// u16string.
void SetText(_LVM_NAME& name, const std::u16string& text) { RecordTextSet(name, text.c_str()); }

// Appends i's decimal digits, each widened from ASCII, to the prefix. For example, Numbered(u"vg",
// 12) gives u"vg12".
std::u16string Numbered(const char16_t* prefix, size_t i)
{
    std::u16string text = prefix;
    for (char ch : std::to_string(i))
        text.push_back(static_cast<char16_t>(ch));
    return text;
}

// scale 4: 64 disks of 8 partitions, 10 groups of 100 logical volumes and 6 physical volumes.
struct Machine {
    _STORAGE_INFORMATION info;
    std::vector<_NORMAL_DISK> disks;
};

// Disks (16 × scale) and volumes per group (25 × scale) grow with scale. The 8 partitions per
// disk, 10 groups, 6 physical volumes per group and 4 orphans stay fixed. Scales 1, 2 and 4 give
// 16, 32 and 64 disks and 250, 500 and 1000 volumes.
Machine MakeMachine(size_t scale)
{
    Machine machine;
    _STORAGE_INFORMATION& info = machine.info;
    info.Major = 5;
    info.Minor = 6;
    info.Step = 1363;
    info.LVMVer.Buffer = {u'2', u'.', u'0', u'3', 0};
    info.Edition = {u'R', u'e', u'm', u'o', u't', u'e'};
    info.MountList.assign(kMountListUnits, 0);

    machine.disks.resize(16 * scale);
    for (size_t d = 0; d < machine.disks.size(); ++d) {
        _NORMAL_DISK& disk = machine.disks[d];
        disk.Info.TotalSectorCount = 1953525168;
        disk.Info.BytesPerSector = 512;
        RecordTextSet(disk.Info.DeviceName, 64, Numbered(u"/dev/sd", d).c_str());
        RecordTextSet(disk.Info.DeviceDesc, 256, u"ACME Disk 1000");
        disk.Parts.resize(8);
        for (size_t p = 0; p < disk.Parts.size(); ++p) {
            // Partition p starts at sector 2048 + p × 1048576, so p = 3 starts at 3147776.
            disk.Parts[p].StartSector = 2048 + p * 1048576;
            disk.Parts[p].Index = static_cast<UINT16>(p);
            RecordTextSet(disk.Parts[p].DeviceName, 256, Numbered(u"/dev/sdx", p).c_str());
        }
    }

    info.VGs.resize(10);
    for (size_t g = 0; g < info.VGs.size(); ++g) {
        _VG_TOTAL& group = info.VGs[g];
        SetText(group.Info.Name, Numbered(u"vg", g));
        group.Tags = {u't', u'a', u'g', 0};
        group.LVs.resize(25 * scale);
        for (size_t v = 0; v < group.LVs.size(); ++v) {
            _LV_TOTAL& volume = group.LVs[v];
            SetText(volume.Volume.BaseInfo.Name, Numbered(u"lv", v));
            _LV_INFO::_SEGMENT_INFO segment;
            segment.Info.Type = 1;
            segment.Instances.resize(1);
            SetText(segment.Instances[0].Name, u"pv0");
            // Every volume gets one segment of type 1 with a single instance named pv0, so the
            // export size per volume stays the same.
            volume.Volume.Segments = {segment};
        }
        group.PVs.resize(6);
        for (size_t p = 0; p < group.PVs.size(); ++p)
            SetText(group.PVs[p].Info.Name, Numbered(u"/dev/sdb", p));
    }
    info.OrphanPVs.resize(4);
    return machine;
}

// Rewrites the text in place in one pass up to the terminator. Because it runs inside the timed
// loop, its linear cost is part of what is measured.
void BracesToBrackets(char* text)
{
    for (; *text; ++text) {
        if (*text == '{')
            *text = '[';
        else if (*text == '}')
            *text = ']';
    }
}

void BM_PageDataExport(benchmark::State& state)
{
    // The machine is built once, outside the timing loop, so only the two exports, the rewrite and
    // the release are timed.
    Machine machine = MakeMachine(static_cast<size_t>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        char* info1 = nullptr;
        char* info2 = nullptr;
        benchmark::DoNotOptimize(Serializer2::Export(machine.info, sizeof(machine.info), info1));
        benchmark::DoNotOptimize(Serializer2::Export(machine.disks, sizeof(machine.disks), info2));
        BracesToBrackets(info1);
        BracesToBrackets(info2);
        // bytes keeps the combined length from the last iteration, which is reported as a counter.
        bytes = strlen(info1) + strlen(info2);
        Serializer::ReleaseExportString(info1);
        Serializer::ReleaseExportString(info2);
    }
    // N is the scale argument, so the O(N) fit is made over 1, 2 and 4.
    state.SetComplexityN(state.range(0));
    state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_PageDataExport)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
