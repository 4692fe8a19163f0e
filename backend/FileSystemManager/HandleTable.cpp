// CHandleTable: opaque numbers for the find and file handles of the "/FileSystem" node.
#include "FileSystemManager/HandleTable.h"

#include <sys/random.h>

#include <vector>

// The table starts with room for 64 handles and a 10-minute idle limit; m_Counter feeds only the
// fallback numbers.
CHandleTable::CHandleTable() : m_Capacity(DEFAULT_CAPACITY), m_Idle(DEFAULT_IDLE_MS), m_Counter(0) {}

// Handles still checked out are only marked closing here.
CHandleTable::~CHandleTable() { CloseAll(); }

// Each entry holds exactly one of the two pointers, set by its kind; releasing it gives back the
// reference the table took over in Insert.
void CHandleTable::CloseEntry(const Entry& entry)
{
    if (entry.finder)
        entry.finder->Release();
    if (entry.file)
        entry.file->Release();
}

UINT64 CHandleTable::NewId()
{
    // Random numbers cannot be guessed from one another; a mixed counter stands in when the
    // kernel has none to give.
    for (;;) {
        UINT64 id = 0;
        // GRND_NONBLOCK makes getrandom fail rather than wait when the kernel has no randomness
        // ready, and a short read also takes the fallback.
        if (getrandom(&id, sizeof(id), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(id))) {
            // The fallback mixes an incrementing counter with the clock through multiply and
            // xor-shift steps, so the numbers do not follow one another in sequence.
            UINT64 z = (++m_Counter) * 0x9E3779B97F4A7C15ull +
                       static_cast<UINT64>(std::chrono::steady_clock::now().time_since_epoch().count());
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            id = z ^ (z >> 31);
        }
        // 0 is kept as Insert's failure value, and a number already live is drawn again, so
        // numbers are unique within the map.
        if (id != 0 && m_Entries.find(id) == m_Entries.end())
            return id;
    }
}

void CHandleTable::Sweep(std::vector<Entry>& closed, bool makeRoom)
{
    auto now = std::chrono::steady_clock::now();
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        // Busy entries never expire, so a long read keeps its handle even past m_Idle.
        if (!it->second.busy && now - it->second.used >= m_Idle) {
            closed.push_back(it->second);
            it = m_Entries.erase(it);
        } else {
            ++it;
        }
    }
    // Eviction happens only on insert. With capacity 64 and 64 live entries, the idle entry with
    // the oldest used time is removed, leaving 63 so the new one fits; if all 64 are busy the loop
    // stops and Insert fails.
    while (makeRoom && m_Entries.size() >= m_Capacity) {
        auto idlest = m_Entries.end();
        for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
            if (!it->second.busy && (idlest == m_Entries.end() || it->second.used < idlest->second.used))
                idlest = it;
        }
        if (idlest == m_Entries.end())
            break;
        closed.push_back(idlest->second);
        m_Entries.erase(idlest);
    }
}

UINT64 CHandleTable::Insert(Entry entry)
{
    std::vector<Entry> closed;
    UINT64 id = 0;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        Sweep(closed, true);
        // This check is needed because Sweep may have found nothing to evict.
        if (m_Entries.size() < m_Capacity) {
            id = NewId();
            entry.used = std::chrono::steady_clock::now();
            entry.busy = false;
            entry.closing = false;
            m_Entries.emplace(id, entry);
        }
    }
    // Closed outside the lock: a close may take the locks of the trees it leaves.
    for (const Entry& old : closed)
        CloseEntry(old);
    // The table owns the handle from the call on, so one it cannot keep is released here, and the
    // caller must not release it again.
    if (id == 0)
        CloseEntry(entry);
    return id;
}

UINT64 CHandleTable::InsertFind(FileSystem::IFindHandle* finder)
{
    if (!finder)
        return 0;
    return Insert(Entry{KIND_FIND, finder, nullptr, {}, false, false});
}

UINT64 CHandleTable::InsertFile(FileSystem::IFileHandle* file)
{
    if (!file)
        return 0;
    return Insert(Entry{KIND_FILE, nullptr, file, {}, false, false});
}

bool CHandleTable::Checkout(UINT64 id, Kind kind, Entry& out)
{
    std::vector<Entry> closed;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        Sweep(closed, false);
        auto it = m_Entries.find(id);
        // The kind must match, so a find number passed as a file finds nothing; a busy or closing
        // entry is refused rather than shared.
        if (it != m_Entries.end() && it->second.kind == kind && !it->second.busy && !it->second.closing) {
            it->second.busy = true;
            // The entry is copied out so the pointer can be used after the lock drops, while the
            // busy flag keeps Sweep and Close from releasing it.
            out = it->second;
            found = true;
        }
    }
    for (const Entry& old : closed)
        CloseEntry(old);
    return found;
}

FileSystem::IFindHandle* CHandleTable::AcquireFind(UINT64 id)
{
    Entry entry{};
    return Checkout(id, KIND_FIND, entry) ? entry.finder : nullptr;
}

FileSystem::IFileHandle* CHandleTable::AcquireFile(UINT64 id)
{
    Entry entry{};
    return Checkout(id, KIND_FILE, entry) ? entry.file : nullptr;
}

void CHandleTable::Return(UINT64 id)
{
    Entry closing{};
    bool close = false;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto it = m_Entries.find(id);
        // A number that is no longer in the map, such as one already closed, is ignored.
        if (it == m_Entries.end())
            return;
        // Clearing busy and stamping used makes the idle time count from the end of this command.
        it->second.busy = false;
        it->second.used = std::chrono::steady_clock::now();
        // An entry that CloseAll marked while it was checked out is removed and released here, on
        // its way back.
        if (it->second.closing) {
            closing = it->second;
            m_Entries.erase(it);
            close = true;
        }
    }
    if (close)
        CloseEntry(closing);
}

bool CHandleTable::Close(UINT64 id, Kind kind)
{
    Entry entry{};
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto it = m_Entries.find(id);
        // A busy handle is refused rather than waited for, so a close that races a read is
        // answered as an invalid handle.
        if (it == m_Entries.end() || it->second.kind != kind || it->second.busy || it->second.closing)
            return false;
        entry = it->second;
        m_Entries.erase(it);
    }
    CloseEntry(entry);
    return true;
}

void CHandleTable::CloseAll()
{
    std::vector<Entry> closed;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (auto it = m_Entries.begin(); it != m_Entries.end();) {
            // Busy entries stay in the map with closing set, and Return removes and releases them.
            if (it->second.busy) {
                it->second.closing = true;
                ++it;
            } else {
                closed.push_back(it->second);
                it = m_Entries.erase(it);
            }
        }
    }
    for (const Entry& old : closed)
        CloseEntry(old);
}

size_t CHandleTable::Count()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Entries.size();
}

void CHandleTable::SetLimits(size_t capacity, UINT32 idleMs)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // A capacity of 0 becomes 1, because a table of 0 could never keep a handle.
    m_Capacity = capacity ? capacity : 1;
    m_Idle = std::chrono::milliseconds(idleMs);
}
