// The EXT reader: superblock checks, geometry and the descriptor and inode caches.
#include "EXT/EXTReader.h"

#include <cstring>
#include <vector>

#include "BitService.h"
#include "Log.h"
#include "ByteOrder.h"

using namespace FileSystem;
using ByteOrder::LE16;
using ByteOrder::LE32;

// The driver table row binds the name to EXTAttacher; its third field is left null.
const _FILE_SYSTEM_DRIVER_ENTRY ExtFSEntry = {&EXTAttacher, u"EXT", nullptr};

namespace {

// Byte offset of the superblock from the start of the volume; SUPERBLOCK_END is where its 1024
// bytes end, and the head read in MountVolume covers the volume up to there.
constexpr UINT32 SUPERBLOCK = 1024;
constexpr UINT32 SUPERBLOCK_END = 2048;
// The device cache reads 64 KiB at a time (one unit where units are larger).
constexpr UINT32 WINDOW = 65536;
// Compared with the 16-bit field at byte 56 of the superblock.
constexpr UINT16 EXT_MAGIC = 0xEF53;
// When this bit of the incompatible-feature word at byte 96 is set, MountVolume also reads the
// high half of the block count and the descriptor size from the superblock.
constexpr UINT32 INCOMPAT_64BIT = 0x80;
// Block sizes above 64 KiB (1024 << 6) do not exist on an ext volume.
constexpr UINT32 MAX_BLOCK_EXPONENT = 6;

}  // namespace

