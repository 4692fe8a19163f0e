#include "LVMMetaData.h"

#include <cstring>
#include <new>

#include "LVMText.h"
#include "Log.h"

using namespace LVM_META;

namespace {

const char* const kSource = "MetaData";
// Large texts are read in pieces of this many bytes.
const UINT64 kReadChunk = 1u << 20;

bool IsSectorSize(INT32 size)
{
    return size >= 512 && size <= (1 << 16) && (size & (size - 1)) == 0;
}

}  // namespace

CLVMMetaData::CLVMMetaData(IBlockDevice* device, UINT64 startSector)
    : m_pDevice(device), m_qwStartSector(startSector), m_iSectorSize(512), m_iLabelIndex(0), m_iIgnoreMetaData(0)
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

UINT32 CLVMMetaData::ReadBytes(UINT64 offset, UINT64 length, UINT8* out)
{
    if (m_pDevice == nullptr)
        return 6;
    if (length == 0)
        return 0;
    const UINT64 sectorSize = static_cast<UINT64>(m_iSectorSize);
    if (offset > ~0ull - length)
        return 11;
    UINT64 base = m_qwStartSector * sectorSize;
    if (m_qwStartSector != 0 && base / m_qwStartSector != sectorSize)
        return 11;
    if (base > ~0ull - (offset + length))
        return 11;
    UINT64 first = (base + offset) / sectorSize;
    UINT64 skip = (base + offset) % sectorSize;
    UINT64 done = 0;
    std::vector<UINT8> buffer;
    while (done < length) {
        UINT64 want = length - done;
        if (want > kReadChunk)
            want = kReadChunk;
        UINT64 sectors = (skip + want + sectorSize - 1) / sectorSize;
        try {
            buffer.resize(static_cast<size_t>(sectors * sectorSize));
        } catch (...) {
            return 8;
        }
        UINT32 result = m_pDevice->ReadAbsolute(first, buffer.data(), static_cast<UINT32>(sectors));
        if (result != 0)
            return result;
        std::memcpy(out + done, buffer.data() + skip, static_cast<size_t>(want));
        done += want;
        // Whole sectors were read; the next piece starts at the sector after the last full one.
        UINT64 used = skip + want;
        first += used / sectorSize;
        skip = used % sectorSize;
    }
    return 0;
}

UINT32 CLVMMetaData::Initialize(INT32 sectorSize)
{
    if (!IsSectorSize(sectorSize))
        return 87;
    m_iSectorSize = sectorSize;
    m_DataAreas.clear();
    m_MetadataAreas.clear();
    m_iLabelIndex = 0;
    m_iIgnoreMetaData = 0;
    std::memset(m_ID, 0, sizeof(m_ID));
    m_Label = _LABEL_INFO();

    // The label lies in the first four 512-byte sectors whatever the device's sector size.
    UINT32 sectors = (kLabelScanBytes + static_cast<UINT32>(sectorSize) - 1) / static_cast<UINT32>(sectorSize);
    try {
        m_LabelBuffer.assign(static_cast<size_t>(sectors) * static_cast<size_t>(sectorSize), 0);
    } catch (...) {
        return 8;
    }
    if (m_pDevice == nullptr)
        return 6;
    UINT32 result = m_pDevice->ReadAbsolute(m_qwStartSector, m_LabelBuffer.data(), sectors);
    if (result != 0)
        return result;
    _LABEL_INFO label;
    result = ParseLabel(m_LabelBuffer.data(), m_LabelBuffer.size(), label);
    if (result != 0)
        return result;
    m_Label = label;
    m_iLabelIndex = label.LabelIndex;
    m_DataAreas = label.DataAreas;
    m_MetadataAreas = label.MetadataAreas;
    for (int i = 0; i < 32; ++i)
        m_ID[i] = static_cast<CHAR16>(static_cast<unsigned char>(label.ID[i]));
    m_ID[32] = 0;

    if (m_MetadataAreas.empty())
        return 0;
    _METADATA_HEADER header;
    result = ReadAreaHeader(0, header, true);
    if (result != 0)
        return result;
    m_iIgnoreMetaData = (header.Flags & 1) ? 1 : 0;
    return 0;
}

