/*
 * Keeps at most one login session in g_pSession, guarded by g_SessionLock together with the time
 * it was last used. LoginDispatcher reads a form body and checks the name and password against the
 * configured users. On a match it replaces any existing session with one holding a random ID and
 * sends that ID as a cookie. Later requests pass the cookie's hex ID to CheckSession, which first
 * ends a session left idle longer than SessionPeriod and then renews a matching one. Logout,
 * EndSession and EndSessionsOf delete the session under the same lock, and SetSessionClock can
 * swap the clock that idle time is measured on.
 */
#include "Session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <sys/random.h>
#include <vector>

#include "LoginGuard.h"
#include "PasswordHash.h"
#include "Serializer2PageData.h"
#include "ServerLog.h"
#include "RequestReader.h"
#include "ServerConfig.h"

PSESSION g_pSession = nullptr;
CSpinLock g_SessionLock;

namespace {

// When the session was last used by its owner (steady clock, seconds); guarded by g_SessionLock.
long long s_llRenewed = 0;

// A steady clock, so changing the wall clock neither shortens nor stretches a session.
long long SteadySeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// Atomic, so SetSessionClock can swap the clock while request threads read it; SetSessionClock
// turns a null argument back into SteadySeconds.
std::atomic<SessionClock> s_pfnClock{SteadySeconds};

long long NowSeconds() { return s_pfnClock.load()(); }

// Under g_SessionLock: ends the session when its period ran out.
void ExpireLocked(const _HTTP_SERVER_CONFIG* pConfig)
{
    // The test is strictly greater than: with a period of 600, a session renewed at 1000 still
    // matches at 1600 and is ended at 1601.
    if (g_pSession && NowSeconds() - s_llRenewed > (long long)pConfig->SessionPeriod) {
        delete g_pSession;
        g_pSession = nullptr;
    }
}

}  // namespace

UINT64 GetRequestSessionID(CHttpParser* pRequest)
{
    const char* cookie = nullptr;
    if (!pRequest || !pRequest->FindHeader("Cookie", cookie))
        return 0;
    return SessionIDFromCookie(cookie);
}

UINT64 SessionIDFromCookie(const char* pCookie)
{
    if (!pCookie)
        return 0;
    // Takes the first occurrence of the marker anywhere in the header value, and the 9 skipped
    // below is its length.
    const char* start = strstr(pCookie, "session='");
    if (!start)
        return 0;
    start += 9;
    const char* end = strchr(start, '\'');
    if (!end)
        return 0;
    UINT64 value = 0;
    // Hex digits are folded in until the closing quote or the first non-hex character, so
    // session='1aG2' gives 0x1a = 26. More than 16 digits shift the leading ones out of the 64
    // bits.
    for (const char* p = start; p < end; ++p) {
        int v = (*p >= '0' && *p <= '9')   ? *p - '0'
                : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10
                : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10
                                           : -1;
        if (v < 0)
            break;
        value = (value << 4) | UINT64(v);
    }
    return value;
}

void FormatSessionCookie(char* pBuffer, size_t uSize, UINT64 uID, UINT32 uPeriod, bool bHttps)
{
    // Path=/: a cookie set or renewed by a reply under /js or /css must be the one every page sends.
    snprintf(pBuffer, uSize, "Set-cookie:session='%016llx';Max-Age=%d;Path=/;HttpOnly;SameSite=Strict%s\r\n",
             (unsigned long long)uID, int(uPeriod), bHttps ? ";Secure" : "");
}

void FormatEndCookie(char* pBuffer, size_t uSize, bool bHttps)
{
    snprintf(pBuffer, uSize, "Set-cookie:session='';Max-Age=-1;Path=/;HttpOnly;SameSite=Strict%s\r\n",
             bHttps ? ";Secure" : "");
}

