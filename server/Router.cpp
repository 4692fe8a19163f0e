#include "Router.h"

#include <csetjmp>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "AddressPattern.h"
#include "ExceptionService.h"
#include "GetUpdate.h"
#include "HttpServer.h"
#include "MemoryFile.h"
#include "PageData.h"
#include "PageScript.h"
#include "RequestOrigin.h"
#include "ServerLog.h"
#include "ServerConfig.h"
#include "ServiceList.h"
#include "Session.h"

const char g_szFrameHeaders[] = "X-Frame-Options:DENY\r\nContent-Security-Policy:frame-ancestors 'none'\r\n";

namespace {

const char kRefusalPage[] =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\"><html><head><title>Orbisk : Access Denied!</title>"
    "</head><body><h1>You have no privilege to access this page.<br>Please contact system administrator to fix "
    "this problem.</h1></body></html>";

// The request headers the router uses, each looked up once.
struct _ROUTE_HEADERS {
    const char* AcceptEncoding = nullptr;
    const char* Cookie = nullptr;
    const char* Host = nullptr;
    const char* Origin = nullptr;
    const char* Referer = nullptr;

    explicit _ROUTE_HEADERS(CHttpParser* pRequest)
    {
        pRequest->FindHeader("Accept-Encoding", AcceptEncoding);
        pRequest->FindHeader("Cookie", Cookie);
        pRequest->FindHeader("Host", Host);
        pRequest->FindHeader("Origin", Origin);
        pRequest->FindHeader("Referer", Referer);
    }
};


bool StartsWithI(const char* pText, const char* pPrefix) { return strncasecmp(pText, pPrefix, strlen(pPrefix)) == 0; }

// One test for both the Content-Encoding the reply gets and the stored member it sends.
bool AcceptsGzip(const char* pAccept) { return pAccept && strcasestr(pAccept, "gzip"); }

// A Host value goes into Location headers and pages: only host-name characters, and not too long.
bool ValidHost(const char* pHost)
{
    size_t n = strlen(pHost);
    if (n > 255)
        return false;
    for (const char* p = pHost; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == ':' || c == '[' || c == ']' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// The storage page and its data: a page the browser kept would show them again after a log out.
const char kNoStore[] = "Cache-Control:no-store\r\n";

// The paths whose answer waits on something: the storage page brings the page data up to date
// before its body (the back end), the page data waits for that, and the relay for the update server.
const char kStoragePage[] = "/index.html";
const char kPageData[] = "/js/dynamic.js";
const char kRelay[] = "/server/";

void SendPlainStatus(IHttpResponser* pConnection, const char* pStatus)
{
    pConnection->RemoveHeader("Content-Encoding:gzip\r\n");
    pConnection->AddHeader("Connection:close\r\nContent-Type:text/plain\r\nContent-Length:0\r\n");
    pConnection->SendHeader(pStatus);
}

// 302 to the target path, with a short page; sent uncompressed so the length holds.
// The client's Host text never goes into the reply: the location is relative to wherever the
// browser reached this server.
void Redirect(IHttpResponser* pConnection, const char* pTarget)
{
    std::string url = pTarget;
    std::string page = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\"><html><head><title>302 Found</title>"
                       "</head><body><h1>Found</h1><p>The document has moved <a href=\"" +
                       url + "\">here</a></p></body></html>";
    pConnection->RemoveHeader("Content-Encoding:gzip\r\n");
    std::string header = "Content-Length:" + std::to_string(page.size()) +
                         "\r\nConnection:Close\r\nContent-Type:text/html\r\nLocation: " + url + "\r\n";
    pConnection->AddHeader(header.c_str());
    if (pConnection->SendHeader("HTTP/1.1 302 Found"))
        SERVER_ASSERT_FAIL();
    if (pConnection->SendData(page.data(), UINT32(page.size())))
        SERVER_ASSERT_FAIL();
    pConnection->SendData(nullptr, 0);
}

void SendPageData(IHttpResponser* pConnection, const char* pReferer, const char* pHost, bool bOwner,
                  _HTTP_SERVER_CONFIG* pConfig)
{
    const char* referer = pReferer;
    if (!bOwner || !pHost || !*pHost || !referer)
        return;
    // The index page of this very origin (scheme, host and port as the browser reached us), so a
    // page elsewhere whose address merely ends the same way gets nothing.
    std::string expected = std::string(pConnection->IsHttps() ? "https://" : "http://") + pHost + "/index.html";
    size_t n = expected.size();
    if (strncmp(referer, expected.c_str(), n) != 0 || (referer[n] != 0 && referer[n] != '?'))
        return;
    g_StorageLock.Acquire();
    size_t storage = 0, permission = 0;
    std::string line;
    if (g_pStorage && *g_pStorage) {
        storage = strlen(g_pStorage);
        g_szOperationPermission[sizeof(g_szOperationPermission) - 1] = 0;
        permission = strlen(g_szOperationPermission);
        std::shared_lock<std::shared_mutex> hold(g_ConfigLock);
        line = "scenario=" + ScriptString(pConfig->Scenario) + ";g_CurCharSet=" + ScriptString(pConfig->Language) + ";";
    }
    // The connection ends with the reply, as every connection does.
    pConnection->AddHeader(
        (std::string("Content-Type:") + HTTP_SERVER::GetType("js") + "\r\nConnection:close\r\n").c_str());
    AddReplyLength(pConnection, storage + permission + line.size());
    pConnection->AddHeader(kNoStore);
    if (pConnection->SendHeader("HTTP/1.1 200 OK"))
        SERVER_ASSERT_FAIL();
    if (storage) {
        pConnection->SendData(g_pStorage, UINT32(storage));
        pConnection->SendData(g_szOperationPermission, UINT32(permission));
        pConnection->SendData(line.data(), UINT32(line.size()));
    }
    pConnection->SendData(nullptr, 0);
    g_StorageLock.Release();
}

void SendStaticFile(IHttpResponser* pConnection, const char* pAccept, const char* pPath, const char* pExtension,
                    const char* pHost, const char* pReferer, IFileDevice* pFile, const char* pCookie,
                    _HTTP_SERVER_CONFIG* pConfig)
{
    const char* type = pExtension ? HTTP_SERVER::GetType(pExtension) : "text/plain";
    const char* keep = strcasecmp(pPath, "/index.html") == 0 ? kNoStore : "";
    int stored = AcceptsGzip(pAccept) ? 1 : 0;
    if (stored) {
        // The stored gzip member goes out as it is, behind a header block built here.
        pConnection->RemoveHeader("Content-Encoding:gzip\r\n");
        const char* server = nullptr;
        pConnection->FindHeader("Server", server);
        std::string block = std::string("HTTP/1.1 200 OK\r\nServer:") + (server ? server : "\r\n") +
                            ReplyDateLine() + "Content-Encoding:gzip\r\nContent-Type:" + type + "\r\nConnection:Close\r\n" + pCookie +
                            "Content-Length:" + std::to_string(SendFileLength(pFile, 1)) + "\r\n" + g_szFrameHeaders +
                            "\r\n";
        block.insert(block.size() - 2, keep);
        if (pConnection->SendData(block.data(), UINT32(block.size())))
            SERVER_ASSERT_FAIL();
    } else {
        std::string header = std::string("Content-Type:") + type + "\r\nConnection:Close\r\n";
        // The inflated length, where the file knows it.
        long long length = SendFileLength(pFile, 0);
        if (length >= 0)
            header += "Content-Length:" + std::to_string(length) + "\r\n";
        pConnection->AddHeader(header.c_str());
        if (*pCookie)
            pConnection->AddHeader(pCookie);
        if (*keep)
            pConnection->AddHeader(keep);
        if (pConnection->SendHeader("HTTP/1.1 200 OK"))
            SERVER_ASSERT_FAIL();
    }
    // The page that shows the storage brings its page data up to date before its body goes out.
    if (strcmp(pPath, kStoragePage) == 0)
        RefreshStorageSnapshot(pConfig);
    FilePreHandle(pPath, pHost, pReferer, pFile, pConnection, pConfig);
    SendFile(pConnection, pFile, stored);
}

}  // namespace

void AddReplyLength(IHttpResponser* pConnection, size_t uLength)
{
    const char* encoding = nullptr;
    if (pConnection->FindHeader("Content-Encoding", encoding))
        return;
    std::string line = "Content-Length:" + std::to_string(uLength) + "\r\n";
    pConnection->AddHeader(line.c_str());
}

INT32 ExceptionFilter(int, siginfo_t*, void*)
{
    puts("Exception occur");
    ShowStackFrame();
    return EXCEPTION_FILTER_RESUME;
}

BOOL IsReadableIPPattern(const CString16* pPattern)
{
    CHAR16 filter[13];
    return pPattern && BuildAddressFilter(pPattern->m_pData, filter) ? 1 : 0;
}

void FormatIPFilter(const CString16* pPattern, CString16& sFilter)
{
    CHAR16 filter[13];
    if (!pPattern || !BuildAddressFilter(pPattern->m_pData, filter)) {
        // Matches no address: no digit equals "x".
        for (int i = 0; i < 12; ++i)
            filter[i] = u'x';
    }
    sFilter = filter;
}

BOOL CheckIP(const CHAR16* pAddress, const CHAR16* pFilter) { return AddressMatchesFilter(pAddress, pFilter) ? 1 : 0; }

BOOL CheckIP(unsigned int uAddress, _HTTP_SERVER_CONFIG* pConfig)
{
    std::shared_lock<std::shared_mutex> hold(g_ConfigLock);
    return AddressAdmitted(uAddress, pConfig->EnableIPs, pConfig->RefuseIPs) ? 1 : 0;
}

int _DispatchRequest(IHttpResponser* pConnection, CHttpParser* pRequest, unsigned int uAddress, unsigned int,
                     void* pContext)
{
    _HTTP_SERVER_CONFIG* config = static_cast<_HTTP_SERVER_CONFIG*>(pContext);

    // Every reply of the router carries the framing refusal; the hand-built file header adds it too.
    pConnection->AddHeader(g_szFrameHeaders);

    // 1. Address filter.
    if (!CheckIP(uAddress, config)) {
        char header[128];
        snprintf(header, sizeof(header), "Connection:close\r\nContent-type:text/html\r\nContent-Length:%d\r\n",
                 int(sizeof(kRefusalPage) - 1));
        pConnection->AddHeader(header);
        pConnection->SendHeader("HTTP/1.1 403 forbidden");
        pConnection->SendData(kRefusalPage, UINT32(sizeof(kRefusalPage) - 1));
        return 0;
    }

    _ROUTE_HEADERS headers(pRequest);

    // 2. Compression of what follows.
    const char* accept = headers.AcceptEncoding;
    if (AcceptsGzip(accept))
        pConnection->AddHeader("Content-Encoding:gzip\r\n");

    // 4. Every POST is a method call; the method table applies the session rule. The cookie goes
    // along from any site's page, so a POST that a page of another origin sent runs nothing.
    const char* method = pRequest->GetPhrase1();
    if (strcmp(method, "POST") == 0) {
        if (!FromOwnOrigin(headers.Origin, headers.Referer, headers.Host, pConnection->IsHttps())) {
            SendPlainStatus(pConnection, "HTTP/1.1 403 Forbidden");
            return 0;
        }
        HandleRequest(pRequest, pConnection, config);
        return 0;
    }

    // 3. Session: does the request name the current session?
    UINT64 id = SessionIDFromCookie(headers.Cookie);
    char cookie[192] = "";
    bool owner = CheckSession(id, config, pConnection->IsHttps(), cookie, sizeof(cookie));

    // 5. Root is the login page.
    const char* path = pRequest->GetPhrase2();
    if (strcmp(path, "/") == 0)
        path = "/login.html";

    // 6. Page flag, extension and host. Letter case is ignored as the file lookup ignores it.
    const char* dot = strrchr(path, '.');
    const char* extension = dot ? dot + 1 : nullptr;
    bool page = extension && (strcasecmp(extension, "htm") == 0 || strcasecmp(extension, "html") == 0);
    const char* host = headers.Host;
    if (!host)
        host = "";
    if (!ValidHost(host)) {
        SendPlainStatus(pConnection, "HTTP/1.1 400 Bad Request");
        return 0;
    }

    // 7. "/server/" goes to the update-server relay, for the session's own browser only.
    if (strncmp(path, kRelay, strlen(kRelay)) == 0) {
        UINT32 relay = owner ? RequestServerFile(path + 7, pConnection, config) : UINT32(ORBK_ERR_ACCESS_DENIED);
        if (relay)
            SendPlainStatus(pConnection, relay == ORBK_ERR_ACCESS_DENIED       ? "HTTP/1.1 403 Forbidden"
                                         : relay == ORBK_ERR_INVALID_PARAMETER ? "HTTP/1.1 400 Bad Request"
                                         : relay == ORBK_ERR_NOT_FOUND         ? "HTTP/1.1 404 Not Found"
                                                                               : "HTTP/1.1 502 Bad Gateway");
        return 0;
    }

    // 8. Page data: the session's own page only.
    if (strcmp(path, kPageData) == 0) {
        SendPageData(pConnection, headers.Referer, host, owner, config);
        return 0;
    }

    // 9. Pages need the session, except the login and error pages.
    if (!(owner || !page || StartsWithI(path, "/login") || StartsWithI(path, "/error"))) {
        Redirect(pConnection, id == 0 ? "/login.html" : "/error.html");
        return 0;
    }

    // 10. Other files need a Referer; unknown paths go to the index page.
    const char* referer = headers.Referer;
    IFileDevice* file = nullptr;
    if ((!referer && !page) || !LookForFile(path, &file)) {
        Redirect(pConnection, "/index.html");
        return 0;
    }

    // 11. The file.
    SendStaticFile(pConnection, accept, path, extension, host, referer, file, cookie, config);
    delete file;
    return 0;
}

bool RouterReadsBody(CHttpParser* pRequest, unsigned int uAddress, bool bHttps, void* pContext)
{
    _HTTP_SERVER_CONFIG* config = static_cast<_HTTP_SERVER_CONFIG*>(pContext);
    if (!CheckIP(uAddress, config) || strcmp(pRequest->GetPhrase1(), "POST") != 0)
        return false;
    _ROUTE_HEADERS headers(pRequest);
    return FromOwnOrigin(headers.Origin, headers.Referer, headers.Host, bHttps) &&
           MethodReadsBody(pRequest, bHttps, config);
}

bool AnsweredFromMemory(std::string_view method, std::string_view path)
{
    // Every POST is a method call; a path not starting with "/" names no file.
    if ((method != "GET" && method != "HEAD") || path.empty() || path[0] != '/')
        return false;
    // Letter case and a query aside, whatever could reach a path that waits.
    std::string_view file = path.substr(0, path.find('?'));
    auto same = [file](std::string_view waits) {
        return file.size() == waits.size() && strncasecmp(file.data(), waits.data(), waits.size()) == 0;
    };
    return !same(kStoragePage) && !same(kPageData) &&
           !(file.size() >= strlen(kRelay) && strncasecmp(file.data(), kRelay, strlen(kRelay)) == 0);
}

int DispatchRequest(IHttpResponser* pConnection, CHttpParser* pRequest, unsigned int uAddress, unsigned int uPort,
                    void* pContext)
{
    _EXCEPTION_ENTRY entry{};
    entry.FilterRoutine = ExceptionFilter;
    if (sigsetjmp(entry.SectionHandler, 1) == 0) {
        RegisterExceptionHandler(&entry);
        _DispatchRequest(pConnection, pRequest, uAddress, uPort, pContext);
    } else {
        SERVER_UNHANDLED();
    }
    UnregisterExceptionHandler(&entry);
    return 0;
}
