// Crash recovery: a list of per-thread chains of guarded sections and the SIGSEGV handler that
// consults them. The links are guarded by one spin lock that the handler takes too.
#include "ExceptionService.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "ExceptionFilter.h"

extern char** environ;

namespace {

// Process-wide state of the service: the sentinel heading the list of per-thread chain heads, the
// SIGSEGV action installed here, the one it replaced, and the spin lock guarding every link.
struct MAINTAIN {
    _EXCEPTION_ENTRY Sentinel;  // its ThreadNext is the first chain head
    struct sigaction Installed;
    struct sigaction Previous;
    std::atomic_flag Lock = ATOMIC_FLAG_INIT;
    std::atomic<int> Started{0};
    std::atomic<int> HandlerInstalled{0};
};

MAINTAIN s_Maintain;

void AcquireLinks()
{
    // Every request's thread takes this lock twice: after a few spins the waiter gives up its
    // processor, so a holder that lost its own gets it back instead of waiting out a time slice.
    for (int spins = 0; s_Maintain.Lock.test_and_set(std::memory_order_acquire); ++spins) {
        // The first 64 failed attempts retry at once; after that each attempt yields the processor
        // first.
        if (spins >= 64)
            sched_yield();
    }
}

void ReleaseLinks() { s_Maintain.Lock.clear(std::memory_order_release); }

// Both under the lock.
void InsertHead(_EXCEPTION_ENTRY* pEntry)
{
    // Links the entry in right after the sentinel, so the newest head is found first. The
    // sentinel's ThreadPrev stays null and marks the list's start.
    _EXCEPTION_ENTRY* sentinel = &s_Maintain.Sentinel;
    pEntry->ThreadPrev = sentinel;
    pEntry->ThreadNext = sentinel->ThreadNext;
    if (sentinel->ThreadNext)
        sentinel->ThreadNext->ThreadPrev = pEntry;
    sentinel->ThreadNext = pEntry;
}

// Unlinks only the ThreadPrev/ThreadNext links; the entry's Prev/Next chain within its thread is
// left alone.
void RemoveHead(_EXCEPTION_ENTRY* pEntry)
{
    if (pEntry->ThreadPrev)
        pEntry->ThreadPrev->ThreadNext = pEntry->ThreadNext;
    if (pEntry->ThreadNext)
        pEntry->ThreadNext->ThreadPrev = pEntry->ThreadPrev;
    pEntry->ThreadPrev = nullptr;
    pEntry->ThreadNext = nullptr;
}

// Takes a chain head out and lets its next older section take its place.
void PopHead(_EXCEPTION_ENTRY* pHead)
{
    // Example: a thread registers A, then B. The head list then holds B, with B->Next == A.
    // PopHead(B) unlinks B and reinserts A as that thread's head with A->Prev null.
    RemoveHead(pHead);
    _EXCEPTION_ENTRY* older = pHead->Next;
    pHead->Next = nullptr;
    if (older) {
        older->Prev = nullptr;
        InsertHead(older);
    }
}

}  // namespace

