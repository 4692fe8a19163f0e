// MD5 digest (RFC 1321) and the password digest text stored in config.ini.
// Shared by orbkserver and orbkconsole; the source is server/MD5.cpp.
#pragma once

#include "Types.h"

struct MD5_CTX {
    UINT32 Count[2];   // bit count, low word first
    UINT32 State[4];   // chaining words A, B, C, D
    UINT8 Buffer[64];  // pending block bytes
};

void MD5Init(MD5_CTX* pContext);
void MD5Update(MD5_CTX* pContext, const unsigned char* pInput, unsigned int uLength);
void MD5Final(MD5_CTX* pContext, unsigned char* pDigest);
// One buffer in one call; the digest is 16 bytes.
void MD5(const unsigned char* pInput, int iLength, unsigned char* pDigest);

// Writes the 32-digit digest text of a zero-terminated password and a terminating zero
// into pOutput (at least 33 bytes): the digest's four little-endian words printed last to first.
void PasswordTransfer(const char* pPassword, int iSize, char* pOutput);
