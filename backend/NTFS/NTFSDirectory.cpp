// The $I30 directory index: the root, INDX-record nodes, search and in-order steps, and the
// directory enumerator.
#include <algorithm>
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

// Entry flag bits at offset 0x0C: one says the entry ends with an 8-byte child VCN, the other
// marks the end of its node.
constexpr UINT32 ENTRY_HAS_CHILD = 0x01;
constexpr UINT32 ENTRY_LAST = 0x02;
constexpr UINT32 ENTRY_KEY = 0x10;
// The name length and name inside an entry (the key's $FILE_NAME fields).
constexpr UINT32 ENTRY_NAME_LENGTH = ENTRY_KEY + 0x40;
// The key starts at 0x10, so the name length byte sits at 0x50 and the UTF-16 name at 0x52.
constexpr UINT32 ENTRY_NAME = ENTRY_KEY + 0x42;

}  // namespace

// Each entry is kept as a pointer into the caller's buffer, so that buffer (the root's copied
// value or a node's pinned record) must outlive the items. Offsets at 0 and 4 count from the
// header; bit 0 at 0x0C says whether entries have children.
UINT32 CNTFSTreeCommon::LoadItems(const UINT8* header, UINT32 available)
{
    m_Items.clear();
    if (available < 16)
        return ORBK_ERR_BAD_FORMAT;
    UINT32 first = LE32(header);
    UINT32 total = LE32(header + 4);
    m_bHasChildren = (LE32(header + 0x0C) & 1) != 0;
    if (total > available || first > total || first < 16)
        return ORBK_ERR_BAD_FORMAT;
    UINT32 at = first;
    while (at < total) {
        UINT32 left = total - at;
        const UINT8* entry = header + at;
        if (left < 0x10)
            return ORBK_ERR_BAD_FORMAT;
        UINT32 length = LE16(entry + 8);
        UINT32 flags = LE16(entry + 0x0C);
        if (length < 0x10 || length % 8 || length > left)
            return ORBK_ERR_BAD_FORMAT;
        // A 0x68-byte entry with a child keeps 0x60 for the name, so up to (0x60 - 0x52) / 2 = 7
        // units fit.
        UINT32 tail = (flags & ENTRY_HAS_CHILD) ? 8 : 0;
        if (length < 0x10 + tail)
            return ORBK_ERR_BAD_FORMAT;
        if (!(flags & ENTRY_LAST)) {
            // A named entry holds its whole name before the child's VCN.
            if (length - tail < ENTRY_NAME || ENTRY_NAME + 2u * entry[ENTRY_NAME_LENGTH] > length - tail)
                return ORBK_ERR_BAD_FORMAT;
        }
        m_Items.push_back({entry, length});
        at += length;
        // The end entry closes the node and later bytes are ignored; a node without one ends at
        // its total size.
        if (flags & ENTRY_LAST)
            break;
    }
    return 0;
}

UINT32 CNTFSTreeCommon::GetItemData(UINT32 index, const UINT8** entry, UINT32* length) const
{
    if (index >= m_Items.size())
        return ORBK_ERR_INVALID_PARAMETER;
    *entry = m_Items[index].Entry;
    if (length)
        *length = m_Items[index].Length;
    return 0;
}

bool CNTFSTreeCommon::IsLastEntry(UINT32 index) const
{
    // An index past the items counts as an end entry, so stepping past the last item meets the
    // node's end.
    return index >= m_Items.size() || (LE16(m_Items[index].Entry + 0x0C) & ENTRY_LAST) != 0;
}

UINT64 CNTFSTreeCommon::EntryReference(UINT32 index) const
{
    return index < m_Items.size() ? LE64(m_Items[index].Entry) : 0;
}

// Reads at most the stored unit count and stops early at a NUL; an end entry gives g_NoName.
CString16 CNTFSTreeCommon::EntryName(UINT32 index) const
{
    if (IsLastEntry(index))
        return CString16(g_NoName);
    const UINT8* entry = m_Items[index].Entry;
    UINT32 count = entry[ENTRY_NAME_LENGTH];
    std::vector<CHAR16> units(count + 1, 0);
    UINT32 i = 0;
    for (; i < count; ++i) {
        units[i] = static_cast<CHAR16>(LE16(entry + ENTRY_NAME + 2 * i));
        if (!units[i])
            break;
    }
    units[i] = 0;
    return CString16(units.data());
}

