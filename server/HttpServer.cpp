/*
 * Connection objects that write HTTP replies and requests and read what the peer sends.
 * CHttpResponser keeps a list of header lines, builds the head, and sends it together with an
 * optional gzip or deflate body. SendAll is the only path to the virtual Send, and its first
 * failure is kept in m_uSendFailure, which every later send returns. Sends either block up to
 * stall and total deadlines, or, in deferred mode, queue what the socket will not take for
 * FlushUnsent. CHttpsResponser runs the same operations over an OpenSSL session on the same
 * socket. CHttpsServer adds stepwise accept, read and close-notify calls for accepted connections.
 * The body must end with SendData(nullptr, 0), which finishes any compression.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpParse.h"
#include "RequestReader.h"
#include "Router.h"
#include "ServerLog.h"
#include "Utility.h"

namespace {

std::atomic<int> s_iConnections{0};

// "Name : value" -> name without the blanks before the colon.
std::string HeaderName(const char* pLine, const char* pColon)
{
    // Drops only the blanks just before the colon: "Content-Encoding : gzip" gives
    // "Content-Encoding".
    const char* end = pColon;
    while (end > pLine && end[-1] == ' ')
        --end;
    return std::string(pLine, size_t(end - pLine));
}

long long NowMilliseconds()
{
    using namespace std::chrono;
    // A steady clock, so send deadlines are not moved by changes to the wall clock.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// True only when the socket is readable within the wait. A timeout, a poll error or a negative
// socket gives false, and EINTR restarts the wait with its full length.
bool PollIn(int iSocket, int iMilliseconds)
{
    if (iSocket < 0)
        return false;
    pollfd p{iSocket, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, iMilliseconds);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// 37 characters with the CR LF. The year is taken modulo 10000 in the formatter so the line always
// fits this buffer.
constexpr size_t kDateLineLength = sizeof("Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n") - 1;
std::mutex s_DateLock;
time_t s_DateSecond = -1;
char s_DateLine[kDateLineLength + 1];

// The fixed English names the date form asks for, whatever the locale.
void FormatDateLine(time_t second, char* pOut)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm t{};
    gmtime_r(&second, &t);
    // gmtime_r is the reentrant form, so threads formatting at once do not share a static tm.
    snprintf(pOut, kDateLineLength + 1, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n", days[t.tm_wday % 7],
             t.tm_mday, months[t.tm_mon % 12], (t.tm_year + 1900) % 10000, t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

// Each thread keeps its own copy and takes the mutex at most once per second. The shared line is
// formatted only by the first thread to see a new second. The pointer stays valid for the calling
// thread until its next call.
const char* ReplyDateLine()
{
    thread_local time_t second = -1;
    thread_local char line[kDateLineLength + 1];
    time_t now = time(nullptr);
    if (now != second) {
        std::lock_guard<std::mutex> lock(s_DateLock);
        if (now != s_DateSecond) {
            FormatDateLine(now, s_DateLine);
            s_DateSecond = now;
        }
        memcpy(line, s_DateLine, sizeof(line));
        second = now;
    }
    return line;
}

// ---------------------------------------------------------------------------------------
// Plain connection

CHttpResponser::CHttpResponser(int iSocket, int iTimeout, const char* pHeader)
    : m_iSocket(iSocket), m_iTimeout(iTimeout)
{
    // pHeader may hold several CR LF separated lines. A line without a colon raises the assertion.
    if (pHeader && !AddHeader(pHeader))
        SERVER_ASSERT_FAIL();
}

CHttpResponser::~CHttpResponser()
{
    // Frees any deflate state. The socket is closed only if it is still held, and DetachSocket
    // gives it away first.
    EndCompression();
    if (m_iSocket >= 0)
        close(m_iSocket);
}

void CHttpResponser::SetHost(UINT32 uAddress, UINT16 uPort)
{
    m_uHostAddress = uAddress;
    m_uHostPort = uPort;
}

// Stored even with no socket, so that Connect applies it to the socket it opens.
void CHttpResponser::SetTimeout(int iSeconds)
{
    m_iTimeout = iSeconds;
    if (m_iSocket < 0)
        return;
    timeval tv{iSeconds, 0};
    setsockopt(m_iSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(m_iSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Each line is stored with its CR LF when it has one, and a Content-Encoding line turns
// compression on. It returns 0 at the first line without a colon, and the lines before it stay
// added.
int CHttpResponser::AddHeader(const char* pText)
{
    if (!pText)
        return 0;
    const char* p = pText;
    while (*p) {
        const char* lineEnd = strstr(p, "\r\n");
        const char* next = lineEnd ? lineEnd + 2 : p + strlen(p);
        const char* colon = static_cast<const char*>(memchr(p, ':', size_t(next - p)));
        if (!colon)
            return 0;
        m_Headers.emplace_back(p, size_t(next - p));
        std::string value(colon + 1, size_t((lineEnd ? lineEnd : next) - colon - 1));
        CheckCompression(HeaderName(p, colon).c_str(), value.c_str());
        p = next;
    }
    return 1;
}

// Removes, for each CR LF terminated line, the first stored line equal to it without regard to
// case. Text after the last CR LF is ignored. A Content-Encoding line turns compression off even
// if no stored line matched.
int CHttpResponser::RemoveHeader(const char* pText)
{
    if (!pText)
        return 0;
    const char* p = pText;
    while (*p) {
        while (*p == ' ')
            ++p;
        const char* lineEnd = strstr(p, "\r\n");
        if (!lineEnd)
            break;
        std::string line(p, size_t(lineEnd + 2 - p));
        const char* colon = static_cast<const char*>(memchr(p, ':', size_t(lineEnd - p)));
        if (colon)
            CheckUncompression(HeaderName(p, colon).c_str());
        for (auto it = m_Headers.begin(); it != m_Headers.end(); ++it) {
            if (strcasecmp(it->c_str(), line.c_str()) == 0) {
                m_Headers.erase(it);
                break;
            }
        }
        p = lineEnd + 2;
    }
    return 1;
}

// Compares the name as a prefix of each stored line, so a shorter name matches the first line that
// begins with it. The value starts after the colon and keeps its leading blanks and the trailing
// CR LF.
int CHttpResponser::FindHeader(const char* pName, const char*& pValue)
{
    pValue = nullptr;
    if (!pName)
        return 0;
    size_t n = strlen(pName);
    for (const std::string& line : m_Headers) {
        if (strncasecmp(line.c_str(), pName, n) == 0) {
            const char* colon = strchr(line.c_str() + n, ':');
            pValue = colon ? colon + 1 : nullptr;
            return 1;
        }
    }
    return 0;
}

// A stall limit of 3000 ms sets a 250 ms send timeout. A slice under one second still gets its
// microseconds from slice % 1000. A total above 0 starts a deadline at the next send, and it then
// covers all sends until the limits are set again.
void CHttpResponser::SetSendLimits(int iStallMilliseconds, int iTotalMilliseconds)
{
    m_iSendStallMilliseconds = iStallMilliseconds;
    m_iSendTotalMilliseconds = iTotalMilliseconds;
    m_llSendEnd = 0;
    if (m_iSocket < 0)
        return;
    // A blocked send returns now and then, so that the stall is measured from the last progress.
    int slice = std::min(iStallMilliseconds, 250);
    timeval tv{slice / 1000, (slice % 1000) * 1000};
    setsockopt(m_iSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Keeps its match state across calls, so "\r\n\r\n" split over two writes is still found. Once the
// blank line is passed it returns 0, so a HEAD reply sends its head and no body.
size_t CHttpResponser::HeadPart(const char* pData, size_t uLength)
{
    static const char kEnd[] = "\r\n\r\n";
    if (m_iHeadMatched >= 4)
        return 0;
    for (size_t i = 0; i < uLength; ++i) {
        char c = pData[i];
        // A '\r' that breaks a partial match may itself start a new one, so "\r\n\r\r\n\r\n" ends
        // after its last byte.
        m_iHeadMatched = c == kEnd[m_iHeadMatched] ? m_iHeadMatched + 1 : c == '\r' ? 1 : 0;
        if (m_iHeadMatched == 4)
            return i + 1;
    }
    return uLength;
}

// A failed send makes every later send return the same error, so a caller may check only at the
// end. With bLasting the caller promises that pData stays unchanged until it has been sent, and
// the deferred queue then keeps the pointer rather than a copy.
UINT32 CHttpResponser::SendAll(const void* pData, size_t uLength, bool bLasting)
{
    if (m_uSendFailure)
        return m_uSendFailure;
    const char* p = static_cast<const char*>(pData);
    if (m_bHeadOnly)
        uLength = HeadPart(p, uLength);
    // A client that reads a few bytes now and then cannot hold the thread for longer than this.
    long long now = NowMilliseconds();
    long long deadline = now + HttpLimits::kSendTotalMilliseconds;
    if (m_iSendTotalMilliseconds > 0) {
        if (!m_llSendEnd)
            m_llSendEnd = now + m_iSendTotalMilliseconds;
        deadline = m_llSendEnd;
    }
    long long progress = now;
    if (m_bDeferSends) {
        if (!m_llSendProgress)
            m_llSendProgress = now;
        // Behind bytes already kept, nothing is tried: the order must hold.
        while (uLength > 0 && m_Unsent.empty()) {
            // Send takes an int length, so each call sends at most 1 GiB.
            int chunk = uLength > 0x40000000 ? 0x40000000 : int(uLength);
            errno = 0;
            int n = Send(p, chunk);
            if (n > 0) {
                m_llSendProgress = NowMilliseconds();
                p += n;
                uLength -= size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // A return of 0, or a failure that set no errno, is reported as EPIPE.
            m_uSendFailure = n < 0 && errno ? UINT32(errno) : UINT32(EPIPE);
            return m_uSendFailure;
        }
        if (uLength > 0) {
            _UNSENT& kept = m_Unsent.emplace_back();
            if (bLasting)
                kept.Lasting = p;
            else
                kept.Copy.assign(p, uLength);
            kept.Length = uLength;
        }
        return 0;
    }
    while (uLength > 0) {
        now = NowMilliseconds();
        if (now > deadline) {
            m_uSendFailure = UINT32(ETIMEDOUT);
            return m_uSendFailure;
        }
        int chunk = uLength > 0x40000000 ? 0x40000000 : int(uLength);
        errno = 0;
        int n = Send(p, chunk);
        // EAGAIN here comes from the send timeout slice set by SetSendLimits. Retrying continues
        // only while the last progress is newer than the stall limit.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && m_iSendStallMilliseconds > 0 &&
            NowMilliseconds() - progress < m_iSendStallMilliseconds)
            continue;  // the client has not read for a moment only
        if (n <= 0) {
            m_uSendFailure = n < 0 && errno ? UINT32(errno) : UINT32(EPIPE);
            return m_uSendFailure;
        }
        progress = NowMilliseconds();
        p += n;
        uLength -= size_t(n);
    }
    return 0;
}

// Returns 1 once the queue is empty, 0 when the socket would block (m_bSendWantsRead then shows
// whether TLS needs the socket readable), and -1 after a failure, in which case the queue is
// dropped.
int CHttpResponser::FlushUnsent()
{
    if (m_uSendFailure)
        return -1;
    m_bSendWantsRead = false;
    while (!m_Unsent.empty()) {
        _UNSENT& kept = m_Unsent.front();
        size_t left = kept.Length - kept.Offset;
        errno = 0;
        int n = Send(kept.Data() + kept.Offset, left > 0x40000000 ? 0x40000000 : int(left));
        if (n > 0) {
            m_llSendProgress = NowMilliseconds();
            kept.Offset += size_t(n);
            if (kept.Offset == kept.Length)
                m_Unsent.pop_front();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        m_uSendFailure = n < 0 && errno ? UINT32(errno) : UINT32(EPIPE);
        m_Unsent.clear();
        return -1;
    }
    return 1;
}

// While compressing, the bytes are consumed into deflate at once, so there is nothing lasting to
// keep.
UINT32 CHttpResponser::SendLastingData(const void* pData, UINT32 uLength)
{
    if (m_bCompressing)
        return SendData(pData, uLength);
    return uLength ? SendAll(pData, uLength, true) : 0;
}

// The whole head is passed to one SendAll, so a deferred head is queued in one piece.
UINT32 CHttpResponser::SendHeader(const char* pStatusLine)
{
    std::string block = pStatusLine ? pStatusLine : "";
    block += "\r\n";
    for (const std::string& line : m_Headers)
        block += line;
    // A reply's head (a request's names its method first).
    if (strncmp(block.c_str(), "HTTP/", 5) == 0)
        block += ReplyDateLine();
    block += "\r\n";
    return SendAll(block.data(), block.size());
}

void CHttpResponser::EndCompression()
{
    if (m_bStreamReady)
        deflateEnd(&m_Stream);
    m_bStreamReady = FALSE;
}

// Any Content-Encoding value turns compression on. An unknown value such as "br" is handled as
// gzip when the stream is made. It also ends any stream in progress, whose unsent output is lost.
BOOL CHttpResponser::CheckCompression(const char* pName, const char* pValue)
{
    if (!pName || strcasecmp(pName, "Content-Encoding") != 0)
        return m_bCompressing;
    EndCompression();
    if (pValue && strcasestr(pValue, "deflate"))
        SERVER_ASSERT_FAIL();  // the server itself only asks for gzip
    // The deflate state (a few hundred KiB) is made when the first byte is to be compressed: most
    // replies that got the line (stored files, redirects) remove it before any body.
    m_bCompressing = TRUE;
    snprintf(m_szContentEncoding, sizeof(m_szContentEncoding), "%s", pValue ? pValue : "gzip");
    return TRUE;
}

bool CHttpResponser::StartCompression()
{
    if (m_bStreamReady)
        return true;
    m_Stream = z_stream{};
    int z;
    // "deflate" gets a zlib wrapper (window bits 15) at level 2. Anything else gets a gzip wrapper
    // (31) at the default level. Both use zlib's largest memory level.
    if (strcasestr(m_szContentEncoding, "deflate"))
        z = deflateInit2(&m_Stream, 2, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    else
        z = deflateInit2(&m_Stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    if (z != Z_OK) {
        SERVER_ASSERT_FAIL();
        return false;
    }
    m_bStreamReady = TRUE;
    m_Output.resize(65536);
    m_Stream.next_out = m_Output.data();
    m_Stream.avail_out = uInt(m_Output.size());
    return true;
}

BOOL CHttpResponser::CheckUncompression(const char* pName)
{
    if (!pName || strcasecmp(pName, "Content-Encoding") != 0)
        return m_bCompressing;
    EndCompression();
    m_bCompressing = FALSE;
    m_szContentEncoding[0] = 0;
    return FALSE;
}

// A length of 0 ends the body. Without compression it sends nothing. With compression it flushes
// the rest of the stream. Compressed output goes out in full 64 KiB blocks while data is still
// coming, so small bodies are held until the end.
UINT32 CHttpResponser::SendData(const void* pData, UINT32 uLength)
{
    if (!m_bCompressing)
        return uLength ? SendAll(pData, uLength) : 0;
    if (!StartCompression())
        return ORBK_ERR_INTERNAL;
    UINT32 result = 0;
    if (uLength > 0) {
        // deflate does not write through next_in, so casting away const here leaves the caller's
        // data unchanged.
        m_Stream.next_in = static_cast<Bytef*>(const_cast<void*>(pData));
        m_Stream.avail_in = uLength;
        while (m_Stream.avail_in > 0) {
            int z = deflate(&m_Stream, Z_NO_FLUSH);
            if (z != Z_OK && z != Z_BUF_ERROR) {
                SERVER_ASSERT_FAIL();
                return ORBK_ERR_INTERNAL;
            }
            if (m_Stream.avail_out == 0) {
                result = SendAll(m_Output.data(), m_Output.size());
                if (result)
                    return result;
                m_Stream.next_out = m_Output.data();
                m_Stream.avail_out = uInt(m_Output.size());
            }
        }
        return 0;
    }
    // End of the body: finish the member and send what is left.
    for (;;) {
        int z = deflate(&m_Stream, Z_FINISH);
        size_t pending = m_Output.size() - m_Stream.avail_out;
        if (z == Z_STREAM_END) {
            if (pending)
                result = SendAll(m_Output.data(), pending);
            break;
        }
        if (z != Z_OK && z != Z_BUF_ERROR) {
            SERVER_ASSERT_FAIL();
            result = ORBK_ERR_INTERNAL;
            break;
        }
        if (pending) {
            result = SendAll(m_Output.data(), pending);
            if (result)
                break;
            m_Stream.next_out = m_Output.data();
            m_Stream.avail_out = uInt(m_Output.size());
        }
    }
    // A fresh stream, so the connection could send another compressed body.
    std::string encoding = m_szContentEncoding;
    // Turns compression on again with the same encoding, so the next compressed body starts a new
    // stream that is made lazily.
    CheckCompression("Content-Encoding", encoding.c_str());
    return result;
}

// Recv returns 0 both when nothing is waiting and when the peer has closed, so a count of 0 with
// result 0 does not tell these apart.
UINT32 CHttpResponser::ReadResult(void* pBuffer, int iSize, int& iCount)
{
    iCount = Recv(pBuffer, iSize);
    if (iCount < 0)
        return errno ? UINT32(errno) : ORBK_ERR_INTERNAL;
    return 0;
}

UINT32 CHttpResponser::Close()
{
    if (m_iSocket >= 0)
        close(m_iSocket);
    m_iSocket = -1;
    return 0;
}

// MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE. errno is
// saved around printf so callers still see the send's error.
int CHttpResponser::Send(const void* pData, int iLength)
{
    if (m_iSocket < 0)
        return -1;
    ssize_t n;
    do {
        n = send(m_iSocket, pData, size_t(iLength), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 && iLength != 0 && errno != EAGAIN) {
        int saved = errno;
        printf("Send data to socket %XH fail with error code %d\n", m_iSocket, errno);
        errno = saved;
    }
    return int(n);
}

// The peek is non-blocking, so a call never waits. Only when a byte is already waiting does the
// real recv run, and then it blocks only under the receive timeout.
int CHttpResponser::Recv(void* pBuffer, int iSize)
{
    if (m_iSocket < 0 || iSize <= 0)
        return 0;
    char probe;
    ssize_t waiting = recv(m_iSocket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (waiting <= 0)
        return 0;  // nothing waiting, or the peer closed
    ssize_t n;
    do {
        n = recv(m_iSocket, pBuffer, size_t(iSize), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : int(n);
}

BOOL CHttpResponser::WaitReadable(int iMilliseconds) { return PollIn(m_iSocket, iMilliseconds) ? TRUE : FALSE; }

int CHttpResponser::DetachSocket()
{
    int s = m_iSocket;
    m_iSocket = -1;
    return s;
}

// ---------------------------------------------------------------------------------------
// TLS connection

CHttpsResponser::~CHttpsResponser() { FreeTls(); }

// Clears both pointers, so calling it twice, or calling it before the destructor, frees nothing
// twice.
void CHttpsResponser::FreeTls()
{
    if (m_pSSL)
        SSL_free(m_pSSL);
    if (m_pContext)
        SSL_CTX_free(m_pContext);
    m_pSSL = nullptr;
    m_pContext = nullptr;
}

UINT32 CHttpsResponser::CloseEx()
{
    if (!m_pSSL)
        return 0;
    int r = SSL_shutdown(m_pSSL);
    FreeTls();
    // 1 means a full two-way shutdown. 0 means only this side's alert went out, or an empty error
    // queue.
    return r == 1 ? 1u : UINT32(ERR_get_error());
}

UINT32 CHttpsResponser::Close()
{
    UINT32 r = CloseEx();
    if (r)
        return r;
    return CHttpResponser::Close();
}

// Loops until every byte is written or a call fails. Bytes already written are returned as a
// count. TLS wants-read or wants-write becomes -1 with errno EAGAIN, which is what SendAll and
// FlushUnsent wait on.
int CHttpsResponser::Send(const void* pData, int iLength)
{
    if (!m_pSSL)
        return -1;
    int done = 0;
    m_bSendWantsRead = false;
    while (done < iLength) {
        ERR_clear_error();
        int n = SSL_write(m_pSSL, static_cast<const char*>(pData) + done, iLength - done);
        if (n <= 0) {
            // What went out counts: a retry goes on from there, with the arguments of this write.
            if (done > 0) {
                ERR_clear_error();
                return done;
            }
            int saved = errno;
            int reason = SSL_get_error(m_pSSL, n);
            if (reason == SSL_ERROR_WANT_WRITE || reason == SSL_ERROR_WANT_READ) {
                // A non-blocking socket that takes nothing now: retried with the same bytes.
                m_bSendWantsRead = reason == SSL_ERROR_WANT_READ;
                ERR_clear_error();
                errno = EAGAIN;
                return -1;
            }
            unsigned long e = ERR_get_error();
            // An EAGAIN left over from a real failure becomes EPIPE, so callers do not retry a
            // broken session. The OpenSSL error is returned negated and masked so that it stays
            // below zero.
            errno = saved == EAGAIN || saved == EWOULDBLOCK ? EPIPE : saved;
            return e ? -int(e & 0x7FFFFFFF) : -1;
        }
        done += n;
    }
    return done;
}

int CHttpsResponser::Recv(void* pBuffer, int iSize)
{
    if (!m_pSSL || iSize <= 0)
        return 0;
    // Return as soon as data is there; wait for nothing that has not arrived.
    if (SSL_pending(m_pSSL) <= 0 && !PollIn(m_iSocket, 0))
        return 0;
    int n = SSL_read(m_pSSL, pBuffer, iSize);
    if (n <= 0) {
        ERR_clear_error();
        return 0;
    }
    return n;
}

// Bytes already decrypted inside OpenSSL are not seen by poll, so SSL_pending is checked first.
BOOL CHttpsResponser::WaitReadable(int iMilliseconds)
{
    if (m_pSSL && SSL_pending(m_pSSL) > 0)
        return TRUE;
    return PollIn(m_iSocket, iMilliseconds) ? TRUE : FALSE;
}

// The OpenSSL reason a handshake reports when its first record looks like a plain HTTP request, so
// the client can be sent SendPlainHttpNotice instead.
bool IsPlainHttpOnTls(UINT32 uError) { return ERR_GET_REASON(uError) == SSL_R_HTTP_REQUEST; }

// Takes its own reference on the shared context, which FreeTls later releases with SSL_CTX_free.
// Without a context, Prepare fails.
CHttpsServer::CHttpsServer(int iSocket, int iTimeout, const char* pHeader, SSL_CTX* pContext)
    : CHttpsResponser(iSocket, iTimeout, pHeader)
{
    if (pContext && SSL_CTX_up_ref(pContext) == 1)
        m_pContext = pContext;
}

UINT32 CHttpsServer::Prepare()
{
    ERR_clear_error();
    if (!m_pContext)
        return ORBK_ERR_INTERNAL;
    m_pSSL = SSL_new(m_pContext);
    if (!m_pSSL)
        return UINT32(ERR_get_error()) ?: ORBK_ERR_INTERNAL;
    SSL_set_fd(m_pSSL, m_iSocket);
    // A reply the socket cannot take at once is finished by the reply writer: records go out as
    // they are made, and a retry may come from another copy of the same bytes.
    SSL_set_mode(m_pSSL, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return 0;
}

// One non-blocking accept step. It returns 1 when done, 0 to wait for readable, 2 to wait for
// writable, and -1 with uError set.
int CHttpsServer::AcceptStep(UINT32& uError)
{
    uError = 0;
    ERR_clear_error();
    int r = SSL_accept(m_pSSL);
    if (r == 1)
        return 1;
    int e = SSL_get_error(m_pSSL, r);
    if (e == SSL_ERROR_WANT_READ)
        return 0;
    if (e == SSL_ERROR_WANT_WRITE)
        return 2;
    uError = UINT32(ERR_get_error()) ?: ORBK_ERR_INTERNAL;
    return -1;
}

// Appends decrypted data until uMax is reached or nothing more is ready. One 4096-byte read may
// overshoot uMax. 0 means stop for now, and -1 means the peer closed or the session broke.
int CHttpsServer::ReadAvailable(std::string& text, size_t uMax)
{
    char buffer[4096];
    while (text.size() < uMax) {
        ERR_clear_error();
        int n = SSL_read(m_pSSL, buffer, sizeof(buffer));
        if (n > 0) {
            text.append(buffer, size_t(n));
            continue;
        }
        int e = SSL_get_error(m_pSSL, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            return 0;
        ERR_clear_error();
        return -1;  // closed or broken
    }
    return 0;
}

void CHttpsServer::SendCloseNotify(int iMilliseconds)
{
    if (!m_pSSL || m_iSocket < 0 || !SSL_is_init_finished(m_pSSL))
        return;
    // Non-blocking, so that SSL_shutdown cannot block past the deadline. The poll below then waits
    // on whichever direction OpenSSL asked for.
    int flags = fcntl(m_iSocket, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(m_iSocket, F_SETFL, flags | O_NONBLOCK);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMilliseconds);
    for (;;) {
        ERR_clear_error();
        int r = SSL_shutdown(m_pSSL);
        if (r >= 0)
            break;  // the alert is out
        int e = SSL_get_error(m_pSSL, r);
        if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ)
            break;  // the peer is gone
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        pollfd p{m_iSocket, short(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        if (poll(&p, 1, left) < 0 && errno != EINTR)
            break;
    }
    ERR_clear_error();
}

// One non-blocking shutdown attempt. It returns 0 to wait for writable, 2 to wait for readable,
// and 1 when done, including after errors or before a handshake.
int CHttpsServer::CloseNotifyStep()
{
    if (!m_pSSL || m_iSocket < 0 || !SSL_is_init_finished(m_pSSL))
        return 1;
    ERR_clear_error();
    int r = SSL_shutdown(m_pSSL);
    int e = r < 0 ? SSL_get_error(m_pSSL, r) : SSL_ERROR_NONE;
    ERR_clear_error();
    return e == SSL_ERROR_WANT_WRITE ? 0 : e == SSL_ERROR_WANT_READ ? 2 : 1;
}

UINT32 CHttpsServer::CloseEx()
{
    // Returns 0 in every case, so the Close inherited from CHttpsResponser goes on to close the
    // socket.
    SendCloseNotify(kCloseNotifyMilliseconds);
    return 0;
}

// Serves a blocking handshake for a server connection. The protocol argument is not used.
UINT32 CHttpsServer::Connect(TRANSFER_PROTOCOL)
{
    UINT32 result = Prepare();
    if (result)
        return result;
    if (SSL_accept(m_pSSL) != 1)
        return UINT32(ERR_get_error()) ?: ORBK_ERR_INTERNAL;
    return 0;
}

// Answers a plain HTTP client on the TLS port with a fixed page, using a 1 second timeout.
// DetachSocket at the end keeps the destructor from closing the caller's socket.
void SendPlainHttpNotice(int iSocket, const IHttpResponser::_HTTPS_SERVER_PARAM* pParam)
{
    CHttpServer plain(iSocket, 1, HTTP_SERVER_IDENTIFICATION);
    plain.AddHeader(pParam->HttpAccessHttpsHeader);
    plain.AddHeader("Content-Type:text/html\r\n");
    if (plain.SendHeader("HTTP/1.1 200 OK"))
        SERVER_ASSERT_FAIL();
    if (plain.SendData(pParam->HttpAccessHttpsBody, UINT32(strlen(pParam->HttpAccessHttpsBody))))
        SERVER_ASSERT_FAIL();
    // Ends the body, which finishes a compressed body if the notice header turned compression on.
    plain.SendData(nullptr, 0);
    plain.DetachSocket();
}
