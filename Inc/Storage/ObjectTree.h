// The object tree: the process-wide name space in which every disk, partition, manager and
// volume is published. Its nodes keep their children in a list sorted by name.
#pragma once

#include <atomic>

#include "FileSystem.h"
#include "Lock.h"
#include "String16.h"

class CObjectEnumerator;

class ORBK_API CObjectNode : public FileSystem::IFileNode {
public:
    CObjectNode(FileSystem::IFileNode* parent, const CString16& name, FileSystem::_FILE_ATTRIBUTE attributes);
    ~CObjectNode() override;

    // At a count of 0: reports a node that still has children, unlinks it from its parent when it
    // is still linked, and frees it.
    void Destroy() override;

    UINT32 Open(UINT32 access, UINT32 share, void* parameter, UINT32 parameterLength) override;
    UINT32 Close() override;
    UINT64 GetSize() override;
    UINT32 SetSize(UINT64 size) override;
    UINT32 InsertChild(FileSystem::IFileNode* child, CString16& name) override;
    FileSystem::_FILE_ATTRIBUTE GetAttributes() override;
    UINT32 GetEnumerator(FileSystem::IEnumerator** enumerator) override;
    int HasChildren() override;

    // Stores the attached object and returns the previous one (no reference either way).
    virtual FileSystem::IAccessObject* SetNode(FileSystem::IAccessObject* object);
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;
    virtual void InsertToHeader(CObjectNode* node);
    virtual void Insert(CObjectNode* after, CObjectNode* node);
    // 1 when the child was unlinked, 0 (refused) when it is not a linked child of this node.
    // The child keeps its parent link, so that chains held on it still give back its ancestors.
    virtual int Remove(CObjectNode* node);

    CObjectNode* GetFirstChild() const { return m_pFirstChild; }
    CObjectNode* GetNextSibling() const { return m_pNext; }
    CObjectNode* GetPreviousSibling() const { return m_pPrevious; }
    FileSystem::IAccessObject* GetAttachedObject() const { return m_pObject.load(); }
    bool IsLinked() const { return m_bLinked; }

private:
    CObjectNode* m_pNext;
    CObjectNode* m_pPrevious;
    CObjectNode* m_pFirstChild;
    std::atomic<FileSystem::IAccessObject*> m_pObject;
    bool m_bLinked;
};

// Walks one node's children. Runs under the caller's shared hold on the node, or notices a
// changed child list through the node's modify stamp.
class ORBK_API CObjectEnumerator : public FileSystem::IEnumerator {
public:
    explicit CObjectEnumerator(CObjectNode* node);

    void Release() override;
    UINT32 GetChild(const CHAR16* name, FileSystem::IFileNode** child, int exact) override;
    UINT32 GetNext(FileSystem::IFileNode** child) override;
    UINT32 GetObject(FileSystem::IFileNode** node) override;
    UINT32 InsertChild(FileSystem::IFileNode* child, CString16& name) override;
    UINT32 RemoveChild(FileSystem::IFileNode* child) override;
    UINT32 RenameChild(FileSystem::IFileNode* child, const CHAR16* name) override;
    UINT32 GetCurrentEntryName(CString16& name) override;
    UINT32 GetCurrentEntryInformation(FileSystem::IFileNode* node,
                                      FileSystem::IFindHandle::_FILE_INFORMATION* info) override;
    virtual void ReleaseChild(IObject* object);

private:
    ~CObjectEnumerator() override {}
    // Positions on the first match; adds no reference.
    UINT32 Locate(const CHAR16* name, int exact);

    CSpinLock m_Lock;
    CObjectNode* m_pNode;
    CObjectNode* m_pCurrent;
    CString16 m_sCurrentName;
    UINT32 m_dwStamp;
};

// The file-system service of the tree ("ObjectTree"): it holds the root node.
class ORBK_API CObjectFileSystemService : public FileSystem::IFileSystemService {
public:
    CObjectFileSystemService();
    // Gives back the tree's reference on every node still published, children first, and on the root.
    ~CObjectFileSystemService() override;

    UINT32 CaseHandle(CString16& name) override;
    UINT32 GetFileSystemName(CString16& name) override;
    UINT32 GetVolumeName(CString16& name) override;
    UINT32 GetInformation(FileSystem::IFileSystem::_INFORMATION* info) override;
    UINT32 CreateFileNode(FileSystem::IFileNode* parent, CString16& name, FileSystem::_FILE_ATTRIBUTE attributes,
                          FileSystem::IEnumerator** enumerator, FileSystem::IFileNode** child) override;
    // Drops the tree's reference on a removed node; its last holder frees it.
    UINT32 DeleteFileNode(FileSystem::IFileNode* node) override;
    FileSystem::IFileNode* GetRootNode() override;

private:
    CObjectNode* m_pRoot;
    CSpinLock m_Lock;
};
