// The reply writer's count of held replies: who gives way for a new reply when it is full.
#include <gtest/gtest.h>

#include "HeldReplies.h"

namespace {

constexpr UINT32 kA = 1, kB = 2, kC = 3, kD = 4, kE = 5;

}  // namespace

// An address at its own limit lets its oldest reply go for its newest (clients behind one address
// that stopped reading do not keep its next reader out), even when another holds more.
TEST(HeldReplies, AnAddressAtItsLimitLetsItsOldestGo)
{
    CHeldReplies held(5, 3);
    _HELD_REPLY a[5], b[2];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(held.Enter(a[i], kA), nullptr);
    EXPECT_EQ(held.Enter(a[3], kA), &a[0]);
    EXPECT_EQ(held.Enter(a[4], kA), &a[1]);
    EXPECT_EQ(held.Held(kA), 3);
    EXPECT_EQ(held.Held(), 3);
    ASSERT_EQ(held.Enter(b[0], kB), nullptr);
    ASSERT_EQ(held.Enter(b[1], kB), nullptr);
    // Full in all as well: still its own oldest.
    EXPECT_EQ(held.Enter(a[0], kA), &a[2]);
    EXPECT_EQ(held.Held(kA), 3);
    EXPECT_EQ(held.Held(kB), 2);
    // A reply that gave way is out of the count already: letting go of it frees nothing more.
    held.Leave(a[1]);
    EXPECT_EQ(held.Held(), 5);
    for (_HELD_REPLY* r : {&a[3], &a[4], &a[0], &b[0], &b[1]})
        held.Leave(*r);
    EXPECT_EQ(held.Held(), 0);
}

// Full in all: the address holding most gives way, oldest first, to one that holds fewer, one
// fewer being enough. When none holds more, the new reply's address lets its own oldest go.
TEST(HeldReplies, AFullWriterMakesTheAddressHoldingMostGiveWay)
{
    CHeldReplies held(6, 4);
    _HELD_REPLY a[4], b[3], c[2], d, e;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(held.Enter(a[i], kA), nullptr);
    ASSERT_EQ(held.Enter(b[0], kB), nullptr);
    ASSERT_EQ(held.Enter(b[1], kB), nullptr);
    ASSERT_EQ(held.Enter(c[0], kC), nullptr);
    // A 3, B 2, C 1: B holds one fewer than A.
    EXPECT_EQ(held.Enter(b[2], kB), &a[0]);
    // A 2, B 3, C 1.
    EXPECT_EQ(held.Enter(c[1], kC), &b[0]);
    EXPECT_EQ(held.Held(kA), 2);
    EXPECT_EQ(held.Held(kB), 2);
    EXPECT_EQ(held.Held(kC), 2);
    EXPECT_EQ(held.Held(), 6);
    // Two each: A's own oldest.
    EXPECT_EQ(held.Enter(a[3], kA), &a[1]);
    EXPECT_EQ(held.Held(kA), 2);
    EXPECT_EQ(held.Held(), 6);
    // Room again: nobody gives way.
    held.Leave(c[0]);
    ASSERT_EQ(held.Enter(d, kD), nullptr);
    EXPECT_EQ(held.Held(), 6);
    // A newcomer takes the oldest of an address holding most (A and B hold two, C and D one).
    _HELD_REPLY* gave = held.Enter(e, kE);
    EXPECT_TRUE(gave == &a[2] || gave == &b[1]) << "the oldest of A or of B";
    EXPECT_EQ(held.Held(kA) + held.Held(kB), 3);
    EXPECT_EQ(held.Held(kE), 1);
    for (_HELD_REPLY* r : {&a[2], &a[3], &b[1], &b[2], &c[1], &d, &e})
        held.Leave(*r);
    EXPECT_EQ(held.Held(), 0);
}
