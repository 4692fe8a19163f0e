// Parsing LVM metadata text: a group of a few thousand logical volumes (about 1 MiB of text at
// the top of the range) should cost time linear in the text's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "LVM/InfNode.h"
#include "LVM/LVMConfiguration.h"
#include "LVM/LVMText.h"

namespace {

// Zero-padded to six digits, Id(7) ends in "-000007"; distinct n below a million give distinct ids
// of the same length.
std::string Id(int n)
{
    char text[64];
    std::snprintf(text, sizeof(text), "AAAAAA-AAAA-AAAA-AAAA-AAAA-AAAA-%06d", n);
    return text;
}

// Builds a group with four physical volumes and the given number of logical volumes, in metadata
// text form.
std::string GroupText(int volumes)
{
    // The group takes Id(0), the physical volumes Id(1)–Id(4), and the logical volumes Id(100)
    // upward, so no two ids collide.
    std::string text = "vgbench {\n\tid = \"" + Id(0) +
                       "\"\n\tseqno = 9\n\tformat = \"lvm2\"\n"
                       "\tstatus = [\"RESIZEABLE\", \"READ\", \"WRITE\"]\n\tflags = []\n\textent_size = 8192\n"
                       "\tmax_lv = 0\n\tmax_pv = 0\n\tmetadata_copies = 0\n\n\tphysical_volumes {\n";
    for (int p = 0; p < 4; ++p)
        text += "\t\tpv" + std::to_string(p) + " {\n\t\t\tid = \"" + Id(1 + p) +
                "\"\n\t\t\tdevice = \"/dev/sdx\"\t# Hint only\n\t\t\tstatus = [\"ALLOCATABLE\"]\n\t\t\tflags = []\n"
                "\t\t\tdev_size = 209715200\n\t\t\tpe_start = 2048\n\t\t\tpe_count = 25599\n\t\t}\n";
    text += "\t}\n\n\tlogical_volumes {\n";
    for (int v = 0; v < volumes; ++v) {
        // Each volume has one striped segment across two neighbouring volumes at extent v; v = 5
        // uses pv1 and pv2 at extent 5.
        text += "\n\t\tvolume" + std::to_string(v) + " {\n\t\t\tid = \"" + Id(100 + v) +
                "\"\n\t\t\tstatus = [\"READ\", \"WRITE\", \"VISIBLE\"]\n\t\t\tflags = []\n"
                "\t\t\tcreation_time = 1700000000\t# 2023-11-14 22:13:20 +0000\n\t\t\tcreation_host = \"bench\"\n"
                "\t\t\tsegment_count = 1\n\n\t\t\tsegment1 {\n\t\t\t\tstart_extent = 0\n"
                "\t\t\t\textent_count = 2\t# 8 Megabytes\n\n\t\t\t\ttype = \"striped\"\n\t\t\t\tstripe_count = 2\n"
                "\t\t\t\tstripe_size = 128\t# 64 Kilobytes\n\n\t\t\t\tstripes = [\n\t\t\t\t\t\"pv" +
                std::to_string(v % 4) + "\", " + std::to_string(v) + ",\n\t\t\t\t\t\"pv" + std::to_string((v + 1) % 4) +
                "\", " + std::to_string(v) + "\n\t\t\t\t]\n\t\t\t}\n\t\t}\n";
    }
    // Top-level keys follow the closed group block, so the root has more than one child.
    text += "\t}\n}\n# Generated for the benchmark\n\ncontents = \"Text Format Volume Group\"\nversion = 1\n\n"
            "description = \"\"\n\ncreation_host = \"bench\"\ncreation_time = 1700000000\n";
    return text;
}

void BM_ParseMetadataText(benchmark::State& state)
{
    // range(0) is the volume count: 256, 512, 1024, 2048 or 4096.
    std::string narrow = GroupText(static_cast<int>(state.range(0)));
    CString16 text;
    // Decoding happens once, outside the loop, so only parsing is timed.
    LVM_META::TextFromUTF8(text, narrow.data(), narrow.size());
    for (auto _ : state) {
        CInfNode* tree = CInfNode::DispatchTextSetting(text);
        benchmark::DoNotOptimize(tree);
        // Freeing each tree keeps memory from growing across passes.
        delete tree;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(narrow.size()));
    // N is the text's byte size, not the volume count, so the oN fit is against size.
    state.SetComplexityN(static_cast<int64_t>(narrow.size()));
}
BENCHMARK(BM_ParseMetadataText)->RangeMultiplier(2)->Range(256, 4096)->Complexity(benchmark::oN);

// Decoding, parsing and reading into the model, as a physical volume's text is handled.
void BM_ReadMetadataIntoModel(benchmark::State& state)
{
    std::string narrow = GroupText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CString16 text;
        // Unlike the pure parse benchmark, decoding is timed here on every pass.
        LVM_META::TextFromUTF8(text, narrow.data(), narrow.size());
        CInfNode* tree = CInfNode::DispatchTextSetting(text);
        LVM_META::_LVM_CONFIGURATION config;
        // A null tree gives result 0 without reading anything into the model.
        int result = tree ? config.DispatchSetting(tree->GetFirstChild()) : 0;
        benchmark::DoNotOptimize(result);
        delete tree;
        // The benchmark deletes each physical volume pointer and clears the list before config
        // goes out of scope.
        for (auto* volume : config.VolumeGroup.PhysicalVolumes)
            delete volume;
        config.VolumeGroup.PhysicalVolumes.clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(narrow.size()));
    state.SetComplexityN(static_cast<int64_t>(narrow.size()));
}
BENCHMARK(BM_ReadMetadataIntoModel)->RangeMultiplier(2)->Range(256, 4096)->Complexity(benchmark::oN);

}  // namespace
