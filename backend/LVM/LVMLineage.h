// What pages were shown of each group, and from what a page may still act. A group is known by its
// id, and its state by its sequence number together with its content (the form copies are compared
// by): lvm2 can write one number over other content, so a number alone names nothing.
//  - Served: the page data showed the group in a state. Recorded when the page data is built, never
//    at a request. A page names the state by the number's low 16 bits; a key under which two
//    different states were served names neither. What volumes a page was shown is not kept here: a
//    restore names them itself (it must hold across a restart).
//  - The chain: the state the model took from the disks as they were, followed only by the states
//    our own tools moved it to, each read back whole. A request acts only when the state its page
//    was served is in the chain ending at the model's state now.
// Kept for the process, so that a restart of the back end (a page-data rebuild) keeps them.
#pragma once

#include <string>

#include "String16.h"
#include "Types.h"

namespace LVM_META {
namespace Lineage {

// The page data showed the group (id) at number, with content.
void Served(const CString16& id, UINT32 number, const std::u16string& content);

enum class Verdict {
    Accepted,   // the served state is the model's, or the model reached it by our own tools alone
    NotServed,  // no page was shown the group under that number (or what was shown is no longer known)
    Ambiguous,  // pages were shown different states under that number
    Changed,    // the group changed since, by someone else
};

// Whether a page that names shown (its low 16 bits count) may act on the group while the model holds
// it at now with content.
Verdict Check(const CString16& id, UINT32 now, const std::u16string& content, UINT32 shown);

// Whether the state served of the group (id) under shown (its low 16 bits count) holds text, such
// as a member's id: what a page that names shown was shown of it. False where that is not known
// (never served, no longer kept, or two states served under the key).
bool ServedHolds(const CString16& id, UINT32 shown, const CString16& text);

// Our own tools moved the group from the state the check before them found to the one read back.
void Own(const CString16& id, UINT32 from, const std::u16string& fromContent, UINT32 to,
         const std::u16string& toContent);

// The model took the group as read (a change not all ours): older states are left behind.
void Restart(const CString16& id, UINT32 now, const std::u16string& content);

// The group is gone: its chain ends. What pages were shown of it is kept.
void Forget(const CString16& id);

// The highest number the group of this id has been seen or shown with in this process, 0 when
// never; kept past Forget, so that a group restored from an older backup never takes a number a
// page showed.
UINT32 Highest(const CString16& id);

}  // namespace Lineage
}  // namespace LVM_META
