// The NTFS reader: boot-sector check, FILE and INDX records with their fix-up, attributes and run
// lists, attribute data by cluster, the master file table with its record and file-object
// caches, file nodes with attribute lists, the $I30 directory index and a directory enumerator.
// It only reads. Every on-disk offset, length and count is checked before use: a damaged
// structure answers 11, a cluster past the data 84.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Container/CacheHolder.h"
#include "Container/ProviderBlock.h"
#include "FileSystemManager/DriverDevice.h"
#include "FileSystem.h"
#include "FileSystemManager/FileSystemDriver.h"
#include "Lock.h"
#include "NTFS/BSubTree.h"
#include "StorageDevice.h"
#include "String16.h"

// The driver row "NTFS" of g_FileSystemDrivers.
extern const _FILE_SYSTEM_DRIVER_ENTRY NTFSEntry;

// (boot sector or null, device, unused, service out). A null boot sector is read from the device;
// a null device or service out answers 87.
UINT32 NTFSAttacher(void* context, IBlockDevice* device, void* parameter, FileSystem::IFileSystemService** service);

namespace NTFS {

enum : UINT32 {
    ATTR_ATTRIBUTE_LIST = 0x20,
    ATTR_FILE_NAME = 0x30,
    ATTR_VOLUME_NAME = 0x60,
    ATTR_DATA = 0x80,
    ATTR_INDEX_ROOT = 0x90,
    ATTR_INDEX_ALLOCATION = 0xA0,
    ATTR_END = 0xFFFFFFFF,
};

// The largest FILE or INDX record the reader takes.
constexpr UINT32 MAX_RECORD_BYTES = 65536;
// Records 0 to 11 are the volume's own files.
constexpr UINT64 LAST_SYSTEM_RECORD = 11;

inline UINT64 RecordNumber(UINT64 reference) { return reference & 0x0000FFFFFFFFFFFFull; }

extern const CHAR16 g_NoName[];
extern const CHAR16 g_Directory[];  // "$I30"
extern const CHAR16 sMFTName[];     // "/$MFT", the name of the table's own node
// Names of the volume's other index and system attributes; nothing in the reader looks them up.
extern const CHAR16 g_SecureData[];   // "$SDS"
extern const CHAR16 g_SecureHash[];   // "$SDH"
extern const CHAR16 g_SecureIndex[];  // "$SII"
extern const CHAR16 g_BadClus[];      // "$Bad"
extern const CHAR16 g_Object[];       // "$O"
extern const CHAR16 g_Quota[];        // "$Q"

// Repairs a multi-sector protected record of size bytes in place: 1 when intact, 0 when damaged.
int Fixup(UINT8* record, UINT32 size);
// The reader never writes a record, so it never protects one: nothing to do.
inline void GenerateFixup(UINT8*, UINT32) {}

// A checked view of one attribute inside a FILE record.
struct CATTRIBUTE {
    const UINT8* Bytes = nullptr;
    UINT32 Length = 0;

    UINT32 Type() const;
    bool IsResident() const;
    UINT32 NameLength() const;
    const UINT8* Name() const;
    // Resident: the value and its length; non-resident: the run list and its bytes to the end.
    const UINT8* GetDataInstance() const;
    UINT64 GetDataSize() const;
    UINT32 ValueLength() const;
    void GetVCNRange(UINT64* lowest, UINT64* highest) const;
    bool MatchName(const CString16& name) const;
};

// Checks one attribute at offset of a record ending at end; false when it does not fit.
bool CheckAttribute(const UINT8* record, UINT32 offset, UINT32 end, CATTRIBUTE* attribute);

// The index-th attribute (from 0) of that type and name in a fixed-up FILE record of size bytes:
// 0 with it, 2 when absent, 11 when the attribute walk meets a damaged attribute.
UINT32 FindAttributeInRecord(const UINT8* record, UINT32 size, UINT32 type, const CString16& name, UINT32 index,
                             CATTRIBUTE* attribute);

// One run: sparse runs have no clusters on the volume and read as zeros.
struct _DATA_PAIR_Q {
    UINT64 LCN;
    UINT64 Length;
    bool Sparse;
};

// The raw length and offset fields of one run header at bytes (available bytes given): false when
// the fields run past them.
bool DecodeRun(const UINT8* bytes, UINT32 available, INT64* length, INT64* offset, UINT32* step);

// The decoded run list of one extent, linked to the other extents of its attribute.
class CDataStream {
public:
    CDataStream() = default;
    ~CDataStream();
    CDataStream(const CDataStream&) = delete;
    CDataStream& operator=(const CDataStream&) = delete;

