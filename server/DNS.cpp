/*
 * Resolves a host name to one IPv4 address by asking several DNS servers over UDP at once.
 * GetHostIP takes a dotted address as is; otherwise it gathers servers from /etc/resolv.conf and
 * the configured resolvers. GetHostIPFromServers then runs a pool of worker threads that take the
 * servers in turn through a shared atomic index. Each worker's QueryServer sends the query, waits
 * on its socket and a shared eventfd, and reads the reply with ReadDNSReply; the result lands in
 * that server's entry under the resolution's mutex. CGetDNSWaitor takes the first answered entry
 * in list order. Stopping signals the eventfd and joins every worker before the shared state is
 * freed.
 */
#include "DNS.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ServerConfig.h"
#include "Thread.h"
#include "Utility.h"

namespace {

// Wire fields are big-endian: bytes 0x12 0x34 read as 0x1234.
UINT16 LoadBE16(const UINT8* p) { return UINT16((p[0] << 8) | p[1]); }

void StoreBE16(UINT8* p, UINT16 v)
{
    p[0] = UINT8(v >> 8);
    p[1] = UINT8(v);
}

UINT16 RandomId()
{
    UINT16 id = 0;
    // Retried only when interrupted. A random identifier makes a reply to an earlier query less
    // likely to pass the identifier check.
    while (getrandom(&id, sizeof(id), 0) != ssize_t(sizeof(id)))
        if (errno != EINTR)
            break;
    return id;
}

long long NowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Folds ASCII letters only, because a server may return the question's name in a different letter
// case.
UINT8 FoldAscii(UINT8 c) { return (c >= 'A' && c <= 'Z') ? UINT8(c + 32) : c; }

// One query to one server, given up when the deadline passes or the stop descriptor is signalled.
int QueryServer(const char* pHostName, UINT16 uType, UINT32 uServer, UINT32* pAddresses, UINT32 uSize, int iStop,
                long long llDeadline)
{
    // Ample room: BuildDNSQuery writes at most 12 + 253 + 2 + 4 = 271 bytes.
    std::vector<UINT8> query(512);
    size_t queryLength = BuildDNSQuery(pHostName, RandomId(), uType, query.data(), query.size());
    if (!queryLength)
        return 0;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    server.sin_addr.s_addr = uServer;
    // A connected socket takes datagrams from that server's port 53 only.
    if (connect(s, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0 ||
        send(s, query.data(), queryLength, MSG_NOSIGNAL) != ssize_t(queryLength)) {
        printf("send to DNS %X fail, error %d.\n", uServer, int(GetLastError()));
        close(s);
        return 0;
    }
    std::vector<UINT8> reply(DnsLimits::kMaxMessage);
    int count = 0;
    for (;;) {
        long long left = llDeadline - NowMilliseconds();
        if (left <= 0) {
            const UINT8* b = reinterpret_cast<const UINT8*>(&uServer);
            printf("recvfrom failed for DNS %d.%d.%d.%d, error %d\n", b[0], b[1], b[2], b[3], ETIMEDOUT);
            break;
        }
        pollfd p[2] = {{s, POLLIN, 0}, {iStop, POLLIN, 0}};
        // The stop descriptor is left out when it is -1, as for GetHostIPFromDNS. Poll waits at
        // most the time left, recomputed each pass, so the loop ends by the deadline even while
        // stray datagrams keep arriving.
        int r = poll(p, iStop >= 0 ? 2 : 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        // A signalled stop or a poll error ends the query at once, keeping whatever count has been
        // read.
        if (r < 0 || (iStop >= 0 && p[1].revents))
            break;
        if (!p[0].revents)
            continue;
        // MSG_DONTWAIT because poll already reported readiness; a datagram that is gone gives
        // EAGAIN and loops back to poll.
        ssize_t n = recv(s, reply.data(), reply.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            const UINT8* b = reinterpret_cast<const UINT8*>(&uServer);
            printf("recvfrom failed for DNS %d.%d.%d.%d, error %d\n", b[0], b[1], b[2], b[3], errno);
            break;
        }
        // ReadDNSReply answers READ for our reply even when it carries an error code or no
        // addresses, and that ends the wait for this server with count 0.
        if (ReadDNSReply(reply.data(), size_t(n), query.data(), queryLength, pAddresses, uSize, &count) ==
            DNS_REPLY_READ)
            break;
        // Someone else's datagram: keep waiting for ours.
    }
    close(s);
    return count;
}

// One server of a resolution and what its query found, written under the resolution's lock.
struct _QUERY_HOST_IP_PARAM {
    UINT32 Server = 0;
    UINT32 Address = 0;
    bool Answered = false;
    bool Finished = false;
};

// What one GetHostIPFromServers call shares with its workers; it outlives them (they are joined).
struct CResolution {
    const char* HostName = nullptr;
    std::vector<_QUERY_HOST_IP_PARAM> Entries;
    std::atomic<size_t> Next{0};
    int Stop = -1;  // eventfd: readable once the workers must end
    long long Deadline = 0;
    std::mutex Lock;
    std::condition_variable Changed;
};

// The task of one server: its query, then the entry's result for the waiter.
void QueryDNSWorkRoutine(CResolution& resolution, _QUERY_HOST_IP_PARAM& param)
{
    UINT32 address = 0;
    // Type 1 asks for A records, and room for one address keeps only the first.
    int got = QueryServer(resolution.HostName, 1, param.Server, &address, 1, resolution.Stop, resolution.Deadline);
    {
        std::lock_guard<std::mutex> lock(resolution.Lock);
        param.Address = address;
        param.Answered = got > 0;
        param.Finished = true;
    }
    // Notified after the lock is released, so the woken waiter can take the mutex at once.
    resolution.Changed.notify_all();
}

class CDNSWorker : public CThread {
public:
    explicit CDNSWorker(CResolution& resolution) : m_Resolution(resolution) {}
    UINT32 ThreadRoutine(void*) override
    {
        for (;;) {
            // Each index goes to exactly one worker; an index past the end tells the worker that
            // no server is left.
            size_t i = m_Resolution.Next.fetch_add(1);
            if (i >= m_Resolution.Entries.size())
                return 0;
            QueryDNSWorkRoutine(m_Resolution, m_Resolution.Entries[i]);
            pollfd p{m_Resolution.Stop, POLLIN, 0};
            // A zero-timeout poll checks for the stop signal between servers without blocking.
            if (poll(&p, 1, 0) > 0)
                return 0;
        }
    }

private:
    CResolution& m_Resolution;
};

// Up to kMaxWorkers threads that take the servers' queries in turn. Stopping signals its eventfd,
// on which every query in flight gives up, and joins the workers, so nothing they use is freed early.
class CDNSWorkerPool {
public:
    explicit CDNSWorkerPool(CResolution& resolution) : m_Resolution(resolution)
    {
        m_Resolution.Stop = eventfd(0, EFD_CLOEXEC);
    }
    ~CDNSWorkerPool()
    {
        Stop();
        if (m_Resolution.Stop >= 0)
            close(m_Resolution.Stop);
    }
    CDNSWorkerPool(const CDNSWorkerPool&) = delete;
    CDNSWorkerPool& operator=(const CDNSWorkerPool&) = delete;

    // False when no worker runs.
    bool Start()
    {
        if (m_Resolution.Stop < 0)
            return false;
        size_t wanted = std::min(m_Resolution.Entries.size(), size_t(DnsLimits::kMaxWorkers));
        for (size_t i = 0; i < wanted; ++i) {
            auto worker = std::make_unique<CDNSWorker>(m_Resolution);
            if (worker->Launch(nullptr) == THREAD_RUNNING)
                m_Workers.push_back(std::move(worker));
        }
        return !m_Workers.empty();
    }

    void Stop()
    {
        if (m_Resolution.Stop < 0)
            return;
        // The eventfd's counter is never read, so it stays readable and every poll on it, now or
        // later, sees the stop.
        UINT64 one = 1;
        (void)!write(m_Resolution.Stop, &one, sizeof(one));
        for (auto& worker : m_Workers) {
            unsigned int code = 0;
            // Waits in one-second steps until each worker has ended.
            while (!worker->Wait(1000, &code)) {
            }
        }
        m_Workers.clear();
    }

private:
    CResolution& m_Resolution;
    std::vector<std::unique_ptr<CDNSWorker>> m_Workers;
};

// Waits, at most the given time, for an answer: the first entry in list order that has one wins.
// Once every query has finished without one there is nothing left to wait for.
class CGetDNSWaitor {
public:
    CGetDNSWaitor(CResolution& resolution, UINT32 uMilliseconds)
        : m_Resolution(resolution),
          m_Deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(uMilliseconds))
    {
    }

    // 1 with the address set, else 0 with the address unchanged.
    int Wait(unsigned int* pAddress)
    {
        std::unique_lock<std::mutex> lock(m_Resolution.Lock);
        bool allFinished = false;
        int found = 0;
        // The loop also absorbs spurious wake-ups: it waits again while nothing is answered and
        // some query is unfinished.
        while (!(found = Look(pAddress, allFinished)) && !allFinished) {
            // On timeout, one last look still takes an answer that arrived by the deadline.
            if (m_Resolution.Changed.wait_until(lock, m_Deadline) == std::cv_status::timeout)
                return Look(pAddress, allFinished);
        }
        return found;
    }

private:
    int Look(unsigned int* pAddress, bool& allFinished)
    {
        allFinished = true;
        for (const _QUERY_HOST_IP_PARAM& e : m_Resolution.Entries) {
            // An answered entry wins even while an earlier entry's query is still running: with [A
            // running, B answered], the result is B's address.
            if (e.Answered) {
                *pAddress = e.Address;
                return 1;
            }
            allFinished = allFinished && e.Finished;
        }
        return 0;
    }

    CResolution& m_Resolution;
    std::chrono::steady_clock::time_point m_Deadline;
};

// The name at p reads within the message: its length in place, or 0.
int NameLength(const UINT8* p, const UINT8* pMessage, const UINT8* pEnd)
{
    int length = 0;
    char* name = ReadName(p, pMessage, pEnd, &length);
    if (!name)
        return 0;
    free(name);
    return length;
}

bool ParseQuad(const char* pText, UINT32& uAddress)
{
    in_addr a{};
    // inet_pton accepts only four dotted decimal parts, and the result stays in network order, as
    // the sockets use it.
    if (inet_pton(AF_INET, pText, &a) != 1)
        return false;
    uAddress = a.s_addr;
    return true;
}

}  // namespace

size_t BuildDNSQuery(const char* pHostName, UINT16 uId, UINT16 uType, UINT8* pBuffer, size_t uRoom)
{
    if (!pHostName || !pBuffer)
        return 0;
    std::string name = pHostName;
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    // A name of L characters encodes to L + 2 bytes: one length byte per label, the dots' places
    // taken by the other labels' length bytes, and a closing zero. "a.bc" becomes 01 'a' 02 'b'
    // 'c' 00, which is 6 bytes. Adding the 12-byte header and 4 bytes of type and class gives the
    // room needed.
    if (name.empty() || name.size() > 253 || uRoom < 12 + name.size() + 2 + 4)
        return 0;
    memset(pBuffer, 0, 12);
    StoreBE16(pBuffer, uId);
    pBuffer[2] = 0x01;  // recursion desired
    // Byte 4 holds the question count, 1; the other counts stay zero.
    StoreBE16(pBuffer + 4, 1);
    size_t at = 12;
    size_t start = 0;
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        size_t length = dot - start;
        // An empty label (from "..", or a leading dot) or one longer than 63 bytes cannot be
        // encoded.
        if (length == 0 || length > 63)
            return 0;
        pBuffer[at++] = UINT8(length);
        memcpy(pBuffer + at, name.data() + start, length);
        at += length;
        start = dot + 1;
    }
    pBuffer[at++] = 0;
    StoreBE16(pBuffer + at, uType);
    // Class 1, the Internet class.
    StoreBE16(pBuffer + at + 2, 1);
    return at + 4;
}

