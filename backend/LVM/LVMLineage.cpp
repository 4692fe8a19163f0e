// What pages were shown of each group, and from what a page may still act.
#include "LVM/LVMLineage.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace LVM_META {
namespace Lineage {

namespace {

// Enough for a long queue of one page; a page older than this reloads.
constexpr size_t kChain = 256;
// States served per group whose content is kept; an older one leaves its key ambiguous behind it,
// so that a later state served under that key is never taken for it.
constexpr size_t kServed = 64;

struct State {
    UINT32 Number = 0;
    std::u16string Content;
    bool operator==(const State& other) const { return Number == other.Number && Content == other.Content; }
};

struct Serving {
    State Shown;
    bool Ambiguous = false;
};

struct Group {
    std::vector<State> Chain;
    std::map<UINT16, Serving> Served;
    std::deque<UINT16> Order;  // keys with content kept, oldest first
    UINT32 Highest = 0;
};

std::mutex s_Lock;
std::map<std::u16string, Group> s_Groups;

// The page data carries the number in 16 bits.
UINT16 Key(UINT32 number) { return static_cast<UINT16>(number & 0xFFFFu); }

Group& Of(const CString16& id)
{
    const CHAR16* text = id;
    return s_Groups[text ? std::u16string(text) : std::u16string()];
}

// A key under which two states were served, or whose state is no longer kept, names neither.
void Blur(Serving& serving)
{
    serving.Ambiguous = true;
    serving.Shown = State{};
}

void Saw(Group& group, UINT32 number) { group.Highest = std::max(group.Highest, number); }

// The model's state ends the chain; a chain that ends elsewhere (the model took another reading
// since) starts again there.
void Follow(Group& group, const State& now)
{
    if (group.Chain.empty() || !(group.Chain.back() == now))
        group.Chain.assign(1, now);
}

}  // namespace

void Served(const CString16& id, UINT32 number, const std::u16string& content)
{
    if (id.Empty())
        return;
    std::lock_guard<std::mutex> hold(s_Lock);
    Group& group = Of(id);
    Saw(group, number);
    const State state{number, content};
    auto found = group.Served.find(Key(number));
    if (found != group.Served.end()) {
        // The first state served under a key stands; another one makes the key name neither.
        if (!found->second.Ambiguous && !(found->second.Shown == state))
            Blur(found->second);
        return;
    }
    group.Served.emplace(Key(number), Serving{state, false});
    group.Order.push_back(Key(number));
    if (group.Order.size() > kServed) {
        Blur(group.Served[group.Order.front()]);
        group.Order.pop_front();
    }
}

Verdict Check(const CString16& id, UINT32 now, const std::u16string& content, UINT32 shown)
{
    if (id.Empty())
        return Verdict::NotServed;
    std::lock_guard<std::mutex> hold(s_Lock);
    Group& group = Of(id);
    Saw(group, now);
    Follow(group, State{now, content});
    auto found = group.Served.find(Key(shown));
    if (found == group.Served.end())
        return Verdict::NotServed;
    const Serving& serving = found->second;
    if (serving.Ambiguous)
        return Verdict::Ambiguous;
    if (std::find(group.Chain.begin(), group.Chain.end(), serving.Shown) == group.Chain.end())
        return Verdict::Changed;
    return Verdict::Accepted;
}

bool ServedHolds(const CString16& id, UINT32 shown, const CString16& text)
{
    if (id.Empty() || text.Empty())
        return false;
    std::lock_guard<std::mutex> hold(s_Lock);
    const auto group = s_Groups.find(std::u16string(static_cast<const CHAR16*>(id)));
    if (group == s_Groups.end())
        return false;
    const auto found = group->second.Served.find(Key(shown));
    if (found == group->second.Served.end() || found->second.Ambiguous)
        return false;
    return found->second.Shown.Content.find(static_cast<const CHAR16*>(text)) != std::u16string::npos;
}

void Own(const CString16& id, UINT32 from, const std::u16string& fromContent, UINT32 to,
         const std::u16string& toContent)
{
    if (id.Empty())
        return;
    std::lock_guard<std::mutex> hold(s_Lock);
    Group& group = Of(id);
    Saw(group, to);
    const State after{to, toContent};
    // The model moved from elsewhere since the check: no older page reaches past that.
    if (group.Chain.empty() || !(group.Chain.back() == State{from, fromContent})) {
        group.Chain.assign(1, after);
        return;
    }
    if (group.Chain.back() == after)
        return;
    group.Chain.push_back(after);
    if (group.Chain.size() > kChain)
        group.Chain.erase(group.Chain.begin(),
                          group.Chain.begin() + static_cast<std::ptrdiff_t>(group.Chain.size() - kChain));
}

void Restart(const CString16& id, UINT32 now, const std::u16string& content)
{
    if (id.Empty())
        return;
    std::lock_guard<std::mutex> hold(s_Lock);
    Group& group = Of(id);
    Saw(group, now);
    group.Chain.assign(1, State{now, content});
}

void Forget(const CString16& id)
{
    std::lock_guard<std::mutex> hold(s_Lock);
    Of(id).Chain.clear();
}

UINT32 Highest(const CString16& id)
{
    std::lock_guard<std::mutex> hold(s_Lock);
    return Of(id).Highest;
}

}  // namespace Lineage
}  // namespace LVM_META
