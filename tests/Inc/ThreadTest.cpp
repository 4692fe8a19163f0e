// Threads, events, waiters and the worker pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Event.h"
#include "LogCapture.h"
#include "Thread.h"
#include "Waitor.h"
#include "WorkerPool.h"

using Clock = std::chrono::steady_clock;

namespace {

long MsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Polls a condition for up to two seconds.
template <typename F> bool Eventually(F cond)
{
    Clock::time_point start = Clock::now();
    while (!cond()) {
        if (MsSince(start) > 2000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class FnThread : public CThread {
public:
    std::function<UINT32(CThread*, void*)> fn;
    explicit FnThread(std::function<UINT32(CThread*, void*)> f) : fn(std::move(f)) {}
    UINT32 ThreadRoutine(void* p) override { return fn(this, p); }
};

}  // namespace

TEST(ThreadRace, LaunchRunsRoutineAndWaitGivesExitValue)
{
    int iParam = 42;
    std::atomic<int> iSeen{0};
    FnThread t([&](CThread*, void* p) -> UINT32 {
        iSeen = *static_cast<int*>(p);
        // Only the routine sees this value; the assertions below expect 997 from Launch and Wait
        // instead.
        return 123;  // not the exit value
    });
    EXPECT_EQ(t.GetExitCode(), 0u);
    // 77 is a sentinel, so the check below shows that Wait on a thread never started returns 0
    // without writing its output.
    unsigned int uExit = 77;
    EXPECT_EQ(t.Wait(100, &uExit), 0);  // never launched
    EXPECT_EQ(uExit, 77u);

    // Launch returns 997, and GetExitCode reports that value at once, even though Launch does not
    // wait for the routine to end.
    EXPECT_EQ(t.Launch(&iParam), 997u);
    EXPECT_EQ(t.GetExitCode(), 997u);
    // A successful Wait returns 1 and writes the exit value. Its join also makes the routine's
    // store to iSeen visible to the check that follows.
    EXPECT_EQ(t.Wait(5000, &uExit), 1);
    EXPECT_EQ(uExit, 997u);
    EXPECT_EQ(iSeen.load(), 42);
    EXPECT_EQ(t.Wait(100, &uExit), 0);  // joined once only
    // Unlike the never-launched case, a Wait after the join writes 0 to the output rather than
    // leaving it alone.
    EXPECT_EQ(uExit, 0u);
}

TEST(ThreadRace, ExitThreadAndDeleteThisSetTheExitValue)
{
    struct Case {
        std::function<UINT32(CThread*, void*)> fn;
        unsigned int uExpected;
    };
    // Each case ends the routine a different way. ExitThread(5) gives 5, DeleteThis(1) gives 1,
    // and an exception escaping the routine leaves 997.
    std::vector<Case> cases = {
        {[](CThread* t, void*) -> UINT32 {
             t->ExitThread(5);
             return 0;
         },
         5},
        {[](CThread* t, void*) -> UINT32 {
             t->DeleteThis(1);
             return 0;
         },
         1},
        {[](CThread*, void*) -> UINT32 { throw std::runtime_error("x"); }, 997},  // ends the routine, not the process
    };
    // Each case gets a fresh thread object, destroyed at the end of its iteration only after Wait
    // has joined it.
    for (const Case& c : cases) {
        FnThread t(c.fn);
        ASSERT_EQ(t.Launch(nullptr), 997u);
        unsigned int uExit = 0;
        EXPECT_EQ(t.Wait(5000, &uExit), 1);
        EXPECT_EQ(uExit, c.uExpected);
    }
}

TEST(ThreadRace, WaitTimesOutOnARunningThread)
{
    // This event starts clear and is manual-reset, so the routine blocks until release.Set below.
    CEvent release(0, 1, nullptr);
    FnThread t([&](CThread*, void*) -> UINT32 {
        release.Wait(EVENT_INFINITE);
        return 0;
    });
    ASSERT_EQ(t.Launch(nullptr), 997u);
    unsigned int uExit = 9;
    Clock::time_point start = Clock::now();
    // On a running thread, Wait blocks for about its timeout, then returns 0 and writes 0. The 140
    // to 1500 ms bounds allow for timer slack and slow machines.
    EXPECT_EQ(t.Wait(150, &uExit), 0);
    long ms = MsSince(start);
    EXPECT_GE(ms, 140);
    EXPECT_LT(ms, 1500);
    EXPECT_EQ(uExit, 0u);
    release.Set();
    EXPECT_EQ(t.Wait(5000, &uExit), 1);
    EXPECT_EQ(uExit, 997u);
}

TEST(ThreadRace, StopThreadCancelsAWaitAndLeavesTheEventUsable)
{
    // Nothing ever sets this event, so the routine can leave its wait only by being cancelled.
    CEvent never(0, 0, nullptr);
    CEvent started(0, 0, nullptr);
    FnThread t([&](CThread*, void*) -> UINT32 {
        started.Set();
        never.Wait(EVENT_INFINITE);
        return 0;
    });
    ASSERT_EQ(t.Launch(nullptr), 997u);
    ASSERT_EQ(started.Wait(5000), 1);
    // The short sleep gives the thread time to move from started.Set into the blocking wait, so
    // StopThread lands during that wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(t.StopThread(0), 0);
    unsigned int uExit = 0;
    EXPECT_EQ(t.Wait(5000, &uExit), 1);
    EXPECT_EQ(uExit, 0xFFFFFFFFu);  // the cancelled thread's exit value
    // The cancelled wait gave the event's mutex back.
    EXPECT_EQ(never.Set(), 1);
    // The event was set with no waiter, and it stays set until this zero-timeout Wait consumes it.
    EXPECT_EQ(never.Wait(0), 1);
    EXPECT_NE(t.StopThread(0), 0);  // nothing left to cancel
}

TEST(ThreadRace, RoutineMayDeleteItsOwnObject)
{
    // The counter is static so that the local struct's destructor, which cannot capture anything,
    // can count destructions.
    static std::atomic<int> s_iGone{0};
    struct SelfDeleting : public CThread {
        ~SelfDeleting() override { s_iGone++; }
        UINT32 ThreadRoutine(void*) override
        {
            // DeleteThis comes before the object frees itself, and the routine touches no member
            // after delete this.
            DeleteThis(1);
            delete this;
            return 0;
        }
    };
    s_iGone = 0;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ((new SelfDeleting)->Launch(nullptr), 997u);
    EXPECT_TRUE(Eventually([] { return s_iGone.load() == 20; }));
}

// Launch returns without waiting for the thread, so a routine that deletes its object at once races
// the return of Launch on another thread; the object must hold its handle from the routine's start.
TEST(ThreadRace, SelfDeletingRoutinesRaceTheirLaunch)
{
    static std::atomic<int> s_iGone{0};
    static std::atomic<int> s_iUnknownHandle{0};
    struct Immediate : public CThread {
        ~Immediate() override { s_iGone++; }
        UINT32 ThreadRoutine(void*) override
        {
            // This check runs at the routine's very start, possibly before Launch has returned on
            // the launching thread. Any false answer counts as a handle not yet recorded.
            if (!IsCurrentThread() || !IsJoinable())
                s_iUnknownHandle++;
            delete this;
            return 0;
        }
    };
    s_iGone = 0;
    s_iUnknownHandle = 0;
    // Four launcher threads start 150 self-deleting objects each, 600 in all, so that Launch's
    // return often overlaps a routine's delete this.
    const int kLaunchers = 4, kEach = 150;
    std::atomic<int> iFailed{0};
    std::vector<std::thread> launchers;
    for (int l = 0; l < kLaunchers; ++l) {
        launchers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                if ((new Immediate)->Launch(nullptr) != 997u)
                    iFailed++;
        });
    }
    for (std::thread& th : launchers)
        th.join();
    EXPECT_EQ(iFailed.load(), 0);
    Clock::time_point start = Clock::now();
    // The deadline here is 20 s, far longer than the two seconds of Eventually, because 600
    // threads must start and end.
    while (s_iGone.load() != kLaunchers * kEach && MsSince(start) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s_iGone.load(), kLaunchers * kEach);
    EXPECT_EQ(s_iUnknownHandle.load(), 0);
}

// --- CEvent ---

TEST(EventRace, AutoResetServesOneWaitManualResetServesAll)
{
    // As the cases show, the arguments are initial state, manual reset and name: (0, 0) starts
    // clear and resets automatically.
    CEvent autoReset(0, 0, "auto");
    EXPECT_STREQ(autoReset.GetName(), "auto");
    EXPECT_EQ(autoReset.Wait(0), 0);
    autoReset.Set();
    // Wait(0) polls without blocking. An auto-reset event is consumed by the first successful
    // wait, so the second poll fails.
    EXPECT_EQ(autoReset.Wait(0), 1);
    EXPECT_EQ(autoReset.Wait(0), 0);

    CEvent manual(0, 1, nullptr);
    manual.Set();
    EXPECT_EQ(manual.Wait(0), 1);
    // A manual-reset event stays set across any number of waits until Clear.
    EXPECT_EQ(manual.Wait(0), 1);
    manual.Clear();
    EXPECT_EQ(manual.Wait(0), 0);

    CEvent initiallySet(1, 0, nullptr);
    EXPECT_EQ(initiallySet.Wait(0), 1);
    EXPECT_EQ(initiallySet.Wait(0), 0);
}

TEST(EventRace, TimedWaitReturnsZeroAfterTheTimeOut)
{
    CEvent e(0, 0, nullptr);
    Clock::time_point start = Clock::now();
    // A zero timeout returns at once, well under 50 ms.
    EXPECT_EQ(e.Wait(0), 0);
    EXPECT_LT(MsSince(start), 50);
    start = Clock::now();
    EXPECT_EQ(e.Wait(120), 0);
    long ms = MsSince(start);
    // The lower bound of 115 rather than 120 leaves a few milliseconds for clock rounding.
    EXPECT_GE(ms, 115);
    EXPECT_LT(ms, 1500);

    start = Clock::now();
    // JustWait is static and sleeps for the given time with no event involved.
    CEvent::JustWait(60);
    EXPECT_GE(MsSince(start), 55);
}

TEST(EventRace, SetWakesOneAutoWaiterButEveryManualWaiter)
{
    for (int iManual = 0; iManual <= 1; ++iManual) {
        CEvent e(0, iManual, nullptr);
        std::atomic<int> iWoken{0};
        std::atomic<int> iWaiting{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 6; ++i) {
            waiters.emplace_back([&] {
                iWaiting++;
                // Auto-reset waiters use a 400 ms timeout so the five that are not woken return 0
                // and the joins finish. Manual waiters can wait forever because Set wakes all six.
                if (e.Wait(iManual ? EVENT_INFINITE : 400))
                    iWoken++;
            });
        }
        ASSERT_TRUE(Eventually([&] { return iWaiting.load() == 6; }));
        // The counter shows only that each thread reached the line before Wait. The 30 ms sleep
        // lets them block inside Wait before Set.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        e.Set();
        for (std::thread& th : waiters)
            th.join();
        EXPECT_EQ(iWoken.load(), iManual ? 6 : 1) << "manual=" << iManual;
    }
}

// --- CWaitor ---

namespace {

// The pointers refer to the test's locals, which must outlive the waiter's thread. Work stamps the
// time it ran and bumps the shared counter.
class CountingWaitor : public CWaitor {
public:
    std::atomic<int>* pWorks;
    Clock::time_point* pFired;
    CountingWaitor(unsigned int ms, std::atomic<int>* works, Clock::time_point* fired)
        : CWaitor(ms), pWorks(works), pFired(fired)
    {
    }
    void Work() override
    {
        *pFired = Clock::now();
        (*pWorks)++;
    }
};

}  // namespace

TEST(WaitorRace, WorksOnceAfterTheTimeOutOrEarlyWhenFired)
{
    std::atomic<int> iWorks{0};
    Clock::time_point fired;
    CountingWaitor w(150, &iWorks, &fired);
    Clock::time_point start = Clock::now();
    ASSERT_EQ(w.Launch(nullptr), 997u);
    unsigned int uExit = 0;
    ASSERT_EQ(w.Wait(5000, &uExit), 1);
    EXPECT_EQ(iWorks.load(), 1);
    // Work runs no earlier than about 150 ms after Launch; 145 leaves room for timer rounding.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(fired - start).count(), 145);

    // With a 60 s timeout, only Fire can make Work run within the 5 s checked below.
    CountingWaitor early(60000, &iWorks, &fired);
    start = Clock::now();
    ASSERT_EQ(early.Launch(nullptr), 997u);
    early.Fire();
    ASSERT_EQ(early.Wait(5000, &uExit), 1);
    EXPECT_EQ(iWorks.load(), 2);
    EXPECT_LT(MsSince(start), 5000);
}

TEST(WaitorRace, CancelledWaiterNeverWorks)
{
    std::atomic<int> iWorks{0};
    Clock::time_point fired;
    CountingWaitor w(100, &iWorks, &fired);
    ASSERT_EQ(w.Launch(nullptr), 997u);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // StopThread(0) cancels the thread partway through its 100 ms wait.
    EXPECT_EQ(w.StopThread(0), 0);
    unsigned int uExit = 0;
    EXPECT_EQ(w.Wait(5000, &uExit), 1);
    // Sleeping past the original timeout shows that the cancelled waiter never runs Work late.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(iWorks.load(), 0);
}

TEST(WaitorRace, WorkMayDeleteTheWaiter)
{
    static std::atomic<int> s_iGone{0};
    struct SelfDeleting : public CWaitor {
        SelfDeleting() : CWaitor(5) {}
        ~SelfDeleting() override { s_iGone++; }
        // Each waiter frees itself from within Work after its 5 ms timeout. Only the destructor
        // count is checked.
        void Work() override { delete this; }
    };
    s_iGone = 0;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ((new SelfDeleting)->Launch(nullptr), 997u);
    EXPECT_TRUE(Eventually([] { return s_iGone.load() == 10; }));
}

// --- CWorkerPool ---

namespace {

// Order and threads are guarded by lock, while the counters are atomic. The gate holds every task
// until opened, and started signals that some task has begun.
struct TaskLog {
    std::mutex lock;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::atomic<int> iRunning{0};
    std::atomic<int> iPeakRunning{0};
    std::atomic<int> iDone{0};
    CEvent gate{0, 1, nullptr};  // manual: once open, every task passes
    // started is auto-reset, so each Wait on it consumes one signal.
    CEvent started{0, 0, nullptr};
};

// Each task keeps a pointer to its element, so the tests size their vectors before taking
// addresses and never grow them afterwards.
struct TaskArg {
    TaskLog* pLog;
    int iIndex;
};

void RecordTask(IWorker*, void* ctx)
{
    TaskArg* a = static_cast<TaskArg*>(ctx);
    TaskLog* log = a->pLog;
    int now = ++log->iRunning;
    // This raises the peak to now if now is larger. On failure compare_exchange_weak reloads peak,
    // so the loop ends once the stored peak is at least now. For example, with peak 4 and now 5,
    // it stores 5.
    int peak = log->iPeakRunning.load();
    while (now > peak && !log->iPeakRunning.compare_exchange_weak(peak, now)) {
    }
    log->started.Set();
    // The 5 s limit lets a test that never opens the gate still finish.
    log->gate.Wait(5000);
    {
        std::lock_guard<std::mutex> hold(log->lock);
        log->order.push_back(a->iIndex);
        log->threads.insert(std::this_thread::get_id());
    }
    // iRunning falls before iDone rises, so when iDone reaches the task count every task has
    // already left the locked block.
    --log->iRunning;
    ++log->iDone;
}

}  // namespace

TEST(WorkerPoolRace, GrowsToItsMaximumAndRunsEveryTask)
{
    TaskLog log;
    std::vector<TaskArg> args(11);
    {
        CWorkerPool pool(5);
        for (int i = 0; i < 11; ++i) {
            args[static_cast<size_t>(i)] = {&log, i};
            EXPECT_EQ(pool.EstablishWork(RecordTask, &args[static_cast<size_t>(i)]), 1);
        }
        // With the gate closed, five tasks hold all five workers and the other six wait in the
        // queue. Hence the maximum waiting count checked below is at least 6.
        EXPECT_EQ(pool.GetWorkerCount(), 5u);
        EXPECT_TRUE(Eventually([&] { return log.iRunning.load() == 5; }));
        log.gate.Set();
        EXPECT_TRUE(Eventually([&] { return log.iDone.load() == 11; }));
        EXPECT_GE(pool.GetMaxWaitingTaskCount(), 6u);
        EXPECT_EQ(pool.GetMaxWorkingWorkerCount(), 0u);
        EXPECT_EQ(pool.GetWaitingTaskCount(), 0u);
    }
    // The pool was destroyed at the end of the block above, so no worker still writes to log when
    // it is read here without the lock.
    EXPECT_EQ(log.iPeakRunning.load(), 5);
    EXPECT_LE(log.threads.size(), 5u);
}

TEST(WorkerPoolRace, OneWorkerRunsTasksOneAfterAnotherInOrder)
{
    TaskLog log;
    // Opening the gate first keeps any task from blocking.
    log.gate.Set();
    std::vector<TaskArg> args(6);
    {
        CWorkerPool pool(1);
        for (int i = 0; i < 6; ++i) {
            args[static_cast<size_t>(i)] = {&log, i};
            pool.EstablishWork(RecordTask, &args[static_cast<size_t>(i)]);
        }
        EXPECT_TRUE(Eventually([&] { return log.iDone.load() == 6; }));
        EXPECT_EQ(pool.GetWorkerCount(), 1u);
    }
    // The single worker takes tasks in the order they were submitted.
    EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(log.threads.size(), 1u);
    EXPECT_EQ(log.iPeakRunning.load(), 1);
}

TEST(WorkerPoolRace, StopDropsQueuedTasksWithOneRecordEach)
{
    LogCapture capture;
    capture.Open();
    TaskLog log;
    std::vector<TaskArg> args(4);
    CWorkerPool pool(1);
    for (int i = 0; i < 4; ++i) {
        args[static_cast<size_t>(i)] = {&log, i};
        pool.EstablishWork(RecordTask, &args[static_cast<size_t>(i)]);
    }
    ASSERT_EQ(log.started.Wait(5000), 1);  // the first task holds the only worker
    // The opener frees the first task after 150 ms, so Stop begins while that task still blocks on
    // the gate.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        log.gate.Set();
    });
    Clock::time_point start = Clock::now();
    pool.Stop();  // waits for the running task, drops the other three
    EXPECT_LT(MsSince(start), 3000);
    opener.join();
    EXPECT_EQ(log.iDone.load(), 1);
    std::vector<std::u16string> records = capture.RecordsAfterOpening();
    // The test expects three identical records, one for each dropped task.
    EXPECT_EQ(records, std::vector<std::u16string>(3, u"ERROR   Assert fail @ ThreadCommon:140!\r\n"));
    // QueryWork(nullptr) on a stopped pool returns 1.
    EXPECT_EQ(pool.QueryWork(nullptr), 1);  // a stopped pool tells workers to end
}

