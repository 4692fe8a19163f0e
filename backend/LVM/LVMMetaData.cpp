/*
 * Reads one physical volume's LVM2 label through a block device, finds the metadata areas it
 * lists, and picks the current metadata text among their copies; it can also write a new text into
 * every area. Initialize loads the label into m_Label, m_LabelBuffer and the area lists, and all
 * later reads and writes depend on them and on the sector size it sets. Every byte access goes
 * through TransferBytes, which turns volume-relative byte ranges into whole-sector device
 * transfers. ReadCurrentCopy compares copies by bytes first and parses only when they differ.
 * WriteMetaData re-reads the label and may add an area, and WriteMetaDataCopy stores text, header,
 * label sector and flush in that order.
 */
#include "LVMMetaData.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "LVM/LVMGroupNow.h"
#include "LVM/LVMMetadataCopies.h"
#include "LVMText.h"
#include "Log.h"

using namespace LVM_META;

namespace {

// Tag passed with a number to LogAssert and LogUnhandled, so log lines can be traced to this
// class.
const char* const kSource = "MetaData";
// Large texts and areas are moved in pieces of this many bytes.
const UINT64 kTransferChunk = 1u << 20;

// Accepts a power of two from 512 to 65536. For example 4096 & 4095 is 0 and passes, while 1536 &
// 1535 is 1024 and fails.
bool IsSectorSize(INT32 size) { return size >= 512 && size <= (1 << 16) && (size & (size - 1)) == 0; }

}  // namespace

// The sector size stays 512 and the area lists stay empty until Initialize. A null device only
// logs, and every method that touches the device checks for null.
CLVMMetaData::CLVMMetaData(IBlockDevice* device, UINT64 startSector)
    : m_pDevice(device), m_qwStartSector(startSector), m_iSectorSize(512), m_iLabelIndex(0), m_iIgnoreMetaData(0),
      m_bLabelChanged(false), m_bAreasDiffer(false)
{
    std::memset(m_ID, 0, sizeof(m_ID));
    if (m_pDevice != nullptr)
        m_pDevice->Reference();
    else
        LogAssert(kSource, 25);
}

CLVMMetaData::~CLVMMetaData()
{
    if (m_pDevice != nullptr)
        m_pDevice->Release();
    m_pDevice = nullptr;
}

// Each piece is at most kTransferChunk bytes, so the buffer stays bounded however long the range
// is.
UINT32 CLVMMetaData::TransferBytes(UINT64 offset, UINT64 length, UINT8* out, const UINT8* in)
{
    if (m_pDevice == nullptr)
        return ORBK_ERR_INVALID_HANDLE;
    if (length == 0)
        return 0;
    const UINT64 sectorSize = static_cast<UINT64>(m_iSectorSize);
    // offset + length must not wrap, or the end of the range would fall before its start.
    if (offset > ~0ull - length)
        return ORBK_ERR_BAD_FORMAT;
    UINT64 base = m_qwStartSector * sectorSize;
    // The product is divided back to detect overflow of the start sector times the sector size.
    if (m_qwStartSector != 0 && base / m_qwStartSector != sectorSize)
        return ORBK_ERR_BAD_FORMAT;
    // The absolute end, base + offset + length, must also fit in 64 bits.
    if (base > ~0ull - (offset + length))
        return ORBK_ERR_BAD_FORMAT;
    const bool write = out == nullptr;
    // Example with 512-byte sectors, start sector 2048 and offset 4100: base is 1048576, so first
    // is 2056 and skip is 4.
    UINT64 first = (base + offset) / sectorSize;
    UINT64 skip = (base + offset) % sectorSize;
    UINT64 done = 0;
    std::vector<UINT8> buffer;
    while (done < length) {
        UINT64 want = length - done;
        if (want > kTransferChunk)
            want = kTransferChunk;
        // Rounds the covered bytes up to whole sectors. With skip 4 and want 1000, (4 + 1000 +
        // 511) / 512 gives 2 sectors.
        UINT64 sectors = (skip + want + sectorSize - 1) / sectorSize;
        try {
            buffer.resize(static_cast<size_t>(sectors * sectorSize));
        } catch (...) {
            return ORBK_ERR_NO_MEMORY;
        }
        // At most one sector more than kTransferChunk / sectorSize, well inside UINT32.
        UINT32 count = static_cast<UINT32>(sectors);
        // The device is read for every read. For a write it is read only when the piece starts or
        // ends inside a sector; a write covering whole sectors overwrites the entire buffer, so it
        // skips the read.
        UINT32 result = 0;
        // Past the page cache, as lvm2 reads: a partition's own device may have written these
        // sectors since the whole disk's cache took them.
        if (!write || skip != 0 || (skip + want) % sectorSize != 0)
            result = m_pDevice->ReadDirect(first, buffer.data(), count);
        if (result != 0)
            return result;
        if (!write) {
            std::memcpy(out + done, buffer.data() + skip, static_cast<size_t>(want));
        } else {
            if (in != nullptr)
                std::memcpy(buffer.data() + skip, in + done, static_cast<size_t>(want));
            else
                std::memset(buffer.data() + skip, 0, static_cast<size_t>(want));
            // Whole sectors go back, carrying the bytes kept from the read along with the new
            // ones.
            result = m_pDevice->WriteAbsolute(first, buffer.data(), count);
            if (result != 0)
                return result;
        }
        done += want;
        // Whole sectors were moved; the next piece starts at the sector after the last full one.
        UINT64 used = skip + want;
        // Since kTransferChunk is a multiple of every accepted sector size, skip stays the same
        // from piece to piece. With skip 4, a 1 MiB piece at 512 bytes covers 2049 sectors, but
        // first advances 2048, so the partly used last sector is read again for the next piece.
        first += used / sectorSize;
        skip = used % sectorSize;
    }
    return 0;
}

