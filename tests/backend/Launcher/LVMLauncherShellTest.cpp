// The lvm tool launcher through a recording runner: request records to exact command lines, and
// hostile values refused before anything runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "LauncherTestSupport.h"
#include "ToolMessage.h"

using namespace LauncherTest;
using namespace LVM_META;

namespace {

// Two member ids that differ only in their first six characters. The expected lines carry them
// quoted, unchanged.
const char kId[] = "AbCdEf-0123-4567-89ab-CDEF-0123-456789";
const char kId2[] = "zzzzzz-0123-4567-89ab-CDEF-0123-456789";

class LVMLauncherShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts with the object tree deleted and three disks: two device paths and a
        // blank image.
        ServiceDeleteObjectTree();
        disks = std::make_unique<FakeDisks>();
        // 2097152 sectors of 512 bytes make 1 GiB.
        sdb = disks->Add("/dev/sdb", 2097152);
        nvme = disks->Add("/dev/nvme0n1", 2097152);
        // A whole-disk volume is made only on a disk read to hold no table: an image of zeros.
        char folder[] = "/tmp/orbk-launcher-disk-XXXXXX";
        // mkdtemp fills in the X's and creates the folder. A failure ends SetUp.
        ASSERT_NE(mkdtemp(folder), nullptr);
        imageFolder = folder;
        // An image with nothing written reads as zeros, so it is known to hold no table and
        // whole-disk creates may run on it.
        blankPath = Image("blank", {});
        blank = disks->Add(blankPath, 2097152);
    }
    void TearDown() override
    {
        // FakeDisks goes first, then the tree, then the images and their folder. remove_all
        // reports a failure in ignored instead of throwing from TearDown.
        disks.reset();
        ServiceDeleteObjectTree();
        std::error_code ignored;
        std::filesystem::remove_all(imageFolder, ignored);
    }
    // A sparse 1 GiB image in the test's folder with the bytes written at their offsets.
    std::string Image(const std::string& name, const std::vector<std::pair<size_t, std::string>>& bytes)
    {
        std::string path = imageFolder + "/" + name;
        {
            std::ofstream out(path, std::ios::binary);
            for (const auto& [at, text] : bytes) {
                // A seek past the current end leaves a gap. The resize that follows sets the
                // length to 2097152 × 512 bytes, so offsets near the end still fall inside the
                // image.
                out.seekp(static_cast<std::streamoff>(at));
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
            }
        }
        std::filesystem::resize_file(path, 2097152ull * 512);
        return path;
    }
    std::unique_ptr<FakeDisks> disks;
    int sdb = 0;
    int nvme = 0;
    int blank = 0;
    std::string imageFolder;
    std::string blankPath;
    CLVMLauncherShell launcher;
    UnnamedDevicesPass unnamed;
    UnreadGroupsPass unread;
};

TEST_F(LVMLauncherShell, ShellEscapes)
{
    CString16 escaped;
    // A file name gets a backslash before the space and before the dollar sign.
    TransferFileName(u"x y$z", escaped);
    EXPECT_EQ(Narrow(escaped), "x\\ y\\$z");
    CString16 quoted;
    // A quote inside quoted text closes the quote, adds an escaped quote and reopens the quote, so
    // it's becomes 'it'\''s'.
    CLVMLauncherShell::AppendQuoted(quoted, u"it's");
    EXPECT_EQ(Narrow(quoted), "'it'\\''s'");
}

