// For the launcher tests: disk nodes at "/Disks/Disk%d" that answer their _DISK_INFO, a recording
// shell runner put in place of PipeRunEx, and small model records.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DeviceCommands.h"
#include "DiskDevice.h"
#include "LVM/LVMConfiguration.h"
#include "LVM/LVMLogicalVolume.h"
#include "LVM/LVMPhysicalVolume.h"
#include "LVM/LVMSegment.h"
#include "LVM/LVMVolumeGroup.h"
#include "Launcher/LVMLauncherShell.h"
#include "Launcher/ToolPreflight.h"
#include "MemoryDisk.h"
#include "ObjectService.h"
#include "ObjectStub.h"
#include "PipeRun.h"
#include "ServiceInterface.h"
#include "Utf8Convert.h"

namespace LauncherTest {

// Sets an environment variable for a scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : m_Name(name)
    {
        const char* old = std::getenv(name);
        m_Had = old != nullptr;
        if (old)
            m_Old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (m_Had)
            setenv(m_Name, m_Old.c_str(), 1);
        else
            unsetenv(m_Name);
    }

private:
    const char* m_Name;
    bool m_Had = false;
    std::string m_Old;
};

// A new folder of ours in /run, private up to the root as the tools' work folder wants TMPDIR;
// removed with all it holds at the end of the scope. Path() is empty when /run is no private folder here.
class PrivateRunFolder {
public:
    PrivateRunFolder()
    {
        struct stat root, run;
        if (lstat("/", &root) != 0 || lstat("/run", &run) != 0 || !S_ISDIR(run.st_mode) ||
            ((root.st_mode | run.st_mode) & (S_IWGRP | S_IWOTH)) != 0 || root.st_uid != 0 || run.st_uid != 0)
            return;
        char pattern[] = "/run/orbk-tmpdir-XXXXXX";
        if (mkdtemp(pattern))
            m_Path = pattern;
    }
    ~PrivateRunFolder()
    {
        std::error_code ignored;
        if (!m_Path.empty())
            std::filesystem::remove_all(m_Path, ignored);
    }
    PrivateRunFolder(const PrivateRunFolder&) = delete;
    PrivateRunFolder& operator=(const PrivateRunFolder&) = delete;

    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

// The parsed backup of a restore that names no member.
inline const LVM_META::_LVM_CONFIGURATION& NoMembers()
{
    static const LVM_META::_LVM_CONFIGURATION none;
    return none;
}

inline CString16 Wide(const std::string& text)
{
    CString16 out;
    out.FromUTF8(text.c_str());
    return out;
}

inline std::string Narrow(const CHAR16* text)
{
    std::string out;
    Utf16ToUtf8Strict(text ? text : u"", out);
    return out;
}

// A disk node that answers its record and, as the back end's disks do, the device it holds: open
// when its path names a node, else an empty stand-in that goes by the path.
class CFakeDisk : public FileSystem::IAccessObject {
public:
    explicit CFakeDisk(const _DISK_INFO& info) : m_Info(info)
    {
        struct stat status;
        if (stat(LauncherTest::Narrow(info.DeviceName).c_str(), &status) == 0)
            m_Device = CreateDiskDevice(info.DeviceName, 0, 0x80000000u, 0, 0, 0, 0, nullptr, nullptr, 0);
        else
            m_Device = new OrbkTest::CMemoryDisk(info.DeviceName, 0);
    }
    ~CFakeDisk() override
    {
        if (m_Device)
            m_Device->Release();
    }
    UINT32 DeviceCommand(UINT32 code, void*, UINT32, void* output, INT32& outLength) override
    {
        if (code == CMD_DISK_QUERY_DEVICE && m_Device && output && outLength >= static_cast<INT32>(sizeof(m_Device))) {
            m_Device->Reference();
            std::memcpy(output, &m_Device, sizeof(m_Device));
            outLength = sizeof(m_Device);
            return 0;
        }
        if (code != CMD_DISK_QUERY_INFO || !output || outLength < static_cast<INT32>(sizeof(_DISK_INFO)))
            return ORBK_ERR_NOT_SUPPORTED;
        std::memcpy(output, &m_Info, sizeof(m_Info));
        outLength = sizeof(m_Info);
        return 0;
    }

private:
    _DISK_INFO m_Info;
    IBlockDevice* m_Device = nullptr;
};

// Command-line tests name devices no machine has ("/dev/sdb"): for a device path that names no
// node the check of the disk as it is now stands aside while the object lives; every other path
// gets it as ever.
class UnnamedDevicesPass {
public:
    UnnamedDevicesPass() : m_Saved(ToolPreflight::DiskCheck) { ToolPreflight::DiskCheck = &Check; }
    ~UnnamedDevicesPass() { ToolPreflight::DiskCheck = m_Saved; }
    UnnamedDevicesPass(const UnnamedDevicesPass&) = delete;
    UnnamedDevicesPass& operator=(const UnnamedDevicesPass&) = delete;

private:
    static UINT32 Check(const ToolPreflight::Target& target, const ToolPreflight::Place& place, const CString16& device,
                        CString16& reason)
    {
        struct stat status;
        if (stat(LauncherTest::Narrow(static_cast<const CHAR16*>(device)).c_str(), &status) != 0)
            return 0;
        return ToolPreflight::CheckDiskNow(target, place, device, reason);
    }
    ToolPreflight::DiskCheckRoutine m_Saved;
};

// Command-line tests hold groups no disk holds (no member has a reader): the check of the group as
// its disks hold it now stands aside for them while the object lives; every other group gets it.
class UnreadGroupsPass {
public:
    UnreadGroupsPass() : m_Saved(ToolPreflight::GroupCheck) { ToolPreflight::GroupCheck = &Check; }
    ~UnreadGroupsPass() { ToolPreflight::GroupCheck = m_Saved; }
    UnreadGroupsPass(const UnreadGroupsPass&) = delete;
    UnreadGroupsPass& operator=(const UnreadGroupsPass&) = delete;

private:
    static UINT32 Check(LVM_META::_LVM_CONFIGURATION& group, const LVM_META::_LVM_LOGICAL_VOLUME* volume,
                        const ToolPreflight::Later* later, CString16& reason)
    {
        for (LVM_META::_LVM_PHYSICAL_VOLUME* member : group.VolumeGroup.PhysicalVolumes) {
            if (member && member->LabelReader)
                return ToolPreflight::CheckGroupNow(group, volume, later, reason);
        }
        return 0;
    }
    ToolPreflight::GroupCheckRoutine m_Saved;
};

class CFakePart : public FileSystem::IAccessObject {
public:
    explicit CFakePart(const _PART_INFO& info) : m_Info(info) {}
    UINT32 DeviceCommand(UINT32 code, void*, UINT32, void* output, INT32& outLength) override
    {
        if (code != CMD_PART_QUERY_INFO || !output || outLength < static_cast<INT32>(sizeof(_PART_INFO)))
            return ORBK_ERR_NOT_SUPPORTED;
        std::memcpy(output, &m_Info, sizeof(m_Info));
        outLength = sizeof(m_Info);
        return 0;
    }

private:
    _PART_INFO m_Info;
};

// Publishes "/Disks" and one node per disk; everything goes with the object tree at the end.
class FakeDisks {
public:
    FakeDisks() { ServiceInsertNode(u"/Disks", &m_Root); }
    ~FakeDisks()
    {
        for (auto& part : m_Parts) {
            ServiceRemoveNode(part.first, 0);
            part.second->Release();
        }
        for (size_t i = 0; i < m_Disks.size(); ++i) {
            CString16 path;
            path.Format(u"/Disks/Disk%d", static_cast<int>(i));
            ServiceRemoveNode(path, 0);
            m_Disks[i]->Release();
        }
        ServiceRemoveNode(u"/Disks", 0);
    }
    // The next disk index.
    int Add(const std::string& path, UINT64 sectors, UINT16 bytesPerSector = 512)
    {
        _DISK_INFO info{};
        info.TotalSectorCount = sectors;
        info.BytesPerSector = bytesPerSector;
        info.Index = static_cast<UINT16>(m_Disks.size());
        CString16 name = Wide(path);
        CString16::CopyString(info.DeviceName, 64, name);
        CFakeDisk* disk = new CFakeDisk(info);
        CString16 node;
        node.Format(u"/Disks/Disk%d", static_cast<int>(m_Disks.size()));
        ServiceInsertNode(node, disk);
        m_Disks.push_back(disk);
        return info.Index;
    }