bool CLVMMetaData::GetVolumeBytes(UINT64& bytes) const
{
    bytes = 0;
    IBlockDevice::_DEVICE_PROFILE profile;
    std::memset(&profile, 0, sizeof(profile));
    // A profile call answering 0, or a zero sector count or sector size, counts as an unknown
    // size.
    if (m_pDevice == nullptr || m_pDevice->GetProfile(&profile) == 0 || profile.TotalSectors == 0 ||
        profile.BytesPerSector == 0)
        return false;
    UINT64 unit = profile.BytesPerSector;
    // Products saturate at the largest value instead of wrapping. The total uses the device's own
    // sector size, but the start uses m_iSectorSize.
    UINT64 total = profile.TotalSectors > ~0ull / unit ? ~0ull : profile.TotalSectors * unit;
    UINT64 sectorSize = static_cast<UINT64>(m_iSectorSize);
    UINT64 start = m_qwStartSector > ~0ull / sectorSize ? ~0ull : m_qwStartSector * sectorSize;
    // A start at or past the device end gives 0, so any non-empty area then fails CheckAreaBounds.
    bytes = total > start ? total - start : 0;
    return true;
}

UINT32 CLVMMetaData::CheckAreaBounds(UINT64 offset, UINT64 size) const
{
    if (offset > ~0ull - size)
        return ORBK_ERR_BAD_FORMAT;
    UINT64 volume = 0;
    // With an unknown size, only the wrap of offset + size is refused.
    if (GetVolumeBytes(volume) && offset + size > volume)
        return ORBK_ERR_BAD_FORMAT;
    return 0;
}

UINT32 CLVMMetaData::LoadLabel(std::vector<UINT8>& buffer, _LABEL_INFO& label)
{
    // The label lies in the first four 512-byte sectors whatever the device's sector size.
    UINT32 sectorSize = static_cast<UINT32>(m_iSectorSize);
    // Reads the fewest whole device sectors that cover kLabelScanBytes, so larger sectors mean
    // fewer of them.
    UINT32 sectors = (kLabelScanBytes + sectorSize - 1) / sectorSize;
    try {
        // The buffer is filled before the handle check. Initialize keeps it as m_LabelBuffer, from
        // which WriteMetaDataCopy later rewrites the label sector.
        buffer.assign(static_cast<size_t>(sectors) * static_cast<size_t>(sectorSize), 0);
    } catch (...) {
        return ORBK_ERR_NO_MEMORY;
    }
    if (m_pDevice == nullptr)
        return ORBK_ERR_INVALID_HANDLE;
    // The label is read at the volume's first sector, uncached like every other read here.
    UINT32 result = m_pDevice->ReadDirect(m_qwStartSector, buffer.data(), sectors);
    if (result != 0)
        return result;
    return ParseLabel(buffer.data(), buffer.size(), label);
}

