// The reader and the model against real lvm2 on loop devices: what the tools write must read,
// and what we read must agree with what the tools report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

#include "DiskDevice.h"
#include "LVM/LVMMetaData.h"
#include "LVM/LVMManager.h"
#include "LVM/LVMManagerFilters.h"
#include "LvmSandbox.h"
#include "LvmTestUtil.h"

using namespace LVM_META;
using LvmTest::Narrow;
using LvmTest::Record;
using LvmTest::Report;
using LvmTest::Text;

namespace {

// Removes every '-', so a UUID printed as "ab-cd" becomes "abcd". The first test compares this
// with the reader's undashed m_ID, and expects ToString to give the dashed form back.
std::string Plain(const std::string& dashed)
{
    std::string out;
    for (char c : dashed)
        if (c != '-')
            out += c;
    return out;
}

// A reader over a real device node.
struct Volume {
    std::unique_ptr<CLVMMetaData> Meta;
    // Every constructor overwrites this with the result of Initialize, which the tests expect to
    // be 0.
    UINT32 Answer = 0xFFFFFFFF;

    explicit Volume(const std::string& path, bool writable = false)
    {
        CString16 name = Text(path);
        // Passing writable selects 0xC0000000 instead of 0x80000000; only the tests that call
        // WriteMetaData pass true.
        CDiskDevice* device = new CDiskDevice(name, -1, writable ? 0xC0000000u : 0x80000000u, 3, 0);
        Meta = std::make_unique<CLVMMetaData>(device, 0);
        // The sector size is taken from the device before this function drops its own reference to
        // it. Initialize then receives it, which is 4096 for the loop made with 4096-byte sectors.
        int sector = static_cast<int>(device->GetBytesPerSector());
        device->Release();
        Answer = Meta->Initialize(sector);
    }

    // Parsed is set only when GetConfigTree returns 0 and a non-null tree. Result holds what
    // DispatchSetting returns for the tree's first child, and the tests expect 1. The tree is
    // deleted here, and Volumes is copied from the configuration even when parsing failed.
    LvmTest::Model Model()
    {
        LvmTest::Model model;
        model.Config = std::make_unique<_LVM_CONFIGURATION>();
        CString16 text;
        CInfNode* tree = nullptr;
        if (Meta->GetConfigTree(text, &tree) == 0 && tree != nullptr) {
            model.Parsed = true;
            model.Result = model.Config->DispatchSetting(tree->GetFirstChild());
            delete tree;
        }
        model.Volumes = model.Config->VolumeGroup.PhysicalVolumes;
        return model;
    }

