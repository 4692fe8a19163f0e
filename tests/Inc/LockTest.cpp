// Locks, the intrusive list and the reference-counted object, including their behaviour under many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "List.h"
#include "LogCapture.h"
#include "Lock.h"
#include "Object.h"

namespace {

// Runs body(thread index) on n threads at once.
template <typename F> void RunThreads(int n, F body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back(body, t);
    for (std::thread& th : threads)
        th.join();
}

template <typename TLock> long CountUnderLock()
{
    TLock lock;
    long counter = 0;  // deliberately plain: only the lock keeps the updates whole
    RunThreads(8, [&](int) {
        for (int i = 0; i < 50000; ++i) {
            lock.Acquire();
            // The read and the write are kept separate, so a lock that let two threads in at once
            // would lose updates and leave the total below 400000.
            counter = counter + 1;
            lock.Release();
        }
    });
    return counter;
}

bool Contains(const std::vector<std::u16string>& records, const std::u16string& text)
{
    for (const std::u16string& r : records)
        if (r == text)
            return true;
    return false;
}

}  // namespace

TEST(LockTest, TryAcquireSensesAreOpposite)
{
    CSpinLock spin;
    // CSpinLock::TryAcquire returns 1 when it takes the lock and 0 while the lock is held.
    EXPECT_EQ(spin.TryAcquire(), 1);
    EXPECT_EQ(spin.TryAcquire(), 0);
    spin.Release();
    EXPECT_EQ(spin.TryAcquire(), 1);
    spin.Release();

    CMutexLock mutex;
    // CMutexLock::TryAcquire has the opposite sense: 0 on success and 16 when the lock is busy.
    EXPECT_EQ(mutex.TryAcquire(), 0);
    int iBusy = -1;
    // The second try runs on another thread so that it competes with the holder.
    std::thread([&] { iBusy = mutex.TryAcquire(); }).join();
    EXPECT_EQ(iBusy, 16);
    mutex.Release();
}

TEST(LockRace, SpinAndMutexLoseNoUpdate)
{
    EXPECT_EQ(CountUnderLock<CSpinLock>(), 8 * 50000);
    EXPECT_EQ(CountUnderLock<CMutexLock>(), 8 * 50000);
}

TEST(LockRace, AccessLockReadersAndWriter)
{
    CAccessLock lock;
    EXPECT_EQ(lock.AcquireAccess(), 1);
    EXPECT_EQ(lock.AcquireAccess(), 1);
    // While readers are inside, TryAcquireMutex fails with 0.
    EXPECT_EQ(lock.TryAcquireMutex(), 0);

    std::atomic<int> iWriterIn{0};
    std::thread writer([&] {
        lock.AcquireMutex();
        iWriterIn = 1;
    });
    // The pause gives the writer time to block; it must not get in while two readers hold access.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(iWriterIn.load(), 0);  // two readers still inside
    lock.ReleaseAccess();
    lock.ReleaseAccess();
    writer.join();
    EXPECT_EQ(iWriterIn.load(), 1);
    // AcquireAccess does not wait for the writer; it returns 0 at once.
    EXPECT_EQ(lock.AcquireAccess(), 0);  // refused at once while the writer holds it
    EXPECT_EQ(lock.GetReaderCount(), 0);
    lock.ReleaseMutex();
    // Once the writer has released the lock, TryAcquireMutex succeeds with 1.
    EXPECT_EQ(lock.TryAcquireMutex(), 1);
    lock.ReleaseMutex();
}

TEST(LockTest, AccessLockMisuseIsReported)
{
    LogCapture log;
    log.Open();
    {
        CAccessLock lock;
        // Each of the three misuses logs one assertion, in this order; the last record comes from
        // the destructor.
        lock.ReleaseAccess();  // no reader
        EXPECT_EQ(lock.GetReaderCount(), 0);
        EXPECT_EQ(lock.TryAcquireMutex(), 1);  // the count did not go negative
        lock.ReleaseMutex();
        lock.ReleaseMutex();  // no writer
        EXPECT_EQ(lock.AcquireAccess(), 1);
    }  // destroyed with a reader
    std::vector<std::u16string> expected = {
        u"ERROR   Assert fail @ Lock:169!\r\n",
        u"ERROR   Assert fail @ Lock:228!\r\n",
        u"ERROR   Assert fail @ Lock:150!\r\n",
    };
    EXPECT_EQ(log.RecordsAfterOpening(), expected);
}

// --- intrusive list ---

