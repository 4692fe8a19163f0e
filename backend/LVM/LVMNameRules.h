// LVM's rules for the values that reach a tool's line: names, tags and dashed identifiers. They sit
// below both the launcher and the check before tools, so that neither includes the other for them.
#pragma once

#include "String16.h"
#include "Types.h"

// LVM's name rule: letters, digits and "+_.-", no leading "-", not "." or "..", 1 to 127 units.
bool IsValidLVMName(const CHAR16* name);
// LVM's tag set: letters, digits and "_+.-/=!:&#", no leading "-", 1 to 1024 units.
bool IsValidLVMTag(const CHAR16* tag);
// The 38-character 6-4-4-4-4-4-6 dashed form, of letters and digits.
bool IsValidLVMUUID(const CHAR16* uuid);
