// CFileSystem: turns paths into node operations.
#include "FileSystemBase.h"

#include "FileHandle.h"
#include "Log.h"

using namespace FileSystem;

// Source tag passed to the log calls in this file.
static const char s_szSource[] = "BaseMethod";

// Gives back the references of a walk that found (or created) child below parent, or found
// nothing: the child's chain covers the parent's, so exactly one of them is released.
static void ReleaseWalk(IFileNode* child, IFileNode* parent)
{
    // The parent must be non-null whenever the child is null.
    if (child)
        child->Release();
    else
        parent->Release();
}

CFileSystem::CFileSystem(IFileSystemService* service) : m_pService(service) {}

CFileSystem::~CFileSystem()
{
    // The service is owned: it is deleted with the file system that was built over it.
    delete m_pService;
    m_pService = nullptr;
}

UINT32 CFileSystem::GetParentNode(const CHAR16* path, IFileNode** parent, CString16& name)
{
    if (parent)
        *parent = nullptr;
    // Paths must be absolute.
    if (!parent || !path || path[0] != u'/' || !m_pService)
        return ORBK_ERR_INVALID_PARAMETER;

    int length = CString16::GetCount(path);
    int last = length - 1;
    // Scans back to the last '/', which always exists because path[0] is one.
    while (path[last] != u'/')
        --last;
    // The name is the text after the last '/'. For "/a/b/c" (length 6, last 4), the name is "c"
    // with one character. A trailing "/" gives an empty name.
    name = CString16(length - last, path + last + 1, length - last - 1);

    IFileNode* current = m_pService->GetRootNode();
    // From here the root is treated as held: a failed step below releases it through the chain.
    if (!current)
        return ORBK_ERR_NOT_FOUND;

    // Components between the leading "/" and the last one; an empty component ends the walk.
    int start = 1;
    while (start <= last) {
        int end = start;
        while (path[end] != u'/')
            ++end;
        // An empty component, as in "/a//b", ends the walk at the node reached so far ("a"), while
        // the name is still taken after the last '/' ("b").
        if (end == start)
            break;
        CString16 component(end - start + 1, path + start, end - start);
        IEnumerator* enumerator = nullptr;
        IFileNode* child = nullptr;
        // The shared lock covers only the lookup; the node is not held locked between steps.
        current->AcquireShared();
        UINT32 result = current->FindChild(component, &enumerator, &child, 1);
        current->ReleaseShared();
        if (result != 0) {
            // Releasing the current node gives back the whole chain to the root, because of how
            // Release walks the ancestors.
            current->Release();
            return result;
        }
        // Only the child is kept from each step. For "/x" the loop does not run and the root
        // itself is returned.
        enumerator->Release();
        // The child's reference joins the chain; the previous node is not released.
        current = child;
        start = end + 1;
    }
    *parent = current;
    return 0;
}

UINT32 CFileSystem::CreateFile(const CHAR16* path, _FILE_ATTRIBUTE attributes, _METHOD method, UINT32 access,
                               UINT32 share, void*, UINT32, IFileHandle** handle)
{
    if (handle)
        *handle = nullptr;
    // The whole path is checked, so a forbidden character in any component is rejected before any
    // node is touched.
    if (!handle || !m_pService || !m_pService->CheckValidFileName(path))
        return ORBK_ERR_INVALID_PARAMETER;

    IFileNode* parent = nullptr;
    CString16 name;
    UINT32 result = GetParentNode(path, &parent, name);
    if (result != 0)
        return result;

    IEnumerator* enumerator = nullptr;
    IFileNode* child = nullptr;
    IFileHandle* opened = nullptr;
    bool create = false;

    // The exclusive lock spans the lookup, any creation, the open and the handle creation, so no
    // other create or delete in this directory can come between them.
    parent->AcquireExclusive();
    switch (method) {
    case METHOD_CREATE_NEW:
        result = parent->FindChild(name, &enumerator, &child, 1);
        // When the name exists, the child and enumerator found are kept so that the cleanup below
        // releases them. Errors other than not-found pass through unchanged.
        if (result == 0)
            result = ORBK_ERR_EXISTS;
        else if (result == ORBK_ERR_NOT_FOUND)
            create = true;
        break;
    case METHOD_OPEN_ALWAYS:
        result = parent->FindChild(name, &enumerator, &child, 1);
        if (result == ORBK_ERR_NOT_FOUND)
            create = true;
        break;
    case METHOD_OPEN_EXISTING:
        result = parent->FindChild(name, &enumerator, &child, 1);
        break;
    case METHOD_TRUNCATE_EXISTING:
        LogUnhandled(s_szSource, __LINE__);
        result = ORBK_ERR_NOT_SUPPORTED;
        break;
    default:
        result = ORBK_ERR_NOT_SUPPORTED;
        break;
    }

    if (create) {
        // Clears what the failed lookup may have left, because CreateFileNode fills both outputs
        // afresh.
        enumerator = nullptr;
        child = nullptr;
        result = m_pService->CreateFileNode(parent, name, attributes, &enumerator, &child);
    }
    if (result == 0) {
        // A child that fails Open or is refused by the handle's access check falls through to the
        // cleanup with the child still held.
        result = child->Open(access, share, nullptr, 0);
        if (result == 0)
            result = CreateFileHandle(child, parent, enumerator, access, share, &opened);
    }
    parent->ReleaseExclusive();

    if (result == 0) {
        // The handle now owns the child's chain and the enumerator.
        *handle = opened;
        return 0;
    }
    // Give back what was taken, each once.
    if (enumerator)
        enumerator->Release();
    // A found or created child's chain includes the parent, so ReleaseWalk gives back one
    // reference, never both.
    ReleaseWalk(child, parent);
    return result;
}