    std::string Metadata()
    {
        CString16 text;
        // A failed read marks the test failed without stopping it, and whatever text was produced
        // is still returned.
        EXPECT_EQ(Meta->ReadMetaData(text), 0u);
        return Narrow(text);
    }
};

std::string FileText(const std::string& path)
{
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string, so the
    // find checks on it fail.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Runs one sandbox command and asserts exit status 0, printing the tool's stdout and stderr
// otherwise. Because ASSERT returns from the enclosing function, the macro works only in functions
// returning void. The do/while(0) makes it a single statement.
#define LVM_OK(call)                                                                                                   \
    do {                                                                                                               \
        auto result_ = (call);                                                                                         \
        ASSERT_EQ(result_.status, 0) << result_.out << result_.err;                                                    \
    } while (0)

// Three 64 MiB loops made physical volumes (plain, two metadata areas, and with the third's own
// options) in a new group with an 8 MiB linear volume "lin". Empty when a tool failed.
std::vector<std::string> MakeGroup(LvmSandbox& box, const std::string& group, const std::vector<std::string>& third)
{
    // The first volume is plain, the second gets two metadata copies, and the third takes the
    // caller's options. Each one goes on a 64 MiB loop (64 << 20 = 67108864 bytes).
    std::vector<std::vector<std::string>> options = {{}, {"--metadatacopies", "2"}, third};
    std::vector<std::string> loops;
    std::vector<std::vector<std::string>> commands;
    for (const auto& extra : options) {
        loops.push_back(box.NewLoop(64ull << 20));
        std::vector<std::string> argv = {"pvcreate", "-y"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(loops.back());
        commands.push_back(argv);
    }
    commands.push_back({"vgcreate", group, loops[0], loops[1], loops[2]});
    // -an leaves the new volume inactive and -Zn skips zeroing its start, so nothing needs
    // device-mapper.
    commands.push_back({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "lin", group});
    // The commands run in order: three pvcreate calls, then vgcreate, then lvcreate. The first
    // failure is recorded and the function returns an empty list, so the callers' ASSERT on a size
    // of 3 stops the test.
    for (const auto& argv : commands) {
        auto result = box.Lvm(argv);
        if (result.status != 0) {
            ADD_FAILURE() << argv[0] << ": " << result.out << result.err;
            return {};
        }
    }
    return loops;
}

}  // namespace

TEST(LVMMetaDataIntegration, VolumesReadAsTheToolsReportThem)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    // The third volume gets a 1 MiB bootloader area, so its boot area position can be compared
    // with the report.
    std::vector<std::string> loops = MakeGroup(box, "orbkvg", {"--bootloaderareasize", "1m"});
    ASSERT_EQ(loops.size(), 3u);
    const std::string &a = loops[0], &b = loops[1], &c = loops[2];
    // A second volume is striped over two volumes, so the group has "lin" with one stripe and
    // "str" with two.
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-i", "2", "-L", "16m", "-n", "str", "orbkvg"}));
    LVM_OK(box.Lvm({"vgchange", "--addtag", "blue", "orbkvg"}));
    // The third volume's metadata is marked ignored, which the reader must report through
    // IsIgnoreMetaData.
    LVM_OK(box.Lvm({"pvchange", "--metadataignore", "y", c}));

    // The sizes are asked for in bytes with no suffix, so every number field parses directly with
    // stoull.
    auto pvs = Report(box.Lvm({"pvs", "--reportformat", "json", "--units", "b", "--nosuffix", "-o",
                               "pv_name,pv_uuid,pv_mda_count,pe_start,pv_pe_count,pv_mda_used_count,dev_size,"
                               "pv_ba_start,pv_ba_size"})
                          .out);
    ASSERT_EQ(pvs.size(), 3u);
    for (const Record& pv : pvs) {
        SCOPED_TRACE(pv.at("pv_name"));
        Volume volume(pv.at("pv_name"));
        ASSERT_EQ(volume.Answer, 0u);
        CLVMUUID id;
        volume.Meta->GetVolumeID(id);
        EXPECT_EQ(Narrow(CString16(id.m_ID)), Plain(pv.at("pv_uuid")));
        EXPECT_EQ(Narrow(id.ToString()), pv.at("pv_uuid"));
        EXPECT_EQ(volume.Meta->GetMetaDataAreaCount(), std::stoi(pv.at("pv_mda_count")));
        // The reader must report 1 exactly when the tools count no used metadata area, which is
        // the third volume after pvchange.
        EXPECT_EQ(volume.Meta->IsIgnoreMetaData(), pv.at("pv_mda_used_count") == "0" ? 1 : 0);
        EXPECT_EQ(volume.Meta->GetDeviceSize(), std::stoull(pv.at("dev_size")));
        UINT64 offset = 0, size = 0;
        EXPECT_EQ(volume.Meta->GetMetaDataAreaPosition(0, &offset, &size), 1);
        // The test expects the first metadata area to start 4096 bytes into every one of the three
        // volumes.
        EXPECT_EQ(offset, 4096u);
        EXPECT_EQ(volume.Meta->GetBootAreaPosition(&offset, &size), 1);
        EXPECT_EQ(offset, std::stoull(pv.at("pv_ba_start")));
        EXPECT_EQ(size, std::stoull(pv.at("pv_ba_size")));
    }

    Volume first(a);
    auto model = first.Model();
    ASSERT_TRUE(model.Parsed);
    ASSERT_EQ(model.Result, 1);
    auto vgs = Report(box.Lvm({"vgs", "--reportformat", "json", "--units", "b", "--nosuffix", "-o",
                               "vg_name,vg_uuid,vg_extent_size,vg_seqno,pv_count,lv_count,vg_tags"})
                          .out);
    ASSERT_EQ(vgs.size(), 1u);
    _LVM_VOLUME_GROUP& group = model.Group();
    EXPECT_EQ(Narrow(group.Name), vgs[0].at("vg_name"));
    EXPECT_EQ(Narrow(group.IDText), vgs[0].at("vg_uuid"));
    // The extent size is stored in 512-byte sectors; sectors times 512 and BytesPerExtent must
    // both equal the tools' extent size in bytes.
    EXPECT_EQ(group.SectorsPerExtent * 512, std::stoull(vgs[0].at("vg_extent_size")));
    EXPECT_EQ(group.BytesPerExtent, std::stoull(vgs[0].at("vg_extent_size")));
    EXPECT_EQ(std::to_string(group.SequenceNo), vgs[0].at("vg_seqno"));
    EXPECT_EQ(std::to_string(group.PhysicalVolumes.size()), vgs[0].at("pv_count"));
    EXPECT_EQ(std::to_string(group.LogicalVolumes.size()), vgs[0].at("lv_count"));
    ASSERT_EQ(group.Tags.size(), 1u);
    // The model keeps the tag with its quotes, so the tools' blue must be stored as "blue"
    // including the quote marks.
    EXPECT_EQ(Narrow(group.Tags[0]), "\"" + vgs[0].at("vg_tags") + "\"");

    for (const Record& pv : pvs) {
        _LVM_PHYSICAL_VOLUME* record = nullptr;
        // The record is found by UUID; if several candidates matched, the last one would be kept.
        for (auto* candidate : group.PhysicalVolumes)
            if (Narrow(candidate->IDText) == pv.at("pv_uuid"))
                record = candidate;
        ASSERT_NE(record, nullptr) << pv.at("pv_uuid");
        // pe_start from the tools is in bytes, and StartPESector counts 512-byte sectors.
        EXPECT_EQ(record->StartPESector * 512, std::stoull(pv.at("pe_start")));
        EXPECT_EQ(std::to_string(record->ExtentsInDataSection), pv.at("pv_pe_count"));
        EXPECT_EQ(Narrow(record->Device), pv.at("pv_name"));
    }
    auto lvs = Report(box.Lvm({"lvs", "--reportformat", "json", "--units", "b", "--nosuffix", "-o",
                               "lv_name,lv_uuid,lv_size,seg_count,stripes", "orbkvg"})
                          .out);
    ASSERT_EQ(lvs.size(), 2u);
    for (const Record& lv : lvs) {
        _LVM_LOGICAL_VOLUME* record = model.Lv(lv.at("lv_name"));
        ASSERT_NE(record, nullptr) << lv.at("lv_name");
        EXPECT_EQ(Narrow(record->IDText), lv.at("lv_uuid"));
        // The size in bytes is the extent count times the extent size; for example, 8 MiB over 4
        // MiB extents is 2 extents.
        EXPECT_EQ(record->ExtentCount * group.BytesPerExtent, std::stoull(lv.at("lv_size")));
        EXPECT_EQ(std::to_string(record->Segments.size()), lv.at("seg_count"));
        // Only the first segment is compared: "lin" must show 1 stripe and "str" 2.
        EXPECT_EQ(std::to_string(record->Segments[0].GetDeviceCount()), lv.at("stripes"));
    }

    // Every copy that is not ignored agrees with the first.
    Volume second(b);
    auto copy = second.Model();
    ASSERT_EQ(copy.Result, 1);
    // HealthyCheck answers 0 when the second volume's copy agrees with the first one's.
    EXPECT_EQ(copy.Config->HealthyCheck(model.Config.get()), 0u);
    // The ignored volume's reader reads its (second-area-less) first area all the same.
    Volume ignored(c);
    // Only the flag is checked here; the reader's Answer for this volume is not asserted.
    EXPECT_EQ(ignored.Meta->IsIgnoreMetaData(), 1);
}

// A text written into every metadata area of a group's volumes is what the tools read next: a
// higher sequence number, a new tag and a renamed volume. A volume made without metadata areas
// gets one, and the tools go on writing after our texts.
TEST(LVMMetaDataIntegration, WrittenMetadataIsReadByTheTools)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    // The third volume is made with zero metadata copies; after the writes below, the tools must
    // count one area on it.
    std::vector<std::string> loops = MakeGroup(box, "orbkwrite", {"--metadatacopies", "0"});
    ASSERT_EQ(loops.size(), 3u);
    const std::string &a = loops[0], &b = loops[1], &c = loops[2];