UINT32 CNTFSTreeCommon::EntryChild(UINT32 index, UINT64* vcn) const
{
    if (index >= m_Items.size())
        return ORBK_ERR_INVALID_PARAMETER;
    const Item& item = m_Items[index];
    if (!(LE16(item.Entry + 0x0C) & ENTRY_HAS_CHILD))
        return ORBK_ERR_BAD_FORMAT;
    *vcn = LE64(item.Entry + item.Length - 8);
    return 0;
}

// The end entry sorts after every key, so a scan stops at or before it. The name is upcased, and
// the key is expected upper-cased, as GetChild makes it.
int CNTFSTreeCommon::ItemCompare(const CString16& key, UINT32 index) const
{
    if (IsLastEntry(index))
        return -1;
    CString16 name = EntryName(index);
    name.Upcase();
    return key.Compare(name);
}

// Leaves *index at the first entry not below key: 0 means an exact match, and a negative answer
// means key belongs in that entry's child. A start at or past the end answers 1.
int CNTFSTreeCommon::SearchItemInNode(const CString16& key, UINT32* index) const
{
    if (*index >= m_Items.size())
        return 1;
    int compared = 0;
    while (*index < m_Items.size()) {
        compared = ItemCompare(key, *index);
        if (compared <= 0)
            return compared;
        ++*index;
    }
    return compared;
}

// Each change is only logged, with this class's place taken from m_Lines.
UINT32 CNTFSTreeCommon::CanAddItem()
{
    LogUnhandled("NTFSDir", m_Lines.CanAddItem);
    return 0;
}

void CNTFSTreeCommon::InsertItemInNode() { LogUnhandled("NTFSDir", m_Lines.InsertItemInNode); }

void CNTFSTreeCommon::DeleteItemInNode() { LogUnhandled("NTFSDir", m_Lines.DeleteItemInNode); }

UINT32 CNTFSTreeCommon::SplitItem()
{
    LogUnhandled("NTFSDir", m_Lines.SplitItem);
    return ORBK_ERR_NOT_SUPPORTED;
}

void CNTFSTreeCommon::DeleteNode() { LogUnhandled("NTFSDir", m_Lines.DeleteNode); }

void CNTFSTreeCommon::ReleaseItemData() { LogUnhandled("NTFSDir", m_Lines.ReleaseItemData); }

CDirectoryTreeRoot::CDirectoryTreeRoot(CNTFSFileNode* directory)
    : CNTFSTreeCommon({328, 335, 341, 321, 315, 309}), m_pDirectory(directory), m_uIndexRecordSize(0), m_uEntryBound(0)
{
    if (!directory)
        LogAssert("NTFSDir", 13);
}

CDirectoryTreeRoot::~CDirectoryTreeRoot()
{
    // Nodes hold index records: they go first.
    m_pNodes.reset();
    m_pRecords.reset();
    // The records cache reads through the provider, so the provider goes last.
    m_pProvider.reset();
}

