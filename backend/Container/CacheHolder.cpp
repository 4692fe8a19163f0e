// CSimpleCacheHolder and CWindowCacheHolder.
#include "CacheHolder.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>

#include "Log.h"

namespace {

const char s_szSource[] = "Container/CacheHolder";

// Hash used when no routine is given; with a bucket count of one, every section lands in bucket 0,
// so every lookup walks a single list.
UINT32 NoHash(UINT64, void*) { return 0; }

}  // namespace

// Objects per section is sectionSize / objectSize, e.g. 4096 / 512 = 8. A hash routine is used
// with its bucket count only when buckets is positive; without a routine there is one bucket and
// NoHash.
CSimpleCacheHolder::CSimpleCacheHolder(CACHE_HASH_ROUTINE hash, void* hashContext, int buckets,
                                       IObjectProvider* provider, int objectSize, int sectionSize, int ownsProvider,
                                       int capacity)
    : m_iSectionSize(sectionSize), m_iObjectSize(objectSize),
      m_iObjectsPerSection(objectSize > 0 ? sectionSize / objectSize : 0), m_pProvider(provider), m_iInUse(0),
      m_iIdle(0), m_Lock(true), m_iEntries(0), m_iCapacity(capacity), m_iOwnsProvider(ownsProvider), m_Buckets(nullptr),
      m_iBucketCount(hash && buckets > 0 ? buckets : 1), m_pHash(hash ? hash : NoHash), m_pHashContext(hashContext)
{
    // A routine without a positive bucket count, or a count without a routine, is only logged; the
    // initializers above have already fallen back to one bucket.
    if ((hash != nullptr) != (buckets > 0))
        LogAssert(s_szSource, 40);
    // These checks only log; the Usable helper in the factories deletes holders built from such
    // sizes or without a provider.
    if (!provider || sectionSize <= 0)
        LogAssert(s_szSource, 41);
    if (objectSize <= 0 || sectionSize % objectSize != 0)
        LogAssert(s_szSource, 42);
    m_InUse.InitializeHeader();
    m_Idle.InitializeHeader();
    // On a failed allocation m_Buckets stays null, which HasBuckets reports and which makes
    // BucketOf answer null and QueryObject fail.
    m_Buckets = new (std::nothrow) LISTHEADER[m_iBucketCount];
    if (m_Buckets) {
        for (int i = 0; i < m_iBucketCount; ++i)
            m_Buckets[i].InitializeHeader();
    }
}

CSimpleCacheHolder::~CSimpleCacheHolder()
{
    // ClearData deletes the cached objects through the provider, so it must run before the
    // provider is deleted below.
    ClearData();
    // The provider is deleted only when the holder owns it; DisownProvider clears that ownership.
    if (m_iOwnsProvider && m_pProvider)
        delete m_pProvider;
    m_pProvider = nullptr;
    delete[] m_Buckets;
}

CSimpleCacheHolder::_ENTRY* CSimpleCacheHolder::FromListLink(_LIST_ITEM* link)
{
    // Recovers the entry from its embedded link by subtracting the member's offset; a null link
    // gives a null entry.
    return link ? reinterpret_cast<_ENTRY*>(reinterpret_cast<char*>(link) - offsetof(_ENTRY, ListLink)) : nullptr;
}

CSimpleCacheHolder::_ENTRY* CSimpleCacheHolder::FromHashLink(_LIST_ITEM* link)
{
    return link ? reinterpret_cast<_ENTRY*>(reinterpret_cast<char*>(link) - offsetof(_ENTRY, HashLink)) : nullptr;
}

LISTHEADER* CSimpleCacheHolder::BucketOf(UINT64 section)
{
    if (!m_Buckets)
        return nullptr;
    // The routine comes from the caller, so its answer is checked against the bucket count before
    // indexing.
    UINT32 index = m_pHash(section, m_pHashContext);
    if (index >= static_cast<UINT32>(m_iBucketCount)) {
        LogAssert(s_szSource, 90);
        return nullptr;
    }
    return &m_Buckets[index];
}

