/*
 * Keeps the two-way links between model records, and the conflict entries naming them, so that
 * removing a record leaves no pointer to it. Link and Unlink edit both sides together, and
 * AddConflict records the holder on both records. DetachAll, run by assignment and by the
 * destructor, walks all three lists and erases this record from each partner.
 */
#include "LVMProblemList.h"

namespace LVM_META {

// The conflict identity defaults to the record's own address.
_PROBLEM_LIST::_PROBLEM_LIST(UINT32 type) : ObjectType(type), ProblemFlags(0), m_pConflictIdentity(this) {}

// The identity points at the new record, not at the source's identity.
_PROBLEM_LIST::_PROBLEM_LIST(const _PROBLEM_LIST& other)
    : ObjectType(other.ObjectType), ProblemFlags(other.ProblemFlags), m_pConflictIdentity(this)
{
}

_PROBLEM_LIST& _PROBLEM_LIST::operator=(const _PROBLEM_LIST& other)
{
    if (this != &other) {
        // The target's own links are dropped first, so it ends unlinked like a copy while taking
        // over type and flags.
        DetachAll();
        ObjectType = other.ObjectType;
        ProblemFlags = other.ProblemFlags;
    }
    return *this;
}

_PROBLEM_LIST::~_PROBLEM_LIST() { DetachAll(); }

void _PROBLEM_LIST::Link(_PROBLEM_LIST* object)
{
    if (object == nullptr)
        return;
    if (!Contains(Depends, object))
        Depends.push_back(object);
    if (!Contains(object->Dependants, this))
        object->Dependants.push_back(this);
}

bool _PROBLEM_LIST::Unlink(_PROBLEM_LIST* object)
{
    if (object == nullptr)
        return false;
    // Both erasures run even when the first fails, so a one-sided link is still removed.
    bool a = EraseFirst(Depends, object);
    bool b = EraseFirst(object->Dependants, this);
    return a && b;
}

void _PROBLEM_LIST::AddConflict(void* entry, _PROBLEM_LIST* named)
{
    if (Contains(Conflicts, entry))
        return;
    Conflicts.push_back(entry);
    if (named != nullptr && named != this && !Contains(named->m_ConflictHolders, this))
        named->m_ConflictHolders.push_back(this);
    // A record that names itself ends up on its own holder list once, through this test.
    if (named != nullptr && !Contains(m_ConflictHolders, named))
        m_ConflictHolders.push_back(named);
}

void _PROBLEM_LIST::DetachAll()
{
    while (!Depends.empty()) {
        _PROBLEM_LIST* object = Depends.back();
        Depends.pop_back();
        // Erased in a loop so that duplicate back-entries are all cleared.
        while (EraseFirst(object->Dependants, this)) {
        }
    }
    while (!Dependants.empty()) {
        _PROBLEM_LIST* user = Dependants.back();
        Dependants.pop_back();
        while (EraseFirst(user->Depends, this)) {
        }
    }
    // Holders are kept in both directions, so either side's end clears the other's entries.
    while (!m_ConflictHolders.empty()) {
        _PROBLEM_LIST* holder = m_ConflictHolders.back();
        m_ConflictHolders.pop_back();
        // Each holder loses the entries naming this record, and this record loses the entries
        // naming the holder.
        while (EraseFirst(holder->Conflicts, m_pConflictIdentity)) {
        }
        while (EraseFirst(Conflicts, holder->m_pConflictIdentity)) {
        }
        while (EraseFirst(holder->m_ConflictHolders, this)) {
        }
    }
    // Entries that have no recorded holder are dropped too.
    Conflicts.clear();
}

}  // namespace LVM_META
