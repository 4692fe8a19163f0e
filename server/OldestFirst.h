// A list of one address's entries, oldest first, linked through the entries' own Older and Newer
// members and held by the address's Oldest and Newest: no allocation while counting.
#pragma once

namespace OldestFirst {

template <class List, class Entry>
void Append(List& list, Entry& entry)
{
    entry.Older = list.Newest;
    entry.Newer = nullptr;
    (list.Newest ? list.Newest->Newer : list.Oldest) = &entry;
    list.Newest = &entry;
}

template <class List, class Entry>
void Unlink(List& list, Entry& entry)
{
    (entry.Older ? entry.Older->Newer : list.Oldest) = entry.Newer;
    (entry.Newer ? entry.Newer->Older : list.Newest) = entry.Older;
    entry.Older = entry.Newer = nullptr;
}

}  // namespace OldestFirst