void CSimpleCacheHolder::RemoveHashIndex(_ENTRY* entry)
{
    // An entry in no bucket has a null Bucket, so a second removal does nothing.
    if (entry->Bucket) {
        LISTHEADER::Unlink(&entry->HashLink);
        entry->Bucket = nullptr;
    }
}

bool CSimpleCacheHolder::InsertHashIndex(_ENTRY* entry)
{
    LISTHEADER* bucket = BucketOf(entry->Id);
    if (!bucket)
        return false;
    bucket->InsertHeader(&entry->HashLink);
    entry->Bucket = bucket;
    return true;
}

void CSimpleCacheHolder::UpdateHashIndex(_ENTRY* entry)
{
    LISTHEADER* bucket = entry->Bucket;
    if (!bucket)
        return;
    // Moves the entry to the head of its bucket, so a recently queried section is met first by the
    // next Find.
    LISTHEADER::Unlink(&entry->HashLink);
    bucket->InsertHeader(&entry->HashLink);
}

// In the base holder each section holds one object, so the section id is the object id.
UINT64 CSimpleCacheHolder::FixupSection(UINT64 id) { return id; }

// The base holder hands out the whole section with its full size.
void CSimpleCacheHolder::OrganizeSection(UINT64, void* section, void** object, UINT32* size)
{
    if (object)
        *object = section;
    if (size)
        *size = static_cast<UINT32>(m_iSectionSize);
}

CSimpleCacheHolder::_ENTRY* CSimpleCacheHolder::Find(UINT64 section)
{
    LISTHEADER* bucket = BucketOf(section);
    if (!bucket)
        return nullptr;
    // Linear walk from the bucket head up to its Tail sentinel; with NoHash, this walks every
    // entry.
    for (_LIST_ITEM* link = bucket->GetHeader(); link && link != &bucket->Tail; link = link->Next) {
        _ENTRY* entry = FromHashLink(link);
        if (entry->Id == section)
            return entry;
    }
    return nullptr;
}

CSimpleCacheHolder::_ENTRY* CSimpleCacheHolder::FindAndRemove(UINT64 section)
{
    _ENTRY* entry = Find(section);
    if (!entry)
        return nullptr;
    RemoveHashIndex(entry);
    LISTHEADER::Unlink(&entry->ListLink);
    // The entry is counted as in use while referenced and as idle otherwise, so its reference
    // decides which count drops.
    if (entry->Reference > 0)
        --m_iInUse;
    else
        --m_iIdle;
    return entry;
}

// Making no room means a holder that is full of objects in use fails with
// ORBK_ERR_BUFFER_TOO_SMALL rather than looping.
int CSimpleCacheHolder::HandleBufferOverlap() { return 0; }

// Precondition: the entry is in the in-use list with no reference left. It goes to the head of the
// idle list, where QueryObject takes it first when it reuses an entry.
void CSimpleCacheHolder::Park(_ENTRY* entry)
{
    LISTHEADER::Unlink(&entry->ListLink);
    --m_iInUse;
    m_pProvider->StandbyObject(entry->Object);
    m_Idle.InsertHeader(&entry->ListLink);
    ++m_iIdle;
}

void CSimpleCacheHolder::FreeEntry(_ENTRY* entry)
{
    delete entry;
    // The caller deletes the object first; only the entry and its count go here.
    --m_iEntries;
}

UINT32 CSimpleCacheHolder::Answer(_ENTRY* entry, UINT64 id, void** object, UINT32* size)
{
    OrganizeSection(id, entry->Object, object, size);
    return 0;
}

