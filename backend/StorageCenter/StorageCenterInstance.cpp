// The storage-center singleton.
#include <atomic>
#include <mutex>

#include "Log.h"
#include "StorageCenter.h"

namespace {
// Serialises the building and the stop of the center. Only those two take it: a caller that finds
// the center built (a manager on the attach thread, holding its own lock) reads the pointer
// without it, so no manager lock is ever ordered before it.
std::mutex s_CenterLock;
// Published only once the center is initialised (its thread running, "/StorageCenter" in place).
std::atomic<CStorageCenter*> s_pStorageCenter{nullptr};
}  // namespace

CStorageCenter* GetStorageCenterInstance(int stop)
{
    if (stop == 0) {
        CStorageCenter* center = s_pStorageCenter.load(std::memory_order_acquire);
        if (center && (!center->IsStopPending() || center->IsCurrentThread()))
            return center;
        std::lock_guard<std::mutex> guard(s_CenterLock);
        center = s_pStorageCenter.load(std::memory_order_acquire);
        // A center whose stop is pending still owns its managers: no second center is built
        // beside it, since it would register the same manager objects.
        if (center && center->IsStopPending())
            return center->IsCurrentThread() ? center : nullptr;
        if (!center) {
            center = new CStorageCenter();
            center->Initialize();
            s_pStorageCenter.store(center, std::memory_order_release);
        }
        return center;
    }

    std::lock_guard<std::mutex> guard(s_CenterLock);
    CStorageCenter* center = s_pStorageCenter.load(std::memory_order_acquire);
    if (!center)
        return nullptr;
    // The center stays reachable while it stops: managers reach it from their Stop. One whose
    // thread is still inside a manager stays published, uncleared, for a later stop to finish.
    if (center->StopService() != 1)
        return nullptr;
    s_pStorageCenter.store(nullptr, std::memory_order_release);
    delete center;
    return nullptr;
}

bool StopStorageCenterThread()
{
    std::lock_guard<std::mutex> guard(s_CenterLock);
    CStorageCenter* center = s_pStorageCenter.load(std::memory_order_acquire);
    return !center || center->StopThread();
}
