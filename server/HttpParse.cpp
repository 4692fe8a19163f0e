/*
 * Parses the head of an HTTP request or reply and reads its body. CHttpParser::Parse copies the
 * raw text into one malloc'd buffer, cuts it in place with NUL bytes, and keeps pointers into it
 * for the three first-line phrases and for each header name and value; the parser owns that buffer
 * and frees it in Clear. For requests, CheckRequestHead then rejects heads that could be framed in
 * more than one way. GetDataHolder returns a body stream for the request. CHttpStreamNormal serves
 * a Content-Length or unframed body, optionally inflating gzip or deflate. CHttpStreamChunk
 * decodes chunked framing on top of it. Both streams first hand out the body bytes that arrived
 * with the head, then read from a CRequestReader, and both enforce the parser's body limit.
 */
#include "HttpParse.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "RequestReader.h"
#include "ServerLog.h"

namespace {

// Finds "\r\n" in [p, end).
char* FindLineEnd(char* p, char* pEnd)
{
    // Stops one byte short of the end so that p[1] is always inside the range. A lone '\r' as the
    // last byte is not yet a line end, and the caller reads this as "more data needed".
    for (; p + 1 < pEnd; ++p)
        if (p[0] == '\r' && p[1] == '\n')
            return p;
    return nullptr;
}

bool ContainsI(const char* pText, const char* pNeedle) { return pText && strcasestr(pText, pNeedle) != nullptr; }

// Control characters split replies and fool logs: none are allowed in the head but tab.
bool HasControl(const char* p, const char* pEnd, bool bAllowTab)
{
    // Checks the raw bytes before any NUL cutting, so an embedded NUL byte also counts as a
    // control character.
    for (; p < pEnd; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == 0x7F || (c < 0x20 && !(bAllowTab && c == '\t')))
            return true;
    }
    return false;
}

// A request's head must have one reading, here and in any proxy in front: field names without
// white space; Content-Length values that are all the same whole number (no sign, within 63 bits),
// and none beside a Transfer-Encoding; one Host, not empty in HTTP/1.1. A transfer coding other
// than one "chunked" is one this server does not implement. Every path here starts with "/" (an
// absolute-form target has been read as its path by now).
UINT32 CheckRequestHead(const CHttpParser& request, const char* pTarget, const char* pVersion)
{
    // An asterisk-form or authority-form target is therefore refused with BAD_FORMAT.
    if (pTarget[0] != '/')
        return ORBK_ERR_BAD_FORMAT;
    bool haveLength = false, unknownCoding = false;
    int codings = 0, hosts = 0;
    bool emptyHost = false;
    UINT64 length = 0;
    for (size_t i = 0; i < request.GetHeaderCount(); ++i) {
        const CHttpParser::_HEADER& header = request.GetHeader(i);
        // A name with white space, as in "Host :", is refused rather than trimmed.
        if (!*header.Name || strpbrk(header.Name, " \t"))
            return ORBK_ERR_BAD_FORMAT;
        if (strcasecmp(header.Name, "Host") == 0) {
            ++hosts;
            emptyHost |= *header.Value == 0;
            continue;
        }
        if (strcasecmp(header.Name, "Transfer-Encoding") == 0) {
            // Each extra Transfer-Encoding header, and any value other than exactly "chunked" (for
            // example "gzip, chunked"), marks the coding as unknown.
            unknownCoding |= ++codings > 1 || strcasecmp(header.Value, "chunked") != 0;
            continue;
        }
        if (strcasecmp(header.Name, "Content-Length") != 0)
            continue;
        const char* p = header.Value;
        if (*p == 0)
            return ORBK_ERR_BAD_FORMAT;
        UINT64 value = 0;
        for (; *p; ++p) {
            // Rejects the digit before value*10+d could pass INT64_MAX. A sign, a space or an
            // empty value is also rejected, so "+5" or "5 " fails.
            if (*p < '0' || *p > '9' || value > (UINT64(INT64_MAX) - UINT64(*p - '0')) / 10)
                return ORBK_ERR_BAD_FORMAT;
            value = value * 10 + UINT64(*p - '0');
        }
        // Repeated Content-Length headers are allowed only when their values agree: "5" and "05"
        // pass, while "5" and "6" do not.
        if (haveLength && value != length)
            return ORBK_ERR_BAD_FORMAT;
        haveLength = true;
        length = value;
    }
    // Only the exact version text "HTTP/1.0" may omit Host. Any other version needs exactly one
    // non-empty Host.
    if (hosts > 1 || (strcmp(pVersion, "HTTP/1.0") != 0 && (hosts == 0 || emptyHost)))
        return ORBK_ERR_BAD_FORMAT;
    // An unknown coding is reported before the Content-Length check, so ORBK_ERR_UNKNOWN_COMMAND
    // wins when both problems are present.
    if (unknownCoding)
        return ORBK_ERR_UNKNOWN_COMMAND;
    return haveLength && codings ? UINT32(ORBK_ERR_BAD_FORMAT) : 0;
}

}  // namespace

