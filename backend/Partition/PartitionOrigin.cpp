// The disk device behind an announced partition.
#include "PartitionOrigin.h"

#include "GPTManager.h"
#include "Log.h"
#include "MBRManager.h"

// The origin's type ID picks the manager interface; known turns true as soon as the ID matches
// either manager, even if the cast or the query then fails, so a caller can tell a foreign origin
// from a failed one.
IBlockDevice* QueryOriginDevice(IStorageManager* origin, int disk, const char* source, int mbrLine, int gptLine,
                                bool* known)
{
    *known = false;
    if (!origin)
        return nullptr;
    _GUID id;
    origin->GetTypeID(id);
    IBlockDevice* device = nullptr;
    if (IsEqualGUID(id, g_GUID_MBRManager)) {
        *known = true;
        IMBRManager* mbr = dynamic_cast<IMBRManager*>(origin);
        // A failure logs the assertion at the line given for that manager.
        if (!mbr || !mbr->QueryDeviceInstance(disk, &device) || !device) {
            LogAssert(source, mbrLine);
            return nullptr;
        }
    } else if (IsEqualGUID(id, g_GUID_GPTManager)) {
        *known = true;
        IGPTManager* gpt = dynamic_cast<IGPTManager*>(origin);
        if (!gpt || !gpt->QueryDeviceInstance(disk, &device) || !device) {
            LogAssert(source, gptLine);
            return nullptr;
        }
    }
    return device;
}
