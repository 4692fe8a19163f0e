// The label and metadata-area reader over crafted images: lvm2's layout on 512- and 4096-byte
// sectors, the ring-buffer wrap, the ignore flag, and hostile headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "LVM/LVMMetaData.h"
#include "ByteWriter.h"
#include "LvmTestUtil.h"

using namespace LVM_META;
using LvmTest::Narrow;
using OrbkTest::CMemoryDisk;

namespace {

// One list entry as the label stores it: PutList writes Offset at +0 and Size at +8 of a 16-byte
// slot.
struct Range {
    UINT64 Offset;
    UINT64 Size;
};

// With the defaults, the image is 4 MiB with the label in sector 1 and its header at byte 32 of
// that sector. One data range starts at 1 MiB, and one metadata area runs from 4096 up to that 1
// MiB. Tests change single fields to move or break the label.
struct ImageSpec {
    size_t Size = 4u << 20;
    // LabelSector is where the bytes go, and StoredSector is the number written inside them; tests
    // make the two disagree to build a label that names the wrong sector.
    int LabelSector = 1;
    UINT64 StoredSector = 1;
    // Counted from the start of the label sector. A value that leaves fewer than 40 bytes before
    // the sector's end makes WriteLabel skip the ID, size and lists, leaving zeros.
    UINT32 HeaderOffset = 32;
    std::string ID = "Ab3dEfGhIjKlMnOpQrStUvWxYz012345";
    std::vector<Range> Data = {{1u << 20, 0}};
    std::vector<Range> Areas = {{4096, (1u << 20) - 4096}};
    std::vector<Range> Boot;
    // False leaves out the end entry after each list, so a reader has to find the end some other
    // way or stop at the sector's end.
    bool Terminate = true;
};

// Writes the entries from byte `at` on and returns the position after the list, including the end
// entry when there is one. Entries are written even past the label sector; callers decide whether
// the next part still fits.
size_t PutList(std::vector<UINT8>& image, size_t at, const std::vector<Range>& list, bool terminate)
{
    for (const Range& r : list) {
        ByteWriter(image).U64(at, r.Offset);
        ByteWriter(image).U64(at + 8, r.Size);
        at += 16;
    }
    // The end entry is only skipped over, never written, so it is zero only because the image
    // region was zero-filled beforehand.
    if (terminate)
        at += 16;  // zero entry
    return at;
}

// Lays the label out at LabelSector*512 in this order: the signature, the stored sector at +8, the
// header offset at +20 and the type at +24. At the header offset it then writes the 32-character
// ID, the device size, the data list, the area list and a boot-list extension. Each later part is
// written only while it fits the 512-byte sector, so a hostile spec cuts the label short instead
// of writing fields elsewhere.
void WriteLabel(std::vector<UINT8>& image, const ImageSpec& spec)
{
    size_t base = static_cast<size_t>(spec.LabelSector) * 512;
    std::memcpy(&image[base], "LABELONE", 8);
    ByteWriter(image).U64(base + 8, spec.StoredSector);
    ByteWriter(image).U32(base + 20, spec.HeaderOffset);
    std::memcpy(&image[base + 24], "LVM2 001", 8);
    size_t h = base + spec.HeaderOffset;
    // For example, HeaderOffset 500 gives 540 > 512, so only the fixed fields and the checksum are
    // written.
    if (spec.HeaderOffset + 40 <= 512) {
        std::memcpy(&image[h], spec.ID.data(), 32);
        ByteWriter(image).U64(h + 32, spec.Size);
        size_t at = PutList(image, h + 40, spec.Data, spec.Terminate);
        // Default trace: the header sits at byte 544 and the data list at 584. One entry plus its
        // end entry brings `at` to 616, leaving room for the area list. With 40 unterminated data
        // entries, `at` reaches 1224, past 1024, so the area list and the extension are dropped.
        if (at + 16 <= base + 512) {
            at = PutList(image, at, spec.Areas, spec.Terminate);
            // The extension is the value 2 at `at` followed by the boot list from at+8, written
            // only if the whole list and its end entry fit. By default the area list ends at 648,
            // and 648+8+32 is 688, which is at most 1024.
            if (at + 8 + 16 * (spec.Boot.size() + 1) <= base + 512) {
                ByteWriter(image).U32(at, 2);
                PutList(image, at + 8, spec.Boot, true);
            }
        }
    }
    // The checksum is computed last, over bytes 20 to 511 of the label sector, so it covers the
    // header offset, the type and every list byte inside the sector.
    ByteWriter(image).U32(base + 16, LvmChecksum(&image[base + 20], 492));
}

// Writes an area header and its text at textOffset (wrapping after the header).
void WriteArea(std::vector<UINT8>& image, Range area, UINT64 textOffset, const std::string& text, UINT32 flags = 0,
               UINT64 claimedSize = ~0ull)
{
    // The first 512 bytes of the area hold its header; the text ring runs from byte 512 to the
    // area's end.
    size_t a = static_cast<size_t>(area.Offset);
    // The text first, so that a text placed over the header still leaves a valid header.
    UINT64 room = area.Size > textOffset ? area.Size - textOffset : 0;
    // `room` is what is left between textOffset and the area's end, and 0 if textOffset lies at or
    // past the end. In TextWrapsRoundTheArea, the area is 65536 bytes and the offset 64536, so
    // 1000 bytes go at the end and the rest continue at a+512.
    size_t first = static_cast<size_t>(std::min<UINT64>(room, text.size()));
    std::memcpy(&image[a + textOffset], text.data(), first);
    // The part that does not fit continues right after the header, where a reader following the
    // ring expects it.
    if (first < text.size())
        std::memcpy(&image[a + 512], text.data() + first, text.size() - first);
    // Each header field below is written after the text, so it overrides any text bytes that
    // landed in the header.
    std::memcpy(&image[a + 4], " LVM2 x[5A%r0N*>", 16);
    ByteWriter(image).U32(a + 20, 1);
    ByteWriter(image).U64(a + 24, area.Offset);
    ByteWriter(image).U64(a + 32, area.Size);
    ByteWriter(image).U64(a + 40, textOffset);
    // ~0 means "the real length"; any other value lets a test make the header claim a size the
    // text does not have.
    ByteWriter(image).U64(a + 48, claimedSize == ~0ull ? text.size() : claimedSize);
    // The checksum covers the whole text as one run rather than the two pieces on disk, so a
    // reader must join the wrapped parts before checking.
    ByteWriter(image).U32(a + 56, LvmChecksum(reinterpret_cast<const UINT8*>(text.data()), text.size()));
    ByteWriter(image).U32(a + 60, flags);
    // The header checksum over bytes 4 to 511 comes last, so it still matches when text was placed
    // inside the header, as in the "text inside the header" case.
    ByteWriter(image).U32(a, LvmChecksum(&image[a + 4], 508));
}

// One volume-group section with seqno 1, followed by top-level keys; it is 114 bytes long, the
// size that GetCurrentConfigPosition reports.
const char* kText = "vg0 {\nid = \"AAAAAA-AAAA-AAAA-AAAA-AAAA-AAAA-000001\"\nseqno = 1\n}\n"
                    "contents = \"Text Format Volume Group\"\nversion = 1\n";

// Wraps an in-memory device with the given sector size and a metadata object that treats device
// sector `start` as the volume's first sector. Tests reach through Device for its image, its write
// count and its failure hooks.
struct Reader {
    CMemoryDisk* Device;
    std::unique_ptr<CLVMMetaData> Meta;
    Reader(std::vector<UINT8> image, UINT32 sector, UINT64 start = 0)
    {
        Device = LvmTest::NewMemoryDevice(image, sector);
        Meta = std::make_unique<CLVMMetaData>(Device, start);
        // Device is declared before Meta, so Meta is destroyed first. Device is only used while
        // Meta is alive.
        Device->Release();  // the reader holds the only reference now
    }
};

std::vector<UINT8> Standard(const ImageSpec& spec, const std::string& text = kText, UINT32 flags = 0)
{
    std::vector<UINT8> image(spec.Size, 0);
    WriteLabel(image, spec);
    // The text offset 4096 is relative to the area. With the default area at 4096, the text lands
    // at byte 8192 of the image.
    if (!spec.Areas.empty())
        WriteArea(image, spec.Areas[0], 4096, text, flags);
    return image;
}

// An image whose label lists the areas, each holding its text at textOffset.
std::vector<UINT8> AreasImage(const std::vector<Range>& areas, UINT64 textOffset, const std::vector<std::string>& texts,
                              UINT32 flags = 0)
{
    ImageSpec spec;
    spec.Areas = areas;
    std::vector<UINT8> image(spec.Size, 0);
    WriteLabel(image, spec);
    // texts.at throws if fewer texts than areas are given, instead of reading past the vector.
    for (size_t i = 0; i < areas.size(); ++i)
        WriteArea(image, areas[i], textOffset, texts.at(i), flags);
    return image;
}

// Both areas fit in the 4 MiB image without overlapping. They are far enough apart that damaging
// one leaves the other intact.
const Range kFirstArea = {4096, 256 * 1024};
const Range kSecondArea = {3u << 20, 256 * 1024};

}  // namespace

