// The storage-center singleton.
#include <mutex>

#include "Log.h"
#include "StorageCenter.h"

namespace {
std::mutex s_CenterLock;
CStorageCenter* s_pStorageCenter = nullptr;
} // namespace

CStorageCenter* GetStorageCenterInstance(int stop)
{
    if (stop == 0) {
        std::lock_guard<std::mutex> guard(s_CenterLock);
        if (!s_pStorageCenter) {
            CStorageCenter* center = new CStorageCenter();
            if (!center)
                return nullptr;
            s_pStorageCenter = center;
            center->Initialize();
        }
        return s_pStorageCenter;
    }

    CStorageCenter* center;
    {
        std::lock_guard<std::mutex> guard(s_CenterLock);
        center = s_pStorageCenter;
    }
    if (!center)
        return nullptr;
    // The center stays reachable while it stops: managers reach it from their Stop.
    if (center->StopService() != 1) {
        // Its thread is still inside a manager: keep the center rather than free what that thread uses.
        std::lock_guard<std::mutex> guard(s_CenterLock);
        if (s_pStorageCenter == center)
            s_pStorageCenter = nullptr;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(s_CenterLock);
        if (s_pStorageCenter == center)
            s_pStorageCenter = nullptr;
    }
    delete center;
    return nullptr;
}
