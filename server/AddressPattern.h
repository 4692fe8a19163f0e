// The address patterns of the "enable" and "refuse" lists as the console and the settings methods
// accept them. Shared by orbkserver and orbkconsole; the source is server/AddressPattern.cpp.
#pragma once

// Checks an address pattern and copies it to pOutput (at least 16 bytes): 1 when it is valid,
// else 0. The input is cut in place.
int ParseIP(char* pPattern, char* pOutput);
