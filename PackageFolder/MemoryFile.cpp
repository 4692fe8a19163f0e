/*
 * Serves files out of a constant tree of nodes held in the program. LookForFile walks the tree
 * from a slash path, matching one component at a time without regard to case, and wraps the found
 * node in a CMemoryFileDevice whose Read copies the node's bytes from an access pointer. SendFile
 * writes a device's body to an HTTP responder, either as stored or inflated from gzip. A node's
 * inflated copy is made once under a mutex and kept for the run, so SendFileLength and SendFile
 * give the same body. GetType maps an extension to a MIME type.
 */
#include "MemoryFile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <zlib.h>

#include "ServerLog.h"
#include "TimeConvert.h"
#include "Utility.h"

int CMemoryFileDevice::SetAccessPointer(unsigned long long uOffset, unsigned int uMode)
{
    switch (uMode) {
    case FILE_BEGIN:
        m_uAccessPointer = uOffset;
        break;
    case FILE_CURRENT:
        // The offset is unsigned, so FILE_CURRENT only moves forward; an unknown mode answers 0
        // and leaves the pointer where it was.
        m_uAccessPointer += uOffset;
        break;
    case FILE_END:
        m_uAccessPointer = m_uSize + uOffset;
        break;
    default:
        return 0;
    }
    return 1;
}

unsigned int CMemoryFileDevice::Read(void* pBuffer, unsigned int uCount, unsigned int* pDone)
{
    // With size 10, pointer 8 and count 5, left is 2, so 2 bytes are copied and the pointer ends
    // at 10; a pointer at or past the end copies nothing.
    unsigned long long left = m_uAccessPointer < m_uSize ? m_uSize - m_uAccessPointer : 0;
    unsigned int n = left < uCount ? unsigned(left) : uCount;
    if (n)
        memcpy(pBuffer, m_pData + m_uAccessPointer, n);
    m_uAccessPointer += n;
    if (pDone)
        *pDone = n;
    // Read always answers 0: the caller learns the byte count only through pDone.
    return 0;
}

int LookForFile(const char* pPath, IFileDevice** ppFile)
{
    if (!pPath || !ppFile)
        return 0;
    if (pPath[0] != '/')
        SERVER_ASSERT_FAIL();
    // The leading slash is skipped, and the search starts among the root's children.
    const char* p = pPath[0] ? pPath + 1 : pPath;
    const _MEMORY_NODE_ENTRY* node = _ENTRY_Node[0].Children;
    for (;;) {
        const char* slash = strchr(p, '/');
        // A component runs to the next slash: "/css/site.css" is looked up as "css" and then
        // "site.css".
        size_t length = slash ? size_t(slash - p) : strlen(p);
        if (length > 4095)
            return 0;
        const _MEMORY_NODE_ENTRY* match = nullptr;
        for (const _MEMORY_NODE_ENTRY* n = node; n; n = n->Next) {
            // Lengths are compared first, so "cs" cannot match "css" as a prefix.
            if (strlen(n->Name) == length && strncasecmp(n->Name, p, length) == 0) {
                match = n;
                break;
            }
        }
        if (!match)
            return 0;
        if (!slash) {
            *ppFile = new CMemoryFileDevice(match);
            return *ppFile ? 1 : 0;
        }
        // A path that goes on past a node without children fails.
        if (!match->Children) {
            SERVER_ASSERT_FAIL();
            return 0;
        }
        node = match->Children;
        p = slash + 1;
    }
}