// Checks every getter on the default image plus one boot area after a successful Initialize(512).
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
    // The 32 stored characters come back grouped 6-4-4-4-4-4-6.
    EXPECT_EQ(Narrow(id.ToString()), "Ab3dEf-GhIj-KlMn-OpQr-StUv-WxYz-012345");
    EXPECT_EQ(reader.Meta->GetDeviceSize(), spec.Size);
    EXPECT_EQ(reader.Meta->GetMetaDataAreaCount(), 1);
    UINT64 offset = 0, size = 0;
    EXPECT_EQ(reader.Meta->GetMetaDataAreaPosition(0, &offset, &size), 1);
    EXPECT_EQ(offset, 4096u);
    // There is only one area, so index 1 is reported as absent (0) rather than as an error code.
    EXPECT_EQ(reader.Meta->GetMetaDataAreaPosition(1, &offset, &size), 0);
    EXPECT_EQ(reader.Meta->GetBootAreaPosition(&offset, &size), 1);
    EXPECT_EQ(offset, 2u << 20);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(reader.Meta->IsIgnoreMetaData(), 0);
    EXPECT_EQ(reader.Meta->GetVersion(), 1u);
    // Here the area start and the text's offset inside the area are both 4096, so this check does
    // not tell the two apart.
    EXPECT_EQ(reader.Meta->GetCurrentConfigPosition(0, &offset, &size), 0u);
    EXPECT_EQ(offset, 4096u);
    EXPECT_EQ(size, std::strlen(kText));
    EXPECT_EQ(reader.Meta->GetCurrentConfigPosition(1, &offset, &size), 87u);

    CString16 text;
    CInfNode* tree = nullptr;
    // The tree belongs to the caller, hence the delete below.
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
        // The stored sector stays 1 while the bytes sit in sector 0, so the mismatch is refused.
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
        // Byte 120 of sector 0 lies inside the checksummed range 20 to 511, so sector 0 fails its
        // checksum and the scan goes on to sector 2.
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
        // The volume is copied 1 MiB in, and a start of 2048 sectors of 512 bytes is that same 1
        // MiB, so every offset in the label must be taken relative to the start.
        std::copy(volume.begin(), volume.end(), image.begin() + (1u << 20));
        Reader shifted(image, 512, 2048);
        ASSERT_EQ(shifted.Meta->Initialize(512), 0u);
        CString16 text;
        EXPECT_EQ(shifted.Meta->ReadMetaData(text), 0u);
        EXPECT_EQ(Narrow(text), kText);
    }
}

