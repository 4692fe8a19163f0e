// Text codec: writing and reading long vectors must cost time linear in the text (two sizes each;
// the reported complexity should come out O(N)).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Serializer2Record.h"
#include "Serializer2SharedRecords.h"

// A listing entry of the usual shape: an identifier row, a number and a unit vector.
struct _BENCH_ENTRY {
    _LVM_ID Id;
    UINT64 Bytes{};
    std::vector<CHAR16> Tags;
};

// Lists Id, Bytes and Tags as the record's members for Serializer2, so each entry is written and
// read as those three fields.
SERIALIZER2_DECLARE_RECORD(_BENCH_ENTRY)
SERIALIZER2_RECORD_MEMBERS(_BENCH_ENTRY, &r.Id, &r.Bytes, &r.Tags)
SERIALIZER2_DEFINE_RECORD(_BENCH_ENTRY)

namespace {

// Each value is i times a fixed odd multiplier, truncated to unsigned int. i = 1 gives 2654435761,
// and i = 2 gives 5308871522 − 4294967296 = 1013904226.
std::vector<unsigned int> MakeNumbers(size_t count)
{
    std::vector<unsigned int> numbers(count);
    for (size_t i = 0; i < count; ++i)
        numbers[i] = static_cast<unsigned int>(i * 2654435761u);
    return numbers;
}

std::vector<_BENCH_ENTRY> MakeEntries(size_t count)
{
    std::vector<_BENCH_ENTRY> entries(count);
    for (size_t i = 0; i < count; ++i) {
        // The 38 letters start at 'A' + i and cycle through the alphabet, so entry 0 starts "ABC",
        // entry 1 starts "BCD", and after 'Z' the letters wrap back to 'A'.
        for (int c = 0; c < 38; ++c)
            entries[i].Id.Chars[c] = static_cast<CHAR16>(u'A' + (i + c) % 26);
        // Bytes is i × 4194304, so entry 3 holds 12582912.
        entries[i].Bytes = i * 4194304ull;
        entries[i].Tags = {u't', u'a', u'g', 0};
    }
    return entries;
}

// Copies the exported text and releases the original, giving an empty string when Export leaves
// text null.
template <typename V> std::string ExportText(V& vector)
{
    char* text = nullptr;
    Serializer2::Export(vector, sizeof(vector), text);
    std::string result = text ? text : "";
    Serializer::ReleaseExportString(text);
    return result;
}

void BM_SerializerExportNumbers(benchmark::State& state)
{
    std::vector<unsigned int> numbers = MakeNumbers(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        char* text = nullptr;
        benchmark::DoNotOptimize(Serializer2::Export(numbers, sizeof(numbers), text));
        // The text is released inside the loop, so each iteration times one full allocation and
        // its release.
        Serializer::ReleaseExportString(text);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SerializerExportNumbers)->Arg(50000)->Arg(100000)->Complexity(benchmark::oN);

void BM_SerializerExportRecords(benchmark::State& state)
{
    std::vector<_BENCH_ENTRY> entries = MakeEntries(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        char* text = nullptr;
        benchmark::DoNotOptimize(Serializer2::Export(entries, sizeof(entries), text));
        Serializer::ReleaseExportString(text);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SerializerExportRecords)->Arg(5000)->Arg(10000)->Complexity(benchmark::oN);

void BM_SerializerImportNumbers(benchmark::State& state)
{
    std::vector<unsigned int> numbers = MakeNumbers(static_cast<size_t>(state.range(0)));
    // The text is exported once, before timing starts, so only the import is measured.
    std::string text = ExportText(numbers);
    for (auto _ : state) {
        std::vector<unsigned int> read;
        // The cursor is reset to the text's start on every iteration, so each import reads the
        // whole text into a fresh, empty vector.
        char* cursor = text.data();
        benchmark::DoNotOptimize(Serializer2::Import(read, sizeof(read), cursor));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SerializerImportNumbers)->Arg(50000)->Arg(100000)->Complexity(benchmark::oN);

void BM_SerializerImportRecords(benchmark::State& state)
{
    std::vector<_BENCH_ENTRY> entries = MakeEntries(static_cast<size_t>(state.range(0)));
    std::string text = ExportText(entries);
    for (auto _ : state) {
        std::vector<_BENCH_ENTRY> read;
        char* cursor = text.data();
        benchmark::DoNotOptimize(Serializer2::Import(read, sizeof(read), cursor));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SerializerImportRecords)->Arg(5000)->Arg(10000)->Complexity(benchmark::oN);

}  // namespace
