// The relay of "/server/" files from the update server to the session's browser.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <sys/socket.h>

#include "GetUpdate.h"
#include "HttpServer.h"
#include "MemoryFile.h"
#include "Monitor.h"
#include "PreHeader.h"
#include "Router.h"
#include "ServerLog.h"

namespace {

// A path that goes into a request line as it is: printable, no blanks, with an extension.
const char* RelayExtension(const char* pPath)
{
    if (!pPath || pPath[0] != '/')
        return nullptr;
    size_t length = strlen(pPath);
    if (length > UpdateLimits::kMaxRelayPath)
        return nullptr;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(pPath[i]);
        if (c <= ' ' || c == 0x7F)
            return nullptr;
    }
    const char* dot = strrchr(pPath, '.');
    const char* slash = strrchr(pPath, '/');
    if (!dot || dot < slash || !dot[1])
        return nullptr;
    return dot + 1;
}

// The head as the browser gets it: the update server's cookies are not this server's, and its
// pages, shown on this server's origin, run nothing, are read as the type they are sent as and
// stay out of frames. The update server's own lines of those names go. The connection ends with
// the reply whatever the update server said of its own, and a reply that names no type gets the
// one of its extension.
std::string RelayedHead(const std::string& head, const char* pExtension)
{
    static const char* const kDropped[] = {
        "Set-Cookie", "Set-Cookie2", "Content-Security-Policy", "X-Content-Type-Options", "X-Frame-Options",
        "Connection", "Keep-Alive"};
    std::string out;
    bool typed = false, dated = false;
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        end = end == std::string::npos ? head.size() : end + 2;
        std::string line = head.substr(at, end - at);
        size_t colon = line.find(':');
        std::string name = colon == std::string::npos ? "" : line.substr(0, colon);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        bool dropped = false;
        for (const char* each : kDropped)
            dropped = dropped || strcasecmp(name.c_str(), each) == 0;
        typed = typed || strcasecmp(name.c_str(), "Content-Type") == 0;
        dated = dated || strcasecmp(name.c_str(), "Date") == 0;
        if (!dropped)
            out += line;
        at = end;
    }
    if (!typed)
        out += std::string("Content-Type:") + HTTP_SERVER::GetType(pExtension) + "\r\n";
    // A reply passed on without its date gets the time it was received.
    if (!dated)
        out += ReplyDateLine();
    return out + "Connection:close\r\nContent-Security-Policy:sandbox\r\nX-Content-Type-Options:nosniff\r\n" +
           g_szFrameHeaders;
}

// The update server has closed its side (a TLS record that brought no data is no end).
bool PeerClosed(IHttpResponser* pUpstream)
{
    int s = pUpstream->GetSocket();
    if (s < 0)
        return true;
    char probe;
    ssize_t n = recv(s, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Up to iSize bytes, waiting at most 30 idle seconds: the count, 0 at the end, -1 on an error.
int ReadUpstream(IHttpResponser* pUpstream, char* pBuffer, int iSize)
{
    for (int idle = 0; idle < UpdateLimits::kRelayIdleSeconds; ++idle) {
        bool readable = pUpstream->WaitReadable(1000);
        int count = 0;
        if (pUpstream->ReadResult(pBuffer, iSize, count)) {
            SERVER_ASSERT_FAIL();
            return -1;
        }
        if (count > 0)
            return count;
        if (readable && PeerClosed(pUpstream))
            return 0;
    }
    return 0;
}

}  // namespace

UINT32 RequestServerFile(const char* pPath, IHttpResponser* pConnection, _HTTP_SERVER_CONFIG* pConfig)
{
    const char* extension = RelayExtension(pPath);
    if (!extension)
        return ORBK_ERR_INVALID_PARAMETER;
    std::string host;
    if (pConfig->ServerPath.m_pData) {
        CWide2Show narrow(pConfig->ServerPath.m_pData);
        host = static_cast<char*>(narrow);
    }
    IHttpResponser* upstream = nullptr;
    UINT32 result = ConnectUpdateServer(pConfig, host, pConfig->ServerPort, pConfig->ServerHttps, upstream);
    if (result)
        return result;
    std::unique_ptr<IHttpResponser> owner(upstream);

    char line[4096];
    snprintf(line, sizeof(line), "Accept:text/html,%s\r\nConnection:close\r\n", HTTP_SERVER::GetType(extension));
    upstream->AddHeader(line);
    if (snprintf(line, sizeof(line), "GET %s HTTP/1.1", pPath) >= int(sizeof(line)))
        return ORBK_ERR_INVALID_PARAMETER;
    result = upstream->SendHeader(line);
    if (result) {
        SERVER_UNHANDLED();
        return result;
    }

    // The head first, to leave its cookies out; then every byte as it comes.
    std::string head;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    while ((headEnd = head.find("\r\n\r\n")) == std::string::npos) {
        if (head.size() > UpdateLimits::kMaxRelayHead)
            return ORBK_ERR_BAD_FORMAT;
        int count = ReadUpstream(upstream, buffer, int(sizeof(buffer) - 1));
        if (count <= 0)
            return ORBK_ERR_MORE_DATA;
        head.append(buffer, size_t(count));
    }
    std::string rest = head.substr(headEnd + 4);
    std::string out = RelayedHead(head.substr(0, headEnd + 2), extension) + "\r\n" + rest;

    // The relayed bytes go out as they came.
    pConnection->RemoveHeader("Content-Encoding:gzip\r\n");
    UINT64 relayed = 0;
    for (;;) {
        if (!out.empty()) {
            if (pConnection->SendData(out.data(), UINT32(out.size()))) {
                SERVER_ASSERT_FAIL();
                break;
            }
            relayed += out.size();
        }
        if (relayed > UpdateLimits::kMaxRelay)
            break;
        int count = ReadUpstream(upstream, buffer, int(sizeof(buffer)));
        if (count <= 0)
            break;
        out.assign(buffer, size_t(count));
    }
    if (pConnection->SendData(nullptr, 0))
        SERVER_ASSERT_FAIL();
    return 0;
}
