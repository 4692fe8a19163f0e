// Defaults of the framework interfaces: the access operations, the node base and the service's name checks.
#include <algorithm>
#include <cstring>

#include "AccessObject.h"
#include "FileSystem.h"
#include "Log.h"

namespace FileSystem {

UINT32 IAccess::GetInformation(IFindHandle::_FILE_INFORMATION*) { return ORBK_ERR_NOT_SUPPORTED; }
UINT32 IAccess::Read(void*, UINT64, UINT32, UINT32*) { return ORBK_ERR_NOT_SUPPORTED; }
UINT32 IAccess::Write(void*, UINT64, UINT32, UINT32*) { return ORBK_ERR_NOT_SUPPORTED; }
UINT32 IAccess::DeviceCommand(UINT32, void*, UINT32, void*, INT32&) { return ORBK_ERR_NOT_SUPPORTED; }

// Stores the parent pointer as given, taking no reference on it here; the three times and the
// modify stamp start at zero and both share counts at zero.
IFileNode::IFileNode(IFileNode* parent, const CString16& name, _FILE_ATTRIBUTE attributes)
    : m_CreateTime{0, 0}, m_ModifyTime{0, 0}, m_AccessTime{0, 0}, m_dwModifyStamp(0), m_iReadShare(0), m_iWriteShare(0),
      m_pParent(parent), m_sName(name), m_Attributes(attributes)
{
}

IFileNode::~IFileNode()
{
    // Clearing the name and the handle list here only drops what the node holds; it does not close
    // or release the handles themselves.
    m_sName.Clear();
    m_Handles.clear();
}

UINT32 IFileNode::Reference() { return IObject::Reference(); }

UINT32 IFileNode::Release()
{
    // A chain: the ancestors first, then this node.
    IFileNode* parent = m_pParent;
    // The parent's Release does the same in turn, so one Release of a node gives back one
    // reference on every ancestor up to the root. This is why a path walk keeps, rather than
    // releases, the references of the nodes it passes.
    if (parent)
        parent->Release();
    // Close is called on every Release, not only on the one that drops the last reference.
    Close();
    return IObject::Release();
}

// Drops only this node's own reference and leaves the ancestors untouched, for a node whose parent
// link no longer matches the references held.
UINT32 IFileNode::ReleaseSelf() { return IObject::Release(); }

UINT32 IFileNode::GetModifyStamp() { return m_dwModifyStamp.load(); }
// fetch_add returns the value before the step, so adding one reports the new stamp: from 4 the
// call returns 5, and from 0xFFFFFFFF both wrap to 0.
UINT32 IFileNode::StepModifyStamp() { return m_dwModifyStamp.fetch_add(1) + 1; }

void IFileNode::SetCreateTime(const _FILETIME* time)
{
    // A null time is ignored and the stored value stays.
    if (time)
        m_CreateTime = *time;
}
void IFileNode::SetModifyTime(const _FILETIME* time)
{
    if (time)
        m_ModifyTime = *time;
}
void IFileNode::SetAccessTime(const _FILETIME* time)
{
    if (time)
        m_AccessTime = *time;
}
void IFileNode::GetCreateTime(_FILETIME* time)
{
    // With a null output the getter writes nothing.
    if (time)
        *time = m_CreateTime;
}
void IFileNode::GetModifyTime(_FILETIME* time)
{
    if (time)
        *time = m_ModifyTime;
}
void IFileNode::GetAccessTime(_FILETIME* time)
{
    if (time)
        *time = m_AccessTime;
}

// The base node reports size 0 and refuses resizing; nodes with data supply their own.
UINT64 IFileNode::GetSize() { return 0; }
UINT32 IFileNode::SetSize(UINT64) { return ORBK_ERR_NOT_SUPPORTED; }

// Runs one operation on a fresh enumerator over node and ends the enumerator.
template <typename Operation> static UINT32 WithEnumerator(IFileNode* node, Operation operation)
{
    IEnumerator* enumerator = nullptr;
    // When no enumerator can be had, its error is returned as-is and the operation never runs.
    UINT32 result = node->GetEnumerator(&enumerator);
    if (result != 0)
        return result;
    result = operation(enumerator);
    // The enumerator is released whatever the operation returned, so the operation must not keep
    // it.
    enumerator->Release();
    return result;
}

UINT32 IFileNode::InsertChild(IFileNode* child, CString16& name)
{
    return WithEnumerator(this, [&](IEnumerator* enumerator) { return enumerator->InsertChild(child, name); });
}

UINT32 IFileNode::FindChild(const CHAR16* name, IEnumerator** enumerator, IFileNode** child, int exact)
{
    // Cleared first so that a caller never sees a stale enumerator on failure.
    if (enumerator)
        *enumerator = nullptr;
    IEnumerator* found = nullptr;
    UINT32 result = GetEnumerator(&found);
    if (result != 0)
        return result;
    result = found->GetChild(name, child, exact);
    // The enumerator is handed out only when the lookup succeeded and the caller asked for it; in
    // every other case it is released here. The caller who receives it must release it. The child
    // output holds whatever GetChild left in it.
    if (result != 0 || !enumerator) {
        found->Release();
        return result;
    }
    *enumerator = found;
    return 0;
}

UINT32 IFileNode::RenameChild(IFileNode* child, const CHAR16* name)
{
    return WithEnumerator(this, [&](IEnumerator* enumerator) { return enumerator->RenameChild(child, name); });
}

_FILE_ATTRIBUTE IFileNode::GetAttributes() { return m_Attributes; }

void IFileNode::SetAttribute(_FILE_ATTRIBUTE flags, int set)
{
    // A nonzero set ORs the flags in and zero masks them out: with attributes 0x1, setting 0x2
    // gives 0x3, and then clearing 0x1 gives 0x2.
    if (set)
        m_Attributes = static_cast<_FILE_ATTRIBUTE>(m_Attributes | flags);
    else
        m_Attributes = static_cast<_FILE_ATTRIBUTE>(m_Attributes & ~flags);
}

INT32 IFileNode::GetReadShareCount() { return m_iReadShare; }
INT32 IFileNode::GetWriteShareCount() { return m_iWriteShare; }
// A nonzero up adds one and zero subtracts one.
void IFileNode::FixupReadShareCount(int up) { m_iReadShare += up ? 1 : -1; }
void IFileNode::FixupWriteShareCount(int up) { m_iWriteShare += up ? 1 : -1; }

int IFileNode::HasChildren()
{
    IEnumerator* enumerator = nullptr;
    IFileNode* child = nullptr;
    // A prefix lookup of the empty name positions on the first child and adds no reference.
    UINT32 result = FindChild(u"", &enumerator, &child, 0);
    // FindChild hands out the enumerator only on success, so a non-null one is released. The
    // result alone decides the answer: 1 when a first child was found.
    if (enumerator)
        enumerator->Release();
    return result == 0 ? 1 : 0;
}

void IFileNode::AddHandleLocked(IFileHandle* handle)
{
    // Takes no lock itself, unlike HasHandles and GetHandleCount. A handle already listed is not
    // added twice, so each handle appears at most once.
    if (std::find(m_Handles.begin(), m_Handles.end(), handle) == m_Handles.end())
        m_Handles.push_back(handle);
}

void IFileNode::RemoveHandleLocked(IFileHandle* handle)
{
    auto it = std::find(m_Handles.begin(), m_Handles.end(), handle);
    // Only the first match is erased, which is all of them given the no-duplicate rule above. An
    // absent handle is a no-op.
    if (it != m_Handles.end())
        m_Handles.erase(it);
}

bool IFileNode::HasHandles()
{
    // The lock keeps the read consistent with concurrent adds and removes. The answer can change
    // as soon as the lock is released.
    m_HandleLock.Acquire();
    bool has = !m_Handles.empty();
    m_HandleLock.Release();
    return has;
}

UINT64 IFileNode::GetHandleCount()
{
    m_HandleLock.Acquire();
    UINT64 count = m_Handles.size();
    m_HandleLock.Release();
    return count;
}

const CHAR16* const IFileSystemService::m_sForbiddenName = u":><|*?";
const CHAR16* const IFileSystemService::m_sWildcards = u"*?";

// Returns 1 when text holds none of the characters in set, and 0 as soon as one matches or when
// either pointer is null. For example, "a*b" against "*?" gives 0 at '*'. Empty text gives 1.
int IFileSystemService::CheckStrings(const CHAR16* text, const CHAR16* set)
{
    if (!text || !set)
        return 0;
    for (const CHAR16* p = text; *p; ++p) {
        for (const CHAR16* s = set; *s; ++s) {
            if (*p == *s)
                return 0;
        }
    }
    return 1;
}

// '/' is not in the forbidden set, so a whole path passes as long as none of its components holds
// one of those characters.
int IFileSystemService::CheckValidFileName(const CHAR16* name) { return CheckStrings(name, m_sForbiddenName); }
int IFileSystemService::CheckWildcards(const CHAR16* name) { return CheckStrings(name, m_sWildcards); }

}  // namespace FileSystem

// Succeeds only when output is non-null and outLength is non-negative and at least needed.
// Otherwise the required size is written into the first four bytes when there is room. For
// example, needed 16 with outLength 8 stores 16 and returns the too-small error. A negative or
// sub-4 length writes nothing.
UINT32 DeviceCheckOutput(void* output, INT32 outLength, UINT32 needed)
{
    if (output && outLength >= 0 && static_cast<UINT32>(outLength) >= needed)
        return 0;
    if (output && outLength >= 4)
        std::memcpy(output, &needed, sizeof(needed));
    return ORBK_ERR_BUFFER_TOO_SMALL;
}
