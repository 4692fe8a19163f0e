// The EXT reader mounting a sparse image (see FuzzSparseImage.h): the superblock, the geometry
// and the group-descriptor table, every descriptor block read once.
#include <cstdint>

#include "EXT/EXTReader.h"
#include "FuzzSparseImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::SparseBlockDevice* device = new Fuzz::SparseBlockDevice(data, size);
    FileSystem::IFileSystemService* service = nullptr;
    if (ExtFSEntry.Attacher(nullptr, device, nullptr, &service) == 0) {
        CEXTManager* manager = static_cast<CEXTFileSystem*>(service)->Manager();
        UINT64 blocks = manager->DescriptorSlots() / manager->DescriptorsPerBlock();
        for (UINT64 block = 0; block < blocks && block < 64; ++block) {
            void* bytes = nullptr;
            if (manager->DescriptorCache()->QueryObject(block, &bytes, nullptr, nullptr, 1) == 0)
                manager->DescriptorCache()->ReleaseObject(block);
        }
        service->GetRootNode();
        delete service;
    }
    device->Release();
    return 0;
}
