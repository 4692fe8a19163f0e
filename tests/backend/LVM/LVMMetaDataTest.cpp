// The label and metadata-area reader over crafted images: lvm2's layout on 512- and 4096-byte
// sectors, the ring-buffer wrap, the ignore flag, and hostile headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "LVM/LVMMetaData.h"
#include "LvmTestUtil.h"

using namespace LVM_META;
using LvmTest::MemoryBlockDevice;
using LvmTest::Narrow;

namespace {

void Put32(std::vector<UINT8>& image, size_t at, UINT32 value)
{
    for (int i = 0; i < 4; ++i)
        image.at(at + i) = static_cast<UINT8>(value >> (8 * i));
}

void Put64(std::vector<UINT8>& image, size_t at, UINT64 value)
{
    Put32(image, at, static_cast<UINT32>(value));
    Put32(image, at + 4, static_cast<UINT32>(value >> 32));
}

struct Range {
    UINT64 Offset;
    UINT64 Size;
};

struct ImageSpec {
    size_t Size = 4u << 20;
    int LabelSector = 1;
    UINT64 StoredSector = 1;
    UINT32 HeaderOffset = 32;
    std::string ID = "Ab3dEfGhIjKlMnOpQrStUvWxYz012345";
    std::vector<Range> Data = {{1u << 20, 0}};
    std::vector<Range> Areas = {{4096, (1u << 20) - 4096}};
    std::vector<Range> Boot;
    bool Terminate = true;
};

size_t PutList(std::vector<UINT8>& image, size_t at, const std::vector<Range>& list, bool terminate)
{
    for (const Range& r : list) {
        Put64(image, at, r.Offset);
        Put64(image, at + 8, r.Size);
        at += 16;
    }
    if (terminate)
        at += 16;  // zero entry
    return at;
}

void WriteLabel(std::vector<UINT8>& image, const ImageSpec& spec)
{
    size_t base = static_cast<size_t>(spec.LabelSector) * 512;
    std::memcpy(&image[base], "LABELONE", 8);
    Put64(image, base + 8, spec.StoredSector);
    Put32(image, base + 20, spec.HeaderOffset);
    std::memcpy(&image[base + 24], "LVM2 001", 8);
    size_t h = base + spec.HeaderOffset;
    if (spec.HeaderOffset + 40 <= 512) {
        std::memcpy(&image[h], spec.ID.data(), 32);
        Put64(image, h + 32, spec.Size);
        size_t at = PutList(image, h + 40, spec.Data, spec.Terminate);
        if (at + 16 <= base + 512) {
            at = PutList(image, at, spec.Areas, spec.Terminate);
            if (at + 8 + 16 * (spec.Boot.size() + 1) <= base + 512) {
                Put32(image, at, 2);
                PutList(image, at + 8, spec.Boot, true);
            }
        }
    }
    Put32(image, base + 16, LvmChecksum(&image[base + 20], 492));
}

// Writes an area header and its text at textOffset (wrapping after the header).
void WriteArea(std::vector<UINT8>& image, Range area, UINT64 textOffset, const std::string& text, UINT32 flags = 0,
               UINT64 claimedSize = ~0ull)
{
    size_t a = static_cast<size_t>(area.Offset);
    // The text first, so that a text placed over the header still leaves a valid header.
    UINT64 room = area.Size > textOffset ? area.Size - textOffset : 0;
    size_t first = static_cast<size_t>(std::min<UINT64>(room, text.size()));
    std::memcpy(&image[a + textOffset], text.data(), first);
    if (first < text.size())
        std::memcpy(&image[a + 512], text.data() + first, text.size() - first);
    std::memcpy(&image[a + 4], " LVM2 x[5A%r0N*>", 16);
    Put32(image, a + 20, 1);
    Put64(image, a + 24, area.Offset);
    Put64(image, a + 32, area.Size);
    Put64(image, a + 40, textOffset);
    Put64(image, a + 48, claimedSize == ~0ull ? text.size() : claimedSize);
    Put32(image, a + 56, LvmChecksum(reinterpret_cast<const UINT8*>(text.data()), text.size()));
    Put32(image, a + 60, flags);
    Put32(image, a, LvmChecksum(&image[a + 4], 508));
}

const char* kText = "vg0 {\nid = \"AAAAAA-AAAA-AAAA-AAAA-AAAA-AAAA-000001\"\nseqno = 1\n}\n"
                    "contents = \"Text Format Volume Group\"\nversion = 1\n";

struct Reader {
    MemoryBlockDevice* Device;
    std::unique_ptr<CLVMMetaData> Meta;
    Reader(std::vector<UINT8> image, UINT32 sector, UINT64 start = 0)
    {
        Device = new MemoryBlockDevice(std::move(image), sector);
        Meta = std::make_unique<CLVMMetaData>(Device, start);
        Device->Release();  // the reader holds the only reference now
    }
};

std::vector<UINT8> Standard(const ImageSpec& spec, const std::string& text = kText, UINT32 flags = 0)
{
    std::vector<UINT8> image(spec.Size, 0);
    WriteLabel(image, spec);
    if (!spec.Areas.empty())
        WriteArea(image, spec.Areas[0], 4096, text, flags);
    return image;
}

}  // namespace

