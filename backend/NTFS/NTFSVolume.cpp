// The NTFS volume: boot-sector check, the volume manager and the file-system service.
#include <cstring>

#include "Log.h"
#include "NTFS/NTFSReader.h"
#include "ByteOrder.h"

using namespace FileSystem;
using namespace NTFS;
using ByteOrder::LE16;
using ByteOrder::LE32;
using ByteOrder::LE64;

// Registers NTFSAttacher as the driver for the file system named NTFS.
const _FILE_SYSTEM_DRIVER_ENTRY NTFSEntry = {&NTFSAttacher, u"NTFS", nullptr};

// Reads the boot sector into a local buffer. It then lets AttachVolume create the manager and the
// file system. The second lambda hands the manager to CNTFSFileSystem::Initialize, which takes
// ownership of it.
UINT32 NTFSAttacher(void* context, IBlockDevice* device, void*, IFileSystemService** service)
{
    if (!service)
        return ORBK_ERR_INVALID_PARAMETER;
    *service = nullptr;
    if (!device) {
        LogAssert("NTFSMgr", 99);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    std::vector<UINT8> boot;
    UINT32 result = 0;
    const UINT8* bootSector = DriverDevice::BootSector(device, context, boot, &result);
    if (!bootSector)
        return result;
    return DriverDevice::AttachVolume<CNTFSManager>(
        device, bootSector, service, [](CNTFSManager*) { return new CNTFSFileSystem; },
        [](CNTFSFileSystem* fileSystem, CNTFSManager* manager) { return fileSystem->Initialize(manager); });
}

// Copies fields from fixed boot-sector offsets without checking them. IsValidBPB does the checks.
CNTFS_BPB CNTFS_BPB::Parse(const UINT8* s)
{
    CNTFS_BPB b;
    std::memcpy(b.OEM, s + 3, 8);
    b.BytesPerSector = LE16(s + 0x0B);
    b.SectorsPerCluster = s[0x0D];
    b.ReservedSectors = LE16(s + 0x0E);
    b.HiddenSectors = LE32(s + 0x1C);
    b.TotalSectors = LE64(s + 0x28);
    b.MFTCluster = LE64(s + 0x30);
    b.ClustersPerMFTRecord = s[0x40];
    b.ClustersPerIndexRecord = s[0x44];
    b.Signature = LE16(s + 0x1FE);
    return b;
}

UINT64 CNTFS_BPB::ClusterSize() const
{
    // A byte above 0x80 is read as a power-of-two exponent, 256 minus the value. IsValidBPB
    // accepts only powers of two, so a checked BPB has 1 to 0x80 here.
    UINT64 sectors = SectorsPerCluster <= 0x80 ? SectorsPerCluster : 1ull << (256 - SectorsPerCluster);
    return sectors * BytesPerSector;
}

// Values up to 0x80 count clusters. Larger values give 2^(256-value) bytes, so 0xF6 gives 1024.
// Shifts of 32 or more give 0, which IsValidBPB then rejects as under 512.
UINT64 CNTFS_BPB::RecordSize(UINT8 value) const
{
    if (value <= 0x80)
        return value * ClusterSize();
    UINT32 shift = 256u - value;
    return shift < 32 ? 1ull << shift : 0;
}

int CNTFS_BPB::IsValidBPB(UINT32 deviceBytesPerSector) const
{
    if (std::memcmp(OEM, "NTFS    ", 8) != 0 || Signature != 0xAA55)
        return 0;
    if (BytesPerSector != deviceBytesPerSector || BytesPerSector % 512 || !DriverDevice::IsPowerOfTwo(BytesPerSector))
        return 0;
    // Exactly one bit in the sectors per cluster.
    if (!DriverDevice::IsPowerOfTwo(SectorsPerCluster))
        return 0;
    // Records of 512 bytes to 64 KiB, a power of two each.
    for (UINT8 value : {ClustersPerMFTRecord, ClustersPerIndexRecord}) {
        UINT64 size = RecordSize(value);
        if (!DriverDevice::IsPowerOfTwo(size) || size < 512 || size > MAX_RECORD_BYTES)
            return 0;
    }
    UINT64 cluster = ClusterSize();
    UINT64 sectorsPerCluster = cluster / BytesPerSector;
    // The MFT must start inside the volume. With 1000 sectors of 8 per cluster there are 125
    // clusters, so MFTCluster must be 1 to 124.
    if (!TotalSectors || MFTCluster == 0 || MFTCluster >= TotalSectors / sectorsPerCluster)
        return 0;
    return 1;
}

CNTFSManager::CNTFSManager()
    : m_bInitialized(false), m_pBootSector(nullptr), m_pRoot(nullptr), m_pBitmap(nullptr), m_uTotalSectors(0),
      m_uRecordSize(0), m_uClusterSize(1)
{
}

// Clear must run while m_pClusters still exists, because it releases the pinned boot sector
// through it.
CNTFSManager::~CNTFSManager()
{
    Clear();
    m_pClusters.reset();
}

UINT32 CNTFSManager::MountVolume(IBlockDevice* device, const UINT8* bootSector)
{
    if (!device || !bootSector) {
        LogAssert("NTFSMgr", 99);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    IBlockDevice::_DEVICE_PROFILE profile;
    if (!DriverDevice::ReadProfile(device, &profile))
        return ORBK_ERR_INVALID_PARAMETER;
    CNTFS_BPB bpb = CNTFS_BPB::Parse(bootSector);
    if (!bpb.IsValidBPB(profile.BytesPerSector))
        return ORBK_ERR_BAD_FORMAT;
    UINT64 cluster = bpb.ClusterSize();
    UINT64 record = bpb.RecordSize(bpb.ClustersPerMFTRecord);
    UINT64 index = bpb.RecordSize(bpb.ClustersPerIndexRecord);
    UINT64 largest = std::max(cluster, std::max(record, index));
    // The window is the largest of the cluster and record sizes, but never less than 65536. A
    // 4096-byte cluster with 1024-byte records gives 65536.
    UINT32 window = largest > 65535 ? static_cast<UINT32>(largest) : 65536;
    m_uTotalSectors = bpb.TotalSectors;
    UINT64 length = profile.TotalSectors < bpb.TotalSectors ? profile.TotalSectors : bpb.TotalSectors;
    // Only whole clusters: one cut short by the end of the volume or device does not exist.
    const UINT64 clusterSectors = cluster / profile.BytesPerSector;
    // With 8 sectors per cluster, 1003 sectors become 1000.
    length -= length % clusterSectors;
    if (!length)
        return ORBK_ERR_BAD_FORMAT;
    m_pClusters.reset(CreateBlockDeviceCacheHolder(nullptr, nullptr, 0, device, 0, length, profile.BytesPerSector,
                                                   static_cast<UINT32>(cluster), 1024, window));
    if (!m_pClusters)
        return ORBK_ERR_NO_MEMORY;
    void* first = nullptr;
    // Pins object 0, the boot sector, in the cache. Clear releases it.
    UINT32 result = m_pClusters->QueryObject(0, &first, nullptr, nullptr, 1);
    if (result)
        return result;
    m_pBootSector = static_cast<const UINT8*>(first);
    CNTFS_BPB pinned = CNTFS_BPB::Parse(m_pBootSector);
    m_uClusterSize = static_cast<UINT32>(pinned.ClusterSize());
    m_uRecordSize = static_cast<UINT32>(pinned.RecordSize(pinned.ClustersPerMFTRecord));
    // The pinned copy must say what the checked one said.
    if (!pinned.IsValidBPB(profile.BytesPerSector) || m_uClusterSize != cluster || m_uRecordSize != record)
        return ORBK_ERR_BAD_FORMAT;
    return 0;
}

// Releases the root and bitmap records through the MFT before destroying it, since both go back
// through m_pMFT.
void CNTFSManager::DropTable()
{
    if (m_pMFT) {
        if (m_pRoot)
            m_pMFT->ReleaseFileObject(5);
        if (m_pBitmap)
            m_pMFT->ReleaseFileObject(6);
    }
    m_pRoot = m_pBitmap = nullptr;
    m_pMFT.reset();
}

// Rebuilds the MFT under the lock from the MFT cluster at boot offset 0x30, the same field Parse
// reads. MountVolume must have succeeded first, or this returns ORBK_ERR_NOT_CLAIMED.
// m_bInitialized is set only when records 5 and 6 were both obtained.
UINT32 CNTFSManager::Initialize()
{
    m_Lock.Acquire();
    UINT32 result = 0;
    DropTable();
    m_bInitialized = false;
    if (!m_pBootSector) {
        result = ORBK_ERR_NOT_CLAIMED;
    } else {
        m_pMFT.reset(new CMFT(m_pClusters.get(), LE64(m_pBootSector + 0x30), m_uRecordSize, m_uClusterSize));
        result = m_pMFT->Initialize();
        if (!result)
            result = m_pMFT->QueryFileObject(5, &m_pRoot);
        if (!result)
            result = m_pMFT->QueryFileObject(6, &m_pBitmap);
        if (!result)
            m_bInitialized = true;
    }
    m_Lock.Release();
    return result;
}

void CNTFSManager::Clear()
{
    DropTable();
    if (m_pBootSector && m_pClusters)
        m_pClusters->ReleaseObject(0);
    m_pBootSector = nullptr;
    m_bInitialized = false;
}

// Each successful query is to be matched by ReleaseFileObject with the same record number.
UINT32 CNTFSManager::QueryFileObject(UINT64 recordNumber, CNTFSFileNode** node)
{
    *node = nullptr;
    return m_pMFT ? m_pMFT->QueryFileObject(recordNumber, node) : static_cast<UINT32>(ORBK_ERR_NOT_CLAIMED);
}

void CNTFSManager::ReleaseFileObject(UINT64 recordNumber)
{
    if (m_pMFT)
        m_pMFT->ReleaseFileObject(recordNumber);
}

CNTFSFileSystem::CNTFSFileSystem() {}

CNTFSFileSystem::~CNTFSFileSystem() { m_pManager.reset(); }

// The manager is owned from here on, even when its Initialize fails.
UINT32 CNTFSFileSystem::Initialize(CNTFSManager* manager)
{
    if (!manager) {
        LogAssert("NTFSFileSystem", 110);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    m_pManager.reset(manager);
    return manager->Initialize();
}

// Upper-cases the name in place and always returns 0.
UINT32 CNTFSFileSystem::CaseHandle(CString16& name)
{
    name.Upcase();
    return 0;
}

UINT32 CNTFSFileSystem::GetFileSystemName(CString16& name)
{
    name = u"NTFS";
    return 0;
}

// Reads the unnamed volume-name attribute of record 3 as little-endian UTF-16. A 10-byte value
// gives 5 units, and an odd trailing byte is dropped. The attribute's record reference and record
// 3 are both released before returning.
UINT32 CNTFSFileSystem::GetVolumeName(CString16& name)
{
    CNTFSFileNode* volume = nullptr;
    UINT32 result = m_pManager->QueryFileObject(3, &volume);
    if (result)
        return result;
    CATTRIBUTE attribute;
    UINT64 reference = 0;
    result = volume->FindAttribute(ATTR_VOLUME_NAME, CString16(g_NoName), 0, &attribute, &reference);
    if (!result) {
        if (!attribute.IsResident()) {
            result = ORBK_ERR_BAD_FORMAT;
        } else {
            UINT32 units = attribute.ValueLength() / 2;
            const UINT8* value = attribute.GetDataInstance();
            // One extra zeroed unit terminates the text.
            std::vector<CHAR16> text(units + 1, 0);
            for (UINT32 i = 0; i < units; ++i)
                text[i] = static_cast<CHAR16>(LE16(value + 2 * i));
            name = CString16(static_cast<int>(units + 1), text.data(), static_cast<int>(units));
        }
        volume->ReleaseFileRecord(reference);
    }
    m_pManager->ReleaseFileObject(3);
    return result;
}

// Fills every field even when the volume name lookup fails. It returns 1 on success and 0
// otherwise. The cluster count is total sectors over sectors per cluster, so 1000 sectors at 8 per
// cluster gives 125.
UINT32 CNTFSFileSystem::GetInformation(IFileSystem::_INFORMATION* info)
{
    const UINT8* boot = m_pManager->BootSector();
    CNTFS_BPB bpb = CNTFS_BPB::Parse(boot);
    info->HiddenSectors = bpb.HiddenSectors;
    info->BytesPerSector = bpb.BytesPerSector;
    info->BytesPerCluster = static_cast<UINT16>(m_pManager->ClusterSize());
    info->TotalSectors = bpb.TotalSectors;
    info->ClusterCount = bpb.TotalSectors / (m_pManager->ClusterSize() / bpb.BytesPerSector);
    info->ReservedSectors = bpb.ReservedSectors;
    CString16 volume;
    UINT32 result = GetVolumeName(volume);
    info->VolumeName = volume;
    info->FileSystemName = u"NTFS";
    return result == 0 ? 1 : 0;
}

// Creating and deleting nodes are not supported by this service and only log.
UINT32 CNTFSFileSystem::CreateFileNode(IFileNode*, CString16&, _FILE_ATTRIBUTE, IEnumerator**, IFileNode**)
{
    LogUnhandled("NTFSFileSystem", 46);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CNTFSFileSystem::DeleteFileNode(IFileNode*)
{
    LogUnhandled("NTFSFileSystem", 51);
    return ORBK_ERR_NOT_SUPPORTED;
}

// Returns record 5 with a reference held. ReleaseFileObject gives it back.
IFileNode* CNTFSFileSystem::GetRootNode()
{
    CNTFSFileNode* root = nullptr;
    if (!m_pManager || m_pManager->QueryFileObject(5, &root)) {
        LogAssert("NTFSFileSystem", 81);
        return nullptr;
    }
    return root;
}

void CNTFSFileSystem::ReleaseFileObject(CNTFSFileNode* node)
{
    // Maps the node back to its record number so the matching manager reference is dropped.
    if (node)
        m_pManager->ReleaseFileObject(RecordNumber(node->BaseReference()));
}

void* CNTFSFileSystem::GetDirectoryObject(IFindHandle*)
{
    // A holder would carry the record number of a directory entry, and the reader has no entry
    // to take one from.
    LogUnhandled("NTFSFileSystem", 96);
    return nullptr;
}

// Deletes the holder as the UINT64 record number a directory object would carry.
void CNTFSFileSystem::ReleaseDirectoryObject(void* object) { delete static_cast<UINT64*>(object); }

// Copies the first 8 bytes of the detail area with memcpy, which makes no alignment assumption.
// The value is both stored in number and returned.
UINT64 CNTFSFileSystem::GetHostDirectory(const IFindHandle::_FILE_INFORMATION* record, UINT64* number)
{
    UINT64 value = 0;
    std::memcpy(&value, record->Detail.Raw, sizeof(value));
    *number = value;
    return value;
}

// Always reports ORBK_ERR_NOT_SUPPORTED after logging.
UINT32 CNTFSFileSystem::CreateFinder()
{
    LogUnhandled("NTFSFileSystem", 393);
    return ORBK_ERR_NOT_SUPPORTED;
}
