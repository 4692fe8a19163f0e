// CMirrorDevice: equal copies on several members; reads the first, writes all.
#include <cstring>

#include "SectionDevice.h"
#include "String16.h"

namespace {

// The mirror's copies are section devices, described by themselves rather than as runs.
constexpr UINT32 MIRROR_COPY_TYPE = 3;

}  // namespace

CMirrorDevice::CMirrorDevice(const CHAR16* name) : CSectionDevice(name) {}

// Installs the copies under m_SectionLock. At least two are required, all with the same Length and
// each with a Member. The last argument is ignored.
UINT32 CMirrorDevice::ResetSections(const _STORAGE_SECTION_ENTRY* entries, int count, int)
{
    m_SectionLock.Acquire();
    if (count < 2 || !entries) {
        m_SectionLock.Release();
        return ORBK_ERR_INVALID_PARAMETER;
    }
    for (int i = 0; i < count; ++i) {
        if (entries[i].Length != entries[0].Length || !entries[i].Member) {
            m_SectionLock.Release();
            return ORBK_ERR_INVALID_PARAMETER;
        }
    }
    UINT32 result = InstallSections(entries, count);
    if (result == 0) {
        // Every copy holds the same sectors: the total is one copy's length.
        for (_STORAGE_SECTION_ENTRY& entry : m_Sections)
            entry.LogicalStart = 0;
        m_Profile.TotalSectors = entries[0].Length;
    } else {
        // After a failure the mirror holds no copies, so Copies then answers ORBK_ERR_NOT_CLAIMED.
        ReleaseSections();
        m_Profile.TotalSectors = 0;
    }
    // The copies are no sections of a description.
    m_dwSectionCount = 0;
    m_SectionLock.Release();
    return result;
}

UINT32 CMirrorDevice::ForEachCopy(UINT64 sector, void* buffer, UINT32 count, bool write)
{
    // Only keeps the copies from being replaced under the transfer; each copy has a lock of its own.
    m_SectionLock.Acquire();
    UINT32 result = Copies(sector, buffer, count, write);
    m_SectionLock.Release();
    return result;
}

// The caller holds m_SectionLock. A sector has the same address in every copy, moved by each
// copy's own MemberStart.
UINT32 CMirrorDevice::Copies(UINT64 sector, void* buffer, UINT32 count, bool write)
{
    if (m_Sections.empty())
        return ORBK_ERR_NOT_CLAIMED;
    if (count == 0)
        return 0;
    const UINT64 total = m_Profile.TotalSectors;
    if (sector >= total)
        return ORBK_ERR_HANDLE_EOF;
    // What fits below the total is moved; the rest is reported as short.
    UINT32 now = count > total - sector ? static_cast<UINT32>(total - sector) : count;
    UINT32 result = 0;
    // Reads use only the first copy; the others are not tried, even when it fails.
    if (!write) {
        const _STORAGE_SECTION_ENTRY& first = m_Sections[0];
        result = first.Member->ReadAbsolute(first.MemberStart + sector, buffer, now);
    } else {
        // Every copy is written, even after one of them fails, and the answer is the last nonzero
        // one.
        for (const _STORAGE_SECTION_ENTRY& copy : m_Sections) {
            UINT32 one = copy.Member->WriteAbsolute(copy.MemberStart + sector, buffer, now);
            if (one != 0)
                result = one;
        }
    }
    // With a total of 100, a request for 10 sectors from sector 95 moves 5 and answers
    // ORBK_ERR_HANDLE_EOF.
    if (result == 0 && now < count)
        result = ORBK_ERR_HANDLE_EOF;
    return result;
}

UINT32 CMirrorDevice::ReadAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    return ForEachCopy(sector, buffer, count, false);
}

UINT32 CMirrorDevice::WriteAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    return ForEachCopy(sector, buffer, count, true);
}

// The mirror keeps no lock, cache, geometry or read-only state of its own, so these answer fixed
// values.
UINT32 CMirrorDevice::Lock() { return 1; }
UINT32 CMirrorDevice::Unlock() { return 1; }
UINT32 CMirrorDevice::Flush() { return 0; }
UINT8 CMirrorDevice::GetSectorsPerTrack() { return 0; }
UINT8 CMirrorDevice::GetHeaders() { return 0; }
int CMirrorDevice::SetReadOnly(int) { return 0; }

UINT32 CMirrorDevice::GetBytesPerSector()
{
    // The sector size comes from the first copy, or is 512 while no copy is installed.
    return m_Sections.empty() ? 512 : m_Sections[0].Member->GetBytesPerSector();
}

int CMirrorDevice::GetProfile(_DEVICE_PROFILE* profile)
{
    if (!profile || m_Sections.empty())
        return 0;
    // The profile is the first copy's, so its TotalSectors is one copy's size. It is then marked
    // as a composed device.
    if (!m_Sections[0].Member->GetProfile(profile))
        return 0;
    profile->Kind = DEVICE_KIND_COMPOSED;
    profile->SubKind = 3;
    return 1;
}

int CMirrorDevice::GetSections(std::vector<UINT8>&) { return 0; }

// Each entry becomes a one-section device named after name with its index, such as disk_0 and
// disk_1. A failure releases the copies built so far.
CMirrorDevice* CreateMirrorDevice(const IBlockDevice::_STORAGE_SECTION_ENTRY* entries, int count, const CHAR16* name,
                                  UINT32 access, UINT32 share)
{
    std::vector<CSectionDevice*> copies;
    for (int i = 0; i < count; ++i) {
        CString16 copyName;
        copyName.Format(u"%s_%d", name ? name : u"", i);
        CSectionDevice* copy = CreateSectionDevice(&entries[i], 1, copyName, access, share);
        if (!copy) {
            for (CSectionDevice* built : copies)
                built->Release();
            return nullptr;
        }
        copies.push_back(copy);
    }
    CMirrorDevice* mirror = new CMirrorDevice(name);
    if (!mirror) {
        for (CSectionDevice* built : copies)
            built->Release();
        return nullptr;
    }
    if (copies.empty())
        return mirror;
    std::vector<IBlockDevice::_STORAGE_SECTION_ENTRY> sections(copies.size());
    for (size_t i = 0; i < copies.size(); ++i) {
        std::memset(&sections[i], 0, sizeof(sections[i]));
        // Each copy is its own sector space, so its section starts at 0 and ends at length - 1. A
        // zero-length copy gets MemberLast 0.
        const UINT64 length = copies[i]->GetTotalSectors();
        sections[i].Type = MIRROR_COPY_TYPE;
        sections[i].Member = copies[i];
        sections[i].MemberNumber = static_cast<UINT32>(i);
        sections[i].Length = length;
        sections[i].MemberStart = 0;
        sections[i].MemberLast = length ? length - 1 : 0;
    }
    // With fewer than two copies, this refuses with ORBK_ERR_INVALID_PARAMETER, and the mirror is
    // released below.
    UINT32 result = mirror->ResetSections(sections.data(), static_cast<int>(sections.size()), 0);
    // The mirror holds its own references on the copies.
    for (CSectionDevice* copy : copies)
        copy->Release();
    if (result != 0) {
        mirror->Release();
        return nullptr;
    }
    return mirror;
}