UINT32 CSimpleCacheHolder::QueryObject(UINT64 id, void** object, UINT32* size, void* context, int flag)
{
    // The constructor only logs bad arguments, so a holder built from them is refused here.
    if (!m_Buckets || !m_pProvider || m_iObjectsPerSection <= 0)
        return ORBK_ERR_INTERNAL;
    const UINT64 section = FixupSection(id);
    // The lock is recursive, so a provider's CreateObject may query this holder again on the same
    // thread.
    CMutexGuard guard(m_Lock);
    // An out-of-range bucket is refused before anything is made, so a created object always has a
    // bucket to go into.
    if (!BucketOf(section))
        return ORBK_ERR_INVALID_PARAMETER;
    for (;;) {
        _ENTRY* entry = Find(section);
        if (entry) {
            // The reference is taken before ActiveObject and undone if the provider refuses,
            // leaving the counts as they were.
            ++entry->Reference;
            UINT32 result = m_pProvider->ActiveObject(section, entry->Object, context);
            if (result != 0) {
                --entry->Reference;
                return result;
            }
            LISTHEADER::Unlink(&entry->ListLink);
            // A count of 1 means the entry was idle until now. For example, an idle entry going
            // from 0 to 1 moves from the idle count to the in-use count, while an in-use one going
            // from 2 to 3 leaves both counts unchanged.
            if (entry->Reference == 1) {
                --m_iIdle;
                ++m_iInUse;
            }
            m_InUse.InsertHeader(&entry->ListLink);
            UpdateHashIndex(entry);
            return Answer(entry, id, object, size);
        }
        // An object whose making needs itself would never be made.
        for (UINT64 making : m_Making)
            if (making == section)
                return ORBK_ERR_BAD_FORMAT;
        // Capacity bounds both the objects in use and the entries. For example, with capacity 2,
        // one entry in use and one idle, the idle one is reused. With both in use,
        // HandleBufferOverlap decides.
        if (m_iInUse < m_iCapacity) {
            if (m_iEntries < m_iCapacity) {
                entry = new (std::nothrow) _ENTRY;
                if (!entry)
                    return ORBK_ERR_NO_MEMORY;
                // Zeroing leaves Bucket null and Reference 0, so RemoveHashIndex and FreeEntry
                // work on an entry that failed to be made.
                std::memset(entry, 0, sizeof(*entry));
                ++m_iEntries;
            } else {
                // The most recently released entry makes room.
                entry = FromListLink(m_Idle.GetHeader());
                if (!entry) {
                    LogUnhandled(s_szSource, 170);
                    return ORBK_ERR_INTERNAL;
                }
                RemoveHashIndex(entry);
                LISTHEADER::Unlink(&entry->ListLink);
                --m_iIdle;
                // The old object is deleted before the new one is made, so an entry never holds
                // two objects.
                m_pProvider->DeleteObject(entry->Object);
                entry->Object = nullptr;
            }
            // The entry is in no list while its object is made: a provider that reads through
            // this holder meanwhile can neither find nor reuse it.
            m_Making.push_back(section);
            void* made = nullptr;
            UINT32 result = m_pProvider->CreateObject(section, &made, context, flag);
            // Popped whether or not creation succeeded, so a failed section can be queried again.
            m_Making.pop_back();
            if (result != 0) {
                // Both a new entry and a reused one are freed here, which lowers m_iEntries either
                // way.
                FreeEntry(entry);
                return result;
            }
            entry->Id = section;
            entry->Object = made;
            entry->Reference = 1;
            m_InUse.InsertHeader(&entry->ListLink);
            ++m_iInUse;
            // BucketOf already answered for this section above, so the insert finds its bucket.
            InsertHashIndex(entry);
            return Answer(entry, id, object, size);
        }
        // The loop retries only after a derived holder reports room made.
        if (!HandleBufferOverlap())
            return ORBK_ERR_BUFFER_TOO_SMALL;
    }
}

