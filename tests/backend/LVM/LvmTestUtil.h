// Helpers shared by the LVM metadata tests: fixtures, text conversion, parsing into the model,
// and a block device over a byte image in memory.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "LVM/InfNode.h"
#include "LVM/LVMConfiguration.h"
#include "LVM/LVMText.h"
#include "StorageDevice.h"
#include "String16.h"

namespace LvmTest {

using Record = std::map<std::string, std::string>;

// The flat records of an lvm2 JSON report.
inline std::vector<Record> Report(const std::string& json)
{
    std::vector<Record> records;
    static const std::regex object("\\{((?:\\s*\"[^\"]*\"\\s*:\\s*\"[^\"]*\"\\s*,?)+)\\}");
    static const std::regex pair("\"([^\"]*)\":\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), object); it != std::sregex_iterator(); ++it) {
        Record record;
        std::string body = (*it)[1];
        for (auto p = std::sregex_iterator(body.begin(), body.end(), pair); p != std::sregex_iterator(); ++p)
            record[(*p)[1]] = (*p)[2];
        if (!record.empty())
            records.push_back(record);
    }
    return records;
}

inline std::string ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(ORBK_SOURCE_DIR) + "/tests/backend/LVM/data/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline CString16 Text(const std::string& utf8)
{
    CString16 out;
    LVM_META::TextFromUTF8(out, utf8.data(), utf8.size());
    return out;
}

inline std::string Narrow(const CString16& text)
{
    char* bytes = nullptr;
    size_t length = 0;
    LVM_META::TextToUTF8(text.m_pData ? text.m_pData : u"", text.m_pData ? text.Count() : 0, &bytes, &length);
    std::string out(bytes ? bytes : "", length);
    std::free(bytes);
    return out;
}

struct TreeDeleter {
    void operator()(CInfNode* node) const { delete node; }
};
using Tree = std::unique_ptr<CInfNode, TreeDeleter>;

inline Tree Parse(const std::string& utf8)
{
    CString16 text = Text(utf8);
    return Tree(CInfNode::DispatchTextSetting(text.m_pData ? text.m_pData : u""));
}

// A configuration read from a text, with the physical-volume records it made (which the
// configuration does not own) deleted with it.
struct Model {
    std::unique_ptr<LVM_META::_LVM_CONFIGURATION> Config;
    std::vector<LVM_META::_LVM_PHYSICAL_VOLUME*> Volumes;
    int Result = -1;
    bool Parsed = false;

    Model() = default;
    Model(Model&&) = default;
    Model& operator=(Model&&) = default;
    ~Model() { Reset(); }
    void Reset()
    {
        Config.reset();
        for (auto* volume : Volumes)
            delete volume;
        Volumes.clear();
    }
    LVM_META::_LVM_VOLUME_GROUP& Group() { return Config->VolumeGroup; }
    LVM_META::_LVM_LOGICAL_VOLUME* Lv(const char16_t* name)
    {
        for (auto* volume : Config->VolumeGroup.LogicalVolumes)
            if (volume->Name == name)
                return volume;
        return nullptr;
    }
    LVM_META::_LVM_LOGICAL_VOLUME* Lv(const std::string& name)
    {
        CString16 wanted = Text(name);
        for (auto* volume : Config->VolumeGroup.LogicalVolumes)
            if (volume->Name == wanted)
                return volume;
        return nullptr;
    }
    LVM_META::_LVM_PHYSICAL_VOLUME* Pv(const char16_t* name)
    {
        for (auto* volume : Config->VolumeGroup.PhysicalVolumes)
            if (volume->Name == name)
                return volume;
        return nullptr;
    }
    // Marks every physical volume as present on a device.
    void AllPresent()
    {
        for (auto* volume : Config->VolumeGroup.PhysicalVolumes)
            volume->HealthyStatus |= 1;
    }
};

inline Model Read(const std::string& utf8)
{
    Model model;
    model.Config = std::make_unique<LVM_META::_LVM_CONFIGURATION>();
    Tree tree = Parse(utf8);
    model.Parsed = tree != nullptr;
    if (tree)
        model.Result = model.Config->DispatchSetting(tree->GetFirstChild());
    model.Volumes = model.Config->VolumeGroup.PhysicalVolumes;
    return model;
}

// A block device over a byte image; transfers past the end fail with 38. FailWrites makes every
// write answer 5 without changing the image.
class MemoryBlockDevice : public IBlockDevice {
public:
    MemoryBlockDevice(std::vector<UINT8> image, UINT32 sectorSize) : m_Image(std::move(image)), m_Sector(sectorSize) {}
    std::vector<UINT8>& Image() { return m_Image; }
    int Reads = 0;
    int Writes = 0;
    bool FailWrites = false;
    // Sectors the device reports, when not the image's own size (0: the image's size).
    UINT64 ReportedSectors = 0;

    UINT32 Lock() override { return 1; }
    UINT32 Unlock() override { return 1; }
    UINT32 Flush() override { return 0; }
    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override
    {
        ++Reads;
        UINT8* at = Locate(sector, count);
        if (at == nullptr)
            return 38;
        std::memcpy(buffer, at, static_cast<size_t>(count) * m_Sector);
        return 0;
    }
    UINT32 WriteAbsolute(UINT64 sector, void* buffer, UINT32 count) override
    {
        ++Writes;
        if (FailWrites)
            return 5;
        UINT8* at = Locate(sector, count);
        if (at == nullptr)
            return 38;
        std::memcpy(at, buffer, static_cast<size_t>(count) * m_Sector);
        return 0;
    }
    UINT32 ReadAbsoluteAsync(UINT64, void*, UINT32, BlockCompletion, void*) override { return 50; }
    UINT32 WriteAbsoluteAsync(UINT64, void*, UINT32, BlockCompletion, void*) override { return 50; }
    UINT16 GetDiskIndex() override { return 0; }
    void SetDiskIndex(UINT32) override {}
    UINT16 GetAttributes() override { return 0; }
    UINT16 SetAttributes(UINT16, UINT16) override { return 0; }
    UINT8 GetSectorsPerTrack() override { return 0; }
    UINT8 GetHeaders() override { return 0; }
    UINT32 GetBytesPerSector() override { return m_Sector; }
    int SetReadOnly(int) override { return 1; }
    UINT32 Restart() override { return 50; }
    int GetProfile(_DEVICE_PROFILE* profile) override
    {
        std::memset(profile, 0, sizeof(*profile));
        profile->TotalSectors = ReportedSectors ? ReportedSectors : m_Image.size() / m_Sector;
        profile->BytesPerSector = m_Sector;
        profile->Kind = DEVICE_KIND_DISK;
        return 1;
    }
    void GetDeviceName(CString16&) override {}
    void GetDeviceDesc(CString16&) override {}
    int GetSections(std::vector<UINT8>&) override { return 0; }
    INT64 GetDeviceHandle() override { return 0; }

private:
    UINT8* Locate(UINT64 sector, UINT32 count)
    {
        UINT64 offset = sector * m_Sector;
        UINT64 length = static_cast<UINT64>(count) * m_Sector;
        if (sector > m_Image.size() / m_Sector || offset > m_Image.size() || length > m_Image.size() - offset)
            return nullptr;
        return m_Image.data() + offset;
    }

    std::vector<UINT8> m_Image;
    UINT32 m_Sector;
};

}  // namespace LvmTest
