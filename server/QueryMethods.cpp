/*
 * Handlers for the read-only query methods. Most decode a request record with ReceiveRecord and
 * answer ORBK_ERR_INVALID_PARAMETER when that fails. Each calls the storage back end under a
 * shared hold of g_StorageGate, so no snapshot rebuild runs at the same time, and encodes its
 * reply with the resulting error code. Path listing adds the virtual-path step after the back end,
 * outside the gate. The analysis query learns its buffer size from a first back-end call and fills
 * the buffer with a second.
 */
#include "QueryMethods.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "AccessObject.h"
#include "PageData.h"
#include "MethodReply.h"
#include "StorageBackend.h"
#include "StorageSnapshot.h"

namespace {

constexpr UINT32 kPathChunk = 512;
constexpr UINT32 kQueryChunk = 256;
constexpr UINT32 kDeviceNumbers = 1024;

// Stops at capacity: a path with no terminator in its 256 units counts as 256 rather than reading
// past them.
size_t UnitLength(const CHAR16* p, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && p[n])
        ++n;
    return n;
}

}  // namespace

void ShowVirtualPath(const _ENUM_PATH& request, _ENUM_PATH::_RETURN& reply, const CHAR16* pVirtualPath)
{
    size_t pathLength = UnitLength(request.Path, 256);
    size_t virtualLength = UnitLength(pVirtualPath, 256);
    // Acts only when the listed path is a prefix of the virtual path: listing "/data/" with
    // virtual path "/data/pkg/x" gives the component "pkg". An empty virtual path, or a listed
    // path outside it, leaves the reply as it is.
    if (virtualLength == 0 || pathLength > virtualLength ||
        memcmp(pVirtualPath, request.Path, pathLength * sizeof(CHAR16)) != 0)
        return;

    // The component after the listed directory.
    const CHAR16* component = pVirtualPath + pathLength;
    size_t componentLength = 0;
    // The component runs to the next '/' or to the end. When the listed path equals the whole
    // virtual path the length is 0, which counts as found.
    while (component[componentLength] && component[componentLength] != u'/')
        ++componentLength;

    size_t filled = std::min<size_t>(reply.CountInEntries, reply.Entries.size());
    bool found = componentLength == 0;
    for (size_t i = 0; i < filled && !found; ++i)
        found = memcmp(reply.Entries[i].FileName, component, componentLength * sizeof(CHAR16)) == 0;
    // Reserved2 carries "already shown" across chunks, seeded from the request, so a later chunk
    // does not add the component again.
    if (found) {
        reply.Reserved2 = 1;
    } else if (reply.CountOfEntries > reply.CountInEntries && !reply.Reserved2 && filled < reply.Entries.size()) {
        _FILE_INFORMATION& added = reply.Entries[filled];
        added = filled ? reply.Entries[filled - 1] : _FILE_INFORMATION{};
        added.Attributes |= FileSystem::FILE_ATTRIBUTE_DIRECTORY;
        memset(added.FileName, 0, sizeof(added.FileName));
        memcpy(added.FileName, component, std::min<size_t>(componentLength, 259) * sizeof(CHAR16));
        reply.Reserved2 = 1;
        reply.CountInEntries = UINT(filled + 1);
    }
    // While more entries are still to come, the vector is cut to the entries actually filled.
    if (reply.CountOfEntries > reply.CountInEntries)
        reply.Entries.resize(std::min<size_t>(reply.CountInEntries, reply.Entries.size()));
}

UINT32 EnumPathDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG* pConfig)
{
    _ENUM_PATH request;
    _ENUM_PATH::_RETURN reply;
    if (!ReceiveRecord(pRequest, pConnection, pStatus, iStatusRoom, kPathChunk, request)) {
        reply.ErrorCode = ORBK_ERR_INVALID_PARAMETER;
        return EncodeReply(reply, pReply, reply.ErrorCode);
    }
    PrepareReply(request, reply, request.RequestCount);
    // The client passes back whether an earlier chunk already showed the component.
    reply.Reserved2 = request.Reserved ? 1 : 0;
    {
        std::shared_lock<std::shared_mutex> gate(g_StorageGate);
        reply.ErrorCode = g_Backend.EnumPath(&request, &reply);
    }
    // Clamped so that the virtual-path step never reads beyond the entries the vector holds.
    reply.CountInEntries = std::min<UINT>(reply.CountInEntries, UINT(reply.Entries.size()));
    ShowVirtualPath(request, reply, (pConfig ? pConfig : &g_Config)->VirtualPath);
    reply.Reserved = 0;
    return EncodeReply(reply, pReply, reply.ErrorCode);
}

