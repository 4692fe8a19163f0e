// Composed devices whose sectors live on other devices: the section device concatenates runs of
// members into one sector space, the mirror keeps equal copies on several members, and the stripe
// device spreads sectors over members a stripe at a time.
#pragma once

#include <vector>

#include "CommonBlockDevice.h"

class ORBK_API CSectionDevice : public CCommonBlockDevice {
public:
    // Reference count 1, zero profile with the name (at most 255 units), no sections.
    explicit CSectionDevice(const CHAR16* name);
    // Releases the members, then the common part.
    ~CSectionDevice() override;

    // A transfer of whole sectors over the sections it touches. A first sector at or past the
    // total answers 38 before anything is touched; a transfer that runs past the total moves what
    // fits and answers 38; a count of 0 answers 0.
    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    UINT32 WriteAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    UINT32 Restart() override;
    // 0 without sections; otherwise the composed profile and 1.
    int GetProfile(_DEVICE_PROFILE* profile) override;
    // 0 without sections; otherwise the header {4, 0, count} and each section's record (runs of
    // type 1 and 2) or its member's own description; 1.
    int GetSections(std::vector<UINT8>& sections) override;
    INT64 GetDeviceHandle() override;

    // Installs copies of the entries (one reference taken on each member) in logical order. 87
    // when the members' sector sizes differ, a member is missing or the total does not fit 64
    // bits; a count of 0 or less leaves no sections and answers 0.
    virtual UINT32 ResetSections(const _STORAGE_SECTION_ENTRY* entries, int count, int parameter);
    virtual void GenerateAccelTable(UINT64 total, const _STORAGE_SECTION_ENTRY* entries, UINT32 count);
    // The section holding a sector below the total, and its index; 0, or 38 past the total.
    virtual UINT32 LocateSection(UINT64 sector, _STORAGE_SECTION_ENTRY** entry, int* index);

    UINT64 GetTotalSectors() const { return m_Profile.TotalSectors; }
    UINT32 GetSectionCount() const { return m_dwSectionCount; }

protected:
    // Steps shared by the composed devices: release the current members, copy and reference the
    // new ones, compute logical starts, total, sector size, read-only and member-ready bytes.
    UINT32 InstallSections(const _STORAGE_SECTION_ENTRY* entries, int count);
    void ReleaseSections();
    // After installing: a refusal drops the sections; the profile takes the kind and count.
    UINT32 FinishSections(UINT32 result);
    // The description of GetSections; numbered writes each member's number into its record.
    int DescribeSections(std::vector<UINT8>& sections, bool numbered);
    UINT32 Transfer(UINT64 sector, void* buffer, UINT32 count, bool write);

    // Held across member transfers, which may wait for a disk: a mutex rather than a spin lock.
    CMutexLock m_SectionLock;
    std::vector<_STORAGE_SECTION_ENTRY> m_Sections;
    UINT32 m_dwAccelShift;
    UINT32 m_AccelTable[16];
    UINT32 m_dwSectionCount;
    UINT32 m_dwSectorShift;
};

class ORBK_API CMirrorDevice : public CSectionDevice {
public:
    explicit CMirrorDevice(const CHAR16* name);

    // 87 for fewer than two copies or copies of different lengths (the copies stay as they were).
    UINT32 ResetSections(const _STORAGE_SECTION_ENTRY* entries, int count, int parameter) override;
    // Reads the first copy; 17 without copies.
    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    // Writes every copy, each even after a failure; 0, or the code of the last copy that failed.
    UINT32 WriteAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    UINT32 Lock() override;
    UINT32 Unlock() override;
    UINT32 Flush() override;
    UINT8 GetSectorsPerTrack() override;
    UINT8 GetHeaders() override;
    UINT32 GetBytesPerSector() override;
    int SetReadOnly(int flag) override;
    // The first copy's profile with kind 4 and sub-kind 3; 0 without copies.
    int GetProfile(_DEVICE_PROFILE* profile) override;
    // The copies are not described: 0.
    int GetSections(std::vector<UINT8>& sections) override;

private:
    UINT32 ForEachCopy(UINT64 sector, void* buffer, UINT32 count, bool write);
    UINT32 Copies(UINT64 sector, void* buffer, UINT32 count, bool write);
};

class ORBK_API CStripeDevice : public CSectionDevice {
public:
    explicit CStripeDevice(const CHAR16* name);

    // The members as a stripe set of the given stripe size in bytes (a power of two of whole
    // sectors): stripe k lies on member k mod n at member stripe k div n. The total is n times
    // the shortest member's whole stripes. 87 for a stripe size that is not such a size.
    UINT32 ResetSections(const _STORAGE_SECTION_ENTRY* entries, int count, int stripeBytes) override;
    void GenerateAccelTable(UINT64 total, const _STORAGE_SECTION_ENTRY* entries, UINT32 count) override;
    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    UINT32 WriteAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    // The section device's description with each member's number written in.
    int GetSections(std::vector<UINT8>& sections) override;

    UINT32 GetStripeSectors() const { return m_dwStripeSectors; }

private:
    UINT32 StripeTransfer(UINT64 sector, void* buffer, UINT32 count, bool write);

    UINT32 m_dwStripeSectors;
    UINT32 m_dwStripeShift;
    UINT32 m_dwStripeBytes;
};

// Each answers the device with its first reference, or null when its sections are refused.
ORBK_API CSectionDevice* CreateSectionDevice(const IBlockDevice::_STORAGE_SECTION_ENTRY* entries, int count,
                                             const CHAR16* name, UINT32 access, UINT32 share);
// One section device per entry ("%s_%d" with the name and the index), mirrored; a count below 1
// gives a mirror without copies.
ORBK_API CMirrorDevice* CreateMirrorDevice(const IBlockDevice::_STORAGE_SECTION_ENTRY* entries, int count,
                                           const CHAR16* name, UINT32 access, UINT32 share);
ORBK_API CStripeDevice* CreateStripeDevice(const IBlockDevice::_STORAGE_SECTION_ENTRY* entries, int count,
                                           int stripeBytes, const CHAR16* name, UINT32 access, UINT32 share);
