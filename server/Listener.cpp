// The listener: event loops (one a core under TLS) accept connections, run their TLS handshakes and
// read their request heads without holding a thread; a complete request goes to a connection thread.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <strings.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <thread>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <string>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "HttpServer.h"
#include "RequestReader.h"
#include "Router.h"
#include "ServerLog.h"
#include "TlsContext.h"

namespace HTTP_SERVER {

namespace {

long long NowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char kBusyReply[] = "HTTP/1.1 503 Service Unavailable\r\n" HTTP_SERVER_IDENTIFICATION
                          "Connection:close\r\nRetry-After:1\r\nContent-Type:text/plain\r\nContent-Length:20\r\n\r\n"
                          "Server is too busy.\n";

// A request whose head is complete, on its way to a connection thread.
struct _READY {
    int Socket = -1;
    UINT32 Address = 0;  // network order
    UINT32 Port = 0;     // network order
    CHttpsServer* Tls = nullptr;
    void* Context = nullptr;
    std::string Head;  // up to and past its blank line
};

std::atomic<int> s_iBusy{0};

// kSendStallMilliseconds, or the tests' value.
std::atomic<int> s_iSendStall{kSendStallMilliseconds};

// What a burst of connections freed goes back to the system once the burst is over: no new
// connection for a second and no request being served. Trimming takes the allocator's locks and
// makes every core drop the freed pages, so it never runs while connections keep coming.
std::atomic<long long> s_llLastArrival{0};
std::atomic<bool> s_bTrimDue{false};

// Complete requests and the connection threads that serve them. Threads are made as the load
// asks, never by the listener waiting on one, and stay for the next request. One address gets at
// most its share of the threads; its further requests wait in the queue while the requests of
// other addresses pass them.
class CRequestQueue {
public:
    bool Push(_READY& ready)
    {
        bool grow = false, runnable = false;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_Queue.size() >= size_t(kMaxQueued))
                return false;
            _ADDRESS& from = m_Addresses[ready.Address];
            if (from.Queued >= kMaxQueuedPerAddress)
                return false;
            runnable = Count(from, 1, 0) > 0;
            m_Queue.push_back(std::move(ready));
            if (m_iRunnable > m_iWaiting && m_iThreads < kMaxConnections) {
                ++m_iThreads;
                grow = true;
            }
        }
        if (runnable)
            m_Ready.notify_one();
        if (grow) {
            CCommunicateThread* thread = new CCommunicateThread();
            if (thread->Launch(nullptr) != THREAD_RUNNING) {
                delete thread;
                std::lock_guard<std::mutex> lock(m_Lock);
                --m_iThreads;
            }
        }
        return true;
    }

    // Connection threads made ahead of the first burst, up to iCount.
    void Prestart(int iCount)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                if (m_iThreads >= iCount || m_iThreads >= kMaxConnections)
                    return;
                ++m_iThreads;
            }
            CCommunicateThread* thread = new CCommunicateThread();
            if (thread->Launch(nullptr) != THREAD_RUNNING) {
                delete thread;
                std::lock_guard<std::mutex> lock(m_Lock);
                --m_iThreads;
                return;
            }
        }
    }

    // The oldest request whose address is below its share; Done(its address) once it is served.
    _READY Pop()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        ++m_iWaiting;
        m_Ready.wait(lock, [this] { return m_iRunnable > 0; });
        --m_iWaiting;
        auto it = m_Queue.begin();
        while (m_Addresses[it->Address].Busy >= kAddressShare)
            ++it;  // one is below its share: m_iRunnable says so
        _READY ready = std::move(*it);
        m_Queue.erase(it);
        Count(m_Addresses[ready.Address], -1, 1);
        return ready;
    }

    void Done(UINT32 uAddress)
    {
        bool runnable = false;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            auto it = m_Addresses.find(uAddress);
            if (it == m_Addresses.end())
                return;
            runnable = Count(it->second, 0, -1) > 0;
            if (it->second.Queued == 0 && it->second.Busy == 0)
                m_Addresses.erase(it);
        }
        if (runnable)
            m_Ready.notify_one();
    }

