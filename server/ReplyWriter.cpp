#include "ReplyWriter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "HeldReplies.h"
#include "ServerLog.h"

namespace HTTP_SERVER {

namespace {

// What a client still sends after its reply is taken in for this long, up to kDrainBytes, so that
// the close does not reset the connection before the reply is read.
constexpr int kDrainMilliseconds = 500;
constexpr size_t kDrainBytes = 1024 * 1024;

long long NowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct _ENDING : _HELD_REPLY {
    enum PHASE { SEND, NOTIFY, DRAIN };
    IHttpResponser* Connection = nullptr;
    CHttpResponser* Sender = nullptr;
    CHttpsServer* Tls = nullptr;
    int Socket = -1;
    bool DrainInput = false;
    PHASE Phase = SEND;
    long long PhaseEnd = 0;  // NOTIFY and DRAIN
    size_t Drained = 0;
    UINT32 Events = 0;   // what the connection waits for
    UINT32 Watched = 0;  // what epoll watches for it
    bool Registered = false;
    bool Ended = false;  // gave way for another reply; deleted once the writer's round is over
};

// A client that stopped reading, or left: the connection is reset rather than closed, so that the
// system drops the reply it still holds for it at once.
void Reset(int iSocket)
{
    linger reset{1, 0};
    setsockopt(iSocket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
}

// The moment the connection gives up waiting in its phase.
long long Deadline(const _ENDING& e)
{
    if (e.Phase != _ENDING::SEND)
        return e.PhaseEnd;
    long long stall = e.Sender->LastSendProgress() + e.Sender->SendStallMilliseconds();
    long long total = e.Sender->SendDeadline();
    return total && total < stall ? total : stall;
}

// Takes in what the client sends: true when the connection is over.
bool Drain(_ENDING& e, long long now)
{
    char sink[16384];
    while (e.Drained < kDrainBytes) {
        ssize_t n = recv(e.Socket, sink, sizeof(sink), MSG_DONTWAIT);
        if (n > 0) {
            e.Drained += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            e.Events = EPOLLIN;
            return now >= e.PhaseEnd;
        }
        return true;
    }
    return true;
}

// Begins the last phase. A client still sending what was not read would get a reset that can
// destroy the reply before it is read: stop sending, and take in what comes for a moment.
bool BeginDrain(_ENDING& e, long long now)
{
    e.Phase = _ENDING::DRAIN;
    e.PhaseEnd = now + kDrainMilliseconds;
    int waiting = 0;
    if (!e.DrainInput || ioctl(e.Socket, FIONREAD, &waiting) != 0 || waiting <= 0 || shutdown(e.Socket, SHUT_WR) != 0)
        return true;
    return Drain(e, now);
}

// Moves the connection on as far as it goes now: true when it is over (the caller deletes it),
// else e.Events says what it waits for.
bool Step(_ENDING& e, long long now)
{
    if (e.Phase == _ENDING::SEND) {
        int sent = e.Sender->FlushUnsent();
        if (sent < 0) {
            Reset(e.Socket);  // a send that fails ends the connection at once
            return true;
        }
        if (sent == 0) {
            if (now >= Deadline(e)) {
                Reset(e.Socket);
                return true;
            }
            e.Events = e.Sender->SendWantsRead() ? EPOLLIN : EPOLLOUT;
            return false;
        }
        // All of it is with the system: the last part of a segment leaves now.
        int zero = 0;
        setsockopt(e.Socket, IPPROTO_TCP, TCP_CORK, &zero, sizeof(zero));
        if (!e.Tls)
            return BeginDrain(e, now);
        e.Phase = _ENDING::NOTIFY;
        e.PhaseEnd = now + CHttpsServer::kCloseNotifyMilliseconds;
    }
    if (e.Phase == _ENDING::NOTIFY) {
        // The TLS close alert marks the reply's end (a client that misses it may send the request again).
        int step = e.Tls->CloseNotifyStep();
        if (step != 1 && now < e.PhaseEnd) {
            e.Events = step == 0 ? EPOLLOUT : EPOLLIN;
            return false;
        }
        return BeginDrain(e, now);
    }
    return Drain(e, now);
}

class CReplyWriter {
public:
    void Start()
    {
        m_iEpoll = epoll_create1(EPOLL_CLOEXEC);
        m_iWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = nullptr;
        epoll_ctl(m_iEpoll, EPOLL_CTL_ADD, m_iWake, &e);
        std::thread([this] { Run(); }).detach();
    }

    void Add(_ENDING* p)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Inbox.push_back(p);
        }
        UINT64 one = 1;
        if (write(m_iWake, &one, sizeof(one)) < 0)
            SERVER_ASSERT_FAIL();
    }

private:
    void Run()
    {
        epoll_event events[256];
        long long nextSweep = NowMilliseconds() + 100;
        for (;;) {
            int n = epoll_wait(m_iEpoll, events, 256, 100);
            long long now = NowMilliseconds();
            for (int i = 0; i < n; ++i) {
                if (!events[i].data.ptr) {
                    TakeInbox(now);
                    continue;
                }
                Advance(static_cast<_ENDING*>(events[i].data.ptr), now);
            }
            if (now >= nextSweep) {
                std::vector<_ENDING*> due;
                for (_ENDING* p : m_Held)
                    if (now >= Deadline(*p))
                        due.push_back(p);
                for (_ENDING* p : due)
                    Advance(p, now);
                nextSweep = now + 100;
            }
            // Replies that gave way may still have had events in this round.
            for (_ENDING* p : m_Ended) {
                delete p->Connection;  // closes the socket
                delete p;
            }
            m_Ended.clear();
        }
    }

