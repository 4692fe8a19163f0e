// LVM text metadata as a disk or a backup file may hold it: decoded from UTF-8, scanned into a
// tree, checked for names given twice, read into the model, its volumes resolved against each other, and compared with a second
// copy when there is one. Input: the text, optionally a 0 byte and a second copy.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzLvmModel.h"
#include "LVM/LVMBackupFile.h"
#include "LVM/LVMManager.h"
#include "LVM/LVMManagerFilters.h"
#include "LVM/LVMText.h"

using namespace LVM_META;

namespace {

struct Tree {
    CInfNode* Root = nullptr;
    explicit Tree(const std::vector<char>& bytes)
    {
        CString16 text;
        if (TextFromUTF8(text, bytes.data(), bytes.size()) != 0)
            return;
        Root = CInfNode::DispatchTextSetting(text.m_pData ? text.m_pData : u"");
    }
    ~Tree() { delete Root; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(bytes, 0, size);
    size_t firstLength = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : size;

    // Exact-size copies, so a read past the end of the bytes is caught.
    Tree firstTree(std::vector<char>(bytes, bytes + firstLength));
    // A restore first asks whether lvm2 reads the text as the model does.
    if (firstTree.Root) {
        CString16 reason;
        CheckSingleReading(*firstTree.Root, reason);
    }
    Fuzz::LvmModel a(firstTree.Root);
    if (!a.Read)
        return 0;
    // Every physical volume present: the logical volumes resolve as far as the text lets them.
    for (auto* volume : a.Config->VolumeGroup.PhysicalVolumes)
        if (volume)
            volume->HealthyStatus |= 1;
    CLVMManagerRAW::ActiveLogicalVolumes(a.Config.get());
    for (auto* volume : a.Config->VolumeGroup.LogicalVolumes)
        if (volume)
            FindLogicalVolume(&a.Config->VolumeGroup, volume->Name);

    if (!zero)
        return 0;
    Tree secondTree(std::vector<char>(bytes + firstLength + 1, bytes + size));
    Fuzz::LvmModel b(secondTree.Root);
    if (b.Read)
        a.Config->HealthyCheck(b.Config.get());
    return 0;
}
