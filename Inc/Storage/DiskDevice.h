// CDiskDevice: the block device over one Linux block device node (a whole disk or a partition).
#pragma once

#include "CommonBlockDevice.h"

class ORBK_API CDiskDevice : public CCommonBlockDevice {
public:
    // Opens the path (read-write, write-only or read-only by the access mask, never creating it)
    // and learns sector size, size and geometry from the kernel. Never fails: a path that cannot
    // be opened, or names neither a block device nor a regular file, gives a device whose handle
    // is 0 or less and which answers 6 to every transfer.
    CDiskDevice(const CHAR16* path, int index, UINT32 access, UINT32 share, int creation);
    ~CDiskDevice() override;

    // Whole sectors at byte offset sector * bytes per sector. A transfer that moves fewer bytes
    // than asked (the end of the device included) answers 38; a byte count that does not fit
    // 32 bits, or an offset that overflows, answers 87 before anything is issued.
    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    UINT32 WriteAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    // Through a descriptor of the same node opened for direct I/O; where the node refuses direct
    // I/O (a regular file on some file systems) a plain read, which then has no other cache.
    UINT32 ReadDirect(UINT64 sector, void* buffer, UINT32 count) override;
    UINT32 Restart() override;
    int GetProfile(_DEVICE_PROFILE* profile) override;
    int GetSections(std::vector<UINT8>& sections) override;
    INT64 GetDeviceHandle() override;
    virtual UINT32 InitializeDeviceDetail();

    UINT32 GetSectorShift() const { return m_dwSectorShift; }
    bool IsOpened() const { return m_dwOpened != 0; }

protected:
    void OpenDevice();
    // One locked whole-sector transfer in either direction, with the checks of both.
    UINT32 Transfer(UINT64 sector, void* buffer, UINT32 count, bool toDevice);
    void ReadDescription(const CString16& path);
    // Opens m_hDirect once, under the device lock: false when the node refuses direct I/O.
    bool OpenDirect();

    UINT32 m_dwOpened;
    UINT32 m_dwAccess;
    UINT32 m_dwShare;
    int m_iCreation;
    UINT32 m_dwSectorShift;
    INT64 m_hFile;
    // The node opened again for direct reads (-1 before the first, -2 when refused).
    int m_hDirect;
};

// Builds a disk device; null when the path cannot be opened. With a nonzero cache count the disk
// is read and written through a cache device of cacheUnit-byte windows (at most cacheCount of
// them), whose bucket callback and count are provider and cacheFlag; null when that cache cannot
// be built.
ORBK_API IBlockDevice* CreateDiskDevice(const CHAR16* path, int index, UINT32 access, UINT32 share, int creation,
                                        UINT32 cacheUnit, UINT32 cacheCount, void* provider, void* context,
                                        int cacheFlag);
