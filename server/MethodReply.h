// The steps every method handler shares: the status and json line, decoding the request record
// from the body, encoding the reply.
#pragma once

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

// Reads the body in pieces of uChunk bytes, writes the status and the json line, and decodes the
// body into the record. False when the body did not arrive whole or is not the record's text.
template <typename R>
bool ReceiveRecord(CHttpParser* pRequest, IHttpResponser* pConnection, char* pStatus, int iStatusRoom, UINT32 uChunk,
                   R& record)
{
    std::vector<char> body;
    UINT32 read = ReadRequestBody(pRequest, pConnection, uChunk, body);
    WriteJsonStatus(pConnection, pStatus, iStatusRoom);
    if (read)
        return false;
    char* cursor = body.data();
    return Serializer2::Import(record, int(sizeof(R)), cursor) != 0;
}

// Appends the reply's text to the reply reference; answers uResult.
template <typename T> UINT32 EncodeReply(T& reply, char*& pReply, UINT32 uResult)
{
    if (!Serializer2::Export(reply, int(sizeof(T)), pReply))
        SERVER_ASSERT_FAIL();
    return uResult;
}
