// CObjectFileSystemService: the "ObjectTree" service that creates and disposes of tree nodes.
#include "Log.h"
#include "ObjectTree.h"
#include "TimeConvert.h"

using namespace FileSystem;

CObjectFileSystemService::CObjectFileSystemService() : m_pRoot(new CObjectNode(nullptr, CString16(u""), 0)) {}

// Children first, so that each node is childless when its last reference goes. A node that
// somebody still holds survives (with its ancestors, which the holder's chain covers).
static void TearDown(CObjectNode* node)
{
    while (CObjectNode* child = node->GetFirstChild()) {
        TearDown(child);
        node->Remove(child);
        child->ReleaseSelf();
    }
}

CObjectFileSystemService::~CObjectFileSystemService()
{
    if (m_pRoot) {
        TearDown(m_pRoot);
        m_pRoot->ReleaseSelf();
        m_pRoot = nullptr;
    }
}

UINT32 CObjectFileSystemService::CaseHandle(CString16&) { return 0; }

UINT32 CObjectFileSystemService::GetFileSystemName(CString16& name)
{
    name = u"ObjectTree";
    return 0;
}

UINT32 CObjectFileSystemService::GetVolumeName(CString16& name)
{
    name = u"ObjectTree";
    return 0;
}

UINT32 CObjectFileSystemService::GetInformation(IFileSystem::_INFORMATION*)
{
    LogUnhandled("ObjectTree", 362);
    return 0;
}

UINT32 CObjectFileSystemService::CreateFileNode(IFileNode* parent, CString16& name, _FILE_ATTRIBUTE attributes,
                                                IEnumerator** enumerator, IFileNode** child)
{
    if (enumerator)
        *enumerator = nullptr;
    if (child)
        *child = nullptr;
    if (!dynamic_cast<CObjectNode*>(parent))
        return ORBK_ERR_INVALID_PARAMETER;
    CObjectNode* node = new CObjectNode(parent, name, attributes);
    if (!node)
        return ORBK_ERR_NO_MEMORY;
    _FILETIME now;
    GetBinaryTime(&now);
    node->SetAccessTime(&now);
    node->SetModifyTime(&now);
    node->SetCreateTime(&now);
    UINT32 result = parent->InsertChild(node, name);
    if (result != 0) {
        delete node;
        return result;
    }
    // The caller's hold on the parent keeps any other node of this name out, so the lookup
    // finds the new node; it comes back with a second reference, the caller's.
    return parent->FindChild(name, enumerator, child, 1);
}

UINT32 CObjectFileSystemService::DeleteFileNode(IFileNode* node)
{
    if (node)
        node->ReleaseSelf();
    return 0;
}

IFileNode* CObjectFileSystemService::GetRootNode()
{
    m_Lock.Acquire();
    CObjectNode* root = m_pRoot;
    if (root)
        root->Reference();
    m_Lock.Release();
    return root;
}