UINT32 CSimpleCacheHolder::WriteTotalObject(UINT64 id, void* data, void* context, int first, int count)
{
    void* object = nullptr;
    // The whole section is overwritten: nothing needs loading first.
    UINT32 result = QueryObject(id, &object, nullptr, context, 0);
    if (result != 0)
        return result;
    {
        CMutexGuard guard(m_Lock);
        // The lock was dropped after the query, so the entry is looked up again. Its reference
        // keeps it out of the idle list, so it cannot be reused for another section in between.
        // The copy starts at the section's start, not at the object's place inside it.
        _ENTRY* entry = Find(FixupSection(id));
        if (entry && data)
            std::memcpy(entry->Object, data, static_cast<size_t>(m_iSectionSize));
    }
    // Flush takes the lock again; the write-back happens after the copy's guard has ended.
    return Flush(id, first, count);
}

int CSimpleCacheHolder::ReleaseObject(UINT64 id)
{
    const UINT64 section = FixupSection(id);
    CMutexGuard guard(m_Lock);
    _ENTRY* entry = Find(section);
    if (!entry)
        return 0;
    // Releasing an entry with no reference is logged but still answers 1, since the id is cached.
    if (entry->Reference <= 0) {
        LogAssert(s_szSource, 230);
        return 1;
    }
    // Only the last release parks the entry; its object stays cached until ReduceMemory, eviction
    // or ThrowOffObject.
    if (--entry->Reference == 0)
        Park(entry);
    return 1;
}

int CSimpleCacheHolder::ThrowOffObject(UINT64 id)
{
    const UINT64 section = FixupSection(id);
    CMutexGuard guard(m_Lock);
    // The object is removed whatever its reference count, so holders of it lose it; only an
    // unreferenced entry is logged.
    _ENTRY* entry = FindAndRemove(section);
    if (!entry)
        return 0;
    if (entry->Reference <= 0)
        LogAssert(s_szSource, 260);
    // StandbyObject before DeleteObject gives the provider the same order it sees for a park
    // followed by an eviction.
    m_pProvider->StandbyObject(entry->Object);
    m_pProvider->DeleteObject(entry->Object);
    FreeEntry(entry);
    return 1;
}

void CSimpleCacheHolder::ReleaseAll()
{
    CMutexGuard guard(m_Lock);
    _LIST_ITEM* link = m_InUse.GetHeader();
    while (link && link != &m_InUse.Tail) {
        // The next link is saved because Park moves the entry into the idle list.
        _LIST_ITEM* next = link->Next;
        _ENTRY* entry = FromListLink(link);
        // Each in-use entry loses one reference; the count is clamped at 0 before parking.
        if (--entry->Reference <= 0) {
            entry->Reference = 0;
            Park(entry);
        }
        link = next;
    }
}

UINT32 CSimpleCacheHolder::Flush(UINT64 id, int first, int count)
{
    const UINT64 section = FixupSection(id);
    CMutexGuard guard(m_Lock);
    _ENTRY* entry = Find(section);
    if (!entry)
        return ORBK_ERR_NOT_FOUND;
    // first and count go to the provider unchanged. A provider failure is logged and returned.
    UINT32 result = m_pProvider->FlushObject(section, entry->Object, first, count);
    if (result != 0)
        LogAssert(s_szSource, 290);
    return result;
}

void CSimpleCacheHolder::ReduceMemory()
{
    CMutexGuard guard(m_Lock);
    // Only idle entries are deleted; entries in use and m_iInUse are untouched.
    while (_LIST_ITEM* link = m_Idle.RemoveHeader()) {
        _ENTRY* entry = FromListLink(link);
        --m_iIdle;
        RemoveHashIndex(entry);
        m_pProvider->DeleteObject(entry->Object);
        FreeEntry(entry);
    }
}

int CSimpleCacheHolder::GetMaxObjectNumberInHolder() { return m_iCapacity; }

void CSimpleCacheHolder::ClearData()
{
    CMutexGuard guard(m_Lock);
    // Entries are freed without per-list count changes, so both counts are zeroed after the loops.
    for (LISTHEADER* list : {&m_InUse, &m_Idle}) {
        while (_LIST_ITEM* link = list->RemoveHeader()) {
            _ENTRY* entry = FromListLink(link);
            if (entry->Reference > 0)
                LogAssert(s_szSource, 320);
            RemoveHashIndex(entry);
            // Tolerates a holder without a provider.
            if (m_pProvider)
                m_pProvider->DeleteObject(entry->Object);
            FreeEntry(entry);
        }
    }
    m_iInUse = 0;
    m_iIdle = 0;
}

