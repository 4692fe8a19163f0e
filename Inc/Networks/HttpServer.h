// The server's transport: plain and TLS connections, the listener and the connection thread.
#pragma once

#include <atomic>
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
    const std::vector<std::string>& Headers() const { return m_Headers; }

protected:
    // Sends every byte, or fails: 0, or the error number.
    UINT32 SendAll(const void* pData, size_t uLength);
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
    UINT32 m_uSendFailure = 0;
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
    // SendCloseNotify for kCloseNotifyMilliseconds; 0.
    UINT32 CloseEx() override;
    static constexpr int kCloseNotifyMilliseconds = 1000;
};

// The reason part of a TLS error that means "the client spoke plain HTTP".
bool IsPlainHttpOnTls(UINT32 uError);
// Sends the parameter record's answer for a client that spoke plain HTTP to the TLS port.
void SendPlainHttpNotice(int iSocket, const IHttpResponser::_HTTPS_SERVER_PARAM* pParam);

namespace HTTP_SERVER {

// Connection threads serving requests at once; each serves one connection at a time.
constexpr int kMaxConnections = 64;
// Connection threads serving one client address at once; its further requests wait their turn
// while other addresses are served.
constexpr int kAddressShare = kMaxConnections / 4;
// Complete requests of one address waiting for a connection thread.
constexpr int kMaxQueuedPerAddress = 512;
// A reply's send that makes no progress for this long ends its connection. (The environment
// variable ORBK_TEST_SEND_STALL_MS sets another value, for tests.)
constexpr int kSendStallMilliseconds = 5000;
// Connections whose head is still arriving, in all and from one address; they hold no thread.
constexpr int kMaxPendingHeads = 4096;
constexpr int kMaxPendingPerAddress = 512;
// Complete requests waiting for a free connection thread.
constexpr int kMaxQueued = 4096;
// Longest TLS handshake.
constexpr int kHandshakeMilliseconds = 5000;

// LaunchServer's answer when HTTPS is on and the certificate or key cannot be used (it has printed
// why): an application's own code, which no system error number can be.
constexpr UINT32 kCertificateUnusable = 0x20000000u | ORBK_ERR_BAD_FORMAT;

// Listens on the parameter record's port until *pStop is raised (0) or an accept fails (0);
// the error number of a failed socket, option, bind or listen call; kCertificateUnusable. Event
// loops (one a core under TLS) on the calling thread and beside it accept, run TLS handshakes with the
// listener's one TLS context and read request heads; complete requests go to the connection
// threads.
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
