// The queue of complete requests: which waiting request a freed connection thread takes, and
// where the queue refuses.
#include <gtest/gtest.h>

#include <string>

#include "FairQueue.h"

namespace {

constexpr UINT32 kA = 1, kB = 2, kC = 3;

struct Request {
    std::string Name;
};

class FairQueueTest : public ::testing::Test {
protected:
    // Share 3 threads an address, 20 waiting in all, 6 from one address.
    CFairQueue<Request> m_Queue{3, 20, 6, 64};

    void Push(UINT32 address, const std::string& name)
    {
        Request r{name};
        ASSERT_NE(m_Queue.Push(address, r), CFairQueue<Request>::REFUSED) << name;
    }
    std::string Pop()
    {
        UINT32 address = 0;
        return m_Queue.Pop(address).Name;
    }
};

}  // namespace

// The address with the fewest requests in service goes first, a newcomer before all; among
// equals, the request that has waited longest.
TEST_F(FairQueueTest, FreedThreadServesTheAddressWithFewestInService)
{
    for (int i = 1; i <= 5; ++i)
        Push(kA, "a" + std::to_string(i));
    EXPECT_EQ(Pop(), "a1");
    EXPECT_EQ(Pop(), "a2");
    Push(kB, "b1");
    Push(kB, "b2");
    Push(kC, "c1");
    // a has two in service, b none: b's first, then c (none in service, waited less), then the
    // one with the oldest request among those with one each.
    EXPECT_EQ(Pop(), "b1");
    EXPECT_EQ(Pop(), "c1");
    EXPECT_EQ(Pop(), "b2");
    EXPECT_EQ(Pop(), "a3");  // a reaches its share of three
    // a's fourth waits until one of its own is done, whatever else is queued.
    Push(kC, "c2");
    EXPECT_EQ(Pop(), "c2");
    m_Queue.Done(kA);
    EXPECT_EQ(Pop(), "a4");
}

TEST_F(FairQueueTest, RefusesPastTheAddressLimitAndTheWholeLimit)
{
    for (int i = 0; i < 6; ++i)
        Push(kA, "a");
    Request extra{"a"};
    EXPECT_EQ(m_Queue.Push(kA, extra), CFairQueue<Request>::REFUSED);
    EXPECT_EQ(extra.Name, "a");  // a refused request is left with its owner
    // Another address still gets in, up to the limit for all.
    for (int i = 0; i < 14; ++i)
        Push(kB + UINT32(i), "other");
    Request last{"x"};
    EXPECT_EQ(m_Queue.Push(99, last), CFairQueue<Request>::REFUSED);
    // Serving one frees its place.
    EXPECT_EQ(Pop(), "a");
    EXPECT_NE(m_Queue.Push(kA, extra), CFairQueue<Request>::REFUSED);
}
