// Numbered services whose handlers have not landed yet: each starts the back-end like the others
// and answers 50, so callers link and see "not supported".
#include "QuillmoorService.h"
#include "Service/ServiceFrame.h"

extern "C" {

// The CServiceCall is built before the answer. This makes even an unsupported call start the
// back-end on first use, and it holds the service lock shared until return, so a concurrent _0
// waits for this call to leave.
UINT32 _3(_ENUM_LVM_NAME*, _ENUM_LVM_NAME::_RETURN*)
{
    CServiceCall call;
    // No argument is read, so null pointers are accepted here and every reply or output structure
    // is left exactly as the caller passed it.
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _4(CHAR16*, _VG_INFO*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _5(_ENUM_VG_VOLUME*, _ENUM_VG_VOLUME::_PV_RETURN*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _6(_ENUM_DISK*, _ENUM_VG_VOLUME::_PV_RETURN*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _7(_ENUM_VG_VOLUME*, _LV_STRUCT*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _8(_QUERY_BASE_VOL_NAME*, CHAR16*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _9(_QUERY_LV_VOL_NAME*, CHAR16*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _10(_QUERY_LDM_VOL_NAME*, CHAR16*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

// _12, _13 and _14 take the same query and reply types and answer alike; none of them fills
// CountOfEntry or any other reply field.
UINT32 _12(_QUERY_TAGS*, _QUERY_TAGS::_RETURN*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _13(_QUERY_TAGS*, _QUERY_TAGS::_RETURN*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _14(_QUERY_TAGS*, _QUERY_TAGS::_RETURN*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _15(_ASSIGN_VOLUME*, _ASSIGN_VOLUME::_RETURN*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _16(void*, _GET_LVM_VER*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _17(_ANALYSIS_CONFIG*, _LV_STRUCT*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _18(void*, _GET_LVM_VER*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _21(UINT32*, UINT16*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _23(UINT32*, CHAR16*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

// From _100 on, the create calls leave their _LVM_ID output unwritten, so a caller must check the
// result before using that id.
UINT32 _100(_CREATE_PV*, _LVM_ID*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _101(_DESTROY_PV*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _102(_CREATE_VG*, _LVM_ID*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _103(_DELETE_VG*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _104(_CHANGE_PV*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _105(_CHANGE_PV*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _106(_CREATE_LV*, _LVM_ID*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _107(_DELETE_LV*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _108(_MODIFY_PV*, _MODIFY_PV::_RETURN*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _109(_MODIFY_LV*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _110(_MODIFY_VG*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _111(_BR_VG*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _112(_RENAME_VG*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _113(_RENAME_LV*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

// _114 writes no _QUERY_TASK record, so a later _116 has no task to follow; both answer not
// supported.
UINT32 _114(_FORMAT_VOLUME*, _QUERY_TASK*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 _116(_QUERY_TASK*)
{
    CServiceCall call;
    return ORBK_ERR_NOT_SUPPORTED;
}

}  // extern "C"
