// The listener: event loops (one a core under TLS) accept connections, run their TLS handshakes and
// read their requests, bodies included, without holding a thread; a complete request goes to a
// connection thread (one the router answers from memory is served on the loop), and what of its
// reply the socket cannot take at once to the reply writer.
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

#include "FairQueue.h"
#include "HttpServer.h"
#include "ListenerRoom.h"
#include "ReplyWriter.h"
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

const char kTooLarge[] = "HTTP/1.1 413 Payload Too Large\r\n" HTTP_SERVER_IDENTIFICATION
                         "Connection:close\r\nContent-Type:text/plain\r\nContent-Length:0\r\n\r\n";

const char kBusyReply[] = "HTTP/1.1 503 Service Unavailable\r\n" HTTP_SERVER_IDENTIFICATION
                          "Connection:close\r\nRetry-After:1\r\nContent-Type:text/plain\r\nContent-Length:20\r\n\r\n"
                          "Server is too busy.\n";

// A canned reply as it goes out: its status line, the date, the rest.
std::string Dated(const char* pReply, size_t uLength)
{
    const char* end = static_cast<const char*>(memchr(pReply, '\n', uLength));
    size_t line = end ? size_t(end - pReply) + 1 : 0;
    std::string text(pReply, line);
    text += ReplyDateLine();
    text.append(pReply + line, uLength - line);
    return text;
}

// A request whose head is complete, on its way to a connection thread.
struct _READY {
    int Socket = -1;
    UINT32 Address = 0;  // network order
    UINT32 Port = 0;     // network order
    CHttpsServer* Tls = nullptr;
    void* Context = nullptr;
    std::string Head;     // up to and past its blank line, with the whole body behind it
    UINT64 Reserved = 0;  // bytes of the shared body budget the text holds
};

std::atomic<int> s_iBusy{0};

// kSendStallMilliseconds, or the tests' value.
std::atomic<int> s_iSendStall{kSendStallMilliseconds};
// kHandshakeMilliseconds, or the tests' value.
std::atomic<int> s_iHandshake{kHandshakeMilliseconds};

// What a burst of connections freed goes back to the system once the burst is over: no new
// connection for a second and no request being served. Trimming takes the allocator's locks and
// makes every core drop the freed pages, so it never runs while connections keep coming.
std::atomic<long long> s_llLastArrival{0};
std::atomic<bool> s_bTrimDue{false};

// Complete requests and the connection threads that serve them. Threads are made as the load
// asks, never by the listener waiting on one, and stay for the next request. A freed thread takes
// the next request of the address with the fewest in service; one address gets at most its share.
// Never destroyed: connection threads wait on it for the life of the process, and destroying a
// condition variable with waiters blocks the exit.
CFairQueue<_READY>& s_Queue = *new CFairQueue<_READY>(kAddressShare, kMaxQueued, kMaxQueuedPerAddress, kMaxConnections);

bool LaunchConnectionThread()
{
    CCommunicateThread* thread = new CCommunicateThread();
    if (thread->Launch(nullptr) == THREAD_RUNNING)
        return true;
    delete thread;
    s_Queue.ThreadFailed();
    return false;
}

// Queues a complete request; false when there is no room for it.
bool QueueRequest(_READY& ready)
{
    auto pushed = s_Queue.Push(ready.Address, ready);
    if (pushed == CFairQueue<_READY>::QUEUED_GROW)
        LaunchConnectionThread();
    return pushed != CFairQueue<_READY>::REFUSED;
}

