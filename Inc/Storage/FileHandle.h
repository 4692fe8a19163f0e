// The two handles of the generic file system: an open entry and a running wildcard search.
#pragma once

#include <vector>

#include "FileSystem.h"
#include "String16.h"

// An open entry: access, sharing and a file pointer over one node. It owns the node's chain and
// the enumerator positioned at it, and is listed in the node's open-handle list while it lives.
class ORBK_API CFileHandle : public FileSystem::IFileHandle {
public:
    CFileHandle(FileSystem::IFileSystemService* service, FileSystem::IFileNode* node, FileSystem::IFileNode* parent,
                FileSystem::IEnumerator* enumerator);

    // The sharing check of an open: 1 accepted (counters raised, handle listed), 0 refused (nothing changed).
    int CheckAccess(UINT32 access, UINT32 share);
    // Drops a handle whose access check refused it; the caller keeps the node's chain and the enumerator.
    void Discard();

    void Release() override;
    UINT32 RenameFile(const CHAR16* name) override;
    UINT32 ChangeFileAttribute(FileSystem::_FILE_ATTRIBUTE attributes) override;
    UINT32 ChangeFileTime(_FILETIME* create, _FILETIME* modify) override;
    UINT32 DeleteFile() override;
    UINT64 GetSize() override;
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;
    UINT32 Read(void* buffer, UINT32 length, UINT32* done) override;
    UINT32 Write(void* buffer, UINT32 length, UINT32* done) override;
    UINT32 ReadAsync(void* buffer, UINT32 length, UINT32* done, void (*completion)(FileSystem::IFileHandle*)) override;
    UINT32 WriteAsync(void* buffer, UINT32 length, UINT32* done, void (*completion)(FileSystem::IFileHandle*)) override;
    UINT64 GetPointer() override { return m_uPointer; }
    void SetPointer(UINT64 pointer) override { m_uPointer = pointer; }

    FileSystem::IFileNode* GetNode() const { return m_pNode; }
    UINT32 GetShareFlags() const { return m_dwShare; }
    UINT32 GetAccessMask() const { return m_dwAccess; }

private:
    ~CFileHandle() override {}

    FileSystem::IFileNode* m_pNode;
    FileSystem::IFileNode* m_pParent;
    FileSystem::IEnumerator* m_pEnumerator;
    FileSystem::IFileSystemService* m_pService;
    UINT64 m_uPointer;
    UINT32 m_dwShare;
    UINT32 m_dwAccess;
};

// A wildcard search over one directory. "*" and "?" each stand for exactly one character; units
// of a name beyond the pattern's length are not compared. It owns the directory's chain.
class ORBK_API CFindHandle : public FileSystem::IFindHandle {
public:
    CFindHandle(FileSystem::IFileSystemService* service, FileSystem::IFileNode* directory, const CHAR16* pattern);

    UINT32 FindNextFile(_FILE_INFORMATION* info) override;
    void Release() override;
    UINT32 FindFile(_FILE_INFORMATION* info) override;
    void HandleWildcard(const CHAR16* pattern) override;
    // Compares against the handle's own pattern; the pattern arguments are not read.
    int MatchWildcard(const CHAR16* name, int nameLength, const CHAR16* pattern, int patternLength,
                      const FileSystem::_DATA_PAIR_W* runs, int runCount) override;

    FileSystem::IFileSystemService* GetService() const { return m_pService; }
    const CString16& GetPattern() const { return m_sPattern; }
    const CString16& GetPrefix() const { return m_sPrefix; }
    const std::vector<FileSystem::_DATA_PAIR_W>& GetRuns() const { return m_Runs; }

private:
    ~CFindHandle() override;
    bool Matches(const CString16& name);
    // Steps from the current entry until one matches; fills info from it.
    UINT32 MatchLoop(FileSystem::IFileNode* child, _FILE_INFORMATION* info);

    FileSystem::IFileSystemService* m_pService;
    FileSystem::IEnumerator* m_pEnumerator;
    CString16 m_sPattern;
    std::vector<FileSystem::_DATA_PAIR_W> m_Runs;
    CString16 m_sPrefix;
    FileSystem::IFileNode* m_pDirectory;
};