    // A stream from a non-resident attribute: null with 11 in *result for a damaged run list.
    static CDataStream* FromAttribute(const CATTRIBUTE& attribute, UINT32* result);

    CDataStream* Previous = nullptr;
    CDataStream* Next = nullptr;  // owned
    UINT64 StartVCN = 0;
    UINT64 ClusterCount = 0;
    std::vector<_DATA_PAIR_Q> Runs;
};

// A cursor on one cluster of an attribute's data.
struct CDataBlock {
    UINT64 LCN = 0;
    UINT64 Remaining = 0;
    size_t Run = 0;
    CDataStream* Stream = nullptr;
    bool Sparse = false;
};

// 0 with a new cursor on the VCN's cluster, 84 when no stream of the chain from stream covers it.
UINT32 QueryBlock(CDataStream* stream, UINT64 vcn, CDataBlock** block);
// Destroys a cursor that QueryBlock made; null is ignored.
void ReleaseBlock(CDataBlock* block);

class CNTFSFileNode;

// Where a search for the attributes of one type and name stands in a file's attribute list, so
// that asking for the next one goes on from there instead of reading the list from its start.
struct _ATTRIBUTE_SEARCH {
    UINT32 Position = 0;  // byte offset in the attribute list
    UINT32 Found = 0;     // counting entries passed
    // Counting entries passed in each FILE record, by record number.
    std::map<UINT64, UINT32> PerRecord;
};

// The data of one non-resident attribute of one file, cluster by cluster.
class CAttributeData {
public:
    CAttributeData(CNTFSFileNode* node, ICacheHolder* clusters, UINT32 clusterSize);
    virtual ~CAttributeData();

    UINT32 Initialize(UINT32 type, const CString16& name);
    UINT32 Initialize(CDataStream* stream, UINT64 clusterCount);
    // With *block null positions on vcn and hands a new cursor out; else moves the cursor one
    // cluster on. On 0 the cluster's bytes are at *data until ReleaseCluster.
    UINT32 QueryCluster(UINT64 vcn, UINT8** data, CDataBlock** block);
    void ReleaseCluster(CDataBlock* block);
    // Writes the cursor's cluster back through the cache (the reader itself never does).
    UINT32 FlushCluster(CDataBlock* block);
    void ReleaseClusterHandle(CDataBlock* block);
    UINT32 AppendAttribute();
    // Copies bytes from byte offset of the data, reading cluster by cluster.
    UINT32 ReadBytes(UINT64 offset, UINT8* buffer, UINT32 count);

    UINT64 ClusterCount() const { return m_uClusterCount; }
    UINT32 ExtentsLoaded() const { return m_uExtents; }
    CDataStream* FirstStream() const { return m_pFirst; }

private:
    UINT32 Pin(CDataBlock* block, UINT8** data);