// The service out is cleared before the device is checked, so every failure after that leaves it
// null. The first lambda makes the service; the second binds it to the manager through
// CEXTFileSystem::Initialize, which takes ownership of the manager.
UINT32 EXTAttacher(void*, IBlockDevice* device, void*, IFileSystemService** service)
{
    if (!service)
        return ORBK_ERR_INVALID_PARAMETER;
    *service = nullptr;
    if (!device) {
        LogAssert("EXTManager", 32);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    return DriverDevice::AttachVolume<CEXTManager>(
        device, nullptr, service, [](CEXTManager*) { return new CEXTFileSystem; },
        [](CEXTFileSystem* fileSystem, CEXTManager* manager) { return fileSystem->Initialize(manager); });
}

// Every inode request fails with a null object, so the inode cache never holds anything.
UINT32 CProviderINode::CreateObject(UINT64, void** object, void*, int)
{
    *object = nullptr;
    LogUnhandled("EXTFileSystem", 141);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CProviderINode::FlushObject(UINT64, void*, int, int)
{
    LogUnhandled("EXTFileSystem", 134);
    return ORBK_ERR_NOT_SUPPORTED;
}

CEXTManager::CEXTManager()
    : m_uBlockBytes(0), m_uBlockShift(0), m_pDevice(nullptr), m_uBytesPerSector(0), m_uSectorShift(0),
      m_uSectorsPerBlock(0), m_pSuperBlock(nullptr), m_uSizeInSectors(0), m_uBlockCount(0), m_uGroupCount(0),
      m_uBlocksPerGroup(0), m_uDescriptorSlots(0), m_uInodesPerGroup(0), m_uDescriptorSize(0), m_uDescriptorsPerBlock(0)
{
}

CEXTManager::~CEXTManager()
{
    // The descriptor cache hands its blocks back to its provider; the superblock's unit goes
    // back before the device cache.
    m_pDescriptors.reset();
    // The provider is freed only after its cache, because the cache was built on a raw pointer to
    // it.
    m_pDescriptorProvider.reset();
    // Object 0 is pinned only once MountVolume has reached the point where it sets m_pSuperBlock,
    // so a failed mount releases nothing.
    if (m_pSuperBlock && m_pDeviceCache)
        m_pDeviceCache->ReleaseObject(0);
    m_pSuperBlock = nullptr;
    m_pDeviceCache.reset();
}

UINT32 CEXTManager::MountVolume(IBlockDevice* device, void*)
{
    m_pDevice = device;
    IBlockDevice::_DEVICE_PROFILE profile;
    if (!DriverDevice::ReadProfile(device, &profile) || !profile.TotalSectors) {
        LogAssert("EXTManager", 32);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    if (!DriverDevice::IsPowerOfTwo(profile.BytesPerSector) || profile.BytesPerSector < 512)
        return ORBK_ERR_BAD_FORMAT;
    m_uBytesPerSector = profile.BytesPerSector;
    m_uSectorShift = ServiceBitGetValueShift(m_uBytesPerSector);

    // This is the number of whole sectors that covers the first 2048 bytes. With 512-byte sectors
    // it is 4; with 4096-byte sectors it is 1, and offset 1024 still lies inside that sector.
    UINT32 sectors = (SUPERBLOCK_END + m_uBytesPerSector - 1) / m_uBytesPerSector;
    std::vector<UINT8> head(static_cast<size_t>(sectors) * m_uBytesPerSector);
    UINT32 result = device->ReadAbsolute(0, head.data(), sectors);
    if (result)
        return result;
    const UINT8* super = head.data() + SUPERBLOCK;
    if (LE16(super + 56) != EXT_MAGIC) {
        CString16 text(u"Unknown Ext2/3/4 signature.\r\n");
        LogWrite(LOG_TAG_ERROR, 0, &text);
        return ORBK_ERR_BAD_FORMAT;
    }
    // The block size is 1024 shifted left by this exponent. For example, exponent 2 gives 4096
    // bytes and a block shift of 12.
    UINT32 exponent = LE32(super + 24);
    if (exponent > MAX_BLOCK_EXPONENT)
        return ORBK_ERR_BAD_FORMAT;
    m_uBlockBytes = 1024u << exponent;
    m_uBlockShift = 10 + exponent;
    // A block smaller than a sector is refused. For example, 1024-byte blocks on 4096-byte sectors
    // give a shift of 10, which is below 12.
    if (m_uBlockShift < m_uSectorShift)
        return ORBK_ERR_BAD_FORMAT;
    m_uSectorsPerBlock = m_uBlockBytes / m_uBytesPerSector;

    const bool wide = (LE32(super + 96) & INCOMPAT_64BIT) != 0;
    m_uBlockCount = LE32(super + 4);
    m_uDescriptorSize = 32;
    if (wide) {
        // The high half of the block count is read only on volumes with the 64-bit feature; all
        // others keep the 32-bit count.
        m_uBlockCount |= static_cast<UINT64>(LE32(super + 336)) << 32;
        m_uDescriptorSize = LE16(super + 254);
    }
    // A descriptor is a power of two of at least 32 bytes that fits its block.
    if (m_uDescriptorSize < 32 || !DriverDevice::IsPowerOfTwo(m_uDescriptorSize) || m_uDescriptorSize > m_uBlockBytes)
        return ORBK_ERR_BAD_FORMAT;
    m_uBlocksPerGroup = LE32(super + 32);
    if (!m_uBlocksPerGroup)
        return ORBK_ERR_BAD_FORMAT;
    UINT64 firstDataBlock = LE32(super + 20);
    // The block count must be nonzero and larger than the first data block. The count times
    // sectors per block must also fit in UINT64, since m_uSizeInSectors is that product.
    if (!m_uBlockCount || m_uBlockCount <= firstDataBlock || m_uBlockCount > ~0ull / m_uSectorsPerBlock)
        return ORBK_ERR_BAD_FORMAT;
    // The volume must hold its own superblock, or the cache below would serve it as zeros.
    if (m_uBlockCount * m_uSectorsPerBlock < (SUPERBLOCK_END + m_uBytesPerSector - 1) / m_uBytesPerSector)
        return ORBK_ERR_BAD_FORMAT;
    m_uSizeInSectors = m_uBlockCount * m_uSectorsPerBlock;

    // The cache unit is 4096 bytes, or the sector size if that is larger. A window is 64 KiB, or
    // one unit if the unit is larger. With 512-byte sectors this gives 16 units of 4096 bytes in
    // each window.
    UINT32 unit = m_uBytesPerSector > 4096 ? m_uBytesPerSector : 4096;
    m_pDeviceCache.reset(CreateBlockDeviceCacheHolder(nullptr, nullptr, 0, device, 0, m_uSizeInSectors,
                                                      m_uBytesPerSector, unit, 1024, WINDOW > unit ? WINDOW : unit));
    if (!m_pDeviceCache)
        return ORBK_ERR_NO_MEMORY;
    void* first = nullptr;
    // Unit 0 is pinned with loading on. It spans bytes 0 to at least 4095, so it holds the whole
    // superblock at 1024–2047.
    result = m_pDeviceCache->QueryObject(0, &first, nullptr, nullptr, 1);
    if (result)
        return result;
    // This pointer stays valid for as long as object 0 is held, which lasts until the destructor
    // releases it.
    m_pSuperBlock = static_cast<const UINT8*>(first) + SUPERBLOCK;

    // The geometry comes from the copy checked above, never from a second read of the view.
    m_uInodesPerGroup = LE32(super + 40);
    m_uDescriptorsPerBlock = m_uBlockBytes / m_uDescriptorSize;
    // Groups cover the blocks from the first data block on; the last may be partial.
    UINT64 groups = (m_uBlockCount - firstDataBlock + m_uBlocksPerGroup - 1) / m_uBlocksPerGroup;
    if (groups > 0xFFFFFFFFull)
        return ORBK_ERR_BAD_FORMAT;
    m_uGroupCount = static_cast<UINT32>(groups);
    // The slot count is rounded up to whole table blocks. With 32 descriptors per block, 33 groups
    // give 64 slots.
    m_uDescriptorSlots = (groups + m_uDescriptorsPerBlock - 1) / m_uDescriptorsPerBlock * m_uDescriptorsPerBlock;
    return 0;
}

UINT32 CEXTManager::Initialize()
{
    // MountVolume must have succeeded first, since every geometry value used below comes from it.
    if (!m_pSuperBlock)
        return ORBK_ERR_NOT_CLAIMED;
    UINT64 tableBlocks = m_uDescriptorSlots / m_uDescriptorsPerBlock;
    // Objects are single blocks of the table, counted from its first block.
    m_pDescriptorProvider.reset(new CProviderBlock2(m_pDevice, DescriptorTableBlock() * m_uSectorsPerBlock,
                                                    tableBlocks * m_uSectorsPerBlock, m_uBytesPerSector, m_uBlockBytes,
                                                    m_uBlockBytes));
    m_pDescriptors.reset(CreateSimpleCacheHolder(m_pDescriptorProvider.get(), m_uBytesPerSector, 0, 16));
    return m_pDescriptors ? 0u : static_cast<UINT32>(ORBK_ERR_NO_MEMORY);
}

UINT32 CEXTManager::QueryFileObject(UINT32, IFileNode** node)
{
    LogUnhandled("EXTFileSystem", 127);
    if (node)
        *node = nullptr;
    // The call succeeds with a null node, so GetRootNode returns null without logging its assert.
    return 0;
}

UINT32 CEXTManager::ReleaseFileObject(UINT32)
{
    LogUnhandled("EXTFileSystem", 120);
    return 0;
}

CEXTFileSystem::CEXTFileSystem() { m_List.InitializeHeader(); }

CEXTFileSystem::~CEXTFileSystem()
{
    m_pINodes.reset();
    m_pINodeProvider.reset();
    m_pManager.reset();
}

UINT32 CEXTFileSystem::Initialize(CEXTManager* manager)
{
    if (!manager) {
        LogAssert("EXTFileSystem", 70);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    // Clear runs before the manager is adopted, so it cannot touch the new manager.
    Clear();
    // The manager is owned from here on, even if its Initialize fails, so the destructor frees it
    // in every case.
    m_pManager.reset(manager);
    UINT32 result = manager->Initialize();
    if (result)
        return result;
    m_pINodeProvider.reset(new CProviderINode(manager));
    // The holder needs an object size; inodes are never made, so any will do.
    m_pINodes.reset(CreateSimpleCacheHolder(m_pINodeProvider.get(), 1, 0, 1024));
    return m_pINodes ? 0u : static_cast<UINT32>(ORBK_ERR_NO_MEMORY);
}

// Nothing is held between starts yet.
void CEXTFileSystem::Clear() { LogUnhandled("EXTFileSystem", 114); }

UINT32 CEXTFileSystem::CaseHandle(CString16&) { return 0; }

UINT32 CEXTFileSystem::GetFileSystemName(CString16& name)
{
    name = u"EXT2/3/4";
    return 0;
}

UINT32 CEXTFileSystem::GetVolumeName(CString16&)
{
    LogUnhandled("EXTFileSystem", 107);
    return 0;
}

UINT32 CEXTFileSystem::GetInformation(IFileSystem::_INFORMATION*)
{
    LogUnhandled("EXTFileSystem", 100);
    return 0;
}

UINT32 CEXTFileSystem::CreateFileNode(IFileNode*, CString16&, _FILE_ATTRIBUTE, IEnumerator**, IFileNode**)
{
    LogUnhandled("EXTFileSystem.h", 52);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CEXTFileSystem::DeleteFileNode(IFileNode*)
{
    LogUnhandled("EXTFileSystem.h", 57);
    return ORBK_ERR_NOT_SUPPORTED;
}

IFileNode* CEXTFileSystem::GetRootNode()
{
    IFileNode* node = nullptr;
    // Inode 2 is the ext root directory. The assert fires only when there is no manager or the
    // query fails.
    if (!m_pManager || m_pManager->QueryFileObject(2, &node))
        LogAssert("EXTFileSystem.h", 87);
    return node;
}

UINT64 CEXTFileSystem::GetHostDirectory(const IFindHandle::_FILE_INFORMATION* record, UINT64* number)
{
    UINT64 value = 0;
    // The first 8 bytes of the record's raw detail are copied byte by byte, so their alignment
    // does not matter. The value is both stored through number and returned; neither pointer may
    // be null.
    std::memcpy(&value, record->Detail.Raw, sizeof(value));
    *number = value;
    return value;
}

void CEXTFileSystem::ReleaseFileObject(UINT32 inode)
{
    if (m_pManager)
        m_pManager->ReleaseFileObject(inode);
}

void* CEXTFileSystem::GetDirectoryObject()
{
    LogUnhandled("EXTFileSystem.h", 100);
    // Nothing fills it: the caller hands it back to ReleaseDirectoryObject.
    return new UINT64(0);
}

// This must receive only pointers from GetDirectoryObject, since it deletes them as UINT64.
void CEXTFileSystem::ReleaseDirectoryObject(void* object) { delete static_cast<UINT64*>(object); }