TEST_F(LVMLauncherShell, CreatePhysicalVolumeLines)
{
    struct Case {
        const char* name;
        UINT8 label;
        UINT8 major, med;
        UINT16 minor;
        UINT8 whole;
        UINT64 bytes;
        const char* id;
        UINT32 answer;
        const char* line;  // without the device, the blank disk's image
    };
    // 2097152 × 512 = 1 GiB, the size of every fake disk in this test.
    const UINT64 disk = 2097152ull * 512;
    // Label 255 gives --labelsector 1. Version 2.2.98 gets no --bootloaderareasize, while 2.2.99
    // does. An id adds -u and --norestorefile. A 2 MiB volume with 1 MiB of metadata and no boot
    // area is refused, because boot + metadata + 1 MiB reaching the size is not enough.
    const Case cases[] = {
        {"label 255 is sector 1, old tools", 255, 2, 2, 98, 1, disk, "", 0,
         "pvcreate -M 2 --labelsector 1 -Z n --metadatasize 1048576B --pvmetadatacopies 1 --metadataignore n "
         "--setphysicalvolumesize 1073741824B"},
        {"2.02.99 reserves the boot area", 1, 2, 2, 99, 1, 1ull << 29, "", 0,
         "pvcreate -M 2 --labelsector 1 -Z n --bootloaderareasize 0B --metadatasize 1048576B "
         "--pvmetadatacopies 1 --metadataignore n --setphysicalvolumesize 536870912B"},
        {"a partition the kernel has at no such start", 1, 2, 3, 0, 0, 1ull << 29, "", 87, nullptr},
        {"2.03.0 with an identifier", 0, 2, 3, 0, 1, disk, kId, 0,
         "pvcreate -M 2 --labelsector 0 -Z n -u 'AbCdEf-0123-4567-89ab-CDEF-0123-456789' --norestorefile "
         "--bootloaderareasize 0B --metadatasize 1048576B --pvmetadatacopies 1 --metadataignore n "
         "--setphysicalvolumesize 1073741824B"},
        {"a partition as large as the disk", 1, 2, 3, 0, 0, disk, "", 87, nullptr},
        {"boot + metadata + 1 MiB = size", 1, 2, 3, 0, 1, 2ull << 20, "", 87, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        CString16 id = Wide(c.id);
        _CMD_CREATE_PV command;
        command.MetaDataAreaBytes = 1 << 20;
        command.VolumeBytes = c.bytes;
        // Whole-disk cases use the blank image. The others name sdb's partition 1, which the
        // kernel is not found to have at the recorded start.
        command.HostDiskIndex = static_cast<UINT16>(c.whole ? blank : sdb);
        command.HostPartIndex = 1;
        command.MetaDataCopies = 1;
        command.LabelSector = c.label;
        command.ID = id;
        command.LVMMajorVer = c.major;
        command.LVMMedVer = c.med;
        command.LVMMinorVer = c.minor;
        command.DiskDevice = c.whole;
        EXPECT_EQ(launcher.CreatePhysicalVolume(&command), c.answer);
        if (c.line) {
            ASSERT_EQ(recorder.Commands.size(), 1u);
            // Every line that runs ends with the blank image's path, quoted.
            EXPECT_EQ(recorder.Tools()[0], std::string(c.line) + " '" + blankPath + "'");
            // The whole wrapped command also carries a sync step. Tools() gives only the tool's
            // part.
            EXPECT_NE(recorder.Commands[0].find("sync;"), std::string::npos);
        } else {
            EXPECT_TRUE(recorder.Commands.empty());
        }
    }
    // A whole disk that holds a table, read at the request, keeps it: nothing runs.
    std::string entry(16, '\0');
    entry[4] = '\x83';
    std::string mark = "\x55\xAA";
    std::string bootCode(64, '\x90');
    struct DiskCase {
        const char* name;
        std::vector<std::pair<size_t, std::string>> bytes;
        UINT32 answer;
    };
    // Every table or header is refused. Only "EFI PART" 1024 bytes before the end, which is
    // neither the last 512-byte nor the last 4096-byte sector, is not taken for a header, and one
    // command runs.
    const DiskCase tables[] = {
        {"an MBR with one entry", {{446, entry}, {510, mark}}, 87},
        {"a protective MBR", {{446 + 16, std::string("\0\0\0\0\xEE", 5)}, {510, mark}}, 87},
        {"a GPT header alone", {{512, "EFI PART"}}, 87},
        // Holds no partition, but lvm2 would wipe the mark, and the page named no file system there.
        {"the mark over an empty table", {{510, mark}}, 87},
        {"the mark over a table area that is not all zero", {{446, bootCode}, {510, mark}}, 87},
        {"an entry with boot flag 0x81", {{446, "\x81"}, {446 + 4, "\x83"}, {510, mark}}, 87},
        {"boot flag 0x01 in an empty slot", {{446, entry}, {446 + 16, "\x01"}, {510, mark}}, 87},
        {"a GPT header at LBA 1 of 4096-byte sectors", {{4096, "EFI PART"}}, 87},
        {"a GPT's backup header alone", {{disk - 512, "EFI PART"}}, 87},
        {"a GPT's backup header alone, 4096-byte sectors", {{disk - 4096, "EFI PART"}}, 87},
        {"a header's name elsewhere near the end", {{disk - 1024, "EFI PART"}}, 0},
        {"an empty table but for one boot flag", {{446 + 32, "\x80"}, {510, mark}}, 87},
    };
    for (const DiskCase& c : tables) {
        SCOPED_TRACE(c.name);
        // Each case gets its own image, named by its index in the array.
        std::string path = Image("disk" + std::to_string(&c - tables), c.bytes);
        _CMD_CREATE_PV command;
        command.MetaDataAreaBytes = 1 << 20;
        command.VolumeBytes = disk;
        command.HostDiskIndex = static_cast<UINT16>(disks->Add(path, 2097152));
        command.MetaDataCopies = 1;
        command.DiskDevice = 1;
        Recorder recorder;
        EXPECT_EQ(launcher.CreatePhysicalVolume(&command), c.answer);
        // Exactly one command runs on success, and none on a refusal.
        EXPECT_EQ(recorder.Commands.size(), c.answer == 0 ? 1u : 0u);
    }
    // A disk that cannot be read is not known to hold no table.
    {
        _CMD_CREATE_PV command;
        command.MetaDataAreaBytes = 1 << 20;
        command.VolumeBytes = disk;
        // sdb's path is not an image the test wrote, so its first sector is not known to be blank.
        command.HostDiskIndex = static_cast<UINT16>(sdb);
        command.MetaDataCopies = 1;
        command.DiskDevice = 1;
        Recorder recorder;
        EXPECT_EQ(launcher.CreatePhysicalVolume(&command), 87u);
        EXPECT_TRUE(recorder.Commands.empty());
    }
    // A partition the manager already knows: 80 before anything else.
    Group group("vg0");
    // sdb's partition 1 is already a member the model knows.
    LVM_META::_LVM_PHYSICAL_VOLUME* known = group.AddMember(sdb, kId, 1);
    Recorder recorder;
    _CMD_CREATE_PV command;
    command.HostDiskIndex = static_cast<UINT16>(sdb);
    command.HostPartIndex = 1;
    command.PhysicalVolumes = &known;
    command.PhysicalVolumeCount = 1;
    // The known member is answered before sizes or copies are looked at, and those are unset here.
    EXPECT_EQ(launcher.CreatePhysicalVolume(&command), 80u);
    // Ignored metadata without copies, and more than two copies.
    command.PhysicalVolumeCount = 0;
    command.IgnoreMetadata = 1;
    EXPECT_EQ(launcher.CreatePhysicalVolume(&command), 87u);
    command.IgnoreMetadata = 0;
    command.MetaDataCopies = 3;
    EXPECT_EQ(launcher.CreatePhysicalVolume(&command), 87u);
    // None of the three refusals ran a tool.
    EXPECT_TRUE(recorder.Commands.empty());
}

// Each tool's line, and how its answer is judged.
TEST_F(LVMLauncherShell, GroupAndVolumeLines)
{
    Group group("vg0");
    _LVM_PHYSICAL_VOLUME* a = group.AddMember(sdb, kId);
    _LVM_PHYSICAL_VOLUME* b = group.AddMember(nvme, kId2);
    _LVM_LOGICAL_VOLUME* lv = group.AddVolume("lv0");
    group.AddVolume("snapshot_a");
    // Four more members on sdb's partitions 2 to 5, all with the id "x".
    for (int i = 0; i < 4; ++i)
        group.AddMember(sdb, "x", 2 + i);
    std::vector<_LVM_PHYSICAL_VOLUME*> all = {a, b};
    // A partition the kernel has at no such start: no tool may be given a name for it.
    const char kId3[] = "yyyyyy-0123-4567-89ab-CDEF-0123-456789";
    // FakeDisks never recorded a partition 0 for nvme, so any request naming this member must run
    // nothing.
    _LVM_PHYSICAL_VOLUME* missing = group.AddMember(nvme, kId3, 0);
    std::vector<_LVM_PHYSICAL_VOLUME*> withMissing = {a, b, missing};
    _CMD_CREATE_VG createOnMissing;
    createOnMissing.Name = u"vg1";
    createOnMissing.HostPhysicalVolumes = {Wide(kId), Wide(kId3)};
    _CMD_CHANGE_VG changeMissing;
    changeMissing.Configuration = &group.Config;
    changeMissing.PhysicalVolumes = {missing};

    struct Case {
        const char* name;
        std::function<UINT32()> call;
        // Recorder::Output builds a tool's answer with its status. A plain empty string is a tool
        // that gave no answer at all.
        std::string output;  // the tool's words and status
        UINT32 answer;
        const char* line;  // null: nothing runs
    };
    _CMD_CREATE_VG create;
    create.Name = u"vg1";
    create.BytesPerExtent = 4194304;
    create.MaxLogicalVolumeCount = 255;
    create.MetaDataCopies = 2;
    create.Tags = {Wide("t1")};
    create.HostPhysicalVolumes = {Wide(kId), Wide(kId2)};
    _CMD_CREATE_VG clustered;
    clustered.Name = u"vg1";
    clustered.Clustered = 1;
    clustered.HostPhysicalVolumes = {Wide(kId)};
    _CMD_CHANGE_VG change;
    change.Configuration = &group.Config;
    change.PhysicalVolumes = {b};
    _CMD_DELETE_VG remove;
    remove.Configuration = &group.Config;
    _CMD_MODIFY_VG modify;
    modify.Mask = MODIFY_VG_ADD_TAGS | MODIFY_VG_MAX_PVS;
    modify.AddTags = {Wide("t1")};
    modify.MaxPhysicalVolumeCount = 8;
    modify.Configuration = &group.Config;
    _CMD_MODIFY_PV pv;
    pv.HostDiskIndex = static_cast<UINT16>(sdb);
    pv.DiskDevice = 1;
    _BR_VG backup{};
    CString16::CopyString(backup.VolumeGroup.Chars, 124, CString16(u"vg0"));
    CString16::CopyString(backup.Path, 256, CString16(u"/var/backup/vg0.backup"));

    // Every lvcreate asks for 5 MiB named new in vg0. The expected lines show the size the
    // launcher passes for each type.
    auto createLv = [&](UINT16 type, auto parameters, UINT16 readAhead = 0) {
        _CMD_CREATE_LV command;
        command.Configuration = &group.Config;
        command.Name = u"new";
        command.Bytes = 5 << 20;
        command.Type = type;
        command.ReadAheadSectors = readAhead;
        command.SetParameters(parameters);
        return launcher.CreateLogicalVolume(&command);
    };
    _LV_RAID4_10 raid10{};
    // 65536 bytes become -I64K for the stripe and -R64K for the region.
    raid10.BytesPerStripe = 65536;
    raid10.BytesPerRegion = 65536;
    // Six devices give -i3 -m1, three stripes each with one mirror. Five cannot be paired and are
    // refused.
    raid10.DeviceCount = 6;
    _LV_RAID4_10 raid10odd = raid10;
    raid10odd.DeviceCount = 5;
    // The page leaves the region size to lvm (0).
    _LV_RAID4_10 raid10default = raid10;
    // With region 0 the line carries no -R.
    raid10default.BytesPerRegion = 0;
    _LV_RAID1 mirror{};
    mirror.DeviceCount = 2;
    _LV_RAID1 mirrorTinyRegion = mirror;
    // A 512-byte region is under the 4 KiB the launcher allows, and nothing runs.
    mirrorTinyRegion.BytesPerRegion = 512;
    _LV_SNAPSHOT snapshot{};
    CString16::CopyString(snapshot.SourceVolume.Chars, 124, CString16(u"snapshot_a"));
    // 16 sectors of 512 bytes give -c 8K. Read-ahead 0xFFFF gives -r auto on the snapshot's line.
    snapshot.SectorsPerChunk = 16;
    _LV_SNAPSHOT goodSnapshot = snapshot;
    CString16::CopyString(goodSnapshot.SourceVolume.Chars, 124, CString16(u"lv0"));
    _CMD_MODIFY_LV resize;
    resize.Mask = MODIFY_LV_RESIZE;
    resize.NewVolumeBytes = 80 << 20;
    resize.ShownVolumeBytes = 40 << 20;
    resize.Configuration = &group.Config;
    resize.Volume = lv;
    // With 40 MiB shown, 80 MiB becomes lvextend -l20 and 20 MiB lvreduce -f -l5, which is 4 MiB
    // per extent. Asking for the shown size itself is refused.
    _CMD_MODIFY_LV shrink = resize;
    shrink.NewVolumeBytes = 20 << 20;
    _CMD_MODIFY_LV same = resize;
    same.NewVolumeBytes = 40 << 20;
    // The page showed another size than the volume has: the direction it asked is not known.
    _CMD_MODIFY_LV shownOther = resize;
    shownOther.ShownVolumeBytes = 20 << 20;
    _CMD_MODIFY_LV shownNone = resize;
    shownNone.ShownVolumeBytes = 0;
    _CMD_MODIFY_LV change_lv;
    change_lv.Mask = MODIFY_LV_ADD_TAGS | MODIFY_LV_ALLOCATION;
    // Policy 6 puts no --alloc on the line, but the tag still goes on. In the shell-run test,
    // policies 2 and 1 give cling and contiguous.
    change_lv.AllocationPolicy = 6;
    change_lv.AddTags = {Wide("t2")};
    change_lv.Configuration = &group.Config;
    change_lv.Volume = lv;

    // A success needs the tool's success word and a zero status. A word with status 5, an empty
    // answer, a missing word or an error line each give 87.
    const Case cases[] = {
        {"vgcreate with extent size and limits", [&] { return launcher.CreateVolumeGroup(&create, all.data(), 2); },
         Recorder::Output("Volume group \"vg1\" successfully created"), 0,
         "vgcreate -s 4194304B  --maxlogicalvolumes 255 --metadatacopies 2 --addtag 't1' 'vg1' '/dev/sdb' "
         "'/dev/nvme0n1'"},
        {"vgcreate with a partition the kernel lacks",
         [&] { return launcher.CreateVolumeGroup(&createOnMissing, withMissing.data(), 3); }, "", 87, nullptr},
        {"vgextend by a partition the kernel lacks", [&] { return launcher.AddPhysicalVolume(&changeMissing); }, "",
         87, nullptr},
        {"vgreduce by a partition the kernel lacks", [&] { return launcher.RemovePhysicalVolume(&changeMissing); },
         "", 87, nullptr},
        {"vgcreate clustered", [&] { return launcher.CreateVolumeGroup(&clustered, all.data(), 2); },
         Recorder::Output("successfully"), 0, "vgcreate -cy --metadatacopies 0 'vg1' '/dev/sdb'"},
        {"vgcreate whose tool fails", [&] { return launcher.CreateVolumeGroup(&clustered, all.data(), 2); },
         Recorder::Output("successfully", 5), 87, "vgcreate -cy --metadatacopies 0 'vg1' '/dev/sdb'"},
        {"vgextend", [&] { return launcher.AddPhysicalVolume(&change); },
         Recorder::Output("Volume group \"vg0\" successfully extended"), 0, "vgextend 'vg0' '/dev/nvme0n1'"},
        {"vgreduce that says what it removed", [&] { return launcher.RemovePhysicalVolume(&change); },
         Recorder::Output("Removed \"/dev/nvme0n1\" from volume group \"vg0\""), 0,
         "vgreduce 'vg0' '/dev/nvme0n1'"},
        {"vgreduce saying nothing", [&] { return launcher.RemovePhysicalVolume(&change); }, Recorder::Output(""), 87,
         "vgreduce 'vg0' '/dev/nvme0n1'"},
        {"vgreduce that never ran", [&] { return launcher.RemovePhysicalVolume(&change); }, "", 87,
         "vgreduce 'vg0' '/dev/nvme0n1'"},
        {"vgremove", [&] { return launcher.DeleteVolumeGroup(&remove); }, Recorder::Output("successfully removed"), 0,
         "vgremove -f 'vg0' --select 'vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1&&lv_count=0'"},
        {"vgremove that found nothing selected", [&] { return launcher.DeleteVolumeGroup(&remove); },
         Recorder::Output(""), 87,
         "vgremove -f 'vg0' --select 'vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1&&lv_count=0'"},
        {"vgchange", [&] { return launcher.ModifyVolumeGroup(&modify); }, Recorder::Output("successfully changed"), 0,
         "vgchange --addtag 't1' -p 8 'vg0' --select 'vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1'"},
        {"pvchange with nothing to do", [&] { return launcher.ModifyPhysicalVolume(&pv); }, "", 0, nullptr},
        {"lvcreate raid10 of 5 devices", [&] { return createLv(LV_TYPE_RAID10, raid10odd); }, "", 87, nullptr},
        {"lvcreate raid10 of 6 devices", [&] { return createLv(LV_TYPE_RAID10, raid10); },
         Recorder::Output("Logical volume \"new\" created."), 0,
         "lvcreate -L12582912B -n 'new' 'vg0'  --type raid10 -i3 -m1 -I64K -R64K -an -C n -Z n"},
        {"lvcreate raid10 with lvm's region size", [&] { return createLv(LV_TYPE_RAID10, raid10default); },
         Recorder::Output("Logical volume \"new\" created."), 0,
         "lvcreate -L12582912B -n 'new' 'vg0'  --type raid10 -i3 -m1 -I64K -an -C n -Z n"},
        {"lvcreate mirror with lvm's region size", [&] { return createLv(LV_TYPE_RAID1, mirror); },
         Recorder::Output("Logical volume \"new\" created."), 0,
         "lvcreate -L8388608B -n 'new' 'vg0'  -m1  -an -C n -Z n"},
        {"lvcreate mirror with a region under 4 KiB", [&] { return createLv(LV_TYPE_RAID1, mirrorTinyRegion); }, "", 87,
         nullptr},
        {"lvcreate of a snapshot of a snapshot", [&] { return createLv(LV_TYPE_SNAPSHOT, snapshot); }, "", 87, nullptr},
        {"lvcreate snapshot", [&] { return createLv(LV_TYPE_SNAPSHOT, goodSnapshot, 0xFFFF); },
         Recorder::Output("created"), 0, "lvcreate -L8388608B -n 'new'  --snapshot 'vg0'/'lv0' -c 8K -an -C n -r auto"},
        {"lvremove", [&] { return launcher.DeleteLogicalVolume(&group.Config, lv); },
         Recorder::Output("Logical volume \"lv0\" successfully removed"), 0,
         "lvremove -f 'vg0'/'lv0' --select "
         "'vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1&&lv_uuid=LvLvLv-0123-4567-89ab-CDEF-0123-100000'"},
        {"lvresize growing", [&] { return launcher.ModifyLogicalVolume(&resize); },
         Recorder::Output("successfully resized"), 0, "lvextend -l20 'vg0'/'lv0'"},
        {"lvresize shrinking", [&] { return launcher.ModifyLogicalVolume(&shrink); },
         Recorder::Output("successfully resized"), 0, "lvreduce -f -l5 'vg0'/'lv0'"},
        {"lvresize to the size it has", [&] { return launcher.ModifyLogicalVolume(&same); }, "", 87, nullptr},
        {"lvresize from a size the volume has not", [&] { return launcher.ModifyLogicalVolume(&shownOther); }, "", 87,
         nullptr},
        {"lvresize naming no shown size", [&] { return launcher.ModifyLogicalVolume(&shownNone); }, "", 87,
         nullptr},
        {"lvchange skips a bad policy", [&] { return launcher.ModifyLogicalVolume(&change_lv); },
         Recorder::Output("Logical volume vg0/lv0 changed."), 0,
         "lvchange  --addtag 't2' 'vg0'/'lv0' --select "
         "'vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1&&lv_uuid=LvLvLv-0123-4567-89ab-CDEF-0123-100000'"},
        {"lvchange reporting an error", [&] { return launcher.ModifyLogicalVolume(&change_lv); },
         Recorder::Output("Error reading device"), 87,
         "lvchange  --addtag 't2' 'vg0'/'lv0' --select "
         "'vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1&&lv_uuid=LvLvLv-0123-4567-89ab-CDEF-0123-100000'"},
        {"lvchange that found nothing selected", [&] { return launcher.ModifyLogicalVolume(&change_lv); },
         Recorder::Output(""), 87,
         "lvchange  --addtag 't2' 'vg0'/'lv0' --select "
         "'vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1&&lv_uuid=LvLvLv-0123-4567-89ab-CDEF-0123-100000'"},
        {"lvrename", [&] { return launcher.RenameLogicalVolume(&group.Config, lv, u"b"); },
         Recorder::Output("Renamed \"lv0\" to \"b\" in volume group \"vg0\""), 0, "lvrename 'vg0'/'lv0' 'vg0'/'b'"},
        {"lvrename whose word is missing", [&] { return launcher.RenameLogicalVolume(&group.Config, lv, u"b"); },
         Recorder::Output("renamed"), 87, "lvrename 'vg0'/'lv0' 'vg0'/'b'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        // Every tool run in this case gets this answer.
        recorder.Default = c.output;
        EXPECT_EQ(c.call(), c.answer);
        if (c.line) {
            ASSERT_EQ(recorder.Commands.size(), 1u);
            EXPECT_EQ(recorder.Tools()[0], c.line);
        } else {
            EXPECT_TRUE(recorder.Commands.empty());
        }
    }

    Recorder recorder;
    CString16 names[] = {Wide("a"), Wide("b")};
    launcher.ActiveLogicalVolume(u"vg", names, 2);
    // Passing the group's id adds a selection by it in front of the volume names.
    launcher.ActiveLogicalVolume(u"vg", names, 1, Wide(Group::kGroupId));
    EXPECT_EQ(recorder.Tools(), (std::vector<std::string>{
                                    "lvchange -ay 'vg'/'a' 'vg'/'b'",
                                    "lvchange -ay --select 'vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789' 'vg'/'a'",
                                }));

    // The restore names its own copy of the checked text; the tool's words decide. Only the group
    // the model holds of that name is deactivated first, by a selection of what was checked, and
    // the metadata is written only when that deactivation found it and the group is still the one
    // checked right after it. A name the model holds no group of deactivates nothing.
    static int checks = 0;
    struct ChangesOnSecondCheck {
        // Saves the hook and puts it back on destruction, so later cases see the original check.
        ChangesOnSecondCheck() : saved(ToolPreflight::GroupCheck)
        {
            checks = 0;
            ToolPreflight::GroupCheck = [](LVM_META::_LVM_CONFIGURATION&, const LVM_META::_LVM_LOGICAL_VOLUME*,
                                           const ToolPreflight::Later*, CString16& reason) -> UINT32 {
                reason = u"changed since the page read it";
                // The first check passes, and the second refuses with a reason.
                return ++checks == 2 ? 87u : 0u;
            };
        }
        ~ChangesOnSecondCheck() { ToolPreflight::GroupCheck = saved; }
        ToolPreflight::GroupCheckRoutine saved;
    };
    const std::string deactivate =
        "vgchange 'vg0' -an --select 'vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1'";
    const std::string found = Recorder::Output("  0 logical volume(s) in volume group \"vg0\" now active");
    const std::string restoredWords = "Restored volume group vg0.";
    struct RestoreCase {
        const char* name;
        bool current;
        std::vector<std::string> outputs;
        bool changesAfter;  // the group differs once deactivated
        UINT32 answer;
        bool restores;  // vgcfgrestore runs
    };
    const RestoreCase restores[] = {
        {"no group of that name", false, {Recorder::Output(restoredWords)}, false, 0, true},
        {"no group of that name, the tool fails", false, {Recorder::Output(restoredWords, 5)}, false, 87, true},
        {"deactivated and restored", true, {found, Recorder::Output(restoredWords)}, false, 0, true},
        {"deactivated, the tool fails", true, {found, Recorder::Output(restoredWords, 5)}, false, 87, true},
        {"the deactivation selects nothing", true, {Recorder::Output("")}, false, 87, false},
        {"the deactivation fails", true, {Recorder::Output("  Can't deactivate", 5)}, false, 87, false},
        {"the group changes after the deactivation", true, {found}, true, 87, false},
    };
    Group restored("vg0");
    for (const RestoreCase& c : restores) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ChangesOnSecondCheck> changes;
        if (c.changesAfter)
            changes = std::make_unique<ChangesOnSecondCheck>();
        Recorder restore;
        restore.Outputs.assign(c.outputs.begin(), c.outputs.end());
        // The flag starts at the opposite of the expected value. Each case thus proves the
        // launcher wrote it: true exactly when a current group was given.
        bool deactivated = !c.current;
        EXPECT_EQ(launcher.RestoreVolumeGroup(u"vg0", "vg0 { }\n", {}, NoMembers(),
                                              c.current ? &restored.Config : nullptr, &deactivated),
                  c.answer);
        EXPECT_EQ(deactivated, c.current);
        const std::vector<std::string> ran = restore.Tools();
        // One deactivation when a group was given, plus one vgcfgrestore when the restore runs.
        ASSERT_EQ(ran.size(), size_t(c.current) + size_t(c.restores));
        if (c.current) {
            EXPECT_EQ(ran[0], deactivate);
        }
        if (c.restores) {
            // The copy's folder is made fresh each time, so only the head and tail of the line are
            // checked.
            const std::string line = ran.back(), head = "vgcfgrestore 'vg0' -f '/", tail = "/restore' --force";
            EXPECT_EQ(line.rfind(head, 0), 0u) << line;
            ASSERT_GT(line.size(), tail.size());
            EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
        }
    }
}

// The selection names the group's whole sequence number: lvm2 counts past 16 bits.
TEST_F(LVMLauncherShell, SelectionNamesTheWholeSequenceNumber)
{
    Group group("vg0");
    group.AddMember(sdb, kId);
    _CMD_DELETE_VG remove;
    remove.Configuration = &group.Config;
    // Values at and past 16 bits, up to the largest UINT32, must each be printed whole.
    for (const UINT32 number : {65535u, 65536u, 65537u, 131072u, 4294967295u}) {
        SCOPED_TRACE(number);
        group.Config.VolumeGroup.SequenceNo = number;
        Recorder recorder;
        recorder.Default = Recorder::Output("successfully removed");
        EXPECT_EQ(launcher.DeleteVolumeGroup(&remove), 0u);
        EXPECT_EQ(recorder.Tools(), std::vector<std::string>{"vgremove -f 'vg0' --select 'vg_uuid=" +
                                                              std::string(Group::kGroupId) +
                                                              "&&vg_seqno=" + std::to_string(number) +
                                                              "&&lv_count=0'"});
    }
}

// vgrename is given the group's id, which lvm2 looks up as a name first: the names of the groups
// lvm2 sees are asked first, and a group named exactly as the id (or names that cannot be read)
// runs nothing.
TEST_F(LVMLauncherShell, RenameVGByIdAsksTheGroupNamesFirst)
{
    Group group("vg0");
    group.AddMember(sdb, kId);
    const std::string query = "vgs --noheadings -o vg_name";
    const std::string rename = "vgrename 'GgGgGg-0123-4567-89ab-CDEF-0123-456789' 'vg9'";
    struct Case {
        const char* name;
        std::string names;  // the query's output
        UINT32 answer;
        std::vector<std::string> ran;
    };
    // In the first case the id-like name is one character short and does not match. In the second
    // the trailing blanks are trimmed and the name matches. A query that fails refuses the rename.
    const Case cases[] = {
        {"no group of that name", Recorder::Output("  vg0\n  GgGgGg-0123-4567-89ab-CDEF-0123-45678\n  vgx"), 0,
         {query, rename}},
        {"a group named as the id", Recorder::Output("  vg0\n  GgGgGg-0123-4567-89ab-CDEF-0123-456789  \n"), 87,
         {query}},
        {"names that cannot be read", Recorder::Output("  vg0", 5), 87, {query}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        // The first answer is the list of names, the second the rename's success words.
        recorder.Outputs = {c.names, Recorder::Output("Volume group \"GgGgGg-0123-4567-89ab-CDEF-0123-456789\" "
                                                      "successfully renamed to \"vg9\"")};
        EXPECT_EQ(launcher.RenameVolumeGroup(&group.Config, u"vg9"), c.answer);
        EXPECT_EQ(recorder.Tools(), c.ran);
    }
}

// lvremove -f would take every volume that needs the one named (snapshots of an origin, thin
// volumes of a pool) without asking, and the cache attached to it or to a part of it: it is given
// a volume only when all it takes besides are hidden parts. A snapshot's own copy-on-write volume
// goes with just its record, a cache alone is detached.
TEST_F(LVMLauncherShell, LvremoveIsGivenOnlyAVolumeNothingNeeds)
{
    using LVM_META::_LVM_SEGMENT;
    // Copies text into a 124-character name field of a segment.
    auto name = [](CHAR16* field, const char* text) { CString16::CopyString(field, 124, Wide(text)); };
    // Adds a snapshot record that names its origin and its copy-on-write volume.
    auto snapshot = [&](Group& group, const char* record, const char* origin, const char* cow) {
        _LVM_SEGMENT& segment = group.AddVolume(record, LVM_META::SEG_SNAPSHOT)->Segments[0];
        name(segment.Snapshot.SourceVolume, origin);
        name(segment.Snapshot.TargetVolume, cow);
    };
    auto thin = [&](Group& group, const char* volume, const char* pool) {
        name(group.AddVolume(volume, LVM_META::SEG_THIN)->Segments[0].Thin.Pool, pool);
    };
    // volume cached by cache (a pool with its hidden data and metadata, or a plain cache volume).
    auto cached = [&](Group& group, const char* volume, const char* cache, bool pool) {
        // The cached volume's data moves to a part named volume_corig. A pool also gets _cdata and
        // _cmeta parts, and a plain cache volume is added alone.
        _LVM_SEGMENT& segment = group.AddVolume(volume, LVM_META::SEG_CACHE)->Segments[0];
        name(segment.Cache.OriginalVolume, (std::string(volume) + "_corig").c_str());
        name(segment.Cache.CacheVolume, cache);
        group.AddVolume(std::string(volume) + "_corig");
        if (!pool) {
            group.AddVolume(cache);
            return;
        }
        _LVM_SEGMENT& parts = group.AddVolume(cache, LVM_META::SEG_CACHE_POOL)->Segments[0];
        name(parts.CachePool.Data, (std::string(cache) + "_cdata").c_str());
        name(parts.CachePool.MetaData, (std::string(cache) + "_cmeta").c_str());
        group.AddVolume(std::string(cache) + "_cdata");
        group.AddVolume(std::string(cache) + "_cmeta");
    };
    struct Case {
        const char* name;
        std::function<void(Group&)> build;  // besides data, s1, s2 and pool
        const char* removed;
        const char* needing;  // null: the tool runs
    };
    // Origins, thin pools and raid images list the volumes that need them. A copy-on-write volume,
    // an unneeded volume and a cache pool run the tool.
    const Case cases[] = {
        {"origin with one snapshot", [&](Group& g) { snapshot(g, "snapshot0", "data", "s1"); }, "data", "vg0/s1"},
        {"origin with two snapshots",
         [&](Group& g) {
             snapshot(g, "snapshot0", "data", "s1");
             snapshot(g, "snapshot1", "data", "s2");
         },
         "data", "vg0/s1, vg0/s2"},
        {"a snapshot's copy-on-write volume", [&](Group& g) { snapshot(g, "snapshot0", "data", "s1"); }, "s1",
         nullptr},
        {"a volume no snapshot names", [&](Group& g) { snapshot(g, "snapshot0", "s2", "s1"); }, "data", nullptr},
        {"thin pool with a thin volume", [&](Group& g) { thin(g, "t1", "pool"); }, "pool", "vg0/t1"},
        {"raid image", [&](Group& g) {
             _LVM_SEGMENT& segment = g.AddVolume("r", LVM_META::SEG_RAID1)->Segments[0];
             segment.Instances.resize(1);
             segment.Instances[0].Name = Wide("data");
         },
         "data", "vg0/r"},
        {"cached volume", [&](Group& g) { cached(g, "lv", "cpool", true); }, "lv", "vg0/cpool"},
        {"volume cached by a cache volume", [&](Group& g) { cached(g, "lv", "fast_cvol", false); }, "lv",
         "vg0/fast_cvol"},
        {"cache pool of a cached volume", [&](Group& g) { cached(g, "lv", "cpool", true); }, "cpool", nullptr},
        {"thin pool whose data is cached",
         [&](Group& g) {
             for (_LVM_LOGICAL_VOLUME* pool : g.Config.VolumeGroup.LogicalVolumes)
                 if (pool->Name == Wide("pool"))
                     name(pool->Segments[0].ThinPool.Pool, "pool_tdata");
             cached(g, "pool_tdata", "cpool", true);
             thin(g, "t1", "pool");
         },
         "pool", "vg0/t1, vg0/cpool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from data, s1, s2 and a thin pool named pool, before its own build.
        Group group("vg0");
        group.AddMember(sdb, kId);
        for (const char* volume : {"data", "s1", "s2"})
            group.AddVolume(volume);
        group.AddVolume("pool", LVM_META::SEG_THIN_POOL);
        c.build(group);
        _LVM_LOGICAL_VOLUME* removed = nullptr;
        for (_LVM_LOGICAL_VOLUME* volume : group.Config.VolumeGroup.LogicalVolumes)
            removed = volume->Name == Wide(c.removed) ? volume : removed;
        ASSERT_NE(removed, nullptr);
        Recorder recorder;
        recorder.Default = Recorder::Output("Logical volume successfully removed");
        ClearToolMessage();
        EXPECT_EQ(launcher.DeleteLogicalVolume(&group.Config, removed), c.needing ? 87u : 0u);
        EXPECT_EQ(recorder.Commands.size(), c.needing ? 0u : 1u);
        if (c.needing) {
            // The message names each needing volume as group/name, joined by commas in order.
            EXPECT_EQ(LauncherTest::Narrow(CString16(ToolMessage().c_str())),
                      "Logical volume vg0/" + std::string(c.removed) + " is not removed alone: " + c.needing +
                          " would go with it or break. Remove them first. Nothing is run.");
        }
    }
}

// Steps of a physical-volume change run in order and stop at the first failure.
TEST_F(LVMLauncherShell, PhysicalVolumeChangeSteps)
{
    _CMD_MODIFY_PV command;
    command.HostDiskIndex = static_cast<UINT16>(sdb);
    command.DiskDevice = 1;
    // The steps run as resize, tags, metadata flag, then allocatable.
    command.Mask = MODIFY_PV_RESIZE | MODIFY_PV_ADD_TAGS | MODIFY_PV_IGNORE_METADATA | MODIFY_PV_ALLOCATABLE;
    command.NewVolumeBytes = 1 << 30;
    // The quotes around b are dropped and the tag goes on as 'b'.
    command.AddTags = {Wide("a"), Wide("\"b\"")};
    command.IgnoreMetadata = 1;
    Recorder recorder;
    recorder.Default = Recorder::Output("Physical volume \"/dev/sdb\" changed");
    // The third answer has status 5 but says the metadata is already ignored, and that is still
    // accepted.
    recorder.Outputs = {recorder.Default, recorder.Default,
                        Recorder::Output("Physical volume \"/dev/sdb\" is already ignored.", 5), recorder.Default};
    EXPECT_EQ(launcher.ModifyPhysicalVolume(&command), 0u);
    // The allocatable bit with IgnoreMetadata's neighbour unset gives -x n.
    std::vector<std::string> expected = {
        "pvresize --setphysicalvolumesize 1073741824B '/dev/sdb' -y",
        "pvchange -f --addtag 'a' --addtag 'b' '/dev/sdb'",
        "pvchange -f --metadataignore y '/dev/sdb'",
        "pvchange -x n '/dev/sdb'",
    };
    EXPECT_EQ(recorder.Tools(), expected);

    Recorder failing;
    // The second tool fails, so the call returns 87 and the third and fourth never run.
    failing.Outputs = {Recorder::Output("Physical volume \"/dev/sdb\" changed"), Recorder::Output("failed", 5)};
    EXPECT_EQ(launcher.ModifyPhysicalVolume(&command), 87u);
    EXPECT_EQ(failing.Commands.size(), 2u);

    // Only the tag bit with no tag: nothing to run.
    command.Mask = MODIFY_PV_ADD_TAGS;
    command.AddTags.clear();
    Recorder quiet;
    EXPECT_EQ(launcher.ModifyPhysicalVolume(&command), 0u);
    EXPECT_TRUE(quiet.Commands.empty());
}

// A later tool of a request selects the group at the number the request's own commits moved it
// to; after a tool whose commits lvm2 does not count, the rest cannot be checked and is refused.
TEST_F(LVMLauncherShell, LaterToolsFollowTheRequestsOwnCommits)
{
    Group group("vg0");
    _CMD_MODIFY_PV pv;
    pv.HostDiskIndex = static_cast<UINT16>(sdb);
    pv.DiskDevice = 1;
    // A model member makes each pvchange select the group and the member. Each commit moves the
    // number by one, so the lines carry 1, 2 and 3.
    pv.Volume = group.AddMember(sdb, kId);
    pv.Mask = MODIFY_PV_ADD_TAGS | MODIFY_PV_IGNORE_METADATA | MODIFY_PV_ALLOCATABLE;
    pv.AddTags = {Wide("a")};
    pv.IgnoreMetadata = 1;
    {
        Recorder recorder;
        recorder.Default = Recorder::Output("Physical volume \"/dev/sdb\" changed");
        EXPECT_EQ(launcher.ModifyPhysicalVolume(&pv), 0u);
        const std::string select = " '/dev/sdb' --select 'vg_uuid=" + std::string(Group::kGroupId) + "&&vg_seqno=";
        const std::string member = "&&pv_uuid=" + std::string(kId) + "'";
        EXPECT_EQ(recorder.Tools(), (std::vector<std::string>{
                                        "pvchange -f --addtag 'a'" + select + "1" + member,
                                        "pvchange -f --metadataignore y" + select + "2" + member,
                                        "pvchange -x n" + select + "3" + member,
                                    }));
    }

    _CMD_MODIFY_LV lv;
    lv.Configuration = &group.Config;
    lv.Volume = group.AddVolume("pool", SEG_THIN_POOL);
    // 8 MiB gives --poolmetadatasize 8192K.
    lv.PoolMetaDataBytes = 8 << 20;
    lv.ShownVolumeBytes = 40 << 20;
    lv.NewVolumeBytes = 80 << 20;
    lv.ForceSync = 1;
    struct Case {
        const char* name;
        UINT32 mask;
        std::string ran;   // the one tool that runs
        const char* said;  // the refusal of the next
    };
    // After lvresize or lvchange, whose commits are not counted, the next step cannot be checked.
    // It is refused with a message that names the tool that ran.
    const Case cases[] = {
        {"the pool metadata resize, then the resize", MODIFY_LV_POOL_METADATA | MODIFY_LV_RESIZE,
         "lvresize --poolmetadatasize 8192K 'vg0'/'pool'", "(lvresize ran; the resize is not run): reload the page."},
        {"a resync, then the pool metadata resize", MODIFY_LV_FORCE_SYNC | MODIFY_LV_POOL_METADATA,
         "lvchange  --resync -y 'vg0'/'pool' --select 'vg_uuid=" + std::string(Group::kGroupId) +
             "&&vg_seqno=1&&lv_uuid=" + Narrow(lv.Volume->IDText) + "'",
         "(lvchange ran; the pool metadata resize is not run): reload the page."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lv.Mask = c.mask;
        Recorder recorder;
        recorder.Default = Recorder::Output("successfully resized");
        ClearToolMessage();
        EXPECT_EQ(launcher.ModifyLogicalVolume(&lv), 87u);
        EXPECT_EQ(recorder.Tools(), std::vector<std::string>{c.ran});
        EXPECT_NE(Narrow(CString16(ToolMessage().c_str())).find(c.said), std::string::npos)
            << Narrow(CString16(ToolMessage().c_str()));
    }
}

// Every operation's whole wrapped line through /bin/sh, with stand-ins for the tools that record
// their arguments: a line the shell cannot read runs no tool and fails here.
TEST_F(LVMLauncherShell, EveryWrappedLineRunsInARealShell)
{
    StandInTools tools;
    const std::string record = tools.Folder() + "/record";
    // Each tool writes its name and its arguments, one bracketed, beside itself, and says every
    // success word.
    const char* tool = R"(record="${0%/*}/record"
printf '%s' "${0##*/}" >> "$record"
for a in "$@"; do printf ' [%s]' "$a" >> "$record"; done
echo >> "$record"
for a in "$@"; do case $a in /*) echo "Physical volume \"$a\" changed";; esac; done
if [ "${0##*/}" = vgcfgbackup ]; then
  while [ $# -gt 1 ]; do [ "$1" = -f ] && echo 'vg0 { }' > "$2"; shift; done
fi
echo 'created successfully Renamed Removed Restored volume group changed now active'
)";
    // Every lvm2 name gets the same recording script, so each line shows exactly the arguments the
    // shell passed.
    for (const char* name :
         {"pvcreate", "pvremove", "pvchange", "pvresize", "vgcreate", "vgextend", "vgreduce", "vgremove", "vgchange",
          "vgrename", "vgs", "vgcfgbackup", "vgcfgrestore", "lvcreate", "lvremove", "lvchange", "lvresize", "lvextend",
          "lvreduce", "lvrename"})
        tools.Add(name, tool);
    // sync has to exist and succeed for a wrapped line to go on.
    tools.Add("sync", "exit 0\n");
    // Reads the record and deletes it, so each case sees only its own lines.
    auto lines = [&] {
        std::ifstream in(record);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        unlink(record.c_str());
        return out;
    };

    Group group("vg0");
    _LVM_PHYSICAL_VOLUME* a = group.AddMember(sdb, kId);
    _LVM_PHYSICAL_VOLUME* b = group.AddMember(nvme, kId2);
    _LVM_LOGICAL_VOLUME* lv = group.AddVolume("lv0");
    std::vector<_LVM_PHYSICAL_VOLUME*> all = {a, b};
    _CMD_CREATE_PV pv;
    pv.MetaDataAreaBytes = 1 << 20;
    pv.VolumeBytes = 1 << 29;
    pv.HostDiskIndex = static_cast<UINT16>(blank);
    pv.MetaDataCopies = 1;
    pv.LVMMajorVer = 2;
    pv.LVMMedVer = 3;
    pv.DiskDevice = 1;
    _CMD_DESTROY_PV destroy;
    destroy.HostDiskIndex = static_cast<UINT16>(sdb);
    destroy.DiskDevice = 1;
    _CMD_MODIFY_PV change;
    change.HostDiskIndex = static_cast<UINT16>(sdb);
    change.DiskDevice = 1;
    change.Mask = MODIFY_PV_RESIZE | MODIFY_PV_ADD_TAGS | MODIFY_PV_IGNORE_METADATA | MODIFY_PV_ALLOCATABLE;
    change.NewVolumeBytes = 1 << 29;
    change.AddTags = {Wide("t")};
    _CMD_CREATE_VG create;
    create.Name = u"vg1";
    create.BytesPerExtent = 4194304;
    create.Tags = {Wide("t")};
    create.HostPhysicalVolumes = {Wide(kId), Wide(kId2)};
    _CMD_CHANGE_VG members;
    members.Configuration = &group.Config;
    members.PhysicalVolumes = {b};
    _CMD_DELETE_VG remove;
    remove.Configuration = &group.Config;
    _CMD_MODIFY_VG modify;
    modify.Configuration = &group.Config;
    modify.Mask = MODIFY_VG_ADD_TAGS | MODIFY_VG_ALLOCATION | MODIFY_VG_RESIZEABLE;
    modify.AddTags = {Wide("t")};
    modify.AllocationPolicy = 2;
    _CMD_CREATE_LV volume;
    volume.Configuration = &group.Config;
    volume.Name = u"new";
    volume.Bytes = 8 << 20;
    volume.Type = LV_TYPE_SIMPLE;
    volume.Tags = {Wide("t")};
    volume.PhysicalVolumes = {{a, 0, 2}};
    _CMD_MODIFY_LV changeLv;
    changeLv.Configuration = &group.Config;
    changeLv.Volume = lv;
    changeLv.Mask = MODIFY_LV_ADD_TAGS | MODIFY_LV_ALLOCATION | MODIFY_LV_RESIZE;
    changeLv.AddTags = {Wide("t")};
    changeLv.AllocationPolicy = 1;
    changeLv.NewVolumeBytes = 80 << 20;
    changeLv.ShownVolumeBytes = 40 << 20;
    char folder[] = "/tmp/orbk-backup-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string target = std::string(folder) + "/vg0.backup";
    _BR_VG backup{};
    CString16::CopyString(backup.VolumeGroup.Chars, 124, CString16(u"vg0"));
    CString16::CopyString(backup.Path, 256, Wide(target));
    CString16 names[] = {Wide("lv0"), Wide("lv1")};

    struct Case {
        const char* name;
        std::function<UINT32()> call;
        std::vector<std::string> ran;
    };
    // Fields left unset show on the lines as --labelsector 0, --metadataignore n and
    // --metadatacopies 0. Start 0 and count 2 become /dev/sdb:0-1.
    const Case cases[] = {
        {"pvcreate",
         [&] { return launcher.CreatePhysicalVolume(&pv); },
         {"pvcreate [-M] [2] [--labelsector] [0] [-Z] [n] [--bootloaderareasize] [0B] [--metadatasize] "
          "[1048576B] [--pvmetadatacopies] [1] [--metadataignore] [n] [--setphysicalvolumesize] [536870912B] [" +
              blankPath + "]"}},
        {"pvremove", [&] { return launcher.DestroyPhysicalVolume(&destroy); }, {"pvremove [/dev/sdb]"}},
        {"pvresize and pvchange",
         [&] { return launcher.ModifyPhysicalVolume(&change); },
         {"pvresize [--setphysicalvolumesize] [536870912B] [/dev/sdb] [-y]", "pvchange [-f] [--addtag] [t] [/dev/sdb]",
          "pvchange [-f] [--metadataignore] [n] [/dev/sdb]", "pvchange [-x] [n] [/dev/sdb]"}},
        {"vgcreate",
         [&] { return launcher.CreateVolumeGroup(&create, all.data(), 2); },
         {"vgcreate [-s] [4194304B] [--metadatacopies] [0] [--addtag] [t] [vg1] [/dev/sdb] [/dev/nvme0n1]"}},
        {"vgextend", [&] { return launcher.AddPhysicalVolume(&members); }, {"vgextend [vg0] [/dev/nvme0n1]"}},
        {"vgreduce", [&] { return launcher.RemovePhysicalVolume(&members); }, {"vgreduce [vg0] [/dev/nvme0n1]"}},
        {"vgremove", [&] { return launcher.DeleteVolumeGroup(&remove); }, {"vgremove [-f] [vg0] [--select] [vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1&&lv_count=0]"}},
        {"vgchange",
         [&] { return launcher.ModifyVolumeGroup(&modify); },
         {"vgchange [--alloc] [cling] [--addtag] [t] [-x] [n] [vg0] [--select] [vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1]"}},
        {"vgrename",
         [&] { return launcher.RenameVolumeGroup(&group.Config, u"vg9"); },
         {"vgs [--noheadings] [-o] [vg_name]", "vgrename [GgGgGg-0123-4567-89ab-CDEF-0123-456789] [vg9]"}},
        {"lvcreate",
         [&] { return launcher.CreateLogicalVolume(&volume); },
         {"lvcreate [-L8388608B] [-n] [new] [vg0] [--addtag] [t] [-an] [-C] [n] [-Z] [n] [/dev/sdb:0-1]"}},
        {"lvchange and lvresize",
         [&] { return launcher.ModifyLogicalVolume(&changeLv); },
         {"lvchange [--alloc] [contiguous] [--addtag] [t] [vg0/lv0] [--select] "
          "[vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1&&lv_uuid=LvLvLv-0123-4567-89ab-CDEF-0123-100000]",
          "lvextend [-l20] [vg0/lv0]"}},
        {"lvrename",
         [&] { return launcher.RenameLogicalVolume(&group.Config, lv, u"lv1"); },
         {"lvrename [vg0/lv0] [vg0/lv1]"}},
        {"lvremove",
         [&] { return launcher.DeleteLogicalVolume(&group.Config, lv); },
         {"lvremove [-f] [vg0/lv0] [--select] [vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1&&lv_uuid=LvLvLv-0123-4567-89ab-CDEF-0123-100000]"}},
        {"activation",
         [&] { return launcher.ActiveLogicalVolume(u"vg0", names, 2); },
         {"lvchange [-ay] [vg0/lv0] [vg0/lv1]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), 0u);
        EXPECT_EQ(lines(), c.ran);
    }
    // The backup's tool writes into a folder of its own, away from the target, gone afterwards.
    EXPECT_EQ(launcher.BackupVolumeGroup(&group.Config, &backup), 0u);
    std::vector<std::string> ran = lines();
    ASSERT_EQ(ran.size(), 1u);
    const std::string head = "vgcfgbackup [vg0] [-f] [", tail = "/backup]";
    ASSERT_EQ(ran[0].rfind(head, 0), 0u) << ran[0];
    ASSERT_GT(ran[0].size(), head.size() + tail.size());
    ASSERT_EQ(ran[0].substr(ran[0].size() - tail.size()), tail) << ran[0];
    const std::string work = ran[0].substr(head.size(), ran[0].size() - head.size() - tail.size());
    // The work path does not start in the target's folder, and it is gone afterwards.
    EXPECT_NE(work.rfind(std::string(folder) + "/", 0), 0u) << work;
    EXPECT_NE(access(work.c_str(), F_OK), 0) << work << " is left behind";
    std::ifstream written(target);
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "vg0 { }\n");
    // The restore's tool reads a copy in a folder of its own, gone afterwards.
    EXPECT_EQ(launcher.RestoreVolumeGroup(u"vg0", text, {}, NoMembers(), &group.Config), 0u);
    ran = lines();
    ASSERT_EQ(ran.size(), 2u);
    // The restore first deactivates the group by its id and number, then runs vgcfgrestore on a
    // copy.
    EXPECT_EQ(ran[0], "vgchange [vg0] [-an] [--select] [vg_uuid=GgGgGg-0123-4567-89ab-CDEF-0123-456789&&vg_seqno=1]");
    const std::string restoreHead = "vgcfgrestore [vg0] [-f] [", restoreTail = "/restore] [--force]";
    ASSERT_EQ(ran[1].rfind(restoreHead, 0), 0u) << ran[1];
    ASSERT_GT(ran[1].size(), restoreHead.size() + restoreTail.size());
    ASSERT_EQ(ran[1].substr(ran[1].size() - restoreTail.size()), restoreTail) << ran[1];
    const std::string copy = ran[1].substr(restoreHead.size(), ran[1].size() - restoreHead.size() - restoreTail.size());
    EXPECT_NE(copy.rfind(std::string(folder) + "/", 0), 0u) << copy;
    EXPECT_NE(access(copy.c_str(), F_OK), 0) << copy << " is left behind";
    unlink(target.c_str());
    // rmdir succeeds only on an empty folder.
    EXPECT_EQ(rmdir(folder), 0) << "nothing else is left in the target's folder";
}

// Names, tags, identifiers and paths that could change a command line are refused before a tool runs.
TEST_F(LVMLauncherShell, HostileValuesRunNothing)
{
    char directory[] = "/tmp/orbk-launcher-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string marker = std::string(directory) + "/marker";
    // Quotes, command substitution, separators, a blank, a newline, a leading dash, "..", an empty
    // value and a 128-character value.
    const std::vector<std::string> hostile = {
        "a'b", "a\"b", "$(touch " + marker + ")", "`touch " + marker + "`", "a;touch " + marker, "a b", "a\nb", "-rf",
        "..",  "",     std::string(128, 'a'),
    };
    Group group("vg0");
    group.AddMember(sdb, kId);
    _LVM_LOGICAL_VOLUME* lv = group.AddVolume("lv0");
    for (const std::string& value : hostile) {
        SCOPED_TRACE(value);
        CString16 text = Wide(value);
        Recorder recorder;
        _CMD_CREATE_VG create;
        create.Name = text;
        create.HostPhysicalVolumes = {Wide(kId)};
        _LVM_PHYSICAL_VOLUME* member = group.Members[0].get();
        EXPECT_EQ(launcher.CreateVolumeGroup(&create, &member, 1), 87u);
        EXPECT_EQ(launcher.RestoreVolumeGroup(text, "vg0 { }\n", {}, NoMembers()), 87u);
        _CMD_CREATE_VG tagged;
        tagged.Name = u"vg1";
        tagged.Tags = {text};
        tagged.HostPhysicalVolumes = {Wide(kId)};
        // Longer than 127 characters counts as a long name.
        const bool longName = value.size() > 127;  // a long tag or path is fine, a long name is not
        // Tags are checked only for values that are neither ".." nor long.
        const bool badTag = !longName && value != "..";
        if (badTag) {
            EXPECT_EQ(launcher.CreateVolumeGroup(&tagged, &member, 1), 87u);
        }
        EXPECT_EQ(launcher.RenameVolumeGroup(&group.Config, text), 87u);
        EXPECT_EQ(launcher.RenameLogicalVolume(&group.Config, lv, text), 87u);
        Group named(value);
        EXPECT_EQ(launcher.DeleteLogicalVolume(&named.Config, named.AddVolume("lv0")), 87u);
        _CMD_MODIFY_VG modify;
        modify.Mask = MODIFY_VG_REMOVE_TAGS;
        modify.RemoveTags = {text};
        modify.Configuration = &group.Config;
        if (badTag) {
            EXPECT_EQ(launcher.ModifyVolumeGroup(&modify), 87u);
        }
        _CMD_CREATE_PV pv;
        pv.HostDiskIndex = static_cast<UINT16>(blank);
        pv.VolumeBytes = 1 << 29;
        pv.DiskDevice = 1;
        pv.ID = text;
        // An empty ID means no id was given, so that case is not a refusal.
        if (!value.empty()) {
            EXPECT_EQ(launcher.CreatePhysicalVolume(&pv), 87u);
        }
        _BR_VG backup{};
        CString16::CopyString(backup.VolumeGroup.Chars, 124, CString16(u"vg0"));
        CString16 path = Wide("/var/backup/" + value);
        CString16::CopyString(backup.Path, 256, path);
        // Paths are checked only for these values, because empty, "..", "-rf" and long values are
        // not expected to be refused as paths.
        if (!value.empty() && value != ".." && value != "-rf" && !longName) {
            EXPECT_EQ(launcher.BackupVolumeGroup(&group.Config, &backup), 87u);
        }
        // None of the calls for this value ran a tool.
        EXPECT_TRUE(recorder.Commands.empty());
    }
    // A disk whose own path is hostile.
    int bad = disks->Add("/dev/sdx;touch " + marker, 2097152);
    Recorder recorder;
    _CMD_DESTROY_PV destroy;
    destroy.HostDiskIndex = static_cast<UINT16>(bad);
    destroy.DiskDevice = 1;
    EXPECT_EQ(launcher.DestroyPhysicalVolume(&destroy), 87u);
    EXPECT_TRUE(recorder.Commands.empty());
    struct stat status;
    // The marker was never created, so no shell ran any of the values.
    EXPECT_NE(stat(marker.c_str(), &status), 0);
    rmdir(directory);
}

}  // namespace
