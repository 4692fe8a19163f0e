// A file-system driver as the file-system manager lists it: the function that builds the
// driver's service, its name and a context pointer.
#pragma once

#include <cstddef>

#include "FileSystem.h"
#include "StorageDevice.h"
#include "Types.h"

// Builds a new file-system service: (context, device, parameter, service out); 0 with the service.
typedef UINT32 (*FS_ATTACHER)(void* context, IBlockDevice* device, void* parameter,
                              FileSystem::IFileSystemService** service);

#pragma pack(push, 1)
// One row of g_FileSystemDrivers and the input of the manager's register command (144 bytes).
struct _FILE_SYSTEM_DRIVER_ENTRY {
    FS_ATTACHER Attacher;
    CHAR16 Name[64];  // zero-terminated
    void* Context;
};
#pragma pack(pop)
static_assert(sizeof(_FILE_SYSTEM_DRIVER_ENTRY) == 144);
static_assert(offsetof(_FILE_SYSTEM_DRIVER_ENTRY, Name) == 8);
static_assert(offsetof(_FILE_SYSTEM_DRIVER_ENTRY, Context) == 136);

// The drivers registered at every start, ended by a null pointer.
extern const _FILE_SYSTEM_DRIVER_ENTRY* const g_FileSystemDrivers[];