UINT32 CLVMMetaData::Initialize(INT32 sectorSize)
{
    if (!IsSectorSize(sectorSize))
        return ORBK_ERR_INVALID_PARAMETER;
    // Everything is reset before the load, so a failed Initialize leaves no values from a previous
    // volume.
    m_iSectorSize = sectorSize;
    m_DataAreas.clear();
    m_MetadataAreas.clear();
    m_iLabelIndex = 0;
    m_iIgnoreMetaData = 0;
    m_bAreaInUse = false;
    m_bLabelChanged = false;
    m_bAreasDiffer = false;
    std::memset(m_ID, 0, sizeof(m_ID));
    m_Label = _LABEL_INFO();

    _LABEL_INFO label;
    UINT32 result = LoadLabel(m_LabelBuffer, label);
    if (result != 0)
        return result;
    // Label data is taken only after ParseLabel succeeds.
    m_Label = label;
    m_iLabelIndex = label.LabelIndex;
    m_DataAreas = label.DataAreas;
    m_MetadataAreas = label.MetadataAreas;
    // Each of the 32 ID bytes is widened to one CHAR16, and a terminator follows.
    for (int i = 0; i < 32; ++i)
        m_ID[i] = static_cast<CHAR16>(static_cast<unsigned char>(label.ID[i]));
    m_ID[32] = 0;

    if (m_MetadataAreas.empty())
        return 0;
    // lvm2 reads the group from any area that checks out: a damaged first one hides nothing.
    std::vector<INT32> inUse;
    // The list is not used; the call sets m_bAreaInUse and m_iIgnoreMetaData. It answers 0 as soon
    // as any area header reads, even when all are flagged as ignored.
    return FindAreasInUse(inUse);
}

// The index is not checked here, so callers pass only indexes below m_MetadataAreas.size().
UINT32 CLVMMetaData::ReadAreaHeader(INT32 index, _METADATA_HEADER& header, bool checked)
{
    UINT8 buffer[kMetadataHeaderSize];
    UINT32 result = ReadBytes(m_MetadataAreas[static_cast<size_t>(index)].Offset, kMetadataHeaderSize, buffer);
    if (result != 0)
        return result;
    if (checked)
        return ParseMetadataHeader(buffer, sizeof(buffer), header);
    header = _METADATA_HEADER();
    // Unchecked mode takes only the version word at byte 20, so GetVersion answers even for a
    // header that fails ParseMetadataHeader.
    header.Version = ReadLE32(buffer + 20);
    return 0;
}

UINT32 CLVMMetaData::ReadAreaText(INT32 index, std::vector<UINT8>& bytes, _METADATA_HEADER& header, bool headerRead)
{
    bytes.clear();
    UINT32 result = headerRead ? 0u : ReadAreaHeader(index, header, true);
    if (result != 0)
        return result;
    // A header with no text gives an empty buffer and 0, which callers treat as an empty copy.
    if (header.TextSize == 0)
        return 0;
    const _DATA_PAIR_Q& area = m_MetadataAreas[static_cast<size_t>(index)];
    // The text lies inside its area and the area inside the volume: a label that claims more
    // never makes us allocate for it.
    result = CheckAreaBounds(area.Offset, area.Size);
    if (result != 0)
        return result;
    _TEXT_PIECES pieces;
    // The text may wrap around the area, so it is planned as up to two pieces, placed one after
    // the other in bytes.
    result = PlanTextPieces(header, area.Size, pieces);
    if (result != 0)
        return result;
    try {
        // One extra byte stays 0 and terminates the text for the UTF-8 conversion.
        bytes.assign(static_cast<size_t>(header.TextSize) + 1, 0);
    } catch (...) {
        return ORBK_ERR_NO_MEMORY;
    }
    result = ReadBytes(area.Offset + pieces.FirstOffset, pieces.FirstSize, bytes.data());
    if (result == 0 && pieces.SecondSize != 0)
        result = ReadBytes(area.Offset + pieces.SecondOffset, pieces.SecondSize, bytes.data() + pieces.FirstSize);
    if (result != 0) {
        bytes.clear();
        return result;
    }
    // The checksum covers TextSize bytes without the terminator, as SealMetadataHeader is given
    // them when writing.
    if (LvmChecksum(bytes.data(), static_cast<size_t>(header.TextSize)) != header.TextChecksum) {
        bytes.clear();
        return ORBK_ERR_BAD_FORMAT;
    }
    return 0;
}