bool CheckSession(UINT64 uID, const _HTTP_SERVER_CONFIG* pConfig, bool bHttps, char* pCookie, size_t uCookieSize)
{
    // 0 stands for no cookie, and NewSessionID never returns 0, so it can never match a session.
    if (uID == 0)
        return false;
    bool match = false;
    g_SessionLock.Acquire();
    // Expiry runs before the compare, so a session that has run out cannot be revived by its own
    // cookie.
    ExpireLocked(pConfig);
    if (g_pSession && g_pSession->ID == uID) {
        match = true;
        s_llRenewed = NowSeconds();
        if (pCookie)
            FormatSessionCookie(pCookie, uCookieSize, uID, pConfig->SessionPeriod, bHttps);
    }
    g_SessionLock.Release();
    return match;
}

UINT64 NewSessionID()
{
    UINT64 id = 0;
    // A short read or an error (-1) resets id and retries, as does a random value of 0, so the
    // loop ends only with 8 random bytes that are not all zero.
    while (id == 0) {
        ssize_t n = getrandom(&id, sizeof(id), 0);
        if (n != ssize_t(sizeof(id)))
            id = 0;
    }
    return id;
}

SessionClock SetSessionClock(SessionClock pfnClock) { return s_pfnClock.exchange(pfnClock ? pfnClock : SteadySeconds); }

void EndSession()
{
    g_SessionLock.Acquire();
    delete g_pSession;
    g_pSession = nullptr;
    g_SessionLock.Release();
}

void EndSessionsOf(const CString16& sName)
{
    g_SessionLock.Acquire();
    if (g_pSession && g_pSession->LogUser.Name == sName) {
        delete g_pSession;
        g_pSession = nullptr;
    }
    g_SessionLock.Release();
}

void ParseSymbolString(char* pText)
{
    if (!pText)
        return;
    char* out = pText;
    // Decoding happens in place. out never passes p, because each escape reads three characters
    // and writes one, so "a%41%zz" becomes "aA%zz".
    for (char* p = pText; *p;) {
        if (*p != '%') {
            *out++ = *p++;
            continue;
        }
        if (!p[1] || !p[2])
            break;  // an escape cut short ends the text
        auto hex = [](char c) {
            return (c >= '0' && c <= '9')   ? c - '0'
                   : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                   : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                            : -1;
        };
        int high = hex(p[1]), low = hex(p[2]);
        if (high < 0 || low < 0) {
            // Not an escape: kept as written.
            *out++ = *p++;
            continue;
        }
        *out++ = char(high * 16 + low);
        p += 3;
    }
    *out = 0;
}

bool FormField(const char* pBody, const char* pName, std::string& sValue)
{
    bool found = false;
    size_t n = strlen(pName);
    // Every field is scanned and a later match overwrites an earlier one, so the last match wins.
    // The test is a prefix compare, so "id" also matches "idx=5" and yields "5".
    for (const char* p = pBody;;) {
        const char* amp = strchr(p, '&');
        std::string field(p, amp ? size_t(amp - p) : strlen(p));
        if (field.compare(0, n, pName) == 0) {
            // The one character after the name, normally '=', is skipped; a bare "id" or "id="
            // gives an empty value.
            sValue = field.size() > n + 1 ? field.substr(n + 1) : "";
            found = true;
        }
        if (!amp)
            break;
        p = amp + 1;
    }
    ParseSymbolString(sValue.data());
    // ParseSymbolString shortens the text with a NUL, and the string is cut to match.
    sValue.resize(strlen(sValue.c_str()));
    return found;
}

