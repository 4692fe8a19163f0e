// The live handles of the "/FileSystem" node. A handle leaves the back-end as an opaque 64-bit
// number (a listing's position travels through the browser and back), so every command looks its
// number up here: an unknown, closed, expired or wrong-kind number finds nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "FileSystem.h"
#include "Types.h"

class CHandleTable {
public:
    enum Kind { KIND_FIND = 1, KIND_FILE = 2 };

    // Handles idle longer than this are closed (a listing the browser stopped asking for).
    static constexpr UINT32 DEFAULT_IDLE_MS = 10 * 60 * 1000;
    // Live handles kept at most; a new one closes the one idle longest.
    static constexpr size_t DEFAULT_CAPACITY = 64;

    CHandleTable();
    ~CHandleTable();
    CHandleTable(const CHandleTable&) = delete;
    CHandleTable& operator=(const CHandleTable&) = delete;

    // Takes the handle over: its number (never 0), or 0 when it could not be kept (it is closed).
    UINT64 InsertFind(FileSystem::IFindHandle* finder);
    UINT64 InsertFile(FileSystem::IFileHandle* file);
    // Checks a live handle of the kind out for one command; null when the number names none, or
    // when another command is using it. Give it back with Return.
    FileSystem::IFindHandle* AcquireFind(UINT64 id);
    FileSystem::IFileHandle* AcquireFile(UINT64 id);
    void Return(UINT64 id);
    // Closes a live handle of the kind that no command is using; false when there is none.
    bool Close(UINT64 id, Kind kind);
    // Closes every handle not checked out (stop), and the rest as they come back.
    void CloseAll();

    size_t Count();
    // For tests: other limits.
    void SetLimits(size_t capacity, UINT32 idleMs);

private:
    struct Entry {
        Kind kind;
        FileSystem::IFindHandle* finder;
        FileSystem::IFileHandle* file;
        std::chrono::steady_clock::time_point used;
        bool busy;
        bool closing;
    };

    UINT64 Insert(Entry entry);
    // Marks a live, idle handle of the kind busy and copies it out; false when there is none.
    bool Checkout(UINT64 id, Kind kind, Entry& out);
    // Moves the expired entries (and, over capacity, the idlest) out of the map; called locked.
    void Sweep(std::vector<Entry>& closed, bool makeRoom);
    UINT64 NewId();
    static void CloseEntry(const Entry& entry);

    std::mutex m_Lock;
    std::unordered_map<UINT64, Entry> m_Entries;
    size_t m_Capacity;
    std::chrono::milliseconds m_Idle;
    UINT64 m_Counter;
};
