// Boot sectors and superblocks as the FAT, NTFS and EXT readers check them, without mounting.
#include "FileSystemManager/FileSystemSignature.h"

#include <vector>

#include "ByteOrder.h"
#include "FAT/FATReader.h"
#include "NTFS/NTFSReader.h"

using ByteOrder::LE16;
using ByteOrder::LE32;

namespace {

// The ext superblock: 1024 bytes in, its magic at 56.
constexpr UINT32 EXT_SUPERBLOCK = 1024;
constexpr UINT32 EXT_SUPERBLOCK_END = 2048;
constexpr UINT16 EXT_MAGIC = 0xEF53;
constexpr UINT32 EXT_COMPAT_JOURNAL = 0x0004;
// An external journal device carries the ext superblock but holds no file system.
constexpr UINT32 EXT_INCOMPAT_JOURNAL_DEV = 0x0008;
// Extents, 64-bit descriptors or flexible groups: features only ext4 has.
constexpr UINT32 EXT_INCOMPAT_EXT4 = 0x0040 | 0x0080 | 0x0200;

UINT32 ExtKind(const UINT8* super)
{
    if (LE16(super + 56) != EXT_MAGIC || LE32(super + 24) > 6 || (LE32(super + 96) & EXT_INCOMPAT_JOURNAL_DEV))
        return 0;
    if (LE32(super + 96) & EXT_INCOMPAT_EXT4)
        return PART_FS_EXT4;
    return (LE32(super + 92) & EXT_COMPAT_JOURNAL) ? PART_FS_EXT3 : PART_FS_EXT2;
}

}  // namespace

UINT32 BootSectorFileSystem(const UINT8* sector, UINT32 bytesPerSector)
{
    if (CNTFS_BPB::Parse(sector).IsValidBPB(bytesPerSector))
        return PART_FS_NTFS;
    if (CFAT_BPB::Parse(sector).IsValidBPB(bytesPerSector))
        return PART_FS_FAT;
    return 0;
}

UINT32 RecognisedFileSystem(IBlockDevice* device, UINT64 first, UINT64 last, UINT32 bytesPerSector)
{
    if (!device || last < first || bytesPerSector < 512 || bytesPerSector > 65536)
        return 0;
    UINT32 sectors = (EXT_SUPERBLOCK_END + bytesPerSector - 1) / bytesPerSector;
    if (last - first + 1 < sectors)
        return 0;
    std::vector<UINT8> head(size_t(sectors) * bytesPerSector);
    if (device->ReadAbsolute(first, head.data(), sectors) != 0)
        return 0;
    if (UINT32 kind = BootSectorFileSystem(head.data(), bytesPerSector))
        return kind;
    return ExtKind(head.data() + EXT_SUPERBLOCK);
}
