/*
 * Decides whether a request's Origin header, or failing that its Referer, names the same scheme,
 * host and port as this connection and its Host header. FromOwnOrigin reads the Host header with
 * ReadAuthority and the named URL with ReadUrlOrigin. ReadUrlOrigin checks the scheme and hands
 * the authority part to ReadAuthority. Both fill an _ORIGIN, and the two lower-cased hosts and
 * numeric ports are then compared.
 */
#include "RequestOrigin.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

struct _ORIGIN {
    std::string Host;  // lower case; an IPv6 address keeps its brackets
    unsigned Port = 0;
};

// "host[:port]" as a Host header or a URL's authority writes it.
bool ReadAuthority(std::string_view text, unsigned uDefaultPort, _ORIGIN& origin)
{
    size_t hostEnd;
    // A bracketed IPv6 host runs through its ']', so the colons inside it are not taken as the
    // port separator.
    if (!text.empty() && text[0] == '[') {
        hostEnd = text.find(']');
        if (hostEnd == std::string_view::npos)
            return false;
        ++hostEnd;
    } else {
        hostEnd = text.find(':');
        if (hostEnd == std::string_view::npos)
            hostEnd = text.size();
    }
    if (hostEnd == 0)
        return false;
    origin.Host.clear();
    for (char c : text.substr(0, hostEnd)) {
        // Host-name and address characters only: no user part, path or blank.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_' || c == '[' || c == ']' || c == ':';
        if (!ok)
            return false;
        // Lower-casing makes "Example.COM" and "example.com" compare equal.
        origin.Host += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    std::string_view port = text.substr(hostEnd);
    // With no port the scheme's port is used, so "host" and "host:443" are the same origin over
    // https.
    if (port.empty()) {
        origin.Port = uDefaultPort;
        return true;
    }
    // A colon and one to five digits: ":8080" gives 8080, while ":" or ":123456" fail here.
    if (port.size() < 2 || port.size() > 6 || port[0] != ':')
        return false;
    unsigned value = 0;
    for (char c : port.substr(1)) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    origin.Port = value;
    return true;
}

// The origin of "scheme://authority" followed by nothing (Origin) or by a path (Referer).
bool ReadUrlOrigin(const char* pUrl, bool bPathAllowed, const char* pScheme, unsigned uDefaultPort, _ORIGIN& origin)
{
    std::string_view url(pUrl);
    std::string_view prefix = pScheme;
    // The URL's scheme letters are lower-cased before the compare, so pScheme is expected in lower
    // case.
    if (url.size() < prefix.size() + 3 || url.substr(prefix.size(), 3) != "://")
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != prefix[i])
            return false;
    }
    std::string_view rest = url.substr(prefix.size() + 3);
    size_t end = rest.find_first_of("/?#");
    // An Origin value may carry nothing after the authority; a Referer may carry a path, query or
    // fragment.
    if (end != std::string_view::npos && !bPathAllowed)
        return false;
    return ReadAuthority(rest.substr(0, end), uDefaultPort, origin);
}

}  // namespace

bool FromOwnOrigin(const char* pOrigin, const char* pReferer, const char* pHost, bool bHttps)
{
    const char* named = pOrigin ? pOrigin : pReferer;
    if (!named)
        return true;
    const char* scheme = bHttps ? "https" : "http";
    unsigned defaultPort = bHttps ? 443 : 80;
    _ORIGIN own, theirs;
    if (!pHost || !ReadAuthority(pHost, defaultPort, own))
        return false;
    // A path is allowed only when the value came from Referer.
    if (!ReadUrlOrigin(named, pOrigin == nullptr, scheme, defaultPort, theirs))
        return false;
    return own.Host == theirs.Host && own.Port == theirs.Port;
}
