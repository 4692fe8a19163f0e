// The server's transport: plain and TLS connections, the listener and the connection thread.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <vector>
#include <zlib.h>

#include "HttpResponser.h"
#include "Thread.h"
#include "Types.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// Every connection the server makes carries this as its first header line.
#define HTTP_SERVER_IDENTIFICATION "Server:Dravik Standard Http/Https Server MKIII\r\n"

class CHttpResponser : public IHttpResponser {
public:
    CHttpResponser(int iSocket, int iTimeout, const char* pHeader);
    ~CHttpResponser() override;
    BOOL IsHttps() override { return FALSE; }
    void SetHost(UINT32 uAddress, UINT16 uPort) override;
    void SetTimeout(int iSeconds) override;
    void ClearHeader() override { m_Headers.clear(); }
    int AddHeader(const char* pText) override;
    int RemoveHeader(const char* pText) override;
    int FindHeader(const char* pName, const char*& pValue) override;
    UINT32 Connect(TRANSFER_PROTOCOL eProtocol) override;
    UINT32 SendHeader(const char* pStatusLine) override;
    UINT32 SendData(const void* pData, UINT32 uLength) override;
    UINT32 ReadResult(void* pBuffer, int iSize, int& iCount) override;
    UINT32 Close() override;
    int GetSocket() override { return m_iSocket; }
    BOOL CheckCompression(const char* pName, const char* pValue) override;
    BOOL CheckUncompression(const char* pName) override;
    int Send(const void* pData, int iLength) override;
    int Recv(void* pBuffer, int iSize) override;
    BOOL WaitReadable(int iMilliseconds) override;

    // Client side: the host's name (the "host:" header line, TLS name check and SNI),
    // address (network order) and port. 1.
    int SetHost(const char* pHostName, UINT32 uAddress, UINT16 uPort);

    // Gives up the socket without closing it (the caller takes it over).
    int DetachSocket();
    // Bounds the reply's sends: a send that makes no progress for iStallMilliseconds fails, and
    // all of them together end iTotalMilliseconds after the first. A failed send fails every later
    // one at once, so that a reply sent in pieces cannot wait out the bound once for each piece.
    void SetSendLimits(int iStallMilliseconds, int iTotalMilliseconds);
    // The error of the send that failed (0: none has).
    UINT32 SendFailure() const { return m_uSendFailure; }
    // On a non-blocking socket: what the socket cannot take at once is kept, in order, for
    // FlushUnsent (the reply writer), so that no send waits on the client.
    void DeferBlockedSends() { m_bDeferSends = TRUE; }
    // Sends what was kept: 1 when all of it is out, 0 when the socket takes no more for now
    // (SendWantsRead: TLS waits to read first), -1 when a send failed (SendFailure says why).
    int FlushUnsent();
    bool SendWantsRead() const { return m_bSendWantsRead; }
    // Steady-clock milliseconds: the last send that made progress, and the end of all sends.
    long long LastSendProgress() const { return m_llSendProgress; }
    long long SendDeadline() const { return m_llSendEnd; }
    int SendStallMilliseconds() const { return m_iSendStallMilliseconds; }
    // Only the reply's head goes out; the body behind it is dropped (the answer to a HEAD request).
    void SetHeadOnly() { m_bHeadOnly = TRUE; }
    UINT32 SendLastingData(const void* pData, UINT32 uLength) override;
    const std::vector<std::string>& Headers() const { return m_Headers; }

protected:
    // Sends every byte, or fails: 0, or the error number. With deferred sends, what the socket
    // cannot take is kept (bLasting: by reference, the bytes outlive the connection).
    UINT32 SendAll(const void* pData, size_t uLength, bool bLasting = false);
    // The part of the bytes that belongs to the reply's head, once SetHeadOnly is on.
    size_t HeadPart(const char* pData, size_t uLength);
    void EndCompression();
    bool StartCompression();

    UINT32 m_uHostAddress = 0;
    UINT16 m_uHostPort = 80;
    std::string m_HostName;
    std::vector<std::string> m_Headers;
    int m_iSocket;
    int m_iTimeout;
    BOOL m_bCompressing = FALSE;
    BOOL m_bStreamReady = FALSE;
    std::vector<UINT8> m_Output;  // 64 KiB of compressed output waiting to be sent
    z_stream m_Stream{};
    char m_szContentEncoding[128] = {};
    int m_iSendStallMilliseconds = 0;  // 0: a send fails when the socket's own time-out ends it
    int m_iSendTotalMilliseconds = 0;  // 0: each SendAll has its own HttpLimits::kSendTotalMilliseconds
    long long m_llSendEnd = 0;         // steady-clock milliseconds; set by the first send
    long long m_llSendProgress = 0;
    UINT32 m_uSendFailure = 0;
    BOOL m_bDeferSends = FALSE;
    bool m_bSendWantsRead = false;
    BOOL m_bHeadOnly = FALSE;
    int m_iHeadMatched = 0;  // characters of the head's closing CRLFCRLF seen; 4 once the head is out
    // Bytes the socket could not take yet: a copy, or a reference to lasting bytes.
    struct _UNSENT {
        std::string Copy;
        const char* Lasting = nullptr;
        size_t Length = 0;
        size_t Offset = 0;
        const char* Data() const { return Lasting ? Lasting : Copy.data(); }
    };
    std::deque<_UNSENT> m_Unsent;
};

class CHttpServer : public CHttpResponser {
public:
    using CHttpResponser::CHttpResponser;
    UINT32 Connect(TRANSFER_PROTOCOL) override { return 0; }
    UINT32 Close() override { return 0; }  // the destructor closes the socket
};

