// The file-system framework: nodes, enumerators, services, file systems and file handles.
// The object tree and every mounted file system are built on these interfaces.
#pragma once

#include <vector>

#include "AccessObject.h"
#include "Lock.h"
#include "String16.h"
#include "Types.h"

namespace FileSystem {

class IFileNode;

// An open entry. Not reference counted: its opener ends it with Release.
class ORBK_API IFileHandle {
public:
    virtual ~IFileHandle() {}
    virtual void Release() = 0;
    virtual UINT32 RenameFile(const CHAR16* name) = 0;
    virtual UINT32 ChangeFileAttribute(_FILE_ATTRIBUTE attributes) = 0;
    virtual UINT32 ChangeFileTime(_FILETIME* create, _FILETIME* modify) = 0;
    virtual UINT32 DeleteFile() = 0;
    virtual UINT64 GetSize() = 0;
    virtual UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) = 0;
    virtual UINT32 Read(void* buffer, UINT32 length, UINT32* done) = 0;
    virtual UINT32 Write(void* buffer, UINT32 length, UINT32* done) = 0;
    virtual UINT32 ReadAsync(void* buffer, UINT32 length, UINT32* done, void (*completion)(IFileHandle*)) = 0;
    virtual UINT32 WriteAsync(void* buffer, UINT32 length, UINT32* done, void (*completion)(IFileHandle*)) = 0;
    virtual UINT64 GetPointer() = 0;
    virtual void SetPointer(UINT64 pointer) = 0;
};

// Walks and changes the children of one node. Not reference counted: Release ends it.
class ORBK_API IEnumerator {
public:
    virtual ~IEnumerator() {}
    virtual void Release() = 0;
    // Positions on the first child whose name equals (exact nonzero; the child comes with one
    // reference added) or begins with (exact zero; no reference) the name; 2 when none.
    virtual UINT32 GetChild(const CHAR16* name, IFileNode** child, int exact) = 0;
    // Steps to the next child (no reference added); 2 at the end.
    virtual UINT32 GetNext(IFileNode** child) = 0;
    // The walked node (no reference added).
    virtual UINT32 GetObject(IFileNode** node) = 0;
    virtual UINT32 InsertChild(IFileNode* child, CString16& name) = 0;
    virtual UINT32 RemoveChild(IFileNode* child) = 0;
    virtual UINT32 RenameChild(IFileNode* child, const CHAR16* name) = 0;
    virtual UINT32 GetCurrentEntryName(CString16& name) = 0;
    virtual UINT32 GetCurrentEntryInformation(IFileNode* node, IFindHandle::_FILE_INFORMATION* info) = 0;
};

// One entry of a file tree.
//
// Reference rule: a reference that a path walk hands out on a node (a chain) stands for one
// reference on the node and one on every ancestor up to the root. Reference adds one to the node
// alone; Release gives back the whole chain: first the parent's (recursively), then the node's
// Close, then the node's own count, destroying the node at 0. The node holds no reference of its
// own on its parent.
class ORBK_API IFileNode : public IAccessObject {
public:
    IFileNode(IFileNode* parent, const CString16& name, _FILE_ATTRIBUTE attributes);
    ~IFileNode() override;

    UINT32 Reference() override;
    UINT32 Release() override;
    // Drops the node's own count only (not the ancestors'), destroying it at 0.
    UINT32 ReleaseSelf();

    virtual UINT32 Open(UINT32 access, UINT32 share, void* parameter, UINT32 parameterLength) = 0;
    virtual UINT32 Close() = 0;
    virtual UINT32 GetModifyStamp();
    virtual UINT32 StepModifyStamp();
    virtual void SetCreateTime(const _FILETIME* time);
    virtual void SetModifyTime(const _FILETIME* time);
    virtual void SetAccessTime(const _FILETIME* time);
    virtual void GetCreateTime(_FILETIME* time);
    virtual void GetModifyTime(_FILETIME* time);
    virtual void GetAccessTime(_FILETIME* time);
    // Size of the entry; 0 where a node class has none.
    virtual UINT64 GetSize();
    // 50 where a node class has none.
    virtual UINT32 SetSize(UINT64 size);
    virtual UINT32 InsertChild(IFileNode* child, CString16& name);
    // On success the enumerator, positioned at the child, goes to the caller; on failure it is
    // released, *enumerator is null and the failure is the answer.
    virtual UINT32 FindChild(const CHAR16* name, IEnumerator** enumerator, IFileNode** child, int exact);
    virtual UINT32 RenameChild(IFileNode* child, const CHAR16* name);
    virtual _FILE_ATTRIBUTE GetAttributes();
    virtual void SetAttribute(_FILE_ATTRIBUTE flags, int set);
    virtual INT32 GetReadShareCount();
    virtual INT32 GetWriteShareCount();
    virtual void FixupReadShareCount(int up);
    virtual void FixupWriteShareCount(int up);
    // A new enumerator over this node's children.
    virtual UINT32 GetEnumerator(IEnumerator** enumerator) = 0;
    // 1 when the node has at least one child (checked before a removal, so that no child is left
    // with a dangling parent); by default through an enumerator.
    virtual int HasChildren();

