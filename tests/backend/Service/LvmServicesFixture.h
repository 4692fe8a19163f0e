// The fixture of the LVM services' integration tests: a fresh back-end over the sandbox's loop
// devices, the services' views of groups, volumes and backup files, and the tools' reports.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../LVM/LvmTestUtil.h"
#include "BitService.h"
#include "ByteWriter.h"
#include "LvmSandbox.h"
#include "QuillmoorService.h"
#include "ServiceCalls.h"

namespace LvmServicesTest {

using LvmTest::Record;
using LvmTest::Report;

inline constexpr UINT64 MiB = 1ull << 20;

#define LVM_OK(call)                                                                                                   \
    do {                                                                                                               \
        LvmSandbox::Result result_ = (call);                                                                           \
        ASSERT_EQ(result_.status, 0) << #call << ": " << result_.err << result_.out;                                   \
    } while (0)

// Texts of packed records are read bytewise: their units may sit at odd addresses.
inline std::string Text16(const void* units, size_t count)
{
    std::vector<CHAR16> copy(count + 1, 0);
    std::memcpy(copy.data(), units, count * 2);
    return LvmTest::Narrow(CString16(copy.data()));
}

#define FIXED_TEXT(array) Text16(array, sizeof(array) / sizeof(CHAR16))

inline _LVM_NAME Name(const std::string& text)
{
    _LVM_NAME name;
    RecordTextSet(name, Wide(text));
    return name;
}

inline _LVM_ID Id(const std::string& text)
{
    _LVM_ID id;
    RecordTextSet(id, Wide(text));
    return id;
}

inline std::vector<CHAR16> Units(const std::string& text)
{
    CString16 wide = Wide(text);
    std::vector<CHAR16> units(static_cast<CHAR16*>(wide), static_cast<CHAR16*>(wide) + wide.Count());
    units.push_back(0);
    return units;
}

// Members of packed records are compared by value: a reference to them may be misaligned.
template <class T> inline T Copy(T value) { return value; }

inline UINT64 Number(const Record& record, const std::string& key) { return std::stoull(record.at(key)); }

// One group as the services describe it.
struct GroupView {
    _VG_INFO Info{};
    std::vector<_PV_INFO> Pvs;
    std::vector<_LV_INFO_VOLUME> Lvs;
};

// One logical volume of a backup file's description, with its segments.
struct AnalysedVolume {
    _LV_INFO_VOLUME Volume{};
    std::vector<_LV_INFO_SEGMENT> Segments;
};

struct Analysis {
    _VG_INFO Info{};
    std::vector<_PV_INFO> Pvs;
    std::vector<AnalysedVolume> Lvs;
};

// Create PV as the page sends it, with a 1 MiB metadata area.
inline _CREATE_PV PvRequest(UINT16 disk, UINT16 part, UINT32 copies)
{
    _CREATE_PV request;
    request.HostDiskIndex = disk;
    request.HostPartIndex = part;
    request.MetaDataAreaBytes = 1 * MiB;
    request.MetaDataCopies = copies;
    request.LabelSector = 1;
    request.ZeroHeader = true;
    request.LVMMajorVer = 2;
    request.LVMMedVer = 3;
    request.LVMMinorVer = 16;
    return request;
}

class LvmServicesIntegration : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(_0(), 1u);
        CString16 none(u"");
        _20(none);
    }

    // Hands the devices to a fresh back-end and starts it.
    void Start(LvmSandbox& box, const std::vector<std::string>& devices)
    {
        box.ExportEnvironment();
        // The back end lets go of the loop devices before the sandbox detaches them: the kernel
        // keeps a partition that is open, and TearDown comes after the test's own sandbox is gone.
        box.BeforeRelease([] { _0(); });
        Disks = ServiceCalls::StartWith(devices);
    }

    // A fresh back-end over one new disk (its path in disk) that holds group dsA, of 4 MiB extents,
    // with volume X of two.
    void StartWithVolumeX(LvmSandbox& box, std::string& disk)
    {
        disk = box.NewLoop(32 * MiB);
        LVM_OK(box.Lvm({"pvcreate", "-y", disk}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", disk}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
        Start(box, {disk});
    }

    // What a server that has restarted since did: work runs in a child process with a back end of
    // its own, and what that process kept (the pages it served among it) ends with it, as it ends
    // with the server. The text work returns comes back; a failure in work fails the test.
    static std::string BeforeARestart(const std::function<std::string()>& work)
    {
        // The back end here stops first: its threads would not be in the child to let it stop there.
        EXPECT_EQ(_0(), 1u);
        int channel[2];
        // Closed on exec: the tools that process runs never hold it open.
        if (pipe2(channel, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return std::string();
        }
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            // A crash here is this process's own: the sandbox's devices stay the test's.
            for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT})
                signal(sig, SIG_DFL);
            const std::string out = work();
            _0();
            const bool failed = ::testing::Test::HasFailure();
            for (size_t done = 0; done < out.size();) {
                const ssize_t written = write(channel[1], out.data() + done, out.size() - done);
                if (written <= 0)
                    _exit(2);
                done += static_cast<size_t>(written);
            }
            _exit(failed ? 1 : 0);
        }
        close(channel[1]);
        std::string out;
        char buffer[4096];
        for (ssize_t got; (got = read(channel[0], buffer, sizeof(buffer))) > 0;)
            out.append(buffer, static_cast<size_t>(got));
        close(channel[0]);
        int status = -1;
        if (child > 0)
            waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process before the restart: " << status;
        return out;
    }

    UINT16 DiskIndex(const std::string& device) const
    {
        for (const _DISK_INFO& disk : Disks)
            if (ServiceCalls::DiskPath(disk) == device)
                return disk.Index;
        ADD_FAILURE() << "no disk " << device;
        return 0xFFFF;
    }

    // The record the listing gave for the disk of that index (empty when none).
    _DISK_INFO DiskInfo(UINT16 index) const
    {
        for (const _DISK_INFO& disk : Disks)
            if (disk.Index == index)
                return disk;
        ADD_FAILURE() << "no disk of index " << index;
        return _DISK_INFO{};
    }

    // pvcreate through _100 on a whole disk (no part) or one of its partitions.
    UINT32 CreatePv(const std::string& disk, std::string& id, int part = -1) const
    {
        _CREATE_PV request = PvRequest(DiskIndex(disk), static_cast<UINT16>(part < 0 ? 0 : part), 1);
        request.DiskDevice = part < 0 ? 1 : 0;
        request.ShownPlace = ServiceCalls::ShownPlace(request.HostDiskIndex, part < 0, request.HostPartIndex);
        _LVM_ID out;
        UINT32 answer = _100(&request, &out);
        id = FIXED_TEXT(out.Chars);
        return answer;
    }

    // Two new disks handed to a fresh back-end, a physical volume on each through _100 and a group
    // of both through _102.
    struct GroupOfTwo {
        std::string DiskA, DiskB, IdA, IdB, GroupId;
    };
    GroupOfTwo StartWithGroupOfTwo(LvmSandbox& box, const std::string& name)
    {
        GroupOfTwo made;
        made.DiskA = box.NewLoop(32 * MiB);
        made.DiskB = box.NewLoop(32 * MiB);
        Start(box, {made.DiskA, made.DiskB});
        EXPECT_EQ(CreatePv(made.DiskA, made.IdA), 0u);
        EXPECT_EQ(CreatePv(made.DiskB, made.IdB), 0u);
        _CREATE_VG vg;
        vg.Name = Name(name);
        vg.BytesPerExtent = 4 * MiB;
        vg.HostPhysicalVolumes = {Id(made.IdA), Id(made.IdB)};
        _LVM_ID id;
        EXPECT_EQ(_102(&vg, &id), 0u);
        made.GroupId = FIXED_TEXT(id.Chars);
        return made;
    }

