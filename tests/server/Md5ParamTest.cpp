/*
 * Tests MD5 against known digests and checks that feeding data in pieces through MD5Init,
 * MD5Update and MD5Final matches the one-call MD5. It also checks PasswordTransfer's text form and
 * how CConsoleParameterParser splits name=value words. Parse changes the caller's words in place,
 * so the parser tests keep the words in a fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MD5.h"
#include "ParameterParser.h"

namespace {

// Prints two lower-case hex digits per byte. b holds both digits and the terminator.
std::string Hex(const unsigned char* p, int n)
{
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        snprintf(b, sizeof(b), "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string Md5Hex(const std::string& text)
{
    unsigned char d[16];
    MD5(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()), d);
    return Hex(d, 16);
}

}  // namespace

TEST(Md5, Rfc1321TestSuite)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Md5Hex(c.in), c.out) << c.in;
}

TEST(Md5, IncrementalUpdatesMatchOneShotAcrossBlockBoundaries)
{
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data += char('a' + i % 26);
    // The chunk sizes sit around MD5's 64-byte block and the 56-byte point where the length field
    // still fits, so the buffering inside MD5Update is tested across those edges.
    for (size_t split : {size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(500)}) {
        MD5_CTX ctx;
        MD5Init(&ctx);
        size_t pos = 0;
        while (pos < data.size()) {
            size_t n = std::min(split, data.size() - pos);
            MD5Update(&ctx, reinterpret_cast<const unsigned char*>(data.data() + pos), unsigned(n));
            pos += n;
        }
        unsigned char d[16];
        MD5Final(&ctx, d);
        EXPECT_EQ(Hex(d, 16), Md5Hex(data)) << split;
    }
}

TEST(Md5, PasswordTextIsDigestBytesLastToFirstInUpperCase)
{
    char out[40];
    // Filling the buffer with 'x' means a missing terminator or short output would show up in
    // EXPECT_STREQ.
    memset(out, 'x', sizeof(out));
    PasswordTransfer("", 0, out);
    // d41d8cd98f00b204e9800998ecf8427e reversed byte by byte
    EXPECT_STREQ(out, "7E42F8EC980980E904B2008FD98C1DD4");
    PasswordTransfer("abc", 0, out);
    EXPECT_STREQ(out, "727FE1287D3F96D6B04FD23C98500190");
}

// The words are copied into m_Store with their terminators, and m_Words points into those copies
// for as long as the test runs.
class ParameterParserTest : public ::testing::Test {
protected:
    // Parse writes into the words, so they are kept here.
    std::vector<std::vector<char>> m_Store;
    std::vector<char*> m_Words;
    CConsoleParameterParser m_Parser;
    void ParseWords(std::initializer_list<const char*> words)
    {
        for (const char* w : words)
            m_Store.emplace_back(w, w + strlen(w) + 1);
        for (auto& s : m_Store)
            m_Words.push_back(s.data());
        m_Parser.Parse(int(m_Words.size()), m_Words.data());
    }
};

// Without a position, the first match is found. With one, the search starts at the position and
// leaves it one past the match, here 1 and then 2. A failed search leaves both the position and
// value unchanged.
TEST_F(ParameterParserTest, RepeatedNamesAreFoundInTurnThroughThePosition)
{
    ParseWords({"port=81", "port=82"});
    char* value = nullptr;
    ASSERT_EQ(m_Parser.FindParameter("port", value), 1);
    EXPECT_STREQ(value, "81");
    int position = 0;
    ASSERT_EQ(m_Parser.FindParameter("port", value, &position), 1);
    EXPECT_STREQ(value, "81");
    EXPECT_EQ(position, 1);
    ASSERT_EQ(m_Parser.FindParameter("port", value, &position), 1);
    EXPECT_STREQ(value, "82");
    EXPECT_EQ(position, 2);
    value = nullptr;
    EXPECT_EQ(m_Parser.FindParameter("port", value, &position), 0);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(value, nullptr);
    // The "=" became the name's terminator in the caller's word.
    EXPECT_STREQ(m_Words[0], "port");
}

TEST_F(ParameterParserTest, WordFormsAndCaseSensitivity)
{
    // A word with no '=' gives a null value, and the word is split at its first '='. Spaces before
    // the '=' are trimmed from the name but kept after it. "port" finds 8080, not 1, so names
    // match case-sensitively.
    ParseWords({"method", "ip==1.2.3.4", "port  =8080", "=x", "Port=1", "a= b"});
    // value is preset to a non-null pointer so that the null answer for "method" can be seen.
    char* value = reinterpret_cast<char*>(1);
    ASSERT_EQ(m_Parser.FindParameter("method", value), 1);
    EXPECT_EQ(value, nullptr);
    ASSERT_EQ(m_Parser.FindParameter("ip", value), 1);
    EXPECT_STREQ(value, "=1.2.3.4");
    ASSERT_EQ(m_Parser.FindParameter("port", value), 1);
    EXPECT_STREQ(value, "8080");
    ASSERT_EQ(m_Parser.FindParameter("", value), 1);
    EXPECT_STREQ(value, "x");
    ASSERT_EQ(m_Parser.FindParameter("Port", value), 1);
    EXPECT_STREQ(value, "1");
    ASSERT_EQ(m_Parser.FindParameter("a", value), 1);
    EXPECT_STREQ(value, " b");
    EXPECT_EQ(m_Parser.GetParameterCount(), 6);
    char* name = nullptr;
    // Index 6 equals the count, so it is out of range, as is -1; both answer 0.
    EXPECT_EQ(m_Parser.GetParameter(6, name, value), 0);
    EXPECT_EQ(m_Parser.GetParameter(-1, name, value), 0);
    ASSERT_EQ(m_Parser.GetParameter(2, name, value), 1);
    EXPECT_STREQ(name, "port");
}

TEST_F(ParameterParserTest, NothingToParse)
{
    // A zero or negative count with a null array leaves the parser empty.
    m_Parser.Parse(0, nullptr);
    m_Parser.Parse(-3, nullptr);
    EXPECT_EQ(m_Parser.GetParameterCount(), 0);
}
