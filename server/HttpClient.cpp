/*
 * Opens outgoing HTTP and HTTPS connections, and for HTTPS it tries several protocol settings at
 * once and keeps the best one that connects. CreateHttpClient builds a CHttpResponser or a
 * CHttpsResponser, sets its host (which also adds a host header) and calls Connect. The HTTPS
 * Connect opens the TCP socket through the plain Connect, then runs an OpenSSL handshake that
 * checks the server certificate against the host name or address. QueryCompatibleHttpClients runs
 * one CHttpsConnector thread per _CONNECTOR_ITEM, and each thread writes its connection and error
 * back into its own item. CreateCompatibleHttpClient then chooses among those items.
 */
#include "HttpClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpServer.h"
#include "ServerLog.h"

namespace {

// True when the name is a dotted IPv4 or textual IPv6 address. Such a certificate is then checked
// by IP address, and no SNI name is sent.
bool IsAddressLiteral(const std::string& host)
{
    in_addr a4{};
    in6_addr a6{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The probes, in the order they are listed; kept in the order TLS 1.2, TLS 1.1, TLS 1, flexible.
const IHttpResponser::TRANSFER_PROTOCOL kProbes[4] = {IHttpResponser::SSL2_3, IHttpResponser::TLS_1,
                                                      IHttpResponser::TLS_1_1, IHttpResponser::TLS_1_2};

}  // namespace

// Stores the name for certificate checks and adds a "host:" header line, cut to fit 512 bytes. A
// zero address only raises the assertion and is still stored, and Connect refuses it later.
int CHttpResponser::SetHost(const char* pHostName, UINT32 uAddress, UINT16 uPort)
{
    m_HostName = pHostName ? pHostName : "";
    char line[512];
    snprintf(line, sizeof(line), "host:%s\r\n", m_HostName.c_str());
    AddHeader(line);
    if (!uAddress)
        SERVER_ASSERT_FAIL();
    SetHost(uAddress, uPort);
    return 1;
}

// The protocol argument is ignored for plain HTTP. It returns 0 on success, or the errno of
// socket() or connect().
UINT32 CHttpResponser::Connect(TRANSFER_PROTOCOL)
{
    // Close first, so that calling Connect again replaces any earlier socket instead of leaking
    // it.
    Close();
    // An unresolved address would reach this machine itself (0.0.0.0).
    if (!m_uHostAddress) {
        SERVER_ASSERT_FAIL();
        return ORBK_ERR_HOST_NOT_RESOLVED;
    }
    // SOCK_CLOEXEC keeps the descriptor out of any child process started with exec.
    m_iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_iSocket < 0)
        return UINT32(errno);
    // Applies the stored timeout in seconds to both receive and send on the new socket.
    SetTimeout(m_iTimeout);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = m_uHostAddress;
    peer.sin_port = htons(m_uHostPort);
    int r;
    do {
        r = connect(m_iSocket, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        UINT32 e = UINT32(errno);
        Close();
        return e;
    }
    return 0;
}

// Accepts SSL2_3, which allows any version from TLS 1.2 up, and TLS_1_2, which pins exactly 1.2.
// Any error is an OpenSSL error code when the queue holds one, otherwise a server code.
UINT32 CHttpsResponser::Connect(TRANSFER_PROTOCOL eProtocol)
{
    // TLS before 1.2 is not spoken; a name is needed to check the certificate against.
    if (eProtocol != SSL2_3 && eProtocol != TLS_1_2)
        return ORBK_ERR_NOT_SUPPORTED;
    if (m_HostName.empty())
        return ORBK_ERR_INVALID_PARAMETER;
    FreeTls();
    UINT32 result = CHttpResponser::Connect(eProtocol);
    if (result)
        return result;
    ERR_clear_error();
    // The generic client method negotiates the version, and the min/max calls below narrow it.
    m_pContext = SSL_CTX_new(TLS_client_method());
    if (!m_pContext)
        return UINT32(ERR_get_error()) ?: ORBK_ERR_INTERNAL;
    SSL_CTX_set_min_proto_version(m_pContext, TLS1_2_VERSION);
    if (eProtocol == TLS_1_2)
        SSL_CTX_set_max_proto_version(m_pContext, TLS1_2_VERSION);
    // SSL_VERIFY_PEER with the system trust store makes the handshake fail on an untrusted or
    // mismatched certificate.
    SSL_CTX_set_verify(m_pContext, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(m_pContext) != 1)
        return UINT32(ERR_get_error()) ?: ORBK_ERR_INTERNAL;
    m_pSSL = SSL_new(m_pContext);
    if (!m_pSSL || SSL_set_fd(m_pSSL, m_iSocket) != 1)
        return UINT32(ERR_get_error()) ?: ORBK_ERR_INTERNAL;
    // An address literal is matched against the certificate's IP entries. A name is matched
    // against its DNS entries and also sent as SNI. NO_PARTIAL_WILDCARDS makes "w*.x" style
    // patterns fail to match.
    bool literal = IsAddressLiteral(m_HostName);
    X509_VERIFY_PARAM* param = SSL_get0_param(m_pSSL);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (literal ? X509_VERIFY_PARAM_set1_ip_asc(param, m_HostName.c_str()) != 1
                : (SSL_set1_host(m_pSSL, m_HostName.c_str()) != 1 ||
                   SSL_set_tlsext_host_name(m_pSSL, m_HostName.c_str()) != 1))
        return UINT32(ERR_get_error()) ?: ORBK_ERR_INVALID_PARAMETER;
    // Blocking handshake, bounded by the socket timeouts set in the plain Connect.
    int r = SSL_connect(m_pSSL);
    if (r != 1) {
        UINT32 e = UINT32(ERR_get_error());
        // An empty error queue with a failed verify result is reported as ORBK_ERR_ACCESS_DENIED,
        // and any other silent failure as ECONNRESET.
        if (!e)
            e = SSL_get_verify_result(m_pSSL) != X509_V_OK ? UINT32(ORBK_ERR_ACCESS_DENIED) : UINT32(ECONNRESET);
        ERR_clear_error();
        FreeTls();
        CHttpResponser::Close();
        return e;
    }
    return 0;
}

CHttpsConnector::CHttpsConnector(const char* pHostName, UINT32 uAddress, UINT16 uPort, UINT32 uTimeout,
                                 const char* pHeader, _CONNECTOR_ITEM* pItem)
    : m_HostName(pHostName ? pHostName : ""), m_uAddress(uAddress), m_uPort(uPort), m_uTimeout(uTimeout),
      m_Header(pHeader ? pHeader : ""), m_pItem(pItem)
{
}

// Runs on the probe's own thread. Done is stored last, so a reader that sees Done also sees
// Responser and ErrorCode.
UINT32 CHttpsConnector::ThreadRoutine(void*)
{
    IHttpResponser* connection = nullptr;
    UINT32 result = CreateHttpClient(connection, m_HostName.c_str(), m_uAddress, m_uPort, TRUE, m_pItem->Protocol,
                                     m_uTimeout, m_Header.c_str());
    // On failure CreateHttpClient has already deleted the connection, so only a successful one is
    // handed to the item.
    m_pItem->Responser = result ? nullptr : connection;
    m_pItem->ErrorCode = result;
    m_pItem->Done.store(TRUE);
    return result;
}

// On success *pOut owns a connected object that the caller must delete. On failure pOut stays null
// and the error from Connect is returned.
UINT32 CreateHttpClient(IHttpResponser*& pOut, const char* pHostName, UINT32 uAddress, UINT16 uPort, BOOL bHttps,
                        IHttpResponser::TRANSFER_PROTOCOL eProtocol, UINT32 uTimeout, const char* pHeader)
{
    pOut = nullptr;
    CHttpResponser* connection =
        bHttps ? new CHttpsResponser(-1, int(uTimeout), pHeader) : new CHttpResponser(-1, int(uTimeout), pHeader);
    if (!connection)
        return ORBK_ERR_NO_MEMORY;
    connection->SetHost(pHostName, uAddress, uPort);
    UINT32 result = connection->Connect(eProtocol);
    if (result) {
        delete connection;
        return result;
    }
    pOut = connection;
    return 0;
}

// Resets every item, then connects once per item using each item's Protocol. For HTTPS it returns
// 0 after every probe has finished, and the results are read from the items themselves.
UINT32 QueryCompatibleHttpClients(_CONNECTOR_ITEM* pItems, int iCount, const char* pHostName, UINT32 uAddress,
                                  UINT16 uPort, BOOL bHttps, UINT32 uTimeout, const char* pHeader)
{
    for (int i = 0; i < iCount; ++i) {
        pItems[i].Responser = nullptr;
        pItems[i].ErrorCode = 0;
        pItems[i].Done.store(FALSE);
    }
    // Plain HTTP has no protocol choice, so only item 0 is tried, on this thread.
    if (!bHttps) {
        if (iCount <= 0)
            return ORBK_ERR_INVALID_PARAMETER;
        pItems[0].ErrorCode = CreateHttpClient(pItems[0].Responser, pHostName, uAddress, uPort, FALSE,
                                               pItems[0].Protocol, uTimeout, pHeader);
        pItems[0].Done.store(TRUE);
        return pItems[0].ErrorCode;
    }
    // The unique_ptrs keep each connector alive until its thread has been joined below and this
    // function returns.
    std::vector<std::unique_ptr<CHttpsConnector>> probes;
    for (int i = 0; i < iCount; ++i) {
        auto probe = std::make_unique<CHttpsConnector>(pHostName, uAddress, uPort, uTimeout, pHeader, &pItems[i]);
        // A probe that cannot start is finished at once with ORBK_ERR_INTERNAL, so every item ends
        // with Done set.
        if (probe->Launch(nullptr) == THREAD_RUNNING) {
            probes.push_back(std::move(probe));
        } else {
            pItems[i].ErrorCode = ORBK_ERR_INTERNAL;
            pItems[i].Done.store(TRUE);
        }
    }
    // Each probe ends by its connect and handshake, which the socket time-outs bound.
    for (auto& probe : probes) {
        unsigned int code = 0;
        while (!probe->Wait(1000, &code)) {
        }
    }
    // The per-item errors stay in pItems and are not reported here.
    return 0;
}

// Probes all four entries of kProbes with a 5 second timeout. Index 0 is SSL2_3, 1 is TLS_1, 2 is
// TLS_1_1 and 3 is TLS_1_2. The HTTPS Connect rejects TLS_1 and TLS_1_1 with
// ORBK_ERR_NOT_SUPPORTED, so only items 0 and 3 can succeed.
UINT32 CreateCompatibleHttpClient(IHttpResponser*& pOut, IHttpResponser::TRANSFER_PROTOCOL* pProtocol,
                                  const char* pHostName, UINT32 uAddress, UINT16 uPort, BOOL bHttps)
{
    pOut = nullptr;
    _CONNECTOR_ITEM items[4];
    for (int i = 0; i < 4; ++i)
        items[i].Protocol = kProbes[i];
    UINT32 result =
        QueryCompatibleHttpClients(items, 4, pHostName, uAddress, uPort, bHttps, 5, HTTP_CLIENT_IDENTIFICATION);
    if (result)
        return result;
    int kept = -1;
    // Scans from the highest index down. When both the pinned TLS 1.2 probe and the flexible one
    // connect, kept is 3 and *pProtocol becomes TLS_1_2.
    for (int i = 3; i >= 0 && kept < 0; --i)
        if (items[i].Done.load() && items[i].ErrorCode == 0 && items[i].Responser)
            kept = i;
    for (int i = 0; i < 4; ++i)
        if (i != kept)
            delete items[i].Responser;
    // With no success, the error of the flexible probe (item 0) is returned. In the plain HTTP
    // case that is the only item tried.
    if (kept < 0)
        return items[0].ErrorCode ? items[0].ErrorCode : UINT32(ORBK_ERR_INTERNAL);
    pOut = items[kept].Responser;
    if (pProtocol)
        *pProtocol = items[kept].Protocol;
    return 0;
}