    // A partition record "/Disks/Disk<disk>/Part<number>" of sectors at start, with the table's marks.
    void AddPart(int disk, int number, UINT64 start, UINT64 sectors, bool overlapped = false, bool overflow = false)
    {
        _PART_INFO info{};
        info.StartSector = start;
        info.LastSector = start + sectors - 1;
        info.Index = static_cast<UINT16>(number);
        info.HostDiskIndex = static_cast<UINT16>(disk);
        info.BytesPerSector = 512;
        info.IsMBR = 1;
        info.Overlapped = overlapped ? 1 : 0;
        info.Overflow = overflow ? 1 : 0;
        CString16 path;
        path.Format(u"/Disks/Disk%d/Part%d", disk, number);
        CFakePart* part = new CFakePart(info);
        ServiceInsertNode(path, part);
        m_Parts.emplace_back(path, part);
    }

private:
    CObjectStubFileDevice m_Root{u"Disks"};
    std::vector<CFakeDisk*> m_Disks;
    std::vector<std::pair<CString16, CFakePart*>> m_Parts;
};

// Records every command line; answers each run with the next queued output (or the default).
struct Recorder {
    static Recorder*& Current()
    {
        static Recorder* current = nullptr;
        return current;
    }
    static UINT32 Run(CString16& output, unsigned int timeout, const CHAR16* command, PIPE_RECEIVER receiver,
                      void* context)
    {
        Recorder* self = Current();
        // lvm2's own reading right before a tool writes nothing and is no line of the tools: it
        // runs as ever, unrecorded. Where the tools do not run, lvm2 lists no group.
        const std::string tool = Tool(Narrow(command));
        if (IsReading(tool)) {
            if (!self->Forward && tool.rfind("vgs ", 0) == 0) {
                output.FromUTF8(Output("").c_str());
                return 0;
            }
            return self->m_Saved(output, timeout, command, receiver, context);
        }
        self->Commands.push_back(Narrow(command));
        if (self->Forward)
            return self->m_Saved(output, timeout, command, receiver, context);
        std::string text = self->Default;
        if (!self->Outputs.empty()) {
            text = self->Outputs.front();
            self->Outputs.pop_front();
        }
        output.FromUTF8(text.c_str());
        return 0;
    }

