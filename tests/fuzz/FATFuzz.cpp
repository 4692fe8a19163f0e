// The FAT reader mounting a sparse image (see FuzzSparseImage.h): boot sector, FSInfo, the table
// and the root directory's chain, then the raw entries of the directory image.
#include <cstdint>

#include "FAT/FATReader.h"
#include "FuzzSparseImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::SparseBlockDevice* device = new Fuzz::SparseBlockDevice(data, size);
    FileSystem::IFileSystemService* service = nullptr;
    if (FATFSEntry.Attacher(nullptr, device, nullptr, &service) == 0) {
        auto* fs = static_cast<CFATFileSystem*>(service);
        FileSystem::IFileSystem::_INFORMATION info;
        fs->GetInformation(&info);
        CFATDirectory* root = fs->RootDirectory();
        CFATBase* volume = fs->Manager()->Volume();
        for (UINT32 cluster : root->Clusters) {
            UINT32 next = 0;
            volume->GetNextCluster(cluster, &next);
        }
        for (size_t at = 0; at + 32 <= root->Clusters.size() * volume->ClusterBytes(); at += 32)
            fs->QueryFileObjectByDirEntry(root->Image.data() + at, nullptr);
        delete service;
    }
    device->Release();
    return 0;
}
