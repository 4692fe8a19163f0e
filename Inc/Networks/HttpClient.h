// The server as an HTTP/HTTPS client of the update server: connections made with the same classes
// as the server side, and a probe that tries several TLS methods at once and keeps the most
// specific one that worked. TLS connections verify the peer's certificate against the system's
// trust store (OpenSSL's default paths, which honour SSL_CERT_FILE) and its host name, and send
// the name as SNI. The source is server/HttpClient.cpp.
#pragma once

#include <atomic>
#include <string>

#include "HttpResponser.h"
#include "Thread.h"
#include "Types.h"

// Every client connection carries this as its first header line.
#define HTTP_CLIENT_IDENTIFICATION "User-Agent:Dravik Standard Http/Https Client MKIII\r\n"

// One probe: its TLS method, the connection it made (or null) and its result.
struct _CONNECTOR_ITEM {
    IHttpResponser::TRANSFER_PROTOCOL Protocol;
    IHttpResponser* Responser;
    UINT32 ErrorCode;
    std::atomic<BOOL> Done;
};

// The thread of one probe; the prober owns and joins it.
class CHttpsConnector : public CThread {
public:
    CHttpsConnector(const char* pHostName, UINT32 uAddress, UINT16 uPort, UINT32 uTimeout, const char* pHeader,
                    _CONNECTOR_ITEM* pItem);
    UINT32 ThreadRoutine(void* pParameter) override;

private:
    std::string m_HostName;
    UINT32 m_uAddress;
    UINT16 m_uPort;
    UINT32 m_uTimeout;
    std::string m_Header;
    _CONNECTOR_ITEM* m_pItem;
};

// A connected client: 0 with the connection in pOut, or the error (nothing in pOut). An address of
// 0 (unresolved) answers 8524 without connecting. TLS methods older than TLS 1.2 answer 50.
UINT32 CreateHttpClient(IHttpResponser*& pOut, const char* pHostName, UINT32 uAddress, UINT16 uPort, BOOL bHttps,
                        IHttpResponser::TRANSFER_PROTOCOL eProtocol, UINT32 uTimeout, const char* pHeader);

// Runs one probe per item (HTTPS) or one plain connection into the first item: 0, or with HTTPS
// off the plain connection's result. Every probe thread has ended when it returns.
UINT32 QueryCompatibleHttpClients(_CONNECTOR_ITEM* pItems, int iCount, const char* pHostName, UINT32 uAddress,
                                  UINT16 uPort, BOOL bHttps, UINT32 uTimeout, const char* pHeader);

// The connection of the most specific TLS method that worked (TLS 1.2, then the version-flexible
// method), or with HTTPS off a plain one: 0 with the connection and its protocol, or the error of
// the version-flexible probe.
UINT32 CreateCompatibleHttpClient(IHttpResponser*& pOut, IHttpResponser::TRANSFER_PROTOCOL* pProtocol,
                                  const char* pHostName, UINT32 uAddress, UINT16 uPort, BOOL bHttps);
