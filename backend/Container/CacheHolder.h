// Cache holders: a bounded number of objects by 64-bit id, made, written back, parked and freed
// by an object provider. Callers query an object, use it and release it; released objects stay
// cached until their place is needed. The window holder caches sections of several consecutive
// objects and hands out the object inside its section.
#pragma once

#include <vector>

#include "List.h"
#include "Lock.h"
#include "Types.h"

// Makes, writes back and frees the objects of a cache holder.
class ORBK_API IObjectProvider {
public:
    virtual ~IObjectProvider() {}
    // The object with this id, filled from its source when load is nonzero.
    virtual UINT32 CreateObject(UINT64 id, void** object, void* context, int load) = 0;
    // Frees an object made by CreateObject; by default a byte array.
    virtual void DeleteObject(void* object) { delete[] static_cast<UINT8*>(object); }
    // Writes count units of the object from unit first back (count 0: all of it).
    virtual UINT32 FlushObject(UINT64 id, void* object, int first, int count) = 0;
    // The holder parks the object (no reference left).
    virtual void StandbyObject(void*) {}
    // The holder takes a parked or cached object back into use.
    virtual UINT32 ActiveObject(UINT64, void*, void*) { return 0; }
};

class ORBK_API ICacheHolder {
public:
    virtual ~ICacheHolder() {}
    // The object for the id with one reference taken: object points at it (inside its section
    // for a window holder) and size, when given, gets the bytes from there to the section's end.
    virtual UINT32 QueryObject(UINT64 id, void** object, UINT32* size, void* context, int flag) = 0;
    // Queries the object (keeping the reference), copies a whole section from data into it and
    // writes it back with Flush (id, first, count).
    virtual UINT32 WriteTotalObject(UINT64 id, void* data, void* context, int first, int count) = 0;
    // One reference less; 0 when the id is not cached, else 1.
    virtual int ReleaseObject(UINT64 id) = 0;
    // Parks, deletes and forgets the cached object; 1 when it was cached.
    virtual int ThrowOffObject(UINT64 id) = 0;
    // One reference less on every object in use.
    virtual void ReleaseAll() = 0;
    // The provider's FlushObject for the cached object; 2 when it is not cached.
    virtual UINT32 Flush(UINT64 id, int first, int count) = 0;
    // Deletes every idle object.
    virtual void ReduceMemory() = 0;
    virtual int GetMaxObjectNumberInHolder() = 0;
};

// Bucket of an id: must answer below the bucket count.
typedef UINT32 (*CACHE_HASH_ROUTINE)(UINT64 id, void* context);

class ORBK_API CSimpleCacheHolder : public ICacheHolder {
public:
    // One cached object.
    struct _ENTRY {
        _LIST_ITEM HashLink;
        LISTHEADER* Bucket;
        _LIST_ITEM ListLink;
        UINT64 Id;
        void* Object;
        int Reference;
    };

    CSimpleCacheHolder(CACHE_HASH_ROUTINE hash, void* hashContext, int buckets, IObjectProvider* provider,
                       int objectSize, int sectionSize, int ownsProvider, int capacity);
    ~CSimpleCacheHolder() override;

    UINT32 QueryObject(UINT64 id, void** object, UINT32* size, void* context, int flag) override;
    UINT32 WriteTotalObject(UINT64 id, void* data, void* context, int first, int count) override;
    int ReleaseObject(UINT64 id) override;
    int ThrowOffObject(UINT64 id) override;
    void ReleaseAll() override;
    UINT32 Flush(UINT64 id, int first, int count) override;
    void ReduceMemory() override;
    int GetMaxObjectNumberInHolder() override;

