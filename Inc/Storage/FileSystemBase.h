// CFileSystem: the generic path-level file system over one service (which it owns).
#pragma once

#include "FileSystem.h"

class ORBK_API CFileSystem : public FileSystem::IFileSystem {
public:
    // Reference count 1; takes ownership of the service.
    explicit CFileSystem(FileSystem::IFileSystemService* service);
    ~CFileSystem() override;

    UINT32 CreateFile(const CHAR16* path, FileSystem::_FILE_ATTRIBUTE attributes, _METHOD method, UINT32 access,
                      UINT32 share, void* parameter, UINT32 parameterLength, FileSystem::IFileHandle** handle) override;
    UINT32 DeleteFile(const CHAR16* path, void* parameter, UINT32 parameterLength, int flag) override;
    UINT32 GetVolumeName(CString16& name) override;
    UINT32 FindFirstFile(const CHAR16* pattern, FileSystem::IFindHandle** finder,
                         FileSystem::IFindHandle::_FILE_INFORMATION* info) override;
    UINT32 GetFileSystemName(CString16& name) override;
    UINT32 GetFileSystemInformation(_INFORMATION* info) override;
    UINT32 RegisterFileChangeNotify(const CHAR16* path, ChangeCallback callback, void* context) override;
    UINT32 UnregisterFileChangeNotify(const CHAR16* path, ChangeCallback callback, void* context) override;
    UINT32 CreateFileHandle(FileSystem::IFileNode* node, FileSystem::IFileNode* parent,
                            FileSystem::IEnumerator* enumerator, UINT32 access, UINT32 share,
                            FileSystem::IFileHandle** handle) override;
    // The path walk: parent gets a chain on the directory that holds the last component, name
    // the text after the last "/". The path must begin with "/" (87 otherwise).
    UINT32 GetParentNode(const CHAR16* path, FileSystem::IFileNode** parent, CString16& name) override;
    UINT32 CaseHandle(CString16& name) override;
    void ReleaseFinder(void* finder) override;
    FileSystem::IFileNode* GetRootNode() override;

    FileSystem::IFileSystemService* GetService() const { return m_pService; }

protected:
    FileSystem::IFileSystemService* m_pService;
};
