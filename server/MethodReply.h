// The steps every method handler shares: the status and json line, decoding the request record
// from the body, encoding the reply.
#pragma once

#include <cerrno>
#include <cstdio>
#include <vector>

#include "Serializer2Records.h"
#include "ServerLog.h"
#include "ServiceList.h"

// " 200 OK" at the status tail and the json line.
inline void WriteJsonStatus(IHttpResponser* pConnection, char* pStatus, int iStatusRoom)
{
    pConnection->AddHeader("Content-Type:json\r\n");
    snprintf(pStatus, size_t(iStatusRoom), " 200 OK");
}

// Logs, in one plain line, why a method's body was refused before its service ran: uRead is the
// reading's failure, 0 for a body that arrived whole and did not decode (the reader's noted reason
// then says what, where it noted one).
inline void LogRefusedBody(CHttpParser* pRequest, UINT32 uRead)
{
    const char* path = pRequest ? pRequest->GetPhrase2() : nullptr;
    const char* method = path && *path == '/' ? path + 1 : "";
    // The name is one of the method table's; anything else is not put in the log.
    for (const char* p = method; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_'))
            method = "";
    const char* why = Serializer2::TakeRefusal();
    if (uRead == ORBK_ERR_NO_MEMORY)
        ServerLogError(
            "Request %s refused: its body is longer than the %llu bytes the method takes; nothing is run.\r\n", method,
            static_cast<unsigned long long>(pRequest ? pRequest->GetBodyLimit() : 0));
    else if (uRead == ENOBUFS)
        ServerLogError("Request %s refused: the request bodies the server holds now leave no room for its body; "
                       "nothing is run.\r\n",
                       method);
    else if (uRead)
        ServerLogError("Request %s refused: its body did not arrive whole (error %u); nothing is run.\r\n", method,
                       uRead);
    else
        ServerLogError("Request %s refused: %s; nothing is run.\r\n", method,
                       why ? why : "its body does not read as the method's record");
}

// Reads the body in pieces of uChunk bytes, writes the status and the json line, and decodes the
// body into the record. False when the body did not arrive whole or is not the record's text, which
// is logged.
template <typename R>
bool ReceiveRecord(CHttpParser* pRequest, IHttpResponser* pConnection, char* pStatus, int iStatusRoom, UINT32 uChunk,
                   R& record)
{
    std::vector<char> body;
    UINT32 read = ReadRequestBody(pRequest, pConnection, uChunk, body);
    WriteJsonStatus(pConnection, pStatus, iStatusRoom);
    if (read) {
        LogRefusedBody(pRequest, read);
        return false;
    }
    char* cursor = body.data();
    Serializer2::TakeRefusal();
    if (Serializer2::Import(record, int(sizeof(R)), cursor) != 0)
        return true;
    LogRefusedBody(pRequest, 0);
    return false;
}

// Appends the reply's text to the reply reference; answers uResult.
template <typename T> UINT32 EncodeReply(T& reply, char*& pReply, UINT32 uResult)
{
    if (!Serializer2::Export(reply, int(sizeof(T)), pReply))
        SERVER_ASSERT_FAIL();
    return uResult;
}
