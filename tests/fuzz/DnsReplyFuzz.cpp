// A datagram as the resolver receives it in answer to its query for "update.orbisk.test":
// the reply reader and the name reader on every offset. The input is the reply itself; its
// first two bytes are also taken as the query's identifier, so replies get past that check.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DNS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > DnsLimits::kMaxMessage)
        return 0;
    // An exact-size copy, so a read past the datagram is caught.
    std::vector<UINT8> reply(data, data + size);
    UINT16 id = size >= 2 ? UINT16((data[0] << 8) | data[1]) : 0;
    UINT8 query[512];
    size_t queryLength = BuildDNSQuery("update.orbisk.test", id, 1, query, sizeof(query));
    UINT32 addresses[4];
    int count = 0;
    ReadDNSReply(reply.data(), reply.size(), query, queryLength, addresses, 4, &count);
    if (count < 0 || count > 4)
        abort();
    for (size_t at = 0; at < size; ++at) {
        int length = 0;
        char* name = ReadName(reply.data() + at, reply.data(), reply.data() + reply.size(), &length);
        if (name) {
            if (length <= 0 || size_t(length) > size - at || strlen(name) > size_t(DnsLimits::kMaxNameText))
                abort();
            free(name);
        }
    }
    return 0;
}
