/*
 * Caches the kernel's partition list of each disk for the span between BeginPartitionRound and
 * EndPartitionRound. One process-wide Round, guarded by its mutex, holds the running flag and the
 * lists, keyed by the disk path converted strictly to UTF-8. RoundPartitions fills the cache on a
 * disk's first ask. RelistPartitions always lists anew and overwrites the cached entry. A path
 * that does not convert, or converts to empty, is never cached.
 */
#include "PartitionRound.h"

#include <map>
#include <mutex>
#include <string>

#include "Utf8Convert.h"

namespace LVMHostPaths {

namespace {

struct Round {
    std::mutex Lock;
    bool Running = false;
    // By the disk's path as the service attached it: a round attaches each disk once.
    std::map<std::string, std::vector<KernelPartition>> Listed;
};

Round& TheRound()
{
    static Round round;
    return round;
}

}  // namespace

void BeginPartitionRound()
{
    Round& round = TheRound();
    std::lock_guard<std::mutex> hold(round.Lock);
    round.Listed.clear();
    round.Running = true;
}

void EndPartitionRound()
{
    Round& round = TheRound();
    std::lock_guard<std::mutex> hold(round.Lock);
    round.Listed.clear();
    round.Running = false;
}

std::vector<KernelPartition> RoundPartitions(const CString16& diskPath)
{
    std::string key;
    const CHAR16* text = diskPath;
    // Without a usable key the disk is listed directly and nothing is stored.
    if (!text || !Utf16ToUtf8Strict(text, key) || key.empty())
        return KernelPartitions(diskPath);
    Round& round = TheRound();
    std::lock_guard<std::mutex> hold(round.Lock);
    if (!round.Running)
        return KernelPartitions(diskPath);
    auto found = round.Listed.find(key);
    if (found == round.Listed.end())
        found = round.Listed.emplace(key, KernelPartitions(diskPath)).first;
    return found->second;
}

std::vector<KernelPartition> RelistPartitions(const CString16& diskPath)
{
    // The listing is made before the lock is taken, and it is returned even when no round runs.
    std::vector<KernelPartition> listed = KernelPartitions(diskPath);
    std::string key;
    const CHAR16* text = diskPath;
    if (!text || !Utf16ToUtf8Strict(text, key) || key.empty())
        return listed;
    Round& round = TheRound();
    std::lock_guard<std::mutex> hold(round.Lock);
    if (round.Running)
        round.Listed[key] = listed;
    return listed;
}

}  // namespace LVMHostPaths
