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

#include "DiskDevice.h"
#include "MemoryDisk.h"
#include "LVM/InfNode.h"
#include "LVM/LVMConfiguration.h"
#include "LVM/LVMMetaData.h"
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

// The metadata text of a group as lvm2 reads it, from one of its members (a device path): whether
// it was read.
inline bool ReadMetadataText(const std::string& device, std::string& out)
{
    CDiskDevice* disk = new CDiskDevice(CString16(device.c_str()), -1, 0x80000000u, 3, 0);
    CLVMMetaData reader(disk, 0);
    disk->Release();
    CString16 text;
    const bool read = reader.Initialize(512) == 0 && reader.ReadMetaData(text) == 0;
    out = read ? Narrow(text) : std::string();
    return read;
}

// Writes a text as the new metadata of a physical volume, as lvm2 writes it (its checksum with
// it): whether it was written.
inline bool WriteMetadataText(const std::string& device, const std::string& text)
{
    CDiskDevice* disk = new CDiskDevice(CString16(device.c_str()), -1, 0xC0000000u, 3, 0);
    CLVMMetaData writer(disk, 0);
    disk->Release();
    return writer.Initialize(512) == 0 && writer.WriteMetaData(Text(text)) == 0;
}

// A block device over a copy of a byte image: the test kit's memory disk.
inline OrbkTest::CMemoryDisk* NewMemoryDevice(const std::vector<UINT8>& image, UINT32 sectorSize)
{
    return new OrbkTest::CMemoryDisk(image.data(), image.size(), sectorSize);
}

}  // namespace LvmTest
