// The FAT reader's manager (mount and directory images) and its file-system service.
#include <cstring>

#include "BitService.h"
#include "FAT/FATReader.h"
#include "Log.h"
#include "ByteOrder.h"

using namespace FileSystem;

const _FILE_SYSTEM_DRIVER_ENTRY FATFSEntry = {&CFATFileSystem::Attacher, u"FAT", nullptr};

namespace {

// A directory image is at least this many bytes. A cluster larger than this gets an image of
// exactly one cluster.
constexpr size_t DIRECTORY_IMAGE = 65536;

}  // namespace

CFATManager::CFATManager() : m_pDevice(nullptr), m_uSectorShift(0), m_uClusterShift(0), m_uFirstSectorAfterFATs(0) {}

CFATManager::~CFATManager()
{
    // Cached directories go before the volume they were read from.
    m_pDirectories.reset();
    // The volume goes last because the directory cache above read through it.
    m_pVolume.reset();
}

UINT32 CFATManager::MountVolume(IBlockDevice* device, const UINT8* bootSector)
{
    // The device is stored before the null check, so a failed call can still leave it set.
    m_pDevice = device;
    if (!device || !bootSector) {
        LogAssert("FATMgr", 32);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    IBlockDevice::_DEVICE_PROFILE profile;
    if (!DriverDevice::ReadProfile(device, &profile))
        return ORBK_ERR_INVALID_PARAMETER;
    CFAT_BPB bpb = CFAT_BPB::Parse(bootSector);
    if (!bpb.IsValidBPB(profile.BytesPerSector))
        return ORBK_ERR_BAD_FORMAT;

    // Only the FAT32 layout is tried. The volume is dropped again if its mount fails.
    m_pVolume.reset(new CFAT32(device));
    UINT32 result = m_pVolume->Mount(bpb);
    if (result) {
        m_pVolume.reset();
        // The FAT16 layout is not checked by this reader, so such a volume is refused rather
        // than mounted unchecked.
        LogUnhandled("FATMgr", 434);
        return result == DriverDevice::ERR_PAST_END ? ORBK_ERR_BAD_FORMAT : result;
    }
    m_uSectorShift = ServiceBitGetValueShift(bpb.BytesPerSector);
    // For example, 512-byte sectors and 8 sectors per cluster give 4096 bytes, which is a shift of
    // 12.
    m_uClusterShift = ServiceBitGetValueShift(static_cast<UINT64>(bpb.BytesPerSector) * bpb.SectorsPerCluster);
    // For example, 32 reserved sectors and 2 FATs of 1000 sectors give 2032. The product is
    // widened to 64 bits before it is added.
    m_uFirstSectorAfterFATs = bpb.ReservedSectors + static_cast<UINT64>(bpb.NumberOfFATs) * bpb.SectorsPerFAT();
    // The manager serves as its own provider, so the directory cache builds each directory through
    // CreateObject, keyed by its first cluster.
    m_pDirectories.reset(CreateSimpleCacheHolder(this, 256, 0, 1024));
    return m_pDirectories ? 0u : static_cast<UINT32>(ORBK_ERR_NO_MEMORY);
}

UINT32 CFATManager::QueryDirectory(UINT32 firstCluster, CFATDirectory** directory)
{
    *directory = nullptr;
    if (!m_pDirectories)
        return ORBK_ERR_NOT_CLAIMED;
    return QueryAs(m_pDirectories.get(), firstCluster, directory);
}

void CFATManager::ReleaseDirectory(UINT32 firstCluster)
{
    if (m_pDirectories)
        m_pDirectories->ReleaseObject(firstCluster);
}

UINT32 CFATManager::CreateObject(UINT64 id, void** object, void*, int)
{
    CFATBase* volume = m_pVolume.get();
    CFATDirectory* directory = new CFATDirectory;
    const UINT32 clusterBytes = volume->ClusterBytes();
    directory->Image.assign(clusterBytes > DIRECTORY_IMAGE ? clusterBytes : DIRECTORY_IMAGE, 0);
    // The room is the number of clusters the image holds. 65536 / 4096 gives 16, 32768-byte
    // clusters give 2, and clusters larger than 64 KiB give 1.
    const size_t room = directory->Image.size() / clusterBytes;
    // A chain ends at the image's room, at an end mark, at a cluster that cannot be read and at
    // the volume's cluster count, so a chain that loops comes to an end too.
    UINT64 steps = static_cast<UINT64>(volume->ClusterCount()) + 2;
    // An id that does not fit 32 bits is read as cluster 0.
    UINT32 cluster = id > 0xFFFFFFFFull ? 0 : static_cast<UINT32>(id);
    size_t offset = 0;
    while (directory->Clusters.size() < room && steps--) {
        UINT8* data = nullptr;
        // If a cluster cannot be read, the chain ends with what has been copied so far. A first
        // cluster that cannot be read still yields a directory whose image is all zeros and whose
        // chain is empty.
        if (volume->QueryCluster(cluster, &data))
            break;
        directory->Clusters.push_back(cluster);
        std::memcpy(directory->Image.data() + offset, data, clusterBytes);
        offset += clusterBytes;
        // Each cluster is released right after its copy, so at most one cluster is pinned at a
        // time.
        volume->ReleaseCluster(cluster);
        UINT32 next = 0;
        if (volume->GetNextCluster(cluster, &next) || volume->IsEndCluster(next))
            break;
        cluster = next;
    }
    // A directory that fails its Initialize is freed here, so the cache never receives it.
    UINT32 result = directory->Initialize();
    if (result) {
        delete directory;
        return result;
    }
    *object = directory;
    return 0;
}

void CFATManager::GetFileSystemName(CString16& name) const
{
    if (!m_pVolume)
        name = u"Unknown";
    else
        name = m_pVolume->GetFATBits() == 32 ? u"FAT32" : u"FAT16";
}

void CFATManager::DeleteObject(void* object) { delete static_cast<CFATDirectory*>(object); }

UINT32 CFATManager::FlushObject(UINT64, void*, int, int)
{
    LogUnhandled("FATMgr", 178);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CFATFileSystem::Attacher(void* context, IBlockDevice* device, void*, IFileSystemService** service)
{
    if (!service)
        return ORBK_ERR_INVALID_PARAMETER;
    *service = nullptr;
    if (!device) {
        LogAssert("FATMgr", 32);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    std::vector<UINT8> boot;
    UINT32 result = 0;
    // The boot sector comes from the context, or is read from the device into boot when the
    // context is null. The buffer outlives AttachVolume, which is given a pointer into it.
    const UINT8* bootSector = DriverDevice::BootSector(device, context, boot, &result);
    if (!bootSector)
        return result;
    return DriverDevice::AttachVolume<CFATManager>(
        device, bootSector, service, [](CFATManager* manager) { return new CFATFileSystem(manager); },
        [](CFATFileSystem* fileSystem, CFATManager*) { return fileSystem->TakeRootDirectory(); });
}

CFATFileSystem::CFATFileSystem(CFATManager* manager) : m_pManager(manager), m_pRoot(nullptr), m_uRootCluster(0) {}

CFATFileSystem::~CFATFileSystem()
{
    // The root is handed back to the manager's cache before the manager is deleted, because that
    // cache owns the directory. The service owns the manager.
    if (m_pRoot && m_pManager)
        m_pManager->ReleaseDirectory(m_uRootCluster);
    m_pRoot = nullptr;
    delete m_pManager;
}

UINT32 CFATFileSystem::TakeRootDirectory()
{
    // On FAT32, GetRootSector answers the root directory's first cluster, which is also the key
    // used to release it later.
    m_uRootCluster = m_pManager->GetRootDirectory();
    return m_pManager->QueryDirectory(m_uRootCluster, &m_pRoot);
}

UINT32 CFATFileSystem::CaseHandle(CString16& name)
{
    name.Upcase();
    return 0;
}

UINT32 CFATFileSystem::GetFileSystemName(CString16& name)
{
    if (m_pManager)
        m_pManager->GetFileSystemName(name);
    else
        name = u"Unknown";
    return 0;
}

UINT32 CFATFileSystem::GetVolumeName(CString16& name)
{
    name = m_sVolumeName;
    // The return value is the number of characters in the name.
    return static_cast<UINT32>(m_sVolumeName.Count());
}

UINT32 CFATFileSystem::GetInformation(IFileSystem::_INFORMATION* info)
{
    // This needs a mounted manager. Both pointers are used without a check.
    CFATBase* volume = m_pManager->Volume();
    info->HiddenSectors = volume->GetHiddenSectors();
    // The sizes are rebuilt from the shifts saved at mount. A shift of 9 gives 512.
    info->BytesPerSector = static_cast<UINT16>(1u << m_pManager->SectorShift());
    info->BytesPerCluster = static_cast<UINT16>(1u << m_pManager->ClusterShift());
    info->TotalSectors = volume->TotalSectors();
    info->ClusterCount = volume->ClusterCount();
    info->ReservedSectors = static_cast<UINT16>(volume->GetReservedSectors());
    info->VolumeName = m_sVolumeName;
    GetFileSystemName(info->FileSystemName);
    return 1;
}

UINT32 CFATFileSystem::CreateFileNode(IFileNode*, CString16&, _FILE_ATTRIBUTE, IEnumerator**, IFileNode**)
{
    LogUnhandled("FATFileSystem.h", 37);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CFATFileSystem::DeleteFileNode(IFileNode*)
{
    LogUnhandled("FATFileSystem.h", 42);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CFATFileSystem::QueryFileObjectByDirEntry(const UINT8* entry, IFileNode** node)
{
    if (node)
        *node = nullptr;
    if ((entry[0] & 0x0F) != 0x0F)
        return (static_cast<UINT32>(ByteOrder::LE16(entry + 20)) << 16) | ByteOrder::LE16(entry + 26);
    LogUnhandled("FATFileSystem", 156);
    return 0;
}

UINT32 CFATFileSystem::GetHostDirectory(const IFindHandle::_FILE_INFORMATION* record, UINT32* cluster)
{
    UINT32 value = 0;
    // Only the first 4 bytes of the raw detail are read, copied byte by byte.
    std::memcpy(&value, record->Detail.Raw, sizeof(value));
    *cluster = value;
    return value;
}

void CFATFileSystem::ReleaseFileObject(IFileNode*) { LogUnhandled("FATFileSystem", 168); }

void* CFATFileSystem::GetDirectoryObject()
{
    LogUnhandled("FATFileSystem.h", 75);
    // Nothing fills it: the caller hands it back to ReleaseDirectoryObject.
    return new UINT32(0);
}

void CFATFileSystem::ReleaseDirectoryObject(void* object) { delete static_cast<UINT32*>(object); }

UINT32 CFATFileSystem::CreateFinder() { return 0; }

// Both lock and unlock answer 1 and touch nothing.
UINT32 CFATFileSystem::LockFileObject(IFileNode*) { return 1; }

UINT32 CFATFileSystem::UnlockFileObject(IFileNode*) { return 1; }
