#include "ServiceList.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "HttpServer.h"
#include "QueryMethods.h"
#include "Router.h"
#include "Serializer2.h"
#include "ServerLog.h"
#include "Session.h"
#include "SettingsMethods.h"
#include "StorageMethods.h"

// The listener refuses a body past the largest cap at once, before any method sees it.
static_assert(kStorageBodyLimit <= HTTP_SERVER::kMaxRequestBody && kFormBodyLimit <= HTTP_SERVER::kMaxRequestBody);

// Methods are looked up from the last entry to the first.
const _SERVICE_DEFINE g_ServiceList[] = {
    {"_11", EnumPathDispatcher, kStorageBodyLimit},
    {"_17", AnalysisConfigDispatcher, kStorageBodyLimit},
    {"_19", PathExistDispatcher, kStorageBodyLimit},
    {"_21", DeviceNumberDispatcher, kFormBodyLimit},
    {"_22", EnumDiskDispatcher, kStorageBodyLimit},
    {"_100", CreatePVDispatcher, kStorageBodyLimit},
    {"_101", DeletePVDispatcher, kStorageBodyLimit},
    {"_102", CreateVGDispatcher, kStorageBodyLimit},
    {"_103", DeleteVGDispatcher, kStorageBodyLimit},
    {"_104", AppendVGDispatcher, kStorageBodyLimit},
    {"_105", ReduceVGDispatcher, kStorageBodyLimit},
    {"_106", CreateLVDispatcher, kStorageBodyLimit},
    {"_107", DeleteLVDispatcher, kStorageBodyLimit},
    {"_108", ModifyPVDispatcher, kStorageBodyLimit},
    {"_109", ModifyLVDispatcher, kStorageBodyLimit},
    {"_110", ModifyVGDispatcher, kStorageBodyLimit},
    {"_111", BackupVGDispatcher, kStorageBodyLimit},
    {"_112", RenameVGDispatcher, kStorageBodyLimit},
    {"_113", RenameLVDispatcher, kStorageBodyLimit},
    {"_114", FormatDispatcher, kStorageBodyLimit},
    {"_115", LanguageDispatcher, kFormBodyLimit},
    {"_116", TaskProgressDispatcher, kStorageBodyLimit},
    {"logout", LogoutDispatcher, kFormBodyLimit},
    {"login", LoginDispatcher, kFormBodyLimit},
    {"chgpass", ChangePasswordDispatcher, kFormBodyLimit},
    {"chgport", ChangePortDispatcher, kFormBodyLimit},
    {"trigglebackup", TriggleBackupDispatcher, kFormBodyLimit},
    {"ip", IPDispatcher, kFormBodyLimit},
    {"attachdevice", AttachDeviceDispatcher, kFormBodyLimit},
};
const int g_iServiceCount = int(sizeof(g_ServiceList) / sizeof(g_ServiceList[0]));

namespace {

void SetReply(char*& pReply, const char* pText)
{
    if (!pReply)
        pReply = Serializer::ExpandExportString(nullptr, int(strlen(pText)));
    if (pReply)
        Serializer::Detail::Append(pReply, pText, strlen(pText));
}

// Reply shapes of the methods when the request names no session; methods that answer
// a bare code are listed, every other one answers its _LOGIN record.
const char* const s_BareCodeMethods[] = {"_101", "_103", "_104", "_105", "_107", "_109",
                                         "_110", "_111", "_112", "_113", "_115"};

}  // namespace

void NoSessionLoginReply(char*& pReply) { SetReply(pReply, "{86,[]}"); }
void NoSessionBareReply(char*& pReply) { SetReply(pReply, "86"); }

static _SERVICE_ACCESS AccessOf(const char* pName)
{
    if (strcmp(pName, "login") == 0)
        return {pName, FALSE, nullptr};
    if (strcmp(pName, "logout") == 0)
        return {pName, FALSE, nullptr};
    for (const char* bare : s_BareCodeMethods)
        if (strcmp(pName, bare) == 0)
            return {pName, TRUE, NoSessionBareReply};
    return {pName, TRUE, NoSessionLoginReply};
}

static const _SERVICE_DEFINE* FindMethod(const _SERVICE_DEFINE* pTable, int iCount, CHttpParser* pRequest)
{
    const char* path = pRequest->GetPhrase2();
    const char* name = (path && *path) ? path + 1 : "";
    for (int i = iCount - 1; i >= 0; --i)
        if (strcmp(name, pTable[i].Name) == 0)
            return &pTable[i];
    return nullptr;
}

