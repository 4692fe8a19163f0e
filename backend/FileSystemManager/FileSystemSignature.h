// The file system that one of the back end's readers recognises at the start of a device range.
#pragma once

#include "StorageDevice.h"

// PART_FS_* of the file system whose boot sector or superblock starts at sector `first`, or 0 when
// none is recognised or the range cannot be read.
UINT32 RecognisedFileSystem(IBlockDevice* device, UINT64 first, UINT64 last, UINT32 bytesPerSector);

// PART_FS_NTFS or PART_FS_FAT when the boot sector (at least 512 bytes) carries a header that reader
// accepts, else 0.
UINT32 BootSectorFileSystem(const UINT8* sector, UINT32 bytesPerSector);