    Recorder() : m_Saved(PipeRunEx)
    {
        Current() = this;
        PipeRunEx = &Recorder::Run;
    }
    ~Recorder()
    {
        PipeRunEx = m_Saved;
        Current() = nullptr;
    }
    // A tool's output followed by its exit status, as the wrapped line prints them.
    static std::string Output(const std::string& words, int status = 0)
    {
        return words + "\n#ORBK-STATUS:" + std::to_string(status) + "\n";
    }
    // A line of lvm2's own reading before a tool (ToolsReading).
    static bool IsReading(const std::string& tool)
    {
        for (const char* head : {"vgcfgbackup -f '", "pvs --noheadings -o pv_uuid,vg_uuid,vg_name ",
                                 "vgs --noheadings -o vg_name,vg_uuid", "pvs --noheadings -o pv_uuid,pv_name"}) {
            if (tool.rfind(head, 0) == 0)
                return true;
        }
        return false;
    }
    // The tool part of a recorded line.
    static std::string Tool(const std::string& line)
    {
        const std::string head = "{ ";
        size_t end = line.find("; } 2>&1;");
        if (line.compare(0, head.size(), head) != 0 || end == std::string::npos)
            return line;
        return line.substr(head.size(), end - head.size());
    }
    std::vector<std::string> Tools() const
    {
        std::vector<std::string> tools;
        for (const auto& command : Commands)
            tools.push_back(Tool(command));
        return tools;
    }

