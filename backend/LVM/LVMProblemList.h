// _PROBLEM_LIST: the common base of the LVM model records, with the links between them.
#pragma once

#include <vector>

#include "Types.h"

namespace LVM_META {

enum : UINT32 {
    OBJECT_VOLUME_GROUP = 1,
    OBJECT_LOGICAL_VOLUME = 2,
    OBJECT_PHYSICAL_VOLUME = 3,
    OBJECT_SEGMENT = 4,
};

struct _PROBLEM_LIST {
    // What this record is built on, and who uses it. A link is always two-way: U's Depends names
    // O exactly when O's Dependants names U.
    std::vector<_PROBLEM_LIST*> Depends;
    std::vector<_PROBLEM_LIST*> Dependants;
    // Records of another metadata copy that disagree with this one (configurations, for a
    // volume group); filled by the consistency check and never read back by the model.
    std::vector<void*> Conflicts;
    UINT32 ObjectType;
    UINT32 ProblemFlags;

    explicit _PROBLEM_LIST(UINT32 type = 0);
    // A copy starts unlinked: links belong to the record they were made for.
    _PROBLEM_LIST(const _PROBLEM_LIST& other);
    _PROBLEM_LIST& operator=(const _PROBLEM_LIST& other);
    // Removes every link and every conflict entry that names this record, so no record is left
    // pointing at it.
    virtual ~_PROBLEM_LIST();

    // U (this) uses O: each is appended to the other's list unless already there.
    void Link(_PROBLEM_LIST* object);
    // Removes the first occurrence of each; false when either entry was missing.
    bool Unlink(_PROBLEM_LIST* object);
    // Appends an entry to Conflicts unless already there. The holder is recorded so that the
    // entry goes when the named record (or, for a configuration, its group) goes.
    void AddConflict(void* entry, _PROBLEM_LIST* named);
    // Drops every link of this record (both directions) and the conflict entries naming it.
    void DetachAll();
    // The value that names this record in a Conflicts list (the configuration, for a group).
    void* m_pConflictIdentity;

private:
    std::vector<_PROBLEM_LIST*> m_ConflictHolders;
};

// Removes the first occurrence of an entry; false when it is not there.
template <typename T> bool EraseFirst(std::vector<T>& list, T entry)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == entry) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

template <typename T> bool Contains(const std::vector<T>& list, T entry)
{
    for (const T& item : list) {
        if (item == entry)
            return true;
    }
    return false;
}

}  // namespace LVM_META
