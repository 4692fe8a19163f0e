// The server's own DNS client (RFC 1035 over UDP port 53): turns the update server's host name
// into an IPv4 address by asking the machine's name servers and the configured fallback
// resolvers at once. The source is server/DNS.cpp.
#pragma once

#include <cstddef>

#include "Types.h"

namespace DnsLimits {
constexpr int kMaxResolvConfServers = 10;  // name servers taken from /etc/resolv.conf
constexpr int kMaxServers = 12;            // with the fallback resolvers
constexpr int kMaxWorkers = 5;             // queries in flight at once
constexpr UINT32 kWaitMilliseconds = 10000;
constexpr int kMaxAnswers = 50;        // answer records read from one reply
constexpr int kMaxPointerHops = 16;    // compression pointers followed within one name
constexpr int kMaxNameText = 255;      // dotted text of a name
constexpr size_t kMaxMessage = 65536;  // one datagram
constexpr size_t kMaxResolvConf = 64 * 1024;
}  // namespace DnsLimits

// 1 with the address (network order) when some server answered within ten seconds, else 0 with
// the address unchanged. A dotted-quad name is its own address. Asks the name servers of
// /etc/resolv.conf, then the configured fallback resolvers ([update] resolvers) not among them.
int GetHostIP(const char* pHostName, unsigned int* pAddress);

// The same over a given server list (network order), waiting at most uMilliseconds.
int GetHostIPFromServers(const char* pHostName, const UINT32* pServers, int iCount, unsigned int* pAddress,
                         UINT32 uMilliseconds);

// One query of the type to one server: the addresses of the reply's first type-1 records, as many
// as the array holds; the number stored (0 on every failure). Waits at most ten seconds.
int GetHostIPFromDNS(const char* pHostName, unsigned int uType, unsigned int uServer, unsigned int* pAddresses,
                     unsigned int uSize);

// The name at pPosition of the message [pMessage, pEnd) in dotted form (heap text, released with
// free), and in *pCount the bytes it takes at pPosition. Null for a name that runs outside the
// message, loops, holds a reserved label type or is longer than a name may be.
char* ReadName(const UINT8* pPosition, const UINT8* pMessage, const UINT8* pEnd, int* pCount);

// The name-server addresses of /etc/resolv.conf (network order), at most uSize: how many.
int GetDNSAddress(unsigned int* pList, unsigned int uSize);
// The same from the text of a resolv.conf: "nameserver" lines with a dotted-quad address.
int ReadNameServers(const char* pText, size_t uLength, unsigned int* pList, unsigned int uSize);

// The query message for the name: its length, or 0 for a name that cannot be sent
// (empty labels, labels over 63 bytes, a name over 253 bytes, or no room).
size_t BuildDNSQuery(const char* pHostName, UINT16 uId, UINT16 uType, UINT8* pBuffer, size_t uRoom);

enum EDnsReply {
    DNS_REPLY_IGNORED,  // not the answer to this query (identifier, flags or question differ; cut short)
    DNS_REPLY_READ,     // the answer to this query; *piCount addresses (possibly none) were stored
};
// Reads a reply to the query: the type-1 addresses (network order) of its answers, at most uSize.
EDnsReply ReadDNSReply(const UINT8* pReply, size_t uLength, const UINT8* pQuery, size_t uQueryLength,
                       UINT32* pAddresses, UINT32 uSize, int* piCount);