namespace {

struct Element {
    // Link is the first member, so an _LIST_ITEM pointer can be cast back to its Element, as Order
    // and the Find callbacks do.
    _LIST_ITEM Link;
    char Name;
};

std::string Order(const LISTHEADER& list)
{
    std::string s;
    // The walk starts at the first item and stops at the Tail sentinel or a null link; Head and
    // Tail are sentinels, not elements.
    for (_LIST_ITEM* p = list.GetHeader(); p && p != &list.Tail; p = p->Next)
        s += reinterpret_cast<Element*>(p)->Name;
    return s;
}

}  // namespace

TEST(ListTest, EmptyListGivesNull)
{
    LISTHEADER list;
    // InitializeHeader returns the list itself.
    EXPECT_EQ(list.InitializeHeader(), &list);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.RemoveHeader(), nullptr);
    EXPECT_EQ(list.RemoveTailer(), nullptr);
    EXPECT_EQ(list.GetHeader(), nullptr);
    EXPECT_EQ(list.GetTailer(), nullptr);
    // The outer links of the two sentinels stay null.
    EXPECT_EQ(list.Head.Prev, nullptr);
    EXPECT_EQ(list.Tail.Next, nullptr);
}

TEST(ListTest, InsertAndRemoveAtBothEnds)
{
    LISTHEADER list;
    list.InitializeHeader();
    Element a{{nullptr, nullptr}, 'a'}, b{{nullptr, nullptr}, 'b'}, c{{nullptr, nullptr}, 'c'};
    list.InsertHeader(&a.Link);
    list.InsertTailer(&b.Link);
    list.InsertHeader(&c.Link);
    // Inserting a at the front, b at the back and c at the front gives the order cab.
    EXPECT_EQ(Order(list), "cab");
    EXPECT_EQ(list.RemoveTailer(), &b.Link);
    // A removed item has both of its links cleared.
    EXPECT_EQ(b.Link.Prev, nullptr);
    EXPECT_EQ(b.Link.Next, nullptr);
    EXPECT_EQ(list.GetTailer(), &a.Link);
    EXPECT_EQ(list.RemoveHeader(), &c.Link);
    EXPECT_EQ(c.Link.Prev, nullptr);
    EXPECT_EQ(c.Link.Next, nullptr);
    EXPECT_EQ(list.RemoveHeader(), &a.Link);
    EXPECT_TRUE(list.IsEmpty());
    // The list is empty again, with the Tail sentinel pointing back at Head.
    EXPECT_EQ(list.Tail.Prev, &list.Head);
}

TEST(ListTest, FindWalksFromFirstInOrder)
{
    LISTHEADER list;
    list.InitializeHeader();
    Element e[4] = {
        {{nullptr, nullptr}, 'w'}, {{nullptr, nullptr}, 'x'}, {{nullptr, nullptr}, 'y'}, {{nullptr, nullptr}, 'x'}};
    for (Element& el : e)
        list.InsertTailer(&el.Link);

    std::string seen;
    auto never = [](_LIST_ITEM* p, void* ctx) -> int {
        *static_cast<std::string*>(ctx) += reinterpret_cast<Element*>(p)->Name;
        return 0;
    };
    // A predicate that never matches shows that Find visits every item from the first, in order,
    // and returns null.
    EXPECT_EQ(list.Find(never, &seen), nullptr);
    EXPECT_EQ(seen, "wxyx");

    auto isX = [](_LIST_ITEM* p, void*) -> int { return reinterpret_cast<Element*>(p)->Name == 'x'; };
    // With two 'x' items in the list, Find returns the first one, e[1].
    EXPECT_EQ(list.Find(isX, nullptr), &e[1].Link);
}

// --- reference-counted object ---

namespace {

std::atomic<int> g_iDestroyed{0};

// Counted counts how many objects are destroyed; each test resets g_iDestroyed before using it.
class Counted : public IObject {
public:
    ~Counted() override { g_iDestroyed++; }
};

// Counts Destroy() calls without deleting, so the object can be looked at afterwards.
class Kept : public IObject {
public:
    int iDestroys = 0;
    // Overriding Destroy keeps the object alive on the stack, so its fields can be read after its
    // count reaches zero.
    void Destroy() override { iDestroys++; }
};

}  // namespace