// The root value is copied so the file record can be given back at once; its entries become the
// root's items.
UINT32 CDirectoryTreeRoot::Initialize(UINT32 clusterSize)
{
    CATTRIBUTE root;
    UINT64 reference = 0;
    const CString16 name(g_Directory);
    UINT32 result = m_pDirectory->FindAttribute(ATTR_INDEX_ROOT, name, 0, &root, &reference);
    if (result)
        return result;
    if (!root.IsResident() || root.ValueLength() < 0x20) {
        m_pDirectory->ReleaseFileRecord(reference);
        return ORBK_ERR_BAD_FORMAT;
    }
    const UINT8* value = root.GetDataInstance();
    m_RootValue.assign(value, value + root.ValueLength());
    m_pDirectory->ReleaseFileRecord(reference);
    // Only logged: a value other than 1 here does not stop the load.
    if (LE32(m_RootValue.data() + 4) != 1)
        LogAssert("NTFSDir", 75);
    result = LoadItems(m_RootValue.data() + 0x10, static_cast<UINT32>(m_RootValue.size() - 0x10));
    if (result)
        return result;
    // m_uEntryBound caps the steps GetNewEntry may take; it starts at the root's entry count.
    m_uEntryBound = ItemCount();

    CAttributeData* allocation = nullptr;
    result = m_pDirectory->GetAttributeData(ATTR_INDEX_ALLOCATION, name, &allocation);
    // With no allocation, the tree is the root alone and no caches are built.
    if (result == ORBK_ERR_NOT_FOUND)
        return 0;
    if (result)
        return result;
    std::unique_ptr<CAttributeData> owned(allocation);
    // Entries are at least 16 bytes: the allocation holds no more than its bytes over 16 (counted
    // without overflow for a cluster count from a hostile header).
    const UINT64 perCluster = clusterSize / 0x10;
    const UINT64 clusters = owned->ClusterCount();
    // 4096-byte clusters give 256 entries per cluster, so 10 clusters after a 5-entry root give
    // 2565; a product that would overflow leaves the bound at all ones.
    m_uEntryBound = clusters > (~0ull - m_uEntryBound) / (perCluster ? perCluster : 1)
                        ? ~0ull
                        : m_uEntryBound + clusters * perCluster;
    UINT32 size = LE32(m_RootValue.data() + 8);
    if (!DriverDevice::IsPowerOfTwo(size) || size < 512 || size > MAX_RECORD_BYTES)
        return ORBK_ERR_BAD_FORMAT;
    UINT32 unit = clusterSize;
    // Records smaller than a cluster use a unit of the record size over the count at 0x0C (1024
    // over 2 gives 512); otherwise VCNs count clusters.
    if (size < clusterSize) {
        INT32 per = static_cast<INT32>(LE32(m_RootValue.data() + 0x0C));
        unit = per > 0 ? size / static_cast<UINT32>(per) : 0;
        if (!unit)
            return ORBK_ERR_BAD_FORMAT;
    }
    m_uIndexRecordSize = size;
    m_pProvider.reset(new CProviderRecord(unit, size, clusterSize));
    // The provider takes ownership of the allocation data. The records cache reads through it, and
    // the nodes cache builds nodes through this root's CreateObject.
    m_pProvider->Initialize(owned.release());
    m_pRecords.reset(CreateSimpleCacheHolder(m_pProvider.get(), size, 0, 64));
    m_pNodes.reset(CreateSimpleCacheHolder(this, 1, 0, 64));
    if (!m_pRecords || !m_pNodes)
        return ORBK_ERR_NO_MEMORY;
    return 0;
}

// Each successful pin here is paired with ReleaseIndexRecord.
UINT32 CDirectoryTreeRoot::QueryIndexRecord(UINT64 vcn, UINT8** record)
{
    *record = nullptr;
    if (!m_pRecords)
        return ORBK_ERR_BAD_FORMAT;
    return QueryAs(m_pRecords.get(), vcn, record);
}

void CDirectoryTreeRoot::ReleaseIndexRecord(UINT64 vcn)
{
    if (m_pRecords)
        m_pRecords->ReleaseObject(vcn);
}

// Key ~0 is the root itself, never cached and so skipped by ReleaseNode; any other key is a node's
// VCN in the nodes cache.
UINT32 CDirectoryTreeRoot::QueryNode(UINT64 key, CNTFSTreeCommon** node)
{
    *node = nullptr;
    if (key == ~0ull) {
        *node = this;
        return 0;
    }
    // A child named in a tree without an allocation does not exist.
    if (!m_pNodes)
        return ORBK_ERR_BAD_FORMAT;
    CDirectoryTreeNode* found = nullptr;
    UINT32 result = QueryAs(m_pNodes.get(), key, &found);
    *node = found;
    return result;
}

void CDirectoryTreeRoot::ReleaseNode(CNTFSTreeCommon* node)
{
    if (node && node != this && m_pNodes)
        m_pNodes->ReleaseObject(node->GetKey());
}

void CDirectoryTreeRoot::ClearAllNodes()
{
    if (m_pNodes)
        m_pNodes->ReleaseAll();
}

// The child is pushed at index 0 and stays pinned until it is popped or the path is released.
UINT32 CDirectoryTreeRoot::Descend(CTreePath* path, UINT32 index)
{
    UINT64 vcn = 0;
    UINT32 result = path->Steps.back().Node->EntryChild(index, &vcn);
    if (result)
        return result;
    if (path->Steps.size() >= MAX_TREE_DEPTH)
        return ORBK_ERR_BAD_FORMAT;
    // A child the walk has already been in (on the way down: a loop; elsewhere: a shared node).
    if (!path->Entered.insert(vcn).second)
        return ORBK_ERR_BAD_FORMAT;
    CNTFSTreeCommon* child = nullptr;
    result = QueryNode(vcn, &child);
    if (result)
        return result;
    SetParent(path, child);
    return 0;
}

