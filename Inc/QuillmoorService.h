// The numbered service functions of libQuillmoor.so, with C linkage. Each takes and fills the
// caller's records; the first call of any of them but _0 and _20 starts the back-end.
#pragma once

#include "ServiceInterface.h"
#include "Types.h"

extern "C" {

// Stops the back-end (waiting for the calls in progress); the next call starts it afresh. 1; 0
// when the attach thread is still inside a manager and the stop is left pending (the next _0 or
// start finishes it).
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

// --- LVM queries and information services ---
ORBK_API UINT32 _3(_ENUM_LVM_NAME* request, _ENUM_LVM_NAME::_RETURN* reply);
ORBK_API UINT32 _4(CHAR16* name, _VG_INFO* info);
ORBK_API UINT32 _5(_ENUM_VG_VOLUME* request, _ENUM_VG_VOLUME::_PV_RETURN* reply);
ORBK_API UINT32 _6(_ENUM_DISK* request, _ENUM_VG_VOLUME::_PV_RETURN* reply);
ORBK_API UINT32 _7(_ENUM_VG_VOLUME* request, _LV_STRUCT* reply);
ORBK_API UINT32 _8(_QUERY_BASE_VOL_NAME* request, CHAR16* name);
ORBK_API UINT32 _9(_QUERY_LV_VOL_NAME* request, CHAR16* name);
// There are no LDM volumes: always 50.
ORBK_API UINT32 _10(_QUERY_LDM_VOL_NAME* request, CHAR16* name);
ORBK_API UINT32 _12(_QUERY_TAGS* request, _QUERY_TAGS::_RETURN* reply);
ORBK_API UINT32 _13(_QUERY_TAGS* request, _QUERY_TAGS::_RETURN* reply);
ORBK_API UINT32 _14(_QUERY_TAGS* request, _QUERY_TAGS::_RETURN* reply);
ORBK_API UINT32 _15(_ASSIGN_VOLUME* request, _ASSIGN_VOLUME::_RETURN* reply);
ORBK_API UINT32 _16(void* unused, _GET_LVM_VER* reply);
ORBK_API UINT32 _17(_ANALYSIS_CONFIG* request, _LV_STRUCT* reply);
ORBK_API UINT32 _18(void* unused, _GET_LVM_VER* reply);
ORBK_API UINT32 _21(UINT32* capacity, UINT16* numbers);
ORBK_API UINT32 _23(UINT32* capacity, CHAR16* buffer);

// --- LVM changes and format tasks ---
ORBK_API UINT32 _100(_CREATE_PV* request, _LVM_ID* id);
ORBK_API UINT32 _101(_DESTROY_PV* request);
ORBK_API UINT32 _102(_CREATE_VG* request, _LVM_ID* id);
ORBK_API UINT32 _103(_DELETE_VG* request);
ORBK_API UINT32 _104(_CHANGE_PV* request);
ORBK_API UINT32 _105(_CHANGE_PV* request);
ORBK_API UINT32 _106(_CREATE_LV* request, _LVM_ID* id);
ORBK_API UINT32 _107(_DELETE_LV* request);
ORBK_API UINT32 _108(_MODIFY_PV* request, _MODIFY_PV::_RETURN* reply);
ORBK_API UINT32 _109(_MODIFY_LV* request);
ORBK_API UINT32 _110(_MODIFY_VG* request);
ORBK_API UINT32 _111(_BR_VG* request);
ORBK_API UINT32 _112(_RENAME_VG* request);
ORBK_API UINT32 _113(_RENAME_LV* request);
ORBK_API UINT32 _114(_FORMAT_VOLUME* request, _QUERY_TASK* task);
ORBK_API UINT32 _116(_QUERY_TASK* task);

}  // extern "C"