namespace {

// This global counts MarkedWorker routines, so the test can tell whether the subclass routine ran
// rather than only the base one.
std::atomic<int> g_iSubclassRoutines{0};

// A worker whose own routine only runs when the thread starts after the object is fully built.
class MarkedWorker : public CWorker {
public:
    MarkedWorker(CWorkerPool* pool, void* record) : CWorker(pool, record) {}
    UINT32 ThreadRoutine(void* p) override
    {
        g_iSubclassRoutines++;
        // The routine forwards to the base routine so the worker still takes tasks from the pool.
        return CWorker::ThreadRoutine(p);
    }
};

class MarkedPool : public CWorkerPool {
public:
    bool bRefuse = false;
    explicit MarkedPool(unsigned int n) : CWorkerPool(n) {}
    // Stop runs here, before the base destructor, while the object is still a MarkedPool.
    ~MarkedPool() override { Stop(); }
    // Setting bRefuse makes the factory return null instead of a worker.
    CWorker* CreateWorker(void* record) override { return bRefuse ? nullptr : new MarkedWorker(this, record); }
};

}  // namespace

TEST(WorkerPoolRace, SubclassWorkerRunsItsOwnRoutine)
{
    g_iSubclassRoutines = 0;
    TaskLog log;
    log.gate.Set();
    TaskArg arg{&log, 0};
    {
        MarkedPool pool(2);
        pool.EstablishWork(RecordTask, &arg);
        EXPECT_TRUE(Eventually([&] { return log.iDone.load() == 1; }));
    }
    EXPECT_EQ(g_iSubclassRoutines.load(), 1);
}

