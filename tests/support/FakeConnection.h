// The scripted connection of the tests and fuzzers (an IHttpResponser): reads come from a queue of parts,
// everything sent is collected.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "HttpResponser.h"

class CFakeConnection : public IHttpResponser {
public:
    // Each part is what one read finds; an empty part is a read that finds nothing.
    std::deque<std::string> m_Parts;
    bool m_bClosedAfterParts = true;  // after the last part the peer has closed
    int m_iWaits = 0;
    std::vector<std::string> m_Headers;
    std::string m_Sent;
    std::string m_Status;
    int m_iSocket = -1;  // what GetSocket answers: a connected socket gives the peer's address

    // Reads hand out the bytes in pieces of the given size, then find the peer closed.
    void Script(const void* data, size_t size, size_t piece)
    {
        const char* bytes = static_cast<const char*>(data);
        piece = piece ? piece : 1;
        for (size_t at = 0; at < size; at += piece)
            m_Parts.emplace_back(bytes + at, std::min(piece, size - at));
        m_bClosedAfterParts = true;
    }

    BOOL IsHttps() override { return FALSE; }
    void SetHost(UINT32, UINT16) override {}
    void SetTimeout(int) override {}
    void ClearHeader() override { m_Headers.clear(); }
    int AddHeader(const char* p) override
    {
        if (!p)
            return 0;
        m_Headers.emplace_back(p);
        return 1;
    }
    int RemoveHeader(const char* p) override
    {
        if (!p)
            return 0;
        for (auto it = m_Headers.begin(); it != m_Headers.end(); ++it)
            if (*it == p) {
                m_Headers.erase(it);
                break;
            }
        return 1;
    }
    int FindHeader(const char*, const char*& v) override
    {
        v = nullptr;
        return 0;
    }
    UINT32 Connect(TRANSFER_PROTOCOL) override { return 0; }
    UINT32 SendHeader(const char* s) override
    {
        m_Status = s;
        return 0;
    }
    UINT32 SendData(const void* p, UINT32 n) override
    {
        m_Sent.append(static_cast<const char*>(p), n);
        return 0;
    }
    UINT32 ReadResult(void* b, int size, int& count) override
    {
        count = Recv(b, size);
        return 0;
    }
    UINT32 Close() override { return 0; }
    int GetSocket() override { return m_iSocket; }
    BOOL CheckCompression(const char*, const char*) override { return FALSE; }
    BOOL CheckUncompression(const char*) override { return FALSE; }
    int Send(const void* p, int n) override
    {
        m_Sent.append(static_cast<const char*>(p), size_t(n));
        return n;
    }
    int Recv(void* b, int size) override
    {
        if (m_Parts.empty())
            return 0;
        std::string& part = m_Parts.front();
        size_t n = std::min(part.size(), size_t(size));
        part.copy(static_cast<char*>(b), n);
        part.erase(0, n);
        if (part.empty())
            m_Parts.pop_front();
        return int(n);
    }
    BOOL WaitReadable(int) override
    {
        ++m_iWaits;
        if (!m_Parts.empty() && m_Parts.front().empty()) {
            m_Parts.pop_front();  // a quiet moment
            return m_Parts.empty() ? (m_bClosedAfterParts ? TRUE : FALSE) : TRUE;
        }
        if (m_Parts.empty())
            return m_bClosedAfterParts ? TRUE : FALSE;
        return TRUE;
    }
};