char* ReadName(const UINT8* pPosition, const UINT8* pMessage, const UINT8* pEnd, int* pCount)
{
    if (!pPosition || !pMessage || !pEnd || pPosition < pMessage || pPosition >= pEnd)
        return nullptr;
    std::string text;
    const UINT8* p = pPosition;
    int count = 0;
    bool jumped = false;
    int hops = 0;
    int wire = 0;  // wire bytes of the name, at most 255
    for (;;) {
        if (p >= pEnd)
            return nullptr;
        UINT8 c = *p;
        // count is the number of bytes the name occupies where it starts: up to and including the
        // zero byte, or through the first two-byte pointer. For example, 03 'w' 'w' 'w' C0 0C
        // gives "www" followed by the name at offset 12, with count 6.
        if (c == 0) {
            if (!jumped)
                count = int(p - pPosition) + 1;
            break;
        }
        if ((c & 0xC0) == 0xC0) {
            if (p + 1 >= pEnd)
                return nullptr;
            size_t offset = (size_t(c & 0x3F) << 8) | p[1];
            // A pointer must land inside the message, and the hop limit stops pointer loops.
            if (offset >= size_t(pEnd - pMessage) || ++hops > DnsLimits::kMaxPointerHops)
                return nullptr;
            if (!jumped)
                count = int(p - pPosition) + 2;
            jumped = true;
            p = pMessage + offset;
            continue;
        }
        if (c & 0xC0)
            return nullptr;  // reserved label types
        if (p + 1 + c > pEnd)
            return nullptr;
        wire += 1 + c;
        // Labels and their length bytes may total 254, so with the closing zero the name stays
        // within 255 bytes.
        if (wire > 254)
            return nullptr;
        if (!text.empty())
            text += '.';
        text.append(reinterpret_cast<const char*>(p + 1), c);
        p += 1 + c;
    }
    if (text.size() > size_t(DnsLimits::kMaxNameText))
        return nullptr;
    // The caller releases the returned text with free.
    char* out = static_cast<char*>(malloc(text.size() + 1));
    if (!out)
        return nullptr;
    memcpy(out, text.c_str(), text.size() + 1);
    if (pCount)
        *pCount = count;
    return out;
}