    // Tree links and state for the framework and the node classes.
    IFileNode* GetParentNode() const { return m_pParent; }
    void SetParentNode(IFileNode* parent) { m_pParent = parent; }
    const CString16& GetNodeName() const { return m_sName; }
    void SetNodeName(const CString16& name) { m_sName = name; }

    // The open-handle list and the share counters are changed under this lock.
    CSpinLock& HandleLock() { return m_HandleLock; }
    // Adds a handle (once); the caller holds HandleLock.
    void AddHandleLocked(IFileHandle* handle);
    void RemoveHandleLocked(IFileHandle* handle);
    bool HasHandles();
    UINT64 GetHandleCount();

protected:
    _FILETIME m_CreateTime;
    _FILETIME m_ModifyTime;
    _FILETIME m_AccessTime;
    std::atomic<UINT32> m_dwModifyStamp;
    INT32 m_iReadShare;
    INT32 m_iWriteShare;
    IFileNode* m_pParent;
    CSpinLock m_HandleLock;
    std::vector<IFileHandle*> m_Handles;
    CString16 m_sName;
    _FILE_ATTRIBUTE m_Attributes;
};

class IFileSystemService;

// A path-level file system: CFileSystem implements it over one service.
class ORBK_API IFileSystem : public IObject {
public:
    // CreateFile dispositions.
    enum _METHOD : UINT32 {
        METHOD_CREATE_NEW = 0,
        METHOD_OPEN_ALWAYS = 1,
        METHOD_OPEN_EXISTING = 2,
        METHOD_TRUNCATE_EXISTING = 3,  // reaches the method switch but is not supported
    };

    // Volume information a service fills. In memory only; the two strings keep their natural
    // alignment, so the names start at 32 rather than 26.
    struct _INFORMATION {
        UINT32 HiddenSectors;
        UINT16 BytesPerSector;
        UINT16 BytesPerCluster;
        UINT64 TotalSectors;
        UINT64 ClusterCount;
        UINT16 ReservedSectors;
        CString16 VolumeName;
        CString16 FileSystemName;
    };

    typedef void (*ChangeCallback)(void* context, UINT32 event, const CHAR16* first, const CHAR16* second);

    ~IFileSystem() override {}
    virtual UINT32 CreateFile(const CHAR16* path, _FILE_ATTRIBUTE attributes, _METHOD method, UINT32 access,
                              UINT32 share, void* parameter, UINT32 parameterLength, IFileHandle** handle) = 0;
    virtual UINT32 DeleteFile(const CHAR16* path, void* parameter, UINT32 parameterLength, int flag) = 0;
    virtual UINT32 GetVolumeName(CString16& name) = 0;
    virtual UINT32 FindFirstFile(const CHAR16* pattern, IFindHandle** finder, IFindHandle::_FILE_INFORMATION* info) = 0;
    virtual UINT32 GetFileSystemName(CString16& name) = 0;
    virtual UINT32 GetFileSystemInformation(_INFORMATION* info) = 0;
    virtual UINT32 RegisterFileChangeNotify(const CHAR16* path, ChangeCallback callback, void* context) = 0;
    virtual UINT32 UnregisterFileChangeNotify(const CHAR16* path, ChangeCallback callback, void* context) = 0;
    virtual UINT32 CreateFileHandle(IFileNode* node, IFileNode* parent, IEnumerator* enumerator, UINT32 access,
                                    UINT32 share, IFileHandle** handle) = 0;
    virtual UINT32 GetParentNode(const CHAR16* path, IFileNode** parent, CString16& name) = 0;
    virtual UINT32 CaseHandle(CString16& name) = 0;
    virtual void ReleaseFinder(void* finder) = 0;
    virtual IFileNode* GetRootNode() = 0;
};

// Supplies a concrete tree: its root, its name rules and node creation and deletion.
class ORBK_API IFileSystemService {
public:
    static const CHAR16* const m_sForbiddenName;  // ":><|*?"
    static const CHAR16* const m_sWildcards;      // "*?"

    virtual ~IFileSystemService() {}
    // 1 when text holds none of the units of set; 0 when it holds one or either is null.
    virtual int CheckStrings(const CHAR16* text, const CHAR16* set);
    virtual int CheckValidFileName(const CHAR16* name);
    // 1 means: no wildcard.
    virtual int CheckWildcards(const CHAR16* name);
    virtual UINT32 CaseHandle(CString16& name) = 0;
    virtual UINT32 GetFileSystemName(CString16& name) = 0;
    virtual UINT32 GetVolumeName(CString16& name) = 0;
    virtual UINT32 GetInformation(IFileSystem::_INFORMATION* info) = 0;
    // Creates the entry under parent; hands back an enumerator positioned at it and the child
    // with one reference (a chain together with the parent's).
    virtual UINT32 CreateFileNode(IFileNode* parent, CString16& name, _FILE_ATTRIBUTE attributes,
                                  IEnumerator** enumerator, IFileNode** child) = 0;
    // Disposes of an entry already removed from its parent.
    virtual UINT32 DeleteFileNode(IFileNode* node) = 0;
    // The root with one reference added.
    virtual IFileNode* GetRootNode() = 0;
};

}  // namespace FileSystem