    // Counts, for callers that watch the holder.
    int GetInUseCount() const { return m_iInUse; }
    int GetIdleCount() const { return m_iIdle; }
    int GetEntryCount() const { return m_iEntries; }
    // The provider stays with the caller when the holder goes.
    void DisownProvider() { m_iOwnsProvider = 0; }
    bool HasBuckets() const { return m_Buckets != nullptr; }

protected:
    virtual void RemoveHashIndex(_ENTRY* entry);
    // False when the id's bucket is out of range.
    virtual bool InsertHashIndex(_ENTRY* entry);
    virtual void UpdateHashIndex(_ENTRY* entry);
    virtual UINT64 FixupSection(UINT64 id);
    virtual void OrganizeSection(UINT64 id, void* section, void** object, UINT32* size);
    virtual void ClearData();
    virtual _ENTRY* Find(UINT64 section);
    virtual _ENTRY* FindAndRemove(UINT64 section);
    // Nonzero when room was made for one more object in use; the base makes none.
    virtual int HandleBufferOverlap();

    // The bucket of a section id, or null (logged) when the hash answers out of range.
    LISTHEADER* BucketOf(UINT64 section);
    static _ENTRY* FromListLink(_LIST_ITEM* link);
    static _ENTRY* FromHashLink(_LIST_ITEM* link);
    void FreeEntry(_ENTRY* entry);
    // An entry whose last reference went: parked at the head of the idle list.
    void Park(_ENTRY* entry);
    UINT32 Answer(_ENTRY* entry, UINT64 id, void** object, UINT32* size);

    int m_iSectionSize;
    int m_iObjectSize;
    int m_iObjectsPerSection;
    IObjectProvider* m_pProvider;
    LISTHEADER m_InUse;
    int m_iInUse;
    LISTHEADER m_Idle;
    int m_iIdle;
    // Provider calls run under it and may wait for a device: a mutex rather than a spin lock.
    // Recursive, since a provider may read through its own holder while it makes an object
    // (a file-system table whose extents are described by its own records).
    CMutexLock m_Lock;
    // Sections whose objects are being made; a provider that needs the one it is making is refused.
    std::vector<UINT64> m_Making;
    int m_iEntries;
    int m_iCapacity;
    int m_iOwnsProvider;
    LISTHEADER* m_Buckets;
    int m_iBucketCount;
    CACHE_HASH_ROUTINE m_pHash;
    void* m_pHashContext;
};

class ORBK_API CWindowCacheHolder : public CSimpleCacheHolder {
public:
    using CSimpleCacheHolder::CSimpleCacheHolder;

    // 84 for an object id at or past the limit (0: no limit), so that no object that begins past
    // the provider's data is handed out.
    UINT32 QueryObject(UINT64 id, void** object, UINT32* size, void* context, int flag) override;
    void SetObjectLimit(UINT64 limit) { m_qwObjectLimit = limit; }

protected:
    UINT64 FixupSection(UINT64 id) override;
    void OrganizeSection(UINT64 id, void* section, void** object, UINT32* size) override;

private:
    UINT64 m_qwObjectLimit = 0;
};

// Null when the holder cannot be built.
ORBK_API CSimpleCacheHolder* CreateSimpleCacheHolder(IObjectProvider* provider, int objectSize, int ownsProvider,
                                                     int capacity);
ORBK_API CSimpleCacheHolder* CreateHashCacheHolder(CACHE_HASH_ROUTINE hash, void* hashContext, int buckets,
                                                   IObjectProvider* provider, int objectSize, int ownsProvider,
                                                   int capacity);
ORBK_API CWindowCacheHolder* CreateWindowCacheHolder(CACHE_HASH_ROUTINE hash, void* hashContext, int buckets,
                                                     IObjectProvider* provider, int objectSize, int sectionSize,
                                                     int ownsProvider, int capacity);

// Queries the id's object (one reference taken) and hands it out as a T; *object stays null on
// a failure.
template <class T> UINT32 QueryAs(ICacheHolder* holder, UINT64 id, T** object)
{
    *object = nullptr;
    void* found = nullptr;
    UINT32 result = holder->QueryObject(id, &found, nullptr, nullptr, 1);
    if (!result)
        *object = static_cast<T*>(found);
    return result;
}