TEST(LVMMetaDataReader, ReadsLabelAreasAndText)
{
    ImageSpec spec;
    spec.Boot = {{2u << 20, 4096}};
    Reader reader(Standard(spec), 512);
    ASSERT_EQ(reader.Meta->Initialize(512), 0u);
    EXPECT_EQ(reader.Meta->GetLabelIndex(), 1);
    CLVMUUID id;
    reader.Meta->GetVolumeID(id);
    EXPECT_EQ(Narrow(CString16(id.m_ID)), spec.ID);
    EXPECT_EQ(Narrow(id.ToString()), "Ab3dEf-GhIj-KlMn-OpQr-StUv-WxYz-012345");
    EXPECT_EQ(reader.Meta->GetDeviceSize(), spec.Size);
    EXPECT_EQ(reader.Meta->GetMetaDataAreaCount(), 1);
    UINT64 offset = 0, size = 0;
    EXPECT_EQ(reader.Meta->GetMetaDataAreaPosition(0, &offset, &size), 1);
    EXPECT_EQ(offset, 4096u);
    EXPECT_EQ(reader.Meta->GetMetaDataAreaPosition(1, &offset, &size), 0);
    EXPECT_EQ(reader.Meta->GetBootAreaPosition(&offset, &size), 1);
    EXPECT_EQ(offset, 2u << 20);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(reader.Meta->IsIgnoreMetaData(), 0);
    EXPECT_EQ(reader.Meta->GetVersion(), 1u);
    EXPECT_EQ(reader.Meta->GetCurrentConfigPosition(0, &offset, &size), 0u);
    EXPECT_EQ(offset, 4096u);
    EXPECT_EQ(size, std::strlen(kText));
    EXPECT_EQ(reader.Meta->GetCurrentConfigPosition(1, &offset, &size), 87u);

    CString16 text;
    CInfNode* tree = nullptr;
    ASSERT_EQ(reader.Meta->GetConfigTree(text, &tree), 0u);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Narrow(text), kText);
    EXPECT_EQ(Narrow(tree->GetFirstChild()->GetName()), "vg0");
    delete tree;
}

TEST(LVMMetaDataReader, LabelPlacement)
{
    // A label copied to sector 0 that still says sector 1 is refused.
    {
        ImageSpec spec;
        spec.LabelSector = 0;
        Reader reader(Standard(spec), 512);
        EXPECT_EQ(reader.Meta->Initialize(512), 11u);
    }
    // A broken label in sector 0 and a valid one in sector 2: sector 2 is used.
    {
        ImageSpec spec;
        spec.LabelSector = 2;
        spec.StoredSector = 2;
        std::vector<UINT8> image = Standard(spec);
        ImageSpec broken;
        broken.LabelSector = 0;
        broken.StoredSector = 0;
        WriteLabel(image, broken);
        image[20 + 100] ^= 0xFF;
        Reader reader(image, 512);
        ASSERT_EQ(reader.Meta->Initialize(512), 0u);
        EXPECT_EQ(reader.Meta->GetLabelIndex(), 2);
    }
    // No label at all, and a volume starting further into the device.
    {
        Reader reader(std::vector<UINT8>(1u << 20, 0), 512);
        EXPECT_EQ(reader.Meta->Initialize(512), 11u);
        ImageSpec spec;
        std::vector<UINT8> image(8u << 20, 0);
        std::vector<UINT8> volume = Standard(spec);
        std::copy(volume.begin(), volume.end(), image.begin() + (1u << 20));
        Reader shifted(image, 512, 2048);
        ASSERT_EQ(shifted.Meta->Initialize(512), 0u);
        CString16 text;
        EXPECT_EQ(shifted.Meta->ReadMetaData(text), 0u);
        EXPECT_EQ(Narrow(text), kText);
    }
}

