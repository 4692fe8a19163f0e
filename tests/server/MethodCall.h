// One call of a method's dispatcher from the method table over a scripted connection, the body
// sent with a length or in chunks.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FakeConnection.h"
#include "HttpParse.h"
#include "Serializer2.h"
#include "ServiceList.h"

namespace methodcall {

struct Reply {
    std::string Status;
    std::string Body;
    bool Json = false;
    std::vector<std::string> Headers;  // as the dispatcher added them, each with its line end
};

inline const _SERVICE_DEFINE* Find(const std::string& method)
{
    for (int i = 0; i < g_iServiceCount; ++i)
        if (method == g_ServiceList[i].Name)
            return &g_ServiceList[i];
    return nullptr;
}

// One call of the method's dispatcher; the body arrives after the head in the given pieces.
inline Reply Call(const std::string& method, const std::string& head, const std::deque<std::string>& pieces,
                  _HTTP_SERVER_CONFIG* pConfig = nullptr)
{
    CHttpParser* parsed = nullptr;
    std::string text = "POST /" + method + " HTTP/1.1\r\nHost: h\r\n" + head + "\r\n";
    EXPECT_EQ(CHttpParser::Parse(parsed, text.data(), UINT32(text.size()), true), 0u);
    std::unique_ptr<CHttpParser> request(parsed);
    CFakeConnection connection;
    connection.m_Parts = pieces;
    char status[256] = "HTTP/1.1";
    char* reply = nullptr;
    const _SERVICE_DEFINE* entry = Find(method);
    EXPECT_NE(entry, nullptr) << method;
    if (!entry)
        return {};
    request->SetBodyLimit(entry->BodyLimit);
    entry->Dispatcher(request.get(), &connection, reply, status + 8, 248, pConfig ? pConfig : &g_Config);
    Reply out;
    out.Status = status;
    out.Body = reply ? reply : "";
    Serializer::ReleaseExportString(reply);
    for (const std::string& h : connection.m_Headers)
        out.Json = out.Json || h == "Content-Type:json\r\n";
    out.Headers = connection.m_Headers;
    return out;
}

inline Reply WithLength(const std::string& method, const std::string& body, _HTTP_SERVER_CONFIG* pConfig = nullptr)
{
    return Call(method, "Content-Length: " + std::to_string(body.size()) + "\r\n", {body}, pConfig);
}

// The body cut into chunks of 100 bytes.
inline Reply Chunked(const std::string& method, const std::string& body)
{
    std::string wire;
    for (size_t at = 0; at < body.size(); at += 100) {
        std::string part = body.substr(at, 100);
        char size[16];
        snprintf(size, sizeof(size), "%zx\r\n", part.size());
        wire += size + part + "\r\n";
    }
    wire += "0\r\n\r\n";
    return Call(method, "Transfer-Encoding: chunked\r\n", {wire});
}

}  // namespace methodcall