    UINT32 m_uExtents;
    UINT32 m_uClusterSize;
    CDataStream* m_pFirst;
    CNTFSFileNode* m_pNode;
    ICacheHolder* m_pClusters;
    UINT32 m_uType;
    CString16 m_sName;
    UINT64 m_uClusterCount;
    std::vector<UINT8> m_Zeros;
    // The chain's last extent and the clusters of all loaded extents, kept as extents are added.
    CDataStream* m_pLast;
    UINT64 m_uLoadedClusters;
    // Where the search for further extents stands (not started until the second extent).
    _ATTRIBUTE_SEARCH m_Search;
    bool m_bSearching;
};

// Fixed-size protected records of one non-resident attribute: record n at byte n × unit.
class CProviderRecord : public IObjectProvider {
public:
    CProviderRecord(UINT32 unit, UINT32 recordSize, UINT32 clusterSize);
    ~CProviderRecord() override;
    void Initialize(CAttributeData* data);
    UINT32 CreateObject(UINT64 id, void** object, void* context, int load) override;
    UINT32 FlushObject(UINT64 id, void* object, int first, int second) override;
    UINT32 ClusterSize() const { return m_uClusterSize; }
    UINT32 RecordSize() const { return m_uRecordSize; }

private:
    UINT32 m_uClusterSize;
    UINT32 m_uRecordSize;
    UINT32 m_uUnit;
    CAttributeData* m_pData;  // owned
};

// The entries of a file's attribute list, held as one checked copy.
class IAttributeList {
public:
    virtual ~IAttributeList() {}
    // A copy of the entry at *position (a byte offset), which moves past it; 2 at the end, 11 for
    // an entry that is shorter than 0x20, not a multiple of 8 or past the list.
    virtual UINT32 QueryEntry(std::vector<UINT8>* entry, UINT32* position);
    // Gives back the bytes of an entry copy that QueryEntry handed out; null is ignored.
    virtual void DeleteEntry(std::vector<UINT8>* entry);
    // The list is only read: 50.
    virtual UINT32 Remove(UINT32 index);
    virtual UINT32 Insert(const std::vector<UINT8>& entry);
    // Entries handed out so far: what a walk over the list cost.
    UINT64 EntriesRead() const { return m_uEntriesRead.load(std::memory_order_relaxed); }

protected:
    std::vector<UINT8> m_List;
    std::atomic<UINT64> m_uEntriesRead{0};
};

class CInterAttributeList : public IAttributeList {
public:
    CInterAttributeList(const UINT8* value, UINT32 length);
};

class COuterAttributeList : public IAttributeList {
public:
    // Reads the list's bytes through the accessor (owned).
    COuterAttributeList(CAttributeData* data, UINT64 dataSize);
    UINT32 Load();
    UINT32 Remove(UINT32 index) override;
    UINT32 Insert(const std::vector<UINT8>& entry) override;

private:
    std::unique_ptr<CAttributeData> m_pData;
    UINT64 m_uDataSize;
};

class CMFT;
class CDirectoryTreeRoot;

// The node of one file or directory: the file whose base FILE record has a record number.
class CNTFSFileNode : public FileSystem::IFileNode {
public:
    CNTFSFileNode(const CString16& name, UINT32 clusterSize, ICacheHolder* clusters, ICacheHolder* records, CMFT* mft);
    ~CNTFSFileNode() override;

    // A reference is a pin in the file-object cache: Reference takes one, Release gives one back.
    UINT32 Reference() override;
    UINT32 Release() override;
    UINT32 Open(UINT32 access, UINT32 share, void* parameter, UINT32 parameterLength) override;
    UINT32 Close() override;
    UINT64 GetSize() override;
    UINT32 SetSize(UINT64 size) override;
    UINT32 GetEnumerator(FileSystem::IEnumerator** enumerator) override;
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;
    UINT32 GetInformation(FileSystem::IFindHandle::_FILE_INFORMATION* info) override;

    // Locking a node is not supported by the reader: only logged.
    virtual void Lock();
    virtual void Unlock();
    UINT32 Initialize(UINT64 recordNumber, const UINT8* record, UINT32 recordSize);
    bool IsDirectory() const { return m_bDirectory; }
    // On 0 the record holding the attribute stays pinned; give it back with ReleaseFileRecord.
    UINT32 FindAttribute(UINT32 type, const CString16& name, UINT32 index, CATTRIBUTE* attribute, UINT64* reference);
    // The attribute after the ones search has passed (the first for a new search), skip matching
    // ones passed over first; on 0 the search stands past it, on a failure where it stood.
    UINT32 FindNextAttribute(UINT32 type, const CString16& name, _ATTRIBUTE_SEARCH* search, CATTRIBUTE* attribute,
                             UINT64* reference, UINT32 skip = 0);
    void ReleaseFileRecord(UINT64 reference);
    UINT32 GetAttributeData(UINT32 type, const CString16& name, CAttributeData** data);
    UINT32 QueryDirectoryTreeRoot(CDirectoryTreeRoot** tree);
    void ClearDirectoryData();
    // The reader changes no attribute: 50, and a resize that changes nothing answers 0.
    virtual UINT32 InsertNewAttribute(UINT32 type, const CString16& name);
    virtual UINT32 DeleteAttribute(UINT32 type, const CString16& name);
    virtual UINT32 ResizeAttribute(UINT32 type, const CString16& name, UINT64 size);
    virtual UINT32 Flush();

