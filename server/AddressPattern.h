// The address patterns of the "enable" and "refuse" lists: one reading of a pattern for the
// server's filter, the settings methods and the console. Shared by orbkserver and orbkconsole;
// the source is server/AddressPattern.cpp.
#pragma once

#include <vector>

#include "String16.h"
#include "Types.h"

// The 12-unit filter of a pattern: four parts cut at the first three "." characters, each of
// digits and "?" (an open digit) right-aligned in three units, "*" alone (three open digits), "*"
// before or after one digit or "?" (two open digits), or "*" ending three characters (its last
// digit open); no part above 255. False when the pattern is not of these forms; the filter is then
// left undefined.
bool BuildAddressFilter(const CHAR16* pPattern, CHAR16 (&filter)[13]);

// Whether an address, as 12 digits (three a part, right-aligned over "000"), matches a filter:
// "?" in the filter matches any digit, anything else itself; a short filter matches nothing.
bool AddressMatchesFilter(const CHAR16* pAddress, const CHAR16* pFilter);

// The server's address filter: an address (IPv4, network order) that matches an entry of the
// accepted list is admitted; otherwise one that matches an entry of the refused list is refused;
// otherwise it is admitted. An entry the filter cannot read matches nothing.
bool AddressAdmitted(UINT32 uAddress, const std::vector<CString16>& accepted, const std::vector<CString16>& refused);

// Checks an address pattern and copies it to pOutput (at least 16 bytes): 1 when the filter can
// read it, else 0 (and pOutput empty).
int ParseIP(char* pPattern, char* pOutput);

// A missing "refuse" or "enable" section, as the console and the "ip" method insert it.
struct _ADDRESS_SECTION {
    const CHAR16* Name;
    const CHAR16* Comment;
    const CHAR16* Header;  // the section's line
};
extern const _ADDRESS_SECTION g_RefuseSection;
extern const _ADDRESS_SECTION g_EnableSection;
