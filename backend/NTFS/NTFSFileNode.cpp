// NTFS file nodes, the master file table and its providers.
#include <cstring>

#include "Log.h"
#include "NTFS/NTFSReader.h"
#include "ByteOrder.h"

using namespace FileSystem;
using ByteOrder::LE16;
using ByteOrder::LE32;
using ByteOrder::LE64;

namespace NTFS {

namespace {

// The $FILE_NAME value's fields.
constexpr UINT32 FN_NAME_LENGTH = 0x40;
constexpr UINT32 FN_NAME = 0x42;
constexpr UINT32 FN_DIRECTORY = 0x10000000;
// A file has at most 1024 names (hard links), each with a DOS form at the most.
constexpr UINT32 MAX_FILE_NAMES = 2048;

// Joins the eight little-endian bytes at p into a FILETIME: for 0x0000000100000002 the low half is
// 2 and the high half is 1.
_FILETIME FileTime(const UINT8* p)
{
    UINT64 value = LE64(p);
    _FILETIME time;
    time.dwLowDateTime = static_cast<UINT32>(value);
    time.dwHighDateTime = static_cast<UINT32>(value >> 32);
    return time;
}

// Copies count UTF-16 units into target, cutting at capacity - 1 so the terminating zero always
// fits: with capacity 13 and count 20, units 0 to 11 are copied and target[12] is 0.
void CopyName(CHAR16* target, int capacity, const UINT8* units, UINT32 count)
{
    if (count > static_cast<UINT32>(capacity - 1))
        count = static_cast<UINT32>(capacity - 1);
    for (UINT32 i = 0; i < count; ++i)
        target[i] = static_cast<CHAR16>(LE16(units + 2 * i));
    target[count] = 0;
}

}  // namespace

// The reference stays 0 until Initialize reads a record; records may be null here, as for the
// table's own node, which gets its record cache later through SetRecordCache.
CNTFSFileNode::CNTFSFileNode(const CString16& name, UINT32 clusterSize, ICacheHolder* clusters, ICacheHolder* records,
                             CMFT* mft)
    : IFileNode(nullptr, name, 0), m_uRecordSize(0), m_uClusterSize(clusterSize), m_bDirectory(false), m_uReference(0),
      m_pClusters(clusters), m_pRecords(records), m_pMFT(mft)
{
    if (!clusters)
        LogAssert("NTFSMgr", 68);
}

CNTFSFileNode::~CNTFSFileNode()
{
    // The directory tree goes before the attribute list rather than in member order.
    m_pTree.reset();
    m_pList.reset();
}

// Takes a pin on this node's record number in the table's file-object cache: 1 when the pin was
// taken, 0 without a table or when the cache refuses.
UINT32 CNTFSFileNode::Reference()
{
    // A pin the cache refused is no reference: the caller must not count on one.
    CNTFSFileNode* self = nullptr;
    if (!m_pMFT || m_pMFT->QueryFileObject(RecordNumber(m_uReference), &self))
        return 0;
    return 1;
}

// Gives back one pin taken by Reference; the answer is always 0.
UINT32 CNTFSFileNode::Release()
{
    if (m_pMFT)
        m_pMFT->ReleaseFileObject(RecordNumber(m_uReference));
    return 0;
}

UINT32 CNTFSFileNode::Open(UINT32, UINT32, void*, UINT32)
{
    LogUnhandled("NTFSMgr", 105);
    return 0;
}

UINT32 CNTFSFileNode::Close()
{
    LogUnhandled("NTFSMgr", 110);
    return 0;
}

UINT64 CNTFSFileNode::GetSize()
{
    LogUnhandled("NTFSMgr", 131);
    return 0;
}

UINT32 CNTFSFileNode::SetSize(UINT64)
{
    LogUnhandled("NTFSMgr", 136);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CNTFSFileNode::DeviceCommand(UINT32, void*, UINT32, void*, INT32&)
{
    LogUnhandled("NTFSMgr", 126);
    return ORBK_ERR_NOT_SUPPORTED;
}

void CNTFSFileNode::Lock() { LogUnhandled("NTFSMgr", 95); }

void CNTFSFileNode::Unlock() { LogUnhandled("NTFSMgr", 100); }

UINT32 CNTFSFileNode::InsertNewAttribute(UINT32, const CString16&) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CNTFSFileNode::DeleteAttribute(UINT32, const CString16&) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CNTFSFileNode::ResizeAttribute(UINT32, const CString16&, UINT64) { return 0; }

UINT32 CNTFSFileNode::Flush() { return ORBK_ERR_NOT_SUPPORTED; }

// Must run with a fixed-up FILE record of at least 0x30 bytes; the cache calls it again each time
// it hands the node out.
UINT32 CNTFSFileNode::Initialize(UINT64 recordNumber, const UINT8* record, UINT32 recordSize)
{
    if (!record || recordSize < 0x30) {
        LogAssert("FileObject", 13);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    m_uRecordSize = recordSize;
    // The record's sequence number (offset 0x10) goes into the top 16 bits: record 37 with
    // sequence 5 gives 0x0005000000000025.
    m_uReference = RecordNumber(recordNumber) | (static_cast<UINT64>(LE16(record + 0x10)) << 48);
    // Bit 0x02 of the record's flags word (offset 0x16) marks a directory.
    m_bDirectory = (LE16(record + 0x16) & 0x02) != 0;
    // The attribute list is built once; later calls only refresh the fields above.
    if (m_pList)
        return 0;
    CATTRIBUTE list;
    UINT32 result = FindAttributeInRecord(record, recordSize, ATTR_ATTRIBUTE_LIST, CString16(g_NoName), 0, &list);
    // A file without an attribute list keeps every attribute in its base record; that is not an
    // error.
    if (result == ORBK_ERR_NOT_FOUND)
        return 0;
    if (result)
        return result;
    if (list.IsResident()) {
        m_pList.reset(new CInterAttributeList(list.GetDataInstance(), list.ValueLength()));
        return 0;
    }
    UINT64 size = list.GetDataSize();
    CAttributeData* data = nullptr;
    // m_pList is still null, so this lookup searches the base record only and needs the record
    // cache already set.
    result = GetAttributeData(ATTR_ATTRIBUTE_LIST, CString16(g_NoName), &data);
    if (result)
        return result;
    std::unique_ptr<COuterAttributeList> outer(new COuterAttributeList(data, size));
    result = outer->Load();
    // The list is kept only when it loaded, so a failed load leaves the node without one and the
    // next Initialize tries again.
    if (!result)
        m_pList = std::move(outer);
    return result;
}

// A fresh search with index as the skip: index 2 answers the third matching attribute.
UINT32 CNTFSFileNode::FindAttribute(UINT32 type, const CString16& name, UINT32 index, CATTRIBUTE* attribute,
                                    UINT64* reference)
{
    _ATTRIBUTE_SEARCH search;
    return FindNextAttribute(type, name, &search, attribute, reference, index);
}

UINT32 CNTFSFileNode::FindNextAttribute(UINT32 type, const CString16& name, _ATTRIBUTE_SEARCH* search,
                                        CATTRIBUTE* attribute, UINT64* reference, UINT32 skip)
{
    if (!m_pRecords)
        return ORBK_ERR_NOT_CLAIMED;
    // PerRecord is not copied; the undo below lowers just the counters this call raised, using
    // counted.
    const _ATTRIBUTE_SEARCH before{search->Position, search->Found, {}};
    // The records whose counts this call raised, to lower them again when it fails.
    std::vector<UINT64> counted;
    auto undo = [&](UINT32 result) {
        search->Position = before.Position;
        search->Found = before.Found;
        for (UINT64 record : counted)
            --search->PerRecord[record];
        return result;
    };
    UINT64 sought = m_uReference;
    UINT32 inRecord = 0;
    if (!m_pList) {
        // Without a list every attribute is in the base record, counted there.
        UINT64 at = static_cast<UINT64>(search->Found) + skip;
        // A rank that does not fit in 32 bits cannot exist, so the search answers not-found.
        if (at >= 0xFFFFFFFFull)
            return ORBK_ERR_NOT_FOUND;
        inRecord = static_cast<UINT32>(at);
        search->Found = inRecord + 1;
    } else {
        // A counting entry names the record; the counting entries before it in the same record
        // say which of that record's attributes it is.
        std::vector<UINT8> entry;
        for (;;) {
            // QueryEntry answers 2 at the end of the list, which ends the search as not-found with
            // the search put back.
            UINT32 result = m_pList->QueryEntry(&entry, &search->Position);
            if (result)
                return undo(result);
            if (LE32(entry.data()) != type)
                continue;
            // Entry layout: type at 0, name length in units at byte 6, name offset at byte 7, the
            // holding record's reference at 0x10.
            UINT32 count = entry[6];
            if (static_cast<UINT32>(name.Count()) != count)
                continue;
            const UINT8* units = entry.data() + entry[7];
            bool same = true;
            for (UINT32 i = 0; i < count && same; ++i)
                same = LE16(units + 2 * i) == static_cast<UINT16>(name[i]);
            if (!same)
                continue;
            UINT64 holder = LE64(entry.data() + 0x10);
            // The counter says how many matching entries earlier in the list named the same
            // record, which is this attribute's rank inside that record: for matches in records 5,
            // 5, 9, the third is rank 0 in record 9.
            UINT32& inHolder = search->PerRecord[RecordNumber(holder)];
            const UINT32 at = inHolder++;
            counted.push_back(RecordNumber(holder));
            ++search->Found;
            // Skipped matches still raise the counters so later ranks in the same record stay
            // right.
            if (skip) {
                --skip;
                continue;
            }
            sought = holder;
            inRecord = at;
            break;
        }
    }
    void* object = nullptr;
    UINT64 number = RecordNumber(sought);
    // On success the record stays pinned for the caller, who gives it back with
    // ReleaseFileRecord(*reference).
    UINT32 result = m_pRecords->QueryObject(number, &object, nullptr, nullptr, 1);
    if (result)
        return undo(result);
    result = FindAttributeInRecord(static_cast<UINT8*>(object), m_uRecordSize, type, name, inRecord, attribute);
    if (result) {
        m_pRecords->ReleaseObject(number);
        return undo(result);
    }
    *reference = sought;
    return 0;
}

void CNTFSFileNode::ReleaseFileRecord(UINT64 reference)
{
    if (m_pRecords)
        m_pRecords->ReleaseObject(RecordNumber(reference));
}

// Only non-resident attributes have cluster data; a resident one answers 11.
UINT32 CNTFSFileNode::GetAttributeData(UINT32 type, const CString16& name, CAttributeData** data)
{
    *data = nullptr;
    CATTRIBUTE attribute;
    UINT64 reference = 0;
    UINT32 result = FindAttribute(type, name, 0, &attribute, &reference);
    if (result)
        return result;
    if (attribute.IsResident()) {
        result = ORBK_ERR_BAD_FORMAT;
    } else {
        // When the run list is damaged, no stream comes back and result already holds the error
        // from FromAttribute.
        CDataStream* stream = CDataStream::FromAttribute(attribute, &result);
        if (stream) {
            UINT64 highest = 0;
            // The cluster count passed on is the found extent's highest VCN plus one: highest 99
            // gives 100 clusters.
            attribute.GetVCNRange(nullptr, &highest);
            CAttributeData* made = new CAttributeData(this, m_pClusters, m_uClusterSize);
            made->Initialize(stream, highest + 1);
            *data = made;
        }
    }
    // The record is released whether or not the accessor was made.
    ReleaseFileRecord(reference);
    return result;
}

UINT32 CNTFSFileNode::QueryDirectoryTreeRoot(CDirectoryTreeRoot** tree)
{
    *tree = nullptr;
    // Enumerators of one directory on several threads share one tree: it is built once.
    std::lock_guard<std::mutex> hold(m_TreeLock);
    // Initialize runs under the lock, so a second caller waits for the first build; a failed build
    // leaves m_pTree null and the next call tries again.
    if (!m_pTree) {
        std::unique_ptr<CDirectoryTreeRoot> made(new CDirectoryTreeRoot(this));
        UINT32 result = made->Initialize(m_uClusterSize);
        if (result)
            return result;
        m_pTree = std::move(made);
    }
    *tree = m_pTree.get();
    return 0;
}

void CNTFSFileNode::ClearDirectoryData()
{
    std::lock_guard<std::mutex> hold(m_TreeLock);
    m_pTree.reset();
}

UINT32 CNTFSFileNode::GetEnumerator(IEnumerator** enumerator)
{
    *enumerator = nullptr;
    CNTFSEnumerator* made = new CNTFSEnumerator(this);
    UINT32 result = made->Initialize();
    if (result) {
        // The destructor is private, so a failed enumerator is handed back through Release.
        made->Release();
        return result;
    }
    *enumerator = made;
    return 0;
}

UINT32 CNTFSFileNode::GetInformation(IFindHandle::_FILE_INFORMATION* info)
{
    std::memset(info, 0, sizeof(*info));
    // The shared lock is held across every attribute lookup below and checked before it is given
    // up.
    AcquireShared();
    UINT32 result = 0;
    bool win32 = false;
    UINT32 found = 0;
    _ATTRIBUTE_SEARCH names;
    // Walks every $FILE_NAME attribute with one search, so each call goes on from the last;
    // not-found after at least one name ends the walk as success.
    for (;; ++found) {
        // More names than a file can have means the list goes round: answered as damaged.
        if (found == MAX_FILE_NAMES) {
            result = ORBK_ERR_BAD_FORMAT;
            break;
        }
        CATTRIBUTE attribute;
        UINT64 reference = 0;
        result = FindNextAttribute(ATTR_FILE_NAME, CString16(g_NoName), &names, &attribute, &reference);
        if (result)
            break;
        const UINT8* value = attribute.GetDataInstance();
        // A non-resident name gets length 0 and fails the check below.
        UINT32 length = attribute.IsResident() ? attribute.ValueLength() : 0;
        // The value must reach the name and hold all its units: a length byte of 5 needs 0x42 + 10
        // = 0x4C bytes.
        if (length < FN_NAME || FN_NAME + 2u * value[FN_NAME_LENGTH] > length) {
            ReleaseFileRecord(reference);
            result = ORBK_ERR_BAD_FORMAT;
            break;
        }
        UINT32 units = value[FN_NAME_LENGTH];
        UINT8 space = value[FN_NAME_LENGTH + 1];
        // Namespace bit 0x02 carries the DOS short name; a value with both bits (0x03) fills both
        // fields.
        if (space & 0x02)
            CopyName(info->ShortName, 13, value + FN_NAME, units);
        // A Win32 name is the name; a POSIX name stands in until one turns up.
        if ((space & 0x01) || (space == 0 && !win32)) {
            CopyName(info->Name, 260, value + FN_NAME, units);
            win32 = win32 || (space & 0x01);
        }
        // Times, size and flags come from the first name only: creation at 0x08, modification at
        // 0x10, access at 0x20, size at 0x30, flags at 0x38.
        if (found == 0) {
            info->Detail.NTFS.FileRecordIndex = RecordNumber(m_uReference);
            info->Detail.NTFS.UsedCount = static_cast<UINT16>(m_uReference >> 48);
            info->CreationTime = FileTime(value + 0x08);
            info->LastWriteTime = FileTime(value + 0x10);
            info->LastAccessTime = FileTime(value + 0x20);
            info->Size = LE64(value + 0x30);
            UINT32 flags = LE32(value + 0x38);
            // The record's attribute word carries flags in its low 14 bits and keeps its top two
            // clear; NTFS's 0x4000 and 0x8000 (encrypted, integrity) have no place there.
            info->Attributes = static_cast<UINT16>(flags & 0x3FFF);
            if (flags & FN_DIRECTORY)
                info->Attributes |= FILE_ATTRIBUTE_DIRECTORY;
        }
        ReleaseFileRecord(reference);
    }
    // For a file, the unnamed $DATA attribute's size replaces the size from the name; if that
    // lookup fails, its error is the answer.
    if (result == ORBK_ERR_NOT_FOUND && found > 0) {
        result = 0;
        info->FileSystemType = IFindHandle::FS_TYPE_NTFS;
        if (!(info->Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            CATTRIBUTE data;
            UINT64 reference = 0;
            result = FindAttribute(ATTR_DATA, CString16(g_NoName), 0, &data, &reference);
            if (!result) {
                info->Size = data.GetDataSize();
                ReleaseFileRecord(reference);
            }
        }
    }
    if (GetExclusiveFlag() || GetSharedCount() <= 0)
        LogAssert("ObjectService", 55);
    ReleaseShared();
    return result;
}

void CProviderFileObject::Initialize(CMFT* mft, UINT32 recordSize, UINT32 clusterSize, ICacheHolder* records,
                                     ICacheHolder* clusters)
{
    if (!records || !clusters)
        LogAssert("FileObject", 363);
    m_pMFT = mft;
    m_uRecordSize = recordSize;
    m_uClusterSize = clusterSize;
    m_pRecords = records;
    m_pClusters = clusters;
}

// Id 0 answers the table itself rather than a new node; context, when given, points to the
// CString16 used as the node's name.
UINT32 CProviderFileObject::CreateObject(UINT64 id, void** object, void* context, int)
{
    *object = nullptr;
    if (id == 0) {
        *object = static_cast<CNTFSFileNode*>(m_pMFT);
        return 0;
    }
    CString16 name(context ? static_cast<const CHAR16*>(*static_cast<CString16*>(context)) : g_NoName);
    std::unique_ptr<CNTFSFileNode> node(new CNTFSFileNode(name, m_uClusterSize, m_pClusters, m_pRecords, m_pMFT));
    void* record = nullptr;
    UINT32 result = m_pRecords->QueryObject(id, &record, nullptr, nullptr, 1);
    if (result)
        return result;
    // The record is given back right after Initialize, since the node keeps its own copy of what
    // it needs from it.
    result = node->Initialize(id, static_cast<UINT8*>(record), m_uRecordSize);
    m_pRecords->ReleaseObject(id);
    if (result)
        return result;
    *object = node.release();
    return 0;
}

void CProviderFileObject::DeleteObject(void* object)
{
    // The table's own node belongs to whoever made the table, never to its cache.
    auto* node = static_cast<CNTFSFileNode*>(object);
    if (node && node != static_cast<CNTFSFileNode*>(m_pMFT))
        delete node;
}

// Standby drops only the directory tree; the node and its attribute list stay for when it is
// active again.
void CProviderFileObject::StandbyObject(void* object) { static_cast<CNTFSFileNode*>(object)->ClearDirectoryData(); }

UINT32 CProviderFileObject::ActiveObject(UINT64 id, void* object, void*)
{
    void* record = nullptr;
    UINT32 result = m_pRecords->QueryObject(id, &record, nullptr, nullptr, 1);
    if (result)
        return result;
    // Initialize returns early once a list exists, so this refreshes only the reference, size and
    // directory flag.
    result = static_cast<CNTFSFileNode*>(object)->Initialize(id, static_cast<UINT8*>(record), m_uRecordSize);
    m_pRecords->ReleaseObject(id);
    return result;
}

// The base node is given this as its table and no record cache; Initialize supplies the cache
// through SetRecordCache.
CMFT::CMFT(ICacheHolder* clusters, UINT64 firstCluster, UINT32 recordSize, UINT32 clusterSize)
    : CNTFSFileNode(CString16(sMFTName), clusterSize, clusters, nullptr, this), m_uMFTRecordSize(recordSize),
      m_uClusterSize(clusterSize), m_uFirstCluster(firstCluster), m_pClusters(clusters), m_pMFTData(nullptr),
      m_pMirror(nullptr), m_bPinnedSelf(false)
{
    if (!clusters || !firstCluster)
        LogAssert("NTFSMgr", 165);
}

CMFT::~CMFT()
{
    m_pMirrorData.reset();
    // Pins taken by Initialize on records 1 and 0 are given back while the file-object cache still
    // exists.
    if (m_pMirror && m_pFileObjects)
        m_pFileObjects->ReleaseObject(1);
    m_pMirror = nullptr;
    if (m_bPinnedSelf && m_pFileObjects)
        m_pFileObjects->ReleaseObject(0);
    ClearDirectoryData();
    // Nodes first (they read through the record cache), then the records, then their provider.
    m_pFileObjects.reset();
    m_pFileObjectProvider.reset();
    m_pRecordCache.reset();
    // The base node's record cache pointer is cleared once that cache is gone.
    SetRecordCache(nullptr);
    m_pRecordProvider.reset();
}

UINT32 CMFT::Initialize()
{
    if (!m_pClusters || !m_uMFTRecordSize || !m_uClusterSize)
        return ORBK_ERR_INVALID_PARAMETER;
    // Record 0, read cluster by cluster from the table's first cluster.
    std::vector<UINT8> record(m_uMFTRecordSize);
    // No record cache exists yet, so record 0 is read cluster by cluster from the clusters cache.
    for (UINT32 done = 0, i = 0; done < m_uMFTRecordSize; ++i) {
        void* cluster = nullptr;
        UINT32 result = m_pClusters->QueryObject(m_uFirstCluster + i, &cluster, nullptr, nullptr, 1);
        if (result)
            return result;
        // Takes the smaller of what is left and one cluster: a 1024-byte record with 4096-byte
        // clusters reads one cluster; with 512-byte clusters, two.
        UINT32 take = m_uMFTRecordSize - done < m_uClusterSize ? m_uMFTRecordSize - done : m_uClusterSize;
        std::memcpy(record.data() + done, cluster, take);
        m_pClusters->ReleaseObject(m_uFirstCluster + i);
        done += take;
    }
    if (!Fixup(record.data(), m_uMFTRecordSize))
        return ORBK_ERR_BAD_FORMAT;
    CATTRIBUTE data;
    // Record 0's unnamed $DATA must be non-resident: its runs locate the whole table.
    UINT32 result = FindAttributeInRecord(record.data(), m_uMFTRecordSize, ATTR_DATA, CString16(g_NoName), 0, &data);
    if (result || data.IsResident())
        return ORBK_ERR_BAD_FORMAT;
    CDataStream* stream = CDataStream::FromAttribute(data, &result);
    if (!stream)
        return result;
    UINT64 highest = 0;
    data.GetVCNRange(nullptr, &highest);
    m_pMFTData = new CAttributeData(this, m_pClusters, m_uClusterSize);
    m_pMFTData->Initialize(stream, highest + 1);
    // The record provider takes ownership of m_pMFTData and reads record n at byte n × record
    // size.
    m_pRecordProvider.reset(new CProviderRecord(m_uMFTRecordSize, m_uMFTRecordSize, m_uClusterSize));
    m_pRecordProvider->Initialize(m_pMFTData);
    m_pRecordCache.reset(CreateSimpleCacheHolder(m_pRecordProvider.get(), m_uMFTRecordSize, 0, 1024));
    if (!m_pRecordCache)
        return ORBK_ERR_NO_MEMORY;
    // From here the table's own node can look up attributes through the record cache.
    SetRecordCache(m_pRecordCache.get());

    m_pFileObjectProvider.reset(new CProviderFileObject);
    m_pFileObjectProvider->Initialize(this, m_uMFTRecordSize, m_uClusterSize, m_pRecordCache.get(), m_pClusters);
    m_pFileObjects.reset(CreateSimpleCacheHolder(m_pFileObjectProvider.get(), 1, 0, 1024));
    if (!m_pFileObjects)
        return ORBK_ERR_NO_MEMORY;

    // The table's own node learns its attribute list from record 0 as read through itself.
    UINT8* own = nullptr;
    // Record 0 is read again through the cache as a fixed-up copy so the node's attribute list can
    // be built, letting later lookups reach extension records.
    result = QueryRecord(0, &own);
    if (result)
        return result;
    result = CNTFSFileNode::Initialize(0, own, m_uMFTRecordSize);
    ReleaseRecord(0);
    if (result)
        return result;
    CNTFSFileNode* self = nullptr;
    // CreateObject answers this for id 0, so this only pins the table in its own cache;
    // m_bPinnedSelf tells the destructor to give it back.
    result = QueryFileObject(0, &self);
    if (result)
        return result;
    m_bPinnedSelf = true;
    // Record 1 stays pinned as m_pMirror until the destructor releases it.
    result = QueryFileObject(1, &m_pMirror);
    if (result)
        return result;
    CAttributeData* mirror = nullptr;
    result = m_pMirror->GetAttributeData(ATTR_DATA, CString16(g_NoName), &mirror);
    m_pMirrorData.reset(mirror);
    return result;
}

UINT32 CMFT::InsertNewAttribute(UINT32, const CString16&)
{
    LogUnhandled("NTFSMgr", 309);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CMFT::QueryFileObject(UINT64 recordNumber, CNTFSFileNode** node)
{
    *node = nullptr;
    if (!m_pFileObjects)
        return ORBK_ERR_NOT_CLAIMED;
    return QueryAs(m_pFileObjects.get(), recordNumber, node);
}

void CMFT::ReleaseFileObject(UINT64 recordNumber)
{
    if (m_pFileObjects)
        m_pFileObjects->ReleaseObject(recordNumber);
}

UINT32 CMFT::QueryRecord(UINT64 recordNumber, UINT8** record)
{
    *record = nullptr;
    if (!m_pRecordCache)
        return ORBK_ERR_NOT_CLAIMED;
    return QueryAs(m_pRecordCache.get(), recordNumber, record);
}

void CMFT::ReleaseRecord(UINT64 recordNumber)
{
    if (m_pRecordCache)
        m_pRecordCache->ReleaseObject(recordNumber);
}

UINT64 CMFT::RecordCount() const
{
    // Whole records in the table's data: 1000 clusters of 4096 bytes with 1024-byte records give
    // 4000; 0 before Initialize.
    return m_pMFTData ? m_pMFTData->ClusterCount() * m_uClusterSize / m_uMFTRecordSize : 0;
}

}  // namespace NTFS
