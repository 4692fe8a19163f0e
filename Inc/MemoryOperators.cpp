// Global allocation operators of the library. Everything new gives comes from malloc, so memory
// may cross between this library and its host program in either direction.
#include "MemoryOperators.h"

#include <stdio.h>
#include <stdlib.h>

#include <new>

// The sanitizer runtimes replace new and delete themselves and check that a block is released by
// the family that allocated it; replacing them here would break both.
#if defined(ORBK_NO_MEMORY_OPERATORS) || defined(ORBK_NO_CRASH_HANDLERS) || defined(__SANITIZE_ADDRESS__) ||           \
    defined(__SANITIZE_THREAD__)
#define ORBK_KEEP_SYSTEM_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORBK_KEEP_SYSTEM_NEW 1
#endif
#endif

#ifndef ORBK_KEEP_SYSTEM_NEW

namespace {
inline void* Allocate(std::size_t uSize)
{
    // A zero-byte request still gets a block of its own.
    return malloc(uSize ? uSize : 1);
}
}  // namespace

void* operator new(std::size_t uSize) { return Allocate(uSize); }

void* operator new[](std::size_t uSize) { return Allocate(uSize); }

void* operator new(std::size_t uSize, const std::nothrow_t&) noexcept { return Allocate(uSize); }

void* operator new[](std::size_t uSize, const std::nothrow_t&) noexcept { return Allocate(uSize); }

void operator delete(void* p) noexcept { free(p); }

void operator delete[](void* p) noexcept { free(p); }

void operator delete(void* p, std::size_t) noexcept { free(p); }

void operator delete[](void* p, std::size_t) noexcept { free(p); }

void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }

void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

bool MemoryOperatorsReplaced() { return true; }

#else

bool MemoryOperatorsReplaced() { return false; }

#endif

namespace {
void TraceAllocation(void* p, std::size_t uSize, const char* pSource, int iLine)
{
    char line[256];
    snprintf(line, sizeof(line), "Allocate %XH bytes @%llXH @%s : %d.\n", static_cast<unsigned int>(uSize),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)), pSource ? pSource : "", iLine);
    fputs(line, stdout);
}
}  // namespace

// Through the global operators, so that a plain delete or delete[] releases the block in every build.
void* operator new(std::size_t uSize, const char* pSource, int iLine)
{
    void* p = ::operator new(uSize, std::nothrow);
    TraceAllocation(p, uSize, pSource, iLine);
    return p;
}

void* operator new[](std::size_t uSize, const char* pSource, int iLine)
{
    void* p = ::operator new[](uSize, std::nothrow);
    TraceAllocation(p, uSize, pSource, iLine);
    return p;
}

void operator delete(void* p, const char*, int) noexcept { ::operator delete(p); }

void operator delete[](void* p, const char*, int) noexcept { ::operator delete[](p); }

void __DeleteLog(void* p, const char* pSource, int iLine)
{
    char line[256];
    snprintf(line, sizeof(line), "Free buffer %llXH @%s : %d.\n",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)), pSource ? pSource : "", iLine);
    fputs(line, stdout);
}