// With no data and no area lists, Initialize still succeeds. Reads then succeed with empty results
// and reset their outputs.
TEST(LVMMetaDataReader, VolumeWithoutMetadataArea)
{
    ImageSpec spec;
    spec.Areas.clear();
    spec.Data.clear();
    Reader reader(Standard(spec), 512);
    ASSERT_EQ(reader.Meta->Initialize(512), 0u);
    EXPECT_EQ(reader.Meta->IsIgnoreMetaData(), 0);
    // Starting from a non-empty text shows that ReadMetaData clears it when there is nothing to
    // read.
    CString16 text(u"old");
    EXPECT_EQ(reader.Meta->ReadMetaData(text), 0u);
    EXPECT_TRUE(text.Empty());
    // Setting the pointer to a non-null value shows that GetConfigTree writes null rather than
    // leaving the pointer as it was.
    CInfNode* tree = reinterpret_cast<CInfNode*>(1);
    EXPECT_EQ(reader.Meta->GetConfigTree(text, &tree), 0u);
    EXPECT_EQ(tree, nullptr);
    // Preset to 7 so the zeros below show that the call wrote them.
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
    // The text is 114 + 3000 + 1 bytes; 1000 of them sit at the area's end and 2115 continue from
    // byte 512 of the area.
    Reader reader(image, 512);
    ASSERT_EQ(reader.Meta->Initialize(512), 0u);
    CString16 read;
    ASSERT_EQ(reader.Meta->ReadMetaData(read), 0u);
    EXPECT_EQ(Narrow(read), text);
    // The checksum covers the joined text: a byte changed in the wrapped part is caught.
    image[area.Offset + 512 + 10] ^= 1;
    // The header is untouched, so Initialize still passes; only the read sees the changed text.
    Reader broken(image, 512);
    ASSERT_EQ(broken.Meta->Initialize(512), 0u);
    EXPECT_EQ(broken.Meta->ReadMetaData(read), 11u);
    EXPECT_TRUE(read.Empty());
}

TEST(LVMMetaDataReader, IgnoreFlagChoosesTheSecondArea)
{
    // Both areas carry flag 1, and the read takes the second area.
    Reader reader(AreasImage({kFirstArea, kSecondArea}, 4096, {"first = 1\n", "second = 2\n"}, 1), 512);
    ASSERT_EQ(reader.Meta->Initialize(512), 0u);
    EXPECT_EQ(reader.Meta->IsIgnoreMetaData(), 1);
    CString16 text;
    ASSERT_EQ(reader.Meta->ReadMetaData(text), 0u);
    EXPECT_EQ(Narrow(text), "second = 2\n");

    // With a single ignored area, its text is still returned.
    Reader single(AreasImage({kFirstArea}, 4096, {"first = 1\n"}, 1), 512);
    ASSERT_EQ(single.Meta->Initialize(512), 0u);
    ASSERT_EQ(single.Meta->ReadMetaData(text), 0u);
    EXPECT_EQ(Narrow(text), "first = 1\n");
}