// Works on a NUL-terminated copy of uLength bytes. ORBK_ERR_MORE_DATA means the first line is not
// complete yet, so the caller can read more and call again with the longer text. On success *pOut
// owns the copy, and on any failure nothing is kept.
UINT32 CHttpParser::Parse(CHttpParser*& pOut, const char* pText, UINT32 uLength, bool bRequest)
{
    if (!pText)
        return ORBK_ERR_INVALID_PARAMETER;
    char* copy = static_cast<char*>(malloc(size_t(uLength) + 1));
    if (!copy)
        return ORBK_ERR_NO_MEMORY;
    memcpy(copy, pText, uLength);
    copy[uLength] = 0;
    char* end = copy + uLength;

    // The first line alone holds the three phrases.
    char* lineEnd = FindLineEnd(copy, end);
    if (!lineEnd) {
        free(copy);
        return ORBK_ERR_MORE_DATA;
    }
    // Only the first two spaces split the line, so a third phrase such as "200 Not Found" keeps
    // its inner spaces.
    char* space1 = static_cast<char*>(memchr(copy, ' ', size_t(lineEnd - copy)));
    char* space2 = space1 ? static_cast<char*>(memchr(space1 + 1, ' ', size_t(lineEnd - space1 - 1))) : nullptr;
    if (!space1 || !space2) {
        free(copy);
        return ORBK_ERR_MORE_DATA;
    }
    if (HasControl(copy, lineEnd, false)) {
        free(copy);
        return ORBK_ERR_BAD_FORMAT;
    }
    *space1 = 0;
    *space2 = 0;
    *lineEnd = 0;

    // From here on the copy belongs to the parser, because its m_pPhrase1 points at the buffer's
    // start. Deleting the parser frees the copy.
    CHttpParser* parser = new CHttpParser();
    if (!parser) {
        free(copy);
        return ORBK_ERR_NO_MEMORY;
    }
    parser->m_pPhrase1 = copy;
    parser->m_pPhrase2 = space1 + 1;
    // Must run before the head check: an absolute target is replaced by its path, so that the
    // check sees it begin with "/".
    if (bRequest && !parser->TakeAbsoluteTarget()) {
        delete parser;
        return ORBK_ERR_BAD_FORMAT;
    }
    parser->m_pPhrase3 = space2 + 1;
    parser->m_pHeaderText = lineEnd + 2;
    parser->m_pEnd = end;
    // Starts as everything after the first line. ParseBody subtracts each header line and the
    // blank line, which leaves the count of body bytes already received.
    parser->m_iDataSize = int(end - parser->m_pHeaderText);
    UINT32 result = parser->ParseBody();
    // A reply (the update check's) is framed by its reader.
    if (result == 0 && bRequest)
        result = CheckRequestHead(*parser, parser->m_pPhrase2, parser->m_pPhrase3);
    // The target's authority replaces the Host headers only after the head has passed the check on
    // the headers as sent.
    if (result == 0 && !parser->m_Authority.empty())
        parser->NameTargetHost();
    if (result != 0) {
        delete parser;
        return result;
    }
    pOut = parser;
    return 0;
}

