// CObjectEnumerator: lookup and stepping over one object-tree node's children.
#include <cstring>

#include "Log.h"
#include "ObjectTree.h"

using namespace FileSystem;

CObjectEnumerator::CObjectEnumerator(CObjectNode* node)
    : m_pNode(node), m_pCurrent(nullptr), m_sCurrentName(u""), m_dwStamp(0)
{
}

void CObjectEnumerator::Release() { delete this; }

// Walks the children in list order and stops at the first match. With exact set, a child matches
// only if its name has the same length and the same UTF-16 units. Otherwise it matches if its name
// starts with the given name. For children "ab" then "abc", Locate("ab", 0) settles on "ab". A hit
// sets the current entry and its name and returns 0. A miss clears both and returns
// ORBK_ERR_NOT_FOUND. GetChild and GetNext call it only while holding m_Lock.
UINT32 CObjectEnumerator::Locate(const CHAR16* name, int exact)
{
    // A null name is searched as the empty name: an exact lookup then needs an empty-named child,
    // and a prefix lookup takes the first child.
    if (!name)
        name = u"";
    int length = CString16::GetCount(name);
    for (CObjectNode* child = m_pNode->GetFirstChild(); child; child = child->GetNextSibling()) {
        const CString16& childName = child->GetNodeName();
        int childLength = childName.Count();
        bool match;
        // The length counts UTF-16 units, so memcmp compares twice that many bytes.
        if (exact)
            match = childLength == length && (length == 0 || std::memcmp(childName.m_pData, name, length * 2) == 0);
        else
            match = childLength >= length && (length == 0 || std::memcmp(childName.m_pData, name, length * 2) == 0);
        if (match) {
            m_pCurrent = child;
            m_sCurrentName = childName;
            return 0;
        }
    }
    m_pCurrent = nullptr;
    m_sCurrentName = u"";
    return ORBK_ERR_NOT_FOUND;
}

// Positions the enumerator on the found child so that a later GetNext carries on after it.
UINT32 CObjectEnumerator::GetChild(const CHAR16* name, IFileNode** child, int exact)
{
    if (child)
        *child = nullptr;
    m_Lock.Acquire();
    // The stamp is taken before the lookup, under the same lock, so it describes the list that the
    // position was found in.
    m_dwStamp = m_pNode->GetModifyStamp();
    UINT32 result = Locate(name, exact);
    CObjectNode* found = m_pCurrent;
    m_Lock.Release();
    if (result != 0)
        return result;
    // An exact match goes to the caller with a reference; a prefix match without one.
    if (exact)
        found->Reference();
    if (child)
        *child = found;
    return 0;
}

// Steps to the sibling after the current entry and hands it out without taking a reference. It
// returns ORBK_ERR_NOT_FOUND when the enumerator was never positioned, after the last child, or
// when the current name is gone from a changed list.
UINT32 CObjectEnumerator::GetNext(IFileNode** child)
{
    if (child)
        *child = nullptr;
    m_Lock.Acquire();
    UINT32 stamp = m_pNode->GetModifyStamp();
    if (stamp != m_dwStamp) {
        // The child list moved: find the current entry again by name (no reference taken).
        CString16 current(m_sCurrentName);
        m_dwStamp = stamp;
        UINT32 result = Locate(current, 1);
        if (result != 0) {
            m_Lock.Release();
            return result;
        }
        // Reached only when the current name was found again in the changed list; the walk then
        // continues from that entry.
        LogUnhandled("BaseMethod", 802);
    }
    if (!m_pCurrent) {
        m_Lock.Release();
        return ORBK_ERR_NOT_FOUND;
    }
    m_pCurrent = m_pCurrent->GetNextSibling();
    if (!m_pCurrent) {
        m_sCurrentName = u"";
        m_Lock.Release();
        return ORBK_ERR_NOT_FOUND;
    }
    m_sCurrentName = m_pCurrent->GetNodeName();
    if (child)
        *child = m_pCurrent;
    m_Lock.Release();
    return 0;
}

// Hands out the enumerated node itself, with no reference taken.
UINT32 CObjectEnumerator::GetObject(IFileNode** node)
{
    if (!node)
        return ORBK_ERR_INVALID_PARAMETER;
    *node = m_pNode;
    return 0;
}

UINT32 CObjectEnumerator::InsertChild(IFileNode* child, CString16& name) { return m_pNode->InsertChild(child, name); }

UINT32 CObjectEnumerator::RemoveChild(IFileNode* child)
{
    if (m_pNode->Remove(dynamic_cast<CObjectNode*>(child)))
        return 0;
    LogUnhandled("BaseMethod", 835);
    return ORBK_ERR_INTERNAL;
}

// The exclusive hold spans the removal, the rename and the reinsertion. If RemoveChild fails, the
// child keeps its old name.
UINT32 CObjectEnumerator::RenameChild(IFileNode* child, const CHAR16* name)
{
    if (!child || !name)
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 newName(name);
    m_pNode->AcquireExclusive();
    // Out and in again, so that the list stays sorted.
    UINT32 result = RemoveChild(child);
    if (result == 0) {
        child->SetNodeName(newName);
        result = InsertChild(child, newName);
    }
    m_pNode->ReleaseExclusive();
    return result;
}

UINT32 CObjectEnumerator::GetCurrentEntryName(CString16& name)
{
    m_Lock.Acquire();
    name = m_sCurrentName;
    m_Lock.Release();
    return 0;
}

// The name comes from the enumerator's current entry, not from node. It is cut to 259 units and
// zero-terminated at that count, so Name must hold 260 units. A 300-unit name gives 259 units with
// a zero at index 259.
UINT32 CObjectEnumerator::GetCurrentEntryInformation(IFileNode* node, IFindHandle::_FILE_INFORMATION* info)
{
    if (!node || !info) {
        LogAssert("ObjectTree", 32);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    std::memset(info, 0, sizeof(*info));
    // Only bits 0 to 13 of the node's attributes are passed on.
    info->Attributes = static_cast<UINT16>(node->GetAttributes() & 0x3FFF);
    _FILETIME time;
    node->GetCreateTime(&time);
    info->CreationTime = time;
    node->GetAccessTime(&time);
    info->LastAccessTime = time;
    node->GetModifyTime(&time);
    info->LastWriteTime = time;
    m_Lock.Acquire();
    int count = m_sCurrentName.Count();
    if (count > 259)
        count = 259;
    if (count > 0)
        std::memcpy(info->Name, m_sCurrentName.m_pData, count * sizeof(CHAR16));
    info->Name[count] = 0;
    m_Lock.Release();
    return 0;
}

void CObjectEnumerator::ReleaseChild(IObject*) {}