    UINT64 BaseReference() const { return m_uReference; }
    UINT64 ListEntriesRead() const { return m_pList ? m_pList->EntriesRead() : 0; }
    UINT32 ClusterSize() const { return m_uClusterSize; }
    CMFT* MFT() const { return m_pMFT; }

protected:
    void SetRecordCache(ICacheHolder* records) { m_pRecords = records; }
    // The cache initialises a node again each time it hands it out, also while other threads
    // hold and read it: what that rewrites (with the same values) is atomic.
    std::atomic<UINT32> m_uRecordSize;

private:
    UINT32 m_uClusterSize;
    std::atomic<bool> m_bDirectory;
    std::unique_ptr<IAttributeList> m_pList;
    std::atomic<UINT64> m_uReference;
    ICacheHolder* m_pClusters;
    ICacheHolder* m_pRecords;
    std::mutex m_TreeLock;
    std::unique_ptr<CDirectoryTreeRoot> m_pTree;
    CMFT* m_pMFT;
};

// Makes the file node of an MFT record.
class CProviderFileObject : public IObjectProvider {
public:
    void Initialize(CMFT* mft, UINT32 recordSize, UINT32 clusterSize, ICacheHolder* records, ICacheHolder* clusters);
    UINT32 CreateObject(UINT64 id, void** object, void* context, int load) override;
    void DeleteObject(void* object) override;
    UINT32 FlushObject(UINT64, void*, int, int) override { return ORBK_ERR_NOT_SUPPORTED; }
    void StandbyObject(void* object) override;
    UINT32 ActiveObject(UINT64 id, void* object, void* context) override;

private:
    CMFT* m_pMFT = nullptr;
    ICacheHolder* m_pRecords = nullptr;
    UINT32 m_uRecordSize = 0;
    UINT32 m_uClusterSize = 0;
    ICacheHolder* m_pClusters = nullptr;
};

// The master file table: the node of record 0 and owner of the record and file-object caches.
class CMFT : public CNTFSFileNode {
public:
    CMFT(ICacheHolder* clusters, UINT64 firstCluster, UINT32 recordSize, UINT32 clusterSize);
    ~CMFT() override;

    UINT32 Initialize();
    UINT32 QueryFileObject(UINT64 recordNumber, CNTFSFileNode** node);
    void ReleaseFileObject(UINT64 recordNumber);
    UINT32 InsertNewAttribute(UINT32 type, const CString16& name) override;
    // Pins FILE record n (a fixed-up copy) in the record cache.
    UINT32 QueryRecord(UINT64 recordNumber, UINT8** record);
    void ReleaseRecord(UINT64 recordNumber);
    UINT32 RecordSize() const { return m_uMFTRecordSize; }
    ICacheHolder* RecordCache() const { return m_pRecordCache.get(); }
    // The record count the $MFT data holds.
    UINT64 RecordCount() const;
    CNTFSFileNode* MirrorNode() const { return m_pMirror; }
    CAttributeData* MirrorData() const { return m_pMirrorData.get(); }

private:
    UINT32 m_uMFTRecordSize;
    UINT32 m_uClusterSize;
    UINT64 m_uFirstCluster;
    ICacheHolder* m_pClusters;
    CAttributeData* m_pMFTData;  // owned by the record provider
    std::unique_ptr<CProviderRecord> m_pRecordProvider;
    std::unique_ptr<ICacheHolder> m_pRecordCache;
    std::unique_ptr<CProviderFileObject> m_pFileObjectProvider;
    std::unique_ptr<ICacheHolder> m_pFileObjects;
    CNTFSFileNode* m_pMirror;
    std::unique_ptr<CAttributeData> m_pMirrorData;
    bool m_bPinnedSelf;
};

class CDirectoryTreeNode;

// A node of the $I30 B-tree: the root (the index-root value) or an INDX record.
class CNTFSTreeCommon : public CBSubTreeNode {
public:
    // The changes the reader does not support: each logs its line, which tells the root from the
    // other nodes.
    UINT32 CanAddItem() override;
    void InsertItemInNode() override;
    void DeleteItemInNode() override;
    UINT32 SplitItem() override;
    void DeleteNode() override;
    void ReleaseItemData() override;

