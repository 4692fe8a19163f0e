// CLVMMetaData: reads the LVM2 label, the physical-volume header and the current metadata text of
// one physical volume through its block device.
#pragma once

#include <vector>

#include "InfNode.h"
#include "LVMOnDisk.h"
#include "LVMUUID.h"
#include "StorageDevice.h"
#include "String16.h"
#include "Types.h"

class CLVMMetaData {
public:
    // Takes a reference on the device, which the destructor releases. Nothing is read.
    CLVMMetaData(IBlockDevice* device, UINT64 startSector);
    virtual ~CLVMMetaData();
    CLVMMetaData(const CLVMMetaData&) = delete;
    CLVMMetaData& operator=(const CLVMMetaData&) = delete;

    virtual INT32 IsIgnoreMetaData() { return m_iIgnoreMetaData; }
    virtual void SetIgnoreMetaData(INT32 ignore) { m_iIgnoreMetaData = ignore; }
    // The current metadata text (empty without a metadata area or text): 0, 11 for a bad header,
    // location or checksum, or the device's answer.
    virtual UINT32 ReadMetaData(CString16& text);
    // ReadMetaData parsed: an empty text gives a null tree and 0; a text that does not parse
    // answers 11. The tree belongs to the caller.
    virtual UINT32 GetConfigTree(CString16& text, CInfNode** tree);

    // Reads and checks the label and the first metadata-area header with the given sector size:
    // 0 when the device carries a valid label, 11 when it does not, 87 for a sector size that is
    // not a power of two from 512 on, or the device's answer when a read fails.
    UINT32 Initialize(INT32 sectorSize);

    void GetVolumeID(CLVMUUID& id) const;
    INT32 GetMetaDataAreaCount() const { return static_cast<INT32>(m_MetadataAreas.size()); }
    // 1 with the byte offset and size of that metadata area, 0 when the label lists none such.
    int GetMetaDataAreaPosition(INT32 index, UINT64* offset, UINT64* size) const;
    // 0 with zeroes when the label lists no data area; otherwise 1 with the first boot area
    // (zeroes when there is none).
    int GetBootAreaPosition(UINT64* offset, UINT64* size) const;
    // Checks the text of a metadata area and reports its offset within the area and its size:
    // 0; 87 for an index past the count; 2 when the area holds no text; 11 when it is not valid.
    UINT32 GetCurrentConfigPosition(INT32 index, UINT64* offset, UINT64* size);
    // The version word of the first metadata-area header; 0 without an area, 0xFFFFFFFF when the
    // read fails.
    UINT32 GetVersion();
    // The writing side is not used: the lvm tools write metadata.
    UINT32 WriteMetaData(const CHAR16* text);
    UINT32 WriteMetaDataCopy(const char* text, UINT64 areaOffset, UINT64 areaSize, int fresh);

    // The device size in bytes as the physical-volume header states it.
    UINT64 GetDeviceSize() const { return m_Label.DeviceSize; }
    INT32 GetSectorSize() const { return m_iSectorSize; }
    INT32 GetLabelIndex() const { return m_iLabelIndex; }
    UINT64 GetStartSector() const { return m_qwStartSector; }
    IBlockDevice* GetDevice() const { return m_pDevice; }
    const std::vector<LVM_META::_AREA_RANGE>& GetDataAreas() const { return m_DataAreas; }

private:
    // Reads length bytes from byte offset (counted from the volume's first byte) into out,
    // whatever the alignment to device sectors.
    UINT32 ReadBytes(UINT64 offset, UINT64 length, UINT8* out);
    UINT32 ReadAreaHeader(INT32 index, LVM_META::_METADATA_HEADER& header, bool checked);
    // The text of an area, checked, into a 0-terminated byte buffer.
    UINT32 ReadAreaText(INT32 index, std::vector<UINT8>& bytes, LVM_META::_METADATA_HEADER& header);

    IBlockDevice* m_pDevice;
    UINT64 m_qwStartSector;
    INT32 m_iSectorSize;
    INT32 m_iLabelIndex;
    INT32 m_iIgnoreMetaData;
    CHAR16 m_ID[33];
    std::vector<LVM_META::_AREA_RANGE> m_DataAreas;
    std::vector<LVM_META::_AREA_RANGE> m_MetadataAreas;
    std::vector<UINT8> m_LabelBuffer;
    LVM_META::_LABEL_INFO m_Label;
};
