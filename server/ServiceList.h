// The method table and the handling of every POST.
#pragma once

#include <vector>

#include "HttpParse.h"
#include "PreHeader.h"
#include "RequestReader.h"

// Body caps of the method table: form methods need a few bytes, storage methods a record.
constexpr UINT32 kFormBodyLimit = 4 * 1024;
constexpr UINT32 kStorageBodyLimit = 1024 * 1024;

// How a method answers a request that does not name the current session, in its usual shape.
typedef void (*NoSessionReply)(char*& pReply);
void NoSessionLoginReply(char*& pReply);  // {86,[]}: session and settings methods
void NoSessionBareReply(char*& pReply);   // 86: methods that answer a bare code

struct _SERVICE_ACCESS {
    const char* Name;
    BOOL NeedsSession;  // every method but "login" (and "logout", which checks for itself)
    NoSessionReply Denied;
};

extern const _SERVICE_DEFINE g_ServiceList[];
extern const int g_iServiceCount;

// ReadRequestBody (RequestReader.h) reads a method's body within the cap of its entry.

// Finds the method, checks the session, runs the dispatcher and sends its reply with every brace
// turned into a square bracket. Answers the result of sending the header block.
UINT32 HandleRequest(CHttpParser* pRequest, IHttpResponser* pConnection, _HTTP_SERVER_CONFIG* pConfig);
// Whether the method call of this head would read its body: false where the head alone decides
// the reply (no such method, no session where one is needed, an announced length past the
// method's cap), so a client that waits for "100 Continue" can be answered at once.
bool MethodReadsBody(CHttpParser* pRequest, bool bHttps, _HTTP_SERVER_CONFIG* pConfig);
// The same over a given method table.
UINT32 HandleRequestWith(const _SERVICE_DEFINE* pTable, int iCount, CHttpParser* pRequest, IHttpResponser* pConnection,
                         _HTTP_SERVER_CONFIG* pConfig);