void SetBlocking(int iSocket, bool bBlocking)
{
    int flags = fcntl(iSocket, F_GETFL);
    if (flags >= 0)
        fcntl(iSocket, F_SETFL, bBlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Serves one request on the calling connection thread. The loop has read all of the request;
// what the socket cannot take of the reply at once goes to the reply writer.
void Serve(_READY& ready)
{
    IHttpResponser* connection = ready.Tls;
    if (!connection)
        connection = new CHttpServer(ready.Socket, 5, HTTP_SERVER_IDENTIFICATION);
    // The reply's header and body leave in full segments; the end of the reply sends the rest.
    int one = 1;
    setsockopt(ready.Socket, IPPROTO_TCP, TCP_CORK, &one, sizeof(one));
    CHttpResponser* sender =
        ready.Tls ? static_cast<CHttpResponser*>(ready.Tls) : static_cast<CHttpServer*>(connection);
    sender->SetSendLimits(s_iSendStall.load(std::memory_order_relaxed), HttpLimits::kSendTotalMilliseconds);
    sender->DeferBlockedSends();
    CRequestReader reader(connection);
    reader.SetWholeRequest();
    UINT32 result = reader.TakeHead(ready.Head.data(), ready.Head.size());
    std::string().swap(ready.Head);
    CRequestReader::ReleaseBodyBytes(ready.Reserved);
    ready.Reserved = 0;
    // Only a request that may have a body behind it can leave unread input at the close.
    bool bodyMayFollow = result != 0 || strcmp(reader.Request()->GetPhrase1(), "GET") != 0;
    if (result == 0) {
        // HEAD: the head GET would have, and no body.
        if (strcmp(reader.Request()->GetPhrase1(), "HEAD") == 0)
            sender->SetHeadOnly();
        DispatchRequest(connection, reader.Request(), ready.Address, ready.Port, ready.Context);
    } else {
        // A head the router cannot use never reaches it.
        SERVER_ASSERT_FAIL();
        connection->AddHeader("Connection:close\r\nContent-Type:text/plain\r\nContent-Length:0\r\n");
        connection->SendHeader(CRequestReader::FailureStatus(result));
    }
    FinishReply(connection, sender, ready.Tls, bodyMayFollow, ready.Address);
}

// Where a chunked body has come to, found without decoding it: the body ends with its
// zero-size chunk's line (the connection ends with the request, so trailers are not awaited).
// Size lines and the CRLF after each chunk's data follow the parser's rule, so a body the parser
// would refuse is refused here, before it is waited for.
struct _CHUNKS {
    enum SCAN { MORE, DONE, BROKEN, TOO_LARGE };
    enum STATE { LINE, DATA, DATA_END };
    STATE State = LINE;
    size_t Position = 0;   // the next byte to look at, in the request's text
    size_t LineStart = 0;  // of the size line being read
    UINT64 Left = 0;       // of the chunk's data
    UINT64 Total = 0;

    void Begin(size_t uAt) { Position = LineStart = uAt; }

    SCAN Scan(const std::string& text)
    {
        while (Position < text.size()) {
            if (State == DATA) {
                UINT64 n = std::min<UINT64>(Left, text.size() - Position);
                Position += size_t(n);
                Left -= n;
                if (Left == 0)
                    State = DATA_END;
                continue;
            }
            if (State == DATA_END) {
                if (text.size() - Position < 2)
                    return MORE;
                if (text[Position] != '\r' || text[Position + 1] != '\n')
                    return BROKEN;
                Position += 2;
                Begin(Position);
                State = LINE;
                continue;
            }
            size_t end = text.find('\n', Position);
            if (end == std::string::npos) {
                Position = text.size();
                return Position - LineStart > HttpLimits::kMaxChunkLine ? BROKEN : MORE;
            }
            UINT64 size = 0;
            if (end == LineStart || text[end - 1] != '\r' ||
                CHttpStreamChunk::SizeOfLine(text.data() + LineStart, end - 1 - LineStart, size))
                return BROKEN;
            Position = end + 1;
            if (size == 0)
                return DONE;
            Total += size;
            if (Total > kMaxRequestBody)
                return TOO_LARGE;
            State = DATA;
            Left = size;
        }
        return MORE;
    }
};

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
    long long IdleUntil = 0;  // silence once the request has begun
    CHttpsServer* Tls = nullptr;
    std::string Head;
    size_t Searched = 0;
    size_t HeadEnd = std::string::npos;  // past the blank line, once the head is complete
    size_t BodyWanted = 0;               // Content-Length body bytes the loop waits for
    bool Chunked = false;
    _CHUNKS Chunks;
    UINT64 Reserved = 0;  // bytes of the shared body budget Head holds, as the loop asked for them
    _ROOM_PLACE Place;    // in the loops' room, which counts those bytes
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
// address (kMaxPendingPerAddress), counted across the loops, with the body bytes they hold.
class CPendingRoom : public CListenerRoom {
public:
    CPendingRoom() : CListenerRoom(kMaxPendingHeads, kMaxPendingPerAddress) {}
};

// Head text the loop reads without counting it against the shared body budget: the head and a
// small body behind it.
constexpr size_t kFreeText = HttpLimits::kMaxHead + 64 * 1024 + 4096;
// Raw bytes of a chunked body the loop reads: its data, and room for the framing of chunks of a
// sensible size.
constexpr size_t kMaxChunkedText = 2 * kMaxRequestBody + 64 * 1024;

// Whether the request can be served on the loop that read it (AnsweredFromMemory).
bool AnsweredAtOnce(CHttpParser* pRequest)
{
    const char* method = pRequest->GetPhrase1();
    const char* path = pRequest->GetPhrase2();
    return method && path && AnsweredFromMemory(method, path);
}

class CEventLoop {
public:
    CEventLoop(int iListener, const IHttpResponser::_HTTPS_SERVER_PARAM* pParam, void* pContext, SSL_CTX* pTls,
               CPendingRoom& room)
        : m_iListener(iListener), m_pParam(pParam), m_pContext(pContext), m_pTls(pTls), m_Room(room)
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
            // Non-blocking from the start: the loop reads it, and the reply never waits on the client.
            int s = accept4(m_iListener, reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
        _PENDING* p = new _PENDING();
        if (!m_Room.Enter(p->Place, uAddress, iSocket)) {
            // No room: a short answer, and the socket closes without waiting on the client. Under
            // TLS no answer can be read before a handshake, which is what there is no room for.
            delete p;
            if (!m_pParam->Https) {
                std::string busy = Dated(kBusyReply, sizeof(kBusyReply) - 1);
                send(iSocket, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            shutdown(iSocket, SHUT_WR);
            close(iSocket);
            return;
        }
        p->Socket = iSocket;
        p->Address = uAddress;
        p->Port = uPort;
        long long now = NowMilliseconds();
        s_llLastArrival.store(now, std::memory_order_relaxed);
        if (!s_bTrimDue.load(std::memory_order_relaxed))
            s_bTrimDue.store(true, std::memory_order_relaxed);
        m_Pending.insert(p);
        if (m_pParam->Https) {
            p->State = _PENDING::HANDSHAKE;
            p->Deadline = now + s_iHandshake.load(std::memory_order_relaxed);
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
        m_Room.Leave(p->Place);
        if (p->Tls)
            delete p->Tls;  // closes the socket
        else if (p->Socket >= 0)
            close(p->Socket);
        if (bErase)
            m_Pending.erase(p);
        delete p;
    }

    // Answers without a connection thread, then lets the client read it before the socket closes.
    void AnswerAndClose(_PENDING* p, const char* pReply, size_t uLength)
    {
        std::string reply = Dated(pReply, uLength);
        if (p->Tls)
            p->Tls->Send(reply.data(), int(reply.size()));
        else
            send(p->Socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        Closing(p);
    }

    // Answers a head or body that failed with uResult, as a connection thread would.
    void AnswerStatus(_PENDING* p, UINT32 uResult)
    {
        std::string reply = std::string(CRequestReader::FailureStatus(uResult)) +
                            "\r\n" HTTP_SERVER_IDENTIFICATION
                            "Connection:close\r\nContent-Type:text/plain\r\nContent-Length:0\r\n\r\n";
        AnswerAndClose(p, reply.data(), reply.size());
    }

    void Closing(_PENDING* p)
    {
        if (p->Tls)
            p->Tls->SendCloseNotify(0);  // the loop waits on no client
        shutdown(p->Socket, SHUT_WR);
        m_Room.Answered(p->Place);
        p->State = _PENDING::CLOSING;
        p->Deadline = NowMilliseconds() + 1000;
        std::string().swap(p->Head);
        p->Reserved = 0;
        Watch(p, EPOLLIN);
    }

    void Advance(_PENDING* p)
    {
        if (m_Room.GaveWay(p->Place)) {
            Discard(p, true);  // closed for another address
            return;
        }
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
        // The head, and the body behind it.
        size_t before = p->Head.size();
        bool closed = false;
        size_t room = kFreeText;
        if (p->HeadEnd != std::string::npos)
            room = p->HeadEnd + (p->Chunked ? kMaxChunkedText : p->BodyWanted);
        if (p->Tls) {
            closed = p->Tls->ReadAvailable(p->Head, room) < 0;
        } else {
            char buffer[4096];
            while (p->Head.size() < room) {
                ssize_t n = recv(p->Socket, buffer, std::min(sizeof(buffer), room - p->Head.size()), MSG_DONTWAIT);
                if (n > 0) {
                    p->Head.append(buffer, size_t(n));
                    // A short read took all there was: what comes later wakes the loop again.
                    if (size_t(n) < sizeof(buffer))
                        break;
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    closed = true;
                break;
            }
        }
        // A body beyond the small one every connection may have is held against the shared budget.
        if (p->Head.size() > kFreeText && p->Head.size() - kFreeText > p->Reserved) {
            UINT64 more = p->Head.size() - kFreeText - p->Reserved;
            if (!m_Room.Reserve(p->Place, more)) {
                if (m_Room.GaveWay(p->Place))
                    Discard(p, true);
                else
                    AnswerAndClose(p, kBusyReply, sizeof(kBusyReply) - 1);
                return;
            }
            p->Reserved += more;
        }
        if (p->HeadEnd != std::string::npos) {
            if (p->Head.size() > before)
                p->IdleUntil = now + HttpLimits::kBodyIdleMilliseconds;
            BodyArrived(p, closed, room);
            return;
        }
        if (p->Head.size() > before)
            p->IdleUntil = now + HttpLimits::kHeadIdleMilliseconds;
        size_t from = p->Searched > 3 ? p->Searched - 3 : 0;
        size_t end = p->Head.find("\r\n\r\n", from);
        // Lines end in CRLF: a head with a bare LF is answered rather than waited on.
        size_t last = end != std::string::npos ? end + 4 : p->Head.size();
        for (size_t lf = p->Head.find('\n', p->Searched); lf < last; lf = p->Head.find('\n', lf + 1)) {
            if (lf == 0 || p->Head[lf - 1] != '\r') {
                AnswerStatus(p, ORBK_ERR_BAD_FORMAT);
                return;
            }
        }
        p->Searched = p->Head.size();
        if (end != std::string::npos && end + 4 <= HttpLimits::kMaxHead) {
            p->HeadEnd = end + 4;
            // The parser's one rule frames the body; a head it refuses is answered at once.
            CHttpParser* parsed = nullptr;
            UINT32 refused = CHttpParser::Parse(parsed, p->Head.data(), UINT32(p->HeadEnd), true);
            std::unique_ptr<CHttpParser> request(parsed);
            if (refused) {
                AnswerStatus(p, refused);
                return;
            }
            UINT64 length = 0;
            switch (request->BodyFraming(length)) {
            case CHttpParser::NO_BODY:
                HandOff(p, AnsweredAtOnce(request.get()));
                return;
            case CHttpParser::LENGTH:
                if (length > kMaxRequestBody) {
                    AnswerAndClose(p, kTooLarge, sizeof(kTooLarge) - 1);
                    return;
                }
                p->BodyWanted = size_t(length);
                break;
            case CHttpParser::CHUNKED:
                p->Chunked = true;
                p->Chunks.Begin(p->HeadEnd);
                break;
            }
            // A client waiting to send its body hears at once what its head alone decides, or
            // is told to go on.
            if (request->ExpectsContinue() && p->Head.size() == p->HeadEnd && (p->Chunked || length > 0)) {
                if (!RouterReadsBody(request.get(), p->Address, p->Tls != nullptr, m_pContext)) {
                    HandOff(p);
                    return;
                }
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                const int whole = int(sizeof(kContinue) - 1);
                int sent = p->Tls ? p->Tls->Send(kContinue, whole)
                                  : int(send(p->Socket, kContinue, size_t(whole), MSG_NOSIGNAL | MSG_DONTWAIT));
                // A write left half done would have to be finished before the reply's: the client
                // that cannot take 26 bytes now is let go.
                if (sent != whole) {
                    Discard(p, true);
                    return;
                }
            }
            // The body has its own deadlines from here, as long as a thread would have given it.
            p->Deadline = now + HttpLimits::kBodyTotalMilliseconds;
            p->IdleUntil = now + HttpLimits::kBodyIdleMilliseconds;
            BodyArrived(p, closed, p->HeadEnd + (p->Chunked ? kMaxChunkedText : p->BodyWanted));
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

    // The request goes to a thread once its body is whole (or the client stopped sending): the
    // thread never reads from the client.
    void BodyArrived(_PENDING* p, bool bClosed, size_t uRoom)
    {
        bool whole = p->Head.size() - p->HeadEnd >= p->BodyWanted;
        if (p->Chunked) {
            _CHUNKS::SCAN scan = p->Chunks.Scan(p->Head);
            if (scan == _CHUNKS::BROKEN) {
                AnswerStatus(p, ORBK_ERR_BAD_FORMAT);
                return;
            }
            if (scan == _CHUNKS::TOO_LARGE || (scan == _CHUNKS::MORE && p->Head.size() >= uRoom)) {
                AnswerAndClose(p, kTooLarge, sizeof(kTooLarge) - 1);
                return;
            }
            whole = scan != _CHUNKS::MORE;
        }
        if (whole || bClosed)
            HandOff(p);
        else
            Watch(p, EPOLLIN);
    }

    // A request the router answers from memory (bAtOnce) is served here and now, as a thread would
    // serve it: handing it over would cost more than serving it.
    void HandOff(_PENDING* p, bool bAtOnce = false)
    {
        _READY ready;
        // Out of the room first: from here no other loop can close it for another address.
        if (!m_Room.HandOver(p->Place, ready.Reserved)) {
            Discard(p, true);
            return;
        }
        ready.Socket = p->Socket;
        ready.Address = p->Address;
        ready.Port = p->Port;
        ready.Tls = p->Tls;
        ready.Context = m_pContext;
        ready.Head = std::move(p->Head);
        // Unwatched before a thread can take it: once queued, its socket may be closed (and its
        // number given to a new connection) at any moment.
        if (p->Registered)
            epoll_ctl(m_iEpoll, EPOLL_CTL_DEL, p->Socket, nullptr);
        p->Registered = false;
        if (bAtOnce) {
            m_Pending.erase(p);
            delete p;
            Serve(ready);
            return;
        }
        if (!QueueRequest(ready)) {
            // Back in the room while the client reads the answer, before the socket closes.
            CRequestReader::ReleaseBodyBytes(ready.Reserved);
            p->Reserved = 0;
            m_Room.Readmit(p->Place);
            AnswerAndClose(p, kBusyReply, sizeof(kBusyReply) - 1);
            return;
        }
        // The connection thread owns the socket, the session and the budget's bytes from here.
        m_Pending.erase(p);
        delete p;
    }

    // Drops connections past their deadlines: a trickle of bytes does not extend the whole. Silence
    // counts once the request has begun: a browser opens connections ahead of its requests and may
    // write one seconds after the handshake when busy, and a request whose fresh connection was
    // closed under it is lost (it is sent again only on a connection that served one before).
    void Sweep(long long now)
    {
        std::vector<_PENDING*> expired;
        for (_PENDING* p : m_Pending) {
            if (now >= p->Deadline || (p->State == _PENDING::HEAD && !p->Head.empty() && now >= p->IdleUntil))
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
    CPendingRoom& m_Room;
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
        UINT32 address = 0;
        _READY ready = s_Queue.Pop(address);
        s_iBusy.fetch_add(1);
        Serve(ready);
        s_iBusy.fetch_sub(1);
        s_Queue.Done(address);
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
    if (const char* handshake = getenv("ORBK_TEST_HANDSHAKE_MS"); handshake && atoi(handshake) > 0)
        s_iHandshake.store(atoi(handshake));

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
    StartReplyWriter();
    while (s_Queue.AddThread(kMaxConnections / 4) && LaunchConnectionThread()) {
    }
    // Said only once the certificate is loaded and the port listens.
    printf("\n---------------------------------------\nDravik Server on port %d\n"
           "---------------------------------------\n",
           int(pParam->Port));
    fflush(stdout);
    {
        // Loops on this thread and on the helpers share the accepting; each keeps its own
        // connections until their requests are complete.
        CPendingRoom room;
        std::vector<std::unique_ptr<CEventLoop>> loops;
        int loopCount = LoopCount(tls != nullptr);
        for (int i = 0; i < loopCount; ++i)
            loops.push_back(std::make_unique<CEventLoop>(listener, pParam, pContext, tls.get(), room));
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