    std::string text = Volume(a).Metadata();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex("seqno = ([0-9]+)")));
    int seqno = std::stoi(match[1]);
    // Replaces the sequence number with one more and appends a tags line after it, so the group
    // gains the tag "written".
    std::string changed = std::regex_replace(text, std::regex("seqno = [0-9]+"),
                                             "seqno = " + std::to_string(seqno + 1) + "\n\ttags = [\"written\"]");
    // The word boundary and the trailing " {" restrict the match to the section of the volume
    // named exactly "lin".
    changed = std::regex_replace(changed, std::regex("\\blin \\{"), "renamed {");
    ASSERT_NE(changed.find("renamed {"), std::string::npos);
    // The same text is written to every volume, including the one created without metadata areas,
    // and each read back must equal it byte for byte.
    for (const std::string& loop : {a, b, c}) {
        SCOPED_TRACE(loop);
        Volume volume(loop, true);
        ASSERT_EQ(volume.Answer, 0u);
        ASSERT_EQ(volume.Meta->WriteMetaData(Text(changed)), 0u);
        EXPECT_EQ(volume.Metadata(), changed);
    }

    auto vgs = box.Lvm({"vgs", "--reportformat", "json", "-o", "vg_name,vg_seqno,vg_tags,lv_count"});
    ASSERT_EQ(vgs.status, 0) << vgs.err;
    // Nothing to say about the metadata (activation is off in the sandbox).
    std::string complaints = std::regex_replace(vgs.err, std::regex(".*Activation disabled.*\\n?"), "");
    EXPECT_EQ(complaints, "");
    auto groups = Report(vgs.out);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].at("vg_seqno"), std::to_string(seqno + 1));
    EXPECT_EQ(groups[0].at("vg_tags"), "written");
    auto lvs = Report(box.Lvm({"lvs", "--reportformat", "json", "-o", "lv_name", "orbkwrite"}).out);
    ASSERT_EQ(lvs.size(), 1u);
    EXPECT_EQ(lvs[0].at("lv_name"), "renamed");
    for (const Record& pv : Report(box.Lvm({"pvs", "--reportformat", "json", "-o", "pv_name,pv_mda_count"}).out))
        EXPECT_EQ(pv.at("pv_mda_count"), pv.at("pv_name") == b ? "2" : "1") << pv.at("pv_name");
    std::string backup = box.Dir() + "/written.vg";
    // The tools' own backup must carry the tag, which shows they took in our text and not just
    // their cached state.
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", backup, "orbkwrite"}));
    EXPECT_NE(FileText(backup).find("tags = [\"written\"]"), std::string::npos);

    // Larger texts go round the ring; each one is read by the tools.
    std::string padding;
    // There are 2500 comment lines of 101 bytes each ("# ", 98 letters, newline), so every large
    // text is more than 252500 bytes longer than the plain one.
    for (int i = 0; i < 2500; ++i)
        padding += "# " + std::string(98, 'p') + "\n";
    bool restarted = false;
    // Rounds 2 to 7 each write sequence number seqno+round. The loop stops once a new text starts
    // before the previous one, meaning it went back to the start of the ring. Before and after are
    // overwritten per volume, so the decision rests on the last volume written.
    for (int round = 2; round < 8 && !restarted; ++round) {
        std::string big =
            std::regex_replace(changed, std::regex("seqno = [0-9]+"), "seqno = " + std::to_string(seqno + round)) +
            padding;
        UINT64 before = 0, after = 0, size = 0;
        for (const std::string& loop : {a, b, c}) {
            Volume volume(loop, true);
            ASSERT_EQ(volume.Answer, 0u);
            ASSERT_EQ(volume.Meta->GetCurrentConfigPosition(0, &before, &size), 0u);
            ASSERT_EQ(volume.Meta->WriteMetaData(Text(big)), 0u);
            ASSERT_EQ(volume.Meta->GetCurrentConfigPosition(0, &after, &size), 0u);
        }
        restarted = after < before;
        auto report = Report(box.Lvm({"vgs", "--reportformat", "json", "-o", "vg_name,vg_seqno"}).out);
        ASSERT_EQ(report.size(), 1u);
        // After every round the tools must already report that round's sequence number.
        EXPECT_EQ(report[0].at("vg_seqno"), std::to_string(seqno + round));
    }
    EXPECT_TRUE(restarted) << "no text went back to the ring's start";

    // The tools write after our text, and we read what they wrote.
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "4m", "-n", "later", "orbkwrite"}));
    for (const std::string& loop : {a, b, c}) {
        auto model = Volume(loop).Model();
        ASSERT_EQ(model.Result, 1) << loop;
        EXPECT_NE(model.Lv(u"later"), nullptr);
        EXPECT_NE(model.Lv(u"renamed"), nullptr);
    }
}

