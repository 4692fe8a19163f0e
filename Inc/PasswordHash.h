// The password text stored in config.ini. A new or changed password is kept as a salted, slow
// PBKDF2-HMAC-SHA256 hash named by its method:
//     pbkdf2-sha256$<iterations>$<salt, base64>$<32-byte hash, base64>
// The older form, the 32-digit MD5 digest text of PasswordTransfer (MD5.h), still logs in until
// the next password change replaces it. Shared by orbkserver and orbkconsole; the source is
// server/PasswordHash.cpp.
#pragma once

#include <string>

#include "Types.h"

// Iterations of a new hash.
constexpr UINT32 kPasswordIterations = 600000;

// The stored text of the password (its UTF-8 bytes) with a fresh random salt; empty when OpenSSL
// could not make it.
std::string HashPassword(const char* pPassword);

// Whether the password is the one the stored text (either form) keeps. Every call costs at least
// one slow hash, also for a stored text that is null (an unknown user), of neither form or of the
// old form, and the comparison takes the same time wherever the texts differ.
bool VerifyPassword(const char* pPassword, const CHAR16* pStored);
