// CLVMMetaData: reads the LVM2 label, the physical-volume header and the current metadata text of
// one physical volume through its block device, and can write a new text into its areas.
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
    // The current metadata text (empty without a metadata area or text), as lvm2 reads it: of
    // the areas whose header is not flagged as ignored now, those whose header and text check
    // out, the copy that TakesPlace of the others (an area that cannot be read is skipped). When
    // all are flagged: the second area of an ignored first one, else the first. 0; when no area
    // reads, the first failure met (11 for a bad header, location or checksum, or the device's
    // answer).
    virtual UINT32 ReadMetaData(CString16& text);
    // Whether lvm2 keeps the current text in one of this volume's areas now: it moves the copies
    // in use between a group's members as members come and go (the headers of the others are
    // flagged as ignored and their old texts stay behind). The headers are read each time; the
    // first readable one's flag becomes IsIgnoreMetaData. 0, or the first failure met when no
    // header reads.
    UINT32 HasMetaDataInUse(bool& inUse);
    // What the last reading of the headers (Initialize, or any reading since) found: an area in use.
    bool AreaInUse() const { return m_bAreaInUse; }
    // ReadMetaData parsed: an empty text gives a null tree and 0; a text that does not parse
    // answers 8. The tree belongs to the caller.
    virtual UINT32 GetConfigTree(CString16& text, CInfNode** tree);
    // Whether the last ReadMetaData or GetConfigTree found areas holding differing copies (another
    // sequence number, or other content at one number): lvm2 reads the newest and mends the
    // others at its next write.
    bool AreasDiffer() const { return m_bAreasDiffer; }

    // Reads and checks the label and the metadata-area headers with the given sector size: 0
    // when the device carries a valid label and an area header (if it lists any) checks out; 11
    // when it does not; 87 for a sector size that is not a power of two from 512 on; or the
    // device's answer when a read fails.
    UINT32 Initialize(INT32 sectorSize);
    // Whether the last Initialize found a valid label, whatever it then found of the metadata.
    bool HasLabel() const { return m_Label.LabelIndex >= 0; }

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
    // Writes a text (as UTF-8) as the new current text of every metadata area of the label; a
    // label without an area first gets one after the label sectors, up to the data area. The
    // label is read again first, and a device that no longer carries this volume answers 11.
    // 0; 87 when the text does not fit an area or no area can be placed; 11 for an area whose
    // header does not check out; or the device's answer. The lvm tools are the system's writers:
    // nothing calls this.
    UINT32 WriteMetaData(const CHAR16* text);
    // Writes a 0-terminated text as the new current text of the area at that byte offset and
    // size: after the current text, or from the start of the area's ring when it does not fit
    // there. fresh: the area is cleared and given a new header, instead of keeping what it holds.
    // Nothing is written outside the area (and the label sector, when WriteMetaData changed it).
    // 0; 87 for a text that does not fit or an area outside the volume; 11 when the area's header
    // does not check out (fresh 0); or the device's answer.
    UINT32 WriteMetaDataCopy(const char* text, UINT64 areaOffset, UINT64 areaSize, int fresh);

    // The device size in bytes as the physical-volume header states it.
    UINT64 GetDeviceSize() const { return m_Label.DeviceSize; }
    INT32 GetSectorSize() const { return m_iSectorSize; }
    INT32 GetLabelIndex() const { return m_iLabelIndex; }
    UINT64 GetStartSector() const { return m_qwStartSector; }
    IBlockDevice* GetDevice() const { return m_pDevice; }
    const std::vector<_DATA_PAIR_Q>& GetDataAreas() const { return m_DataAreas; }

private:
    // Moves length bytes at byte offset (counted from the volume's first byte), whatever the
    // alignment to device sectors: into out, or, with out null, from in (zeroes when in is null
    // too); partly covered sectors are read first so that their other bytes stay.
    UINT32 TransferBytes(UINT64 offset, UINT64 length, UINT8* out, const UINT8* in);
    UINT32 ReadBytes(UINT64 offset, UINT64 length, UINT8* out) { return TransferBytes(offset, length, out, nullptr); }
    UINT32 WriteBytes(UINT64 offset, UINT64 length, const UINT8* in)
    {
        return TransferBytes(offset, length, nullptr, in);
    }
    // The volume's size in bytes, from its start sector to the device's end; false when the
    // device does not tell its size.
    bool GetVolumeBytes(UINT64& bytes) const;
    // 0 when [offset, offset + size) lies inside the volume (or its size is unknown), else 11.
    UINT32 CheckAreaBounds(UINT64 offset, UINT64 size) const;
    // Reads the label sectors and finds the label in them.
    UINT32 LoadLabel(std::vector<UINT8>& buffer, LVM_META::_LABEL_INFO& label);
    UINT32 ReadAreaHeader(INT32 index, LVM_META::_METADATA_HEADER& header, bool checked);
    // The areas whose header checks out and is not flagged as ignored now, in label order; an area
    // whose header does not check out is skipped. 0, or the first failure met when no header reads.
    // Their headers go to headers when given.
    UINT32 FindAreasInUse(std::vector<INT32>& areas, std::vector<LVM_META::_METADATA_HEADER>* headers = nullptr);
    // The text of an area, checked, into a 0-terminated byte buffer; the header is read first
    // unless headerRead says that it was just read.
    UINT32 ReadAreaText(INT32 index, std::vector<UINT8>& bytes, LVM_META::_METADATA_HEADER& header,
                        bool headerRead = false);
    // ReadMetaData, with the chosen copy parsed into tree when it is given.
    UINT32 ReadCurrentCopy(CString16& text, CInfNode** tree);

    IBlockDevice* m_pDevice;
    UINT64 m_qwStartSector;
    INT32 m_iSectorSize;
    INT32 m_iLabelIndex;
    INT32 m_iIgnoreMetaData;
    CHAR16 m_ID[33];
    std::vector<_DATA_PAIR_Q> m_DataAreas;
    std::vector<_DATA_PAIR_Q> m_MetadataAreas;
    std::vector<UINT8> m_LabelBuffer;
    LVM_META::_LABEL_INFO m_Label;
    // The label sector in m_LabelBuffer differs from the device's; the next area write stores it.
    bool m_bLabelChanged;
    bool m_bAreasDiffer;
    bool m_bAreaInUse = false;
};
