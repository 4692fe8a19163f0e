// The reply writer in this process, on socket pairs whose client ends the test reads or closes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "HttpServer.h"
#include "ReplyWriter.h"

namespace {

constexpr UINT32 kReaders = 1, kGateAddress = 2;
constexpr size_t kReplyBytes = 64 * 1024;

struct _PAIR {
    int Server = -1;
    int Client = -1;
};

// Non-blocking, as the listener's sockets are; the server's end takes little at once, so a reply
// waits for its client.
_PAIR MakePair()
{
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    int small = 4096;
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    return {ends[0], ends[1]};
}

// Hands the writer a reply of kReplyBytes that its client has not read.
void FinishWaiting(int iSocket, UINT32 uAddress)
{
    CHttpServer* connection = new CHttpServer(iSocket, 5, nullptr);
    connection->SetSendLimits(60000, 120000);
    connection->DeferBlockedSends();
    const std::string reply(kReplyBytes, 'r');
    connection->SendData(reply.data(), UINT32(reply.size()));
    HTTP_SERVER::FinishReply(connection, connection, nullptr, false, uAddress);
}

// What the client reads until the server closes (or 20 s pass).
std::string ReadToEnd(int iSocket)
{
    std::string out;
    char buffer[16384];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{iSocket, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = recv(iSocket, buffer, sizeof(buffer), 0);
        if (n > 0)
            out.append(buffer, size_t(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return out;
}

// Where the writer stops in the middle of a round until the test lets it go on. Kept by the test:
// the connection that stops it is the writer's to delete.
struct _GATE {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Entered = false;
    bool Open = false;
    std::thread::id Test = std::this_thread::get_id();
};

// A connection whose sends take nothing on the test's thread, and wait at the gate on the writer's.
class CGatedConnection : public CHttpServer {
public:
    CGatedConnection(int iSocket, _GATE& gate) : CHttpServer(iSocket, 5, nullptr), m_Gate(gate) {}
    int Send(const void* pData, int iLength) override
    {
        if (std::this_thread::get_id() == m_Gate.Test) {
            errno = EAGAIN;
            return -1;
        }
        {
            std::unique_lock<std::mutex> lock(m_Gate.Lock);
            m_Gate.Entered = true;
            m_Gate.Changed.notify_all();
            m_Gate.Changed.wait(lock, [this] { return m_Gate.Open; });
        }
        return CHttpServer::Send(pData, iLength);
    }

private:
    _GATE& m_Gate;
};

}  // namespace

// A reply that gives way for a new one may have an event of its own later in the same round of the
// writer (here its client left): the writer must not touch it then, as it would a reply it freed.
// The writer is held in a round while the new reply arrives and the old one's client leaves, so both
// come in its next round, the new reply first.
TEST(ReplyWriterRace, AReplyThatGaveWayIsLeftAloneForTheRestOfItsRound)
{
    HTTP_SERVER::StartReplyWriter();
    std::vector<_PAIR> readers;
    for (int i = 0; i < HTTP_SERVER::kMaxWriterHeldPerAddress; ++i) {
        readers.push_back(MakePair());
        ASSERT_GE(readers.back().Server, 0);
        FinishWaiting(readers.back().Server, kReaders);
    }

    _GATE gate;
    _PAIR gated = MakePair();
    ASSERT_GE(gated.Server, 0);
    CGatedConnection* stopper = new CGatedConnection(gated.Server, gate);
    stopper->SetSendLimits(60000, 120000);
    stopper->DeferBlockedSends();
    stopper->SendData("gate", 4);
    HTTP_SERVER::FinishReply(stopper, stopper, nullptr, false, kGateAddress);
    {
        std::unique_lock<std::mutex> lock(gate.Lock);
        ASSERT_TRUE(gate.Changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.Entered; }));
    }

    // The address is at its share: the newest reply makes its oldest give way.
    readers.push_back(MakePair());
    ASSERT_GE(readers.back().Server, 0);
    FinishWaiting(readers.back().Server, kReaders);
    close(readers.front().Client);
    {
        std::lock_guard<std::mutex> lock(gate.Lock);
        gate.Open = true;
        gate.Changed.notify_all();
    }

    EXPECT_EQ(ReadToEnd(gated.Client), "gate");
    close(gated.Client);
    // Every other reply, the new one too, still goes out whole.
    for (size_t i = 1; i < readers.size(); ++i) {
        EXPECT_EQ(ReadToEnd(readers[i].Client).size(), kReplyBytes) << i;
        close(readers[i].Client);
    }
}