TEST(LVMMetaDataReader, VolumeWithoutMetadataArea)
{
    ImageSpec spec;
    spec.Areas.clear();
    spec.Data.clear();
    Reader reader(Standard(spec), 512);
    ASSERT_EQ(reader.Meta->Initialize(512), 0u);
    EXPECT_EQ(reader.Meta->IsIgnoreMetaData(), 0);
    CString16 text(u"old");
    EXPECT_EQ(reader.Meta->ReadMetaData(text), 0u);
    EXPECT_TRUE(text.Empty());
    CInfNode* tree = reinterpret_cast<CInfNode*>(1);
    EXPECT_EQ(reader.Meta->GetConfigTree(text, &tree), 0u);
    EXPECT_EQ(tree, nullptr);
    UINT64 offset = 7, size = 7;
    EXPECT_EQ(reader.Meta->GetBootAreaPosition(&offset, &size), 0);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(reader.Meta->GetVersion(), 0u);
}

TEST(LVMMetaDataReader, TextWrapsRoundTheArea)
{
    ImageSpec spec;
    Range area = {4096, 64 * 1024};
    spec.Areas = {area};
    std::vector<UINT8> image(spec.Size, 0);
    WriteLabel(image, spec);
    std::string text = std::string(kText) + std::string(3000, '#') + "\n";
    // Starts 1000 bytes before the area's end; the rest continues after the header.
    WriteArea(image, area, area.Size - 1000, text);
    Reader reader(image, 512);
    ASSERT_EQ(reader.Meta->Initialize(512), 0u);
    CString16 read;
    ASSERT_EQ(reader.Meta->ReadMetaData(read), 0u);
    EXPECT_EQ(Narrow(read), text);
    // The checksum covers the joined text: a byte changed in the wrapped part is caught.
    image[area.Offset + 512 + 10] ^= 1;
    Reader broken(image, 512);
    ASSERT_EQ(broken.Meta->Initialize(512), 0u);
    EXPECT_EQ(broken.Meta->ReadMetaData(read), 11u);
    EXPECT_TRUE(read.Empty());
}

TEST(LVMMetaDataReader, IgnoreFlagChoosesTheSecondArea)
{
    ImageSpec spec;
    Range first = {4096, 256 * 1024};
    Range second = {3u << 20, 256 * 1024};
    spec.Areas = {first, second};
    std::vector<UINT8> image(spec.Size, 0);
    WriteLabel(image, spec);
    WriteArea(image, first, 4096, "first = 1\n", 1);
    WriteArea(image, second, 4096, "second = 2\n", 1);
    Reader reader(image, 512);
    ASSERT_EQ(reader.Meta->Initialize(512), 0u);
    EXPECT_EQ(reader.Meta->IsIgnoreMetaData(), 1);
    CString16 text;
    ASSERT_EQ(reader.Meta->ReadMetaData(text), 0u);
    EXPECT_EQ(Narrow(text), "second = 2\n");

    spec.Areas = {first};
    std::vector<UINT8> one(spec.Size, 0);
    WriteLabel(one, spec);
    WriteArea(one, first, 4096, "first = 1\n", 1);
    Reader single(one, 512);
    ASSERT_EQ(single.Meta->Initialize(512), 0u);
    ASSERT_EQ(single.Meta->ReadMetaData(text), 0u);
    EXPECT_EQ(Narrow(text), "first = 1\n");
}

// lvm2 keeps its 512-byte label layout on 4096-byte-sector devices: the label at byte 512 with
// its checksum over bytes 20 to 511, and byte offsets that need not fall on a device sector.
TEST(LVMMetaDataReader, FourKibSectorsKeepTheByteLayout)
{
    ImageSpec spec;
    Range area = {4096 + 1536, 128 * 1024};  // not on a 4096-byte boundary
    spec.Areas = {area};
    std::vector<UINT8> image(spec.Size, 0);
    WriteLabel(image, spec);
    WriteArea(image, area, 512 + 4000, kText);
    Reader reader(image, 4096);
    ASSERT_EQ(reader.Meta->Initialize(4096), 0u);
    EXPECT_EQ(reader.Meta->GetLabelIndex(), 1);
    CString16 text;
    ASSERT_EQ(reader.Meta->ReadMetaData(text), 0u);
    EXPECT_EQ(Narrow(text), kText);
    EXPECT_EQ(reader.Meta->GetSectorSize(), 4096);
    // The same volume starting at device sector 256 (1 MiB in).
    std::vector<UINT8> shifted(8u << 20, 0);
    std::copy(image.begin(), image.end(), shifted.begin() + (1u << 20));
    Reader later(shifted, 4096, 256);
    ASSERT_EQ(later.Meta->Initialize(4096), 0u);
    ASSERT_EQ(later.Meta->ReadMetaData(text), 0u);
    EXPECT_EQ(Narrow(text), kText);
    EXPECT_EQ(reader.Meta->Initialize(1000), 87u);
}