    // The key the tree knows the node by: -1 for the root, else the node's VCN.
    UINT64 GetKeyOfNode() const { return GetKey(); }
    UINT32 ItemCount() const { return static_cast<UINT32>(m_Items.size()); }
    // 0 with the index-th entry and its length; 87 past the count.
    UINT32 GetItemData(UINT32 index, const UINT8** entry, UINT32* length) const;
    // Compares an upper-case key with the entry's upper-cased name: <0, 0, >0.
    int ItemCompare(const CString16& key, UINT32 index) const;
    // From index on, steps while the key sorts after the entry; 1 when already past the count.
    int SearchItemInNode(const CString16& key, UINT32* index) const;
    // The entry's name (its key's name units), empty for a last entry.
    CString16 EntryName(UINT32 index) const;
    UINT64 EntryReference(UINT32 index) const;
    bool IsLastEntry(UINT32 index) const;
    // The child VCN the entry names: 11 when it has none.
    UINT32 EntryChild(UINT32 index, UINT64* vcn) const;

protected:
    struct _UNHANDLED_LINES {
        int CanAddItem, InsertItemInNode, DeleteItemInNode, SplitItem, DeleteNode, ReleaseItemData;
    };
    explicit CNTFSTreeCommon(const _UNHANDLED_LINES& lines) : m_Lines(lines) {}

    // Checks the entries of a node header at header (bytes to end available): 11 when damaged.
    UINT32 LoadItems(const UINT8* header, UINT32 available);

    struct Item {
        const UINT8* Entry;
        UINT32 Length;
    };
    std::vector<Item> m_Items;
    bool m_bHasChildren = false;

private:
    const _UNHANDLED_LINES m_Lines;
};

// One step of a walk: a pinned node and an entry index in it.
struct _TREE_STEP {
    CNTFSTreeCommon* Node;
    UINT32 Index;
};

// A position in the tree: the nodes from the root down, each pinned while on the path, and every
// node the walk has gone down into. A walk in name order goes down into each node once, so one it
// enters twice is shared by two parents: without this, entries below it would be visited once
// per way to it (3^depth times for three parents a level).
struct CTreePath {
    std::vector<_TREE_STEP> Steps;
    std::set<UINT64> Entered;
};

class CDirectoryTreeRoot : public CNTFSTreeCommon, public IObjectProvider {
public:
    explicit CDirectoryTreeRoot(CNTFSFileNode* directory);
    ~CDirectoryTreeRoot() override;

    UINT32 Initialize(UINT32 clusterSize);
    UINT64 GetKey() const override { return ~0ull; }
    bool IsLeaf() const override { return !m_bHasChildren; }

    // Pins the node of a VCN (the root for -1).
    UINT32 QueryNode(UINT64 key, CNTFSTreeCommon** node);
    void ReleaseNode(CNTFSTreeCommon* node);
    UINT32 QueryIndexRecord(UINT64 vcn, UINT8** record);
    void ReleaseIndexRecord(UINT64 vcn);
    UINT32 IndexRecordSize() const { return m_uIndexRecordSize; }
    // More entries than the index can hold: a walk that steps this often goes round.
    UINT64 EntryBound() const { return m_uEntryBound; }
    bool HasAllocation() const { return m_pRecords != nullptr; }

