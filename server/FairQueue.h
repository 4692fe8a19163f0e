// Complete requests waiting for a connection thread, served fairly between client addresses: a
// freed thread takes the next request of the address with the fewest requests in service (a
// newcomer first; among equals, the one that has waited longest). One address never has more
// than its share of the threads, nor more than its limit of waiting requests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

#include "Types.h"

template <typename T> class CFairQueue {
public:
    enum PUSHED { REFUSED, QUEUED, QUEUED_GROW };

    CFairQueue(int iShare, int iMaxQueued, int iMaxQueuedPerAddress, int iMaxThreads)
        : m_iShare(iShare), m_iMaxQueued(iMaxQueued), m_iMaxPerAddress(iMaxQueuedPerAddress), m_iMaxThreads(iMaxThreads)
    {
    }

    // QUEUED_GROW: queued, and one more thread is wanted (counted already; ThreadFailed if it
    // cannot be made). REFUSED: no room, the item is left as it was.
    PUSHED Push(UINT32 uAddress, T& item)
    {
        bool grow = false, runnable = false;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_iQueued >= m_iMaxQueued)
                return REFUSED;
            _ADDRESS& from = m_Addresses[uAddress];
            if (int(from.Queue.size()) >= m_iMaxPerAddress) {
                if (from.Queue.empty() && from.Busy == 0)
                    m_Addresses.erase(uAddress);
                return REFUSED;
            }
            Unindex(uAddress, from);
            from.Queue.push_back({m_uNext++, std::move(item)});
            ++m_iQueued;
            runnable = Index(uAddress, from);
            // Threads that are not serving wait for a request or are on their way to: only
            // requests beyond them want a new one.
            if (Runnable(m_iThreads - m_iServing) && m_iThreads < m_iMaxThreads) {
                ++m_iThreads;
                grow = true;
            }
        }
        if (runnable)
            m_Ready.notify_one();
        return grow ? QUEUED_GROW : QUEUED;
    }

    // Counts a thread made ahead of the load, while fewer than iCount are; false when none is wanted.
    bool AddThread(int iCount)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_iThreads >= iCount || m_iThreads >= m_iMaxThreads)
            return false;
        ++m_iThreads;
        return true;
    }
    void ThreadFailed()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        --m_iThreads;
    }

    // Waits for a request it may serve; Done(its address) once it is served.
    T Pop(UINT32& uAddress)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Ready.wait(lock, [this] { return !m_Runnable.empty(); });
        uAddress = std::get<2>(*m_Runnable.begin());
        _ADDRESS& from = m_Addresses[uAddress];
        Unindex(uAddress, from);
        T item = std::move(from.Queue.front().Item);
        from.Queue.pop_front();
        --m_iQueued;
        ++from.Busy;
        ++m_iServing;
        Index(uAddress, from);
        return item;
    }

    void Done(UINT32 uAddress)
    {
        bool runnable = false;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            auto it = m_Addresses.find(uAddress);
            if (it == m_Addresses.end())
                return;
            Unindex(uAddress, it->second);
            --it->second.Busy;
            --m_iServing;
            runnable = Index(uAddress, it->second);
            if (it->second.Queue.empty() && it->second.Busy <= 0)
                m_Addresses.erase(it);
        }
        if (runnable)
            m_Ready.notify_one();
    }

private:
    struct _WAITING {
        uint64_t Order;
        T Item;
    };
    struct _ADDRESS {
        std::deque<_WAITING> Queue;
        int Busy = 0;
        bool Indexed = false;
    };
    using KEY = std::tuple<int, uint64_t, UINT32>;  // in service, age of the first waiting, address

    // Whether more requests than iThreads could be served now (each address's queue up to its share).
    bool Runnable(int iThreads) const
    {
        int n = 0;
        for (const KEY& k : m_Runnable) {
            const _ADDRESS& a = m_Addresses.at(std::get<2>(k));
            n += std::min(int(a.Queue.size()), m_iShare - a.Busy);
            if (n > iThreads)
                return true;
        }
        return false;
    }
    void Unindex(UINT32 uAddress, _ADDRESS& a)
    {
        if (a.Indexed)
            m_Runnable.erase(KEY(a.Busy, a.Queue.front().Order, uAddress));
        a.Indexed = false;
    }
    // Files the address among those with a request to serve; true when it is one.
    bool Index(UINT32 uAddress, _ADDRESS& a)
    {
        a.Indexed = !a.Queue.empty() && a.Busy < m_iShare;
        if (a.Indexed)
            m_Runnable.insert(KEY(a.Busy, a.Queue.front().Order, uAddress));
        return a.Indexed;
    }

    const int m_iShare, m_iMaxQueued, m_iMaxPerAddress, m_iMaxThreads;
    std::mutex m_Lock;
    std::condition_variable m_Ready;
    std::unordered_map<UINT32, _ADDRESS> m_Addresses;  // addresses with requests queued or served
    std::set<KEY> m_Runnable;                          // addresses below their share with requests waiting
    uint64_t m_uNext = 0;
    int m_iQueued = 0;
    int m_iThreads = 0;
    int m_iServing = 0;  // requests in service, of all addresses
};