extern "C" {

UINT64 GetKernelThreadID(void) { return static_cast<UINT64>(syscall(SYS_gettid)); }

int StartSEHService(void)
{
    // Only the first caller installs, so the saved previous action is never our own handler.
    if (s_Maintain.Started.exchange(1) != 0)
        return 1;
#ifdef ORBK_NO_CRASH_HANDLERS
    // The sanitizers own the fatal signals in these builds.
    return 1;
#else
    // SA_SIGINFO gives the three-argument handler its siginfo and context. Without SA_NODEFER,
    // SIGSEGV stays blocked while the handler runs.
    memset(&s_Maintain.Installed, 0, sizeof(s_Maintain.Installed));
    s_Maintain.Installed.sa_sigaction = _ExceptionHandler;
    s_Maintain.Installed.sa_flags = SA_SIGINFO;
    sigemptyset(&s_Maintain.Installed.sa_mask);
    if (sigaction(SIGSEGV, &s_Maintain.Installed, &s_Maintain.Previous) != 0) {
        perror("Register sigaction fail");
        return 0;
    }
    // Recorded only after sigaction succeeded, so StopSEHService and the handler's fallback
    // restore only an action this code actually replaced.
    s_Maintain.HandlerInstalled.store(1);
    return 1;
#endif
}

void StopSEHService(void)
{
    // The exchange lets exactly one of StopSEHService or the handler's fallback put the previous
    // action back.
    if (!s_Maintain.HandlerInstalled.exchange(0))
        return;
    if (sigaction(SIGSEGV, &s_Maintain.Previous, nullptr) != 0)
        perror("Unregister sigaction fail");
}

_EXCEPTION_ENTRY* SearchThreadExceptionHandlerList(_EXCEPTION_ENTRY* pStart, UINT64 uThreadID)
{
    // With a null start the sentinel itself is checked first.
    for (_EXCEPTION_ENTRY* entry = pStart ? pStart : &s_Maintain.Sentinel; entry; entry = entry->ThreadNext) {
        if (entry->ThreadID == uThreadID)
            return entry;
    }
    return nullptr;
}

void RegisterExceptionHandler(_EXCEPTION_ENTRY* pEntry)
{
    if (!pEntry)
        return;
    // Registration installs the handler on demand, so callers need not call StartSEHService first.
    if (!s_Maintain.Started.load())
        StartSEHService();
    // The kernel thread id is used because the handler runs on the faulting thread and looks the
    // chain up by the same value.
    pEntry->ThreadID = GetKernelThreadID();
    pEntry->ThreadPrev = pEntry->ThreadNext = pEntry->Prev = pEntry->Next = nullptr;
    AcquireLinks();
    // Starting past the sentinel means the sentinel is never taken for a thread's head. An
    // existing head leaves the head list and becomes the older link behind the new entry.
    _EXCEPTION_ENTRY* head = SearchThreadExceptionHandlerList(s_Maintain.Sentinel.ThreadNext, pEntry->ThreadID);
    if (head) {
        RemoveHead(head);
        head->Prev = pEntry;
        pEntry->Next = head;
    }
    InsertHead(pEntry);
    ReleaseLinks();
}

void UnregisterExceptionHandler(_EXCEPTION_ENTRY* pEntry)
{
    if (!pEntry)
        return;
    AcquireLinks();
    _EXCEPTION_ENTRY* head = SearchThreadExceptionHandlerList(s_Maintain.Sentinel.ThreadNext, pEntry->ThreadID);
    // The normal case is that the newest section is unregistered, and its older one becomes the
    // head again.
    if (head == pEntry) {
        PopHead(pEntry);
    } else if (head) {
        // Out of order (a filter passed it on, or the caller skipped a newer one): cut it out where it is.
        for (_EXCEPTION_ENTRY* entry = head->Next; entry; entry = entry->Next) {
            if (entry == pEntry) {
                if (entry->Prev)
                    entry->Prev->Next = entry->Next;
                if (entry->Next)
                    entry->Next->Prev = entry->Prev;
                break;
            }
        }
    }
    // The links are cleared under the lock, so a later search cannot walk through a released
    // record.
    pEntry->ThreadPrev = pEntry->ThreadNext = pEntry->Prev = pEntry->Next = nullptr;
    ReleaseLinks();
}

void _ExceptionHandler(int iSignal, siginfo_t* pInfo, void* pContext)
{
    // The faulting thread's chain is looked up by its kernel id, the same key
    // RegisterExceptionHandler stored.
    UINT64 tid = GetKernelThreadID();
    AcquireLinks();
    for (;;) {
        _EXCEPTION_ENTRY* head = SearchThreadExceptionHandlerList(s_Maintain.Sentinel.ThreadNext, tid);
        if (!head)
            break;
        // A head without a filter is treated as PASS and dropped.
        INT32 answer = head->FilterRoutine ? head->FilterRoutine(iSignal, pInfo, pContext) : EXCEPTION_FILTER_PASS;
        if (answer == EXCEPTION_FILTER_RESUME) {
            ReleaseLinks();
            // The lock must be freed before the jump; otherwise the next AcquireLinks on any
            // thread would spin forever. The head stays registered. siglongjmp restores the mask
            // saved by sigsetjmp, which unblocks SIGSEGV again.
            siglongjmp(head->SectionHandler, 1);
        }
        if (answer == EXCEPTION_FILTER_RETRY) {
            ReleaseLinks();
            return;
        }
        // A passed section is popped for good; its thread's next older section is asked on the
        // next turn of the loop.
        if (answer == EXCEPTION_FILTER_PASS)
            PopHead(head);
        // Any other answer asks the same filter again.
    }
    // Reached once every section of the thread has passed, or when it had none.
    ReleaseLinks();
    // Nobody takes the fault: it runs again under the action that was there before us.
    if (s_Maintain.HandlerInstalled.exchange(0))
        sigaction(SIGSEGV, &s_Maintain.Previous, nullptr);
}

// Resumes every fault unconditionally; this is the filter to register when a section should always
// recover.
INT32 ExceptionFilter(int iSignal, siginfo_t* pInfo, void* pContext)
{
    (void)iSignal;
    (void)pInfo;
    (void)pContext;
    return EXCEPTION_FILTER_RESUME;
}

}  // extern "C"

