// The resolver: names read from replies (bounded in every way), replies that are not ours,
// and whole resolutions against a fake name server on 127.0.0.1:53 in a private namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <thread>
#include <vector>

#include "DNS.h"
#include "FakeNameServer.h"
#include "PrivateNetwork.h"
#include "ServerConfig.h"

using namespace orbktest;

namespace {

// At is the offset where reading starts. Count is how many bytes the name takes up at that offset:
// for a pointer this is its own two bytes, not the bytes it points to.
struct NameCase {
    const char* Name;
    Bytes Message;
    size_t At;
    const char* Text;  // null: refused
    int Count;
};

TEST(DnsReadName, Fixtures)
{
    // The 12 zero bytes stand in for a DNS header, so a name put right after them starts at offset
    // 12.
    Bytes head(12, 0);
    Bytes plain = head + Name("www.orbisk.test");
    // Five 60-byte labels take 5 × 61 + 1 = 306 bytes, more than the 255 bytes the DNS standard
    // allows a name.
    Bytes longName;
    for (int i = 0; i < 5; ++i)
        longName = longName + Bytes{60} + Bytes(60, 'a');
    longName.push_back(0);
    // "abc" sits at 12..16 and the pointers start at 17. The first points to 12 and each later
    // one, at 17 + 2i, points to the one before it, so 17 pointers make the message 51 bytes long.
    Bytes chain = head;  // 17 pointers, each to the one before it
    chain = chain + Bytes{3, 'a', 'b', 'c', 0};
    for (int i = 0; i < 17; ++i)
        chain = chain + Bytes{0xC0, UINT8(i == 0 ? 12 : 17 + 2 * (i - 1))};
    // "pointer after a label" starts at 29, just past plain (12 + 17 bytes). Its pointer goes to
    // offset 16, where "orbisk" begins in plain, which gives "ftp.orbisk.test" and a Count of 4 +
    // 2 = 6.
    std::vector<NameCase> cases = {
        {"plain", plain, 12, "www.orbisk.test", 17},
        {"root", head + Bytes{0}, 12, "", 1},
        {"pointer after a label", plain + Bytes{3, 'f', 't', 'p', 0xC0, 16}, 29, "ftp.orbisk.test", 6},
        {"pointer only", plain + kPointer, 29, "www.orbisk.test", 2},
        {"pointer to itself", head + Bytes{0xC0, 12}, 12, nullptr, 0},
        {"two pointers in a loop", head + Bytes{0xC0, 14, 0xC0, 12}, 12, nullptr, 0},
        {"pointer outside the datagram", head + Bytes{0xC0, 200}, 12, nullptr, 0},
        {"pointer cut short", head + Bytes{0xC0}, 12, nullptr, 0},
        {"label past the end", head + Bytes{10, 'a', 'b'}, 12, nullptr, 0},
        {"no terminator", head + Bytes{2, 'a', 'b'}, 12, nullptr, 0},
        {"reserved label type", head + Bytes{0x40, 'a', 0}, 12, nullptr, 0},
        {"longer than a name may be", head + longName, 12, nullptr, 0},
        {"sixteen hops", Bytes(chain.begin(), chain.end() - 2), chain.size() - 4, "abc", 2},
        {"seventeen hops", chain, chain.size() - 2, nullptr, 0},
        {"start outside", plain, plain.size(), nullptr, 0},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Exact-size heap copy: AddressSanitizer sees any read past the datagram.
        std::unique_ptr<UINT8[]> message(new UINT8[c.Message.size()]);
        memcpy(message.get(), c.Message.data(), c.Message.size());
        int count = -1;
        // The end pointer is one past the last byte, so every bound is taken from the exact
        // datagram. The returned text is freed with free below.
        char* text = ReadName(message.get() + c.At, message.get(), message.get() + c.Message.size(), &count);
        if (!c.Text) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.Text);
            EXPECT_EQ(count, c.Count);
        }
        free(text);
    }
}

TEST(DnsQuery, NameEncoding)
{
    Bytes q = Query("update.orbisk.test");
    // Identifier 0x1234, a first flag byte of 1 (recursion desired), one question and no other
    // records, then the name, type 1 and class 1.
    EXPECT_EQ(q, (Be16(0x1234) + Bytes{1, 0} + Be16(1) + Be16(0) + Be16(0) + Be16(0) + Name("update.orbisk.test") +
                  Be16(1) + Be16(1)));
    EXPECT_EQ(Query("update.orbisk.test."), q);
    std::string longLabel(64, 'x');
    // An empty name, an empty label or a 64-character label each make Query return nothing. 63
    // characters is the most a label may hold.
    for (const char* bad : {"", ".", "a..b", ".a", "a.b..", longLabel.c_str()})
        EXPECT_TRUE(Query(bad).empty()) << bad;
    std::string longest;
    // Three 63-character labels and a 61-character one, joined by three dots: 3 × 63 + 61 + 3 =
    // 253 characters are accepted, and one more character is refused.
    for (int i = 0; i < 4; ++i)
        longest += std::string(i < 3 ? 63 : 61, 'x') + (i < 3 ? "." : "");
    EXPECT_EQ(longest.size(), 253u);
    EXPECT_FALSE(Query(longest.c_str()).empty());
    EXPECT_TRUE(Query((longest + "x").c_str()).empty());
}

