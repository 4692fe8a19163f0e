// The numbered service functions of libQuillmoor.so, with C linkage. Each takes and fills the
// caller's records; the first call of any of them but _0 and _20 starts the back-end.
#pragma once

#include "ServiceInterface.h"
#include "Types.h"

extern "C" {

// Stops the back-end (waiting for the calls in progress); the next call starts it afresh. Always 1.
ORBK_API UINT32 _0(void);
// Disks from StartIndex on, at most Count records into the reply's entries; 30 when none was filled.
ORBK_API UINT32 _1(_ENUM_DISK* request, _ENUM_DISK::_RETURN* reply);
// Partitions of one disk; 1168 when StartIndex is not below their number.
ORBK_API UINT32 _2(_ENUM_PART* request, _ENUM_PART::_RETURN* reply);
// One batch of a host directory listing; the listing's handle travels as text in Handle.
ORBK_API UINT32 _11(_ENUM_PATH* request, _ENUM_PATH::_RETURN* reply);
// Whether a host path is missing (0), a file (1) or a directory (2); "\" in the path becomes "/".
ORBK_API UINT32 _19(CHAR16* path, UINT32* kind);
// Replaces the extra device list with the comma-terminated paths of the list (rewritten in place).
ORBK_API UINT32 _20(CHAR16* list);

}  // extern "C"
