// Crash recovery: per-thread chains, filter answers, real faults, fallback to the previous action.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ExceptionFilter.h"
#include "ExceptionService.h"

namespace {

// Filters record their calls in order; each answers what its slot says.
std::vector<int> g_Calls;
// The array is indexed by Filter's template argument: slot 0 answers for the outermost section and
// slot 2 for the innermost.
INT32 g_Answers[3];

// There is one filter per section, told apart only by N, so the order of the calls can be read
// back from g_Calls.
template <int N> INT32 Filter(int, siginfo_t*, void*)
{
    g_Calls.push_back(N);
    return g_Answers[N];
}

void Clear(_EXCEPTION_ENTRY& entry, EXCEPTION_FILTER_ROUTINE filter)
{
    // Zeroing the whole entry clears every field before registration; only the filter routine is
    // then set, and sigsetjmp fills the jump buffer later.
    memset(static_cast<void*>(&entry), 0, sizeof(entry));
    entry.FilterRoutine = filter;
}

// The test relies on a nullptr first argument returning the calling thread's newest entry, so a
// null result means the chain is empty.
bool HasChain() { return SearchThreadExceptionHandlerList(nullptr, GetKernelThreadID()) != nullptr; }

}  // namespace

TEST(ExceptionServiceTest, PassedFaultReachesOlderSections)
{
    // An answer of 1 takes the fault at that section and 0 passes it outward. For example, with
    // {0,1,0} the innermost filter 2 passes, filter 1 takes the fault, the jump lands at section
    // 1, and filter 0 is never asked.
    struct Case {
        INT32 answers[3];  // innermost first
        std::vector<int> calls;
        int resumedAt;  // which section's resume point runs
    } cases[] = {
        {{1, 0, 0}, {2}, 2},
        {{0, 1, 0}, {2, 1}, 1},
        {{0, 0, 1}, {2, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        g_Calls.clear();
        // Slot 0 is the outermost section, slot 2 the innermost.
        g_Answers[2] = c.answers[0];
        g_Answers[1] = c.answers[1];
        g_Answers[0] = c.answers[2];
        // The entries are static rather than local because they are used after sigsetjmp returns a
        // second time, where non-volatile locals changed since the first return would be
        // indeterminate.
        static _EXCEPTION_ENTRY entries[3];
        Clear(entries[0], Filter<0>);
        Clear(entries[1], Filter<1>);
        Clear(entries[2], Filter<2>);
        // It is volatile for the same reason: it is written after a jump back into this frame.
        volatile int resumed = -1;
        // On the first pass each sigsetjmp returns 0, which registers the section and goes one
        // level deeper. A later jump from the handler returns nonzero and records which section
        // resumed. The argument 1 saves the signal mask as well.
        if (sigsetjmp(entries[0].SectionHandler, 1) != 0) {
            resumed = 0;
        } else {
            RegisterExceptionHandler(&entries[0]);
            if (sigsetjmp(entries[1].SectionHandler, 1) != 0) {
                resumed = 1;
            } else {
                RegisterExceptionHandler(&entries[1]);
                if (sigsetjmp(entries[2].SectionHandler, 1) != 0) {
                    resumed = 2;
                } else {
                    RegisterExceptionHandler(&entries[2]);
                    // The signal handler is called directly with null info and context, so the
                    // chain is walked without a real fault.
                    _ExceptionHandler(SIGSEGV, nullptr, nullptr);
                    // This is reached only if no filter took the fault and the handler returned.
                    ADD_FAILURE() << "the handler returned";
                }
            }
        }
        EXPECT_EQ(resumed, c.resumedAt);
        EXPECT_EQ(g_Calls, c.calls);
        // The resumed section is the thread's newest now; unwinding it and the older ones empties the chain.
        EXPECT_EQ(SearchThreadExceptionHandlerList(nullptr, GetKernelThreadID()), &entries[c.resumedAt]);
        for (int i = c.resumedAt; i >= 0; --i)
            UnregisterExceptionHandler(&entries[i]);
        EXPECT_FALSE(HasChain());
    }
}

TEST(ExceptionServiceRace, ChainsBelongToTheirThreads)
{
    // The counters are static atomics because the filter lambdas must be captureless to convert to
    // routine pointers, so anything they touch needs static storage.
    static std::atomic<int> otherCalls{0};
    static std::atomic<int> ownCalls{0};
    otherCalls = 0;
    ownCalls = 0;
    // This is a handshake: 1 means the other thread has registered its section, and 2 lets it
    // unregister and finish.
    std::atomic<int> stage{0};

    // Another thread keeps a section of its own open meanwhile.
    std::thread other([&]() {
        _EXCEPTION_ENTRY entry;
        Clear(entry, [](int, siginfo_t*, void*) -> INT32 {
            ++otherCalls;
            return 1;
        });
        RegisterExceptionHandler(&entry);
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        UnregisterExceptionHandler(&entry);
    });
    while (stage.load() != 1)
        std::this_thread::yield();

    _EXCEPTION_ENTRY entry;
    Clear(entry, [](int, siginfo_t*, void*) -> INT32 {
        ++ownCalls;
        return 1;
    });
    volatile bool resumed = false;
    if (sigsetjmp(entry.SectionHandler, 1) != 0) {
        resumed = true;
    } else {
        RegisterExceptionHandler(&entry);
        // The fault is raised on this thread while the other thread's section is still open, so
        // only this thread's filter may be consulted.
        _ExceptionHandler(SIGSEGV, nullptr, nullptr);
    }
    UnregisterExceptionHandler(&entry);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(ownCalls.load(), 1);
    EXPECT_EQ(otherCalls.load(), 0);
    EXPECT_FALSE(HasChain());
    stage = 2;
    other.join();
}

TEST(ExceptionServiceTest, OtherAnswersAskTheSameFilterAgain)
{
    static int asked = 0;
    asked = 0;
    _EXCEPTION_ENTRY entry;
    // An answer of 7 is neither 0 nor 1, so the handler asks the same filter again. The third call
    // answers 1 and takes the fault, leaving asked at 3.
    Clear(entry, [](int, siginfo_t*, void*) -> INT32 { return ++asked < 3 ? 7 : 1; });
    if (sigsetjmp(entry.SectionHandler, 1) == 0) {
        RegisterExceptionHandler(&entry);
        _ExceptionHandler(SIGSEGV, nullptr, nullptr);
    }
    UnregisterExceptionHandler(&entry);
    EXPECT_EQ(asked, 3);
}

#ifndef ORBK_NO_CRASH_HANDLERS

namespace {
void Fault()
{
    // volatile keeps the null address from being folded away, so the store really executes.
    volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
}
}  // namespace

TEST(ExceptionServiceTest, RealFaultResumesAtTheSection)
{
    _EXCEPTION_ENTRY entry;
    // This uses the library's ExceptionFilter rather than a test filter; the test expects it to
    // take a null-pointer write.
    Clear(entry, ExceptionFilter);
    volatile int resumed = 0;
    if (sigsetjmp(entry.SectionHandler, 1) != 0) {
        resumed = 1;
    } else {
        RegisterExceptionHandler(&entry);
        Fault();
    }
    UnregisterExceptionHandler(&entry);
    EXPECT_EQ(resumed, 1);
    // The signal mask came back with the jump: a second fault is caught as well.
    resumed = 0;
    if (sigsetjmp(entry.SectionHandler, 1) != 0) {
        resumed = 1;
    } else {
        RegisterExceptionHandler(&entry);
        Fault();
    }
    UnregisterExceptionHandler(&entry);
    EXPECT_EQ(resumed, 1);
}

TEST(ExceptionServiceTest, RetryRunsTheFaultingInstructionAgain)
{
    // These are static so the captureless filter lambda can reach the page and its size.
    static void* page = nullptr;
    static long pageSize = sysconf(_SC_PAGESIZE);
    // PROT_NONE makes the first store fault. The filter then opens the page and answers -1, so the
    // store runs again and succeeds with no jump, which is why no sigsetjmp is set up.
    page = mmap(nullptr, pageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    _EXCEPTION_ENTRY entry;
    Clear(entry, [](int, siginfo_t*, void*) -> INT32 {
        mprotect(page, pageSize, PROT_READ | PROT_WRITE);
        return -1;
    });
    RegisterExceptionHandler(&entry);
    static_cast<volatile int*>(page)[0] = 42;
    UnregisterExceptionHandler(&entry);
    EXPECT_EQ(static_cast<volatile int*>(page)[0], 42);
    munmap(page, pageSize);
}

TEST(ExceptionServiceTest, UntakenFaultFallsBackToThePreviousAction)
{
    // The threadsafe style makes each death test child re-run the test binary instead of
    // continuing from a plain fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            _EXCEPTION_ENTRY entry;
            Clear(entry, [](int, siginfo_t*, void*) -> INT32 { return 0; });
            RegisterExceptionHandler(&entry);
            Fault();
            _exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "");
    // After the service is stopped no filter is asked.
    EXPECT_EXIT(
        {
            StartSEHService();
            StopSEHService();
            _EXCEPTION_ENTRY entry;
            Clear(entry, ExceptionFilter);
            if (sigsetjmp(entry.SectionHandler, 1) != 0)
                _exit(0);
            RegisterExceptionHandler(&entry);
            Fault();
            _exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "");
}

#else

TEST(ExceptionServiceTest, SanitizerBuildInstallsNoHandler)
{
    // The SIGSEGV action is read before and after starting the service and using a section; equal
    // handlers mean nothing was installed in this build.
    struct sigaction before, after;
    sigaction(SIGSEGV, nullptr, &before);
    // StartSEHService still reports 1 in this build.
    EXPECT_EQ(StartSEHService(), 1);
    _EXCEPTION_ENTRY entry;
    Clear(entry, ExceptionFilter);
    RegisterExceptionHandler(&entry);
    UnregisterExceptionHandler(&entry);
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(before.sa_sigaction, after.sa_sigaction);
}

#endif

TEST(ExceptionServiceTest, StackReportDescribesFrames)
{
    testing::internal::CaptureStdout();
    // The report goes to stdout, which is captured so the test can look for a newline and for the
    // test binary's name among the frames.
    int result = ShowStackFrame();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_NE(printed.find('\n'), std::string::npos);
    EXPECT_NE(printed.find("test_Inc"), std::string::npos) << printed;
}
