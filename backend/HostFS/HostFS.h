// The host file system: the machine's own directory tree, read-only, through the file-system
// framework. Mounted at "/" by the file-system manager; every path it sees is absolute.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "FileSystem.h"
#include "FileSystemBase.h"
#include "FileSystemManager/FileSystemDriver.h"
#include "String16.h"

// The driver row "HostFS" of g_FileSystemDrivers.
extern const _FILE_SYSTEM_DRIVER_ENTRY HostFSEntry;

// Ignores its first three arguments and hands out a new CHostFSService.
UINT32 HostFSAttacher(void* context, IBlockDevice* device, void* parameter, FileSystem::IFileSystemService** service);

#pragma pack(push, 1)
// One host entry as HandleEnumPath returns it (612 bytes).
struct _FILE_INFORMATION2 {
    UINT32 Attributes;  // the host file system sets only 8 (directory)
    UINT64 Size;
    _FILETIME CreationTime;
    _FILETIME LastAccessTime;
    _FILETIME LastWriteTime;
    UINT8 Detail[28];  // laid out by Type as in the directory-entry record
    UINT16 Type;       // 1 NTFS, 2 FAT, 3 HFS, 4 Linux
    CHAR16 Name[260];
    CHAR16 ShortName[13];
};

// The request of one directory read (543 bytes).
struct _PACKAGE_ENUM_PATH {
    UINT32 Size;  // 543
    UINT32 CheckWord;
    UINT16 Header0;     // 10
    UINT16 Header1;     // 0
    UINT8 Header2;      // 1
    UINT8 StreamState;  // 1 no stream yet, 2 Stream carries the open stream
    UINT8 Count;        // entries wanted; counted down per entry filled
    CHAR16 Path[260];
    UINT64 Stream;
};
#pragma pack(pop)
static_assert(sizeof(_FILE_INFORMATION2) == 612);
static_assert(offsetof(_FILE_INFORMATION2, Size) == 4);
static_assert(offsetof(_FILE_INFORMATION2, CreationTime) == 12);
static_assert(offsetof(_FILE_INFORMATION2, LastAccessTime) == 20);
static_assert(offsetof(_FILE_INFORMATION2, LastWriteTime) == 28);
static_assert(offsetof(_FILE_INFORMATION2, Detail) == 36);
static_assert(offsetof(_FILE_INFORMATION2, Type) == 64);
static_assert(offsetof(_FILE_INFORMATION2, Name) == 66);
static_assert(offsetof(_FILE_INFORMATION2, ShortName) == 586);
static_assert(sizeof(_PACKAGE_ENUM_PATH) == 543);
static_assert(offsetof(_PACKAGE_ENUM_PATH, StreamState) == 13);
static_assert(offsetof(_PACKAGE_ENUM_PATH, Count) == 14);
static_assert(offsetof(_PACKAGE_ENUM_PATH, Path) == 15);
static_assert(offsetof(_PACKAGE_ENUM_PATH, Stream) == 535);

// Reads up to request->Count entries of a host directory into entries (room for that many),
// skipping "." and "..". The stream is handed back open through *stream whatever the result.
// 0 when the count was reached, 2 at the end of the directory, else the host's error number;
// 87 when the directory path does not fit the host's path limit.
UINT32 HandleEnumPath(_PACKAGE_ENUM_PATH* request, _FILE_INFORMATION2* entries, UINT32* filled, UINT64* stream);

// One host file or directory, named by its full path.
class CHostFSFileNode : public FileSystem::IFileNode {
public:
    // Reference count 1. entry: the directory entry the node was made from, or null (all zero).
    CHostFSFileNode(const CString16& path, FileSystem::IFileNode* parent,
                    const FileSystem::IFindHandle::_FILE_INFORMATION* entry);
    ~CHostFSFileNode() override;

