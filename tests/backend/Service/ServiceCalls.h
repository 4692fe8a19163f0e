// The disk listing through the numbered functions, for the tests that run the real back-end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QuillmoorService.h"
#include "../HostFS/HostTempTree.h"

namespace ServiceCalls {

// Every disk _1 lists (up to 64).
inline std::vector<_DISK_INFO> Disks()
{
    _ENUM_DISK request;
    _ENUM_DISK::_RETURN reply;
    PrepareReply(request, reply, 64);
    UINT32 answer = _1(&request, &reply);
    EXPECT_TRUE(answer == 0 || answer == 30) << answer;
    return std::vector<_DISK_INFO>(reply.Entries.begin(), reply.Entries.begin() + reply.CountOfEntry);
}

inline std::string DeviceName(const _DISK_INFO& disk)
{
    CHAR16 name[64];
    std::memcpy(name, disk.DeviceName, sizeof(name));
    name[63] = 0;
    return Narrow(name);
}

}  // namespace ServiceCalls
