// The single login session: its cookie, the access rule for methods and pages, login and logout.
#pragma once

#include <cstddef>
#include <string>

#include "HttpParse.h"
#include "Lock.h"
#include "PreHeader.h"

extern CSpinLock g_SessionLock;

// The identifier named by the request's "Cookie" header (session='<hex>'), 0 for none.
UINT64 GetRequestSessionID(CHttpParser* pRequest);
// The same from a "Cookie" header's value (null: none).
UINT64 SessionIDFromCookie(const char* pCookie);

// Whether uID names the current session (under g_SessionLock). A session unused for longer than
// the configured period is ended first. A match renews the session and, when pCookie is given,
// writes the renewal cookie line into it.
bool CheckSession(UINT64 uID, const _HTTP_SERVER_CONFIG* pConfig, bool bHttps, char* pCookie, size_t uCookieSize);

// "Set-cookie:session='%016llx';Max-Age=%d" with Path=/, the protection attributes and "\r\n".
void FormatSessionCookie(char* pBuffer, size_t uSize, UINT64 uID, UINT32 uPeriod, bool bHttps);
// The line that makes the browser drop the cookie.
void FormatEndCookie(char* pBuffer, size_t uSize, bool bHttps);

// 64 random bits, never 0.
UINT64 NewSessionID();

// Decodes %XX escapes in place; a "%" with fewer than two characters after it ends the text.
void ParseSymbolString(char* pText);

// The value of the last "&"-separated field of a form body that starts with pName: the text after
// the name and one more character, %XX decoded. False when no field starts with it.
bool FormField(const char* pBody, const char* pName, std::string& sValue);

// Ends any session (program end and tests).
void EndSession();
// Ends every session of the user (a password change).
void EndSessionsOf(const CString16& sName);
// The clock that session lifetimes are measured on (seconds); tests put their own in.
typedef long long (*SessionClock)();
SessionClock SetSessionClock(SessionClock pfnClock);

UINT32 LoginDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                       int iStatusRoom, _HTTP_SERVER_CONFIG* pConfig);
UINT32 LogoutDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                        int iStatusRoom, _HTTP_SERVER_CONFIG* pConfig);