bool CHttpParser::TakeAbsoluteTarget()
{
    const char* target = m_pPhrase2;
    size_t scheme = strncasecmp(target, "http://", 7) == 0 ? 7 : strncasecmp(target, "https://", 8) == 0 ? 8 : 0;
    if (!scheme)
        return true;  // another form, judged with the head
    const char* authority = target + scheme;
    size_t length = strcspn(authority, "/?");
    // No host, or credentials in the target, name no host of this server.
    if (length == 0 || memchr(authority, '@', length))
        return false;
    m_Authority.assign(authority, length);
    const char* path = authority + length;
    m_Path = *path == '/' ? path : std::string("/") + path;
    // m_pPhrase2 now points into m_Path, not into the copy. m_Path must not change while the
    // parser is in use, because ParseBody writes a NUL into it at the '?'.
    m_pPhrase2 = m_Path.data();
    return true;
}

void CHttpParser::NameTargetHost()
{
    // _HEADER names are mutable char pointers, so the name comes from a writable static array
    // rather than a literal.
    static char host[] = "Host";
    bool named = false;
    for (_HEADER& header : m_Headers)
        if (strcasecmp(header.Name, "Host") == 0) {
            // Every Host header gets the authority as its value. The values point into m_Authority
            // and stay valid until Clear.
            header.Value = m_Authority.data();
            named = true;
        }
    if (!named)
        m_Headers.push_back({host, m_Authority.data()});
}

CHttpParser::~CHttpParser() { Clear(); }

// Also frees the copy through m_pPhrase1. All the other phrase, header and body pointers point
// into that buffer, m_Path or m_Authority, so they are reset together.
void CHttpParser::Clear()
{
    free(m_pPhrase1);
    m_pPhrase1 = m_pPhrase2 = m_pPhrase3 = m_pURLData = m_pHeaderText = m_pBody = m_pEnd = nullptr;
    m_iDataSize = 0;
    m_Headers.clear();
    m_Path.clear();
    m_Authority.clear();
}

// Splits the query off the target at the first '?', then reads header lines up to the blank line.
// Each line is cut in place into a name and a value, with spaces (not tabs) trimmed from the
// value.
UINT32 CHttpParser::ParseBody()
{
    if (!m_pPhrase2 || !m_pHeaderText)
        return ORBK_ERR_INVALID_PARAMETER;
    char* question = strchr(m_pPhrase2, '?');
    if (question) {
        *question = 0;
        m_pURLData = question + 1;
    } else {
        m_pURLData = nullptr;
    }

    char* line = m_pHeaderText;
    while (line < m_pEnd) {
        char* lineEnd = FindLineEnd(line, m_pEnd);
        // The blank line ends the head. Example: after the first line, "Host: a\r\n\r\nxy" starts
        // with a data size of 13, minus 9 for the header and 2 for the blank line, which leaves 2,
        // the bytes "xy".
        if (lineEnd == line) {
            m_pBody = line + 2;
            m_iDataSize -= 2;
            return 0;
        }
        if (!lineEnd)
            return ORBK_ERR_MORE_DATA;
        char* colon = static_cast<char*>(memchr(line, ':', size_t(lineEnd - line)));
        // Each header line needs a colon. The checks run before any NUL is written, so a rejected
        // line leaves the buffer as it was.
        if (!colon)
            return ORBK_ERR_BAD_FORMAT;
        if (HasControl(line, lineEnd, true))
            return ORBK_ERR_BAD_FORMAT;
        *colon = 0;
        char* value = colon + 1;
        while (value < lineEnd && *value == ' ')
            ++value;
        char* valueEnd = lineEnd;
        while (valueEnd > value && valueEnd[-1] == ' ')
            --valueEnd;
        *valueEnd = 0;
        *lineEnd = 0;
        m_Headers.push_back({line, value});
        m_iDataSize -= int(lineEnd - line) + 2;
        line = lineEnd + 2;
    }
    // No blank line: nothing after the head.
    m_pBody = m_pEnd;
    m_iDataSize = 0;
    return 0;
}

// Returns the first header whose name matches without regard to case. pValue is null when there is
// none.
int CHttpParser::FindHeader(const char* pName, const char*& pValue)
{
    if (pName) {
        for (const _HEADER& header : m_Headers) {
            if (strcasecmp(header.Name, pName) == 0) {
                pValue = header.Value;
                return 1;
            }
        }
    }
    pValue = nullptr;
    return 0;
}