public:
    // What page data loaded now holds: the groups listed, one group, the volumes free of any group.
    static std::vector<std::string> Groups()
    {
        _ENUM_LVM_NAME request;
        _ENUM_LVM_NAME::_RETURN reply;
        PrepareReply(request, reply, 32);
        EXPECT_EQ(_3(&request, &reply), 0u);
        std::vector<std::string> names;
        for (UINT16 i = 0; i < reply.CountOfEntry; ++i)
            names.push_back(FIXED_TEXT(reply.Entries[i].Chars));
        std::sort(names.begin(), names.end());
        return names;
    }

    static GroupView Group(const std::string& name)
    {
        GroupView view;
        _LVM_NAME wide = Name(name);
        EXPECT_EQ(_4(wide.Chars, &view.Info), 0u) << name;
        _ENUM_VG_VOLUME request;
        request.Name = wide;
        _ENUM_VG_VOLUME::_PV_RETURN pvs;
        PrepareReply(request, pvs, 32);
        EXPECT_EQ(_5(&request, &pvs), 0u);
        view.Pvs.assign(pvs.Entries.begin(), pvs.Entries.begin() + pvs.CountOfEntry);

        request.StartIndex = 0;
        request.Count = 0xFFFF;
        _LV_STRUCT lvs{};
        UINT32 answer = _7(&request, &lvs);
        if (answer == 0 && lvs.BufferSize == 0)
            return view;
        EXPECT_EQ(answer, 122u);
        std::vector<UINT8> buffer(lvs.BufferSize);
        lvs.Buffer = buffer.data();
        EXPECT_EQ(_7(&request, &lvs), 0u);
        size_t offset = 0;
        for (UINT16 i = 0; i < lvs.CountOfEntry; ++i) {
            _LV_INFO_VOLUME volume;
            std::memcpy(&volume, buffer.data() + offset, sizeof(volume));
            offset += sizeof(volume);
            view.Lvs.push_back(volume);
            for (UINT16 s = 0; s < volume.SegmentCount; ++s) {
                _LV_INFO_SEGMENT segment;
                std::memcpy(&segment, buffer.data() + offset, sizeof(segment));
                offset += sizeof(segment) + segment.InstanceCount * sizeof(_LV_INFO_INSTANCE);
            }
        }
        return view;
    }

    static std::vector<_PV_INFO> Orphans()
    {
        _ENUM_DISK request;
        _ENUM_VG_VOLUME::_PV_RETURN reply;
        PrepareReply(request, reply, 64);
        EXPECT_EQ(_6(&request, &reply), 0u);
        return std::vector<_PV_INFO>(reply.Entries.begin(), reply.Entries.begin() + reply.CountOfEntry);
    }

    // The group's sequence number as page data loaded now shows it (its low 16 bits); none for a
    // group the model does not hold.
    static _SHOWN_NUMBER ShownSeq(const std::string& name)
    {
        for (const std::string& known : Groups()) {
            if (known == name)
                return Copy(Group(name).Info.SequenceNo);
        }
        return {};
    }
    // The id of a volume as page data loaded now shows it; empty when the group holds none of that name.
    static std::string ShownVolumeId(const std::string& group, const std::string& volume)
    {
        for (const std::string& known : Groups()) {
            if (known != group)
                continue;
            for (const _LV_INFO_VOLUME& lv : Group(group).Lvs) {
                if (FIXED_TEXT(lv.Name.Chars) == volume)
                    return FIXED_TEXT(lv.ID.Chars);
            }
        }
        return std::string();
    }
    // The id of a group as page data loaded now shows it; empty when the model holds none of that name.
    static std::string ShownGroupId(const std::string& name)
    {
        for (const std::string& known : Groups()) {
            if (known == name)
                return FIXED_TEXT(Group(name).Info.ID.Chars);
        }
        return std::string();
    }
    static _SHOWN_NUMBER ShownSeqOfId(const std::string& id)
    {
        for (const std::string& known : Groups()) {
            GroupView view = Group(known);
            if (FIXED_TEXT(view.Info.ID.Chars) == id)
                return Copy(view.Info.SequenceNo);
        }
        return {};
    }

    // A request as a page loaded right now sends it: with the group's sequence number its data shows.
    static _DELETE_VG* Shown(_DELETE_VG& r) { return r.ShownSequenceNo = ShownSeqOfId(FIXED_TEXT(r.VolumeGroup.Chars)), &r; }
    static _CHANGE_PV* Shown(_CHANGE_PV& r) { return r.ShownSequenceNo = ShownSeqOfId(FIXED_TEXT(r.VolumeGroup.Chars)), &r; }
    static _MODIFY_VG* Shown(_MODIFY_VG& r) { return r.ShownSequenceNo = ShownSeqOfId(FIXED_TEXT(r.VolumeGroupID.Chars)), &r; }
    static _CREATE_LV* Shown(_CREATE_LV& r)
    {
        r.ShownSourceID = Id(ShownVolumeId(FIXED_TEXT(r.VolumeGroup.Chars), FIXED_TEXT(r.Snapshot.SourceVolume.Chars)));
        r.ShownGroupID = Id(ShownGroupId(FIXED_TEXT(r.VolumeGroup.Chars)));
        return r.ShownSequenceNo = ShownSeq(FIXED_TEXT(r.VolumeGroup.Chars)), &r;
    }
    static _DELETE_LV* Shown(_DELETE_LV& r)
    {
        r.ShownVolumeID = Id(ShownVolumeId(FIXED_TEXT(r.VolumeGroup.Chars), FIXED_TEXT(r.Volume.Chars)));
        return r.ShownSequenceNo = ShownSeq(FIXED_TEXT(r.VolumeGroup.Chars)), &r;
    }
    static _MODIFY_LV* Shown(_MODIFY_LV& r)
    {
        r.ShownVolumeID = Id(ShownVolumeId(FIXED_TEXT(r.VolumeGroup.Chars), FIXED_TEXT(r.Volume.Chars)));
        return r.ShownSequenceNo = ShownSeq(FIXED_TEXT(r.VolumeGroup.Chars)), &r;
    }
    static _RENAME_VG* Shown(_RENAME_VG& r)
    {
        r.ShownGroupID = Id(ShownGroupId(FIXED_TEXT(r.Name.Chars)));
        return r.ShownSequenceNo = ShownSeq(FIXED_TEXT(r.Name.Chars)), &r;
    }
    static _RENAME_LV* Shown(_RENAME_LV& r)
    {
        r.ShownVolumeID = Id(ShownVolumeId(FIXED_TEXT(r.VolumeGroupName.Chars), FIXED_TEXT(r.VolumeName.Chars)));
        return r.ShownSequenceNo = ShownSeq(FIXED_TEXT(r.VolumeGroupName.Chars)), &r;
    }
    // A restore names the group's number and every volume it holds (hidden ones too) with its size,
    // where the page shows the group; neither where it does not.
    static _BR_VG* Shown(_BR_VG& r)
    {
        const std::string group = FIXED_TEXT(r.VolumeGroup.Chars);
        r.ShownSequenceNo = ShownSeq(group);
        r.ShownVolumes = {};
        r.ShownGroupID = Id(ShownGroupId(group));
        if (r.ShownSequenceNo.Named) {
            r.ShownVolumes.Named = true;
            for (const _LV_INFO_VOLUME& lv : Group(group).Lvs)
                r.ShownVolumes.Volumes.push_back({lv.ID, Copy(lv.BytesInVolume)});
        }
        return &r;
    }
    static _MODIFY_PV* Shown(_MODIFY_PV& r)
    {
        r.ShownSequenceNo = {};
        r.ShownGroupID = {};
        for (const std::string& known : Groups()) {
            GroupView view = Group(known);
            for (const _PV_INFO& pv : view.Pvs) {
                if (Copy(pv.HostDiskIndex) == r.HostDiskIndex && Copy(pv.HostPartIndex) == r.HostPartIndex) {
                    r.ShownSequenceNo = Copy(view.Info.SequenceNo);
                    r.ShownVolumeID = pv.ID;
                    r.ShownGroupID = view.Info.ID;
                }
            }
        }
        for (const _PV_INFO& pv : Orphans()) {
            if (Copy(pv.HostDiskIndex) == r.HostDiskIndex && Copy(pv.HostPartIndex) == r.HostPartIndex)
                r.ShownVolumeID = pv.ID;
        }
        return &r;
    }
    // Destroy PV as a page loaded now sends it: the id of the volume it shows at the place (the page
    // offers volumes in no group).
    static _DESTROY_PV* Shown(_DESTROY_PV& r)
    {
        r.ShownVolumeID = {};
        for (const _PV_INFO& pv : Orphans()) {
            if (Copy(pv.HostDiskIndex) == r.HostDiskIndex && Copy(pv.HostPartIndex) == r.HostPartIndex)
                r.ShownVolumeID = pv.ID;
        }
        return &r;
    }

