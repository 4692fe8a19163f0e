// The text of a fixed UTF-16 array inside a packed record (read bytewise), as a CString16.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ServiceInterface.h"
#include "String16.h"

// The units before the array's NUL (all of them when it has none), at most limit.
inline CString16 FixedText(const void* text, size_t capacity, size_t limit = SIZE_MAX)
{
    size_t length = RecordTextLength(text, capacity < limit ? capacity : limit);
    std::vector<CHAR16> units(length + 1, 0);
    if (length)
        std::memcpy(units.data(), text, length * sizeof(CHAR16));
    return CString16(units.data());
}
