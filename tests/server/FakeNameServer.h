// DNS messages made byte by byte for the resolver tests, and a name server on 127.0.0.1:53
// (inside a private network namespace) that answers each query as the test scripts it.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DNS.h"

namespace orbktest {

typedef std::vector<UINT8> Bytes;

// Writes a dotted name as DNS labels, each part after its length byte, ending with a zero byte:
// "a.bc" gives 1,'a',2,'b','c',0, and an empty string gives just 0.
inline Bytes Name(const std::string& dotted)
{
    Bytes out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        out.push_back(UINT8(dot - start));
        out.insert(out.end(), dotted.begin() + long(start), dotted.begin() + long(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Big-endian: 0x1234 gives 0x12,0x34, and bits above the low sixteen are dropped.
inline Bytes Be16(unsigned v) { return {UINT8(v >> 8), UINT8(v)}; }

inline Bytes Record(const Bytes& owner, unsigned type, const Bytes& data)
{
    // Class 1, then a TTL of 0,0,1,44 (300 seconds), then the data's length ahead of the data
    // itself.
    return owner + Be16(type) + Be16(1) + Bytes{0, 0, 1, 44} + Be16(unsigned(data.size())) + data;
}

// A reply to the query: its identifier and question, the flags and the answers.
inline Bytes Reply(const Bytes& query, unsigned flags, const std::vector<Bytes>& answers, int count = -1)
{
    // The query's identifier is kept, so the resolver matches this reply to its query.
    Bytes out(query.begin(), query.begin() + 2);
    out =
        out + Be16(flags) + Be16(1) + Be16(count < 0 ? unsigned(answers.size()) : unsigned(count)) + Be16(0) + Be16(0);
    // Everything after the 12-byte header is copied as the question, so the query must hold its
    // one question and nothing after it.
    out.insert(out.end(), query.begin() + 12, query.end());
    for (const Bytes& a : answers)
        out = out + a;
    return out;
}

// A compression pointer to offset 12, where the copied question's name starts, for use as an
// answer's owner.
inline const Bytes kPointer{0xC0, 0x0C};

inline Bytes Query(const char* name, UINT16 id = 0x1234)
{
    Bytes q(512);
    // Trimmed to the length BuildDNSQuery reports, asking for type 1.
    q.resize(BuildDNSQuery(name, id, 1, q.data(), q.size()));
    return q;
}

// A name server on 127.0.0.1:53 that answers each query with what the script gives.
class CFakeNameServer {
public:
    typedef std::function<std::vector<Bytes>(const Bytes& query)> Script;
    explicit CFakeNameServer(Script script) : m_Script(std::move(script))
    {
        m_iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding port 53 may fail. The thread starts anyway, and Bound() lets the test check
        // first.
        m_bBound = bind(m_iSocket, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        m_Thread = std::thread([this] { Serve(); });
    }
    ~CFakeNameServer()
    {
        // Serve sees the flag within one 20 ms poll. The socket is closed only after join, so the
        // thread never polls a closed descriptor.
        m_bStop = true;
        m_Thread.join();
        close(m_iSocket);
    }
    bool Bound() const { return m_bBound; }
    int Queries() const { return m_iQueries; }

private:
    void Serve()
    {
        while (!m_bStop) {
            pollfd p{m_iSocket, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            UINT8 buffer[1024];
            sockaddr_in from{};
            socklen_t n = sizeof(from);
            ssize_t got = recvfrom(m_iSocket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0)
                continue;
            // Counted before the script runs, so unanswered queries count too.
            ++m_iQueries;
            // Each reply goes out as its own datagram to the sender. An empty list leaves the
            // query unanswered.
            for (const Bytes& reply : m_Script(Bytes(buffer, buffer + got)))
                sendto(m_iSocket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    }
    Script m_Script;
    int m_iSocket = -1;
    bool m_bBound = false;
    // Both atomics are shared between the test thread and the server thread.
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_iQueries{0};
    std::thread m_Thread;
};

}  // namespace orbktest
