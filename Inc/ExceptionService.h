// Per-thread crash recovery: each thread keeps a chain of guarded sections, newest first. On a
// segmentation fault the handler asks the filters of the faulting thread's sections what to do.
#pragma once

#include <setjmp.h>
#include <signal.h>

#include "Types.h"

// Filter answers.
#define EXCEPTION_FILTER_RESUME 1    // jump to the section's resume point with the value 1
#define EXCEPTION_FILTER_RETRY (-1)  // return from the handler: the faulting instruction runs again
#define EXCEPTION_FILTER_PASS 0      // drop this section and ask the next older one

typedef INT32 (*EXCEPTION_FILTER_ROUTINE)(int iSignal, siginfo_t* pInfo, void* pContext);

// One guarded section, owned by the caller (normally a local of the guarded function).
struct _EXCEPTION_ENTRY {
    _EXCEPTION_ENTRY* ThreadPrev;  // list of chain heads, one head per thread
    _EXCEPTION_ENTRY* ThreadNext;
    _EXCEPTION_ENTRY* Prev;     // newer section of the same thread
    _EXCEPTION_ENTRY* Next;     // older section of the same thread
    jmp_buf SectionEntry;       // kept for the caller; unused by the service
    sigjmp_buf SectionHandler;  // resume point, saved with the signal mask (sigsetjmp(..., 1))
    UINT64 ThreadID;            // kernel thread id of the owner
    EXCEPTION_FILTER_ROUTINE FilterRoutine;
};

extern "C" {
// Installs the SIGSEGV handler (once per process); 1, or 0 after a perror report. With
// ORBK_NO_CRASH_HANDLERS defined (sanitizer builds) nothing is installed and the answer is 1.
ORBK_API int StartSEHService(void);
// Puts back the SIGSEGV action that StartSEHService replaced.
ORBK_API void StopSEHService(void);
// Pushes a filled record (FilterRoutine and SectionHandler set) on the calling thread's chain.
ORBK_API void RegisterExceptionHandler(_EXCEPTION_ENTRY* pEntry);
// Pops the record; it should be the thread's newest.
ORBK_API void UnregisterExceptionHandler(_EXCEPTION_ENTRY* pEntry);
// First chain head from pStart on (pStart included) whose owner is the thread; null when none.
// A null pStart starts at the service's own list head.
ORBK_API _EXCEPTION_ENTRY* SearchThreadExceptionHandlerList(_EXCEPTION_ENTRY* pStart, UINT64 uThreadID);
ORBK_API void _ExceptionHandler(int iSignal, siginfo_t* pInfo, void* pContext);
// Prints up to 16 frames of the current stack to standard output; 0, or -1 when they cannot be described.
ORBK_API int ShowStackFrame(void);
// Prints every thread's chain to standard output.
ORBK_API void ShowThreadExceptionChain(void);
// The kernel thread id of the calling thread.
ORBK_API UINT64 GetKernelThreadID(void);
}
