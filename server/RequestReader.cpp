/*
 * Reads an HTTP request from a connection. ReadHead collects bytes until the blank line that ends
 * the head, under an idle and a total deadline. TakeHead parses that head into a CHttpParser that
 * points back at this reader. ReadBody then pulls the body through the request's data stream and
 * charges its buffer growth against one process-wide byte count shared by all bodies being read.
 * FailureStatus turns the result codes into status lines, and the HTTP_SERVER part copies a parse
 * into the malloc-based _HTTP_REQUEST list form and frees it again.
 */
#include "RequestReader.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "ServerLog.h"

namespace {

// Bytes that the bodies being read hold or have reserved, compared against
// HttpLimits::kBodyBudget.
std::atomic<UINT64> s_uBodyBytes{0};

long long NowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Bytes of the shared body budget held by one body while it is read.
class CBudgetShare {
public:
    // Gives back everything Grow added, refused growth included, when the body's read ends.
    ~CBudgetShare() { s_uBodyBytes.fetch_sub(m_uHeld); }
    bool Grow(UINT64 uBytes)
    {
        // The bytes are counted even when the total passes the budget; m_uHeld records them so the
        // destructor can subtract them.
        UINT64 now = s_uBodyBytes.fetch_add(uBytes) + uBytes;
        m_uHeld += uBytes;
        return now <= HttpLimits::kBodyBudget;
    }

private:
    UINT64 m_uHeld = 0;
};

}  // namespace

CRequestReader::CRequestReader(IHttpResponser* pConnection) : m_pConnection(pConnection) {}

CRequestReader::~CRequestReader() { delete m_pRequest; }

UINT64 CRequestReader::BodyBytesInFlight() { return s_uBodyBytes.load(); }

bool CRequestReader::ReserveBodyBytes(UINT64 uBytes)
{
    // The bytes stay counted even when false is returned, until ReleaseBodyBytes takes them off.
    return s_uBodyBytes.fetch_add(uBytes) + uBytes <= HttpLimits::kBodyBudget;
}

void CRequestReader::ReleaseBodyBytes(UINT64 uBytes)
{
    if (uBytes)
        s_uBodyBytes.fetch_sub(uBytes);
}

UINT32 CRequestReader::ReadHead()
{
    if (!m_pConnection)
        return ORBK_ERR_INVALID_PARAMETER;
    std::string text;
    char buffer[4096];
    long long start = NowMilliseconds();
    // Five empty reads in a row, 200 ms apart, end a head that stopped coming.
    const int kReadLimit = HttpLimits::kHeadIdleMilliseconds / 200;
    int failures = 0;
    size_t searched = 0;
    while (failures < kReadLimit) {
        long long left = HttpLimits::kHeadTotalMilliseconds - (NowMilliseconds() - start);
        if (left <= 0)
            return 110;  // a trickle of bytes cannot stretch the deadline
        m_pConnection->WaitReadable(left < 200 ? int(left) : 200);
        int count = 0;
        if (m_pConnection->ReadResult(buffer, sizeof(buffer) - 1, count))
            SERVER_ASSERT_FAIL();
        if (count <= 0) {
            ++failures;
            continue;
        }
        text.append(buffer, size_t(count));
        // The search restarts three bytes back so that a "\r\n\r\n" split across reads is still
        // found, as with text ending "\r\n\r" and a next read starting "\n".
        size_t from = searched > 3 ? searched - 3 : 0;
        size_t end = text.find("\r\n\r\n", from);
        if (end != std::string::npos) {
            // Only the head up to its blank line is held to kMaxHead; bytes that followed it in
            // the same read go to TakeHead too.
            if (end + 4 > HttpLimits::kMaxHead)
                return ORBK_ERR_BUFFER_TOO_SMALL;
            return TakeHead(text.data(), text.size());
        }
        if (text.size() > HttpLimits::kMaxHead)
            return ORBK_ERR_BUFFER_TOO_SMALL;
        searched = text.size();
        // Any byte read resets the idle count, while the total deadline still applies.
        failures = 0;
    }
    return ORBK_ERR_MORE_DATA;
}

UINT32 CRequestReader::TakeHead(const char* pText, size_t uLength)
{
    delete m_pRequest;
    m_pRequest = nullptr;
    // The length must fit the UINT32 that the parser takes.
    if (!pText || uLength > 0xFFFFFFF0u)
        return ORBK_ERR_INVALID_PARAMETER;
    CHttpParser* request = nullptr;
    UINT32 result = CHttpParser::Parse(request, pText, UINT32(uLength), true);
    if (result)
        return result == ORBK_ERR_MORE_DATA ? UINT32(ORBK_ERR_BAD_FORMAT) : result;
    request->m_pReader = this;
    m_pRequest = request;
    return 0;
}