// A small metadata area wraps its text round the end; the joined text is what lvm2 wrote.
TEST(LVMMetaDataIntegration, RingBufferWrap)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a = box.NewLoop(64ull << 20);
    // The 16 KiB metadata area is small enough that repeated rewrites soon run past its end.
    LVM_OK(box.Lvm({"pvcreate", "-y", "--metadatasize", "16k", "--dataalignment", "64k", a}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "1m", "orbkwrap", a}));
    for (int i = 0; i < 6; ++i)
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "1m", "-n", "volume" + std::to_string(i), "orbkwrap"}));
    bool wrapped = false;
    // Each rename makes the tools write a new text further along the ring, alternating volume0 and
    // renamed, for at most 120 rounds. Wrapping is taken to mean the text offset plus its size
    // exceeds the area size. For example, offset 15000 with size 3000 in a 16384-byte area gives
    // 18000 > 16384.
    for (int round = 0; round < 120 && !wrapped; ++round) {
        std::string from = (round % 2) ? "renamed" : "volume0";
        std::string to = (round % 2) ? "volume0" : "renamed";
        LVM_OK(box.Lvm({"lvrename", "orbkwrap", from, to}));
        Volume volume(a);
        ASSERT_EQ(volume.Answer, 0u);
        UINT64 areaOffset = 0, areaSize = 0, textOffset = 0, textSize = 0;
        ASSERT_EQ(volume.Meta->GetMetaDataAreaPosition(0, &areaOffset, &areaSize), 1);
        ASSERT_EQ(volume.Meta->GetCurrentConfigPosition(0, &textOffset, &textSize), 0u);
        wrapped = textOffset + textSize > areaSize;
    }
    ASSERT_TRUE(wrapped) << "the text never wrapped";

    Volume volume(a);
    std::string read = volume.Metadata();
    std::string dump = box.Dir() + "/dump.txt";
    auto pvck = box.Lvm({"pvck", "--dump", "metadata", "-f", dump, a});
    // The text is compared with pvck's dump only when pvck succeeds; the model comparison below
    // runs either way.
    if (pvck.status == 0) {
        EXPECT_EQ(read, FileText(dump));
    }
    // The wrapped text reads into the same model as the tools' own backup of the group.
    std::string backup = box.Dir() + "/backup.vg";
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", backup, "orbkwrap"}));
    auto fromDisk = volume.Model();
    auto fromBackup = LvmTest::Read(FileText(backup));
    ASSERT_EQ(fromDisk.Result, 1);
    ASSERT_EQ(fromBackup.Result, 1);
    ASSERT_EQ(fromDisk.Group().LogicalVolumes.size(), fromBackup.Group().LogicalVolumes.size());
    for (size_t i = 0; i < fromDisk.Group().LogicalVolumes.size(); ++i)
        EXPECT_EQ(*fromDisk.Group().LogicalVolumes[i] == *fromBackup.Group().LogicalVolumes[i], 1);
    EXPECT_EQ(fromDisk.Group().SequenceNo, fromBackup.Group().SequenceNo);
    EXPECT_EQ(fromDisk.Group().HealthyCheck(fromDisk.Config.get(), fromBackup.Config.get()), 0u);
}

