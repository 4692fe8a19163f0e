// CObjectNode: one node of the object tree, with its sorted child list and its attached object.
#include <cstring>

#include "DeviceCommands.h"
#include "Log.h"
#include "ObjectTree.h"

using namespace FileSystem;

// Source tag passed to every log call in this file.
static const char s_szSource[] = "ObjectTree";

// A new node starts unlinked, with no siblings, children or attached object; InsertChild links it.
CObjectNode::CObjectNode(IFileNode* parent, const CString16& name, _FILE_ATTRIBUTE attributes)
    : IFileNode(parent, name, attributes), m_pNext(nullptr), m_pPrevious(nullptr), m_pFirstChild(nullptr),
      m_pObject(nullptr), m_bLinked(false)
{
}

CObjectNode::~CObjectNode() {}

// Refuses to free a node that still has children. Otherwise it unlinks the node from a CObjectNode
// parent, if it is linked, and deletes it. A parent of any other type is left untouched.
void CObjectNode::Destroy()
{
    if (m_pFirstChild) {
        // Freeing it would leave its children with a dangling parent; keep it.
        LogAssert(s_szSource, 229);
        return;
    }
    CObjectNode* parent = dynamic_cast<CObjectNode*>(m_pParent);
    if (m_bLinked && parent)
        parent->Remove(this);
    delete this;
}

UINT32 CObjectNode::Open(UINT32, UINT32, void*, UINT32) { return 0; }
UINT32 CObjectNode::Close() { return 0; }

// Logs and reports size 0, as SetSize logs and reports success without storing anything.
UINT64 CObjectNode::GetSize()
{
    LogUnhandled(s_szSource, 97);
    return 0;
}

UINT32 CObjectNode::SetSize(UINT64)
{
    LogUnhandled(s_szSource, 102);
    return 0;
}

_FILE_ATTRIBUTE CObjectNode::GetAttributes() { return m_Attributes; }

// Rejects a null child, any child that is not a CObjectNode, the node itself, and a node already
// linked anywhere. Duplicate names are allowed. Stepping the modify stamp makes enumerators of
// this node find their entry again by name on their next GetNext.
UINT32 CObjectNode::InsertChild(IFileNode* child, CString16& name)
{
    CObjectNode* node = dynamic_cast<CObjectNode*>(child);
    if (!node || node == this || node->m_bLinked)
        return ORBK_ERR_INVALID_PARAMETER;
    node->m_sName = name;
    // After the last child whose name is not greater, so equal names keep their insertion order.
    CObjectNode* after = nullptr;
    // For children "a", "b", "b", "c", inserting "b" stops the walk at "c", so the new node goes
    // after the second "b". A name smaller than every child leaves after null and goes to the
    // head.
    for (CObjectNode* p = m_pFirstChild; p && p->m_sName.Compare(name) <= 0; p = p->m_pNext)
        after = p;
    if (after)
        Insert(after, node);
    else
        InsertToHeader(node);
    node->m_pParent = this;
    node->m_bLinked = true;
    StepModifyStamp();
    return 0;
}

void CObjectNode::InsertToHeader(CObjectNode* node)
{
    node->m_pPrevious = nullptr;
    node->m_pNext = m_pFirstChild;
    if (m_pFirstChild)
        m_pFirstChild->m_pPrevious = node;
    m_pFirstChild = node;
}

void CObjectNode::Insert(CObjectNode* after, CObjectNode* node)
{
    node->m_pPrevious = after;
    node->m_pNext = after->m_pNext;
    if (after->m_pNext)
        after->m_pNext->m_pPrevious = node;
    after->m_pNext = node;
}

// Returns 1 after unlinking, and 0 when node is null, is not this node's child, or is already
// unlinked. m_pParent is left pointing here.
int CObjectNode::Remove(CObjectNode* node)
{
    if (!node || node->m_pParent != this || !node->m_bLinked)
        return 0;
    if (node->m_pPrevious)
        node->m_pPrevious->m_pNext = node->m_pNext;
    else
        m_pFirstChild = node->m_pNext;
    if (node->m_pNext)
        node->m_pNext->m_pPrevious = node->m_pPrevious;
    node->m_pNext = nullptr;
    node->m_pPrevious = nullptr;
    node->m_bLinked = false;
    return 1;
}

// The caller owns the enumerator and ends it with its Release.
UINT32 CObjectNode::GetEnumerator(IEnumerator** enumerator)
{
    if (!enumerator)
        return ORBK_ERR_INVALID_PARAMETER;
    *enumerator = new CObjectEnumerator(this);
    return *enumerator ? 0u : static_cast<UINT32>(ORBK_ERR_NO_MEMORY);
}

int CObjectNode::HasChildren() { return m_pFirstChild ? 1 : 0; }

// Swaps in the new object atomically and returns the one it replaces.
IAccessObject* CObjectNode::SetNode(IAccessObject* object) { return m_pObject.exchange(object); }

// Attach and query are handled here; every other code goes to the attached object, or fails with
// ORBK_ERR_NOT_SUPPORTED when none is attached. Attaching null detaches. The query copies out the
// pointer without taking a reference.
UINT32 CObjectNode::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    if (code == CMD_NODE_ATTACH_OBJECT) {
        if (!input || inputLength < sizeof(IAccessObject*) || !DeviceInputConsistent(input, inputLength))
            return ORBK_ERR_INVALID_PARAMETER;
        // Attach writes nothing to output but still requires room for a pointer. When that room is
        // missing, the needed size goes into the first four bytes if there are at least four.
        if (outLength < static_cast<INT32>(sizeof(IAccessObject*))) {
            if (output && outLength >= 4) {
                UINT32 needed = sizeof(IAccessObject*);
                std::memcpy(output, &needed, sizeof(needed));
            }
            return ORBK_ERR_BUFFER_TOO_SMALL;
        }
        IAccessObject* object = nullptr;
        // The pointer is copied byte by byte because input need not be aligned.
        std::memcpy(&object, input, sizeof(object));
        SetNode(object);
        return 0;
    }
    if (code == CMD_NODE_QUERY_OBJECT) {
        UINT32 result = DeviceCheckOutput(output, outLength, sizeof(IAccessObject*));
        if (result != 0)
            return result;
        IAccessObject* object = m_pObject.load();
        std::memcpy(output, &object, sizeof(object));
        return 0;
    }
    IAccessObject* object = m_pObject.load();
    if (!object)
        return ORBK_ERR_NOT_SUPPORTED;
    return object->DeviceCommand(code, input, inputLength, output, outLength);
}