// Reads the framing from the parsed headers without validating it again. Chunked wins over a
// length. The digits stop at the first non-digit or once the value passes INT64_MAX/10.
CHttpParser::FRAMING CHttpParser::BodyFraming(UINT64& uLength)
{
    uLength = 0;
    const char* value = nullptr;
    if (FindHeader("Transfer-Encoding", value) && strcasecmp(value, "chunked") == 0)
        return CHUNKED;
    if (!FindHeader("Content-Length", value))
        return NO_BODY;
    for (; *value >= '0' && *value <= '9' && uLength <= UINT64(INT64_MAX) / 10; ++value)
        uLength = uLength * 10 + UINT64(*value - '0');
    return LENGTH;
}

bool CHttpParser::ExpectsContinue()
{
    // An HTTP/1.0 client's expectation is ignored, as it may not know the interim reply.
    const char* value = nullptr;
    // The interim "100 Continue" reply is due only for exactly HTTP/1.1 with an Expect value of
    // "100-continue".
    return m_pPhrase3 && strcmp(m_pPhrase3, "HTTP/1.1") == 0 && FindHeader("Expect", value) &&
           strcasecmp(value, "100-continue") == 0;
}

// The parser's own reader is reused only when it serves the same connection, because it may
// already hold bytes read past the head. Otherwise the stream makes and owns a new reader. A body
// with neither framing header yields null.
IHttpDataStream* CHttpParser::GetDataHolder(IHttpResponser* pConnection)
{
    UINT64 length = 0;
    CRequestReader* reader = m_pReader && m_pReader->Connection() == pConnection ? m_pReader : nullptr;
    switch (BodyFraming(length)) {
    case CHUNKED:
        return reader ? new CHttpStreamChunk(this, reader) : new CHttpStreamChunk(this, pConnection);
    case LENGTH:
        return reader ? new CHttpStreamNormal(this, reader) : new CHttpStreamNormal(this, pConnection);
    case NO_BODY:
        break;
    }
    SERVER_UNHANDLED();
    return nullptr;
}

// ---------------------------------------------------------------------------------------

CHttpStreamNormal::CHttpStreamNormal(CHttpParser* pParser, IHttpResponser* pConnection)
    : m_pParser(pParser), m_pConnection(pConnection), m_pReader(new CRequestReader(pConnection)),
      m_uLimit(pParser->GetBodyLimit()), m_pEarly(pParser->GetBody()),
      m_uEarlyCount(pParser->GetDataSize() > 0 ? UINT32(pParser->GetDataSize()) : 0)
{
    // Only this constructor owns its reader. The other one borrows the parser's reader and must
    // not delete it.
    m_pOwnReader = m_pReader;
    Setup();
}

CHttpStreamNormal::CHttpStreamNormal(CHttpParser* pParser, CRequestReader* pReader)
    : m_pParser(pParser), m_pConnection(pReader->Connection()), m_pReader(pReader), m_uLimit(pParser->GetBodyLimit()),
      m_pEarly(pParser->GetBody()), m_uEarlyCount(pParser->GetDataSize() > 0 ? UINT32(pParser->GetDataSize()) : 0)
{
    Setup();
}

// Errors found here are stored in m_uSetupError, and every later read returns that stored error. A
// length over the body limit gives ORBK_ERR_NO_MEMORY, and bad digits give ORBK_ERR_BAD_FORMAT.
void CHttpStreamNormal::Setup()
{
    const char* value = nullptr;
    if (m_pParser->FindHeader("Content-Length", value)) {
        // Digits only, and no more than the body limit allows.
        const char* p = value;
        UINT64 length = 0;
        bool valid = *p != 0;
        for (; *p; ++p) {
            // Stops growing the number once it is far past any allowed body. Huge digit strings
            // are refused before the value can overflow.
            if (*p < '0' || *p > '9' || length > HttpLimits::kMaxBody * 16) {
                valid = false;
                break;
            }
            length = length * 10 + UINT64(*p - '0');
        }
        if (!valid)
            m_uSetupError = ORBK_ERR_BAD_FORMAT;
        else if (length > m_uLimit)
            m_uSetupError = ORBK_ERR_NO_MEMORY;
        m_bHasLength = TRUE;
        m_uLength = length;
    }
    // A substring test, so "x-gzip" counts as gzip. zlib window bits 31 expect a gzip wrapper, and
    // 15 a zlib wrapper.
    if (m_pParser->FindHeader("Content-Encoding", value) && *value && strcasecmp(value, "identity") != 0) {
        int windowBits = 0;
        if (ContainsI(value, "gzip")) {
            windowBits = 31;
        } else if (ContainsI(value, "deflate")) {
            SERVER_ASSERT_FAIL();  // browsers send gzip; deflate is taken all the same
            windowBits = 15;
        } else {
            m_uSetupError = ORBK_ERR_NOT_SUPPORTED;
            return;
        }
        if (inflateInit2(&m_Stream, windowBits) != Z_OK) {
            m_uSetupError = ORBK_ERR_NO_MEMORY;
            return;
        }
        m_pInput = static_cast<UINT8*>(malloc(4096));
        if (!m_pInput) {
            inflateEnd(&m_Stream);
            m_uSetupError = ORBK_ERR_NO_MEMORY;
            return;
        }
        m_bInflating = TRUE;
    }
}

