// Connections counted in all and by client address, each against its limit, by threads that come
// and go (the listener's loops, the reply writer).
#pragma once

#include <mutex>
#include <unordered_map>

#include "Types.h"

class CAddressCount {
public:
    CAddressCount(int iMaxAll, int iMaxPerAddress) : m_iMaxAll(iMaxAll), m_iMaxPerAddress(iMaxPerAddress) {}

    // Counts a new connection; false, counting nothing, when there is no room for it.
    bool Enter(UINT32 uAddress)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        int& fromAddress = m_PerAddress[uAddress];
        if (m_iHeld >= m_iMaxAll || fromAddress >= m_iMaxPerAddress) {
            if (fromAddress == 0)
                m_PerAddress.erase(uAddress);
            return false;
        }
        ++fromAddress;
        ++m_iHeld;
        return true;
    }
    // Counts the connection off its address (bAddress) and off the whole (bAll); the two may come
    // at different times, each once.
    void Release(UINT32 uAddress, bool bAddress, bool bAll)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (bAddress) {
            auto it = m_PerAddress.find(uAddress);
            if (it != m_PerAddress.end() && --it->second <= 0)
                m_PerAddress.erase(it);
        }
        if (bAll)
            --m_iHeld;
    }

private:
    const int m_iMaxAll;
    const int m_iMaxPerAddress;
    std::mutex m_Lock;
    int m_iHeld = 0;
    std::unordered_map<UINT32, int> m_PerAddress;
};