namespace {

// Runs a program with an argument vector and collects at most uLimit bytes of its standard output.
// True when it ran and ended with status 0.
bool CaptureProgram(const std::vector<std::string>& args, std::string& out, size_t uLimit)
{
    // The argument vector points into args, so args must outlive the spawn.
    out.clear();
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    // O_CLOEXEC keeps the pipe ends out of the child except as the stdout that dup2 sets up,
    // because dup2 clears the flag on the new descriptor.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child keeps only descriptors 0 to 2; every other inherited descriptor is closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that read returns 0 once the child exits; otherwise the
    // loop would never end.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fds[0], chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size_t take = static_cast<size_t>(got);
        // Reading goes on past the limit but appends nothing, so a talkative child does not block
        // on a full pipe. Example: limit 512, 500 held, 100 read, so 12 are kept.
        if (take > uLimit - out.size())
            take = uLimit - out.size();
        out.append(chunk, take);
    }
    close(fds[0]);
    int status = 0;
    // Retries the wait only when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One backtrace entry. Module and Offset are the arguments for addr2line, Function and Source hold
// its two answer lines, and Described marks frames already sent.
struct FRAME {
    std::string Module;
    std::string Offset;
    std::string Function;
    std::string Source;
    bool Described = false;
};

}  // namespace