// Segment types lvm2 cannot create here are written as text and laid out by vgcfgrestore.
TEST(LVMMetaDataIntegration, RestoredSegmentTypesRead)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::vector<std::string> loops = {box.NewLoop(64ull << 20), box.NewLoop(64ull << 20), box.NewLoop(64ull << 20)};
    for (const auto& loop : loops)
        LVM_OK(box.Lvm({"pvcreate", "-y", loop}));
    LVM_OK(box.Lvm({"vgcreate", "vgx", loops[0], loops[1], loops[2]}));
    std::string mine = box.Dir() + "/mine.vg";
    // The backup of the newly created group provides the real group and volume UUIDs that the
    // fixture's are swapped for.
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", mine, "vgx"}));

    // The fixture's group with this sandbox's group and volume identifiers.
    std::string fixture = LvmTest::ReadFixture("all_types.vg");
    auto real = LvmTest::Read(FileText(mine));
    auto model = LvmTest::Read(fixture);
    ASSERT_EQ(real.Result, 1);
    // Replaces every occurrence. Each search resumes after the inserted text, so a replacement
    // that contains the searched text is not scanned again.
    auto replace = [&fixture](const std::string& from, const std::string& to) {
        for (size_t at = fixture.find(from); at != std::string::npos; at = fixture.find(from, at + to.size()))
            fixture.replace(at, from.size(), to);
    };
    replace(Narrow(model.Group().IDText), Narrow(real.Group().IDText));
    for (int i = 0; i < 3; ++i) {
        const char16_t* name = i == 0 ? u"pv0" : i == 1 ? u"pv1" : u"pv2";
        // The fixture and the real backup must both name their volumes pv0 to pv2, or Pv answers
        // null here.
        replace(Narrow(model.Pv(name)->IDText), Narrow(real.Pv(name)->IDText));
    }
    // A sequence number above the group's own.
    fixture = std::regex_replace(fixture, std::regex("seqno = [0-9]+"), "seqno = 90");
    std::string restore = box.Dir() + "/restore.vg";
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before vgcfgrestore reads it.
    std::ofstream(restore) << fixture;
    LVM_OK(box.Lvm({"vgcfgrestore", "--force", "-f", restore, "vgx"}));

    // -a also lists hidden volumes, whose names the tools put in square brackets.
    auto lvs = Report(box.Lvm({"lvs", "-a", "--reportformat", "json", "-o", "lv_name,segtype", "vgx"}).out);
    ASSERT_GE(lvs.size(), 20u);
    for (const auto& loop : loops) {
        SCOPED_TRACE(loop);
        Volume volume(loop);
        ASSERT_EQ(volume.Answer, 0u);
        auto read = volume.Model();
        ASSERT_EQ(read.Result, 1);
        // The tools list the snapshot by its copy-on-write volume; the metadata holds one more.
        EXPECT_EQ(read.Group().LogicalVolumes.size(), lvs.size() + 1);
        ASSERT_NE(read.Lv("snapshot0"), nullptr);
        EXPECT_EQ(read.Lv("snapshot0")->Segments.at(0).Type, SEG_SNAPSHOT);
        for (const Record& lv : lvs) {
            std::string name = lv.at("lv_name");
            // A hidden name such as "[pool_tdata]" loses its first and last character to match the
            // metadata's name.
            if (name.front() == '[')
                name = name.substr(1, name.size() - 2);
            _LVM_LOGICAL_VOLUME* record = read.Lv(name);
            ASSERT_NE(record, nullptr) << name;
            // "linear" and "striped" both map to SEG_STRIPED, and "raid5" maps to SEG_RAID5_LS;
            // segment types missing from this map are not checked.
            static const std::map<std::string, UINT16> kTypes = {
                {"linear", SEG_STRIPED},    {"striped", SEG_STRIPED},       {"raid1", SEG_RAID1},
                {"raid5", SEG_RAID5_LS},    {"mirror", SEG_MIRROR},         {"thin-pool", SEG_THIN_POOL},
                {"thin", SEG_THIN},         {"cache-pool", SEG_CACHE_POOL}, {"cache", SEG_CACHE},
                {"snapshot", SEG_SNAPSHOT},
            };
            auto type = kTypes.find(lv.at("segtype"));
            if (type != kTypes.end()) {
                EXPECT_EQ(record->Segments.at(0).Type, type->second) << name << " " << lv.at("segtype");
            }
        }
        read.AllPresent();
        // After the model helper AllPresent, ActiveLogicalVolumes must leave no volume pending.
        CLVMManagerRAW::ActiveLogicalVolumes(read.Config.get());
        EXPECT_TRUE(read.Config->PendingLogicalVolumes.empty());
    }
}