    // Walks from the root to the entry equal to the key (0) or to where it would stand (2).
    UINT32 SearchItem(const CString16& key, CTreePath* path);
    // Steps to the next entry in name order; 2 past the last.
    UINT32 ShiftToNext(CTreePath* path);
    // The node and entry that lead to the path's last node: null and ~0 for the root.
    void GetParent(const CTreePath* path, CNTFSTreeCommon** node, UINT32* index) const;
    // Puts child on the path below the entry its last step stands on, which becomes its parent.
    void SetParent(CTreePath* path, CNTFSTreeCommon* child);
    // Goes down from the path's last node along the last entries to the leaf at the right edge.
    UINT32 GetLastLowestNode(CTreePath* path);
    // The last item in order below the path's last node: that leaf, standing on its last entry.
    UINT32 GetLastValidItem(CTreePath* path);
    // Unpins every node of the path.
    void ReleasePath(CTreePath* path);
    void ClearAllNodes();

    UINT32 CreateObject(UINT64 id, void** object, void* context, int load) override;
    void DeleteObject(void* object) override;
    UINT32 FlushObject(UINT64 id, void* object, int first, int second) override;
    void StandbyObject(void* object) override;
    UINT32 ActiveObject(UINT64 id, void* object, void* context) override;

private:
    // Goes down from the path's last entry to its child; 11 for a loop or a tree too deep.
    UINT32 Descend(CTreePath* path, UINT32 index);

    CNTFSFileNode* m_pDirectory;
    std::vector<UINT8> m_RootValue;
    UINT32 m_uIndexRecordSize;
    UINT64 m_uEntryBound;
    std::unique_ptr<CProviderRecord> m_pProvider;
    std::unique_ptr<ICacheHolder> m_pRecords;
    std::unique_ptr<ICacheHolder> m_pNodes;
};

class CDirectoryTreeNode : public CNTFSTreeCommon {
public:
    CDirectoryTreeNode(CDirectoryTreeRoot* root, UINT64 vcn);
    ~CDirectoryTreeNode() override;
    UINT32 Initialize();
    // Gives the record back and forgets the entries.
    void Standby();
    bool IsActive() const { return m_pRecord != nullptr; }
    UINT64 GetKey() const override { return m_uVCN; }
    bool IsLeaf() const override { return !m_bHasChildren; }

private:
    CDirectoryTreeRoot* m_pRoot;
    UINT64 m_uVCN;
    UINT8* m_pRecord;
};

// Deepest index tree the reader walks.
constexpr size_t MAX_TREE_DEPTH = 32;

// Looks children of one directory up by name.
class CNTFSEnumerator : public FileSystem::IEnumerator {
public:
    explicit CNTFSEnumerator(CNTFSFileNode* directory);
    UINT32 Initialize();

    void Release() override;
    // Exact (nonzero): the child comes pinned for the caller, and the caller's reference on the
    // directory passes to it, as in a path walk: releasing the child gives back both. Prefix: the
    // child stays pinned by the enumerator until the entry's information is taken, the next
    // lookup or the enumerator's release.
    UINT32 GetChild(const CHAR16* name, FileSystem::IFileNode** child, int exact) override;
    UINT32 GetNext(FileSystem::IFileNode** child) override;
    UINT32 GetObject(FileSystem::IFileNode** node) override;
    UINT32 InsertChild(FileSystem::IFileNode* child, CString16& name) override;
    UINT32 RemoveChild(FileSystem::IFileNode* child) override;
    UINT32 RenameChild(FileSystem::IFileNode* child, const CHAR16* name) override;
    UINT32 GetCurrentEntryName(CString16& name) override;
    UINT32 GetCurrentEntryInformation(FileSystem::IFileNode* node,
                                      FileSystem::IFindHandle::_FILE_INFORMATION* info) override;

    // Not a system file and not yet returned by this enumerator.
    bool IsNewFile(UINT64 reference);

private:
    ~CNTFSEnumerator() override;
    UINT32 GetNewEntry(CTreePath* path, bool step);
    void DropHeld();

