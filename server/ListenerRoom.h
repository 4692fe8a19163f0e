// The room the listener's loops share: the connections they hold (handshakes, heads, bodies being
// read, answers being closed) in all and by client address, and the bytes of the shared body budget
// each address's bodies hold. Each has a limit in all; the heads still due of one address have a
// limit of their own. When the room is full, a new connection is not simply refused: the address
// holding most gives way, if that leaves the two more even, its oldest connection first. So a few
// addresses can fill the room, but never keep another out.
#pragma once

#include <atomic>
#include <mutex>
#include <sys/socket.h>
#include <unordered_map>

#include "OldestFirst.h"
#include "RequestReader.h"
#include "Types.h"

// One connection as the room knows it; its fields are the room's, written under its lock.
struct _ROOM_PLACE {
    UINT32 Address = 0;
    int Socket = -1;
    bool Counted = false;              // in the room
    bool Due = false;                  // its head is still due: counted against its address's limit
    std::atomic<bool> GaveWay{false};  // closed for another address; its loop lets go of it
    UINT64 Bytes = 0;      // of the shared body budget
    _ROOM_PLACE* Older = nullptr;
    _ROOM_PLACE* Newer = nullptr;
};

class CListenerRoom {
public:
    CListenerRoom(int iMaxAll, int iMaxDuePerAddress) : m_iMaxAll(iMaxAll), m_iMaxDuePerAddress(iMaxDuePerAddress) {}

    // Counts a new connection, its head due; false, counting nothing, when its address is at its
    // limit, or the room is full and no address holds enough more to give way.
    bool Enter(_ROOM_PLACE& place, UINT32 uAddress, int iSocket)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        _ADDRESS& from = m_Addresses[uAddress];
        if (from.Due >= m_iMaxDuePerAddress || (m_iHeld >= m_iMaxAll && !MakeRoom(uAddress, from))) {
            if (from.Held == 0)
                m_Addresses.erase(uAddress);
            return false;
        }
        place.Address = uAddress;
        place.Socket = iSocket;
        place.Counted = place.Due = true;
        OldestFirst::Append(from, place);
        ++from.Held;
        ++from.Due;
        ++m_iHeld;
        return true;
    }

    // Counts uBytes more of the place's body against the shared budget. When the budget is spent, the
    // address holding most of it gives way while it holds more than this one would; false when that
    // is not enough (nothing more is counted), or the place itself gave way.
    bool Reserve(_ROOM_PLACE& place, UINT64 uBytes)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!place.Counted)
            return false;
        _ADDRESS& from = m_Addresses[place.Address];
        bool fits = CRequestReader::ReserveBodyBytes(uBytes);
        while (!fits) {
            _ADDRESS* most = nullptr;
            UINT32 mostAddress = 0;
            for (auto& [address, a] : m_Addresses)
                if (address != place.Address && (!most || a.Bytes > most->Bytes)) {
                    most = &a;
                    mostAddress = address;
                }
            if (!most || most->Bytes <= from.Bytes + uBytes)
                break;
            _ROOM_PLACE* oldest = most->Oldest;
            while (oldest->Bytes == 0)
                oldest = oldest->Newer;
            GiveWay(mostAddress, *oldest);
            fits = CRequestReader::BodyBytesInFlight() <= HttpLimits::kBodyBudget;
        }
        if (!fits) {
            CRequestReader::ReleaseBodyBytes(uBytes);
            return false;
        }
        place.Bytes += uBytes;
        from.Bytes += uBytes;
        return true;
    }

    // The head is no longer due (answered, the connection closing): off its address's limit, and
    // its body's bytes back to the budget.
    void Answered(_ROOM_PLACE& place)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!place.Counted)
            return;
        _ADDRESS& from = m_Addresses[place.Address];
        if (place.Due)
            --from.Due;
        place.Due = false;
        ReleaseBytes(from, place);
    }

    // The loop lets go of the connection: out of the room, its bytes back to the budget. Before its
    // socket closes, so that no other loop shuts a descriptor that has become another connection's.
    void Leave(_ROOM_PLACE& place)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!place.Counted)
            return;
        auto it = m_Addresses.find(place.Address);
        ReleaseBytes(it->second, place);
        Remove(it, place);
    }

    // The request goes to a connection thread: out of the room, its bytes (uBytes) still held
    // against the budget until the thread releases them. False when the place gave way.
    bool HandOver(_ROOM_PLACE& place, UINT64& uBytes)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        uBytes = 0;
        if (!place.Counted)
            return false;
        auto it = m_Addresses.find(place.Address);
        uBytes = place.Bytes;
        it->second.Bytes -= place.Bytes;
        place.Bytes = 0;
        Remove(it, place);
        return true;
    }

    // A place handed over and given back (the queue refused it) is counted again while its answer
    // closes, past the limits: it held its place a moment ago.
    void Readmit(_ROOM_PLACE& place)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (place.Counted)
            return;
        _ADDRESS& from = m_Addresses[place.Address];
        place.Counted = true;
        place.Due = false;
        OldestFirst::Append(from, place);
        ++from.Held;
        ++m_iHeld;
    }

    // Whether the place was closed for another address (its loop then only lets go of it).
    static bool GaveWay(const _ROOM_PLACE& place) { return place.GaveWay.load(std::memory_order_acquire); }

private:
    struct _ADDRESS {
        int Held = 0;  // connections in the room
        int Due = 0;   // of them, heads still due
        UINT64 Bytes = 0;
        _ROOM_PLACE* Oldest = nullptr;
        _ROOM_PLACE* Newest = nullptr;
    };

    // The room is full: the address holding most connections gives way to uAddress if it holds at
    // least two more (one fewer there and one more here leaves the two more even); true then.
    bool MakeRoom(UINT32 uAddress, const _ADDRESS& from)
    {
        _ADDRESS* most = nullptr;
        UINT32 mostAddress = 0;
        for (auto& [address, a] : m_Addresses)
            if (address != uAddress && (!most || a.Held > most->Held)) {
                most = &a;
                mostAddress = address;
            }
        if (!most || most->Held < from.Held + 2)
            return false;
        GiveWay(mostAddress, *most->Oldest);
        return true;
    }

    // Closes the place for another address: counted out now, and its socket shut so that its loop
    // wakes and lets go of it.
    void GiveWay(UINT32 uAddress, _ROOM_PLACE& place)
    {
        auto it = m_Addresses.find(uAddress);
        ReleaseBytes(it->second, place);
        place.GaveWay.store(true, std::memory_order_release);
        shutdown(place.Socket, SHUT_RDWR);
        Remove(it, place);
    }

    void ReleaseBytes(_ADDRESS& from, _ROOM_PLACE& place)
    {
        CRequestReader::ReleaseBodyBytes(place.Bytes);
        from.Bytes -= place.Bytes;
        place.Bytes = 0;
    }

    void Remove(std::unordered_map<UINT32, _ADDRESS>::iterator it, _ROOM_PLACE& place)
    {
        _ADDRESS& from = it->second;
        OldestFirst::Unlink(from, place);
        if (place.Due)
            --from.Due;
        place.Due = place.Counted = false;
        --m_iHeld;
        if (--from.Held == 0)
            m_Addresses.erase(it);
    }

    const int m_iMaxAll;
    const int m_iMaxDuePerAddress;
    std::mutex m_Lock;
    int m_iHeld = 0;
    std::unordered_map<UINT32, _ADDRESS> m_Addresses;  // addresses with connections in the room
};