TEST(ObjectTest, CountsAndDestroysAtZero)
{
    g_iDestroyed = 0;
    Counted* p = new Counted;
    // A new object starts with one reference, and Reference and Release return the new count.
    EXPECT_EQ(p->GetReference(), 1u);
    EXPECT_EQ(p->Reference(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(g_iDestroyed.load(), 0);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(g_iDestroyed.load(), 1);
}

TEST(ObjectTest, ReleaseAtZeroIsReportedAndDestroysNothing)
{
    LogCapture log;
    log.Open();
    Kept k;
    EXPECT_EQ(k.Release(), 0u);
    EXPECT_EQ(k.iDestroys, 1);
    // The test expects a release at zero to leave the count at 0xFFFFFFFF and log one assertion,
    // without calling Destroy again.
    EXPECT_EQ(k.Release(), 0xFFFFFFFFu);
    EXPECT_EQ(k.GetReference(), 0xFFFFFFFFu);
    EXPECT_EQ(k.iDestroys, 1);
    EXPECT_EQ(log.RecordsAfterOpening(),
              std::vector<std::u16string>{u"ERROR   Assert fail @ ../../Inc/Interface/ObjectService:23!\r\n"});
}

TEST(ObjectRace, CountsFromManyThreadsLoseNothing)
{
    g_iDestroyed = 0;
    Counted* p = new Counted;
    constexpr int kThreads = 8, kRounds = 100000;
    RunThreads(kThreads, [&](int) {
        for (int i = 0; i < kRounds; ++i)
            p->Reference();
    });
    // The expected count is 1 + 8 × 100000 = 800001.
    EXPECT_EQ(p->GetReference(), 1u + kThreads * kRounds);
    // Mixed traffic: every thread takes and gives back, then gives back its share of the above.
    RunThreads(kThreads, [&](int) {
        for (int i = 0; i < kRounds; ++i) {
            p->Reference();
            p->Release();
            // Each round nets -1 per thread, so after 100000 rounds every thread has given back
            // its share from the first pass, leaving 1.
            p->Release();
        }
    });
    EXPECT_EQ(g_iDestroyed.load(), 0);
    EXPECT_EQ(p->GetReference(), 1u);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(g_iDestroyed.load(), 1);
}

TEST(ObjectRace, LastReleaseRacingDestroysExactlyOnce)
{
    for (int round = 0; round < 200; ++round) {
        g_iDestroyed = 0;
        Counted* p = new Counted;
        for (int i = 0; i < 3; ++i)
            p->Reference();
        // The four threads drop the last four references (1 + 3) at once, and exactly one of them
        // must see zero and destroy the object.
        RunThreads(4, [&](int) { p->Release(); });
        EXPECT_EQ(g_iDestroyed.load(), 1);
    }
}

TEST(ObjectRace, GuardAdmitsReadersOrOneWriter)
{
    Kept k;
    long counter = 0;
    std::atomic<int> iBad{0};
    RunThreads(8, [&](int t) {
        for (int i = 0; i < 5000; ++i) {
            // Odd threads take the exclusive guard and check that no shared hold exists; even
            // threads take shared holds and check that the exclusive flag is clear.
            if (t % 2) {
                k.AcquireExclusive();
                if (k.GetSharedCount() != 0)
                    iBad++;
                // A plain counter raised only by the four writers, 5000 times each, must end at
                // 20000 if writers never overlap.
                counter = counter + 1;
                k.ReleaseExclusive();
            } else {
                k.AcquireShared();
                if (k.GetExclusiveFlag() != 0)
                    iBad++;
                k.ReleaseShared();
            }
        }
    });
    EXPECT_EQ(iBad.load(), 0);
    EXPECT_EQ(counter, 4 * 5000);
    EXPECT_EQ(k.GetSharedCount(), 0);
    EXPECT_EQ(k.GetExclusiveFlag(), 0);
}

TEST(ObjectRace, ExclusiveHoldWaitsForSharedHolds)
{
    Kept k;
    k.AcquireShared();
    std::atomic<int> iIn{0};
    std::thread writer([&] {
        k.AcquireExclusive();
        iIn = 1;
        k.ReleaseExclusive();
    });
    // The pause gives the writer time to block behind the shared hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(iIn.load(), 0);
    k.ReleaseShared();
    writer.join();
    EXPECT_EQ(iIn.load(), 1);
}

TEST(ObjectTest, GuardMisuseIsReported)
{
    LogCapture log;
    log.Open();
    Kept k;
    // Two records are expected, checked with Contains so that their order does not matter.
    k.ReleaseShared();     // no shared hold
    k.ReleaseExclusive();  // no exclusive hold
    k.AcquireExclusive();  // still possible: the count did not go negative
    k.ReleaseExclusive();
    std::vector<std::u16string> records = log.RecordsAfterOpening();
    EXPECT_EQ(records.size(), 2u);
    EXPECT_TRUE(Contains(records, u"ERROR   Assert fail @ ../../Inc/Interface/ObjectService:55!\r\n"));
    EXPECT_TRUE(Contains(records, u"ERROR   Assert fail @ ../../Inc/Interface/ObjectService:81!\r\n"));
}
