// The replies the reply writer holds for slow clients, in all and by client address. Each has a
// limit, as every held reply keeps a descriptor and its buffers. When a limit is reached, the new
// reply is not the one refused: when all places are taken, an address holding more than the new
// reply's gives way to it, its oldest reply first; otherwise, as at an address's own limit, the
// address's own oldest gives way to its newest (the likeliest to have a client still reading). So
// addresses that never read can fill the writer, but never keep another out, nor a user behind the
// same address as they. Used by one thread (the writer's): no lock.
#pragma once

#include <unordered_map>

#include "OldestFirst.h"
#include "Types.h"

// One held reply as the count knows it.
struct _HELD_REPLY {
    UINT32 Address = 0;
    bool Counted = false;
    _HELD_REPLY* Older = nullptr;  // of the same address
    _HELD_REPLY* Newer = nullptr;
};

class CHeldReplies {
public:
    CHeldReplies(int iMaxAll, int iMaxPerAddress) : m_iMaxAll(iMaxAll), m_iMaxPerAddress(iMaxPerAddress) {}

    // Counts a new reply of uAddress; past a limit another reply gives way for it, and is returned,
    // out of the count already (the caller ends it).
    _HELD_REPLY* Enter(_HELD_REPLY& reply, UINT32 uAddress)
    {
        _ADDRESS& from = m_Addresses[uAddress];
        _HELD_REPLY* gaveWay = nullptr;
        if (from.Held >= m_iMaxPerAddress) {
            gaveWay = from.Oldest;
        } else if (m_iHeld >= m_iMaxAll) {
            // An address holding more than this one gives way to it; else this one's oldest goes.
            _ADDRESS* most = &from;
            for (auto& [address, a] : m_Addresses)
                if (a.Held > most->Held)
                    most = &a;
            gaveWay = most->Oldest;
        }
        if (gaveWay)
            Leave(*gaveWay);
        _ADDRESS& to = m_Addresses[uAddress];  // Leave may have dropped the entry
        reply.Address = uAddress;
        reply.Counted = true;
        OldestFirst::Append(to, reply);
        ++to.Held;
        ++m_iHeld;
        return gaveWay;
    }

    // The reply is over: out of the count (once; a reply that gave way is out already).
    void Leave(_HELD_REPLY& reply)
    {
        if (!reply.Counted)
            return;
        auto it = m_Addresses.find(reply.Address);
        _ADDRESS& from = it->second;
        OldestFirst::Unlink(from, reply);
        reply.Counted = false;
        --m_iHeld;
        if (--from.Held == 0)
            m_Addresses.erase(it);
    }

    int Held() const { return m_iHeld; }
    int Held(UINT32 uAddress) const
    {
        auto it = m_Addresses.find(uAddress);
        return it == m_Addresses.end() ? 0 : it->second.Held;
    }

private:
    struct _ADDRESS {
        int Held = 0;
        _HELD_REPLY* Oldest = nullptr;
        _HELD_REPLY* Newest = nullptr;
    };

    const int m_iMaxAll;
    const int m_iMaxPerAddress;
    int m_iHeld = 0;
    std::unordered_map<UINT32, _ADDRESS> m_Addresses;  // addresses with replies held
};
