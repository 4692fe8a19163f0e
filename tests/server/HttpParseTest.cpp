/*
 * Exercises the HTTP head parser and the body streams built on it, plus the request reader and the
 * older request API that share the same parse. CHttpParser::Parse turns a head, and any body bytes
 * that arrived with it, into a parser that the test then owns. GetDataHolder wraps that parser and
 * a connection in a stream that hands out the early bytes first and then reads the connection,
 * undoing chunking and content coding. CFakeConnection supplies the later reads from m_Parts. The
 * helpers below parse, map a result to its status, or drain a body in small reads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FakeConnection.h"
#include "HttpParse.h"
#include "RequestReader.h"
#include "ZlibText.h"

namespace {

// Parses a head that must succeed and hands the parser to a unique_ptr, so each test frees it.
// Pointer and size are passed, so the text need not end in a NUL.
std::unique_ptr<CHttpParser> ParseOk(const std::string& head, bool bRequest = true)
{
    CHttpParser* p = nullptr;
    UINT32 r = CHttpParser::Parse(p, head.data(), UINT32(head.size()), bRequest);
    EXPECT_EQ(r, 0u) << head;
    return std::unique_ptr<CHttpParser>(p);
}

// Returns only Parse's result code. It deletes whatever parser was set, whether the parse passed
// or failed; deleting nullptr does nothing.
UINT32 ParseResult(const std::string& head, bool bRequest = true)
{
    CHttpParser* p = nullptr;
    UINT32 r = CHttpParser::Parse(p, head.data(), UINT32(head.size()), bRequest);
    delete p;
    return r;
}

// The status a head's parse result is answered with.
int StatusOf(UINT32 result) { return atoi(CRequestReader::FailureStatus(result) + 9); }

// Reads the whole body as a handler does; returns the stream's last result.
UINT32 ReadBody(CHttpParser* parser, IHttpResponser* connection, std::string& body, UINT32 chunk = 7)
{
    // The stream is owned here. GetDataHolder returns null when the head names no body framing,
    // and 0xFFFFFFFF marks that case apart from every stream result.
    std::unique_ptr<IHttpDataStream> stream(parser->GetDataHolder(connection));
    if (!stream)
        return 0xFFFFFFFF;
    // The small default of 7 bytes makes reads end inside chunk-size lines, chunk data and CRLFs.
    std::vector<char> buffer(chunk);
    for (;;) {
        UINT32 count = 0;
        UINT32 r = stream->GetData(buffer.data(), chunk, count);
        // Bytes are appended before the result is checked, so data returned together with an error
        // still shows in body.
        body.append(buffer.data(), count);
        // A nonzero result ends the loop as an error. Otherwise a read of zero bytes is the end of
        // the body.
        if (r)
            return r;
        if (count == 0)
            return 0;
    }
}

}  // namespace

using orbktest::Compress;

TEST(HttpParser, RequestLineQueryAndHeaders)
{
    auto p = ParseOk("GET /index.html?lang=en HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_STREQ(p->GetPhrase1(), "GET");
    EXPECT_STREQ(p->GetPhrase2(), "/index.html");
    // The query after '?' is split off, so phrase 2 holds only the path.
    EXPECT_STREQ(p->GetURLData(), "lang=en");
    EXPECT_STREQ(p->GetPhrase3(), "HTTP/1.1");
    ASSERT_EQ(p->GetHeaderCount(), 1u);
    const char* v = nullptr;
    // The lookup ignores case, "host" finds "Host", and the return is the number of matches.
    ASSERT_EQ(p->FindHeader("host", v), 1);
    EXPECT_STREQ(v, "a");
    EXPECT_EQ(p->GetDataSize(), 0);
    // A missing field returns 0 and also sets v to nullptr.
    EXPECT_EQ(p->FindHeader("Cookie", v), 0);
    EXPECT_EQ(v, nullptr);
}

TEST(HttpParser, HeaderSpacingStatusLineAndEarlyBody)
{
    auto p =
        ParseOk("POST /login HTTP/1.1\r\nHost: a\r\nX-A:   value   \r\nContent-Length: 20\r\n\r\n01234567890123456789");
    const char* v = nullptr;
    ASSERT_EQ(p->FindHeader("X-A", v), 1);
    // Blanks on both sides of the value are trimmed.
    EXPECT_STREQ(v, "value");
    // GetDataSize reports the declared Content-Length of 20, which here equals the 20 bytes sent
    // with the head.
    EXPECT_EQ(p->GetDataSize(), 20);
    // With no '?' the query is nullptr, not an empty string.
    EXPECT_EQ(p->GetURLData(), nullptr);

    // bRequest false reads a status line. The third phrase takes the rest of the line, so "Not
    // Found" keeps its space.
    auto s = ParseOk("HTTP/1.1 404 Not Found\r\n\r\n", false);
    EXPECT_STREQ(s->GetPhrase1(), "HTTP/1.1");
    EXPECT_STREQ(s->GetPhrase2(), "404");
    EXPECT_STREQ(s->GetPhrase3(), "Not Found");
}

TEST(HttpParser, MalformedHeadsAreRefused)
{
    struct Case {
        const char* head;
        UINT32 result;
    } cases[] = {
        {"GET /x HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", 11},
        {"GET * HTTP/1.1\r\nHost: a\r\n\r\n", 11},  // a target that names no path
        {"GET x/ HTTP/1.1\r\nHost: a\r\n\r\n", 11},
        {"GET /x HTTP/1.1\r\nHost: a\r\nA: b\r\nC: d", 234},  // header line without its end
        {"GET/x\r\nHost: a b\r\n\r\n", 234},                  // the space must be on the first line
        {"GET /x\r\n\r\n", 234},
        {"GET /x HTTP/1.1", 234},
        {"GET /a\x01 HTTP/1.1\r\nHost: a\r\n\r\n", 11},  // control character in the request line
        {"GET /a\x7f HTTP/1.1\r\nHost: a\r\n\r\n", 11},
        {"GET /a HTTP/1.1\r\nHost: a\rLocation: x\r\n\r\n", 11},  // a bare CR would split a reply
        {"GET /a HTTP/1.1\r\nHost: a\nSet-Cookie: x\r\n\r\n", 11},
        {"GET /a HTTP/1.1\r\nHost: a\r\nX: a\tb\r\n\r\n", 0},  // tab is allowed in values
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseResult(c.head), c.result) << c.head;
    CHttpParser* p = nullptr;
    // A null buffer with a nonzero size is refused with 87 before anything is read.
    EXPECT_EQ(CHttpParser::Parse(p, nullptr, 3, true), 87u);
    // A NUL inside the head is a control character like any other.
    std::string withNul("GET /a HTTP/1.1\r\nHost: a\r\nX: a\0b\r\n\r\n", 36);
    EXPECT_EQ(ParseResult(withNul), 11u);
}

TEST(HttpParser, ContentLengthBodyPrefersEarlyBytesThenReadsTheConnection)
{
    // 20 body bytes arrive with the head and 10 arrive from the connection. The empty first part
    // must not end the body early.
    auto p = ParseOk("POST /login HTTP/1.1\r\nHost: a\r\nContent-Length: 30\r\n\r\n01234567890123456789");
    CFakeConnection c;
    c.m_Parts = {"", "abcde", "fghij"};
    std::string body;
    EXPECT_EQ(ReadBody(p.get(), &c, body), 0u);
    EXPECT_EQ(body, "01234567890123456789abcdefghij");
}

TEST(HttpParser, BodyBeyondContentLengthIsNotDelivered)
{
    // Only the 4 declared bytes are delivered. The surplus early bytes and the connection's "more"
    // are never handed out.
    auto p = ParseOk("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcdEXTRA");
    CFakeConnection c;
    c.m_Parts = {"more"};
    std::string body;
    EXPECT_EQ(ReadBody(p.get(), &c, body), 0u);
    EXPECT_EQ(body, "abcd");
}

TEST(HttpParser, ShortOrBadContentLengthIsAnError)
{
    {
        // Only 3 of the 10 declared bytes exist, and the connection has no parts, so the stream
        // ends with 234.
        auto p = ParseOk("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc");
        CFakeConnection c;  // peer closes after the head
        std::string body;
        EXPECT_EQ(ReadBody(p.get(), &c, body), 234u);
    }
    // A length above the request's body limit is refused before anything is read.
    for (const char* length : {"16777217", "1048577"}) {
        auto p = ParseOk(std::string("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: ") + length + "\r\n\r\n");
        // For "1048577" the limit is 1024 * 1024 = 1048576, one byte under the declared length.
        p->SetBodyLimit(std::string(length) == "1048577" ? 1024 * 1024 : HttpLimits::kMaxBody);
        CFakeConnection c;
        c.m_Parts = {"x"};
        std::string body;
        // Result 8 is the size refusal (413 per FailureStatus(8) below). m_Parts still holding its
        // one part shows the refusal came before any read.
        EXPECT_EQ(ReadBody(p.get(), &c, body), 8u) << length;
        EXPECT_EQ(c.m_Parts.size(), 1u);
    }
}

// A body with more than one reading, or a framing this server does not implement, is refused with
// the head: the listener answers 400 or 501 and closes.
TEST(HttpParser, RequestsWithoutOneBodyFramingAreRefused)
{
    struct Case {
        const char* fields;
        int status;
    } cases[] = {
        {"Content-Length: 4\r\nContent-Length: 5\r\n", 400},
        {"Content-Length: 4\r\ncontent-length: 04\r\n", 200},  // the same number twice
        {"Content-Length: -1\r\n", 400},
        {"Content-Length: +1\r\n", 400},
        {"Content-Length: 1x\r\n", 400},
        {"Content-Length: 4, 4\r\n", 400},
        {"Content-Length:\r\n", 400},
        {"Content-Length: 99999999999999999999\r\n", 400},
        {"Content-Length: 9223372036854775808\r\n", 400},  // past 63 bits
        {"Content-Length: 9223372036854775807\r\n", 200},  // refused later, as too large
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400},
        {"Transfer-Encoding: chunked\r\nContent-Length: 0\r\n", 400},
        {"Transfer-Encoding: chunked\r\n", 200},
        {"Transfer-Encoding: CHUNKED\r\n", 200},
        // Codings other than one "chunked".
        {"Transfer-Encoding: chunked, identity\r\n", 501},
        {"Transfer-Encoding: identity, chunked\r\n", 501},
        {"Transfer-Encoding: xchunked\r\n", 501},
        {"Transfer-Encoding: identity\r\n", 501},
        {"Transfer-Encoding: gzip\r\n", 501},
        {"Transfer-Encoding: \tchunked\r\n", 501},
        {"Transfer-Encoding: chunked\t\r\n", 501},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 501},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\nTransfer-Encoding: gzip\r\n", 501},
        // White space in a field's name.
        {"Transfer-Encoding : chunked\r\n", 400},
        {"Content-Length : 22\r\n", 400},
        {"Content-Length\t: 22\r\n", 400},
        {" Content-Length: 22\r\n", 400},
        {": 22\r\n", 400},
    };
    // A request whose method looks like a reply's version gets the same rules.
    for (const std::string line : {"POST /x HTTP/1.1\r\n", "HTTP/9 /x HTTP/1.1\r\n"})
        for (const auto& c : cases)
            EXPECT_EQ(StatusOf(ParseResult(line + "Host: a\r\n" + c.fields + "\r\n")), c.status) << line << c.fields;
    // A reply's framing is its reader's to judge.
    EXPECT_EQ(ParseResult("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n", false), 0u);

    CFakeConnection c;
    // The same duplicate lengths go through CRequestReader, which reads the head from the
    // connection.
    c.m_Parts = {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nabcde"};
    CRequestReader reader(&c);
    UINT32 result = reader.ReadHead();
    EXPECT_EQ(result, 11u);
    // Result 11 maps to the 400 line. StatusOf skips the 9 characters of "HTTP/1.1 " and converts
    // the rest, e.g. "400 Bad Request" gives 400.
    EXPECT_STREQ(CRequestReader::FailureStatus(result), "HTTP/1.1 400 Bad Request");
}

// HTTP/1.1 names the host once, and not empty; no request names it twice.
TEST(HttpParser, HostIsNamedOnce)
{
    struct Case {
        const char* head;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 200},
        {"GET / HTTP/1.1\r\nhost:a:8080\r\n\r\n", 200},
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost:   \r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost :\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        {"POST /login HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\n\r\n", 200},  // HTTP/1.0 may leave it out
        {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"HTTP/9 /login.html HTTP/1.1\r\n\r\n", 400},
    };
    // A result of 0 is expected to map to 200 here.
    for (const auto& c : cases)
        EXPECT_EQ(StatusOf(ParseResult(c.head)), c.status) << c.head;
}

// An absolute-form target is served as its path, and its host:port is the request's Host, whatever
// the field says; only http and https URLs naming a host are taken.
TEST(HttpParser, AbsoluteFormTargetsAreServedAsTheirPath)
{
    struct Case {
        const char* head;
        int status;
        const char* path;
        const char* query;
        const char* host;
    } cases[] = {
        {"GET http://127.0.0.1:8080/login.html HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 200, "/login.html", nullptr,
         "127.0.0.1:8080"},
        {"GET HTTPS://a/x?y=1 HTTP/1.1\r\nHost: other\r\n\r\n", 200, "/x", "y=1", "a"},
        {"GET http://a HTTP/1.1\r\nHost: a\r\n\r\n", 200, "/", nullptr, "a"},
        {"GET http://a?q HTTP/1.1\r\nHost: a\r\n\r\n", 200, "/", "q", "a"},
        {"GET http://a/ HTTP/1.0\r\n\r\n", 200, "/", nullptr, "a"},
        {"GET http://a/ HTTP/1.1\r\n\r\n", 400, nullptr, nullptr, nullptr},  // Host is still due
        {"GET http://a/ HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, nullptr, nullptr, nullptr},
        {"GET http:///x HTTP/1.1\r\nHost: a\r\n\r\n", 400, nullptr, nullptr, nullptr},  // no host
        {"GET http://user@a/x HTTP/1.1\r\nHost: a\r\n\r\n", 400, nullptr, nullptr, nullptr},
        {"GET ftp://a/x HTTP/1.1\r\nHost: a\r\n\r\n", 400, nullptr, nullptr, nullptr},
        {"GET http:/a/x HTTP/1.1\r\nHost: a\r\n\r\n", 400, nullptr, nullptr, nullptr},
        {"GET //a/x HTTP/1.1\r\nHost: a\r\n\r\n", 200, "//a/x", nullptr, "a"},  // a path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        CHttpParser* parsed = nullptr;
        // strlen gives the length because these heads carry no embedded NUL.
        UINT32 result = CHttpParser::Parse(parsed, c.head, UINT32(strlen(c.head)), true);
        // Ownership is taken before the result is checked, so a parser left by a failed parse is
        // freed too.
        std::unique_ptr<CHttpParser> p(parsed);
        EXPECT_EQ(StatusOf(result), c.status);
        // On failure the accessors are not consulted.
        if (result)
            continue;
        EXPECT_STREQ(p->GetPhrase2(), c.path);
        EXPECT_STREQ(p->GetURLData(), c.query);
        const char* host = nullptr;
        // The Host field is expected once, holding the URL's host:port even when the field said
        // otherwise.
        ASSERT_EQ(p->FindHeader("Host", host), 1);
        EXPECT_STREQ(host, c.host);
    }
}

TEST(HttpParser, ChunkedBodyAcrossEveryReadSplit)
{
    // 30 bytes in all: a 4-byte chunk, a 5-byte chunk with an extension, and the last chunk with
    // its empty trailer.
    const std::string wire = "4\r\nabcd\r\n5;ext=1\r\nefghi\r\n0\r\n\r\n";
    for (size_t split = 1; split <= wire.size(); ++split) {
        // Some bytes with the head, the rest in reads of `split` bytes.
        size_t early = split % 5;
        auto p = ParseOk("POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\n\r\n" + wire.substr(0, early));
        CFakeConnection c;
        for (size_t i = early; i < wire.size(); i += split)
            c.m_Parts.push_back(wire.substr(i, split));
        std::string body;
        // The read size 1 + split % 4 also varies, 1 to 4 bytes; for split 7 it is 4.
        EXPECT_EQ(ReadBody(p.get(), &c, body, UINT32(1 + split % 4)), 0u) << split;
        EXPECT_EQ(body, "abcdefghi") << split;
    }
}

TEST(HttpParser, MalformedChunkingIsAnError)
{
    struct Case {
        std::string wire;
        UINT32 result;
    } cases[] = {
        {"zz\r\nab\r\n0\r\n\r\n", 11},               // no hex digits
        {"4\r\nabcdXX5\r\nefghi\r\n0\r\n\r\n", 11},  // data not followed by CRLF
        {"4\nabcd\r\n0\r\n\r\n", 11},                // size line must end in CRLF
        {"123456789\r\n", 11},                       // too many digits
        {"000000010\r\n0123456789abcdef\r\n0\r\n\r\n", 0},  // leading zeros are no digits of the size
        {"4;" + std::string(1000, 'a') + "\r\nabcd\r\n0\r\n\r\n", 0},  // an extension, bounded
        {"4;" + std::string(5000, 'a') + "\r\nabcd\r\n0\r\n\r\n", 11},
        {"1000001\r\n", 8},  // a chunk above the body limit
        {"-16\r\n", 11},     // signs, a prefix or blanks before the digits
        {"+16\r\n", 11},
        {"0x16\r\n", 11},
        {" 16\r\n", 11},
        {"\t16\r\n", 11},
        {"10000000000000016\r\n", 11},     // a size past 64 bits
        {"4\r\nabcdef\r\n0\r\n\r\n", 11},  // data longer than its size
        {"4\r\nabcd0\r\n\r\n", 11},        // no CRLF after the data
        {"4\r\nabcd\n0\r\n\r\n", 11},
        {"4\r\nab", 234},        // peer closed inside a chunk
        {"4\r\nabcd\r\n", 234},  // peer closed before the last chunk
    };
    for (const auto& k : cases) {
        // Each case gets a fresh parser and connection, and the whole chunked wire arrives as one
        // part.
        auto p = ParseOk("POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
        CFakeConnection c;
        c.m_Parts = {k.wire};
        std::string body;
        EXPECT_EQ(ReadBody(p.get(), &c, body), k.result) << k.wire;
    }
}

TEST(HttpParser, SilentPeerEndsTheBodyWithinItsTimeLimit)
{
    auto p = ParseOk("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nab");
    CFakeConnection c;
    // Nothing further arrives and the peer stays, so the read ends with 110 rather than 234, the
    // result when the peer closes.
    c.m_bClosedAfterParts = false;  // nothing more arrives and the peer stays
    std::string body;
    // The two early bytes are still delivered before the failure.
    EXPECT_EQ(ReadBody(p.get(), &c, body), 110u);
    EXPECT_EQ(body, "ab");
}

TEST(HttpParser, CompressedBodiesAreInflated)
{
    std::string text;
    unsigned seed = 1;
    // A fixed linear congruential sequence gives the same 3000 pseudo-random letters on every run.
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += char('a' + (seed >> 16) % 26);
    }
    struct Case {
        const char* encoding;
        int bits;
    } cases[] = {{"gzip", 31}, {"x-GZIP", 31}, {"deflate", 15}};
    for (const auto& k : cases) {
        std::string packed = Compress(text, k.bits);
        auto p = ParseOk(std::string("POST /x HTTP/1.1\r\nHost: a\r\nContent-Encoding: ") + k.encoding +
                         "\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n" + packed.substr(0, 10));
        CFakeConnection c;
        c.m_Parts = {packed.substr(10, 100), packed.substr(110)};
        std::string body;
        EXPECT_EQ(ReadBody(p.get(), &c, body, 512), 0u) << k.encoding;
        EXPECT_EQ(body, text) << k.encoding;
    }
    // A chunked gzip body.
    std::string packed = Compress(text, 31);
    std::string wire;
    char line[32];
    // Chunks of up to 100 bytes, each with its size in hex: 100 bytes gives "64\r\n".
    for (size_t i = 0; i < packed.size(); i += 100) {
        std::string part = packed.substr(i, 100);
        snprintf(line, sizeof(line), "%zx\r\n", part.size());
        wire += line + part + "\r\n";
    }
    // The zero-size last chunk ends the chunked body.
    wire += "0\r\n\r\n";
    // Transfer-Encoding is removed first, and the result is then inflated as gzip.
    auto p = ParseOk("POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n");
    CFakeConnection c;
    c.m_Parts = {wire};
    std::string body;
    EXPECT_EQ(ReadBody(p.get(), &c, body, 256), 0u);
    EXPECT_EQ(body, text);
}

TEST(HttpParser, HostileCodingsAreBounded)
{
    // 20 MiB of zeros packs into a few KiB: inflation stops at the body limit.
    std::string zeros(20 * 1024 * 1024, '\0');
    std::string bomb = Compress(zeros, 31);
    auto p = ParseOk("POST /x HTTP/1.1\r\nHost: a\r\nContent-Encoding: gzip\r\nContent-Length: " +
                     std::to_string(bomb.size()) + "\r\n\r\n");
    CFakeConnection c;
    c.m_Parts = {bomb};
    std::string body;
    // Inflation is refused with result 8, the same as an oversized declared length.
    EXPECT_EQ(ReadBody(p.get(), &c, body, 65536), 8u);
    // Output may pass kMaxBody by at most one 65536-byte read before the refusal.
    EXPECT_LE(body.size(), size_t(HttpLimits::kMaxBody) + 65536);

    // Truncated and garbage gzip, and an unknown coding.
    std::string packed = Compress("hello world hello world", 31);
    struct Case {
        std::string encoding, data;
    } cases[] = {{"gzip", packed.substr(0, packed.size() / 2)}, {"gzip", "not gzip at all"}, {"br", "abc"}};
    for (const auto& k : cases) {
        auto q = ParseOk("POST /x HTTP/1.1\r\nHost: a\r\nContent-Encoding: " + k.encoding +
                         "\r\nContent-Length: " + std::to_string(k.data.size()) + "\r\n\r\n" + k.data);
        // The connection has no parts: the whole body comes with the head.
        CFakeConnection d;
        std::string out;
        // Any nonzero result passes, since each of the three cases may fail in its own way.
        EXPECT_NE(ReadBody(q.get(), &d, out), 0u) << k.encoding;
    }
}

TEST(HttpParser, NoLengthAndNoChunkingGivesNoStream)
{
    // Neither Content-Length nor Transfer-Encoding is present, so the bytes after the head are not
    // a body and no stream is made.
    auto p = ParseOk("POST /x HTTP/1.1\r\nHost: a\r\n\r\nabc");
    CFakeConnection c;
    EXPECT_EQ(p->GetDataHolder(&c), nullptr);
}

TEST(HttpParser, OlderRequestFormOverTheSameParse)
{
    const std::string head = "POST /a/b?x=1 HTTP/1.1\r\nHost:   h\r\nCookie: k=v; session='00ff'\r\n\r\n";
    // The older form returns a request struct that ReleaseRequest frees.
    HTTP_SERVER::_HTTP_REQUEST* r = HTTP_SERVER::ParseRequest(head.data(), UINT32(head.size()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Method, UINT32(HTTP_SERVER::METHOD_POST));
    EXPECT_STREQ(r->Path, "/a/b");
    EXPECT_STREQ(r->Query, "x=1");
    EXPECT_STREQ(r->Version, "HTTP/1.1");
    // The header lookup ignores case here too.
    HTTP_SERVER::_HTTP_HEADER* h = HTTP_SERVER::FindHeader(r->Headers, "HOST");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->Value, "h");
    h = HTTP_SERVER::FindHeader(r->Headers, "cookie");
    ASSERT_NE(h, nullptr);
    // The result starts at the name and runs to the next ';', and the test frees it with free.
    char* session = HTTP_SERVER::FindCookie(h->Value, "session=", ';');
    EXPECT_STREQ(session, "session='00ff'");
    free(session);
    EXPECT_EQ(HTTP_SERVER::FindCookie(h->Value, "nothing", ';'), nullptr);
    EXPECT_EQ(HTTP_SERVER::FindHeader(r->Headers, "Referer"), nullptr);
    HTTP_SERVER::ReleaseRequest(r);
    // A request line without a version yields no request at all.
    EXPECT_EQ(HTTP_SERVER::ParseRequest("GET /x\r\n\r\n", 10), nullptr);
}

TEST(RequestReader, HeadThenBodyThroughOneReader)
{
    struct Case {
        std::vector<std::string> parts;
        UINT32 head;
        std::string body;
    } cases[] = {
        {{"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nab", "", "cde"}, 0, "abcde"},
        {{"GET /x HTTP/1.1\r\n", "Host: a\r\n", "\r\n"}, 0, ""},
        {{"GET /x HTTP/1.1\r\nHost: a\r\n"}, 234, ""},                 // went quiet
        {{"GET /x\r\n\r\n"}, 11, ""},                                  // unusable first line
        {{std::string(70000, 'a')}, 122, ""},                          // head over its limit
        {{"GET /x HTTP/1.1\r\nHost: a\r\nNo colon\r\n\r\n"}, 11, ""},  // malformed field
    };
    for (const auto& k : cases) {
        CFakeConnection c;
        c.m_Parts.assign(k.parts.begin(), k.parts.end());
        // The peer stays after the last part, so a head that never ends gives 234 instead of
        // blocking.
        c.m_bClosedAfterParts = false;
        CRequestReader reader(&c);
        EXPECT_EQ(reader.ReadHead(), k.head) << k.parts[0].substr(0, 40);
        // The body is read only when the head succeeded and a body is expected.
        if (k.head == 0 && !k.body.empty()) {
            std::vector<char> body;
            // Reads of 2 bytes. The string is built from data(), so the body is expected to end in
            // a NUL.
            EXPECT_EQ(ReadRequestBody(reader.Request(), &c, 2, body), 0u);
            EXPECT_EQ(std::string(body.data()), k.body);
        }
    }
    // The cap of the method: nothing past it is kept, before or after inflation.
    std::string bomb = Compress(std::string(1 << 20, 'x'), 31);
    CFakeConnection c;
    c.m_Parts = {"POST /login HTTP/1.1\r\nHost: a\r\nContent-Encoding: gzip\r\nContent-Length: " +
                 std::to_string(bomb.size()) + "\r\n\r\n" + bomb};
    CRequestReader reader(&c);
    ASSERT_EQ(reader.ReadHead(), 0u);
    // The limit is set after the head is read and before the body is.
    reader.Request()->SetBodyLimit(4096);
    std::vector<char> body;
    EXPECT_EQ(ReadRequestBody(reader.Request(), &c, 128, body), 8u);
    // After the refusal only one byte is left, so nothing of the inflated body is kept.
    EXPECT_EQ(body.size(), 1u);
    // The parser keeps the body's failure code for a later status line.
    EXPECT_EQ(reader.Request()->GetBodyFailure(), 8u);
    EXPECT_STREQ(CRequestReader::FailureStatus(8), "HTTP/1.1 413 Payload Too Large");
    // Once the body read has ended, no body bytes are counted as in flight.
    EXPECT_EQ(CRequestReader::BodyBytesInFlight(), 0u);
}
