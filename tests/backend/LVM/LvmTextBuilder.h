// Builds small metadata texts for the model tests: a group with physical volumes and logical
// volumes whose bodies the test writes.
#pragma once

#include <string>
#include <vector>

namespace LvmTest {

// Builds an id whose last field is n padded to six digits, so Id(7) ends in "-000007"; each n from
// 0 to 999999 gives a distinct id of the same width.
inline std::string Id(int n)
{
    char text[64];
    std::snprintf(text, sizeof(text), "AAAAAA-AAAA-AAAA-AAAA-AAAA-AAAA-%06d", n);
    return text;
}

// Keeps each piece of a metadata text apart until Build joins them, so a test can change the
// group's name, its keys or its header before building.
struct GroupText {
    std::string Name = "vg0";
    std::string GroupKeys = "seqno = 4\nformat = \"lvm2\"\nstatus = [\"RESIZEABLE\", \"READ\", \"WRITE\"]\n"
                            "flags = []\nextent_size = 8192\nmax_lv = 0\nmax_pv = 0\nmetadata_copies = 0\n";
    std::string Header = "contents = \"Text Format Volume Group\"\nversion = 1\ndescription = \"\"\n"
                         "creation_host = \"host\"\ncreation_time = 1700000000\n";
    // Chooses whether Build puts the header text before the group section or after it.
    bool HeaderFirst = false;
    std::vector<std::string> Pvs;  // whole sections
    std::vector<std::string> Lvs;  // whole sections

    // Every physical volume gets the same device path, a dev_size of 1048576, a pe_start of 2048
    // and pe_count extents (100 unless given); extra lines go just before the closing brace.
    void AddPv(const std::string& name, int id, unsigned long long count = 100, const std::string& extra = "")
    {
        Pvs.push_back(name + " {\nid = \"" + Id(id) +
                      "\"\ndevice = \"/dev/x\"\nstatus = [\"ALLOCATABLE\"]\n"
                      "flags = []\ndev_size = 1048576\npe_start = 2048\npe_count = " +
                      std::to_string(count) + "\n" + extra + "}\n");
    }
    // A visible volume with the given segment bodies.
    void AddLv(const std::string& name, int id, const std::vector<std::string>& segments, const std::string& extra = "",
               const std::string& status = "[\"READ\", \"WRITE\", \"VISIBLE\"]")
    {
        // segment_count comes from the number of bodies given, and the extra lines come before the
        // segment sections.
        std::string text =
            name + " {\nid = \"" + Id(id) + "\"\nstatus = " + status + "\nflags = []\n" +
            "creation_time = 1700000000\ncreation_host = \"host\"\nsegment_count = " + std::to_string(segments.size()) +
            "\n" + extra;
        // Segment sections are numbered from 1, so two bodies become segment1 and segment2.
        for (size_t i = 0; i < segments.size(); ++i)
            text += "segment" + std::to_string(i + 1) + " {\n" + segments[i] + "}\n";
        Lvs.push_back(text + "}\n");
    }
    std::string Build() const
    {
        // The group's id is always Id(1).
        std::string group = Name + " {\nid = \"" + Id(1) + "\"\n" + GroupKeys + "physical_volumes {\n";
        for (const auto& pv : Pvs)
            group += pv;
        group += "}\n";
        // With no logical volume added, the logical_volumes section is left out entirely rather
        // than written empty.
        if (!Lvs.empty()) {
            group += "logical_volumes {\n";
            for (const auto& lv : Lvs)
                group += lv;
            group += "}\n";
        }
        group += "}\n";
        return HeaderFirst ? Header + group : group + Header;
    }
};

// A one-stripe striped segment that maps count extents, starting at extent first of the volume,
// onto pv from extent start; Linear("pv0", 2, 1) gives start_extent = 0, extent_count = 1 and
// stripes = ["pv0", 2].
inline std::string Linear(const std::string& pv, unsigned long long start, unsigned long long count,
                          unsigned long long first = 0)
{
    return "start_extent = " + std::to_string(first) + "\nextent_count = " + std::to_string(count) +
           "\ntype = \"striped\"\nstripe_count = 1\nstripes = [\n\"" + pv + "\", " + std::to_string(start) + "\n]\n";
}

}  // namespace LvmTest