    void TakeInbox(long long now)
    {
        UINT64 count = 0;
        if (read(m_iWake, &count, sizeof(count)) < 0 && errno != EAGAIN)
            SERVER_ASSERT_FAIL();
        std::vector<_ENDING*> taken;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            taken.swap(m_Inbox);
        }
        for (_ENDING* p : taken) {
            if (_HELD_REPLY* gaveWay = m_Replies.Enter(*p, p->Address)) {
                _ENDING* other = static_cast<_ENDING*>(gaveWay);
                Reset(other->Socket);
                Unwatch(other);
                other->Ended = true;
                m_Ended.push_back(other);
            }
            m_Held.insert(p);
            Advance(p, now);
        }
    }

    void Unwatch(_ENDING* p)
    {
        if (p->Registered)
            epoll_ctl(m_iEpoll, EPOLL_CTL_DEL, p->Socket, nullptr);
        p->Registered = false;
        m_Held.erase(p);
        m_Replies.Leave(*p);
    }

    void Advance(_ENDING* p, long long now)
    {
        if (p->Ended)
            return;
        if (Step(*p, now)) {
            Unwatch(p);
            delete p->Connection;  // closes the socket
            delete p;
            return;
        }
        if (p->Registered && p->Events == p->Watched)
            return;
        epoll_event e{};
        e.events = p->Events;
        e.data.ptr = p;
        epoll_ctl(m_iEpoll, p->Registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, p->Socket, &e);
        p->Registered = true;
        p->Watched = p->Events;
    }

    int m_iEpoll = -1;
    int m_iWake = -1;
    CHeldReplies m_Replies{kMaxWriterHeld, kMaxWriterHeldPerAddress};
    std::mutex m_Lock;
    std::vector<_ENDING*> m_Inbox;
    std::unordered_set<_ENDING*> m_Held;
    std::vector<_ENDING*> m_Ended;
};

// Never destroyed: its thread runs for the life of the process.
CReplyWriter& s_Writer = *new CReplyWriter;
std::once_flag s_Started;

}  // namespace

void StartReplyWriter()
{
    std::call_once(s_Started, [] { s_Writer.Start(); });
}

void FinishReply(IHttpResponser* pConnection, CHttpResponser* pSender, CHttpsServer* pTls, bool bDrainInput,
                 UINT32 uAddress)
{
    _ENDING* e = new _ENDING();
    e->Connection = pConnection;
    e->Sender = pSender;
    e->Tls = pTls;
    e->Socket = pConnection->GetSocket();
    e->DrainInput = bDrainInput;
    if (Step(*e, NowMilliseconds())) {
        delete pConnection;
        delete e;
        return;
    }
    StartReplyWriter();
    e->Address = uAddress;
    s_Writer.Add(e);
}

}  // namespace HTTP_SERVER
