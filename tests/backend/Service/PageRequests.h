// What several service tests send and read back as a page would: the line a refusal kept, a
// physical volume's id as lvm2 reports it, the group requests of a page that may be older, and a
// refusal before any tool (of a stale page: with the reload line); group dsA written again outside or
// given a thin pool or a cache, and a device hidden from lvm2.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "../Launcher/LauncherTestSupport.h"
#include "LVM/LVMCommands.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "ToolMessage.h"

namespace LvmServicesTest {

inline std::string Reason() { return LvmTest::Narrow(CString16(ToolMessage().c_str())); }

// The request is refused (87) before any tool runs, and the line it kept says each of lines.
inline void ExpectRefusedBeforeAnyTool(const std::function<UINT32()>& request, const std::vector<std::string>& lines)
{
    ClearToolMessage();
    LauncherTest::Recorder recorder;
    recorder.Forward = true;
    EXPECT_EQ(request(), 87u) << Reason();
    EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
    for (const std::string& line : lines)
        EXPECT_NE(Reason().find(line), std::string::npos) << Reason();
}

// The same, for a page that is stale: the line ends with the reload line.
inline void ExpectRefusedAsStale(const std::function<UINT32()>& request, const std::vector<std::string>& lines)
{
    ExpectRefusedBeforeAnyTool(request, lines);
    const std::string reload = "reload the page. Nothing is run.", reason = Reason();
    EXPECT_TRUE(reason.size() >= reload.size() && reason.compare(reason.size() - reload.size(), reload.size(), reload) == 0)
        << reason;
}

inline std::string PvId(LvmSandbox& box, const std::string& device)
{
    std::string id = box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", device}).out;
    id.erase(0, id.find_first_not_of(" "));
    return id.substr(0, id.find_first_of(" \n"));
}

// Another administrator writes group dsA again as its disks hold it, at sequence number `number`
// (lvm2 writes the file's number plus one), its text edited by edit when given: whether it landed.
inline bool RewriteGroup(LvmSandbox& box, UINT32 number,
                         const std::function<std::string(const std::string&)>& edit = nullptr)
{
    const std::string file = box.Dir() + "/rewritten.vg";
    if (box.Lvm({"vgcfgbackup", "-f", file, "dsA"}).status != 0)
        return false;
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = std::regex_replace(text, std::regex("seqno = [0-9]+"), "seqno = " + std::to_string(number - 1));
    std::ofstream(file, std::ios::trunc) << (edit ? edit(text) : text);
    return box.Lvm({"vgcfgrestore", "--force", "-f", file, "dsA"}).status == 0;
}

// Volumes tdata and tmeta of dsA made the hidden parts of a thin pool "pool" of extents extents over
// them: lvm2 here makes no pool, so its text is written and laid out by vgcfgrestore.
inline void MakeThinPool(LvmSandbox& box, unsigned extents)
{
    const std::string file = box.Dir() + "/pool.vg";
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", file, "dsA"}));
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    text = std::regex_replace(text, std::regex("\t\t(t(data|meta) \\{[^}]*status = \\[[^\\]]*), \"VISIBLE\""),
                              "\t\tpool_$1");
    const size_t end = text.rfind("\t}\n\n}");
    ASSERT_NE(end, std::string::npos) << text;
    text.insert(end, "pool {\nid = \"PoPoPo-0000-0000-0000-0000-0000-000001\"\n"
                     "status = [\"READ\", \"WRITE\", \"VISIBLE\"]\nflags = []\nsegment_count = 1\n"
                     "segment1 {\nstart_extent = 0\nextent_count = " +
                         std::to_string(extents) +
                         "\ntype = \"thin-pool\"\n"
                         "metadata = \"pool_tmeta\"\npool = \"pool_tdata\"\ntransaction_id = 0\nchunk_size = 128\n"
                         "discards = \"passdown\"\nzero_new_blocks = 1\n}\n}\n");
    std::ofstream(file, std::ios::trunc) << text;
    LVM_OK(box.Lvm({"vgcfgrestore", "--force", "-f", file, "dsA"}));
}

// Writes group dsA back as its disks hold it with the volume records added (kinds lvm2 here
// cannot make itself), through vgcfgrestore.
inline void AddVolumeRecords(LvmSandbox& box, const std::string& file, const std::string& records)
{
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", file, "dsA"}));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind("\t}\n\n}");
    ASSERT_NE(end, std::string::npos) << text;
    text.insert(end, records);
    text = std::regex_replace(text, std::regex("seqno = [0-9]+"), "seqno = 50");
    std::ofstream(file, std::ios::trunc) << text;
    LVM_OK(box.Lvm({"vgcfgrestore", "--force", "-f", file, "dsA"}));
}