// lvm2 flags a member's areas as ignored, or takes them back into use, while the reader lives:
// which area holds the current text is asked on every read.
TEST(LVMMetaDataReader, AreasInUseAreAskedOnEveryRead)
{
    const std::vector<std::string> texts = {"first = 1\n", "second = 2\n"};
    // Initialize runs once on unflagged areas, and every case below changes the flags only on the
    // device.
    Reader reader(AreasImage({kFirstArea, kSecondArea}, 4096, texts), 512);
    ASSERT_EQ(reader.Meta->Initialize(512), 0u);
    // Rewrites the whole 4 MiB image (8192 sectors of 512 bytes) through the device, so the reader
    // sees the new flags only if it reads the headers again.
    auto flagOnDevice = [&](UINT32 first, UINT32 second) {
        std::vector<UINT8> image = AreasImage({kFirstArea, kSecondArea}, 4096, texts);
        WriteArea(image, kFirstArea, 4096, texts[0], first);
        WriteArea(image, kSecondArea, 4096, texts[1], second);
        ASSERT_EQ(reader.Device->WriteAbsolute(0, image.data(), static_cast<UINT32>(image.size() / 512)), 0u);
    };
    struct Case {
        UINT32 first, second;
        bool inUse;
        INT32 ignored;
        const char* text;
    } cases[] = {
        {1, 0, true, 1, "second = 2\n"},
        {1, 1, false, 1, "second = 2\n"},  // nothing in use: the second area of an ignored first
        {0, 1, true, 0, "first = 1\n"},
        {0, 0, true, 0, "first = 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.second));
        flagOnDevice(c.first, c.second);
        // Starts at the opposite of the expected value, so the check proves HasMetaDataInUse wrote
        // it.
        bool inUse = !c.inUse;
        ASSERT_EQ(reader.Meta->HasMetaDataInUse(inUse), 0u);
        EXPECT_EQ(inUse, c.inUse);
        EXPECT_EQ(reader.Meta->IsIgnoreMetaData(), c.ignored);
        CString16 text;
        ASSERT_EQ(reader.Meta->ReadMetaData(text), 0u);
        EXPECT_EQ(Narrow(text), c.text);
    }
}

// lvm2 writes every area of a volume and reads the newest one that checks out; it mends the others
// at its next write. The copy is chosen by the rule that chooses among members' copies.
TEST(LVMMetaDataReader, TheCopyIsTheNewestAreaThatReads)
{
    // Builds a volume-group text with the given seqno and optional extra keys inside the section.
    auto group = [](int seqno, const char* more = "") {
        return "vg0 {\nid = \"AAAAAA-AAAA-AAAA-AAAA-AAAA-AAAA-000001\"\nseqno = " + std::to_string(seqno) + "\n" +
               more + "}\ncontents = \"Text Format Volume Group\"\nversion = 1\n";
    };
    const std::string older = group(3), newer = group(4), wider = group(4, "extent_size = 8192\n");
    // Header and checksum fine, but no text lvm2 parses (the section is never closed).
    const std::string broken = "vg0 {\nid = \"AAAAAA-AAAA-AAAA-AAAA-AAAA-AAAA-000001\"\nseqno = 9\n";
    // Overwrites four bytes of the area signature at +4. The header checksum over those bytes no
    // longer matches either.
    auto magic = [](Range area) {
        return [area](std::vector<UINT8>& i) { std::memcpy(&i[area.Offset + 4], "XXXX", 4); };
    };
    // The text sits 4096 bytes into each area, so this flips its fourth byte and breaks only the
    // text checksum.
    auto text = [](Range area) { return [area](std::vector<UINT8>& i) { i[area.Offset + 4096 + 3] ^= 1; }; };
    // `chosen` refers to one of the strings above, which outlive the loop. `differ` is the
    // expected AreasDiffer answer: true only where both areas read and hold different texts.
    struct Case {
        const char* name;
        std::string first, second;
        UINT32 firstFlags;
        std::function<void(std::vector<UINT8>&)> damage;
        const std::string& chosen;
        bool differ;
    } cases[] = {
        {"first older than second", older, newer, 0, nullptr, newer, true},
        {"first newer than second", newer, older, 0, nullptr, newer, true},
        {"other content at one number", newer, wider, 0, nullptr, wider, true},
        {"first header damaged", newer, older, 0, magic(kFirstArea), older, false},
        {"first text checksum", newer, older, 0, text(kFirstArea), older, false},
        {"first text does not parse", broken, older, 0, nullptr, older, false},
        {"second header damaged", older, newer, 0, magic(kSecondArea), older, false},
        {"both equal", newer, newer, 0, nullptr, newer, false},
        {"first ignored", newer, older, 1, nullptr, older, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UINT8> image = AreasImage({kFirstArea, kSecondArea}, 4096, {c.first, c.second});
        // Rewrites the first area to apply the case's flags; AreasImage wrote both areas with
        // flags 0.
        WriteArea(image, kFirstArea, 4096, c.first, c.firstFlags);
        if (c.damage)
            c.damage(image);
        Reader reader(image, 512);
        ASSERT_EQ(reader.Meta->Initialize(512), 0u);
        bool inUse = false;
        ASSERT_EQ(reader.Meta->HasMetaDataInUse(inUse), 0u);
        EXPECT_TRUE(inUse);
        CString16 read;
        CInfNode* tree = nullptr;
        ASSERT_EQ(reader.Meta->GetConfigTree(read, &tree), 0u);
        EXPECT_NE(tree, nullptr);
        delete tree;
        EXPECT_EQ(Narrow(read), c.chosen);
        EXPECT_EQ(reader.Meta->AreasDiffer(), c.differ);
        ASSERT_EQ(reader.Meta->ReadMetaData(read), 0u);
        EXPECT_EQ(Narrow(read), c.chosen);
    }
    // Neither area reads: the first one's error, as with one area.
    std::vector<UINT8> image = AreasImage({kFirstArea, kSecondArea}, 4096, {newer, newer});
    // The first header is broken and only the second area's text is damaged, so Initialize passes
    // and the read returns 11.
    magic(kFirstArea)(image);
    text(kSecondArea)(image);
    Reader reader(image, 512);
    ASSERT_EQ(reader.Meta->Initialize(512), 0u);
    CString16 read;
    EXPECT_EQ(reader.Meta->ReadMetaData(read), 11u);
    // The image still has the first header broken; now both headers fail, and Initialize itself
    // returns 11.
    magic(kSecondArea)(image);
    Reader neither(image, 512);
    EXPECT_EQ(neither.Meta->Initialize(512), 11u);
}

// lvm2 keeps its 512-byte label layout on 4096-byte-sector devices: the label at byte 512 with
// its checksum over bytes 20 to 511, and byte offsets that need not fall on a device sector.
TEST(LVMMetaDataReader, FourKibSectorsKeepTheByteLayout)
{
    ImageSpec spec;
    // The area starts at 5632, so its header and text span 4096-byte device sectors.
    Range area = {4096 + 1536, 128 * 1024};  // not on a 4096-byte boundary
    spec.Areas = {area};
    std::vector<UINT8> image(spec.Size, 0);
    WriteLabel(image, spec);
    // The text starts at byte 4512 of the area, which is byte 10144 of the image, not on a
    // 4096-byte boundary either.
    WriteArea(image, area, 512 + 4000, kText);
    Reader reader(image, 4096);
    ASSERT_EQ(reader.Meta->Initialize(4096), 0u);
    // The label is still found in 512-byte sector 1, even though the device's sectors are 4096
    // bytes.
    EXPECT_EQ(reader.Meta->GetLabelIndex(), 1);
    CString16 text;
    ASSERT_EQ(reader.Meta->ReadMetaData(text), 0u);
    EXPECT_EQ(Narrow(text), kText);
    EXPECT_EQ(reader.Meta->GetSectorSize(), 4096);
    // The same volume starting at device sector 256 (1 MiB in).
    std::vector<UINT8> shifted(8u << 20, 0);
    // The start of 256 sectors of 4096 bytes equals this 1 MiB shift.
    std::copy(image.begin(), image.end(), shifted.begin() + (1u << 20));
    Reader later(shifted, 4096, 256);
    ASSERT_EQ(later.Meta->Initialize(4096), 0u);
    ASSERT_EQ(later.Meta->ReadMetaData(text), 0u);
    EXPECT_EQ(Narrow(text), kText);
    // Re-initialising with a sector size of 1000 is refused with 87.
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
    // Rewrites the area header with a chosen text offset and claimed size. Both checksums are
    // recomputed, so only those fields are hostile.
    auto rewriteArea = [area](UINT64 textOffset, UINT64 claimed, const std::string& text = kText) {
        return [=](std::vector<UINT8>& image) { WriteArea(image, area, textOffset, text, 0, claimed); };
    };
    // Each case changes the label spec, the image or both, then gives the expected Initialize
    // answer and, when Initialize succeeds, the expected ReadMetaData answer.
    std::vector<Case> cases = {
        {"data list without end",
         [](ImageSpec& s) {
             // Forty entries of 16 bytes with no end entry run past the label sector, and
             // WriteLabel then drops the area list.
             s.Data = std::vector<Range>(40, {1u << 20, 0});
             s.Terminate = false;
         },
         nullptr, 11, 0},
        {"area list without end",
         [](ImageSpec& s) {
             s.Areas = std::vector<Range>(40, {4096, 4096});
             s.Terminate = false;
         },
         nullptr, 11, 0},
        {"header offset past the sector", [](ImageSpec& s) { s.HeaderOffset = 500; }, nullptr, 11, 0},
        {"header offset inside the label", [](ImageSpec& s) { s.HeaderOffset = 8; }, nullptr, 11, 0},
        {"area header checksum", nullptr, [area](std::vector<UINT8>& i) { i[area.Offset + 100] ^= 1; }, 11, 0},
        {"text larger than its area", nullptr, rewriteArea(4096, 64 * 1024), 0, 11},
        {"text size near 2^64", nullptr, rewriteArea(4096, ~0ull - 10), 0, 11},
        {"text inside the header", nullptr, rewriteArea(100, std::strlen(kText)), 0, 11},
        {"text offset past the area", nullptr, rewriteArea(64 * 1024, std::strlen(kText)), 0, 11},
        {"text checksum", nullptr, [area](std::vector<UINT8>& i) { i[area.Offset + 4096 + 3] ^= 1; }, 0, 11},
        {"area past the device",
         [](ImageSpec& s) {
             s.Areas = {{~0ull - 100, 4096}};
         },
         nullptr, 11, 0},
        {"area far past the device",
         [](ImageSpec& s) {
             s.Areas = {{1ull << 40, 4096}};
         },
         nullptr, 38, 0},
        // The area's size is checked against the device before the claimed text is allocated.
        {"area larger than the device",
         [](ImageSpec& s) {
             s.Areas = {{4096, 1ull << 40}};
         },
         rewriteArea(4096, 200u << 20), 0, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec spec;
        spec.Areas = {area};
        if (c.label)
            c.label(spec);
        std::vector<UINT8> image(spec.Size, 0);
        WriteLabel(image, spec);
        // The default text is written only while the single default area remains; cases that
        // replace the areas have no text behind them.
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
    // The start times 512 bytes per sector overflows 64 bits, and any nonzero answer is accepted.
    EXPECT_NE(far.Meta->Initialize(512), 0u);
}

TEST(LVMMetaDataReader, IdentifierForms)
{
    CLVMUUID id;
    // The split form is 38 characters: six groups of 6-4-4-4-4-4-6 joined by dashes. m_ID keeps
    // the 32 characters without dashes.
    ASSERT_EQ(id.InitSplitID(u"kd47vf-MgiU-88tP-LPG4-Ricu-43sI-es3t7i"), 1);
    EXPECT_EQ(Narrow(id.ToString()), "kd47vf-MgiU-88tP-LPG4-Ricu-43sI-es3t7i");
    EXPECT_EQ(Narrow(CString16(id.m_ID)), "kd47vfMgiU88tPLPG4Ricu43sIes3t7i");
    CLVMUUID same;
    same.InitPlainID(u"kd47vfMgiU88tPLPG4Ricu43sIes3t7i", 32);
    EXPECT_TRUE(id == same);
    for (const char16_t* bad : {u"", u"kd47vf-MgiU", u"kd47vfMgiU88tPLPG4Ricu43sIes3t7i------",
                                u"kd47vf-MgiU-88tP-LPG4-Ricu-43sI-es3t7\"", u"kd47vf-MgiU-88tP-LPG4-Ricu-43sI"}) {
        // Each bad form fails and clears the ID that the valid call above had set.
        EXPECT_EQ(id.InitSplitID(bad), 0) << Narrow(CString16(bad));
        EXPECT_TRUE(id.Empty());
        EXPECT_EQ(Narrow(id.ToString()), "");
    }
}

namespace {

// Reads 8 bytes at `at`; .at checks only the first of them against the image size.
UINT64 Get64(const std::vector<UINT8>& image, size_t at) { return ReadLE64(&image.at(at)); }

// The bytes of an image outside [from, to): what a write into that range must leave alone.
std::vector<UINT8> Outside(const std::vector<UINT8>& image, size_t from, size_t to)
{
    // Comparing Outside of two images shows that they differ at most inside [from, to). In the
    // nested uses, the inner call removes the later range, so the outer range's offsets stay the
    // same.
    std::vector<UINT8> rest(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(from));
    rest.insert(rest.end(), image.begin() + static_cast<std::ptrdiff_t>(to), image.end());
    return rest;
}

// Reads an image back through a fresh reader. With `answer`, the caller gets the read's result
// instead of an assertion that it is 0.
std::string Reread(const std::vector<UINT8>& image, UINT32 sector, UINT32* answer = nullptr)
{
    Reader reader(image, sector);
    EXPECT_EQ(reader.Meta->Initialize(static_cast<INT32>(sector)), 0u);
    CString16 text;
    UINT32 result = reader.Meta->ReadMetaData(text);
    if (answer != nullptr)
        *answer = result;
    else
        EXPECT_EQ(result, 0u);
    return Narrow(text);
}

// kText with seqno 2 and the same 114-byte length.
const char16_t* kNewText = u"vg0 {\nid = \"AAAAAA-AAAA-AAAA-AAAA-AAAA-AAAA-000001\"\nseqno = 2\n}\n"
                           u"contents = \"Text Format Volume Group\"\nversion = 1\n";

}  // namespace

// A new text goes after the current one, the header names it with lvm2's checksums, and nothing
// outside the area changes; the old text stays where it was.
TEST(LVMMetaDataWriter, WritesAfterTheCurrentText)
{
    const Range first = kFirstArea, second = kSecondArea;
    // Both areas hold kText right after their 512-byte headers.
    std::vector<UINT8> image = AreasImage({first, second}, 512, {kText, kText});
    Reader reader(image, 512);
    ASSERT_EQ(reader.Meta->Initialize(512), 0u);
    ASSERT_EQ(reader.Meta->WriteMetaData(kNewText), 0u);
    std::vector<UINT8>& after = reader.Device->Image();
    std::string written = Narrow(CString16(kNewText));
    for (Range area : {first, second}) {
        size_t a = static_cast<size_t>(area.Offset);
        // The new text goes to the next 512-byte boundary after the current one: (512 + 114 + 511)
        // / 512 * 512 = 1024.
        UINT64 expected = (512 + std::strlen(kText) + 511) / 512 * 512;
        EXPECT_EQ(Get64(after, a + 40), expected);
        EXPECT_EQ(Get64(after, a + 48), written.size());
        // The text is followed by a zero byte, checked together with it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[a + expected]), written.size() + 1),
                  written + std::string(1, '\0'));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[a + 512]), std::strlen(kText)), kText);
    }
    // The first area lies before the second, so removing the second range first keeps the first
    // range's offsets valid.
    EXPECT_EQ(
        Outside(Outside(after, second.Offset, second.Offset + second.Size), first.Offset, first.Offset + first.Size),
        Outside(Outside(image, second.Offset, second.Offset + second.Size), first.Offset, first.Offset + first.Size));
    CString16 text;
    ASSERT_EQ(reader.Meta->ReadMetaData(text), 0u);
    EXPECT_EQ(Narrow(text), written);
    EXPECT_EQ(Reread(after, 512), written);
}