    CNTFSFileNode* m_pDirectory;
    CDirectoryTreeRoot* m_pTree;
    std::vector<UINT64> m_Seen;
    UINT64 m_uCurrentReference;
    CString16 m_sCurrentName;
    UINT64 m_uHeld;  // the record the enumerator keeps pinned, or ~0
    bool m_bPinnedDirectory;
};

}  // namespace NTFS

// The boot sector's fields.
struct CNTFS_BPB {
    char OEM[8];
    UINT16 BytesPerSector;
    UINT8 SectorsPerCluster;
    UINT16 ReservedSectors;
    UINT32 HiddenSectors;
    UINT64 TotalSectors;
    UINT64 MFTCluster;
    UINT8 ClustersPerMFTRecord;
    UINT8 ClustersPerIndexRecord;
    UINT16 Signature;

    static CNTFS_BPB Parse(const UINT8* sector);
    int IsValidBPB(UINT32 deviceBytesPerSector) const;
    UINT64 ClusterSize() const;
    // A record size by the size rule from its byte; 0 when it is out of range.
    UINT64 RecordSize(UINT8 value) const;
};

class CNTFSManager {
public:
    CNTFSManager();
    virtual ~CNTFSManager();

    UINT32 MountVolume(IBlockDevice* device, const UINT8* bootSector);
    UINT32 Initialize();
    void Clear();
    virtual UINT32 QueryFileObject(UINT64 recordNumber, NTFS::CNTFSFileNode** node);
    virtual void ReleaseFileObject(UINT64 recordNumber);

    NTFS::CMFT* MFT() const { return m_pMFT.get(); }
    const UINT8* BootSector() const { return m_pBootSector; }
    UINT32 ClusterSize() const { return m_uClusterSize; }
    UINT32 RecordSize() const { return m_uRecordSize; }
    UINT64 TotalSectors() const { return m_uTotalSectors; }
    bool IsInitialized() const { return m_bInitialized; }

private:
    // Unpins the root and bitmap nodes and destroys the table.
    void DropTable();

    bool m_bInitialized;
    const UINT8* m_pBootSector;
    std::unique_ptr<ICacheHolder> m_pClusters;
    std::unique_ptr<NTFS::CMFT> m_pMFT;
    NTFS::CNTFSFileNode* m_pRoot;
    NTFS::CNTFSFileNode* m_pBitmap;
    CSpinLock m_Lock;
    UINT64 m_uTotalSectors;
    UINT32 m_uRecordSize;
    UINT32 m_uClusterSize;
};

class CNTFSFileSystem : public FileSystem::IFileSystemService {
public:
    CNTFSFileSystem();
    ~CNTFSFileSystem() override;

    UINT32 Initialize(CNTFSManager* manager);
    UINT32 CaseHandle(CString16& name) override;
    UINT32 GetFileSystemName(CString16& name) override;
    UINT32 GetVolumeName(CString16& name) override;
    UINT32 GetInformation(FileSystem::IFileSystem::_INFORMATION* info) override;
    UINT32 CreateFileNode(FileSystem::IFileNode* parent, CString16& name, FileSystem::_FILE_ATTRIBUTE attributes,
                          FileSystem::IEnumerator** enumerator, FileSystem::IFileNode** child) override;
    UINT32 DeleteFileNode(FileSystem::IFileNode* node) override;
    // The root directory pinned once more for the caller (its Release unpins it).
    FileSystem::IFileNode* GetRootNode() override;

    void ReleaseFileObject(NTFS::CNTFSFileNode* node);
    // Not supported: logged, and no object is made (null).
    void* GetDirectoryObject(FileSystem::IFindHandle* finder);
    // Frees an 8-byte holder of a record number; null is ignored.
    void ReleaseDirectoryObject(void* object);
    UINT64 GetHostDirectory(const FileSystem::IFindHandle::_FILE_INFORMATION* record, UINT64* number);
    UINT32 CreateFinder();
    CNTFSManager* Manager() const { return m_pManager.get(); }

private:
    std::unique_ptr<CNTFSManager> m_pManager;
};