TEST(DnsReply, Table)
{
    Bytes q = Query("update.orbisk.test");
    Bytes a = Record(kPointer, 1, {127, 0, 0, 7});
    Bytes alias = Record(kPointer, 5, Name("cdn.orbisk.test"));
    std::vector<Bytes> fifty(50, alias);
    std::vector<Bytes> fiftyOne = fifty;
    fiftyOne.push_back(a);
    // The identifier is set to q's 0x1234, so this reply differs from q only in its question.
    Bytes otherQuestion = Reply(Query("other.orbisk.test"), 0x8180, {a});
    otherQuestion[0] = 0x12;
    otherQuestion[1] = 0x34;
    Bytes whole = Reply(q, 0x8180, {a});
    Bytes otherId = whole;
    // Flipping the low bit of the identifier is enough for the reply to be ignored.
    otherId[1] ^= 1;
    struct {
        const char* Name;
        Bytes Reply;
        EDnsReply Kind;
        int Count;
    } cases[] = {
        {"address", Reply(q, 0x8180, {a}), DNS_REPLY_READ, 1},
        {"alias then address", Reply(q, 0x8180, {alias, a}), DNS_REPLY_READ, 1},
        {"two addresses, room for one", Reply(q, 0x8180, {a, a}), DNS_REPLY_READ, 1},
        {"recursion not available", Reply(q, 0x8100, {a}), DNS_REPLY_READ, 0},
        {"name error", Reply(q, 0x8183, {}), DNS_REPLY_READ, 0},
        {"no answers", Reply(q, 0x8180, {}), DNS_REPLY_READ, 0},
        {"address of five bytes", Reply(q, 0x8180, {Record(kPointer, 1, {1, 2, 3, 4, 5}), a}), DNS_REPLY_READ, 1},
        {"fifty answers read, the fifty-first not", Reply(q, 0x8180, fiftyOne), DNS_REPLY_READ, 0},
        {"count beyond the records", Reply(q, 0x8180, {a}, 60), DNS_REPLY_READ, 1},
        {"record cut short", Bytes(whole.begin(), whole.end() - 2), DNS_REPLY_READ, 0},
        {"other identifier", otherId, DNS_REPLY_IGNORED, 0},
        {"other question", otherQuestion, DNS_REPLY_IGNORED, 0},
        {"a query, not a reply", Reply(q, 0x0100, {a}), DNS_REPLY_IGNORED, 0},
        {"header only", Bytes(whole.begin(), whole.begin() + 12), DNS_REPLY_IGNORED, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<UINT8[]> reply(new UINT8[c.Reply.size()]);
        memcpy(reply.get(), c.Reply.data(), c.Reply.size());
        // address is only compared when a count was returned, so a failed read may leave it as it
        // was.
        UINT32 address = 0;
        int count = -1;
        EXPECT_EQ(ReadDNSReply(reply.get(), c.Reply.size(), q.data(), q.size(), &address, 1, &count), c.Kind);
        EXPECT_EQ(count, c.Count);
        if (c.Count) {
            EXPECT_EQ(address, htonl(0x7F000007));
        }
    }
}

TEST(DnsResolvConf, NameServerLines)
{
    std::string text = "# nameserver 9.9.9.9\nsearch example\nnameserver 10.0.0.1\n  nameserver\t10.0.0.2 # x\n"
                       "nameserver ::1\nnameserver 300.1.1.1\nnameserverx 1.1.1.1\noptions ndots:1\n";
    // Ten more servers follow the two valid ones, so there are 12 in all and the limit of 10 keeps
    // only the first ten: list[9] is 10.0.1.10.
    for (int i = 3; i <= 12; ++i)
        text += "nameserver 10.0.1." + std::to_string(i) + "\n";
    unsigned int list[12] = {};
    ASSERT_EQ(ReadNameServers(text.data(), text.size(), list, 10), 10);
    EXPECT_EQ(list[0], htonl(0x0A000001));
    EXPECT_EQ(list[1], htonl(0x0A000002));
    EXPECT_EQ(list[2], htonl(0x0A000103));
    EXPECT_EQ(list[9], htonl(0x0A00010A));
    EXPECT_EQ(ReadNameServers("", 0, list, 10), 0);
}

// In network byte order, as GetHostIPFromServers takes server addresses.
const UINT32 kLoopback = htonl(INADDR_LOOPBACK);

TEST(DnsResolverRace, AgainstFakeServerInPrivateNetwork)
{
    RunInPrivateNetwork([] {
        Bytes a = Record(kPointer, 1, {10, 1, 2, 3});
        Bytes alias = Record(kPointer, 5, Name("cdn.orbisk.test"));
        struct {
            const char* Name;
            CFakeNameServer::Script Script;
            int Found;
        } cases[] = {
            {"address", [&](const Bytes& q) { return std::vector<Bytes>{Reply(q, 0x8180, {a})}; }, 1},
            {"alias then address",
             [&](const Bytes& q) {
                 // The address record's owner name is a compression pointer into the reply, so it
                 // has to be read against the whole datagram.
                 return std::vector<Bytes>{Reply(q, 0x8180, {alias, Record({0xC0, 0x30}, 1, {10, 1, 2, 3})})};
             },
             1},
            {"wrong identifier first, then the answer",
             [&](const Bytes& q) {
                 Bytes wrong = Reply(q, 0x8180, {Record(kPointer, 1, {6, 6, 6, 6})});
                 wrong[0] ^= 0xFF;
                 return std::vector<Bytes>{wrong, Reply(q, 0x8180, {a})};
             },
             1},
            {"other question first, then the answer",
             [&](const Bytes& q) {
                 Bytes other =
                     Reply(Query("evil.test", UINT16((q[0] << 8) | q[1])), 0x8180, {Record(kPointer, 1, {6, 6, 6, 6})});
                 return std::vector<Bytes>{other, Reply(q, 0x8180, {a})};
             },
             1},
            {"recursion not available", [&](const Bytes& q) { return std::vector<Bytes>{Reply(q, 0x8100, {a})}; }, 0},
            {"name error", [&](const Bytes& q) { return std::vector<Bytes>{Reply(q, 0x8183, {})}; }, 0},
        };
        int threads = ThreadBaseline();
        for (auto& c : cases) {
            SCOPED_TRACE(c.Name);
            CFakeNameServer server(c.Script);
            ASSERT_TRUE(server.Bound());
            unsigned int address = 0xDEADBEEF;
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(GetHostIPFromServers("update.orbisk.test", &kLoopback, 1, &address, 3000), c.Found);
            EXPECT_EQ(address, c.Found ? htonl(0x0A010203) : 0xDEADBEEF);
            // A failed query ends the wait as soon as every server has had its say.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        }
        EXPECT_EQ(SettledThreadCount(threads), threads);

        // Silence: the wait is bounded and no thread is left behind.
        {
            CFakeNameServer silent([](const Bytes&) { return std::vector<Bytes>{}; });
            unsigned int address = 0xDEADBEEF;
            auto start = std::chrono::steady_clock::now();
            // With a 1500 ms limit and no reply, the call takes at least about 1.4 s and returns
            // 0, which shows the full wait is used and also bounded.
            EXPECT_EQ(GetHostIPFromServers("update.orbisk.test", &kLoopback, 1, &address, 1500), 0);
            auto took = std::chrono::steady_clock::now() - start;
            EXPECT_GE(took, std::chrono::milliseconds(1400));
            EXPECT_LT(took, std::chrono::milliseconds(2500));
            EXPECT_EQ(address, 0xDEADBEEFu);
            EXPECT_EQ(SettledThreadCount(threads + 1), threads + 1);  // the fake server's own thread
        }

        // GetHostIP: the machine's name servers are unreachable here; the configured fallback
        // resolver answers. A dotted quad needs no query.
        {
            CFakeNameServer server([&](const Bytes& q) { return std::vector<Bytes>{Reply(q, 0x8180, {a})}; });
            // The only fallback resolver is the fake server on loopback.
            g_UpdateResolvers = {CString16("127.0.0.1")};
            unsigned int address = 0;
            EXPECT_EQ(GetHostIP("update.orbisk.test", &address), 1);
            EXPECT_EQ(address, htonl(0x0A010203));
            int queries = server.Queries();
            // A dotted quad is converted directly, so the fake server's query count must not
            // change.
            EXPECT_EQ(GetHostIP("192.0.2.7", &address), 1);
            EXPECT_EQ(address, htonl(0xC0000207));
            EXPECT_EQ(server.Queries(), queries);
            // The global list is cleared so that later tests do not query this server.
            g_UpdateResolvers.clear();
        }
        EXPECT_EQ(SettledThreadCount(threads), threads);
    });
}

}  // namespace