UINT32 CWindowCacheHolder::QueryObject(UINT64 id, void** object, UINT32* size, void* context, int flag)
{
    // A limit of 0 means none. The check uses the object id before it is turned into a section,
    // and *object is nulled on refusal.
    if (m_qwObjectLimit && id >= m_qwObjectLimit) {
        if (object)
            *object = nullptr;
        return 84;
    }
    return CSimpleCacheHolder::QueryObject(id, object, size, context, flag);
}

UINT64 CWindowCacheHolder::FixupSection(UINT64 id)
{
    // With 8 objects per section, object id 19 lies in section 19 / 8 = 2.
    return m_iObjectsPerSection > 0 ? id / static_cast<UINT64>(m_iObjectsPerSection) : id;
}

void CWindowCacheHolder::OrganizeSection(UINT64 id, void* section, void** object, UINT32* size)
{
    // For id 19, with 8 objects of 512 bytes in a 4096-byte section, the index is 3, the offset is
    // 1536 and size gets 4096 - 1536 = 2560.
    const UINT64 index = m_iObjectsPerSection > 0 ? id % static_cast<UINT64>(m_iObjectsPerSection) : 0;
    const UINT64 offset = index * static_cast<UINT64>(m_iObjectSize);
    if (object)
        *object = static_cast<UINT8*>(section) + offset;
    if (size)
        *size = static_cast<UINT32>(m_iSectionSize - offset);
}

namespace {

// The holder when its sizes, provider and buckets make a working cache; otherwise it is deleted
// (leaving the provider to the caller) and null answered.
template <class Holder>
Holder* Usable(Holder* holder, IObjectProvider* provider, int objectSize, int sectionSize, int capacity)
{
    // A failed nothrow new arrives as null.
    if (!holder)
        return nullptr;
    bool usable = holder->HasBuckets() && provider && objectSize > 0 && sectionSize > 0 &&
                  sectionSize % objectSize == 0 && capacity > 0;
    if (!usable) {
        LogAssert(s_szSource, 400);
        // Disowning first means the delete leaves the provider alive for the caller, even when the
        // holder was built to own it.
        holder->DisownProvider();
        delete holder;
        return nullptr;
    }
    return holder;
}

}  // namespace

CSimpleCacheHolder* CreateSimpleCacheHolder(IObjectProvider* provider, int objectSize, int ownsProvider, int capacity)
{
    // The section is one object and there is no hash, so all entries share one bucket.
    return Usable(new (std::nothrow)
                      CSimpleCacheHolder(nullptr, nullptr, 0, provider, objectSize, objectSize, ownsProvider, capacity),
                  provider, objectSize, objectSize, capacity);
}

CSimpleCacheHolder* CreateHashCacheHolder(CACHE_HASH_ROUTINE hash, void* hashContext, int buckets,
                                          IObjectProvider* provider, int objectSize, int ownsProvider, int capacity)
{
    return Usable(new (std::nothrow) CSimpleCacheHolder(hash, hashContext, buckets, provider, objectSize, objectSize,
                                                        ownsProvider, capacity),
                  provider, objectSize, objectSize, capacity);
}

CWindowCacheHolder* CreateWindowCacheHolder(CACHE_HASH_ROUTINE hash, void* hashContext, int buckets,
                                            IObjectProvider* provider, int objectSize, int sectionSize,
                                            int ownsProvider, int capacity)
{
    // Sections here span sectionSize bytes of several objects, and Usable checks that the sections
    // divide evenly into objects.
    return Usable(new (std::nothrow) CWindowCacheHolder(hash, hashContext, buckets, provider, objectSize, sectionSize,
                                                        ownsProvider, capacity),
                  provider, objectSize, sectionSize, capacity);
}
