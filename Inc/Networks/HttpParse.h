// Request/response head parser and the body streams that read the rest of a body
// from the connection (Content-Length or chunked, optionally gzip/deflate coded).
#pragma once

#include <string>
#include <vector>
#include <zlib.h>

#include "HttpResponser.h"
#include "Types.h"

namespace HttpLimits {
// Outside input is bounded before use.
constexpr UINT32 kMaxHead = 64 * 1024;         // request head, blank line included
constexpr UINT64 kMaxBody = 16 * 1024 * 1024;  // body after inflation, unless the reader sets less
constexpr int kHeadIdleMilliseconds = 1000;    // silence inside a head once it has begun (five empty reads)
constexpr int kHeadTotalMilliseconds = 10000;  // whole head, however it trickles in
constexpr int kBodyIdleMilliseconds = 5000;    // longest silence while a body is due
constexpr int kBodyTotalMilliseconds = 30000;  // whole body, however it trickles in
constexpr UINT32 kMaxChunkLine = 4096;         // chunk size line, extensions as long as a field line
constexpr int kSendTotalMilliseconds = 60000;  // the sends of one reply, however slowly it is read
}  // namespace HttpLimits

class CHttpParser;
class CRequestReader;

class IHttpDataStream {
public:
    virtual ~IHttpDataStream() = default;
    // 1 and the announced size, or 0 when the body has no announced size.
    virtual int GetDataSize(UINT64& uSize) = 0;
    virtual const char* GetMIME() = 0;
    // Up to uSize body bytes (inflated when coded); a count of 0 with result 0 ends the body.
    virtual UINT32 GetData(void* pBuffer, UINT32 uSize, UINT32& uCount) = 0;
    // Raw (still coded) body bytes.
    virtual UINT32 InternalGetData(void* pBuffer, UINT32 uSize, UINT32& uCount) = 0;
};

class CHttpParser {
public:
    struct _HEADER {
        char* Name;
        char* Value;
    };

    // 0 and a new parser; 87 for null arguments; 234 for an incomplete first line;
    // 11 for a malformed head (a field name with white space or none, a request target not
    // starting with "/" nor an http or https URL with a host), or a request whose body
    // has no one framing (Content-Length values that differ or are no whole number, or one beside
    // Transfer-Encoding), or whose Host is missing or empty in HTTP/1.1 or given twice;
    // 1 for a request whose Transfer-Encoding is other than one "chunked"; the parser is not
    // created on failure. The caller says whether the head is a request's (bRequest) or a reply's,
    // whose body its reader frames: the first line alone cannot tell them apart. A request's
    // absolute-form target ("http://host:port/path") is served as its path, and its host:port is
    // the request's Host in place of the field's (which HTTP/1.1 must still send).
    static UINT32 Parse(CHttpParser*& pOut, const char* pText, UINT32 uLength, bool bRequest);

    enum FRAMING { NO_BODY, LENGTH, CHUNKED };
    // How the body is framed, and for LENGTH its length (as far as 64 bits hold it); the parse
    // has refused a request with any other framing.
    FRAMING BodyFraming(UINT64& uLength);
    // An HTTP/1.1 request whose client waits for "100 Continue" before it sends its body.
    bool ExpectsContinue();

    virtual ~CHttpParser();
    virtual const char* GetPhrase1() { return m_pPhrase1; }
    virtual const char* GetPhrase2() { return m_pPhrase2; }
    virtual const char* GetPhrase3() { return m_pPhrase3; }
    virtual int FindHeader(const char* pName, const char*& pValue);
    virtual int GetDataSize() { return m_iDataSize; }
    // A stream over the connection; when the request came from a reader on that connection,
    // the stream reads through it (its deadlines and limits).
    virtual IHttpDataStream* GetDataHolder(IHttpResponser* pConnection);
    virtual const char* GetURLData() { return m_pURLData; }
    virtual UINT32 ParseBody();
    virtual void Clear();

    const char* GetBody() { return m_pBody; }
    size_t GetHeaderCount() const { return m_Headers.size(); }
    const _HEADER& GetHeader(size_t i) const { return m_Headers[i]; }

    // Most body bytes (raw and after inflation) a stream of this request delivers.
    void SetBodyLimit(UINT64 uLimit) { m_uBodyLimit = uLimit; }
    UINT64 GetBodyLimit() const { return m_uBodyLimit; }
    // The reader this request came from, or null.
    CRequestReader* Reader() const { return m_pReader; }
    // The first failure met while its body was read (0: none), so the reply can say it.
    UINT32 GetBodyFailure() const { return m_uBodyFailure; }
    void SetBodyFailure(UINT32 uResult)
    {
        if (!m_uBodyFailure)
            m_uBodyFailure = uResult;
    }

private:
    friend class CRequestReader;
    CHttpParser() = default;
    // An absolute-form target becomes its path, its authority kept for NameTargetHost; false when
    // it names no host.
    bool TakeAbsoluteTarget();
    // The target's authority is the request's Host.
    void NameTargetHost();