UINT32 CLVMMetaData::FindAreasInUse(std::vector<INT32>& areas, std::vector<_METADATA_HEADER>* headers)
{
    areas.clear();
    if (headers)
        headers->clear();
    UINT32 failure = 0;
    bool read = false;
    // The label lists a bounded number of areas.
    for (size_t i = 0; i < m_MetadataAreas.size(); ++i) {
        _METADATA_HEADER header;
        UINT32 result = ReadAreaHeader(static_cast<INT32>(i), header, true);
        if (result != 0) {
            // Only the first failure is kept, and it is returned only if no header reads at all.
            if (failure == 0)
                failure = result;
            continue;
        }
        const bool ignored = (header.Flags & 1) != 0;
        // Only the first readable header sets the ignore flag, even when later ones differ.
        if (!read)
            m_iIgnoreMetaData = ignored ? 1 : 0;
        read = true;
        if (ignored)
            continue;
        areas.push_back(static_cast<INT32>(i));
        if (headers)
            headers->push_back(header);
    }
    m_bAreaInUse = !areas.empty();
    // An unreadable header counts as a failure only when every one fails.
    return read ? 0u : failure;
}

UINT32 CLVMMetaData::HasMetaDataInUse(bool& inUse)
{
    std::vector<INT32> areas;
    UINT32 result = FindAreasInUse(areas);
    // inUse is false whenever the headers could not be read.
    inUse = result == 0 && !areas.empty();
    return result;
}

namespace {

// One area's copy of the text, as read and, where the copies have to be compared, parsed.
struct AreaCopy {
    // The area's text with one terminating zero; Size excludes the terminator and is 0 for an
    // empty text.
    std::vector<UINT8> Bytes;
    UINT64 Size = 0;
    CString16 Text;
    bool Converted = false;
    std::unique_ptr<CInfNode> Tree;
    bool Tried = false;
    bool Parsed = false;
    UINT64 Number = 0;
    std::u16string Section;

    // Both sizes 0 count as equal without comparing any bytes.
    bool SameBytes(const AreaCopy& other) const
    {
        return Size == other.Size && (Size == 0 || std::memcmp(Bytes.data(), other.Bytes.data(), Size) == 0);
    }
    // The conversion is cached; a failure leaves Converted false, so a later call tries again.
    UINT32 Convert()
    {
        if (Converted || Size == 0)
            return 0;
        UINT32 result = TextFromUTF8(Text, reinterpret_cast<const char*>(Bytes.data()), static_cast<size_t>(Size));
        Converted = result == 0;
        return result;
    }
    // An empty area holds no group: number 0 and no section.
    void Parse()
    {
        // Tried makes the parse run once, whatever its result.
        if (Tried)
            return;
        Tried = true;
        if (Size != 0) {
            if (Convert() != 0)
                return;
            // DispatchTextSetting hands over an owned tree, or null for text that does not parse,
            // which leaves Parsed false.
            Tree.reset(CInfNode::DispatchTextSetting(Text));
            if (!Tree)
                return;
            // The two values TakesPlace compares when choosing between copies.
            Number = TextSequenceNo(Tree.get());
            Section = CopySection(Tree.get());
        }
        Parsed = true;
    }
};

}  // namespace