private:
    struct _ADDRESS {
        int Queued = 0;
        int Busy = 0;
    };
    static int Runnable(const _ADDRESS& a) { return std::max(0, std::min(a.Queued, kAddressShare - a.Busy)); }
    // Changes an address's counts; answers how many more of the queue can be served now.
    int Count(_ADDRESS& a, int iQueued, int iBusy)
    {
        int before = Runnable(a);
        a.Queued += iQueued;
        a.Busy += iBusy;
        int change = Runnable(a) - before;
        m_iRunnable += change;
        return change;
    }

    std::mutex m_Lock;
    std::condition_variable m_Ready;
    std::deque<_READY> m_Queue;
    std::unordered_map<UINT32, _ADDRESS> m_Addresses;  // addresses with requests queued or served
    int m_iRunnable = 0;                               // queued requests whose address is below its share
    int m_iThreads = 0;
    int m_iWaiting = 0;  // threads waiting for a request
};

// Never destroyed: connection threads wait on it for the life of the process, and destroying a
// condition variable with waiters blocks the exit.
CRequestQueue& s_Queue = *new CRequestQueue;

void SetBlocking(int iSocket, bool bBlocking)
{
    int flags = fcntl(iSocket, F_GETFL);
    if (flags >= 0)
        fcntl(iSocket, F_SETFL, bBlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Serves one request on the calling connection thread.
void Serve(_READY& ready)
{
    IHttpResponser* connection = ready.Tls;
    if (!connection)
        connection = new CHttpServer(ready.Socket, 5, HTTP_SERVER_IDENTIFICATION);
    if (ready.Tls)
        SetBlocking(ready.Socket, true);  // plain sockets never left blocking mode
    // The reply's header and body leave in full segments; closing the socket sends the rest.
    int one = 1, zero = 0;
    setsockopt(ready.Socket, IPPROTO_TCP, TCP_CORK, &one, sizeof(one));
    connection->SetTimeout(5);
    CHttpResponser* sender =
        ready.Tls ? static_cast<CHttpResponser*>(ready.Tls) : static_cast<CHttpServer*>(connection);
    sender->SetSendLimits(s_iSendStall.load(std::memory_order_relaxed), HttpLimits::kSendTotalMilliseconds);
    CRequestReader reader(connection);
    UINT32 result = reader.TakeHead(ready.Head.data(), ready.Head.size());
    std::string().swap(ready.Head);
    // Only a request that may have a body behind it can leave unread input at the close.
    bool bodyMayFollow = result != 0 || strcmp(reader.Request()->GetPhrase1(), "GET") != 0;
    if (result == 0) {
        DispatchRequest(connection, reader.Request(), ready.Address, ready.Port, ready.Context);
    } else {
        // A head the router cannot use never reaches it.
        SERVER_ASSERT_FAIL();
        connection->AddHeader("Connection:close\r\nContent-Type:text/plain\r\nContent-Length:0\r\n");
        connection->SendHeader(CRequestReader::FailureStatus(result));
    }
    if (sender->SendFailure()) {
        // A client that stopped reading, or left: the connection is reset rather than closed, so
        // that the system drops the reply it still holds for it at once.
        linger reset{1, 0};
        setsockopt(ready.Socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        bodyMayFollow = false;
    } else if (ready.Tls) {
        // The TLS close alert marks the reply's end (a client that misses it may send the request again).
        ready.Tls->CloseEx();
    }
    // A client still sending what was not read (a body refused at its cap) would get a reset that
    // can destroy the reply before it is read: stop sending, and take in what comes for a moment.
    int waiting = 0;
    if (bodyMayFollow && setsockopt(ready.Socket, IPPROTO_TCP, TCP_CORK, &zero, sizeof(zero)) == 0 &&
        ioctl(ready.Socket, FIONREAD, &waiting) == 0 && waiting > 0 && shutdown(ready.Socket, SHUT_WR) == 0) {
        char sink[16384];
        size_t drained = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (drained < 1024 * 1024 && std::chrono::steady_clock::now() < end) {
            pollfd p{ready.Socket, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = recv(ready.Socket, sink, sizeof(sink), MSG_DONTWAIT);
            if (n <= 0)
                break;
            drained += size_t(n);
        }
    }
    delete connection;  // closes the socket
}

// One connection in the event loop.
struct _PENDING {
    enum STATE { HANDSHAKE, HEAD, CLOSING };
    int Socket = -1;
    UINT32 Address = 0;
    UINT32 Port = 0;
    STATE State = HEAD;
    bool Registered = false;
    UINT32 Events = 0;
    long long Deadline = 0;   // the whole handshake, head or closing, however bytes trickle
    long long IdleUntil = 0;  // silence while the head is due
    CHttpsServer* Tls = nullptr;
    std::string Head;
    size_t Searched = 0;
    size_t HeadEnd = std::string::npos;  // past the blank line, once the head is complete
    size_t BodyWanted = 0;               // body bytes the loop waits for before handing over
};

// Event loops sharing the listening socket. Under TLS one a core, as the handshakes they run are
// the costly part of a connection; plain heads are cheap to read, and two loops keep up with them
// where more would only wake each other.
int LoopCount(bool bTls)
{
    if (!bTls)
        return 2;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    int n = sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores)
                                                               : int(std::thread::hardware_concurrency());
    return std::clamp(n, 2, 16);
}

// The connections all loops hold (kMaxPendingHeads), and those whose head is still due by client
// address (kMaxPendingPerAddress), counted across the loops.
class CPendingCount {
public:
    // Counts a new connection; false, counting nothing, when there is no room for it.
    bool Enter(UINT32 uAddress)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        int& fromAddress = m_PerAddress[uAddress];
        if (m_iHeld >= kMaxPendingHeads || fromAddress >= kMaxPendingPerAddress) {
            if (fromAddress == 0)
                m_PerAddress.erase(uAddress);
            return false;
        }
        ++fromAddress;
        ++m_iHeld;
        return true;
    }
    // The connection's head is no longer due (answered, closing, or handed over); with bLeave the
    // loop lets go of it too. A connection whose head was counted off already only leaves.
    void Release(UINT32 uAddress, bool bHeadDue, bool bLeave)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (bHeadDue) {
            auto it = m_PerAddress.find(uAddress);
            if (it != m_PerAddress.end() && --it->second <= 0)
                m_PerAddress.erase(it);
        }
        if (bLeave)
            --m_iHeld;
    }

private:
    std::mutex m_Lock;
    int m_iHeld = 0;
    std::unordered_map<UINT32, int> m_PerAddress;
};

// Bodies up to this size are read whole by the loop, so a client that sends its body slowly
// holds no thread; larger or chunked bodies are read by the connection thread.
constexpr size_t kLoopBody = 64 * 1024;

// The Content-Length of a head when it is small enough for the loop to wait for, else 0.
size_t SmallBodyLength(const std::string& head, size_t uEnd)
{
    size_t length = 0;
    bool found = false;
    for (size_t line = head.find("\r\n"); line != std::string::npos && line < uEnd;
         line = head.find("\r\n", line + 2)) {
        const char* p = head.c_str() + line + 2;
        if (strncasecmp(p, "Transfer-Encoding:", 18) == 0)
            return 0;
        if (strncasecmp(p, "Content-Length:", 15) != 0)
            continue;
        p += 15;
        while (*p == ' ' || *p == '\t')
            ++p;
        size_t value = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9' && digits < 8; ++p, ++digits)
            value = value * 10 + size_t(*p - '0');
        if (digits == 0 || (*p != '\r' && *p != ' ' && *p != '\t') || found)
            return 0;  // odd or repeated: the reader decides
        length = value;
        found = true;
    }
    return length <= kLoopBody ? length : 0;
}

class CEventLoop {
public:
    CEventLoop(int iListener, const IHttpResponser::_HTTPS_SERVER_PARAM* pParam, void* pContext, SSL_CTX* pTls,
               CPendingCount& count)
        : m_iListener(iListener), m_pParam(pParam), m_pContext(pContext), m_pTls(pTls), m_Count(count)
    {
    }
    ~CEventLoop()
    {
        for (_PENDING* p : m_Pending)
            Discard(p, false);
        if (m_iEpoll >= 0)
            close(m_iEpoll);
    }

    UINT32 Run(std::atomic<BOOL>* pStop)
    {
        m_iEpoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_iEpoll < 0)
            return UINT32(errno);
        if (!WatchListener())
            return UINT32(errno);
        epoll_event events[256];
        long long nextSweep = NowMilliseconds() + 100;
        while (!pStop->load()) {
            int wait = m_Pending.empty() && !m_bAcceptPaused ? 1000 : 100;
            int n = epoll_wait(m_iEpoll, events, 256, wait);
            if (n < 0 && errno != EINTR)
                return 0;
            for (int i = 0; i < n; ++i) {
                if (!events[i].data.ptr) {
                    if (!AcceptAll())
                        return 0;
                } else {
                    Advance(static_cast<_PENDING*>(events[i].data.ptr));
                }
            }
            long long now = NowMilliseconds();
            if (now >= nextSweep) {
                Sweep(now);
                nextSweep = now + 100;
                if (s_bTrimDue.load(std::memory_order_relaxed) && s_iBusy.load() == 0 &&
                    now - s_llLastArrival.load(std::memory_order_relaxed) > 1000 && s_bTrimDue.exchange(false))
                    malloc_trim(0);
            }
        }
        return 0;
    }

private:
    // False when accepting failed for good (the caller relaunches).
    bool AcceptAll()
    {
        for (;;) {
            sockaddr_in client{};
            socklen_t length = sizeof(client);
            // TLS sessions need a non-blocking socket while the loop holds them; plain sockets stay
            // blocking for their connection thread and are read here with MSG_DONTWAIT.
            int s = accept4(m_iListener, reinterpret_cast<sockaddr*>(&client), &length,
                            SOCK_CLOEXEC | (m_pParam->Https ? SOCK_NONBLOCK : 0));
            if (s < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return true;
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                    continue;  // the client left
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors or memory for now: stop accepting for a moment; the queue
                    // of the listening socket holds the rest.
                    PauseAccept(true);
                    return true;
                }
                puts("accept() Failed");
                return false;
            }
            Begin(s, client.sin_addr.s_addr, client.sin_port);
            // A handshake costs the loop far more than a plain head: one at a time, so that this
            // loop's clients further on are served in turn and a loop that is free takes the next.
            if (m_pTls)
                return true;
        }
    }

    // Every loop watches the one listening socket; one loop is woken per new connection.
    bool WatchListener()
    {
        epoll_event e{};
        e.events = EPOLLIN | EPOLLEXCLUSIVE;
        e.data.ptr = nullptr;
        return epoll_ctl(m_iEpoll, EPOLL_CTL_ADD, m_iListener, &e) == 0;
    }

    void PauseAccept(bool bPause)
    {
        if (m_bAcceptPaused == bPause)
            return;
        m_bAcceptPaused = bPause;
        if (bPause)
            epoll_ctl(m_iEpoll, EPOLL_CTL_DEL, m_iListener, nullptr);
        else
            WatchListener();
    }

    void Begin(int iSocket, UINT32 uAddress, UINT32 uPort)
    {
        if (!m_Count.Enter(uAddress)) {
            // No room: a short answer, and the socket closes without waiting on the client. Under
            // TLS no answer can be read before a handshake, which is what there is no room for.
            if (!m_pParam->Https)
                send(iSocket, kBusyReply, sizeof(kBusyReply) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            shutdown(iSocket, SHUT_WR);
            close(iSocket);
            return;
        }
        _PENDING* p = new _PENDING();
        p->Socket = iSocket;
        p->Address = uAddress;
        p->Port = uPort;
        long long now = NowMilliseconds();
        s_llLastArrival.store(now, std::memory_order_relaxed);
        if (!s_bTrimDue.load(std::memory_order_relaxed))
            s_bTrimDue.store(true, std::memory_order_relaxed);
        p->IdleUntil = now + HttpLimits::kHeadIdleMilliseconds;
        m_Pending.insert(p);
        if (m_pParam->Https) {
            p->State = _PENDING::HANDSHAKE;
            p->Deadline = now + kHandshakeMilliseconds;
            // The handshake writes its messages one by one: each must leave at once rather than
            // wait for the client to acknowledge the one before (the reply is corked whole).
            int one = 1;
            setsockopt(iSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            p->Tls = new CHttpsServer(iSocket, 5, HTTP_SERVER_IDENTIFICATION, m_pTls);
            UINT32 result = p->Tls->Prepare();
            if (result) {
                ServerLogError("Try to create http/https responser fail with error code %XH.\r\n", result);
                Discard(p, true);
                return;
            }
        } else {
            p->State = _PENDING::HEAD;
            p->Deadline = now + HttpLimits::kHeadTotalMilliseconds;
        }
        Advance(p);
    }

    void Watch(_PENDING* p, UINT32 uEvents)
    {
        if (p->Registered && p->Events == uEvents)
            return;
        epoll_event e{};
        e.events = uEvents;
        e.data.ptr = p;
        epoll_ctl(m_iEpoll, p->Registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, p->Socket, &e);
        p->Registered = true;
        p->Events = uEvents;
    }

    // Ends a connection the loop still holds; with bClose its socket is closed.
    void Discard(_PENDING* p, bool bErase)
    {
        if (p->Registered && m_iEpoll >= 0)
            epoll_ctl(m_iEpoll, EPOLL_CTL_DEL, p->Socket, nullptr);
        if (p->Tls)
            delete p->Tls;  // closes the socket
        else if (p->Socket >= 0)
            close(p->Socket);
        m_Count.Release(p->Address, p->State != _PENDING::CLOSING, true);
        if (bErase)
            m_Pending.erase(p);
        delete p;
    }

    // Answers without a connection thread, then lets the client read it before the socket closes.
    void AnswerAndClose(_PENDING* p, const char* pReply, size_t uLength)
    {
        if (p->Tls)
            p->Tls->Send(pReply, int(uLength));
        else
            send(p->Socket, pReply, uLength, MSG_NOSIGNAL | MSG_DONTWAIT);
        Closing(p);
    }

    void Closing(_PENDING* p)
    {
        if (p->Tls)
            p->Tls->SendCloseNotify(0);  // the loop waits on no client
        shutdown(p->Socket, SHUT_WR);
        m_Count.Release(p->Address, true, false);
        p->State = _PENDING::CLOSING;
        p->Deadline = NowMilliseconds() + 1000;
        std::string().swap(p->Head);
        Watch(p, EPOLLIN);
    }

    void Advance(_PENDING* p)
    {
        long long now = NowMilliseconds();
        if (p->State == _PENDING::HANDSHAKE) {
            UINT32 error = 0;
            int step = p->Tls->AcceptStep(error);
            if (step == 0 || step == 2) {
                Watch(p, step == 0 ? EPOLLIN : EPOLLOUT);
                return;
            }
            if (step < 0) {
                if (IsPlainHttpOnTls(error) && m_pParam->HttpAccessHttpsHeader && m_pParam->HttpAccessHttpsBody) {
                    // The client spoke plain HTTP to the TLS port: tell it where to go.
                    SendPlainHttpNotice(p->Socket, m_pParam);
                    Closing(p);
                } else {
                    ServerLogError("Try to create http/https responser fail with error code %XH.\r\n", error);
                    Discard(p, true);
                }
                return;
            }
            p->State = _PENDING::HEAD;
            p->Deadline = now + HttpLimits::kHeadTotalMilliseconds;
            p->IdleUntil = now + HttpLimits::kHeadIdleMilliseconds;
        }
        if (p->State == _PENDING::CLOSING) {
            char sink[4096];
            ssize_t n;
            do {
                n = recv(p->Socket, sink, sizeof(sink), MSG_DONTWAIT);
            } while (n > 0);
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                Discard(p, true);
            return;
        }
        // The head, and a small body behind it.
        size_t before = p->Head.size();
        bool closed = false;
        const size_t room = HttpLimits::kMaxHead + kLoopBody + 4096;
        if (p->Tls) {
            closed = p->Tls->ReadAvailable(p->Head, room) < 0;
        } else {
            char buffer[4096];
            while (p->Head.size() < room) {
                ssize_t n = recv(p->Socket, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (n > 0) {
                    p->Head.append(buffer, size_t(n));
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    closed = true;
                break;
            }
        }
        if (p->HeadEnd != std::string::npos) {
            // Waiting for the body: a thread gets the request once all of it is here.
            if (p->Head.size() > before)
                p->IdleUntil = now + HttpLimits::kBodyIdleMilliseconds;
            if (p->Head.size() - p->HeadEnd >= p->BodyWanted || closed)
                HandOff(p);
            else
                Watch(p, EPOLLIN);
            return;
        }
        if (p->Head.size() > before)
            p->IdleUntil = now + HttpLimits::kHeadIdleMilliseconds;
        size_t from = p->Searched > 3 ? p->Searched - 3 : 0;
        size_t end = p->Head.find("\r\n\r\n", from);
        p->Searched = p->Head.size();
        if (end != std::string::npos && end + 4 <= HttpLimits::kMaxHead) {
            p->HeadEnd = end + 4;
            p->BodyWanted = SmallBodyLength(p->Head, end);
            if (p->Head.size() - p->HeadEnd >= p->BodyWanted || closed) {
                HandOff(p);
            } else {
                p->IdleUntil = now + HttpLimits::kBodyIdleMilliseconds;
                Watch(p, EPOLLIN);
            }
            return;
        }
        if (end != std::string::npos || p->Head.size() > HttpLimits::kMaxHead) {
            static const char tooLarge[] = "HTTP/1.1 431 Request Header Fields Too Large\r\n" HTTP_SERVER_IDENTIFICATION
                                           "Connection:close\r\nContent-Type:text/plain\r\nContent-Length:0\r\n\r\n";
            AnswerAndClose(p, tooLarge, sizeof(tooLarge) - 1);
            return;
        }
        if (closed) {
            Discard(p, true);  // the client left before its head was complete
            return;
        }
        Watch(p, EPOLLIN);
    }

    void HandOff(_PENDING* p)
    {
        _READY ready;
        ready.Socket = p->Socket;
        ready.Address = p->Address;
        ready.Port = p->Port;
        ready.Tls = p->Tls;
        ready.Context = m_pContext;
        ready.Head = std::move(p->Head);
        if (!s_Queue.Push(ready)) {
            p->Head = std::move(ready.Head);
            AnswerAndClose(p, kBusyReply, sizeof(kBusyReply) - 1);
            return;
        }
        // The connection thread owns the socket and the session from here.
        if (p->Registered)
            epoll_ctl(m_iEpoll, EPOLL_CTL_DEL, p->Socket, nullptr);
        m_Count.Release(p->Address, true, true);
        m_Pending.erase(p);
        delete p;
    }

    // Drops connections past their deadlines: a trickle of bytes does not extend the whole.
    void Sweep(long long now)
    {
        std::vector<_PENDING*> expired;
        for (_PENDING* p : m_Pending) {
            if (now >= p->Deadline || (p->State == _PENDING::HEAD && now >= p->IdleUntil))
                expired.push_back(p);
        }
        static const char tooSlow[] = "HTTP/1.1 408 Request Timeout\r\n" HTTP_SERVER_IDENTIFICATION
                                      "Connection:close\r\nContent-Type:text/plain\r\nContent-Length:0\r\n\r\n";
        for (_PENDING* p : expired) {
            // A body that stopped coming is answered; a head that did is dropped.
            if (p->State == _PENDING::HEAD && p->HeadEnd != std::string::npos)
                AnswerAndClose(p, tooSlow, sizeof(tooSlow) - 1);
            else
                Discard(p, true);
        }
        PauseAccept(false);
    }

    int m_iListener;
    int m_iEpoll = -1;
    const IHttpResponser::_HTTPS_SERVER_PARAM* m_pParam;
    void* m_pContext;
    SSL_CTX* m_pTls;  // the listener's, shared; null for plain HTTP
    CPendingCount& m_Count;
    bool m_bAcceptPaused = false;
    std::unordered_set<_PENDING*> m_Pending;
};

// As many descriptors as the system lets this process have: every waiting client holds one.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int ActiveConnections() { return s_iBusy.load(); }

UINT32 CCommunicateThread::ThreadRoutine(void*)
{
    for (;;) {
        _READY ready = s_Queue.Pop();
        s_iBusy.fetch_add(1);
        Serve(ready);
        s_iBusy.fetch_sub(1);
        s_Queue.Done(ready.Address);
    }
    return 0;
}

UINT32 LaunchServer(const IHttpResponser::_HTTPS_SERVER_PARAM* pParam, void* pContext, std::atomic<BOOL>* pStop,
                    std::atomic<BOOL>* pStopped)
{
    pStopped->store(0);
    signal(SIGPIPE, SIG_IGN);
    RaiseDescriptorLimit();
    if (const char* stall = getenv("ORBK_TEST_SEND_STALL_MS"); stall && atoi(stall) > 0)
        s_iSendStall.store(atoi(stall));

    // One TLS context for every connection of this listener: the files are read and checked once,
    // and its ticket key lets a client resume its session on its next connection.
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> tls(nullptr, SSL_CTX_free);
    if (pParam->Https) {
        std::string reason;
        tls.reset(CreateServerTlsContext(pParam->CertFile, pParam->KeyFile, reason));
        if (!tls) {
            printf("%s\n", reason.c_str());
            fflush(stdout);
            ServerLogError("%s; the server does not start.\r\n", reason.c_str());
            return kCertificateUnusable;
        }
    }

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        UINT32 e = UINT32(errno);
        perror("socket() error.");
        return e;
    }
    int reuse = 1;
    if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
        UINT32 e = UINT32(errno);
        perror("setsockopt() error.");
        close(listener);
        return e;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(pParam->Port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        UINT32 e = UINT32(errno);
        perror("bind() error. in init_socket.c");
        close(listener);
        return e;
    }
    // The system's own cap (net.core.somaxconn) bounds the queue; bursts wait there, not in refusals.
    if (listen(listener, 65535) != 0) {
        UINT32 e = UINT32(errno);
        perror("listen() error.");
        close(listener);
        return e;
    }
    // A connection is handed over once its first bytes are there, so most heads are read whole
    // at the accept; a client that connects and stays silent waits in the system's queue.
    int defer = HttpLimits::kHeadIdleMilliseconds / 1000 + 1;
    setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof(defer));
    SetBlocking(listener, false);
    s_Queue.Prestart(kMaxConnections / 4);
    // Said only once the certificate is loaded and the port listens.
    printf("\n---------------------------------------\nDravik Server on port %d\n"
           "---------------------------------------\n",
           int(pParam->Port));
    fflush(stdout);
    {
        // Loops on this thread and on the helpers share the accepting; each keeps its own
        // connections until their requests are complete.
        CPendingCount count;
        std::vector<std::unique_ptr<CEventLoop>> loops;
        int loopCount = LoopCount(tls != nullptr);
        for (int i = 0; i < loopCount; ++i)
            loops.push_back(std::make_unique<CEventLoop>(listener, pParam, pContext, tls.get(), count));
        std::vector<std::thread> helpers;
        for (int i = 1; i < loopCount; ++i)
            helpers.emplace_back([&loops, i, pStop] { loops[size_t(i)]->Run(pStop); });
        loops[0]->Run(pStop);
        pStop->store(1);  // a loop that ended on a failed accept ends the others
        for (std::thread& t : helpers)
            t.join();
    }
    close(listener);
    pStopped->store(1);
    return 0;
}

}  // namespace HTTP_SERVER
