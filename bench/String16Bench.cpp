// Appending to CString16 in a loop: the cost per append must stay flat as the text grows
// (compare the per-item time of 100k and 200k appends).
#include <benchmark/benchmark.h>

#include "String16.h"

static void BM_String16AppendText(benchmark::State& state)
{
    const int appends = static_cast<int>(state.range(0));
    for (auto _ : state) {
        CString16 s;
        for (int i = 0; i < appends; ++i)
            s += u"line of output\r\n";
        benchmark::DoNotOptimize(s.m_pData);
    }
    state.SetItemsProcessed(state.iterations() * appends);
}
BENCHMARK(BM_String16AppendText)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

static void BM_String16AppendUnit(benchmark::State& state)
{
    const int appends = static_cast<int>(state.range(0));
    for (auto _ : state) {
        CString16 s;
        for (int i = 0; i < appends; ++i)
            s += static_cast<CHAR16>(u'a' + i % 26);
        benchmark::DoNotOptimize(s.m_pData);
    }
    state.SetItemsProcessed(state.iterations() * appends);
}
BENCHMARK(BM_String16AppendUnit)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Appending while other allocations interleave, so the buffer cannot always grow where it stands.
static void BM_String16AppendInterleaved(benchmark::State& state)
{
    const int appends = static_cast<int>(state.range(0));
    for (auto _ : state) {
        CString16 s;
        CString16 other;
        for (int i = 0; i < appends; ++i) {
            s += u"line of output\r\n";
            other.Format(u"%d", i);
        }
        benchmark::DoNotOptimize(s.m_pData);
    }
    state.SetItemsProcessed(state.iterations() * appends);
}
BENCHMARK(BM_String16AppendInterleaved)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

static void BM_String16Format(benchmark::State& state)
{
    CString16 s;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Format(u"/Disks/Disk%d/Part%d %s %016llx", 3, 7, u"name", 0x1234ULL));
}
BENCHMARK(BM_String16Format);