UINT32 CLVMMetaData::ReadCurrentCopy(CString16& text, CInfNode** tree)
{
    // Outputs and the differ flag are reset first, so every early return leaves them empty.
    text = u"";
    if (tree)
        *tree = nullptr;
    m_bAreasDiffer = false;
    if (m_MetadataAreas.empty())
        return 0;
    std::vector<INT32> areas;
    std::vector<_METADATA_HEADER> headers;
    UINT32 result = FindAreasInUse(areas, &headers);
    if (result != 0)
        return result;
    // Each header just read is the one its text is read by.
    const bool headersRead = !areas.empty();
    if (areas.empty()) {
        // When every readable header is flagged as ignored: with two areas and the first readable
        // header ignored, area 1 is read; otherwise area 0.
        areas.push_back((m_iIgnoreMetaData && m_MetadataAreas.size() == 2) ? 1 : 0);
        // A placeholder header that ReadAreaText fills in.
        headers.resize(1);
    }
    // One copy is held besides the chosen one, whatever the number of areas the label lists.
    AreaCopy chosen;
    bool have = false;
    UINT32 failure = 0;
    for (size_t i = 0; i < areas.size(); ++i) {
        AreaCopy copy;
        _METADATA_HEADER& header = headers[i];
        result = ReadAreaText(areas[i], copy.Bytes, header, headersRead);
        if (result != 0) {
            // Skipped when another area reads, as lvm2 does.
            if (failure == 0)
                failure = result;
            continue;
        }
        // A read that yielded no text gives size 0, the empty copy.
        copy.Size = copy.Bytes.empty() ? 0 : header.TextSize;
        if (!have) {
            // The first readable copy is kept without parsing, so a single area is never parsed
            // here.
            chosen = std::move(copy);
            have = true;
            continue;
        }
        // lvm2 writes one buffer to every area of a commit: equal bytes need no parse.
        if (copy.SameBytes(chosen))
            continue;
        // By the rule that chooses among the members' copies; a text that does not parse is no
        // copy while another one does.
        chosen.Parse();
        copy.Parse();
        if (!copy.Parsed)
            continue;
        // The differ flag is set only when both copies parsed and their number or section differs.
        if (chosen.Parsed && (copy.Number != chosen.Number || copy.Section != chosen.Section))
            m_bAreasDiffer = true;
        // A chosen copy that did not parse gives way to any copy that does.
        if (!chosen.Parsed || TakesPlace(copy.Number, copy.Section, chosen.Number, chosen.Section))
            chosen = std::move(copy);
    }
    // No area's text could be read, so the first failure is returned.
    if (!have)
        return failure;
    // An empty chosen text answers 0 with empty text and a null tree.
    if (chosen.Size == 0)
        return 0;
    result = chosen.Convert();
    if (result != 0)
        return result;
    text = chosen.Text;
    if (tree) {
        // Parsed here only when no comparison parsed it; ownership of the tree passes to the
        // caller.
        if (!chosen.Tree)
            chosen.Tree.reset(CInfNode::DispatchTextSetting(text));
        *tree = chosen.Tree.release();
    }
    return 0;
}

UINT32 CLVMMetaData::ReadMetaData(CString16& text) { return ReadCurrentCopy(text, nullptr); }

UINT32 CLVMMetaData::GetConfigTree(CString16& text, CInfNode** tree)
{
    *tree = nullptr;
    UINT32 result = ReadCurrentCopy(text, tree);
    if (result != 0)
        return result;
    // An empty text gives a null tree and 0.
    if (text.Empty())
        return 0;
    // The parser refuses malformed text as well as failing for memory: a disk's bad text is a format error.
    return *tree ? 0u : static_cast<UINT32>(ORBK_ERR_BAD_FORMAT);
}

void CLVMMetaData::GetVolumeID(CLVMUUID& id) const { std::memcpy(id.m_ID, m_ID, sizeof(id.m_ID)); }

int CLVMMetaData::GetMetaDataAreaPosition(INT32 index, UINT64* offset, UINT64* size) const
{
    // Negative or too-large indexes answer 0 and leave offset and size untouched.
    if (index < 0 || static_cast<size_t>(index) >= m_MetadataAreas.size())
        return 0;
    *offset = m_MetadataAreas[static_cast<size_t>(index)].Offset;
    *size = m_MetadataAreas[static_cast<size_t>(index)].Size;
    return 1;
}

