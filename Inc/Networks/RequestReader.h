// The one reader of a request from its connection: the head (framing, size limit, deadlines),
// its parse, and the body (framing through the body streams, the body's cap, its deadlines and
// the memory that bodies in flight may hold together).
#pragma once

#include <string>
#include <vector>

#include "HttpParse.h"
#include "HttpResponser.h"
#include "Types.h"

namespace HttpLimits {
// What all bodies being read at one time may hold together.
constexpr UINT64 kBodyBudget = 64 * 1024 * 1024;
}  // namespace HttpLimits

class CRequestReader {
public:
    explicit CRequestReader(IHttpResponser* pConnection);
    ~CRequestReader();
    CRequestReader(const CRequestReader&) = delete;
    CRequestReader& operator=(const CRequestReader&) = delete;

    // Reads the head up to its blank line (with whatever body bytes came with it) and parses it.
    // 0; 234 when the client went quiet or closed first; 110 when the head took too long;
    // 122 when it is larger than allowed; 11 when it cannot be parsed; 1 for a transfer coding
    // other than chunked.
    UINT32 ReadHead();
    // The same for a head already read from this connection (text up to and past its blank line).
    UINT32 TakeHead(const char* pText, size_t uLength);

    // The connection holds nothing more of the request (the listener read all of it): a body
    // read past what came with the head ends there, never waiting on the client.
    void SetWholeRequest() { m_bWhole = true; }

    CHttpParser* Request() const { return m_pRequest; }
    IHttpResponser* Connection() const { return m_pConnection; }

    // Raw body bytes from the connection within the body's deadlines: a count of 0 with result 0
    // means the peer closed; 110 when the body went quiet or took too long.
    UINT32 Read(void* pBuffer, UINT32 uSize, UINT32& uCount);

    // The whole body of pRequest (the reader's own when null) read in pieces of uChunk bytes into a
    // zero-terminated text, within the request's body limit and the shared budget. 0, or the error
    // that stopped the reading; on an error the body is empty (a partial body is never acted on).
    UINT32 ReadBody(UINT32 uChunk, std::vector<char>& body, CHttpParser* pRequest = nullptr);

    // The status line that answers a head or body that failed with uResult.
    static const char* FailureStatus(UINT32 uResult);
    // Bytes that bodies being read hold now (for tests and benchmarks).
    static UINT64 BodyBytesInFlight();
    // Counts bytes of a body read elsewhere against the budget (counted even when false: over it).
    static bool ReserveBodyBytes(UINT64 uBytes);
    static void ReleaseBodyBytes(UINT64 uBytes);

private:
    IHttpResponser* m_pConnection;
    CHttpParser* m_pRequest = nullptr;
    long long m_llBodyStart = 0;  // steady clock, milliseconds; 0 until the body is first read
    bool m_bWhole = false;
};

// The body of a request as a method handler reads it (see CRequestReader::ReadBody).
UINT32 ReadRequestBody(CHttpParser* pRequest, IHttpResponser* pConnection, UINT32 uChunk, std::vector<char>& body);

namespace HTTP_SERVER {

// The older request form: a heap record of the head with its header lines as a linked list.
struct _HTTP_HEADER {
    char* Name;
    char* Value;
    _HTTP_HEADER* Next;
};

enum : UINT32 { METHOD_OTHER = 0, METHOD_POST = 1, METHOD_GET = 2, METHOD_HEAD = 3 };

struct _HTTP_REQUEST {
    UINT32 Method;
    char* Path;  // without the query
    char* Query;
    char* Version;
    _HTTP_HEADER* Headers;
};

// Parses a request head into a heap record (released with ReleaseRequest), or null.
_HTTP_REQUEST* ParseRequest(const char* pText, UINT32 uLength);
// The first header of the list whose name equals pName ignoring case, or null.
_HTTP_HEADER* FindHeader(_HTTP_HEADER* pList, const char* pName);
// A heap copy (free) of pText from the first pPattern up to the next cEnd or the end; null when
// the pattern does not occur.
char* FindCookie(const char* pText, const char* pPattern, char cEnd);
void ReleaseRequest(_HTTP_REQUEST* pRequest);
void ReleaseHeader(_HTTP_HEADER* pHeader);

}  // namespace HTTP_SERVER