class CHttpsResponser : public CHttpResponser {
public:
    using CHttpResponser::CHttpResponser;
    ~CHttpsResponser() override;
    BOOL IsHttps() override { return TRUE; }
    UINT32 Connect(TRANSFER_PROTOCOL eProtocol) override;
    UINT32 Close() override;
    int Send(const void* pData, int iLength) override;
    int Recv(void* pBuffer, int iSize) override;
    BOOL WaitReadable(int iMilliseconds) override;
    virtual UINT32 CloseEx();

protected:
    void FreeTls();
    SSL* m_pSSL = nullptr;
    SSL_CTX* m_pContext = nullptr;
};

class CHttpsServer : public CHttpsResponser {
public:
    // pContext is the listener's shared context (CreateServerTlsContext); the connection holds a
    // reference to it while it lives.
    CHttpsServer(int iSocket, int iTimeout, const char* pHeader, SSL_CTX* pContext);
    // The TLS accept; the protocol is ignored: the context's versions (TLS 1.2 and later) apply.
    UINT32 Connect(TRANSFER_PROTOCOL eProtocol) override;
    // The same in steps on a non-blocking socket: Prepare once (0 or an error), then AcceptStep
    // until it answers 1 (done); 0 waits for the socket to be readable, 2 writable; -1 failed.
    UINT32 Prepare();
    int AcceptStep(UINT32& uError);
    // Appends what the session has to read without waiting, up to uMax bytes; -1 when closed.
    int ReadAvailable(std::string& text, size_t uMax);
    // Sends the TLS close alert after a finished handshake, so that the client knows the reply
    // is whole, trying for up to iMilliseconds while the socket cannot take it (a dead peer is
    // not waited on longer). The socket is non-blocking afterwards. The client's own alert is not
    // awaited.
    void SendCloseNotify(int iMilliseconds);
    // One try at the close alert on a non-blocking socket: 1 when it is out (or the peer is
    // gone), 0 when the socket must be writable first, 2 readable.
    int CloseNotifyStep();
    // SendCloseNotify for kCloseNotifyMilliseconds; 0.
    UINT32 CloseEx() override;
    static constexpr int kCloseNotifyMilliseconds = 1000;
};

// The Date line every reply carries, for now: "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n". Formatted
// once a second and kept by each thread, so a small reply pays a clock read for it.
const char* ReplyDateLine();

// The reason part of a TLS error that means "the client spoke plain HTTP".
bool IsPlainHttpOnTls(UINT32 uError);
// Sends the parameter record's answer for a client that spoke plain HTTP to the TLS port.
void SendPlainHttpNotice(int iSocket, const IHttpResponser::_HTTPS_SERVER_PARAM* pParam);

namespace HTTP_SERVER {

// Connection threads serving requests at once; each serves one connection at a time.
constexpr int kMaxConnections = 64;
// Connection threads serving one client address at once; its further requests wait their turn
// while other addresses are served (a freed thread goes to the address with the fewest in service).
constexpr int kAddressShare = kMaxConnections / 4;
// Complete requests of one address waiting for a connection thread.
constexpr int kMaxQueuedPerAddress = 512;
// A reply's send that makes no progress for this long ends its connection (in the reply writer,
// which holds no connection thread). (The environment variable ORBK_TEST_SEND_STALL_MS sets
// another value, for tests.)
constexpr int kSendStallMilliseconds = 5000;
// Replies still going out to slow clients in the reply writer, in all and from one address, so that
// clients that never read cannot pile up descriptors and buffers without end. Past either, a held
// reply is reset for the new one: the oldest of an address holding more than the new reply's, or
// else the address's own oldest (HeldReplies.h).
constexpr int kMaxWriterHeld = 4096;
constexpr int kMaxWriterHeldPerAddress = 2 * kAddressShare;
// Connections whose head is still arriving, in all and from one address; they hold no thread. When
// all are taken, the address holding most gives way to another (ListenerRoom.h).
constexpr int kMaxPendingHeads = 4096;
constexpr int kMaxPendingPerAddress = 512;
// Complete requests waiting for a free connection thread.
constexpr int kMaxQueued = 4096;
// Longest TLS handshake.
constexpr int kHandshakeMilliseconds = 5000;
// The largest request body any method takes: the listener reads bodies up to this size whole
// before a thread serves the request, and refuses a larger one at once.
constexpr size_t kMaxRequestBody = 1024 * 1024;

// LaunchServer's answer when HTTPS is on and the certificate or key cannot be used (it has printed
// why): an application's own code, which no system error number can be.
constexpr UINT32 kCertificateUnusable = 0x20000000u | ORBK_ERR_BAD_FORMAT;

// Listens on the parameter record's port until *pStop is raised (0) or an accept fails (0);
// the error number of a failed socket, option, bind or listen call; kCertificateUnusable. Event
// loops (one a core under TLS) on the calling thread and beside it accept, run TLS handshakes with the
// listener's one TLS context and read requests with their bodies; complete requests go to the
// connection threads (those the router answers from memory are served on the loop), and the rest
// of a reply the socket cannot take at once to the reply writer.
UINT32 LaunchServer(const IHttpResponser::_HTTPS_SERVER_PARAM* pParam, void* pContext, std::atomic<BOOL>* pStop,
                    std::atomic<BOOL>* pStopped);

// Connection threads busy with a request now.
int ActiveConnections();

// One connection thread: takes complete requests from the listener's queue and serves each one,
// one at a time, then waits for the next.
class CCommunicateThread : public CThread {
public:
    UINT32 ThreadRoutine(void* pParameter) override;
};

}  // namespace HTTP_SERVER
