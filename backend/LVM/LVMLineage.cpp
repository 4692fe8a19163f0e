// The sequence numbers a page may still act from.
#include "LVM/LVMLineage.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace LVM_META {
namespace Lineage {

namespace {

// Enough for a long queue of one page; a page older than this reloads.
constexpr size_t kKept = 256;

std::mutex s_Lock;
std::map<std::u16string, std::vector<UINT32>> s_Lists;
std::map<std::u16string, UINT32> s_Highest;
std::map<std::u16string, std::map<UINT32, std::vector<CString16>>> s_Volumes;

std::u16string Key(const CString16& id)
{
    const CHAR16* text = id;
    return text ? std::u16string(text) : std::u16string();
}

// The page data carries the number in 16 bits: a list this short never holds two numbers with the
// same low 16 bits.
bool SameShown(UINT32 number, UINT32 shown) { return (number & 0xFFFFu) == (shown & 0xFFFFu); }

void Saw(const std::u16string& key, UINT32 number)
{
    UINT32& highest = s_Highest[key];
    highest = std::max(highest, number);
}

}  // namespace

bool Accepts(const CString16& id, UINT32 now, UINT32 shown)
{
    if (id.Empty())
        return false;
    std::lock_guard<std::mutex> hold(s_Lock);
    std::vector<UINT32>& list = s_Lists[Key(id)];
    Saw(Key(id), now);
    if (list.empty() || list.back() != now)
        list.assign(1, now);
    for (UINT32 number : list) {
        if (SameShown(number, shown))
            return true;
    }
    return false;
}

void Own(const CString16& id, UINT32 from, UINT32 to)
{
    if (id.Empty())
        return;
    std::lock_guard<std::mutex> hold(s_Lock);
    std::vector<UINT32>& list = s_Lists[Key(id)];
    Saw(Key(id), to);
    // The model moved from elsewhere since the check: no older page reaches past that.
    if (list.empty() || list.back() != from) {
        list.assign(1, to);
        return;
    }
    if (to == from)
        return;
    list.push_back(to);
    if (list.size() > kKept)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kKept));
}

void Restart(const CString16& id, UINT32 now)
{
    if (id.Empty())
        return;
    std::lock_guard<std::mutex> hold(s_Lock);
    s_Lists[Key(id)].assign(1, now);
    Saw(Key(id), now);
}

void Record(const CString16& id, UINT32 now, const std::vector<CString16>& volumes)
{
    if (id.Empty())
        return;
    std::lock_guard<std::mutex> hold(s_Lock);
    const std::vector<UINT32>& list = s_Lists[Key(id)];
    std::map<UINT32, std::vector<CString16>>& kept = s_Volumes[Key(id)];
    for (auto at = kept.begin(); at != kept.end();) {
        if (std::find(list.begin(), list.end(), at->first) == list.end())
            at = kept.erase(at);
        else
            ++at;
    }
    if (std::find(list.begin(), list.end(), now) != list.end())
        kept.emplace(now, volumes);
}

bool VolumesAt(const CString16& id, UINT32 shown, std::vector<CString16>& volumes)
{
    volumes.clear();
    std::lock_guard<std::mutex> hold(s_Lock);
    auto list = s_Lists.find(Key(id));
    auto kept = s_Volumes.find(Key(id));
    if (list == s_Lists.end() || kept == s_Volumes.end())
        return false;
    for (UINT32 number : list->second) {
        if (!SameShown(number, shown))
            continue;
        auto found = kept->second.find(number);
        if (found == kept->second.end())
            return false;
        volumes = found->second;
        return true;
    }
    return false;
}

void Forget(const CString16& id)
{
    std::lock_guard<std::mutex> hold(s_Lock);
    s_Lists.erase(Key(id));
    s_Volumes.erase(Key(id));
}

UINT32 Highest(const CString16& id)
{
    std::lock_guard<std::mutex> hold(s_Lock);
    auto found = s_Highest.find(Key(id));
    return found == s_Highest.end() ? 0 : found->second;
}

}  // namespace Lineage
}  // namespace LVM_META
