#include "AddressPattern.h"

#include <cstring>

namespace {

// One part of a pattern: one to three of digits, "?" and a final "*"; "?" first only in two;
// three characters no higher than 255.
bool ValidPart(const char* p)
{
    size_t n = strlen(p);
    // An empty part is refused: the server's filter cannot read it and would not start.
    if (n == 0 || n > 3)
        return false;
    const char* star = strchr(p, '*');
    if (star && (star != p + n - 1))
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!((p[i] >= '0' && p[i] <= '9') || p[i] == '*' || p[i] == '?'))
            return false;
    if (p[0] == '?' && n != 2)
        return false;
    if (n == 3) {
        if (p[0] > '2')
            return false;
        if (p[0] == '2') {
            if (p[1] > '5')
                return false;
            if (p[1] == '5' && !((p[2] >= '0' && p[2] <= '5') || p[2] == '*'))
                return false;
        }
    }
    return true;
}

}  // namespace

int ParseIP(char* pPattern, char* pOutput)
{
    if (!pOutput)
        return 0;
    pOutput[0] = 0;
    if (!pPattern)
        return 0;
    char* parts[4];
    parts[0] = pPattern;
    for (int i = 1; i < 4; ++i) {
        char* dot = strchr(parts[i - 1], '.');
        if (!dot)
            return 0;
        *dot = 0;
        parts[i] = dot + 1;
    }
    size_t length = 0;
    for (char* part : parts) {
        if (!ValidPart(part)) {
            pOutput[0] = 0;
            return 0;
        }
        size_t n = strlen(part);
        memcpy(pOutput + length, part, n);
        length += n;
        pOutput[length++] = '.';
    }
    pOutput[length - 1] = 0;
    return 1;
}