void CDirectoryTreeRoot::SetParent(CTreePath* path, CNTFSTreeCommon* child) { path->Steps.push_back({child, 0}); }

// With fewer than two steps there is no parent, and the answers are null and ~0u.
void CDirectoryTreeRoot::GetParent(const CTreePath* path, CNTFSTreeCommon** node, UINT32* index) const
{
    *node = nullptr;
    *index = ~0u;
    if (path->Steps.size() < 2)
        return;
    const _TREE_STEP& parent = path->Steps[path->Steps.size() - 2];
    *node = parent.Node;
    *index = parent.Index;
}

// Follows the last entry of each node, the end entry and its child, down to the last position of
// the lowest node.
UINT32 CDirectoryTreeRoot::GetLastLowestNode(CTreePath* path)
{
    if (path->Steps.empty())
        return ORBK_ERR_NOT_FOUND;
    for (;;) {
        _TREE_STEP& at = path->Steps.back();
        if (!at.Node->ItemCount())
            return ORBK_ERR_BAD_FORMAT;
        at.Index = at.Node->ItemCount() - 1;
        if (at.Node->IsLeaf())
            return 0;
        UINT32 result = Descend(path, at.Index);
        if (result)
            return result;
    }
}

UINT32 CDirectoryTreeRoot::GetLastValidItem(CTreePath* path) { return GetLastLowestNode(path); }

// Without an exact match, the path stops in the leaf at the first entry after key and
// ORBK_ERR_NOT_FOUND comes back with it, which GetChild walks on from. Each descent goes through
// the child of the first entry above key, where smaller names lie.
UINT32 CDirectoryTreeRoot::SearchItem(const CString16& key, CTreePath* path)
{
    ReleasePath(path);
    path->Steps.push_back({this, 0});
    for (;;) {
        _TREE_STEP& step = path->Steps.back();
        UINT32 index = 0;
        int compared = step.Node->SearchItemInNode(key, &index);
        step.Index = index;
        if (compared == 0)
            return 0;
        if (step.Node->IsLeaf())
            return ORBK_ERR_NOT_FOUND;
        UINT32 result = Descend(path, index);
        if (result)
            return result;
    }
}

// Names in an entry's child sort before it. After a node's last item, the walk pops to the parent,
// whose index still names the entry that led down, now next. Past the root's end the path is empty
// and ORBK_ERR_NOT_FOUND is returned.
UINT32 CDirectoryTreeRoot::ShiftToNext(CTreePath* path)
{
    if (path->Steps.empty())
        return ORBK_ERR_NOT_FOUND;
    _TREE_STEP& top = path->Steps.back();
    if (top.Index + 1 >= top.Node->ItemCount()) {
        // This node is done: the next entry is the one in the parent that led here.
        CNTFSTreeCommon* parent = nullptr;
        UINT32 index = 0;
        GetParent(path, &parent, &index);
        ReleaseNode(top.Node);
        path->Steps.pop_back();
        return parent ? 0u : static_cast<UINT32>(ORBK_ERR_NOT_FOUND);
    }
    // The next entry's child comes before it: descend there, then to index 0 of each level down to
    // a leaf.
    ++top.Index;
    if (top.Node->IsLeaf())
        return 0;
    UINT32 result = Descend(path, top.Index);
    while (!result && !path->Steps.back().Node->IsLeaf())
        result = Descend(path, 0);
    return result;
}

void CDirectoryTreeRoot::ReleasePath(CTreePath* path)
{
    for (const _TREE_STEP& step : path->Steps)
        ReleaseNode(step.Node);
    path->Steps.clear();
    path->Entered.clear();
}

// A node that fails to load is freed, and *object stays null.
UINT32 CDirectoryTreeRoot::CreateObject(UINT64 id, void** object, void*, int)
{
    *object = nullptr;
    std::unique_ptr<CDirectoryTreeNode> node(new CDirectoryTreeNode(this, id));
    UINT32 result = node->Initialize();
    if (result)
        return result;
    *object = node.release();
    return 0;
}

