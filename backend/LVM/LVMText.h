// Metadata text as lvm2 writes it: UTF-8 bytes. Host names, descriptions and tags may carry any
// character, so the text is decoded as UTF-8 (never through the narrow code page).
#pragma once

#include <cstddef>

#include "String16.h"
#include "Types.h"

namespace LVM_META {

// Replaces out with the UTF-8 decoding of at most count bytes, stopping at a 0 byte. Characters
// above U+FFFF become surrogate pairs; a byte that starts no valid sequence becomes U+FFFD.
// Answers 0, or 8 when memory runs out (out is then empty).
UINT32 TextFromUTF8(CString16& out, const char* bytes, size_t count);

// The UTF-8 form of a 16-bit text, surrogate pairs joined into one four-byte character.
void TextToUTF8(const CHAR16* text, int count, char** out, size_t* length);

}  // namespace LVM_META