    CRequestReader* m_pReader = nullptr;
    UINT64 m_uBodyLimit = HttpLimits::kMaxBody;
    UINT32 m_uBodyFailure = 0;

    int m_iDataSize = 0;
    char* m_pHeaderText = nullptr;
    char* m_pBody = nullptr;
    char* m_pPhrase1 = nullptr;  // owns the copy
    char* m_pPhrase2 = nullptr;
    char* m_pPhrase3 = nullptr;
    char* m_pURLData = nullptr;
    char* m_pEnd = nullptr;
    std::vector<_HEADER> m_Headers;
    std::string m_Path;       // an absolute-form target's path
    std::string m_Authority;  // and its host:port
};

class CHttpStreamNormal : public IHttpDataStream {
public:
    // Reads through the given reader, or through one of its own over the connection.
    CHttpStreamNormal(CHttpParser* pParser, IHttpResponser* pConnection);
    CHttpStreamNormal(CHttpParser* pParser, CRequestReader* pReader);
    ~CHttpStreamNormal() override;
    int GetDataSize(UINT64& uSize) override;
    const char* GetMIME() override { return nullptr; }
    UINT32 GetData(void* pBuffer, UINT32 uSize, UINT32& uCount) override;
    UINT32 InternalGetData(void* pBuffer, UINT32 uSize, UINT32& uCount) override;

protected:
    // Bytes as they come: first those that arrived with the head, then the reader's.
    // Count 0 with result 0: the peer closed.
    UINT32 RawRead(void* pBuffer, UINT32 uSize, UINT32& uCount);
    void Setup();

    UINT32 m_uSetupError = 0;  // a head that cannot give a usable body
    BOOL m_bInflating = FALSE;
    BOOL m_bInflateEnded = FALSE;
    CHttpParser* m_pParser;
    IHttpResponser* m_pConnection;
    CRequestReader* m_pReader;
    CRequestReader* m_pOwnReader = nullptr;  // made here when the request had none
    UINT64 m_uLimit;                         // the request's body limit
    UINT64 m_uEarlyPosition = 0;
    const char* m_pEarly;
    UINT32 m_uEarlyCount;
    BOOL m_bHasLength = FALSE;
    UINT64 m_uLength = 0;        // announced by Content-Length
    UINT64 m_uRawDelivered = 0;  // raw bytes handed out so far
    UINT64 m_uDelivered = 0;     // body bytes handed out (inflated when coded)
    z_stream m_Stream{};
    UINT8* m_pInput = nullptr;  // 4096-byte input buffer while inflating
};

class CHttpStreamChunk : public CHttpStreamNormal {
public:
    CHttpStreamChunk(CHttpParser* pParser, IHttpResponser* pConnection);
    CHttpStreamChunk(CHttpParser* pParser, CRequestReader* pReader);
    int GetDataSize(UINT64& uSize) override;
    UINT32 InternalGetData(void* pBuffer, UINT32 uSize, UINT32& uCount) override;

    // The size a chunk's size line gives (the line without its CRLF): hex digits, at most eight
    // after any leading zeros, then nothing, or blanks or ";" and whatever follows them, in fewer than kMaxChunkLine bytes.
    // 0, or 11 for any other line. The listener frames a chunked body by the same rule.
    static UINT32 SizeOfLine(const char* pLine, size_t uLength, UINT64& uSize);

protected:
    UINT32 LoadChunk();             // reads the next size line
    UINT32 InitChunk();             // the same for a size line that begins in bytes already read
    UINT32 NextByte(UINT8& uByte);  // one raw byte through the look-ahead buffer
    void SetupChunk();

    UINT64 m_uChunkLeft = 0;   // data bytes left in the current chunk
    UINT64 m_uChunkTotal = 0;  // data bytes of all chunks so far
    BOOL m_bLastChunk = FALSE;
    BOOL m_bNeedLine = TRUE;      // a size line is due
    BOOL m_bNeedDataEnd = FALSE;  // the CRLF after chunk data is due
    UINT8 m_Buffer[4096];
    UINT32 m_uBufferPosition = 0;
    UINT32 m_uBufferFill = 0;
};