// Headers from a hostile disk give an error and never a read outside the buffers.
TEST(LVMMetaDataReader, HostileHeadersAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(ImageSpec&)> label;
        std::function<void(std::vector<UINT8>&)> image;
        UINT32 initialize;
        UINT32 read;
    };
    Range area = {4096, 64 * 1024};
    auto rewriteArea = [area](UINT64 textOffset, UINT64 claimed, const std::string& text = kText) {
        return [=](std::vector<UINT8>& image) { WriteArea(image, area, textOffset, text, 0, claimed); };
    };
    std::vector<Case> cases = {
        {"data list without end", [](ImageSpec& s) { s.Data = std::vector<Range>(40, {1u << 20, 0}); s.Terminate = false; },
         nullptr, 11, 0},
        {"area list without end", [](ImageSpec& s) { s.Areas = std::vector<Range>(40, {4096, 4096}); s.Terminate = false; },
         nullptr, 11, 0},
        {"header offset past the sector", [](ImageSpec& s) { s.HeaderOffset = 500; }, nullptr, 11, 0},
        {"header offset inside the label", [](ImageSpec& s) { s.HeaderOffset = 8; }, nullptr, 11, 0},
        {"area header checksum", nullptr, [area](std::vector<UINT8>& i) { i[area.Offset + 100] ^= 1; }, 11, 0},
        {"text larger than its area", nullptr, rewriteArea(4096, 64 * 1024), 0, 11},
        {"text size near 2^64", nullptr, rewriteArea(4096, ~0ull - 10), 0, 11},
        {"text inside the header", nullptr, rewriteArea(100, std::strlen(kText)), 0, 11},
        {"text offset past the area", nullptr, rewriteArea(64 * 1024, std::strlen(kText)), 0, 11},
        {"text checksum", nullptr, [area](std::vector<UINT8>& i) { i[area.Offset + 4096 + 3] ^= 1; }, 0, 11},
        {"area past the device", [](ImageSpec& s) { s.Areas = {{~0ull - 100, 4096}}; }, nullptr, 11, 0},
        {"area far past the device", [](ImageSpec& s) { s.Areas = {{1ull << 40, 4096}}; }, nullptr, 38, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec spec;
        spec.Areas = {area};
        if (c.label)
            c.label(spec);
        std::vector<UINT8> image(spec.Size, 0);
        WriteLabel(image, spec);
        if (spec.Areas.size() == 1 && spec.Areas[0].Offset == area.Offset)
            WriteArea(image, area, 4096, kText);
        if (c.image)
            c.image(image);
        Reader reader(image, 512);
        UINT32 answer = reader.Meta->Initialize(512);
        EXPECT_EQ(answer, c.initialize);
        if (answer == 0) {
            CString16 text;
            EXPECT_EQ(reader.Meta->ReadMetaData(text), c.read);
        }
    }
    // A start sector whose byte position overflows.
    Reader far(Standard(ImageSpec()), 512, ~0ull / 256);
    EXPECT_NE(far.Meta->Initialize(512), 0u);
}

TEST(LVMMetaDataReader, IdentifierForms)
{
    CLVMUUID id;
    ASSERT_EQ(id.InitSplitID(u"kd47vf-MgiU-88tP-LPG4-Ricu-43sI-es3t7i"), 1);
    EXPECT_EQ(Narrow(id.ToString()), "kd47vf-MgiU-88tP-LPG4-Ricu-43sI-es3t7i");
    EXPECT_EQ(Narrow(CString16(id.m_ID)), "kd47vfMgiU88tPLPG4Ricu43sIes3t7i");
    CLVMUUID same;
    same.InitPlainID(u"kd47vfMgiU88tPLPG4Ricu43sIes3t7i", 32);
    EXPECT_TRUE(id == same);
    for (const char16_t* bad : {u"", u"kd47vf-MgiU", u"kd47vfMgiU88tPLPG4Ricu43sIes3t7i------",
                                u"kd47vf-MgiU-88tP-LPG4-Ricu-43sI-es3t7\"", u"kd47vf-MgiU-88tP-LPG4-Ricu-43sI"}) {
        EXPECT_EQ(id.InitSplitID(bad), 0) << Narrow(CString16(bad));
        EXPECT_TRUE(id.Empty());
        EXPECT_EQ(Narrow(id.ToString()), "");
    }
}