int CLVMMetaData::GetBootAreaPosition(UINT64* offset, UINT64* size) const
{
    *offset = 0;
    *size = 0;
    // 1 as long as a data area exists, even when no boot area does and the zeroes stay.
    if (m_DataAreas.empty())
        return 0;
    if (!m_Label.BootAreas.empty()) {
        *offset = m_Label.BootAreas[0].Offset;
        *size = m_Label.BootAreas[0].Size;
    }
    return 1;
}

UINT32 CLVMMetaData::GetCurrentConfigPosition(INT32 index, UINT64* offset, UINT64* size)
{
    // With no areas this answers 0 and leaves offset and size untouched.
    if (m_MetadataAreas.empty())
        return 0;
    if (index < 0 || static_cast<size_t>(index) >= m_MetadataAreas.size())
        return ORBK_ERR_INVALID_PARAMETER;
    std::vector<UINT8> bytes;
    _METADATA_HEADER header;
    UINT32 result = ReadAreaText(index, bytes, header);
    if (result != 0)
        return result;
    // TextOffset is relative to the area, as ReadAreaText adds area.Offset to its pieces.
    if (header.TextSize == 0)
        return ORBK_ERR_NOT_FOUND;
    *offset = header.TextOffset;
    *size = header.TextSize;
    return 0;
}

UINT32 CLVMMetaData::GetVersion()
{
    if (m_MetadataAreas.empty())
        return 0;
    _METADATA_HEADER header;
    if (ReadAreaHeader(0, header, false) != 0)
        return 0xFFFFFFFF;
    return header.Version;
}

UINT32 CLVMMetaData::WriteMetaData(const CHAR16* text)
{
    LogUnhandled(kSource, 294);
    // A negative label index means no label was found (see HasLabel).
    if (text == nullptr || m_Label.LabelIndex < 0)
        return ORBK_ERR_INVALID_PARAMETER;
    // Decide from the label as the device holds it now, and only for the same volume.
    std::vector<UINT8> buffer;
    _LABEL_INFO label;
    UINT32 result = LoadLabel(buffer, label);
    if (result != 0)
        return result;
    // The volume ID on the device must still match the one loaded, or nothing is written.
    if (std::memcmp(label.ID, m_Label.ID, sizeof(label.ID)) != 0)
        return ORBK_ERR_BAD_FORMAT;
    // Copies kept so the label can be restored if adding an area fails to reach the device.
    std::vector<UINT8> savedBuffer = m_LabelBuffer;
    _LABEL_INFO savedLabel = m_Label;
    m_LabelBuffer.swap(buffer);
    m_Label = label;
    m_iLabelIndex = label.LabelIndex;
    m_DataAreas = label.DataAreas;
    m_MetadataAreas = label.MetadataAreas;
    m_bLabelChanged = false;

    bool added = false;
    if (m_MetadataAreas.empty()) {
        // One area from the end of the label sectors' page up to the data (or the boot area).
        if (m_DataAreas.empty())
            return ORBK_ERR_INVALID_PARAMETER;
        // Example: with data at 1048576 and no boot area between, the new area runs from
        // kFirstAreaOffset to 1048576.
        UINT64 end = m_DataAreas[0].Offset;
        if (!m_Label.BootAreas.empty() && m_Label.BootAreas[0].Offset > kFirstAreaOffset &&
            m_Label.BootAreas[0].Offset < end)
            end = m_Label.BootAreas[0].Offset;
        // The area must hold more than its header.
        if (end <= kFirstAreaOffset + kMetadataHeaderSize)
            return ORBK_ERR_INVALID_PARAMETER;
        _DATA_PAIR_Q area;
        area.Offset = kFirstAreaOffset;
        area.Size = end - kFirstAreaOffset;
        UINT8* sector = m_LabelBuffer.data() + static_cast<size_t>(m_iLabelIndex) * kLabelSectorSize;
        // Edits the label sector in m_LabelBuffer. m_bLabelChanged makes WriteMetaDataCopy store
        // it after the area's header.
        result = InsertMetadataArea(sector, m_Label, area);
        if (result != 0)
            return result;
        m_Label.MetadataAreas.push_back(area);
        m_MetadataAreas.push_back(area);
        m_bLabelChanged = true;
        added = true;
    }

    char* narrow = nullptr;
    size_t length = 0;
    // TextToUTF8 allocates narrow, which is freed with std::free below; null means the allocation
    // failed.
    TextToUTF8(text, CString16::GetCount(text), &narrow, &length);
    if (narrow == nullptr)
        result = ORBK_ERR_NO_MEMORY;
    for (size_t i = 0; result == 0 && i < m_MetadataAreas.size(); ++i)
        result = WriteMetaDataCopy(narrow, m_MetadataAreas[i].Offset, m_MetadataAreas[i].Size, added ? 1 : 0);
    std::free(narrow);
    // The label is rolled back only while it is still unwritten; WriteMetaDataCopy clears the flag
    // once the sector is stored.
    if (result != 0 && m_bLabelChanged) {
        // The new area never reached the label on the device.
        m_LabelBuffer.swap(savedBuffer);
        m_Label = savedLabel;
        m_MetadataAreas = savedLabel.MetadataAreas;
        m_bLabelChanged = false;
    }
    return result;
}