// pvcreate on a 4096-byte-sector device keeps the 512-byte label layout.
TEST(LVMMetaDataIntegration, FourKibSectorDevice)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a = box.NewLoop(64ull << 20, 4096);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));
    LVM_OK(box.Lvm({"vgcreate", "orbk4k", a}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "lv4k", "orbk4k"}));
    Volume volume(a);
    ASSERT_EQ(volume.Answer, 0u);
    // The reader reports the device's 4096-byte sectors, while the label written by pvcreate is
    // still found.
    EXPECT_EQ(volume.Meta->GetSectorSize(), 4096);
    auto model = volume.Model();
    ASSERT_EQ(model.Result, 1);
    ASSERT_NE(model.Lv(u"lv4k"), nullptr);
    // 8 MiB, or 8 << 20 = 8388608 bytes, must equal extents times extent size.
    EXPECT_EQ(model.Lv(u"lv4k")->ExtentCount * model.Group().BytesPerExtent, 8ull << 20);

    // A text written on whole 4096-byte sectors is read by the tools.
    std::string text = volume.Metadata();
    // Only the section of the volume named exactly "lv4k" is renamed, and the tools must then
    // report "lv4kb" with sequence number 77.
    std::string renamed = std::regex_replace(text, std::regex("\\blv4k \\{"), "lv4kb {");
    renamed = std::regex_replace(renamed, std::regex("seqno = ([0-9]+)"), "seqno = 77");
    Volume writer(a, true);
    ASSERT_EQ(writer.Answer, 0u);
    ASSERT_EQ(writer.Meta->WriteMetaData(Text(renamed)), 0u);
    auto lvs = Report(box.Lvm({"lvs", "--reportformat", "json", "-o", "lv_name,vg_seqno", "orbk4k"}).out);
    ASSERT_EQ(lvs.size(), 1u);
    EXPECT_EQ(lvs[0].at("lv_name"), "lv4kb");
    EXPECT_EQ(lvs[0].at("vg_seqno"), "77");
}