namespace HTTP_SERVER {

const char* GetType(const char* pExtension)
{
    static const struct {
        const char* Extension;
        const char* Type;
    } sMIMEs[] = {
        {"txt", "text/plain"},
        {"gif", "image/gif"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpe", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"jpz", "image/jpeg"},
        {"avi", "video/x-msvideo"},
        {"mpg", "video/mpeg"},
        {"mpeg", "video/mpeg"},
        {"mp4", "video/mp4"},
        {"bmp", "image/bmp"},
        {"ttf", "application/octet-stream"},
        {"xml", "text/xml"},
        {"json", "application/json"},
        {"css", "text/css"},
        {"js", "application/x-javascript"},
        {"htm", "text/html"},
        {"html", "text/html"},
    };
    // A null or unknown extension falls through to text/plain.
    if (pExtension) {
        for (const auto& m : sMIMEs)
            if (strcasecmp(m.Extension, pExtension) == 0)
                return m.Type;
    }
    return "text/plain";
}

}  // namespace HTTP_SERVER

UINT32 FilePreHandle(const char*, const char*, const char*, IFileDevice*, IHttpResponser*, _HTTP_SERVER_CONFIG*)
{
    // No stored file needs work before its body; the router refreshes the page data itself.
    return 0;
}

namespace {

// Inflated copies of the stored files, made on first use and kept for the run (the tree is
// constant, so a copy never goes stale); null for a member that does not inflate.
const std::string* InflatedCopy(const _MEMORY_NODE_ENTRY* pNode)
{
    static std::mutex lock;
    // Elements of the map keep their place as it grows, so a copy handed out stays valid.
    static std::unordered_map<const _MEMORY_NODE_ENTRY*, std::string> copies;
    // The lock is held through the inflation, so two threads asking for the same node inflate it
    // only once.
    std::lock_guard<std::mutex> guard(lock);
    auto it = copies.find(pNode);
    if (it != copies.end())
        return &it->second;
    bool whole = false;
    std::string out;
    if (pNode->Data && pNode->DataSize) {
        z_stream z{};
        // A window value of 31 (15 plus 16) has zlib decode a gzip header and trailer.
        if (inflateInit2(&z, 31) == Z_OK) {
            unsigned char buffer[16384];
            z.next_in = const_cast<Bytef*>(pNode->Data);
            z.avail_in = pNode->DataSize;
            int r;
            do {
                z.next_out = buffer;
                z.avail_out = sizeof(buffer);
                r = inflate(&z, Z_FINISH);
                out.append(reinterpret_cast<char*>(buffer), sizeof(buffer) - z.avail_out);
            } while (r == Z_OK || (r == Z_BUF_ERROR && z.avail_out == 0));
            inflateEnd(&z);
            // Only a stream that reached its end is kept; an init failure or broken data leaves
            // whole false.
            whole = r == Z_STREAM_END;
        }
    } else {
        whole = true;  // a directory: an empty body
    }
    // A broken member is not kept: its reply streams what inflates, as for any device.
    if (!whole)
        return nullptr;
    return &copies.emplace(pNode, std::move(out)).first->second;
}

const std::string* InflatedCopyOf(IFileDevice* pFile)
{
    // Only a memory device has a node; any other device gets null, so its body is streamed
    // instead.
    CMemoryFileDevice* memory = dynamic_cast<CMemoryFileDevice*>(pFile);
    return memory ? InflatedCopy(memory->Node()) : nullptr;
}

}  // namespace

long long SendFileLength(IFileDevice* pFile, int bStored)
{
    if (!pFile)
        return -1;
    // For a compressed member the length is the inflated size, or -1 when the member does not
    // inflate whole.
    if (bStored)
        return (long long)pFile->GetSize();
    const std::string* copy = InflatedCopyOf(pFile);
    return copy ? (long long)copy->size() : -1;
}

UINT32 SendFile(IHttpResponser* pConnection, IFileDevice* pFile, int bStored)
{
    static const unsigned kBlock = 8192;
    auto fail = [](UINT32 error) {
        printf("send() Failed:%d\n", int(error));
        return error;
    };
    if (!bStored) {
        if (const std::string* copy = InflatedCopyOf(pFile)) {
            // The copy is never freed, so its bytes stay valid after the call returns; each path
            // here ends with SendData(nullptr, 0).
            UINT32 r = copy->empty() ? 0 : pConnection->SendLastingData(copy->data(), UINT32(copy->size()));
            if (!r)
                r = pConnection->SendData(nullptr, 0);
            return r ? fail(r) : 0;
        }
    }
    if (bStored) {
        // The stored member lies in the program's memory: it goes out from there in one piece.
        if (CMemoryFileDevice* memory = dynamic_cast<CMemoryFileDevice*>(pFile)) {
            const _MEMORY_NODE_ENTRY* node = memory->Node();
            UINT32 r = node->Data && node->DataSize ? pConnection->SendLastingData(node->Data, node->DataSize) : 0;
            if (!r)
                r = pConnection->SendData(nullptr, 0);
            return r ? fail(r) : 0;
        }
    }
    unsigned char input[kBlock];
    if (bStored) {
        for (;;) {
            unsigned int done = 0;
            // A stored device that is not a memory device is sent in 8 KiB blocks until Read
            // reports no bytes.
            pFile->Read(input, kBlock, &done);
            if (done == 0)
                break;
            UINT32 r = pConnection->SendData(input, done);
            if (r)
                return fail(r);
        }
        UINT32 r = pConnection->SendData(nullptr, 0);
        return r ? fail(r) : 0;
    }
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK)
        return ORBK_ERR_NO_MEMORY;
    unsigned char output[8192];
    UINT32 result = 0;
    bool ended = false;
    while (!ended && !result) {
        unsigned int done = 0;
        pFile->Read(input, kBlock, &done);
        z.next_in = input;
        z.avail_in = done;
        // An empty read means no more input will come, so inflate is told to finish.
        int flush = done == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = output;
            z.avail_out = sizeof(output);
            int r = inflate(&z, flush);
            size_t produced = sizeof(output) - z.avail_out;
            if (produced) {
                UINT32 s = pConnection->SendData(output, UINT32(produced));
                if (s) {
                    result = fail(s);
                    break;
                }
            }
            if (r == Z_STREAM_END) {
                ended = true;
                break;
            }
            // A member that does not inflate ends the body rather than loop.
            if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_in == 0 && flush == Z_NO_FLUSH)) {
                ended = true;
                break;
            }
        } while (z.avail_in > 0 || z.avail_out == 0);
        // A read of zero bytes ends the body even when the stream did not end, so a cut member
        // sends only what inflated.
        if (done == 0)
            ended = true;
    }
    inflateEnd(&z);
    // After a failed send, the closing SendData call is skipped.
    if (result)
        return result;
    UINT32 r = pConnection->SendData(nullptr, 0);
    return r ? fail(r) : 0;
}