CHttpStreamNormal::~CHttpStreamNormal()
{
    if (m_bInflating)
        inflateEnd(&m_Stream);
    free(m_pInput);
    delete m_pOwnReader;
}

// Reports the declared raw (possibly compressed) length, not the size after inflating.
int CHttpStreamNormal::GetDataSize(UINT64& uSize)
{
    if (!m_bHasLength)
        return 0;
    uSize = m_uLength;
    return 1;
}

// Returns the early bytes that came with the head first, and only after they run out reads the
// connection. A single call never mixes the two sources.
UINT32 CHttpStreamNormal::RawRead(void* pBuffer, UINT32 uSize, UINT32& uCount)
{
    uCount = 0;
    if (uSize == 0)
        return 0;
    if (m_uEarlyPosition < m_uEarlyCount) {
        UINT64 n = m_uEarlyCount - m_uEarlyPosition;
        if (n > uSize)
            n = uSize;
        memcpy(pBuffer, m_pEarly + m_uEarlyPosition, size_t(n));
        m_uEarlyPosition += n;
        uCount = UINT32(n);
        return 0;
    }
    return m_pReader->Read(pBuffer, uSize, uCount);
}

// With a Content-Length it never reads past the body, and a count of 0 with result 0 means the
// body is complete. Without one, it reads until the reader returns nothing, and fails once the raw
// bytes pass the limit.
UINT32 CHttpStreamNormal::InternalGetData(void* pBuffer, UINT32 uSize, UINT32& uCount)
{
    uCount = 0;
    if (m_uSetupError)
        return m_uSetupError;
    if (uSize == 0)
        return 0;
    if (m_bHasLength) {
        UINT64 left = m_uLength - m_uRawDelivered;
        if (left == 0)
            return 0;
        if (uSize > left)
            uSize = UINT32(left);
    }
    UINT32 result = RawRead(pBuffer, uSize, uCount);
    if (result)
        return result;
    m_uRawDelivered += uCount;
    if (uCount == 0 && m_bHasLength && m_uRawDelivered < m_uLength)
        return ORBK_ERR_MORE_DATA;  // short body
    if (!m_bHasLength && m_uRawDelivered > m_uLimit)
        return ORBK_ERR_NO_MEMORY;
    return 0;
}

