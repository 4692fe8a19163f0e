// Strict UTF-16 to UTF-8 conversion for text that reaches the operating system (paths, commands):
// surrogate pairs become four-byte sequences and a lone surrogate makes the whole text refused.
#pragma once

#include <string>

#include "Types.h"

// Replaces out with the UTF-8 form of the terminated text; false (out emptied) for a null text
// or one holding a lone surrogate.
ORBK_API bool Utf16ToUtf8Strict(const CHAR16* pText, std::string& out);