UINT32 CRequestReader::Read(void* pBuffer, UINT32 uSize, UINT32& uCount)
{
    uCount = 0;
    if (uSize == 0 || !m_pConnection || m_bWhole)
        return 0;
    // The body's total deadline starts at the first Read call.
    if (!m_llBodyStart)
        m_llBodyStart = NowMilliseconds();
    // The connection takes an int count, so one read asks for at most 0x40000000 bytes.
    int want = uSize > 0x40000000u ? 0x40000000 : int(uSize);
    int count = 0;
    UINT32 result = m_pConnection->ReadResult(pBuffer, want, count);
    if (count > 0) {
        uCount = UINT32(count);
        return 0;
    }
    // Results 0, 110, 11 and 4 lead to a wait; any other result is returned as it is.
    if (result != 0 && result != 110 && result != 11 && result != 4)
        return result;
    long long left = HttpLimits::kBodyTotalMilliseconds - (NowMilliseconds() - m_llBodyStart);
    if (left <= 0)
        return 110;
    int wait = left < HttpLimits::kBodyIdleMilliseconds ? int(left) : HttpLimits::kBodyIdleMilliseconds;
    // A wait with nothing readable returns 110, which FailureStatus maps to 408.
    if (!m_pConnection->WaitReadable(wait))
        return 110;
    // Readable but nothing to read: the peer closed its side.
    result = m_pConnection->ReadResult(pBuffer, want, count);
    if (count > 0) {
        uCount = UINT32(count);
        return 0;
    }
    if (result != 0 && result != 110 && result != 11 && result != 4)
        return result;
    return 0;
}

UINT32 CRequestReader::ReadBody(UINT32 uChunk, std::vector<char>& body, CHttpParser* pRequest)
{
    if (!pRequest)
        pRequest = m_pRequest;
    body.clear();
    UINT32 result = 0;
    std::unique_ptr<IHttpDataStream> stream(pRequest ? pRequest->GetDataHolder(m_pConnection) : nullptr);
    if (!stream) {
        SERVER_ASSERT_FAIL();
    } else {
        CBudgetShare share;
        UINT64 limit = pRequest->GetBodyLimit();
        // A zero chunk size still reads one byte at a time.
        std::vector<char> chunk(uChunk ? uChunk : 1);
        for (;;) {
            UINT32 count = 0;
            result = stream->GetData(chunk.data(), UINT32(chunk.size()), count);
            // More than GetBodyLimit bytes gives ORBK_ERR_NO_MEMORY, which FailureStatus maps to
            // 413.
            if (!result && count && body.size() + count > limit)
                result = ORBK_ERR_NO_MEMORY;
            if (!result && count && body.size() + count > body.capacity()) {
                // Reserve the growth against what all bodies may hold together.
                size_t grown = std::max(body.capacity() * 2, body.size() + count);
                if (grown > limit + 1)
                    grown = size_t(limit) + 1;
                // An overrun of the shared budget gives ENOBUFS, answered with 503.
                if (!share.Grow(grown - body.capacity()))
                    result = ENOBUFS;
                else
                    body.reserve(grown);
            }
            if (result) {
                SERVER_ASSERT_FAIL();
                pRequest->SetBodyFailure(result);
                // Swapping with an empty vector frees the buffer's memory, not just its contents.
                std::vector<char>().swap(body);
                break;
            }
            if (count == 0)
                break;
            body.insert(body.end(), chunk.data(), chunk.data() + count);
        }
    }
    // The body always ends in a zero, even when it is empty or failed, so its size is one more
    // than the bytes read.
    body.push_back(0);
    return result;
}

const char* CRequestReader::FailureStatus(UINT32 uResult)
{
    switch (uResult) {
    case 0:
        return "HTTP/1.1 200 OK";
    case 110:
        return "HTTP/1.1 408 Request Timeout";
    case ORBK_ERR_BUFFER_TOO_SMALL:
        return "HTTP/1.1 431 Request Header Fields Too Large";
    case ORBK_ERR_NO_MEMORY:
        return "HTTP/1.1 413 Payload Too Large";
    case ENOBUFS:
        return "HTTP/1.1 503 Service Unavailable";
    case ORBK_ERR_NOT_SUPPORTED:
        return "HTTP/1.1 415 Unsupported Media Type";
    case ORBK_ERR_UNKNOWN_COMMAND:
        return "HTTP/1.1 501 Not Implemented";
    default:
        return "HTTP/1.1 400 Bad Request";
    }
}