// Group dsA with volume lv cached by the cache pool cpool (lv_corig, cpool_cdata and cpool_cmeta
// hidden), and keep; written as metadata text, since lvm2 here cannot make a cache. formatTwo: the
// pool as lvm2 2.03 writes one of metadata format 2 (the format stands on the pool, not the cache).
inline void GroupWithCache(LvmSandbox& box, const std::string& device, bool formatTwo = false)
{
    box.Lvm({"vgremove", "-f", "dsA"});
    LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", device}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", device}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "keep", "dsA"}));
    const std::string file = box.Dir() + "/cache.vg";
    const std::string flags = formatTwo ? "+METADATA_FORMAT" : "", format = formatTwo ? "\nmetadata_format = 2" : "";
    int extent = 0, id = 0;
    auto volume = [&](const std::string& name, bool visible, const std::string& segment) {
        return name + " {\nid = \"CaCaCa-0000-0000-0000-0000-0000-00000" + std::to_string(++id) +
               "\"\nstatus = [\"READ\", \"WRITE\"" + (visible ? ", \"VISIBLE\"" : "") +
               "]\nflags = []\nsegment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = 1\n" + segment +
               "\n}\n}\n";
    };
    auto linear = [&](const std::string& name) {
        ++extent;
        return volume(name, false,
                      "type = \"striped\"\nstripe_count = 1\nstripes = [\"pv0\", " + std::to_string(extent) + "]");
    };
    std::string records = volume("lv", true, "type = \"cache\"\ncache_pool = \"cpool\"\norigin = \"lv_corig\"") +
                          volume("cpool", false,
                                 "type = \"cache-pool" + flags +
                                     "\"\ndata = \"cpool_cdata\"\nmetadata = \"cpool_cmeta\"\nchunk_size = 128\n"
                                     "cache_mode = \"writethrough\"\npolicy = \"smq\"" +
                                     format) +
                          linear("lv_corig") + linear("cpool_cdata") + linear("cpool_cmeta");
    AddVolumeRecords(box, file, records);
}

// lvm2 no longer sees the device (nor its partitions): its entries leave the sandbox's filter.
inline void HideFromLvm2(LvmSandbox& box, const std::string& device)
{
    const std::string conf = box.SystemDir() + "/lvm.conf";
    std::ifstream in(conf);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string admitted = "\"a|^" + device + "$|\", \"a|^" + device + "p[0-9]+$|\", ";
    for (size_t at; (at = text.find(admitted)) != std::string::npos;)
        text.erase(at, admitted.size());
    std::ofstream(conf, std::ios::trunc) << text;
}

// Create LV of a simple volume in the group.
inline _CREATE_LV CreateRequest(const std::string& group, const std::string& name, UINT64 bytes = 4 * MiB)
{
    _CREATE_LV request;
    request.VolumeGroup = Name(group);
    request.Name = Name(name);
    request.Bytes = bytes;
    request.Type = LV_TYPE_SIMPLE;
    return request;
}

// A resize of the group's volume to bytes, from the size the page showed (shown).
inline _MODIFY_LV ResizeRequest(const std::string& volume, UINT64 bytes, UINT64 shown = 0,
                                const std::string& group = "dsA")
{
    _MODIFY_LV request;
    request.Mask = MODIFY_LV_RESIZE;
    request.NewVolumeBytes = bytes;
    request.ShownVolumeBytes = shown;
    request.VolumeGroup = Name(group);
    request.Volume = Name(volume);
    return request;
}

// A rename of the group's volume to `to`.
inline _RENAME_LV RenameRequest(const std::string& volume, const std::string& to, const std::string& group = "dsA")
{
    _RENAME_LV request;
    request.VolumeGroupName = Name(group);
    request.VolumeName = Name(volume);
    request.NewVolumeName = Name(to);
    return request;
}

// Backup (or restore) of a group to (from) a file; by default of dsA and a file of the sandbox.
inline _BR_VG BackupRequest(const std::string& path, bool backup, const std::string& group = "dsA")
{
    _BR_VG request;
    request.Backup = backup ? 1 : 0;
    request.VolumeGroup = Name(group);
    RecordTextSet(request.Path, 256, Wide(path));
    return request;
}

inline _BR_VG BackupRequest(LvmSandbox& box, bool backup) { return BackupRequest(box.Dir() + "/dsA.vg", backup); }

// A tag added to a volume of the group, or to the physical volume on a disk of the back end's.
inline _MODIFY_LV TagVolumeRequest(const std::string& volume, const char* tag, const std::string& group = "dsA")
{
    _MODIFY_LV request;
    request.Mask = MODIFY_LV_ADD_TAGS;
    request.AddTags = Units(tag);
    request.VolumeGroup = Name(group);
    request.Volume = Name(volume);
    return request;
}

inline _MODIFY_PV TagMemberRequest(UINT16 disk, const char* tag)
{
    _MODIFY_PV request;
    request.HostDiskIndex = disk;
    request.Mask = MODIFY_PV_ADD_TAGS;
    request.AddTags = Units(tag);
    return request;
}

inline UINT32 RemoveGroup(const std::string& id, const _SHOWN_NUMBER& shown)
{
    _DELETE_VG request;
    request.VolumeGroup = Id(id);
    request.ShownSequenceNo = shown;
    return _103(&request);
}

inline UINT32 TagGroup(const std::string& id, const char* tag, const _SHOWN_NUMBER& shown)
{
    _MODIFY_VG request;
    request.Mask = MODIFY_VG_ADD_TAGS;
    request.AddTags = Units(tag);
    request.VolumeGroupID = Id(id);
    request.ShownSequenceNo = shown;
    return _110(&request);
}

}  // namespace LvmServicesTest
