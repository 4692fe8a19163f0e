// The loops' room: who gives way when it is full, of connections and of the shared body budget.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "ListenerRoom.h"

namespace {

constexpr UINT32 kA = 1, kB = 2, kC = 3, kD = 4, kE = 5;
constexpr UINT64 kMiB = 1024 * 1024;

// A connection's place and the client's end of its socket.
struct Connection {
    _ROOM_PLACE Place;
    int Server = -1, Client = -1;
    Connection() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, &Server), 0); }
    ~Connection()
    {
        close(Server);
        close(Client);
    }
    // The server's end was shut: the client reads the end at once.
    bool ShutDown()
    {
        char c;
        return recv(Client, &c, 1, MSG_DONTWAIT) == 0;
    }
};

}  // namespace

// Four places, three heads of one address: the address holding most gives way, its oldest first,
// while it holds at least two more than the newcomer; then newcomers are refused.
TEST(ListenerRoom, TheAddressHoldingMostGivesWayOldestFirst)
{
    CListenerRoom room(4, 3);
    Connection a[4], b, c, d, e;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(room.Enter(a[i].Place, kA, a[i].Server));
    EXPECT_FALSE(room.Enter(a[3].Place, kA, a[3].Server));  // the address's own limit
    ASSERT_TRUE(room.Enter(b.Place, kB, b.Server));
    ASSERT_TRUE(room.Enter(c.Place, kC, c.Server));
    EXPECT_TRUE(CListenerRoom::GaveWay(a[0].Place));
    EXPECT_TRUE(a[0].ShutDown());
    EXPECT_FALSE(CListenerRoom::GaveWay(a[1].Place));
    EXPECT_FALSE(a[1].ShutDown());
    ASSERT_TRUE(room.Enter(d.Place, kD, d.Server));
    EXPECT_TRUE(CListenerRoom::GaveWay(a[1].Place));
    // One each: an even share, nobody gives way.
    EXPECT_FALSE(room.Enter(e.Place, kE, e.Server));
    EXPECT_FALSE(CListenerRoom::GaveWay(a[2].Place));
    // A place that gave way is out of the room already: letting go of it frees nothing more.
    room.Leave(a[0].Place);
    EXPECT_FALSE(room.Enter(e.Place, kE, e.Server));
    room.Leave(b.Place);
    EXPECT_TRUE(room.Enter(e.Place, kE, e.Server));
    // Handed over, then given back by a full queue: counted again while its answer closes.
    UINT64 handed = 0;
    ASSERT_TRUE(room.HandOver(e.Place, handed));
    room.Readmit(e.Place);
    EXPECT_FALSE(room.Enter(b.Place, kB, b.Server));
    for (Connection* x : {&a[2], &c, &d, &e})
        room.Leave(x->Place);
}

// The body budget: the address holding most bytes gives way while it holds more than the newcomer
// would, counting what the newcomer holds and what it asks for; an address never makes another
// give way for bytes it would then hold more of.
TEST(ListenerRoom, TheBodyBudgetMakesRoomForAnotherAddress)
{
    const UINT64 before = CRequestReader::BodyBytesInFlight();
    CListenerRoom room(16, 8);
    Connection a1, a2, b, c;
    for (auto [x, address] : {std::pair{&a1, kA}, {&a2, kA}, {&b, kB}, {&c, kC}})
        ASSERT_TRUE(room.Enter(x->Place, address, x->Server));
    const UINT64 budget = HttpLimits::kBodyBudget - before, eighth = budget / 8;
    ASSERT_TRUE(room.Reserve(a1.Place, budget / 2));
    ASSERT_TRUE(room.Reserve(a2.Place, 3 * eighth));
    ASSERT_TRUE(room.Reserve(b.Place, budget - budget / 2 - 3 * eighth));
    // Full. c asks for half: a holds most, and more than c would; its oldest body gives way.
    EXPECT_TRUE(room.Reserve(c.Place, budget / 2));
    EXPECT_TRUE(CListenerRoom::GaveWay(a1.Place));
    EXPECT_FALSE(CListenerRoom::GaveWay(a2.Place));
    EXPECT_EQ(CRequestReader::BodyBytesInFlight(), before + budget);
    // c holds 4/8, a 3/8, b 1/8. b asks for 3/8 and a little: less than c holds, and with what b
    // holds already more than c holds. Refused, nothing counted.
    EXPECT_FALSE(room.Reserve(b.Place, 3 * eighth + kMiB));
    EXPECT_FALSE(CListenerRoom::GaveWay(c.Place));
    EXPECT_FALSE(CListenerRoom::GaveWay(a2.Place));
    EXPECT_EQ(CRequestReader::BodyBytesInFlight(), before + budget);
    // Answered: the bytes go back at once.
    room.Answered(b.Place);
    EXPECT_EQ(CRequestReader::BodyBytesInFlight(), before + 3 * eighth + budget / 2);
    // Handed over: the bytes go with the request, to be released by its thread.
    UINT64 handed = 0;
    EXPECT_TRUE(room.HandOver(c.Place, handed));
    EXPECT_EQ(handed, budget / 2);
    CRequestReader::ReleaseBodyBytes(handed);
    EXPECT_FALSE(room.HandOver(a1.Place, handed));  // it gave way
    for (Connection* x : {&a1, &a2, &b, &c})
        room.Leave(x->Place);
    EXPECT_EQ(CRequestReader::BodyBytesInFlight(), before);
}