UINT32 ReadRequestBody(CHttpParser* pRequest, IHttpResponser* pConnection, UINT32 uChunk, std::vector<char>& body)
{
    CRequestReader* reader = pRequest ? pRequest->Reader() : nullptr;
    // The request's own reader is used only when it reads from this same connection.
    if (reader && reader->Connection() == pConnection)
        return reader->ReadBody(uChunk, body, pRequest);
    // A request parsed elsewhere (tests, tools): read it through a reader of its own.
    CRequestReader own(pConnection);
    return own.ReadBody(uChunk, body, pRequest);
}

// ---------------------------------------------------------------------------------------
// The older request form, built from the same parse.

namespace HTTP_SERVER {

namespace {

// The copy is malloc'd and freed with free; a null input gives null.
char* Copy(const char* p)
{
    if (!p)
        return nullptr;
    size_t n = strlen(p);
    char* out = static_cast<char*>(malloc(n + 1));
    if (out)
        memcpy(out, p, n + 1);
    return out;
}

}  // namespace

_HTTP_REQUEST* ParseRequest(const char* pText, UINT32 uLength)
{
    CHttpParser* parser = nullptr;
    if (!pText || CHttpParser::Parse(parser, pText, uLength, true) != 0)
        return nullptr;
    // The parser is deleted on every return below.
    std::unique_ptr<CHttpParser> owner(parser);
    _HTTP_REQUEST* request = static_cast<_HTTP_REQUEST*>(calloc(1, sizeof(_HTTP_REQUEST)));
    if (!request)
        return nullptr;
    const char* method = parser->GetPhrase1();
    request->Method = strcmp(method, "GET") == 0    ? METHOD_GET
                      : strcmp(method, "HEAD") == 0 ? METHOD_HEAD
                      : strcmp(method, "POST") == 0 ? METHOD_POST
                                                    : METHOD_OTHER;
    request->Path = Copy(parser->GetPhrase2());
    request->Query = Copy(parser->GetURLData());
    request->Version = Copy(parser->GetPhrase3());
    // A null query copy counts as a failure only when the parse had a query.
    bool complete = request->Path && request->Version && (request->Query || !parser->GetURLData());
    _HTTP_HEADER** tail = &request->Headers;
    for (size_t i = 0; complete && i < parser->GetHeaderCount(); ++i) {
        _HTTP_HEADER* header = static_cast<_HTTP_HEADER*>(calloc(1, sizeof(_HTTP_HEADER)));
        if (!header) {
            complete = false;
            break;
        }
        *tail = header;
        tail = &header->Next;
        header->Name = Copy(parser->GetHeader(i).Name);
        header->Value = Copy(parser->GetHeader(i).Value);
        complete = header->Name && header->Value;
    }
    if (!complete) {
        ReleaseRequest(request);
        return nullptr;
    }
    return request;
}

_HTTP_HEADER* FindHeader(_HTTP_HEADER* pList, const char* pName)
{
    if (!pName)
        return nullptr;
    // The first header whose name matches, ignoring letter case, is returned.
    for (_HTTP_HEADER* h = pList; h; h = h->Next)
        if (h->Name && strcasecmp(h->Name, pName) == 0)
            return h;
    return nullptr;
}

// Returns a malloc'd copy that the caller frees, running from the first occurrence of pPattern up
// to cEnd (not included) or the end of the text. For example, "a=1; sid=42; b=2" with "sid=" and
// ';' gives "sid=42".
char* FindCookie(const char* pText, const char* pPattern, char cEnd)
{
    if (!pText || !*pText || !pPattern || !*pPattern) {
        SERVER_ASSERT_FAIL();
        return nullptr;
    }
    const char* start = strstr(pText, pPattern);
    if (!start)
        return nullptr;
    const char* end = strchr(start, cEnd);
    size_t n = end ? size_t(end - start) : strlen(start);
    char* out = static_cast<char*>(malloc(n + 1));
    if (out) {
        memcpy(out, start, n);
        out[n] = 0;
    }
    return out;
}

void ReleaseHeader(_HTTP_HEADER* pHeader)
{
    if (!pHeader)
        return;
    free(pHeader->Name);
    free(pHeader->Value);
    free(pHeader);
}

void ReleaseRequest(_HTTP_REQUEST* pRequest)
{
    if (!pRequest)
        return;
    for (_HTTP_HEADER* h = pRequest->Headers; h;) {
        // Next is read before its header is freed.
        _HTTP_HEADER* next = h->Next;
        ReleaseHeader(h);
        h = next;
    }
    free(pRequest->Path);
    free(pRequest->Query);
    free(pRequest->Version);
    free(pRequest);
}

}  // namespace HTTP_SERVER
