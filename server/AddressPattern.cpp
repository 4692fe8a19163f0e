/*
 * Turns a dotted IPv4 pattern into a fixed 12-unit filter and compares addresses, written as 12
 * digits, against it unit by unit. AddressAdmitted renders an address in that form and tries each
 * list's patterns, rebuilding every filter on each call; ParseIP uses the same builder to check a
 * pattern before it is stored.
 */
#include "AddressPattern.h"

#include <cstdio>
#include <cstring>

const _ADDRESS_SECTION g_RefuseSection = {u"refuse", u"#refuse ips", u"[refuse]   #refuse ips"};
const _ADDRESS_SECTION g_EnableSection = {u"enable", u"#accept ips", u"[enable]   #accept ips"};

namespace {

bool DigitOrOpen(CHAR16 c) { return (c >= u'0' && c <= u'9') || c == u'?'; }

// One part of 1 to 3 units into its three filter units.
bool FillPart(const CHAR16* part, size_t n, CHAR16* out)
{
    if (n == 0 || n > 3)
        return false;
    if (n == 1 && part[0] == u'*') {
        out[0] = out[1] = out[2] = u'?';
        return true;
    }
    if (n == 2 && part[0] == u'*' && DigitOrOpen(part[1])) {
        out[0] = out[1] = u'?';
        out[2] = part[1];
        return true;
    }
    if (n == 2 && part[1] == u'*' && DigitOrOpen(part[0])) {
        out[0] = part[0];
        out[1] = out[2] = u'?';
        return true;
    }
    // Digits and "?", right-aligned; a three-unit part may end in "*" ("25*" for 250 to 255),
    // which leaves its last digit open.
    int value = 0;
    for (size_t k = 0; k < n; ++k) {
        CHAR16 c = part[k];
        if (c == u'*' && k == 2)
            c = u'?';
        if (!DigitOrOpen(c))
            return false;
        value = value * 10 + (c == u'?' ? 0 : int(c - u'0'));
        out[3 - n + k] = c;
    }
    return value <= 255;
}

}  // namespace

bool BuildAddressFilter(const CHAR16* pPattern, CHAR16 (&filter)[13])
{
    for (int i = 0; i < 12; ++i)
        filter[i] = u'0';
    filter[12] = 0;
    if (!pPattern)
        return false;
    const CHAR16* start = pPattern;
    for (int i = 0; i < 4; ++i) {
        // Every part but the last ends at the next "."; the search starts at its second unit.
        const CHAR16* end = start;
        if (i < 3) {
            if (!*end)
                return false;
            // Starting past the first unit makes an empty part, as in the middle of "1..2.3", span
            // the dot (".2") and fail in FillPart.
            ++end;
            while (*end && *end != u'.')
                ++end;
            if (!*end)
                return false;
        } else {
            while (*end)
                ++end;
        }
        if (!FillPart(start, size_t(end - start), filter + 3 * i))
            return false;
        start = end + 1;
    }
    return true;
}

bool AddressMatchesFilter(const CHAR16* pAddress, const CHAR16* pFilter)
{
    if (!pAddress || !pFilter)
        return false;
    for (size_t i = 0; pAddress[i]; ++i) {
        if (pFilter[i] == 0)
            return false;
        if (pFilter[i] != u'?' && pFilter[i] != pAddress[i])
            return false;
        // In the filter, "?" stands only for a digit.
        if (pFilter[i] == u'?' && !(pAddress[i] >= u'0' && pAddress[i] <= u'9'))
            return false;
    }
    return true;
}

bool AddressAdmitted(UINT32 uAddress, const std::vector<CString16>& accepted, const std::vector<CString16>& refused)
{
    UINT8 b[4];
    memcpy(b, &uAddress, 4);
    char narrow[16];
    snprintf(narrow, sizeof(narrow), "%03d%03d%03d%03d", b[0], b[1], b[2], b[3]);
    CHAR16 address[13];
    for (int i = 0; i < 12; ++i)
        address[i] = CHAR16(narrow[i]);
    address[12] = 0;
    auto any = [&address](const std::vector<CString16>& list) {
        CHAR16 filter[13];
        for (const CString16& pattern : list)
            if (BuildAddressFilter(pattern.m_pData, filter) && AddressMatchesFilter(address, filter))
                return true;
        return false;
    };
    // The refused list is consulted only when no accepted entry matches.
    return any(accepted) || !any(refused);
}

int ParseIP(char* pPattern, char* pOutput)
{
    if (!pOutput)
        return 0;
    pOutput[0] = 0;
    if (!pPattern)
        return 0;
    // "255.255.255.255" is the longest readable pattern; anything longer is not one.
    size_t n = strnlen(pPattern, 16);
    if (n > 15)
        return 0;
    CHAR16 wide[16];
    // The terminator is copied too (i up to n), each byte widened unchanged.
    for (size_t i = 0; i <= n; ++i)
        wide[i] = CHAR16(static_cast<unsigned char>(pPattern[i]));
    CHAR16 filter[13];
    if (!BuildAddressFilter(wide, filter))
        return 0;
    memcpy(pOutput, pPattern, n + 1);
    return 1;
}