void CDirectoryTreeRoot::DeleteObject(void* object) { delete static_cast<CDirectoryTreeNode*>(object); }

UINT32 CDirectoryTreeRoot::FlushObject(UINT64, void*, int, int)
{
    LogUnhandled("NTFSDir", 191);
    return ORBK_ERR_NOT_SUPPORTED;
}

// Standby drops the node's record pin and items; ActiveObject reloads them for a node that is not
// active.
void CDirectoryTreeRoot::StandbyObject(void* object) { static_cast<CDirectoryTreeNode*>(object)->Standby(); }

UINT32 CDirectoryTreeRoot::ActiveObject(UINT64, void* object, void*)
{
    auto* node = static_cast<CDirectoryTreeNode*>(object);
    return node->IsActive() ? 0 : node->Initialize();
}

CDirectoryTreeNode::CDirectoryTreeNode(CDirectoryTreeRoot* root, UINT64 vcn)
    : CNTFSTreeCommon({481, 475, 469, 549, 537, 488}), m_pRoot(root), m_uVCN(vcn), m_pRecord(nullptr)
{
    if (!root)
        LogAssert("NTFSDir", 399);
}

CDirectoryTreeNode::~CDirectoryTreeNode() { Standby(); }

// Entries start at 0x18. On success the record stays pinned because the items point into it; on
// failure the pin and items are dropped.
UINT32 CDirectoryTreeNode::Initialize()
{
    Standby();
    UINT8* record = nullptr;
    UINT32 result = m_pRoot->QueryIndexRecord(m_uVCN, &record);
    if (result)
        return result;
    // The record must say it is the one asked for, so that its key names its cache slot.
    if (LE64(record + 0x10) != m_uVCN)
        result = ORBK_ERR_BAD_FORMAT;
    else
        result = LoadItems(record + 0x18, m_pRoot->IndexRecordSize() - 0x18);
    if (result) {
        m_Items.clear();
        m_pRoot->ReleaseIndexRecord(m_uVCN);
        return result;
    }
    m_pRecord = record;
    return 0;
}

void CDirectoryTreeNode::Standby()
{
    if (m_pRecord)
        m_pRoot->ReleaseIndexRecord(m_uVCN);
    m_pRecord = nullptr;
    m_Items.clear();
}

// The directory's own file object stays pinned for the enumerator's life; m_bPinnedDirectory lets
// the destructor release only a pin it holds.
CNTFSEnumerator::CNTFSEnumerator(CNTFSFileNode* directory)
    : m_pDirectory(directory), m_pTree(nullptr), m_uCurrentReference(0), m_uHeld(~0ull), m_bPinnedDirectory(false)
{
    if (!directory || !directory->MFT()) {
        LogAssert("FileFinder", 22);
        return;
    }
    CNTFSFileNode* pinned = nullptr;
    if (directory->MFT()->QueryFileObject(RecordNumber(directory->BaseReference()), &pinned))
        LogAssert("FileFinder", 26);
    else
        m_bPinnedDirectory = true;
}

CNTFSEnumerator::~CNTFSEnumerator()
{
    // Every lookup gave back the tree nodes it pinned; the tree is shared with other walks, whose
    // pins are theirs to give back.
    DropHeld();
    if (m_bPinnedDirectory)
        m_pDirectory->MFT()->ReleaseFileObject(RecordNumber(m_pDirectory->BaseReference()));
}

UINT32 CNTFSEnumerator::Initialize()
{
    if (!m_bPinnedDirectory)
        return ORBK_ERR_INVALID_PARAMETER;
    return m_pDirectory->QueryDirectoryTreeRoot(&m_pTree);
}

// Deletes itself, so the enumerator must have been created with new.
void CNTFSEnumerator::Release() { delete this; }

void CNTFSEnumerator::DropHeld()
{
    if (m_uHeld != ~0ull)
        m_pDirectory->MFT()->ReleaseFileObject(m_uHeld);
    m_uHeld = ~0ull;
}

// Records up to LAST_SYSTEM_RECORD are never handed out, and m_Seen keeps each reference to at
// most one hand-out.
bool CNTFSEnumerator::IsNewFile(UINT64 reference)
{
    if (RecordNumber(reference) <= LAST_SYSTEM_RECORD)
        return false;
    return std::find(m_Seen.begin(), m_Seen.end(), reference) == m_Seen.end();
}

