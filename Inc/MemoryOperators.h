// The library's allocation operators: the standard forms are malloc/free (null on failure, never an
// exception); the tracing forms also print each allocation with its source position.
#pragma once

#include <cstddef>

#include "Types.h"

ORBK_API void* operator new(std::size_t uSize, const char* pSource, int iLine);
ORBK_API void* operator new[](std::size_t uSize, const char* pSource, int iLine);
ORBK_API void operator delete(void* p, const char* pSource, int iLine) noexcept;
ORBK_API void operator delete[](void* p, const char* pSource, int iLine) noexcept;
// Prints "Free buffer ..." for a buffer about to be freed.
ORBK_API void __DeleteLog(void* p, const char* pSource, int iLine);

// True when this build replaces the global operator new and delete (not in sanitizer builds,
// whose runtimes own them).
ORBK_API bool MemoryOperatorsReplaced();
