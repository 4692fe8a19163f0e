// A volume-group backup file as _17 hands it to the LVM manager: any bytes, described into the
// caller's buffer in the two calls the server makes (size first, then the data).
#include <cstdint>
#include <cstring>
#include <vector>

#include "LVM/LVMManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One manager for the whole run; the description touches none of its model.
    static CLVMManagerRAW* manager = GetLVMManagerInstance();
    // Exact-size copy with the two zeros _17 appends, so a read past them is caught.
    std::vector<char> text(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    text.push_back(0);
    text.push_back(0);

    std::vector<uint8_t> reply(sizeof(_LV_STRUCT), 0);
    _LV_STRUCT descriptor{};
    descriptor.BufferSize = sizeof(_LV_STRUCT);
    std::memcpy(reply.data(), &descriptor, sizeof(descriptor));
    UINT32 answer = manager->AnalysisConfigFile(text.data(), static_cast<int>(text.size()), reply.data(),
                                                static_cast<int>(reply.size()));
    if (answer != ORBK_ERR_BUFFER_TOO_SMALL)
        return 0;
    std::memcpy(&descriptor, reply.data(), sizeof(descriptor));
    if (descriptor.BufferSize < sizeof(_LV_STRUCT) || descriptor.BufferSize > (64u << 20))
        __builtin_trap();
    reply.assign(descriptor.BufferSize, 0);
    descriptor.Buffer = reply.data() + sizeof(_LV_STRUCT);
    std::memcpy(reply.data(), &descriptor, sizeof(descriptor));
    answer = manager->AnalysisConfigFile(text.data(), static_cast<int>(text.size()), reply.data(),
                                         static_cast<int>(reply.size()));
    if (answer != 0)
        __builtin_trap();
    return 0;
}