bool MethodReadsBody(CHttpParser* pRequest, bool bHttps, _HTTP_SERVER_CONFIG* pConfig)
{
    const _SERVICE_DEFINE* method = FindMethod(g_ServiceList, g_iServiceCount, pRequest);
    if (!method)
        return false;
    UINT64 length = 0;
    if (pRequest->BodyFraming(length) == CHttpParser::LENGTH && length > method->BodyLimit)
        return false;
    return !AccessOf(method->Name).NeedsSession ||
           CheckSession(GetRequestSessionID(pRequest), pConfig, bHttps, nullptr, 0);
}

UINT32 HandleRequest(CHttpParser* pRequest, IHttpResponser* pConnection, _HTTP_SERVER_CONFIG* pConfig)
{
    return HandleRequestWith(g_ServiceList, g_iServiceCount, pRequest, pConnection, pConfig);
}

UINT32 HandleRequestWith(const _SERVICE_DEFINE* pTable, int iCount, CHttpParser* pRequest, IHttpResponser* pConnection,
                         _HTTP_SERVER_CONFIG* pConfig)
{
    char status[256] = "HTTP/1.1";
    char* tail = status + 8;
    int room = int(sizeof(status)) - 8;
    char* reply = nullptr;

    const _SERVICE_DEFINE* method = FindMethod(pTable, iCount, pRequest);

    UINT64 id = GetRequestSessionID(pRequest);
    char cookie[192] = "";
    bool owner = CheckSession(id, pConfig, pConnection->IsHttps(), cookie, sizeof(cookie));
    if (method) {
        _SERVICE_ACCESS access = AccessOf(method->Name);
        if (access.NeedsSession && !owner) {
            // Nothing is read, decoded or changed for a request without the session.
            pConnection->AddHeader("Content-Type:json\r\n");
            snprintf(tail, size_t(room), " 200 OK");
            access.Denied(reply);
        } else {
            if (access.NeedsSession && cookie[0])
                pConnection->AddHeader(cookie);
            pRequest->SetBodyLimit(method->BodyLimit);
            method->Dispatcher(pRequest, pConnection, reply, tail, room, pConfig);
            UINT32 failure = pRequest->GetBodyFailure();
            if (failure) {
                // A body over the method's cap or the shared budget, or one whose framing or
                // coding breaks: say so rather than answer as if it had been empty.
                if (reply)
                    Serializer::ReleaseExportString(reply);
                reply = nullptr;
                // The refusal has no json body: its type line replaces the one the dispatcher added.
                pConnection->RemoveHeader("Content-Type:json\r\n");
                pConnection->RemoveHeader("Content-Encoding:gzip\r\n");
                pConnection->AddHeader("Connection:close\r\nContent-Type:text/plain\r\nContent-Length:0\r\n");
                return pConnection->SendHeader(CRequestReader::FailureStatus(failure));
            }
        }
    } else {
        // A name the table lacks: no body, and the cookie only for the session's own client.
        if (owner && cookie[0])
            pConnection->AddHeader(cookie);
        snprintf(tail, size_t(room), " 404 Not Found");
        reply = Serializer::ExpandExportString(nullptr, 0);
        if (!reply)
            SERVER_ASSERT_FAIL();
    }
    if (!tail[0])
        snprintf(tail, size_t(room), " 500 Internal Server Error");  // a dispatcher wrote no status

    size_t n = 0;
    if (reply) {
        for (char* p = reply; *p; ++p) {
            if (*p == '{')
                *p = '[';
            else if (*p == '}')
                *p = ']';
        }
        n = strlen(reply);
    }
    // The connection ends with the reply; its length tells the client the reply is whole.
    pConnection->AddHeader("Connection:close\r\n");
    // Every reply says its type, also where the dispatcher ended before it said one.
    const char* type = nullptr;
    if (!pConnection->FindHeader("Content-Type", type))
        pConnection->AddHeader("Content-Type:json\r\n");
    AddReplyLength(pConnection, n);
    UINT32 result = pConnection->SendHeader(status);
    if (n)
        pConnection->SendData(reply, UINT32(n));
    pConnection->SendData(nullptr, 0);
    if (reply)
        Serializer::ReleaseExportString(reply);
    return result;
}