    std::vector<std::string> Commands;
    // The lines also run as ever (the outputs below are then unused).
    bool Forward = false;
    std::deque<std::string> Outputs;
    std::string Default = Output("created successfully Renamed Removed");

private:
    PIPE_RUN_ROUTINE m_Saved;
};

// Shell scripts that stand in for tools: a private folder put first on PATH while the object lives.
class StandInTools {
public:
    StandInTools()
    {
        char pattern[] = "/tmp/orbk-tools-XXXXXX";
        if (mkdtemp(pattern))
            m_Folder = pattern;
        const char* path = std::getenv("PATH");
        m_SavedPath = path ? path : "";
        setenv("PATH", (m_Folder + ":" + m_SavedPath).c_str(), 1);
    }
    ~StandInTools()
    {
        setenv("PATH", m_SavedPath.c_str(), 1);
        std::error_code ignored;
        if (!m_Folder.empty())
            std::filesystem::remove_all(m_Folder, ignored);
    }
    StandInTools(const StandInTools&) = delete;
    StandInTools& operator=(const StandInTools&) = delete;

    // A tool of that name running the script (after "#!/bin/sh").
    void Add(const std::string& name, const std::string& script) const
    {
        std::string file = m_Folder + "/" + name;
        std::ofstream(file) << "#!/bin/sh\n" << script;
        chmod(file.c_str(), 0755);
    }
    const std::string& Folder() const { return m_Folder; }

private:
    std::string m_Folder;
    std::string m_SavedPath;
};

// A group with members on the given disks (start sector 0: whole disks) and simple volumes of 10
// extents, with ids (kGroupId and "LvLvLv-...-10000<n>") and sequence number 1.
struct Group {
    LVM_META::_LVM_CONFIGURATION Config;
    std::vector<std::unique_ptr<LVM_META::_LVM_PHYSICAL_VOLUME>> Members;

    static constexpr const char* kGroupId = "GgGgGg-0123-4567-89ab-CDEF-0123-456789";

    explicit Group(const std::string& name, UINT64 extentBytes = 4ull << 20)
    {
        Config.VolumeGroup.Name = Wide(name);
        Config.VolumeGroup.IDText = Wide(kGroupId);
        Config.VolumeGroup.SequenceNo = 1;
        Config.VolumeGroup.BytesPerExtent = extentBytes;
        Config.VolumeGroup.SectorsPerExtent = extentBytes / 512;
    }
    ~Group() { Config.VolumeGroup.PhysicalVolumes.clear(); }
    LVM_META::_LVM_PHYSICAL_VOLUME* AddMember(int disk, const std::string& id, int part = -1, UINT64 extents = 100)
    {
        auto volume = std::make_unique<LVM_META::_LVM_PHYSICAL_VOLUME>();
        volume->Partition.HostDiskIndex = static_cast<UINT16>(disk);
        volume->Partition.Index = static_cast<UINT16>(part < 0 ? 0 : part);
        volume->Partition.StartSector = part < 0 ? 0 : 2048;
        volume->Partition.BytesPerSector = 512;
        volume->IDText = Wide(id);
        volume->Name = Wide("pv" + std::to_string(Members.size()));
        volume->ExtentsInDataSection = extents;
        volume->Configuration = &Config;
        Config.VolumeGroup.PhysicalVolumes.push_back(volume.get());
        Members.push_back(std::move(volume));
        return Members.back().get();
    }
    LVM_META::_LVM_LOGICAL_VOLUME* AddVolume(const std::string& name, UINT16 type = LVM_META::SEG_STRIPED)
    {
        auto* volume = new LVM_META::_LVM_LOGICAL_VOLUME();
        volume->Name = Wide(name);
        LVM_META::_LVM_SEGMENT segment;
        segment.Type = type;
        segment.ExtentCount = 10;
        volume->Segments.push_back(segment);
        volume->ExtentCount = segment.ExtentCount;
        // "LvLvLv-0123-4567-89ab-CDEF-0123-00000<n>"
        volume->IDText = Wide("LvLvLv-0123-4567-89ab-CDEF-0123-" +
                              std::to_string(100000 + Config.VolumeGroup.LogicalVolumes.size()));
        Config.VolumeGroup.LogicalVolumes.push_back(volume);
        return volume;
    }
};

}  // namespace LauncherTest
