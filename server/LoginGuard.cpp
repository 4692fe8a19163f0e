/*
 * Keeps a mutex-guarded table of failed logins for each client IPv4 address. LoginFailed counts
 * failures and sets a wait that doubles, LoginWaitLeft reads how much of that wait is left, and
 * LoginSucceeded or ResetLoginGuard drop records. The table has a fixed size limit, and old, quiet
 * records are pruned when it fills. A separate set, under its own lock, holds the addresses whose
 * password hash is running: CLoginHashSlot claims an entry when it is built and returns it when
 * destroyed, so a caller checks Held before hashing. PeerAddress gives the address these tables
 * use as their key.
 */
#include "LoginGuard.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "ServerLog.h"

namespace {

constexpr long long kFirstWait = 1000;          // after kLoginFreeFailures failures
constexpr long long kLongestWait = 30000;       // the wait doubles up to this
constexpr long long kForgetAfter = 15 * 60000;  // an address quiet this long starts afresh
constexpr size_t kMostAddresses = 4096;         // the table never grows past this

struct _FAILURES {
    UINT32 Count = 0;
    long long Last = 0;       // steady clock, milliseconds
    long long WaitUntil = 0;  // no login is tried before this
};

std::mutex s_Lock;
std::unordered_map<UINT32, _FAILURES> s_Failures;

// Addresses whose login is hashing now (each holds one slot).
std::mutex s_HashLock;
std::unordered_set<UINT32> s_Hashing;

long long NowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Under s_Lock: drops records nobody needs any more.
void ForgetOld(long long now)
{
    for (auto it = s_Failures.begin(); it != s_Failures.end();) {
        // A record goes only if it has been quiet for more than kForgetAfter and its wait is over,
        // so pruning never lifts a wait that is still in force.
        if (now - it->second.Last > kForgetAfter && now >= it->second.WaitUntil)
            it = s_Failures.erase(it);
        else
            ++it;
    }
}

// A name as the log may show it: printable ASCII only, and short.
std::string Printable(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (out.size() >= 64) {
            out += "...";
            break;
        }
        // Control bytes, bytes outside ASCII and the double quote become '?', so a name cannot
        // break out of the quoted field or split the log line.
        out += (c >= 0x20 && c < 0x7F && c != '"') ? c : '?';
    }
    return out;
}

}  // namespace

long long LoginWaitLeft(UINT32 uAddress)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    auto it = s_Failures.find(uAddress);
    if (it == s_Failures.end())
        return 0;
    long long left = it->second.WaitUntil - NowMilliseconds();
    return left > 0 ? left : 0;
}

void LoginFailed(UINT32 uAddress, const std::string& sName)
{
    long long now = NowMilliseconds();
    UINT32 count;
    long long wait = 0;
    {
        std::lock_guard<std::mutex> lock(s_Lock);
        // When the table is full and this address is new, old records are pruned first. If none
        // can go, an arbitrary record is dropped, so the insert below keeps the table within
        // kMostAddresses.
        if (s_Failures.size() >= kMostAddresses && !s_Failures.count(uAddress))
            ForgetOld(now);
        if (s_Failures.size() >= kMostAddresses && !s_Failures.count(uAddress))
            s_Failures.erase(s_Failures.begin());
        _FAILURES& f = s_Failures[uAddress];
        // A failure after a quiet spell longer than kForgetAfter starts the count again from zero.
        if (now - f.Last > kForgetAfter)
            f.Count = 0;
        f.Count++;
        f.Last = now;
        if (f.Count >= kLoginFreeFailures) {
            UINT32 doublings = f.Count - kLoginFreeFailures;
            // With kLoginFreeFailures at 5, the fifth failure waits 1000 ms, the sixth 2000 and
            // the ninth 16000, and every failure from the tenth on waits 30000. The doublings
            // check stops the shift from growing without bound.
            wait = doublings >= 5 ? kLongestWait : std::min(kLongestWait, kFirstWait << doublings);
            f.WaitUntil = now + wait;
        }
        count = f.Count;
    }
    // Formatting and logging happen after the lock is released. The buffer starts empty, so a
    // failed inet_ntop logs an empty address.
    char address[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = uAddress;
    inet_ntop(AF_INET, &a, address, sizeof(address));
    ServerLogError("Login failed for \"%s\" from %s (%u in a row; next try in %lld ms).\r\n", Printable(sName).c_str(),
                   address, count, wait);
}

void LoginSucceeded(UINT32 uAddress)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    s_Failures.erase(uAddress);
}

void ResetLoginGuard()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    s_Failures.clear();
}

unsigned LoginHashLimit()
{
    // hardware_concurrency may report 0, so there is always at least one slot. The static is
    // computed once.
    static const unsigned limit = std::max(1u, std::thread::hardware_concurrency());
    return limit;
}

CLoginHashSlot::CLoginHashSlot(UINT32 uAddress) : m_uAddress(uAddress)
{
    std::lock_guard<std::mutex> lock(s_HashLock);
    // Both limits apply here. There is no slot once LoginHashLimit addresses are hashing, and the
    // insert fails when this address already holds a slot; either way m_bHeld stays false.
    if (s_Hashing.size() < LoginHashLimit())
        m_bHeld = s_Hashing.insert(uAddress).second;
}

CLoginHashSlot::~CLoginHashSlot()
{
    // A slot that was never held must not erase the entry of another login from the same address
    // that does hold one.
    if (!m_bHeld)
        return;
    std::lock_guard<std::mutex> lock(s_HashLock);
    s_Hashing.erase(m_uAddress);
}

UINT32 PeerAddress(int iSocket)
{
    if (iSocket < 0)
        return 0;
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    // A failed lookup or a peer that is not IPv4 gives 0.
    if (getpeername(iSocket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return 0;
    return peer.sin_addr.s_addr;
}
