// The request router: client address filter, session and page rules, and where a request goes.
#pragma once

#include <signal.h>
#include <string_view>

#include "HttpParse.h"
#include "PreHeader.h"

// The header lines that keep every reply of this server out of other sites' frames.
extern const char g_szFrameHeaders[];

// A Content-Length line for a body of uLength bytes, unless the connection compresses the body on
// its way (its length is then known only at the end, which the close of the connection marks).
void AddReplyLength(IHttpResponser* pConnection, size_t uLength);

// The router's crash filter: prints the stack and resumes in the guard's handler (1).
INT32 ExceptionFilter(int iSignal, siginfo_t* pInfo, void* pContext);

// Runs the router inside the thread's crash guard; the answer is not used.
int DispatchRequest(IHttpResponser* pConnection, CHttpParser* pRequest, unsigned int uAddress, unsigned int uPort,
                    void* pContext);
int _DispatchRequest(IHttpResponser* pConnection, CHttpParser* pRequest, unsigned int uAddress, unsigned int uPort,
                     void* pContext);

// Whether the router would read this request's body: false where its head alone decides the
// reply (an address the filter refuses, anything but a POST, a page of another origin, or what
// MethodReadsBody says), so a client that waits for "100 Continue" is answered at once instead.
bool RouterReadsBody(CHttpParser* pRequest, unsigned int uAddress, bool bHttps, void* pContext);

// Whether the router answers a request with this method and path from memory, waiting on no lock
// held for long, no back end and no other server (static files and pages, redirects, refusals):
// such a request may be served on the thread that read it.
bool AnsweredFromMemory(std::string_view method, std::string_view path);

// 1 when the client (address in network order, as the socket gives it) is admitted.
BOOL CheckIP(unsigned int uAddress, _HTTP_SERVER_CONFIG* pConfig);
// The 12-unit filter text of an address pattern; a malformed pattern gives a filter that
// matches nothing.
void FormatIPFilter(const CString16* pPattern, CString16& sFilter);
// 1 when the filter can read the pattern (four parts of digits, "?" and the "*" forms).
BOOL IsReadableIPPattern(const CString16* pPattern);
// 1 when the 12-digit address text matches the filter text ("?" matches any digit).
BOOL CheckIP(const CHAR16* pAddress, const CHAR16* pFilter);