UINT32 AnalysisConfigDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                                int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    _ANALYSIS_CONFIG request;
    _VG_TOTAL reply;
    if (!ReceiveRecord(pRequest, pConnection, pStatus, iStatusRoom, kQueryChunk, request)) {
        reply.ErrorCode = ORBK_ERR_INVALID_PARAMETER;
        return EncodeReply(reply, pReply, reply.ErrorCode);
    }
    // Forces a terminator into index 255 whatever the client sent.
    request.FileName[255] = 0;

    std::shared_lock<std::shared_mutex> gate(g_StorageGate);
    _LV_STRUCT descriptor{};
    // The first call offers only the descriptor's size. The case handled below is
    // ORBK_ERR_BUFFER_TOO_SMALL, with the needed size in BufferSize.
    descriptor.BufferSize = sizeof(_LV_STRUCT);
    reply.ErrorCode = g_Backend.AnalysisConfig(&request, &descriptor);
    if (reply.ErrorCode == 0)
        SERVER_ASSERT_FAIL();
    if (reply.ErrorCode == ORBK_ERR_BUFFER_TOO_SMALL) {
        // A size below the descriptor or above kMaxAnalysisBytes (64 MiB) gives
        // ORBK_ERR_NO_MEMORY. Otherwise the data area is the size minus the descriptor.
        if (descriptor.BufferSize < sizeof(_LV_STRUCT) || descriptor.BufferSize > kMaxAnalysisBytes) {
            reply.ErrorCode = ORBK_ERR_NO_MEMORY;
        } else {
            std::vector<UINT8> data(descriptor.BufferSize - sizeof(_LV_STRUCT), 0);
            descriptor.Buffer = data.data();
            reply.ErrorCode = g_Backend.AnalysisConfig(&request, &descriptor);
            // A failed second call leaves the zero-filled area: an empty group.
            UINT32 unpacked = ReadVolumeGroupBuffer(data.data(), data.size(), reply);
            // An unpacking error is reported only when the second back-end call succeeded, so a
            // back-end error takes precedence.
            if (unpacked && !reply.ErrorCode)
                reply.ErrorCode = unpacked;
        }
    }
    return EncodeReply(reply, pReply, reply.ErrorCode);
}

UINT32 PathExistDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                           int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    std::vector<CHAR16> path;
    _PATH_EXIST_RETURN reply;
    if (!ReceiveRecord(pRequest, pConnection, pStatus, iStatusRoom, kQueryChunk, path)) {
        reply.ErrorCode = ORBK_ERR_INVALID_PARAMETER;
    } else {
        // Terminates the received units before they go to the back end.
        path.push_back(0);
        std::shared_lock<std::shared_mutex> gate(g_StorageGate);
        reply.ErrorCode = g_Backend.PathExist(path.data(), &reply.Flags);
    }
    if (reply.ErrorCode)
        SERVER_ASSERT_FAIL();
    return EncodeReply(reply, pReply, reply.ErrorCode);
}

UINT32 DeviceNumberDispatcher(CHttpParser*, IHttpResponser* pConnection, char*& pReply, char* pStatus, int iStatusRoom,
                              _HTTP_SERVER_CONFIG*)
{
    WriteJsonStatus(pConnection, pStatus, iStatusRoom);
    std::vector<UINT16> buffer(kDeviceNumbers, 0);
    UINT32 capacity = kDeviceNumbers;
    UINT32 result;
    {
        std::shared_lock<std::shared_mutex> gate(g_StorageGate);
        result = g_Backend.DeviceNumbers(&capacity, buffer.data());
    }
    if (result)
        SERVER_ASSERT_FAIL();
    std::vector<unsigned short> numbers;
    // The list ends at the first 0 entry, and each stored value is one more than the device
    // number, so 1 becomes 0. A full buffer with no 0 yields all 1024 entries.
    for (UINT16 entry : buffer) {
        if (!entry)
            break;
        numbers.push_back(UINT16(entry - 1));
    }
    return EncodeReply(numbers, pReply, result);
}

UINT32 EnumDiskDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    _ENUM_DISK request;
    _ENUM_DISK::_RETURN reply;
    if (!ReceiveRecord(pRequest, pConnection, pStatus, iStatusRoom, kQueryChunk, request)) {
        reply.ErrorCode = ORBK_ERR_INVALID_PARAMETER;
    } else {
        std::shared_lock<std::shared_mutex> gate(g_StorageGate);
        // EnumDisks sets reply.ErrorCode itself.
        EnumDisks(&request, &reply);
    }
    return EncodeReply(reply, pReply, reply.ErrorCode);
}