UINT32 CFileSystem::DeleteFile(const CHAR16* path, void*, UINT32, int)
{
    IFileNode* parent = nullptr;
    CString16 name;
    UINT32 result = GetParentNode(path, &parent, name);
    if (result != 0)
        return result;

    IEnumerator* enumerator = nullptr;
    IFileNode* child = nullptr;
    bool removed = false;

    parent->AcquireExclusive();
    result = parent->FindChild(name, &enumerator, &child, 1);
    if (result == 0) {
        // The child is held too, so that nothing is inserted below it while it goes.
        child->AcquireExclusive();
        // A node with open handles or with children is refused rather than removed.
        if (child->HasHandles() || child->HasChildren()) {
            result = ORBK_ERR_ACCESS_DENIED;
        } else {
            result = enumerator->RemoveChild(child);
            if (result == 0) {
                // Bumps the parent's stamp only when the removal really took place.
                parent->StepModifyStamp();
                removed = true;
            }
        }
        child->ReleaseExclusive();
        // The enumerator is released before the parent is unlocked, whether or not the removal
        // succeeded.
        enumerator->Release();
    }
    parent->ReleaseExclusive();

    if (!removed) {
        // A child that was found but not removed still carries the parent's reference, so
        // ReleaseWalk releases it through the child.
        ReleaseWalk(child, parent);
        return result;
    }
    // Give back the walk's chain. A service that cut the parent link leaves the parent's chain
    // to be released on its own.
    if (child->GetParentNode()) {
        child->Release();
    } else {
        parent->Release();
        child->ReleaseSelf();
    }
    // The node is handed to the service only after every walk reference is back, and outside both
    // locks.
    m_pService->DeleteFileNode(child);
    return 0;
}

UINT32 CFileSystem::FindFirstFile(const CHAR16* pattern, IFindHandle** finder, IFindHandle::_FILE_INFORMATION* info)
{
    if (finder)
        *finder = nullptr;
    if (!finder)
        return ORBK_ERR_INVALID_PARAMETER;
    IFileNode* directory = nullptr;
    CString16 name;
    // The last component of the pattern is kept as the name the search works on; the components
    // before it name the directory.
    UINT32 result = GetParentNode(pattern, &directory, name);
    if (result != 0)
        return result;
    // Run offsets are 16-bit.
    if (name.Count() > 0xFFFF) {
        directory->Release();
        return ORBK_ERR_INVALID_PARAMETER;
    }
    CFindHandle* search = new CFindHandle(m_pService, directory, name);
    if (!search) {
        directory->Release();
        return ORBK_ERR_NO_MEMORY;
    }
    // From here the directory is released only through the search, so a failed first match
    // releases the search alone.
    result = search->FindFile(info);
    if (result != 0) {
        search->Release();
        return result;
    }
    *finder = search;
    return 0;
}

UINT32 CFileSystem::CreateFileHandle(IFileNode* node, IFileNode* parent, IEnumerator* enumerator, UINT32 access,
                                     UINT32 share, IFileHandle** handle)
{
    if (handle)
        *handle = nullptr;
    if (!handle)
        return ORBK_ERR_INVALID_PARAMETER;
    CFileHandle* opened = new CFileHandle(m_pService, node, parent, enumerator);
    if (!opened)
        return ORBK_ERR_NO_MEMORY;
    // The access and share request is checked against the new handle; a refused handle is
    // discarded and never reaches the caller.
    if (!opened->CheckAccess(access, share)) {
        opened->Discard();
        return ORBK_ERR_ACCESS_DENIED;
    }
    *handle = opened;
    return 0;
}

// These calls forward to the service unchanged.
UINT32 CFileSystem::GetVolumeName(CString16& name) { return m_pService->GetVolumeName(name); }
UINT32 CFileSystem::GetFileSystemName(CString16& name) { return m_pService->GetFileSystemName(name); }
UINT32 CFileSystem::GetFileSystemInformation(_INFORMATION* info) { return m_pService->GetInformation(info); }
UINT32 CFileSystem::CaseHandle(CString16& name) { return m_pService->CaseHandle(name); }
IFileNode* CFileSystem::GetRootNode() { return m_pService->GetRootNode(); }

UINT32 CFileSystem::RegisterFileChangeNotify(const CHAR16*, ChangeCallback, void*)
{
    // Change notification is not supported: the call is logged and refused.
    LogUnhandled(s_szSource, __LINE__);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CFileSystem::UnregisterFileChangeNotify(const CHAR16*, ChangeCallback, void*)
{
    LogUnhandled(s_szSource, __LINE__);
    return ORBK_ERR_NOT_SUPPORTED;
}

// Only logs; nothing is released.
void CFileSystem::ReleaseFinder(void*) { LogUnhandled(s_szSource, __LINE__); }
