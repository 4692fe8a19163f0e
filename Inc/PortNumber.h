// A port as the console's "-chgport" and the server's port change take it: the whole text is
// decimal digits (no sign, no blank), of a number from 1 to 65535.
#pragma once

#include "Types.h"

inline bool ParsePortNumber(const char* pText, UINT16& uPort)
{
    if (!pText || !*pText)
        return false;
    UINT32 value = 0;
    for (const char* p = pText; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + UINT32(*p - '0');
        if (value > 65535)
            return false;
    }
    if (value == 0)
        return false;
    uPort = UINT16(value);
    return true;
}