// The limit counts delivered bytes, which are the bytes after inflating when the body is
// compressed. This caps how much a small compressed body can expand.
UINT32 CHttpStreamNormal::GetData(void* pBuffer, UINT32 uSize, UINT32& uCount)
{
    uCount = 0;
    if (m_uSetupError)
        return m_uSetupError;
    if (!m_bInflating) {
        UINT32 result = InternalGetData(pBuffer, uSize, uCount);
        m_uDelivered += uCount;
        if (!result && m_uDelivered > m_uLimit)
            return ORBK_ERR_NO_MEMORY;
        return result;
    }
    if (m_bInflateEnded)
        return 0;
    m_Stream.next_out = static_cast<Bytef*>(pBuffer);
    m_Stream.avail_out = uSize;
    // Fills the caller's buffer by inflating. The 4096-byte input buffer is refilled from the raw
    // body whenever it is empty.
    while (m_Stream.avail_out > 0) {
        if (m_Stream.avail_in == 0) {
            UINT32 count = 0;
            UINT32 result = InternalGetData(m_pInput, 4096, count);
            if (result)
                return result;
            if (count == 0) {
                // The coded body stopped before its end.
                if (uCount == 0)
                    return ORBK_ERR_BAD_FORMAT;
                break;
            }
            m_Stream.next_in = m_pInput;
            m_Stream.avail_in = count;
        }
        uInt before = m_Stream.avail_out;
        int z = inflate(&m_Stream, Z_NO_FLUSH);
        uCount += before - m_Stream.avail_out;
        m_uDelivered += before - m_Stream.avail_out;
        if (m_uDelivered > m_uLimit)
            return ORBK_ERR_NO_MEMORY;
        if (z == Z_STREAM_END) {
            m_bInflateEnded = TRUE;
            break;
        }
        if (z != Z_OK && z != Z_BUF_ERROR)
            return UINT32(z);
        // Z_BUF_ERROR is harmless only when the input was used up. With input left over and no
        // progress made, the data is treated as broken and the zlib code is returned.
        if (z == Z_BUF_ERROR && m_Stream.avail_in != 0)
            return UINT32(z);
        // Deliver what came once the input in hand is used up.
        if (m_Stream.avail_in == 0 && uCount > 0)
            break;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------

CHttpStreamChunk::CHttpStreamChunk(CHttpParser* pParser, IHttpResponser* pConnection)
    : CHttpStreamNormal(pParser, pConnection)
{
    SetupChunk();
}

CHttpStreamChunk::CHttpStreamChunk(CHttpParser* pParser, CRequestReader* pReader) : CHttpStreamNormal(pParser, pReader)
{
    SetupChunk();
}

// Errors that come only from a Content-Length are cleared, while an unsupported Content-Encoding
// stays. The length is dropped because the end of the body is found from the chunks.
void CHttpStreamChunk::SetupChunk()
{
    // Framing comes from the chunks; a Content-Length beside them is ignored.
    if ((m_uSetupError == ORBK_ERR_BAD_FORMAT || m_uSetupError == ORBK_ERR_NO_MEMORY) && m_bHasLength)
        m_uSetupError = 0;
    m_bHasLength = FALSE;
    m_uLength = 0;
}

// Returns 0, because a chunked body's size is not known before its last chunk.
int CHttpStreamChunk::GetDataSize(UINT64&) { return 0; }

// Takes one byte of framing from m_Buffer, refilling it through RawRead, so early bytes are used
// before the connection is read.
UINT32 CHttpStreamChunk::NextByte(UINT8& uByte)
{
    if (m_uBufferPosition >= m_uBufferFill) {
        UINT32 count = 0;
        UINT32 result = RawRead(m_Buffer, sizeof(m_Buffer), count);
        if (result)
            return result;
        if (count == 0)
            return ORBK_ERR_MORE_DATA;  // peer closed inside the framing
        m_uBufferPosition = 0;
        m_uBufferFill = count;
    }
    uByte = m_Buffer[m_uBufferPosition++];
    return 0;
}

// Reads the hex size at the start of a chunk line. Example: "1a;x=y" gives 26. An empty size, or a
// size followed by a character other than ';', space or tab, is BAD_FORMAT.
UINT32 CHttpStreamChunk::SizeOfLine(const char* pLine, size_t uLength, UINT64& uSize)
{
    uSize = 0;
    if (uLength >= HttpLimits::kMaxChunkLine)
        return ORBK_ERR_BAD_FORMAT;
    size_t i = 0;
    for (; i < uLength; ++i) {
        char c = pLine[i];
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0)
            break;
        if (uSize >> 28)
            return ORBK_ERR_BAD_FORMAT;  // a ninth significant digit: past what any body here may hold
        uSize = uSize * 16 + UINT64(v);
    }
    // After the digits only blanks or a chunk extension may follow.
    if (i == 0 || (i < uLength && pLine[i] != ';' && pLine[i] != ' ' && pLine[i] != '\t'))
        return ORBK_ERR_BAD_FORMAT;
    return 0;
}

// Example: "5\r\nhello\r\n0\r\n\r\n". The first call reads "5" and leaves 5 bytes to deliver. The
// next call consumes the "\r\n" after "hello", reads "0" and marks the last chunk. The final
// "\r\n" is left unread.
UINT32 CHttpStreamChunk::LoadChunk()
{
    if (m_bNeedDataEnd) {
        UINT8 cr = 0, lf = 0;
        UINT32 result = NextByte(cr);
        if (!result)
            result = NextByte(lf);
        if (result)
            return result;
        if (cr != '\r' || lf != '\n')
            return ORBK_ERR_BAD_FORMAT;
        m_bNeedDataEnd = FALSE;
    }
    char line[HttpLimits::kMaxChunkLine + 1];
    UINT32 length = 0;
    for (;;) {
        UINT8 c = 0;
        UINT32 result = NextByte(c);
        if (result)
            return result;
        if (c == '\n')
            break;
        if (length >= HttpLimits::kMaxChunkLine)
            return ORBK_ERR_BAD_FORMAT;
        line[length++] = char(c);
    }
    // The line must end in CR LF. A bare LF, or a line that is only "\n", is refused.
    if (length == 0 || line[length - 1] != '\r')
        return ORBK_ERR_BAD_FORMAT;
    UINT64 size = 0;
    if (SizeOfLine(line, length - 1, size))
        return ORBK_ERR_BAD_FORMAT;
    // The declared sizes are summed against the limit before their data arrives, so an oversized
    // body fails at its chunk line.
    m_uChunkTotal += size;
    if (m_uChunkTotal > m_uLimit)
        return ORBK_ERR_NO_MEMORY;
    m_bNeedLine = FALSE;
    if (size == 0) {
        m_bLastChunk = TRUE;  // trailers are not read: the connection ends with this request
        return 0;
    }
    m_uChunkLeft = size;
    return 0;
}

UINT32 CHttpStreamChunk::InitChunk()
{
    // Keep the look-ahead at the buffer's start, then read the line as from the connection.
    if (m_uBufferPosition > 0) {
        memmove(m_Buffer, m_Buffer + m_uBufferPosition, m_uBufferFill - m_uBufferPosition);
        m_uBufferFill -= m_uBufferPosition;
        m_uBufferPosition = 0;
    }
    return LoadChunk();
}

// Decodes chunk data into the caller's buffer. A count of 0 with result 0 means the last chunk has
// been reached.
UINT32 CHttpStreamChunk::InternalGetData(void* pBuffer, UINT32 uSize, UINT32& uCount)
{
    uCount = 0;
    if (m_uSetupError)
        return m_uSetupError;
    UINT8* out = static_cast<UINT8*>(pBuffer);
    while (uCount < uSize && !m_bLastChunk) {
        if (m_bNeedLine) {
            // Hand out what we have before waiting for the next line.
            if (uCount > 0 && m_uBufferPosition >= m_uBufferFill)
                break;
            UINT32 result = m_uBufferPosition < m_uBufferFill ? InitChunk() : LoadChunk();
            if (result)
                return result;
            continue;
        }
        UINT64 want = uSize - uCount;
        if (want > m_uChunkLeft)
            want = m_uChunkLeft;
        // Buffered look-ahead is served first. With the buffer empty, data is read straight into
        // the caller's buffer, never more than the chunk has left, so no framing byte lands there.
        if (m_uBufferPosition < m_uBufferFill) {
            UINT64 n = m_uBufferFill - m_uBufferPosition;
            if (n > want)
                n = want;
            memcpy(out + uCount, m_Buffer + m_uBufferPosition, size_t(n));
            m_uBufferPosition += UINT32(n);
            uCount += UINT32(n);
            m_uChunkLeft -= n;
        } else {
            if (uCount > 0)
                break;
            UINT32 count = 0;
            UINT32 result = RawRead(out + uCount, UINT32(want), count);
            if (result)
                return result;
            if (count == 0)
                return ORBK_ERR_MORE_DATA;
            uCount += count;
            m_uChunkLeft -= count;
        }
        // After the data, the CR LF that ends the chunk and the next size line must be read before
        // any more data.
        if (m_uChunkLeft == 0) {
            m_bNeedLine = TRUE;
            m_bNeedDataEnd = TRUE;
        }
    }
    return 0;
}