EDnsReply ReadDNSReply(const UINT8* pReply, size_t uLength, const UINT8* pQuery, size_t uQueryLength,
                       UINT32* pAddresses, UINT32 uSize, int* piCount)
{
    if (piCount)
        *piCount = 0;
    // A reply shorter than the query cannot hold its question, so it is not ours.
    if (!pReply || !pQuery || uQueryLength < 17 || uLength < uQueryLength)
        return DNS_REPLY_IGNORED;
    // Ours: the same identifier, a response, one question, and that question as sent.
    if (LoadBE16(pReply) != LoadBE16(pQuery) || !(pReply[2] & 0x80) || LoadBE16(pReply + 4) != 1)
        return DNS_REPLY_IGNORED;
    // The whole question (name, type and class) must match byte for byte, with letter case folded.
    // Because it matches, the answers start at the query's length.
    for (size_t i = 12; i < uQueryLength; ++i)
        if (FoldAscii(pReply[i]) != FoldAscii(pQuery[i]))
            return DNS_REPLY_IGNORED;

    // A server without recursion gives no usable answer; the reply still counts as read, so this
    // server's wait ends.
    if (!(pReply[3] & 0x80)) {
        printf("Recursion not supported...quitting\n");
        return DNS_REPLY_READ;
    }
    // A nonzero response code (the low 4 bits of byte 3) ends this server with no addresses.
    if (pReply[3] & 0x0F)
        return DNS_REPLY_READ;
    int answers = LoadBE16(pReply + 6);
    if (answers > DnsLimits::kMaxAnswers)
        answers = DnsLimits::kMaxAnswers;
    const UINT8* end = pReply + uLength;
    const UINT8* p = pReply + uQueryLength;
    int stored = 0;
    for (int i = 0; i < answers && p < end; ++i) {
        int nameLength = NameLength(p, pReply, end);
        if (!nameLength)
            break;
        p += nameLength;
        if (end - p < 10)
            break;
        // The 10 bytes after the name are type, class, TTL and data length; only type and length
        // are used.
        UINT16 type = LoadBE16(p);
        UINT16 dataLength = LoadBE16(p + 8);
        p += 10;
        if (size_t(end - p) < dataLength)
            break;
        if (type == 1 && dataLength == 4) {
            // Records beyond uSize are still walked but not stored.
            if (UINT32(stored) < uSize && pAddresses)
                memcpy(&pAddresses[stored++], p, 4);
        } else if (type == 5) {
            // An alias: its name must read within the message; the address records follow.
            if (!NameLength(p, pReply, end))
                break;
        }
        p += dataLength;
    }
    if (piCount)
        *piCount = stored;
    return DNS_REPLY_READ;
}

