// Clients of many addresses that fill a server's room and keep it full: each connects, sends what
// its kind sends, and connects again whenever the server closes on it. One thread drives them all.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orbktest {

class CRoomFillers {
public:
    enum KIND {
        SILENT,         // connects and sends nothing
        PARTIAL_HELLO,  // the first 16 bytes of a TLS ClientHello, then nothing
        SLOW_HEAD,      // a request head, one byte every 0.9 s
        SLOW_BODY,      // a 1 MiB body less 1 KiB at once, then one byte every 4 s
    };

    // iEach clients from each of the addresses 127.0.1.1 to 127.0.1.<iAddresses>.
    CRoomFillers(int iPort, KIND eKind, int iAddresses, int iEach) : m_iPort(iPort), m_eKind(eKind)
    {
        static const char hello[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x5a\x17\x22\x90\x3e";
        if (eKind == PARTIAL_HELLO)
            m_Opening.assign(hello, 16);
        else if (eKind == SLOW_HEAD)
            m_Opening = "";
        else if (eKind == SLOW_BODY)
            m_Opening = "POST /_22 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n" +
                        std::string(1024 * 1024 - 1024, 'x');
        m_iEpoll = epoll_create1(EPOLL_CLOEXEC);
        for (int a = 1; a <= iAddresses; ++a)
            for (int i = 0; i < iEach; ++i) {
                _CLIENT c;
                c.Source = htonl((127u << 24) | (1u << 8) | unsigned(a));
                m_Clients.push_back(c);
            }
        for (size_t i = 0; i < m_Clients.size(); ++i)
            Reconnect(i);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CRoomFillers()
    {
        m_bStop = true;
        m_Thread.join();
        for (_CLIENT& c : m_Clients)
            if (c.Socket >= 0)
                close(c.Socket);
        close(m_iEpoll);
    }
    CRoomFillers(const CRoomFillers&) = delete;
    CRoomFillers& operator=(const CRoomFillers&) = delete;

    // Answers "503" the clients have read.
    int Busy() const { return m_iBusy.load(); }
    // Connections the server closed on them.
    int Closed() const { return m_iClosed.load(); }

private:
    struct _CLIENT {
        uint32_t Source = 0;  // network order
        int Socket = -1;
        bool Connected = false;
        size_t Sent = 0;    // of the opening
        size_t Trickled = 0;  // bytes sent one at a time since
        std::string Reply;  // its first bytes
    };

    void Reconnect(size_t i)
    {
        _CLIENT& c = m_Clients[i];
        if (c.Socket >= 0)
            close(c.Socket);
        uint32_t source = c.Source;
        c = _CLIENT();
        c.Source = source;
        c.Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        from.sin_addr.s_addr = c.Source;
        to.sin_port = htons(uint16_t(m_iPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(c.Socket, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
            (connect(c.Socket, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS)) {
            close(c.Socket);
            c.Socket = -1;  // tried again on the next tick
            return;
        }
        epoll_event e{};
        e.events = EPOLLOUT | EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(m_iEpoll, EPOLL_CTL_ADD, c.Socket, &e);
    }

    // Sends what the opening has left; false when the connection failed.
    bool SendOpening(_CLIENT& c)
    {
        while (c.Sent < m_Opening.size()) {
            ssize_t n = send(c.Socket, m_Opening.data() + c.Sent, m_Opening.size() - c.Sent, MSG_NOSIGNAL);
            if (n > 0) {
                c.Sent += size_t(n);
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        return true;
    }

    void Event(size_t i, uint32_t events)
    {
        _CLIENT& c = m_Clients[i];
        if (!c.Connected && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            int error = 0;
            socklen_t length = sizeof(error);
            getsockopt(c.Socket, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error) {
                Reconnect(i);
                return;
            }
            c.Connected = true;
        }
        if (c.Connected && !SendOpening(c)) {
            ++m_iClosed;
            Reconnect(i);
            return;
        }
        if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
            char buffer[4096];
            ssize_t n;
            while ((n = recv(c.Socket, buffer, sizeof(buffer), 0)) > 0)
                if (c.Reply.size() < 12)
                    c.Reply.append(buffer, size_t(n));
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                m_iBusy += c.Reply.compare(0, 12, "HTTP/1.1 503") == 0;
                ++m_iClosed;
                Reconnect(i);
                return;
            }
        }
        // Only what is still to be sent needs the socket writable.
        epoll_event e{};
        e.events = c.Sent < m_Opening.size() ? EPOLLIN | EPOLLOUT : EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(m_iEpoll, EPOLL_CTL_MOD, c.Socket, &e);
    }

    void Run()
    {
        const char* head = "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        int pause = m_eKind == SLOW_HEAD ? 900 : m_eKind == SLOW_BODY ? 4000 : 0;
        auto nextByte = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
        epoll_event events[512];
        while (!m_bStop) {
            int n = epoll_wait(m_iEpoll, events, 512, 50);
            for (int k = 0; k < n; ++k)
                Event(size_t(events[k].data.u64), events[k].events);
            for (size_t i = 0; i < m_Clients.size(); ++i)
                if (m_Clients[i].Socket < 0)
                    Reconnect(i);
            if (!pause || std::chrono::steady_clock::now() < nextByte)
                continue;
            nextByte += std::chrono::milliseconds(pause);
            size_t headLength = strlen(head);
            for (_CLIENT& c : m_Clients) {
                if (!c.Connected || c.Sent < m_Opening.size())
                    continue;
                char next = m_eKind == SLOW_BODY ? 'x' : c.Trickled < headLength ? head[c.Trickled] : 'a';
                c.Trickled += send(c.Socket, &next, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
            }
        }
    }

    const int m_iPort;
    const KIND m_eKind;
    std::string m_Opening;  // what each client sends at once
    int m_iEpoll = -1;
    std::vector<_CLIENT> m_Clients;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_iBusy{0};
    std::atomic<int> m_iClosed{0};
    std::thread m_Thread;
};

}  // namespace orbktest
