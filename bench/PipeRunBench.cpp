// The shell runner's cost must grow linearly with the output it collects.
#include <benchmark/benchmark.h>

#include <string>

#include "PipeRun.h"
#include "String16.h"

static void BM_PipeRunExCollectSeq(benchmark::State& state)
{
    // "seq 1 N" prints N lines, so the collected output grows with N. The command is widened one
    // ASCII char at a time.
    std::string narrow = "seq 1 " + std::to_string(state.range(0));
    std::u16string command(narrow.begin(), narrow.end());
    for (auto _ : state) {
        CString16 output;
        UINT32 result = PipeRunEx(output, 60000, command.c_str(), nullptr, nullptr);
        benchmark::DoNotOptimize(result);
        // Observing the result and the output's buffer keeps the call and its collection from
        // being optimised away.
        benchmark::DoNotOptimize(output.m_pData);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PipeRunExCollectSeq)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

namespace {
// Adds one to the long behind pContext on each call and always returns 0.
int CountLines(void* pContext, CString16&, char*)
{
    ++*static_cast<long*>(pContext);
    return 0;
}
}  // namespace

// With a receiver the output is kept current line by line.
static void BM_PipeRunExReceiverSeq(benchmark::State& state)
{
    std::string narrow = "seq 1 " + std::to_string(state.range(0));
    std::u16string command(narrow.begin(), narrow.end());
    for (auto _ : state) {
        CString16 output;
        long lines = 0;
        // The counter starts at 0 in every iteration, and the output string is still passed along
        // with the receiver.
        benchmark::DoNotOptimize(PipeRunEx(output, 60000, command.c_str(), CountLines, &lines));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PipeRunExReceiverSeq)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
