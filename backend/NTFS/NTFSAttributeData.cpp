// NTFS attribute data: clusters of a non-resident attribute by VCN, records read from such data,
// and attribute lists.
#include <cstring>

#include "Log.h"
#include "NTFS/NTFSReader.h"
#include "ByteOrder.h"

using ByteOrder::LE16;
using ByteOrder::LE64;

namespace NTFS {

namespace {

// An attribute list is at most 256 KiB, so it names at most this many extents.
constexpr UINT64 MAX_ATTRIBUTE_LIST = 256u << 10;
// QueryEntry refuses any attribute list entry shorter than 0x20 bytes, so 256 KiB holds at most
// 262144 / 32 = 8192 entries, and AppendAttribute stops there.
constexpr UINT32 MAX_EXTENTS = MAX_ATTRIBUTE_LIST / 0x20;

}  // namespace

// A zero cluster size or a null node or cache is logged through LogAssert, but the object is still
// built.
CAttributeData::CAttributeData(CNTFSFileNode* node, ICacheHolder* clusters, UINT32 clusterSize)
    : m_uExtents(0), m_uClusterSize(clusterSize), m_pFirst(nullptr), m_pNode(node), m_pClusters(clusters),
      m_uType(ATTR_DATA), m_uClusterCount(0), m_pLast(nullptr), m_uLoadedClusters(0), m_bSearching(false)
{
    if (!clusterSize)
        LogAssert("NTFSAttr", 13);
    if (!node || !clusters)
        LogAssert("NTFSAttr", 14);
}

CAttributeData::~CAttributeData() { delete m_pFirst; }

// Takes ownership of stream as the only extent and frees any chain held before. clusterCount is
// the whole attribute's size, which may exceed what this extent maps; later extents load on
// demand. With the search reset, AppendAttribute next passes the extent count as its skip.
UINT32 CAttributeData::Initialize(CDataStream* stream, UINT64 clusterCount)
{
    delete m_pFirst;
    m_pFirst = m_pLast = stream;
    m_uLoadedClusters = stream ? stream->ClusterCount : 0;
    m_uType = ATTR_DATA;
    m_sName = g_NoName;
    m_uClusterCount = clusterCount;
    m_uExtents = 1;
    m_Search = _ATTRIBUTE_SEARCH();
    m_bSearching = false;
    return 0;
}

// The first extent's highest VCN plus one is the attribute's size: a last VCN of 99 gives 100
// clusters. The file record is released before the stream is checked, so it is given back on both
// paths, and the search state is kept for AppendAttribute.
UINT32 CAttributeData::Initialize(UINT32 type, const CString16& name)
{
    CATTRIBUTE attribute;
    UINT64 reference = 0;
    _ATTRIBUTE_SEARCH search;
    UINT32 result = m_pNode->FindNextAttribute(type, name, &search, &attribute, &reference);
    if (result)
        return result;
    CDataStream* stream = CDataStream::FromAttribute(attribute, &result);
    UINT64 highest = 0;
    attribute.GetVCNRange(nullptr, &highest);
    m_pNode->ReleaseFileRecord(reference);
    if (!stream)
        return result;
    Initialize(stream, highest + 1);
    m_uType = type;
    m_sName = name;
    m_Search = std::move(search);
    m_bSearching = true;
    return 0;
}

UINT32 CAttributeData::AppendAttribute()
{
    if (m_uExtents >= MAX_EXTENTS)
        return ORBK_ERR_BAD_FORMAT;
    CATTRIBUTE attribute;
    UINT64 reference = 0;
    // The search goes on from the extent before: a file's extents are found in one pass over its
    // attribute list, however many there are.
    UINT32 skip = m_bSearching ? 0 : m_uExtents;
    UINT32 result = m_pNode->FindNextAttribute(m_uType, m_sName, &m_Search, &attribute, &reference, skip);
    if (result)
        return result;
    m_bSearching = true;
    CDataStream* stream = CDataStream::FromAttribute(attribute, &result);
    m_pNode->ReleaseFileRecord(reference);
    if (!stream)
        return result;
    m_pLast->Next = stream;
    stream->Previous = m_pLast;
    m_pLast = stream;
    // The loaded count saturates at all ones instead of wrapping, so a wrapped sum never reads as
    // fewer clusters than before.
    m_uLoadedClusters += stream->ClusterCount;
    if (m_uLoadedClusters < stream->ClusterCount)
        m_uLoadedClusters = ~0ull;
    ++m_uExtents;
    return 0;
}

// For a mapped run, the cache entry at block->LCN is pinned and must be given back through
// ReleaseCluster.
UINT32 CAttributeData::Pin(CDataBlock* block, UINT8** data)
{
    if (block->Sparse) {
        // A sparse run has no clusters on the volume: it reads as zeros.
        if (m_Zeros.size() != m_uClusterSize)
            m_Zeros.assign(m_uClusterSize, 0);
        *data = m_Zeros.data();
        return 0;
    }
    void* object = nullptr;
    UINT32 result = m_pClusters->QueryObject(block->LCN, &object, nullptr, nullptr, 1);
    *data = static_cast<UINT8*>(object);
    return result;
}

// With *block null, vcn is located from the first extent and a new cursor is stored in *block.
// With a cursor, vcn is taken to be the cluster after the cursor's and only the cursor moves: a
// run at LCN 500 of length 3 steps 500, 501, 502, then the next run.
UINT32 CAttributeData::QueryCluster(UINT64 vcn, UINT8** data, CDataBlock** block)
{
    *data = nullptr;
    if (!m_pFirst || vcn >= m_uClusterCount)
        return DriverDevice::ERR_PAST_END;
    CDataBlock* cursor = *block;
    if (cursor) {
        if (cursor->Remaining > 1) {
            --cursor->Remaining;
            ++cursor->LCN;
        } else {
            CDataStream* stream = cursor->Stream;
            size_t run = cursor->Run + 1;
            // The next run: in this stream, else the first of a later stream, loading extents as
            // the walk needs them. Every extent loaded is a new one, so this ends.
            while (run >= stream->Runs.size()) {
                if (!stream->Next) {
                    UINT32 result = AppendAttribute();
                    if (result)
                        return result;
                }
                stream = stream->Next;
                run = 0;
            }
            const _DATA_PAIR_Q& next = stream->Runs[run];
            cursor->Stream = stream;
            cursor->Run = run;
            cursor->LCN = next.LCN;
            cursor->Remaining = next.Length;
            cursor->Sparse = next.Sparse;
        }
        return Pin(cursor, data);
    }
    // Extents are loaded until the chain reaches vcn; a failure to load ends the query with that
    // error.
    while (vcn >= m_uLoadedClusters) {
        UINT32 result = AppendAttribute();
        if (result)
            return result;
    }
    UINT32 result = QueryBlock(m_pFirst, vcn, &cursor);
    if (result)
        return result;
    result = Pin(cursor, data);
    // The fresh cursor is given back here, since the caller never receives it.
    if (result) {
        ReleaseBlock(cursor);
        return result;
    }
    *block = cursor;
    return 0;
}

// Pin pins only mapped runs, so sparse ones have nothing to release.
void CAttributeData::ReleaseCluster(CDataBlock* block)
{
    if (block && !block->Sparse)
        m_pClusters->ReleaseObject(block->LCN);
}

UINT32 CAttributeData::FlushCluster(CDataBlock* block)
{
    // A sparse cluster lives in no cache.
    if (!block || block->Sparse)
        return 0;
    return m_pClusters->Flush(block->LCN, 0, 1);
}

void CAttributeData::ReleaseClusterHandle(CDataBlock* block) { ReleaseBlock(block); }

// Copies count bytes cluster by cluster, releasing each cluster before the next is queried. With
// 4096-byte clusters, offset 5000 and count 4000 start at VCN 1 byte 904, taking 3192 bytes, then
// 808 from VCN 2. A count of 0 reads nothing and returns 0.
UINT32 CAttributeData::ReadBytes(UINT64 offset, UINT8* buffer, UINT32 count)
{
    UINT64 vcn = offset / m_uClusterSize;
    UINT32 within = static_cast<UINT32>(offset - vcn * m_uClusterSize);
    CDataBlock* cursor = nullptr;
    UINT32 done = 0;
    UINT32 result = 0;
    while (done < count) {
        UINT8* data = nullptr;
        if (cursor)
            ReleaseCluster(cursor);
        result = QueryCluster(vcn, &data, &cursor);
        if (result) {
            // The cursor stays with the reader; its cluster is no longer pinned.
            if (cursor)
                cursor->Sparse = true;
            break;
        }
        UINT32 take = m_uClusterSize - within;
        if (take > count - done)
            take = count - done;
        std::memcpy(buffer + done, data + within, take);
        done += take;
        within = 0;
        ++vcn;
    }
    if (cursor) {
        ReleaseCluster(cursor);
        ReleaseClusterHandle(cursor);
    }
    return result;
}

CProviderRecord::CProviderRecord(UINT32 unit, UINT32 recordSize, UINT32 clusterSize)
    : m_uClusterSize(clusterSize), m_uRecordSize(recordSize), m_uUnit(unit), m_pData(nullptr)
{
    if (!unit || !recordSize || !clusterSize)
        LogAssert("NTFSImp", 371);
}

CProviderRecord::~CProviderRecord() { delete m_pData; }

void CProviderRecord::Initialize(CAttributeData* data)
{
    if (!data)
        LogAssert("NTFSImp", 386);
    delete m_pData;
    m_pData = data;
}

// The id times the unit gives the record's byte offset, and ids whose product would overflow are
// refused. The record is read whole and checked with Fixup; on any failure it is freed and *object
// stays null.
UINT32 CProviderRecord::CreateObject(UINT64 id, void** object, void*, int)
{
    *object = nullptr;
    if (!m_pData || !m_uUnit || id > ~0ull / m_uUnit)
        return DriverDevice::ERR_PAST_END;
    UINT8* record = new UINT8[m_uRecordSize];
    UINT32 result = m_pData->ReadBytes(id * m_uUnit, record, m_uRecordSize);
    if (!result && !Fixup(record, m_uRecordSize))
        result = ORBK_ERR_BAD_FORMAT;
    if (result) {
        delete[] record;
        return result;
    }
    *object = record;
    return 0;
}

UINT32 CProviderRecord::FlushObject(UINT64, void*, int, int)
{
    LogUnhandled("NTFSImp", 446);
    return ORBK_ERR_NOT_SUPPORTED;
}

// Copies the entry at *position and advances *position past it. An empty list or a position at its
// end answers ORBK_ERR_NOT_FOUND, which ends a walk.
UINT32 IAttributeList::QueryEntry(std::vector<UINT8>* entry, UINT32* position)
{
    entry->clear();
    const UINT32 size = static_cast<UINT32>(m_List.size());
    if (*position >= size)
        return ORBK_ERR_NOT_FOUND;
    const UINT8* at = m_List.data() + *position;
    if (size - *position < 0x20)
        return ORBK_ERR_BAD_FORMAT;
    UINT32 length = LE16(at + 4);
    // The length at offset 4 must be at least 0x20, a multiple of 8 and within the list.
    if (length < 0x20 || length % 8 || length > size - *position)
        return ORBK_ERR_BAD_FORMAT;
    // The name must lie inside the entry.
    if (at[6] && at[7] + 2u * at[6] > length)
        return ORBK_ERR_BAD_FORMAT;
    // Reached only with any name inside the entry: a name of 4 units at offset 0x1A ends at 0x22,
    // so the entry needs at least 0x22 bytes.
    entry->assign(at, at + length);
    *position += length;
    m_uEntriesRead.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void IAttributeList::DeleteEntry(std::vector<UINT8>* entry)
{
    // Swapping with an empty vector gives back the entry's capacity, not just its size.
    if (entry)
        std::vector<UINT8>().swap(*entry);
}

// The in-memory list cannot change; unlike the outer list, these refusals are not logged.
UINT32 IAttributeList::Remove(UINT32) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 IAttributeList::Insert(const std::vector<UINT8>&) { return ORBK_ERR_NOT_SUPPORTED; }

// Holds its own copy of the resident list value.
CInterAttributeList::CInterAttributeList(const UINT8* value, UINT32 length) { m_List.assign(value, value + length); }

COuterAttributeList::COuterAttributeList(CAttributeData* data, UINT64 dataSize) : m_pData(data), m_uDataSize(dataSize)
{
}

UINT32 COuterAttributeList::Remove(UINT32)
{
    LogUnhandled("AttributeList", 161);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 COuterAttributeList::Insert(const std::vector<UINT8>&)
{
    LogUnhandled("AttributeList", 154);
    return ORBK_ERR_NOT_SUPPORTED;
}

// The 256 KiB cap is checked first, so the casts to size_t and UINT32 keep the full size; the
// whole list is read from offset 0.
UINT32 COuterAttributeList::Load()
{
    if (m_uDataSize > MAX_ATTRIBUTE_LIST)
        return ORBK_ERR_BAD_FORMAT;
    m_List.assign(static_cast<size_t>(m_uDataSize), 0);
    return m_pData->ReadBytes(0, m_List.data(), static_cast<UINT32>(m_uDataSize));
}

}  // namespace NTFS