// Two metadata copies of one group that diverge: the check marks the difference.
TEST(LVMMetaDataIntegration, DivergingCopies)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a = box.NewLoop(64ull << 20);
    std::string b = box.NewLoop(64ull << 20);
    LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
    LVM_OK(box.Lvm({"vgcreate", "orbkdiv", a, b}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "one", "orbkdiv"}));

    // Keep b's metadata area as it is now, change the group, then put the old area back.
    const size_t kArea = 1u << 20;
    // The first 1 MiB of the second volume is saved, which the test takes to hold its label and
    // metadata area.
    std::vector<char> saved(kArea);
    int fd = open(b.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pread(fd, saved.data(), kArea, 0), static_cast<ssize_t>(kArea));
    // Creating "two" updates the metadata on both volumes; writing back the saved bytes leaves the
    // second one with the older copy.
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "two", "orbkdiv"}));
    ASSERT_EQ(pwrite(fd, saved.data(), kArea, 0), static_cast<ssize_t>(kArea));
    // The old bytes are synced before close, so the readers that open the device next see them.
    fsync(fd);
    close(fd);

    Volume fresh(a);
    Volume stale(b);
    auto held = fresh.Model();
    auto read = stale.Model();
    ASSERT_EQ(held.Result, 1);
    ASSERT_EQ(read.Result, 1);
    // HealthyCheck answers 1 when the stale copy differs from the held one.
    EXPECT_EQ(read.Config->HealthyCheck(held.Config.get()), 1u);
    EXPECT_TRUE(read.Group().HealthyStatus & 0x10);  // seqno
    EXPECT_TRUE(read.Group().HealthyStatus & 0x08);  // a volume in one copy only
    // "two", which exists only in the fresh copy, carries bit 0x10, while "one", present in both
    // copies, carries no status.
    EXPECT_TRUE(held.Lv(u"two")->HealthyStatus & 0x10);
    EXPECT_EQ(held.Lv(u"one")->HealthyStatus, 0u);
}