extern "C" {

int ShowStackFrame(void)
{
    std::string probe;
    // Source lines are looked up only when a GNU addr2line answers its version query.
    bool haveAddr2line =
        CaptureProgram({"addr2line", "--version"}, probe, 512) && probe.find("GNU") != std::string::npos;

    void* addresses[16];
    // Captures at most 16 return addresses; the first is inside ShowStackFrame itself.
    int count = backtrace(addresses, 16);
    char** descriptions = backtrace_symbols(addresses, count);
    if (!descriptions) {
        perror("backtrace_symbols");
        return -1;
    }
    std::vector<FRAME> frames(static_cast<size_t>(count));
    if (haveAddr2line) {
        for (int i = 0; i < count; ++i) {
            Dl_info info;
            // Frames without a resolvable module keep an empty Module and are printed from
            // backtrace_symbols only.
            if (!dladdr(addresses[i], &info) || !info.dli_fname || !info.dli_fname[0])
                continue;
            // addr2line wants the offset inside the module (executables and libraries are position-independent).
            char offset[32];
            snprintf(offset, sizeof(offset), "0x%llx",
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(addresses[i]) -
                                                     reinterpret_cast<uintptr_t>(info.dli_fbase)));
            frames[static_cast<size_t>(i)].Module = info.dli_fname;
            frames[static_cast<size_t>(i)].Offset = offset;
        }
        // One addr2line run per module; it answers two lines (function, file:line) per address.
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].Module.empty() || frames[i].Described)
                continue;
            // -C demangles, -f adds function names, and -e names the module whose offsets follow.
            std::vector<std::string> args = {"addr2line", "-Cfe", frames[i].Module};
            std::vector<size_t> members;
            // Starting at i is enough: every earlier frame of the same module is already
            // Described.
            for (size_t j = i; j < frames.size(); ++j) {
                if (frames[j].Module == frames[i].Module && !frames[j].Described) {
                    args.push_back(frames[j].Offset);
                    members.push_back(j);
                }
            }
            std::string answer;
            bool ran = CaptureProgram(args, answer, 65536);
            // The answer holds two lines per offset, in the order the offsets were passed, so one
            // cursor walks it member by member.
            size_t position = 0;
            for (size_t member : members) {
                frames[member].Described = true;
                if (!ran)
                    continue;
                std::string lines[2];
                for (std::string& line : lines) {
                    size_t end = answer.find('\n', position);
                    if (end == std::string::npos)
                        end = answer.size();
                    line = answer.substr(position, end - position);
                    // When the answer is exhausted the cursor stays at its end, and the remaining
                    // members get empty strings.
                    position = end < answer.size() ? end + 1 : end;
                }
                frames[member].Function = lines[0];
                frames[member].Source = lines[1];
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        const FRAME& frame = frames[static_cast<size_t>(i)];
        // Without a function name the frame falls back to the backtrace_symbols text.
        if (frame.Function.empty())
            printf("%s\n", descriptions[i]);
        else
            printf("%s @%p(%s) | %s\n", frame.Module.c_str(), addresses[i], frame.Function.c_str(),
                   frame.Source.c_str());
    }
    free(descriptions);
    fflush(stdout);
    return 0;
}

void ShowThreadExceptionChain(void)
{
    AcquireLinks();
    int chains = 0;
    // The walk starts at the sentinel, so the first chain printed is the service's own list head
    // with thread id 0.
    for (_EXCEPTION_ENTRY* head = &s_Maintain.Sentinel; head; head = head->ThreadNext) {
        if (chains > 0 && head == &s_Maintain.Sentinel) {
            printf("Loop chain!\n");
            break;
        }
        // A cap of 21 heads, the sentinel plus 20, stops a looped list from printing forever.
        if (++chains > 21) {
            printf("Loop chain!\n");
            break;
        }
        printf("Thread chain %p for thread %llXH.\n", static_cast<void*>(head),
               static_cast<unsigned long long>(head->ThreadID));
        printf("  Global node %p,%p\n", static_cast<void*>(head->ThreadPrev), static_cast<void*>(head->ThreadNext));
        printf("  Thread node %p,%p\n", static_cast<void*>(head->Prev), static_cast<void*>(head->Next));
        int depth = 0;
        // Each thread's older sections are walked through Next, capped at 1024 as a loop guard.
        for (_EXCEPTION_ENTRY* entry = head->Next; entry && depth < 1024; entry = entry->Next, ++depth) {
            printf("  chain %p for thread %llXH.\n", static_cast<void*>(entry),
                   static_cast<unsigned long long>(entry->ThreadID));
            printf("    Global node %p,%p\n", static_cast<void*>(entry->ThreadPrev),
                   static_cast<void*>(entry->ThreadNext));
            printf("    Thread node %p,%p\n", static_cast<void*>(entry->Prev), static_cast<void*>(entry->Next));
        }
    }
    fflush(stdout);
    ReleaseLinks();
}

}  // extern "C"
