// A request as the server receives it: the head (with whatever body bytes came in the same read)
// goes to the parser, the rest of the body arrives from the connection in pieces.
// Input: [early body bytes][piece size][read chunk] then the request bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FakeConnection.h"
#include "FuzzSupport.h"
#include "HttpParse.h"
#include "ServiceList.h"
#include "Session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    size_t early = input.Byte();
    size_t piece = input.Byte() % 64 + 1;
    UINT32 chunk = input.Byte() * 16u + 1;
    const char* bytes = reinterpret_cast<const char*>(input.Data());
    size_t length = input.Size();

    // What the server's head reader hands over: up to the blank line and some bytes beyond.
    size_t headLength = length;
    std::string view(bytes, length);
    size_t blank = view.find("\r\n\r\n");
    if (blank != std::string::npos)
        headLength = std::min(length, blank + 4 + early);

    Fuzz::Text head(bytes, headLength);
    CHttpParser* parser = nullptr;
    UINT32 result = CHttpParser::Parse(parser, head.Get(), static_cast<UINT32>(headLength), true);
    if (result != 0 || !parser)
        return 0;

    // Every accessor must answer inside the parser's copy.
    size_t touched = 0;
    for (const char* phrase : {parser->GetPhrase1(), parser->GetPhrase2(), parser->GetPhrase3(), parser->GetURLData()})
        if (phrase)
            touched += strlen(phrase);
    for (size_t i = 0; i < parser->GetHeaderCount(); ++i)
        touched += strlen(parser->GetHeader(i).Name) + strlen(parser->GetHeader(i).Value);
    const char* value = nullptr;
    for (const char* name : {"Host", "Cookie", "Content-Length", "Transfer-Encoding", "Content-Encoding"})
        if (parser->FindHeader(name, value))
            touched += strlen(value);
    (void)touched;

    GetRequestSessionID(parser);
    if (const char* query = parser->GetURLData()) {
        std::vector<char> copy(query, query + strlen(query) + 1);
        ParseSymbolString(copy.data());
    }

    // The body as a method handler reads it.
    const char* framing = nullptr;
    if (parser->FindHeader("Content-Length", framing) || parser->FindHeader("Transfer-Encoding", framing)) {
        CFakeConnection connection;
        connection.Script(input.Data() + headLength, length - headLength, piece);
        std::vector<char> body;
        ReadRequestBody(parser, &connection, chunk, body);
    }
    delete parser;
    return 0;
}