protected:

    // The size of a volume as the services show it (0 when there is none of that name): what the
    // page sends with a resize.
    static UINT64 ShownBytes(const std::string& group, const std::string& volume)
    {
        for (const _LV_INFO_VOLUME& lv : Group(group).Lvs)
            if (FIXED_TEXT(lv.Name.Chars) == volume)
                return lv.BytesInVolume;
        return 0;
    }

    // The model as the services give it must equal the tools' reports.
    void ExpectAgreement(LvmSandbox& box)
    {
        auto pvs = Tools(box, {"pvs", "--reportformat", "json", "--units", "b", "--nosuffix", "-o",
                               "pv_name,pv_uuid,vg_name,pv_pe_count,pv_pe_alloc_count,pv_mda_count,pv_mda_used_count"});
        auto vgs = Tools(box, {"vgs", "--reportformat", "json", "--units", "b", "--nosuffix", "-o",
                               "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size,pv_count,lv_count,vg_seqno"});
        auto lvs = Tools(box, {"lvs", "-a", "--reportformat", "json", "--units", "b", "--nosuffix", "-o",
                               "vg_name,lv_name,lv_uuid,lv_size,seg_count"});
        std::vector<std::string> expected;
        for (const Record& vg : vgs)
            expected.push_back(vg.at("vg_name"));
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(Groups(), expected);

        for (const Record& vg : vgs) {
            std::string name = vg.at("vg_name");
            SCOPED_TRACE(name);
            GroupView view = Group(name);
            EXPECT_EQ(FIXED_TEXT(view.Info.ID.Chars), vg.at("vg_uuid"));
            EXPECT_EQ(Copy(view.Info.TotalBytes), Number(vg, "vg_size"));
            EXPECT_EQ(Copy(view.Info.TotalFreeBytes), Number(vg, "vg_free"));
            EXPECT_EQ(Copy(view.Info.SectorsPerExtent) * 512ull, Number(vg, "vg_extent_size"));
            EXPECT_EQ(Copy(view.Info.PhysicalVolumeCount), Number(vg, "pv_count"));
            // The page's record keeps the low 16 bits.
            EXPECT_EQ(Copy(view.Info.SequenceNo), Number(vg, "vg_seqno") & 0xFFFF);

            std::map<std::string, const Record*> toolPvs;
            for (const Record& pv : pvs)
                if (pv.at("vg_name") == name)
                    toolPvs[pv.at("pv_uuid")] = &pv;
            ASSERT_EQ(view.Pvs.size(), toolPvs.size());
            for (const _PV_INFO& pv : view.Pvs) {
                std::string uuid = FIXED_TEXT(pv.ID.Chars);
                ASSERT_TRUE(toolPvs.count(uuid)) << uuid;
                const Record& tool = *toolPvs[uuid];
                EXPECT_EQ(Copy(pv.ExtentsInDataSection), Number(tool, "pv_pe_count")) << uuid;
                EXPECT_EQ(Copy(pv.FreeSectorCount), (Number(tool, "pv_pe_count") - Number(tool, "pv_pe_alloc_count")) *
                                                        view.Info.SectorsPerExtent)
                    << uuid;
                EXPECT_EQ(FIXED_TEXT(pv.HostVolumeGroupName.Chars), name);
                // A member whose copies lvm2 ignores shows 254; one without copies shows 0.
                EXPECT_EQ(Copy(pv.MetaDataCopies) == 254,
                          Number(tool, "pv_mda_count") > 0 && Number(tool, "pv_mda_used_count") == 0)
                    << uuid;
                ExpectIgnoredBit(pv, tool);
            }

            std::map<std::string, const Record*> toolLvs;
            for (const Record& lv : lvs)
                if (lv.at("vg_name") == name)
                    toolLvs[lv.at("lv_name")] = &lv;
            ASSERT_EQ(view.Lvs.size(), toolLvs.size());
            for (const _LV_INFO_VOLUME& lv : view.Lvs) {
                std::string lvName = FIXED_TEXT(lv.Name.Chars);
                std::string bare = lvName;
                // lvs shows hidden volumes in brackets.
                const Record* tool = toolLvs.count(lvName) ? toolLvs[lvName] : nullptr;
                if (!tool && toolLvs.count("[" + bare + "]"))
                    tool = toolLvs["[" + bare + "]"];
                ASSERT_NE(tool, nullptr) << lvName;
                EXPECT_EQ(FIXED_TEXT(lv.ID.Chars), tool->at("lv_uuid")) << lvName;
                EXPECT_EQ(Copy(lv.BytesInVolume), Number(*tool, "lv_size")) << lvName;
                EXPECT_EQ(Copy(lv.SegmentCount), Number(*tool, "seg_count")) << lvName;
            }
        }

        std::map<std::string, const Record*> toolOrphans;
        for (const Record& pv : pvs)
            if (pv.at("vg_name").empty())
                toolOrphans[pv.at("pv_uuid")] = &pv;
        std::set<std::string> orphans;
        for (const _PV_INFO& pv : Orphans()) {
            std::string uuid = FIXED_TEXT(pv.ID.Chars);
            if (!pv.Existing)
                continue;
            orphans.insert(uuid);
            // An orphan has no name inside a group.
            EXPECT_EQ(FIXED_TEXT(pv.Name.Chars), "") << uuid;
            if (toolOrphans.count(uuid))
                ExpectIgnoredBit(pv, *toolOrphans[uuid]);
        }
        std::set<std::string> toolOrphanIds;
        for (const auto& entry : toolOrphans)
            toolOrphanIds.insert(entry.first);
        EXPECT_EQ(orphans, toolOrphanIds);
    }

    // The ignored-metadata status bit is what pvs shows: areas, and none of them in use.
    static void ExpectIgnoredBit(const _PV_INFO& pv, const Record& tool)
    {
        bool ignored = Number(tool, "pv_mda_count") > 0 && Number(tool, "pv_mda_used_count") == 0;
        EXPECT_EQ((Copy(pv.Status) & 0x08) != 0, ignored) << tool.at("pv_uuid");
    }

    static std::vector<Record> Tools(LvmSandbox& box, std::vector<std::string> argv)
    {
        LvmSandbox::Result r = box.Lvm(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return Report(r.out);
    }

    static std::string Tags(UINT32 (*query)(_QUERY_TAGS*, _QUERY_TAGS::_RETURN*), const std::string& id,
                            UINT16 capacity = 256, UINT16* total = nullptr)
    {
        _QUERY_TAGS request;
        request.ID = Id(id);
        _QUERY_TAGS::_RETURN reply;
        PrepareReply(request, reply, capacity);
        EXPECT_EQ(query(&request, &reply), 0u) << id;
        if (total)
            *total = reply.TotalCount;
        return Text16(reply.Buffer.data(), reply.Buffer.size());
    }

    // _17 in its two calls, unpacked.
    static UINT32 Analyse(const std::string& path, Analysis& out)
    {
        _ANALYSIS_CONFIG request;
        RecordTextSet(request.FileName, 256, Wide(path));
        std::vector<UINT8> reply(sizeof(_LV_STRUCT), 0);
        _LV_STRUCT descriptor{};
        descriptor.BufferSize = sizeof(_LV_STRUCT);
        std::memcpy(reply.data(), &descriptor, sizeof(descriptor));
        UINT32 answer = _17(&request, reinterpret_cast<_LV_STRUCT*>(reply.data()));
        if (answer != 122)
            return answer;
        std::memcpy(&descriptor, reply.data(), sizeof(descriptor));
        UINT32 needed = descriptor.BufferSize;
        // One byte short of the data is refused with the size again; nothing is written past it.
        reply.assign(needed - 1 + 8, 0xEE);
        descriptor.BufferSize = needed - 1;
        descriptor.Buffer = reply.data() + sizeof(_LV_STRUCT);
        std::memcpy(reply.data(), &descriptor, sizeof(descriptor));
        EXPECT_EQ(_17(&request, reinterpret_cast<_LV_STRUCT*>(reply.data())), 122u);
        std::memcpy(&descriptor, reply.data(), sizeof(descriptor));
        EXPECT_EQ(Copy(descriptor.BufferSize), needed);
        EXPECT_EQ(reply[needed - 1], 0xEE);
        reply.assign(needed, 0);
        descriptor.BufferSize = needed;
        descriptor.Buffer = reply.data() + sizeof(_LV_STRUCT);
        std::memcpy(reply.data(), &descriptor, sizeof(descriptor));
        answer = _17(&request, reinterpret_cast<_LV_STRUCT*>(reply.data()));
        if (answer != 0)
            return answer;
        std::memcpy(&descriptor, reply.data(), sizeof(descriptor));
        EXPECT_EQ(Copy(descriptor.BufferSize), reply.size());
        CReplyBufferReader data(reply.data() + sizeof(_LV_STRUCT), reply.size() - sizeof(_LV_STRUCT));
        EXPECT_TRUE(data.Read(&out.Info, sizeof(out.Info)));
        std::vector<UINT8> skip(static_cast<size_t>(out.Info.CountOfTagsString) * 2);
        EXPECT_TRUE(data.Read(skip.data(), skip.size()));
        for (UINT16 i = 0; i < out.Info.PhysicalVolumeCount; ++i) {
            _PV_INFO pv;
            EXPECT_TRUE(data.Read(&pv, sizeof(pv)));
            skip.resize(static_cast<size_t>(pv.CountOfTagsString) * 2);
            EXPECT_TRUE(data.Read(skip.data(), skip.size()));
            out.Pvs.push_back(pv);
        }
        for (UINT16 i = 0; i < out.Info.LogicalVolumeCount; ++i) {
            AnalysedVolume lv;
            EXPECT_TRUE(data.Read(&lv.Volume, sizeof(lv.Volume)));
            skip.resize(static_cast<size_t>(lv.Volume.CountOfTagsString) * 2);
            EXPECT_TRUE(data.Read(skip.data(), skip.size()));
            for (UINT16 s = 0; s < lv.Volume.SegmentCount; ++s) {
                _LV_INFO_SEGMENT segment;
                EXPECT_TRUE(data.Read(&segment, sizeof(segment)));
                skip.resize(segment.InstanceCount * sizeof(_LV_INFO_INSTANCE));
                EXPECT_TRUE(data.Read(skip.data(), skip.size()));
                lv.Segments.push_back(segment);
            }
            out.Lvs.push_back(lv);
        }
        EXPECT_EQ(data.Remaining(), 0u);
        return 0;
    }

    std::vector<_DISK_INFO> Disks;
};

}  // namespace LvmServicesTest