// Finds the first entry at the path, or after it with step, that names a new file, skipping end
// entries. Steps are capped at the tree's entry bound, so a tree that never ends is refused with
// ORBK_ERR_BAD_FORMAT.
UINT32 CNTFSEnumerator::GetNewEntry(CTreePath* path, bool step)
{
    bool first = true;
    for (UINT64 steps = 0;; ++steps) {
        if (steps > m_pTree->EntryBound())
            return ORBK_ERR_BAD_FORMAT;
        if (step || !first) {
            UINT32 result = m_pTree->ShiftToNext(path);
            if (result)
                return result;
        }
        first = false;
        const _TREE_STEP& at = path->Steps.back();
        if (at.Node->IsLastEntry(at.Index))
            continue;
        UINT64 reference = at.Node->EntryReference(at.Index);
        if (!IsNewFile(reference))
            continue;
        m_sCurrentName = at.Node->EntryName(at.Index);
        m_uCurrentReference = reference;
        return 0;
    }
}

// Hands out the first new file at or after name's place in the index, after giving back any held
// file. With exact clear, "ab" matches "abc" as a case-sensitive prefix; with exact set, the names
// must have equal length and match ignoring case.
UINT32 CNTFSEnumerator::GetChild(const CHAR16* name, IFileNode** child, int exact)
{
    if (child)
        *child = nullptr;
    DropHeld();
    if (!name || !child || !m_pTree)
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 wanted(name);
    // The index sorts upper-cased names: the key takes that form.
    CString16 key(name);
    key.Upcase();
    CTreePath path;
    UINT32 result = m_pTree->SearchItem(key, &path);
    if (!result || result == ORBK_ERR_NOT_FOUND)
        result = GetNewEntry(&path, false);
    if (!result) {
        int length = wanted.Count();
        bool match;
        if (exact)
            match = m_sCurrentName.Count() == length && CString16::CompareI(m_sCurrentName, wanted, length) == 0;
        else
            match = m_sCurrentName.Count() >= length && CString16::Compare(m_sCurrentName, wanted, length) == 0;
        // Stays not found when the name test fails or the file object cannot be pinned.
        result = ORBK_ERR_NOT_FOUND;
        CNTFSFileNode* node = nullptr;
        if (match && !m_pDirectory->MFT()->QueryFileObject(RecordNumber(m_uCurrentReference), &node)) {
            *child = node;
            // Only a file handed out counts as returned; one that failed the name test stays
            // available to later lookups.
            m_Seen.push_back(m_uCurrentReference);
            // A prefix lookup keeps the child pinned through m_uHeld until the next lookup or
            // GetCurrentEntryInformation.
            if (!exact)
                m_uHeld = RecordNumber(m_uCurrentReference);
            else
                m_pDirectory->MFT()->ReleaseFileObject(RecordNumber(m_pDirectory->BaseReference()));
            result = 0;
        }
    }
    // Released on every outcome, giving back the nodes this lookup pinned.
    m_pTree->ReleasePath(&path);
    return result;
}

UINT32 CNTFSEnumerator::GetNext(IFileNode**)
{
    LogUnhandled("FileFinder", 127);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CNTFSEnumerator::GetObject(IFileNode** node)
{
    *node = m_pDirectory;
    return 0;
}

UINT32 CNTFSEnumerator::InsertChild(IFileNode*, CString16&)
{
    LogUnhandled("NTFSFileSystem", 166);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CNTFSEnumerator::RemoveChild(IFileNode*)
{
    LogUnhandled("FileFinder", 104);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CNTFSEnumerator::RenameChild(IFileNode*, const CHAR16*)
{
    LogUnhandled("Write", 15);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CNTFSEnumerator::GetCurrentEntryName(CString16& name)
{
    name = m_sCurrentName;
    return 0;
}

// node must be a CNTFSFileNode; a file held by a prefix lookup is given back after its information
// is read.
UINT32 CNTFSEnumerator::GetCurrentEntryInformation(IFileNode* node, IFindHandle::_FILE_INFORMATION* info)
{
    UINT32 result = ORBK_ERR_INVALID_PARAMETER;
    if (node && info)
        result = static_cast<CNTFSFileNode*>(node)->GetInformation(info);
    DropHeld();
    return result;
}

}  // namespace NTFS
