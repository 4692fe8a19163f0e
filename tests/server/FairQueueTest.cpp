// The queue of complete requests: which waiting request a freed connection thread takes, and
// where the queue refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// With a share of one, an address's second request waits for its first to be done, even with
// threads free and nothing else queued.
TEST(FairQueueShare, SecondRequestOfAnAddressWaitsForTheFirst)
{
    CFairQueue<int> queue(1, 20, 6, 64);
    int first = 1, second = 2;
    ASSERT_NE(queue.Push(kA, first), CFairQueue<int>::REFUSED);
    ASSERT_NE(queue.Push(kA, second), CFairQueue<int>::REFUSED);
    UINT32 address = 0;
    EXPECT_EQ(queue.Pop(address), 1);
    std::atomic<int> taken{0};
    std::thread thread([&] {
        UINT32 from = 0;
        taken = queue.Pop(from);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(taken.load(), 0);
    queue.Done(kA);
    thread.join();
    EXPECT_EQ(taken.load(), 2);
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

// A new thread only for a request that every thread not serving (waiting, or on its way back
// from its last request) could not take.
TEST_F(FairQueueTest, ThreadsGrowOnlyPastThoseNotServing)
{
    ASSERT_TRUE(m_Queue.AddThread(2));
    ASSERT_TRUE(m_Queue.AddThread(2));
    EXPECT_FALSE(m_Queue.AddThread(2));
    Request r{"a"};
    EXPECT_EQ(m_Queue.Push(kA, r), CFairQueue<Request>::QUEUED);
    EXPECT_EQ(m_Queue.Push(kA, r), CFairQueue<Request>::QUEUED);
    EXPECT_EQ(m_Queue.Push(kA, r), CFairQueue<Request>::QUEUED_GROW);  // three threads now
    EXPECT_EQ(Pop(), "a");
    m_Queue.Done(kA);  // the thread is free again, though not back in Pop yet
    EXPECT_EQ(m_Queue.Push(kB, r), CFairQueue<Request>::QUEUED);
    EXPECT_EQ(m_Queue.Push(kC, r), CFairQueue<Request>::QUEUED_GROW);
}

// Addresses pushing while threads serve: every request is served once, and no address ever has
// more than its share in service.
TEST(FairQueueRace, EveryRequestServedOnceWithinTheShare)
{
    constexpr int kAddresses = 4, kEach = 400, kShare = 2, kThreads = 6;
    CFairQueue<int> queue(kShare, 100000, 100000, 64);
    std::atomic<int> inService[kAddresses] = {}, served[kAddresses * kEach] = {};
    std::atomic<int> total{0}, worst{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (;;) {
                UINT32 address = 0;
                int item = queue.Pop(address);
                if (item < 0)
                    return;  // the end
                int now = ++inService[address];
                for (int seen = worst.load(); now > seen && !worst.compare_exchange_weak(seen, now);) {
                }
                ++served[item];
                --inService[address];
                queue.Done(address);
                ++total;
            }
        });
    std::vector<std::thread> producers;
    for (int a = 0; a < kAddresses; ++a)
        producers.emplace_back([&, a] {
            for (int i = 0; i < kEach; ++i) {
                int item = a * kEach + i;
                queue.Push(UINT32(a), item);
            }
        });
    for (auto& p : producers)
        p.join();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (total < kAddresses * kEach && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int t = 0; t < kThreads; ++t) {
        int stop = -1;
        queue.Push(UINT32(100 + t), stop);
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(total.load(), kAddresses * kEach);
    for (int i = 0; i < kAddresses * kEach; ++i)
        ASSERT_EQ(served[i].load(), 1) << i;
    EXPECT_LE(worst.load(), kShare);
}