// Where a text goes in a small area: after the current one, back at the ring's start when it
// does not fit there (also over the current text, which is logged), or nowhere when it is larger
// than the ring; a refused text changes nothing.
TEST(LVMMetaDataWriter, PlacesTextsInTheRing)
{
    struct Case {
        const char* name;
        UINT64 oldOffset;
        size_t oldSize;
        size_t newSize;
        UINT32 answer;
        UINT64 newOffset;
    };
    // The ring is the area's 65536 bytes minus the 512-byte header, 65024 bytes in all.
    Range area = {4096, 64 * 1024};
    // Example: an old text at 1024 that is 100 bytes long ends at 1124, which rounds up to 1536.
    // An old text ending at 63488 leaves no room for 3000 bytes before 65536, so the new text goes
    // to 512. A text of 65024 bytes fills the whole ring and is refused.
    std::vector<Case> cases = {
        {"after the current text", 1024, 100, 3000, 0, 1536},
        {"back to the start", 60 * 1024, 2048, 3000, 0, 512},
        {"over the current text", 60 * 1024, 2048, 61 * 1024, 0, 512},
        {"after a wrapped text", 63 * 1024, 3000, 100, 0, 512},
        {"larger than the ring", 1024, 100, 64 * 1024 - 512, 87, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UINT8> image = AreasImage({area}, c.oldOffset, {std::string(c.oldSize, 'o')});
        std::string text(c.newSize, 'n');
        Reader reader(image, 512);
        ASSERT_EQ(reader.Meta->Initialize(512), 0u);
        // The last argument 0 asks for the existing area to be written, not a fresh one.
        EXPECT_EQ(reader.Meta->WriteMetaDataCopy(text.c_str(), area.Offset, area.Size, 0), c.answer);
        std::vector<UINT8>& after = reader.Device->Image();
        if (c.answer != 0) {
            // A refused text must leave the whole image unchanged.
            EXPECT_EQ(after, image);
            continue;
        }
        EXPECT_EQ(Get64(after, area.Offset + 40), c.newOffset);
        EXPECT_EQ(Reread(after, 512), text);
        EXPECT_EQ(Outside(after, area.Offset, area.Offset + area.Size),
                  Outside(image, area.Offset, area.Offset + area.Size));
    }
}

// Areas that cannot be written are refused before anything is written.
TEST(LVMMetaDataWriter, RefusesAreasItCannotWrite)
{
    struct Case {
        const char* name;
        UINT64 offset;
        UINT64 size;
        int fresh;
        std::function<void(std::vector<UINT8>&)> image;
        UINT32 answer;
    };
    Range area = {4096, 64 * 1024};
    // Each case names an area and whether it is fresh (1), together with the expected answer; the
    // device write counter must stay 0 in every case.
    std::vector<Case> cases = {
        {"header checksum", area.Offset, area.Size, 0, [](std::vector<UINT8>& i) { i[4096 + 300] ^= 1; }, 11},
        {"over the label sectors", 1024, area.Size, 1, nullptr, 87},
        {"past the device's end", (4u << 20) - 4096, 8192, 1, nullptr, 87},
        {"no room for a header", area.Offset, 512, 1, nullptr, 87},
        {"offset and size wrap", area.Offset, ~0ull - 1000, 1, nullptr, 87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec spec;
        spec.Areas = {area};
        std::vector<UINT8> image = Standard(spec);
        if (c.image)
            c.image(image);
        Reader reader(image, 512);
        // Only the case that damages the header fails Initialize; the rest start from a valid
        // volume.
        ASSERT_EQ(reader.Meta->Initialize(512), c.image ? 11u : 0u);
        EXPECT_EQ(reader.Meta->WriteMetaDataCopy("x = 1\n", c.offset, c.size, c.fresh), c.answer);
        EXPECT_EQ(reader.Device->Writes, 0);
    }
    // A failing device passes its answer on.
    Reader failing(Standard(ImageSpec()), 512);
    ASSERT_EQ(failing.Meta->Initialize(512), 0u);
    // The device is set to fail with 5, and WriteMetaData returns that same code.
    failing.Device->FailWriteAt(1, 5);
    EXPECT_EQ(failing.Meta->WriteMetaData(kNewText), 5u);
    // A device that carries another volume by now is not written.
    ImageSpec other;
    // The same as the default ID except for its first character.
    other.ID = "Zb3dEfGhIjKlMnOpQrStUvWxYz012345";
    Reader moved(Standard(ImageSpec()), 512);
    ASSERT_EQ(moved.Meta->Initialize(512), 0u);
    // The label is replaced on the device after Initialize, so the writer must read the label
    // again to notice the change.
    WriteLabel(moved.Device->Image(), other);
    EXPECT_EQ(moved.Meta->WriteMetaData(kNewText), 11u);
    EXPECT_EQ(moved.Device->Writes, 0);
    EXPECT_EQ(Reader(Standard(ImageSpec()), 512).Meta->WriteMetaData(kNewText), 87u);  // not initialised
}

// A fresh area is cleared and gets a new header whatever it held.
TEST(LVMMetaDataWriter, FreshAreaIsCleared)
{
    Range area = {4096, 64 * 1024};
    ImageSpec spec;
    spec.Areas = {area};
    std::vector<UINT8> image(spec.Size, 0);
    WriteLabel(image, spec);
    // Filling the area with 0xA5 makes its header fail, so Initialize returns 11. A fresh write
    // must not depend on that header.
    std::fill(image.begin() + 4096, image.begin() + 4096 + 64 * 1024, 0xA5);
    Reader reader(image, 512);
    ASSERT_EQ(reader.Meta->Initialize(512), 11u);  // the area's header is noise
    ASSERT_EQ(reader.Meta->WriteMetaDataCopy(kText, area.Offset, area.Size, 1), 0u);
    std::vector<UINT8>& after = reader.Device->Image();
    // A fresh area gets its text right after the header, with flags 0.
    EXPECT_EQ(Get64(after, 4096 + 40), 512u);
    EXPECT_EQ(ReadLE32(&after[4096 + 60]), 0u);
    size_t end = 4096 + 512 + std::strlen(kText);
    // Apart from the 64 bytes of header fields, the rest of the header and everything after the
    // text down to the area's end are zero.
    EXPECT_TRUE(std::all_of(after.begin() + 4096 + 64, after.begin() + 4096 + 512, [](UINT8 b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(end), after.begin() + 4096 + 64 * 1024,
                            [](UINT8 b) { return b == 0; }));
    EXPECT_EQ(Reread(after, 512), kText);
}

// A volume without a metadata area gets one after the label sectors, up to its boot area or its
// data; the label lists it and keeps its boot area; a failed write leaves the label alone.
TEST(LVMMetaDataWriter, AddsAnAreaToAVolumeWithoutOne)
{
    // The new area runs from 4096 up to the boot area's start (512 KiB) if there is one, and
    // otherwise up to the data start (1 MiB).
    for (bool boot : {false, true}) {
        SCOPED_TRACE(boot ? "with a boot area" : "without a boot area");
        ImageSpec spec;
        spec.Areas.clear();
        if (boot)
            spec.Boot = {{512 * 1024, 4096}};
        std::vector<UINT8> image = Standard(spec);
        Reader reader(image, 512);
        ASSERT_EQ(reader.Meta->Initialize(512), 0u);
        ASSERT_EQ(reader.Meta->WriteMetaData(kNewText), 0u);
        std::vector<UINT8> after = reader.Device->Image();
        Reader again(after, 512);
        ASSERT_EQ(again.Meta->Initialize(512), 0u);
        UINT64 offset = 0, size = 0;
        ASSERT_EQ(again.Meta->GetMetaDataAreaCount(), 1);
        again.Meta->GetMetaDataAreaPosition(0, &offset, &size);
        EXPECT_EQ(offset, 4096u);
        EXPECT_EQ(size, (boot ? 512u * 1024 : 1u << 20) - 4096);
        UINT64 bootOffset = 0, bootSize = 0;
        // After the write, the boot position is reported as present in both loops; without a boot
        // area it is 0 and 0.
        EXPECT_EQ(again.Meta->GetBootAreaPosition(&bootOffset, &bootSize), 1);
        EXPECT_EQ(bootOffset, boot ? 512u * 1024 : 0u);
        EXPECT_EQ(bootSize, boot ? 4096u : 0u);
        CString16 text;
        ASSERT_EQ(again.Meta->ReadMetaData(text), 0u);
        EXPECT_EQ(text, CString16(kNewText));
        // Only the label sector and the new area changed.
        EXPECT_EQ(Outside(Outside(after, 4096, 4096 + static_cast<size_t>(size)), 512, 1024),
                  Outside(Outside(image, 4096, 4096 + static_cast<size_t>(size)), 512, 1024));
    }
    // Without an area and with a failing device, the failed write also leaves the area count at 0.
    ImageSpec spec;
    spec.Areas.clear();
    Reader failing(Standard(spec), 512);
    ASSERT_EQ(failing.Meta->Initialize(512), 0u);
    failing.Device->FailWriteAt(1, 5);
    EXPECT_EQ(failing.Meta->WriteMetaData(kNewText), 5u);
    EXPECT_EQ(failing.Meta->GetMetaDataAreaCount(), 0);
    // Without a data area there is nowhere to put one.
    spec.Data.clear();
    // With neither a data list nor an area, WriteMetaData returns 87 before any write.
    Reader nowhere(Standard(spec), 512);
    ASSERT_EQ(nowhere.Meta->Initialize(512), 0u);
    EXPECT_EQ(nowhere.Meta->WriteMetaData(kNewText), 87u);
    EXPECT_EQ(nowhere.Device->Writes, 0);
}

// On 4096-byte sectors an area that does not start on a device sector is written through whole
// sectors without changing the bytes around it.
TEST(LVMMetaDataWriter, FourKibSectorsKeepTheBytesAround)
{
    ImageSpec spec;
    Range area = {4096 + 1536, 128 * 1024};
    spec.Areas = {area};
    // Everything except the first 2048 bytes is 0x5A, so a change to any byte around the area
    // shows. The zeroed start gives the label lists their zero end entries.
    std::vector<UINT8> image(spec.Size, 0x5A);
    std::fill(image.begin(), image.begin() + 2048, 0);
    WriteLabel(image, spec);
    WriteArea(image, area, 512 + 4000, kText);
    Reader reader(image, 4096);
    ASSERT_EQ(reader.Meta->Initialize(4096), 0u);
    ASSERT_EQ(reader.Meta->WriteMetaData(kNewText), 0u);
    std::vector<UINT8>& after = reader.Device->Image();
    EXPECT_EQ(Outside(after, area.Offset, area.Offset + area.Size),
              Outside(image, area.Offset, area.Offset + area.Size));
    // The text offset inside the area lands on a multiple of 4096.
    EXPECT_EQ(Get64(after, area.Offset + 40) % 4096, 0u);
    EXPECT_EQ(Reread(after, 4096), Narrow(CString16(kNewText)));
}