UINT32 CLVMMetaData::ReadAreaHeader(INT32 index, _METADATA_HEADER& header, bool checked)
{
    UINT8 buffer[kMetadataHeaderSize];
    UINT32 result = ReadBytes(m_MetadataAreas[static_cast<size_t>(index)].Offset, kMetadataHeaderSize, buffer);
    if (result != 0)
        return result;
    if (checked)
        return ParseMetadataHeader(buffer, sizeof(buffer), header);
    header = _METADATA_HEADER();
    header.Version = ReadLE32(buffer + 20);
    return 0;
}

UINT32 CLVMMetaData::ReadAreaText(INT32 index, std::vector<UINT8>& bytes, _METADATA_HEADER& header)
{
    bytes.clear();
    UINT32 result = ReadAreaHeader(index, header, true);
    if (result != 0)
        return result;
    if (header.TextSize == 0)
        return 0;
    _TEXT_PIECES pieces;
    result = PlanTextPieces(header, m_MetadataAreas[static_cast<size_t>(index)].Size, pieces);
    if (result != 0)
        return result;
    try {
        bytes.assign(static_cast<size_t>(header.TextSize) + 1, 0);
    } catch (...) {
        return 8;
    }
    UINT64 area = m_MetadataAreas[static_cast<size_t>(index)].Offset;
    result = ReadBytes(area + pieces.FirstOffset, pieces.FirstSize, bytes.data());
    if (result == 0 && pieces.SecondSize != 0)
        result = ReadBytes(area + pieces.SecondOffset, pieces.SecondSize, bytes.data() + pieces.FirstSize);
    if (result != 0) {
        bytes.clear();
        return result;
    }
    if (LvmChecksum(bytes.data(), static_cast<size_t>(header.TextSize)) != header.TextChecksum) {
        bytes.clear();
        return 11;
    }
    return 0;
}

UINT32 CLVMMetaData::ReadMetaData(CString16& text)
{
    text = u"";
    if (m_MetadataAreas.empty())
        return 0;
    INT32 index = (m_iIgnoreMetaData && m_MetadataAreas.size() == 2) ? 1 : 0;
    std::vector<UINT8> bytes;
    _METADATA_HEADER header;
    UINT32 result = ReadAreaText(index, bytes, header);
    if (result != 0 || bytes.empty())
        return result;
    return TextFromUTF8(text, reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(header.TextSize));
}

UINT32 CLVMMetaData::GetConfigTree(CString16& text, CInfNode** tree)
{
    *tree = nullptr;
    UINT32 result = ReadMetaData(text);
    if (result != 0)
        return result;
    if (text.Empty())
        return 0;
    *tree = CInfNode::DispatchTextSetting(text);
    return *tree ? 0 : 11;
}

void CLVMMetaData::GetVolumeID(CLVMUUID& id) const
{
    std::memcpy(id.m_ID, m_ID, sizeof(id.m_ID));
}

int CLVMMetaData::GetMetaDataAreaPosition(INT32 index, UINT64* offset, UINT64* size) const
{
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
    if (m_MetadataAreas.empty())
        return 0;
    if (index < 0 || static_cast<size_t>(index) >= m_MetadataAreas.size())
        return 87;
    std::vector<UINT8> bytes;
    _METADATA_HEADER header;
    UINT32 result = ReadAreaText(index, bytes, header);
    if (result != 0)
        return result;
    if (header.TextSize == 0)
        return 2;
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

UINT32 CLVMMetaData::WriteMetaData(const CHAR16*)
{
    LogUnhandled(kSource, 294);
    if (m_MetadataAreas.empty() && !m_DataAreas.empty() && m_DataAreas[0].Offset > 4096) {
        _AREA_RANGE area;
        area.Offset = 4096;
        area.Size = m_DataAreas[0].Offset - 4096;
        m_MetadataAreas.push_back(area);
    }
    return 0;
}

UINT32 CLVMMetaData::WriteMetaDataCopy(const char*, UINT64, UINT64, int)
{
    // Metadata is written by the lvm tools only.
    LogUnhandled(kSource, 457);
    return 50;
}
