// The contract of everything published in the object tree: FileSystem::IAccess with its four
// operations, the directory-entry record they report, and the reference-counted IAccessObject.
#pragma once

#include <cstddef>

#include "Object.h"
#include "Types.h"

class CString16;

namespace FileSystem {

// 16-bit attribute flags of a file-system entry.
typedef UINT16 _FILE_ATTRIBUTE;
enum : UINT16 {
    FILE_ATTRIBUTE_READONLY = 0x0001,
    FILE_ATTRIBUTE_DIRECTORY = 0x0008,
};

// Access mask and share flags of opens.
enum : UINT32 {
    FILE_ACCESS_READ = 0x80000000u,
    FILE_ACCESS_WRITE = 0x40000000u,
    FILE_SHARE_READ = 0x1,
    FILE_SHARE_WRITE = 0x2,
};

// {offset, length} of one run of wildcard characters in a search pattern.
#pragma pack(push, 1)
struct _DATA_PAIR_W {
    UINT16 Offset;
    UINT16 Length;
};
#pragma pack(pop)
static_assert(sizeof(_DATA_PAIR_W) == 4);

// A running wildcard search over one directory.
class ORBK_API IFindHandle {
public:
#pragma pack(push, 1)
    struct _NTFS_DETAIL {
        UINT64 FileRecordIndex;
        UINT16 UsedCount;
    };
    struct _FAT_DETAIL {
        UINT32 FirstCluster;
    };
    struct _HFS_DETAIL {
        UINT32 FileType;
        UINT32 CreatorType;
        UINT16 FinderFlags;
    };
    struct _LINUX_DETAIL {
        UINT64 SerialNumber;
        UINT32 LinkCount;
        UINT64 OwnerID;
        UINT64 GroupID;
    };

    enum : UINT16 {
        FS_TYPE_NONE = 0,
        FS_TYPE_NTFS = 1,
        FS_TYPE_FAT = 2,
        FS_TYPE_HFS = 3,
        FS_TYPE_LINUX = 4,
    };

    // The 610-byte directory-entry record, little-endian.
    struct _FILE_INFORMATION {
        UINT16 Attributes;  // low 14 bits: _FILE_ATTRIBUTE flags; top 2 bits 0
        UINT64 Size;
        _FILETIME CreationTime;
        _FILETIME LastAccessTime;
        _FILETIME LastWriteTime;
        union {
            _NTFS_DETAIL NTFS;
            _FAT_DETAIL FAT;
            _HFS_DETAIL HFS;
            _LINUX_DETAIL Linux;
            UINT8 Raw[28];
        } Detail;
        UINT16 FileSystemType;
        CHAR16 Name[260];
        CHAR16 ShortName[13];
    };
#pragma pack(pop)

    virtual ~IFindHandle() {}
    // The next match; 2 when there is none.
    virtual UINT32 FindNextFile(_FILE_INFORMATION* info) = 0;
    // Ends the search.
    virtual void Release() = 0;
    // The first match.
    virtual UINT32 FindFile(_FILE_INFORMATION* info) = 0;
    virtual void HandleWildcard(const CHAR16* pattern) = 0;
    virtual int MatchWildcard(const CHAR16* name, int nameLength, const CHAR16* pattern, int patternLength,
                              const _DATA_PAIR_W* runs, int runCount) = 0;
};

static_assert(sizeof(IFindHandle::_NTFS_DETAIL) == 10);
static_assert(sizeof(IFindHandle::_HFS_DETAIL) == 10);
static_assert(sizeof(IFindHandle::_LINUX_DETAIL) == 28);
static_assert(sizeof(IFindHandle::_FILE_INFORMATION) == 610);
static_assert(offsetof(IFindHandle::_FILE_INFORMATION, Size) == 2);
static_assert(offsetof(IFindHandle::_FILE_INFORMATION, CreationTime) == 10);
static_assert(offsetof(IFindHandle::_FILE_INFORMATION, LastAccessTime) == 18);
static_assert(offsetof(IFindHandle::_FILE_INFORMATION, LastWriteTime) == 26);
static_assert(offsetof(IFindHandle::_FILE_INFORMATION, Detail) == 34);
static_assert(offsetof(IFindHandle::_FILE_INFORMATION, FileSystemType) == 62);
static_assert(offsetof(IFindHandle::_FILE_INFORMATION, Name) == 64);
static_assert(offsetof(IFindHandle::_FILE_INFORMATION, ShortName) == 584);
static_assert(offsetof(IFindHandle::_LINUX_DETAIL, LinkCount) == 8);
static_assert(offsetof(IFindHandle::_LINUX_DETAIL, OwnerID) == 12);
static_assert(offsetof(IFindHandle::_LINUX_DETAIL, GroupID) == 20);
static_assert(offsetof(IFindHandle::_HFS_DETAIL, FinderFlags) == 8);

// The access operations of every published object; each answers 50 unless a class supplies it.
class ORBK_API IAccess {
public:
    virtual ~IAccess() {}
    virtual UINT32 GetInformation(IFindHandle::_FILE_INFORMATION* info);
    virtual UINT32 Read(void* buffer, UINT64 offset, UINT32 length, UINT32* done);
    virtual UINT32 Write(void* buffer, UINT64 offset, UINT32 length, UINT32* done);
    // outLength carries the output buffer's size in, and (where a command says so) the bytes written out.
    virtual UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength);
};

// A reference-counted object that can be attached to an object-tree node. IObject is a virtual
// base so that classes which are also IStandardInterface carry one count, not two.
class ORBK_API IAccessObject : public virtual IObject, public IAccess {
public:
    IAccessObject() {}
    ~IAccessObject() override {}
};

}  // namespace FileSystem

// An IObject that reports a 16-byte type identifier and a name.
class ORBK_API IStandardInterface : public virtual IObject {
public:
    ~IStandardInterface() override {}
    virtual void GetTypeID(_GUID& id) = 0;
    virtual void GetName(CString16& name) = 0;
};

// Checks of the general answers shared by every device-command handler.
// 1 when the input pointer and its length agree (both present or both absent).
inline bool DeviceInputConsistent(const void* input, UINT32 inputLength)
{
    return (input == nullptr) == (inputLength == 0);
}
// Answers 122 for an output shorter than needed, writing the needed size into its first word
// when it holds at least 4 bytes; 0 when it is large enough.
ORBK_API UINT32 DeviceCheckOutput(void* output, INT32 outLength, UINT32 needed);