TEST(WorkerPoolRace, FactoryWithoutWorkerDropsTheTask)
{
    LogCapture capture;
    capture.Open();
    TaskLog log;
    TaskArg arg{&log, 0};
    {
        MarkedPool pool(2);
        pool.bRefuse = true;
        // EstablishWork still returns 1 when the factory gives no worker. The task is neither
        // queued nor run, and no record is written.
        EXPECT_EQ(pool.EstablishWork(RecordTask, &arg), 1);
        EXPECT_EQ(pool.GetWorkerCount(), 0u);
        EXPECT_EQ(pool.GetWaitingTaskCount(), 0u);
    }
    EXPECT_EQ(log.iDone.load(), 0);
    EXPECT_TRUE(capture.RecordsAfterOpening().empty());
}

TEST(WorkerPoolRace, WorkerStopEndsItsThread)
{
    TaskLog log;
    log.gate.Set();
    TaskArg arg{&log, 0};
    CWorkerPool pool(1);
    pool.EstablishWork(RecordTask, &arg);
    ASSERT_TRUE(Eventually([&] { return log.iDone.load() == 1; }));
    Clock::time_point start = Clock::now();
    pool.Stop();
    // Stop on an idle pool returns within 2 s, so the idle worker's thread is ended rather than
    // waited out.
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(pool.GetWorkerCount(), 1u);  // the count of workers made does not fall
}