    // Opens the host entry read-only (whatever the access mask asks: nothing is ever written
    // through this file system). Only a regular file or a directory is opened; anything else is
    // refused with 5 before it is opened, so a FIFO or device cannot block or be touched.
    UINT32 Open(UINT32 access, UINT32 share, void* parameter, UINT32 parameterLength) override;
    UINT32 Close() override;
    // The size recorded from the directory entry (0 for a node made from a path alone).
    UINT64 GetSize() override;
    UINT32 SetSize(UINT64 size) override;
    UINT32 GetEnumerator(FileSystem::IEnumerator** enumerator) override;
    // pread at the offset; reads until count bytes or the end of the file.
    UINT32 Read(void* buffer, UINT64 offset, UINT32 count, UINT32* done) override;

    const CString16& GetPath() const { return m_sPath; }
    int GetDescriptor() const { return m_iDescriptor; }

    // Nodes alive in the process; lets tests check that references balance.
    static int GetLiveCount() { return s_iLive.load(); }

private:
    CString16 m_sPath;
    int m_iDescriptor;  // -1 while none is open
    FileSystem::IFindHandle::_FILE_INFORMATION m_Entry;
    static std::atomic<int> s_iLive;
};

// Walks one host directory, one entry per step, with the stream kept open between steps.
//
// References: an exact GetChild hands out a new node with one reference whose parent is the
// walked directory; the caller's reference on the directory passes to the child (releasing the
// child gives both back). A prefix GetChild and GetNext add no reference, as in the object tree:
// the node they hand out belongs to the enumerator and stays valid until its next step or Release.
class CHostFSEnumerator : public FileSystem::IEnumerator {
public:
    explicit CHostFSEnumerator(CHostFSFileNode* directory);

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

    // Fetches the next entry into the current entry.
    UINT32 GetItem(FileSystem::IFindHandle::_FILE_INFORMATION* record);

private:
    ~CHostFSEnumerator() override;
    // A node for the current entry, kept by the enumerator (owned) or by the caller; 0, or 8.
    UINT32 HandOutChild(bool owned, FileSystem::IFileNode** child);
    void DropOwnedChild();

    CHostFSFileNode* m_pDirectory;  // not referenced
    CString16 m_sPath;
    DIR* m_pStream;
    FileSystem::IFindHandle::_FILE_INFORMATION m_Current;
    CHostFSFileNode* m_pOwnedChild;
};

// The service of the host tree ("HostFS"); its root node is "/".
class CHostFSService : public FileSystem::IFileSystemService {
public:
    CHostFSService();
    ~CHostFSService() override;

    // Every name is accepted: host paths may hold any character but "/" and NUL.
    int CheckValidFileName(const CHAR16* name) override;
    UINT32 CaseHandle(CString16& name) override;
    UINT32 GetFileSystemName(CString16& name) override;
    UINT32 GetVolumeName(CString16& name) override;
    UINT32 GetInformation(FileSystem::IFileSystem::_INFORMATION* info) override;
    UINT32 CreateFileNode(FileSystem::IFileNode* parent, CString16& name, FileSystem::_FILE_ATTRIBUTE attributes,
                          FileSystem::IEnumerator** enumerator, FileSystem::IFileNode** child) override;
    UINT32 DeleteFileNode(FileSystem::IFileNode* node) override;
    FileSystem::IFileNode* GetRootNode() override;

private:
    CHostFSFileNode* m_pRoot;
};

// The file system mounted at "/": a CFileSystem whose parent lookup builds the directory node
// straight from the path instead of walking from the root.
class CHostFSFileSystem : public CFileSystem {
public:
    explicit CHostFSFileSystem(FileSystem::IFileSystemService* service) : CFileSystem(service) {}

    // "/a/b/c" gives a new node for "/a/b" (one reference, no parent) and the name "c"; "/c" and
    // "/" give "/" and "c" or "". 87 for a null path or one without "/".
    UINT32 GetParentNode(const CHAR16* path, FileSystem::IFileNode** parent, CString16& name) override;
};

// The UTF-8 form of a text without any cut; false when it cannot be made.
bool HostPathToUTF8(const CString16& text, std::string& out);
// The status of a host path (symbolic links followed); false when the path is empty, cannot be
// converted or does not exist.
bool HostStat(const CString16& path, struct stat* status);