int GetHostIPFromDNS(const char* pHostName, unsigned int uType, unsigned int uServer, unsigned int* pAddresses,
                     unsigned int uSize)
{
    // One server and no stop descriptor, waiting up to kWaitMilliseconds.
    return QueryServer(pHostName, UINT16(uType), uServer, pAddresses, uSize, -1,
                       NowMilliseconds() + DnsLimits::kWaitMilliseconds);
}

int ReadNameServers(const char* pText, size_t uLength, unsigned int* pList, unsigned int uSize)
{
    if (!pText || !pList)
        return 0;
    unsigned int count = 0;
    size_t at = 0;
    while (at < uLength && count < uSize) {
        size_t end = at;
        while (end < uLength && pText[end] != '\n')
            ++end;
        std::string line(pText + at, end - at);
        at = end + 1;
        // First word "nameserver", then the address; comments and other words are skipped.
        size_t hash = line.find_first_of("#;");
        if (hash != std::string::npos)
            line.resize(hash);
        char word[16] = "", address[64] = "";
        if (sscanf(line.c_str(), " %15s %63s", word, address) != 2 || strcmp(word, "nameserver") != 0)
            continue;
        UINT32 value = 0;
        if (ParseQuad(address, value))
            pList[count++] = value;
    }
    return int(count);
}