UINT32 LoginDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                       int iStatusRoom, _HTTP_SERVER_CONFIG* pConfig)
{
    std::vector<char> body;
    // A nonzero result means the body did not arrive whole, which later keeps the login from being
    // tried.
    UINT32 bodyResult = ReadRequestBody(pRequest, pConnection, 128, body);

    std::string name, password;
    bool haveName = FormField(body.data(), "id", name);
    bool havePassword = FormField(body.data(), "pass", password);
    if (!haveName || !havePassword)
        SERVER_UNHANDLED();

    pConnection->AddHeader("Content-Type:json\r\n");
    snprintf(pStatus, size_t(iStatusRoom), " 200 OK");

    _LOGIN reply;
    reply.ErrorCode = ORBK_ERR_NO_SESSION;
    UINT32 address = PeerAddress(pConnection->GetSocket());
    // The wait is in milliseconds: 1500 becomes "Retry-After:2" through the round-up below.
    long long wait = LoginWaitLeft(address);
    // A body that did not arrive whole, or lacks a field, never logs anyone in. A login that finds
    // every hash slot taken, or its address's one, is not tried either: the client waits a moment.
    bool tried = wait == 0 && bodyResult == 0 && haveName && havePassword;
    std::optional<CLoginHashSlot> slot;
    // The slot is held until the function returns, which covers the slow password check.
    if (tried)
        slot.emplace(address);
    if (tried && !slot->Held()) {
        tried = false;
        wait = kLoginBusySeconds * 1000;
        for (const char16_t* t = u"busy"; *t; ++t)
            reply.Target.push_back(*t);
    }
    if (wait > 0) {
        // Too many failures from this address of late, or too many logins at once.
        char retry[64];
        snprintf(retry, sizeof(retry), "Retry-After:%lld\r\n", (wait + 999) / 1000);
        pConnection->AddHeader(retry);
    } else if (tried) {
        CString16 name16;
        // A name that fails UTF-8 conversion is taken byte for byte, and an empty result becomes
        // u"" so the compare below always has data.
        if (!name16.FromUTF8(name.c_str()) && !name.empty())
            name16 = name.c_str();
        if (!name16.m_pData)
            name16 = u"";
        _USER found;
        bool known = false;
        {
            // Shared lock while the user is copied, so a concurrent password change is never seen
            // half written.
            std::shared_lock<std::shared_mutex> hold(g_ConfigLock);
            for (const _USER& user : pConfig->Users) {
                if (user.Name == name16) {
                    found = user;
                    known = true;
                    break;
                }
            }
        }
        // One slow hash whether the name is known or not, so the time tells neither.
        bool match = VerifyPassword(password.c_str(), known ? found.PasswordMD5.m_pData : nullptr);
        if (known && match) {
            char cookie[192];
            g_SessionLock.Acquire();
            // A successful login replaces any earlier session, ending it for whichever client held
            // it.
            delete g_pSession;
            g_pSession = new _SESSION;
            g_pSession->ID = NewSessionID();
            g_pSession->LogUser = found;
            s_llRenewed = NowSeconds();
            FormatSessionCookie(cookie, sizeof(cookie), g_pSession->ID, pConfig->SessionPeriod,
                                pConnection->IsHttps());
            g_SessionLock.Release();
            pConnection->AddHeader(cookie);
            reply.ErrorCode = 0;
            for (const char16_t* t = u"/index.html"; *t; ++t)
                reply.Target.push_back(*t);
        }
        // Each tried login records its outcome for the client's address, whether it succeeded or
        // failed.
        if (reply.ErrorCode == 0)
            LoginSucceeded(address);
        else
            LoginFailed(address, name);
    }
    // Every path ends here, so even a refused or delayed login gets a _LOGIN reply with
    // ORBK_ERR_NO_SESSION and, when busy, the "busy" target.
    if (!Serializer2::Export(reply, int(sizeof(reply)), pReply))
        SERVER_ASSERT_FAIL();
    return reply.ErrorCode;
}

UINT32 LogoutDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                        int iStatusRoom, _HTTP_SERVER_CONFIG* /*pConfig*/)
{
    pConnection->AddHeader("Content-Type:json\r\n");
    snprintf(pStatus, size_t(iStatusRoom), " 200 OK");
    // Only the session's own client may end it.
    UINT64 id = GetRequestSessionID(pRequest);
    g_SessionLock.Acquire();
    // Only a matching ID ends the session. The end cookie below is sent either way, so the browser
    // always drops its copy.
    if (id != 0 && g_pSession && g_pSession->ID == id) {
        delete g_pSession;
        g_pSession = nullptr;
    }
    g_SessionLock.Release();
    char cookie[128];
    FormatEndCookie(cookie, sizeof(cookie), pConnection->IsHttps());
    pConnection->AddHeader(cookie);
    _LOGIN reply;
    reply.ErrorCode = 0;
    for (const char16_t* t = u"/login.html"; *t; ++t)
        reply.Target.push_back(*t);
    if (!Serializer2::Export(reply, int(sizeof(reply)), pReply))
        SERVER_ASSERT_FAIL();
    return 0;
}