UINT32 CLVMMetaData::WriteMetaDataCopy(const char* text, UINT64 areaOffset, UINT64 areaSize, int fresh)
{
    const UINT64 sectorSize = static_cast<UINT64>(m_iSectorSize);
    // A size that is not a whole number of sectors is only logged.
    if (areaSize % sectorSize != 0)
        LogAssert(kSource, 440);
    if (m_pDevice == nullptr)
        return ORBK_ERR_INVALID_HANDLE;
    // The area holds its header, lies after the label sectors and inside the volume.
    if (text == nullptr || areaOffset < kLabelScanBytes || areaSize <= kMetadataHeaderSize ||
        CheckAreaBounds(areaOffset, areaSize) != 0)
        return ORBK_ERR_INVALID_PARAMETER;
    // A fresh area starts from a zeroed header and a default current header.
    UINT8 header[kMetadataHeaderSize] = {};
    _METADATA_HEADER current;
    // An existing area must have a header that checks out, since placing the new text depends on
    // where the current one is.
    if (!fresh) {
        UINT32 result = ReadBytes(areaOffset, kMetadataHeaderSize, header);
        if (result != 0)
            return result;
        // What an unreadable header holds is unknown; it is not written over.
        result = ParseMetadataHeader(header, kMetadataHeaderSize, current);
        if (result != 0)
            return result;
    }
    LogUnhandled(kSource, 457);
    UINT64 length = std::strlen(text);
    UINT64 position = 0;
    bool overlaps = false;
    // Room is asked for the text plus its terminator; PlaceNewText chooses the position in the
    // area.
    if (PlaceNewText(current, areaSize, length + 1, static_cast<UINT32>(sectorSize), position, overlaps) != 0)
        return ORBK_ERR_INVALID_PARAMETER;
    if (overlaps)
        LogAssert(kSource, 476);
    // The checksum covers length bytes without the terminator, matching the check in ReadAreaText.
    SealMetadataHeader(header, areaOffset, areaSize, position, length,
                       LvmChecksum(reinterpret_cast<const UINT8*>(text), static_cast<size_t>(length)));

    // The text first and the header after it, so that the header names a text that is there.
    UINT32 result = 0;
    // WriteBytes with null input writes zeroes, so a fresh area is cleared completely first.
    if (fresh)
        result = WriteBytes(areaOffset, areaSize, nullptr);
    if (result == 0)
        result = WriteBytes(areaOffset + position, length + 1, reinterpret_cast<const UINT8*>(text));
    if (result == 0)
        result = WriteBytes(areaOffset, kMetadataHeaderSize, header);
    // The label sector goes last, so it lists the area only once the area's header and text are
    // there.
    if (result == 0 && m_bLabelChanged) {
        UINT64 at = static_cast<UINT64>(m_iLabelIndex) * kLabelSectorSize;
        SealLabel(m_LabelBuffer.data() + at);
        result = WriteBytes(at, kLabelSectorSize, m_LabelBuffer.data() + at);
        if (result == 0)
            m_bLabelChanged = false;
    }
    if (result != 0)
        return result;
    // The device is flushed only after every write succeeded.
    return m_pDevice->Flush();
}