int GetDNSAddress(unsigned int* pList, unsigned int uSize)
{
    if (!pList || !uSize)
        return 0;
    int f = open("/etc/resolv.conf", O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return 0;
    std::string text;
    char buffer[4096];
    ssize_t n;
    // The size check comes before each read, so the text can exceed kMaxResolvConf by less than
    // one 4096-byte buffer.
    while (text.size() < DnsLimits::kMaxResolvConf && (n = read(f, buffer, sizeof(buffer))) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buffer, size_t(n));
    }
    close(f);
    return ReadNameServers(text.data(), text.size(), pList, uSize);
}

int GetHostIPFromServers(const char* pHostName, const UINT32* pServers, int iCount, unsigned int* pAddress,
                         UINT32 uMilliseconds)
{
    if (!pHostName || !pAddress || !pServers || iCount <= 0)
        return 0;
    CResolution resolution;
    resolution.HostName = pHostName;
    resolution.Deadline = NowMilliseconds() + uMilliseconds;
    // Servers past kMaxServers are ignored.
    for (int i = 0; i < iCount && i < DnsLimits::kMaxServers; ++i) {
        _QUERY_HOST_IP_PARAM param;
        param.Server = pServers[i];
        resolution.Entries.push_back(param);
    }
    CDNSWorkerPool pool(resolution);
    int found = 0;
    if (pool.Start())
        found = CGetDNSWaitor(resolution, uMilliseconds).Wait(pAddress);
    // Stop joins the workers before resolution goes out of scope; the pool's destructor would also
    // do so first, since the pool is declared later.
    pool.Stop();
    return found;
}

int GetHostIP(const char* pHostName, unsigned int* pAddress)
{
    if (!pHostName || !pAddress || !*pHostName)
        return 0;
    UINT32 literal = 0;
    if (ParseQuad(pHostName, literal)) {
        *pAddress = literal;
        return 1;
    }
    unsigned int servers[DnsLimits::kMaxServers];
    // resolv.conf supplies up to kMaxResolvConfServers, and the configured resolvers fill the list
    // up to kMaxServers, each skipped when unreadable or already listed.
    int count = GetDNSAddress(servers, DnsLimits::kMaxResolvConfServers);
    for (const CString16& resolver : g_UpdateResolvers) {
        if (count >= DnsLimits::kMaxServers)
            break;
        const std::string text = resolver.ToUTF8String();
        UINT32 address = 0;
        if (text.empty() || !ParseQuad(text.c_str(), address))
            continue;
        bool known = false;
        for (int i = 0; i < count; ++i)
            known = known || servers[i] == address;
        if (!known)
            servers[count++] = address;
    }
    return GetHostIPFromServers(pHostName, servers, count, pAddress, DnsLimits::kWaitMilliseconds);
}