// The device link of an active volume: looked at in-process, never through a shell.
TEST(LVMMetaDataIntegration, SystemActiveFollowsTheDeviceLink)
{
    ORBK_REQUIRE_SANDBOX();
    // The process id makes the group name unique, so parallel runs do not share the directory
    // under /dev.
    std::string group = "orbkactive" + std::to_string(getpid());
    std::string dir = "/dev/" + group;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // The destructor removes the link, the file and the directory even when an ASSERT returns
    // early. It is declared after mkdir, so it exists only if the directory was made.
    struct Cleanup {
        std::string Dir;
        ~Cleanup()
        {
            unlink((Dir + "/lv0").c_str());
            unlink((Dir + "/plain").c_str());
            rmdir(Dir.c_str());
        }
    } cleanup{dir};
    // The link target does not have to exist; only the link itself is examined.
    ASSERT_EQ(symlink("../dm-7", (dir + "/lv0").c_str()), 0);
    std::ofstream(dir + "/plain") << "x";

    _LVM_LOGICAL_VOLUME volume;
    CString16 groupName = Text(group);
    EXPECT_EQ(volume.CheckSystemActive(groupName, u"lv0"), 1);
    // The test expects DMDeviceName to hold the link's target followed by a newline.
    EXPECT_EQ(Narrow(volume.DMDeviceName), "../dm-7\n");
    _LVM_LOGICAL_VOLUME other;
    // A regular file and a missing name both answer 0, and DMDeviceName stays empty after either.
    EXPECT_EQ(other.CheckSystemActive(groupName, u"plain"), 0);
    EXPECT_EQ(other.CheckSystemActive(groupName, u"absent"), 0);
    EXPECT_TRUE(other.DMDeviceName.Empty());
}
