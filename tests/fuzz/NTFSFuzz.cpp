// The NTFS reader mounting a sparse image (see FuzzSparseImage.h): boot sector, the master file
// table, the volume name, then the root directory's index stepped end to end and looked up by
// name, each file found described.
#include <cstdint>

#include "FuzzSparseImage.h"
#include "NTFS/NTFSReader.h"

using namespace NTFS;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Wraps the input as a sparse image. The device is released at the end whether or not the
    // mount succeeds.
    Fuzz::SparseBlockDevice* device = new Fuzz::SparseBlockDevice(data, size);
    FileSystem::IFileSystemService* service = nullptr;
    // Any nonzero answer from the attacher means nothing was mounted and only the device is
    // released.
    if (NTFSEntry.Attacher(nullptr, device, nullptr, &service) == 0) {
        auto* fs = static_cast<CNTFSFileSystem*>(service);
        FileSystem::IFileSystem::_INFORMATION info;
        fs->GetInformation(&info);
        FileSystem::IFileNode* root = fs->GetRootNode();
        if (root) {
            auto* directory = static_cast<CNTFSFileNode*>(root);
            CDirectoryTreeRoot* tree = nullptr;
            if (directory->QueryDirectoryTreeRoot(&tree) == 0) {
                CTreePath path;
                // Searching for the empty name places the path at the start of the root index. A
                // result of 0 or 2 keeps the walk going.
                UINT32 result = tree->SearchItem(CString16(u""), &path);
                // The walk stops after 4096 steps, when the path empties, or on any other result,
                // so a looping index cannot hang the run.
                for (int steps = 0; (result == 0 || result == 2) && !path.Steps.empty() && steps < 4096; ++steps) {
                    const _TREE_STEP& at = path.Steps.back();
                    UINT64 reference = at.Node->EntryReference(at.Index);
                    // Entries flagged last carry no file reference to follow. Only the first 32
                    // steps open files, which keeps deep indexes cheap.
                    if (!at.Node->IsLastEntry(at.Index) && steps < 32) {
                        CNTFSFileNode* node = nullptr;
                        // Each successful query is paired with a release on the same record
                        // number.
                        if (fs->Manager()->QueryFileObject(RecordNumber(reference), &node) == 0) {
                            FileSystem::IFindHandle::_FILE_INFORMATION entry;
                            node->GetInformation(&entry);
                            fs->Manager()->ReleaseFileObject(RecordNumber(reference));
                        }
                    }
                    result = tree->ShiftToNext(&path);
                }
                tree->ReleasePath(&path);
            }
            FileSystem::IEnumerator* enumerator = nullptr;
            if (root->GetEnumerator(&enumerator) == 0) {
                // Every name is tried both as an inexact lookup (exact = 0) and as an exact one
                // (exact = 1), including the empty name.
                for (const char16_t* name : {u"$MFT", u"ReadMe.txt", u"R", u""}) {
                    for (int exact = 0; exact < 2; ++exact) {
                        FileSystem::IFileNode* child = nullptr;
                        if (enumerator->GetChild(name, &child, exact) == 0) {
                            FileSystem::IFindHandle::_FILE_INFORMATION entry;
                            enumerator->GetCurrentEntryInformation(child, &entry);
                            if (exact)
                                child->Release();
                        }
                    }
                }
                enumerator->Release();
            }
            root->Release();
        }
        // The service is deleted only after the root node has been released.
        delete service;
    }
    device->Release();
    return 0;
}
