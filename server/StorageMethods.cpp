/*
 * Serves the storage methods on one pattern: receive the request record, overwrite any backup
 * fields with the server's own settings, call the g_Backend service under the shared side of
 * g_StorageGate, pass a failure's tool message back as a header, and encode the reply. CodeMethod
 * serves methods that answer a bare code, and CreateMethod those that answer a new identifier.
 * Modify-PV, format and task progress are written out because their replies differ. A record that
 * does not arrive or decode is answered with ORBK_ERR_INVALID_PARAMETER, and its service is not
 * called.
 */
#include "StorageMethods.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "PageData.h"
#include "MethodReply.h"
#include "StorageBackend.h"
#include "StorageSnapshot.h"
#include "ToolMessage.h"
#include "Utf8Convert.h"

namespace {

// The backup switch and the configured folder, in place of what the browser sent: the browser does
// not choose where the server writes as root.
template <typename R> void FillBackup(R& record)
{
    // Compiled in only for record types that have a BackupPath member; other records pass through
    // unchanged. The path is copied unit by unit and closed with a zero.
    if constexpr (requires { record.BackupPath; }) {
        record.Backup = g_Config.Backup.load() ? 1 : 0;
        record.BackupPath.clear();
        const CString16& folder = g_Config.BackupPath;
        for (int i = 0; i < folder.Count(); ++i)
            record.BackupPath.push_back(folder[i]);
        record.BackupPath.push_back(0);
    }
}

// The request record with the server's backup settings. False when it did not arrive whole or
// does not decode: the service is then not called. The thread's tool message is cleared, so that
// the one a failure carries comes from this request's call.
template <typename R>
bool ReceiveRecord(CHttpParser* pRequest, IHttpResponser* pConnection, char* pStatus, int iStatusRoom, R& record)
{
    ClearToolMessage();
    // Hands the read to the general ReceiveRecord with kStorageBodyChunk; the backup fields are
    // overwritten only after the record is whole, so nothing the browser put in them survives.
    if (!ReceiveRecord(pRequest, pConnection, pStatus, iStatusRoom, kStorageBodyChunk, record))
        return false;
    FillBackup(record);
    return true;
}

// Runs a service while no rebuild of the page data stops the back end.
template <typename F, typename... A> UINT32 CallService(F pfnService, A... args)
{
    // Shared lock, so services run side by side with each other and are held off only while the
    // gate is held exclusively.
    std::shared_lock<std::shared_mutex> gate(g_StorageGate);
    return pfnService(args...);
}

// A failed call's tool message travels as the "Tool-Message" header, its UTF-8 percent-encoded, so
// that every reply keeps its shape.
void CarryToolMessage(IHttpResponser* pConnection, UINT32 uCode)
{
    std::u16string message = ToolMessage();
    std::string text;
    // Nothing is added for success, for an empty message, or for one that does not convert
    // strictly to UTF-8.
    if (uCode == 0 || message.empty() || !Utf16ToUtf8Strict(message.c_str(), text))
        return;
    static const char kHex[] = "0123456789ABCDEF";
    std::string header = "Tool-Message:";
    for (unsigned char c : text) {
        // Only unreserved characters stand as themselves; every other byte becomes %XX, so the
        // header carries no CR, LF or colon from the message. Example: "no space" becomes
        // "no%20space", and the UTF-8 byte 0xC3 becomes "%C3".
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            header += static_cast<char>(c);
        } else {
            header += '%';
            header += kHex[c >> 4];
            header += kHex[c & 15];
        }
    }
    header += "\r\n";
    pConnection->AddHeader(header.c_str());
}

// The code is both the reply's value and the status EncodeReply is given.
UINT32 EncodeCode(UINT32 uCode, char*& pReply) { return EncodeReply(uCode, pReply, uCode); }

// Methods that answer a bare code.
template <typename R, typename F>
UINT32 CodeMethod(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus, int iStatusRoom,
                  F pfnService)
{
    R param;
    // Stays ORBK_ERR_INVALID_PARAMETER when the record is refused, and the service is then never
    // called.
    UINT32 code = ORBK_ERR_INVALID_PARAMETER;
    if (ReceiveRecord(pRequest, pConnection, pStatus, iStatusRoom, param))
        code = CallService(pfnService, &param);
    CarryToolMessage(pConnection, code);
    return EncodeCode(code, pReply);
}

// Methods that answer the new object's identifier.
template <typename R, typename F>
UINT32 CreateMethod(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus, int iStatusRoom,
                    F pfnService)
{
    R param;
    // The create-PV return record serves every create method: it holds the error code and the new
    // ID, which the service writes through its second argument.
    _CREATE_PV::_RETURN result;
    result.ErrorCode = ORBK_ERR_INVALID_PARAMETER;
    if (ReceiveRecord(pRequest, pConnection, pStatus, iStatusRoom, param))
        result.ErrorCode = CallService(pfnService, &param, &result.ID);
    CarryToolMessage(pConnection, result.ErrorCode);
    return EncodeReply(result, pReply, result.ErrorCode);
}

bool IsLvmNameUnit(CHAR16 c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'_' ||
           c == u'.' || c == u'-';
}

// A text list as sent: the units up to the first zero, which must be its last unit.
bool ListText(const std::vector<CHAR16>& list, std::u16string& text)
{
    // Example: {'a','b',0,0} gives "ab"; {'a',0,'b'} is refused because a unit follows the zero;
    // an empty list gives an empty text.
    size_t n = 0;
    while (n < list.size() && list[n])
        ++n;
    for (size_t i = n; i < list.size(); ++i)
        if (list[i])
            return false;
    text.assign(list.data(), n);
    return true;
}

}  // namespace

bool IsLvmName(const CHAR16* pName, size_t uLength)
{
    // Besides the header's rules, the length must be 1 to 123 units; an empty name fails here
    // rather than in the loop below.
    if (uLength == 0 || uLength > 123 || pName[0] == u'-')
        return false;
    if ((uLength == 1 && pName[0] == u'.') || (uLength == 2 && pName[0] == u'.' && pName[1] == u'.'))
        return false;
    for (size_t i = 0; i < uLength; ++i)
        if (!IsLvmNameUnit(pName[i]))
            return false;
    return true;
}

bool FormatRequestAllowed(const _FORMAT_VOLUME& request, const std::vector<CHAR16>& types)
{
    std::u16string command, volume;
    if (!ListText(request.FormatCommand, command) || !ListText(request.Volume, volume))
        return false;

    // Example: "echo y|mkfs.ext4" leaves the type "ext4"; "echo y|mkfs.ntfs -f" leaves "ntfs -f",
    // which is mapped to "ntfs" before the lookup.
    static const std::u16string kPrefix = u"echo y|mkfs.";
    if (command.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    std::u16string type = command.substr(kPrefix.size());
    if (type == u"ntfs -f")
        type = u"ntfs";
    else if (type == u"ntfs")
        return false;  // the front end always forces NTFS
    bool listed = false;
    std::u16string all;
    // Its result is not checked: a list with units after its zero leaves all empty, so no type is
    // found and the request is refused.
    ListText(types, all);
    // Walks the list line by line; start may equal all.size(), so the last line, which has no
    // newline, is compared too. With "fat\next2\next4" and the type "ext4", the third line
    // matches. An empty type never matches.
    for (size_t start = 0; start <= all.size() && !listed;) {
        size_t end = all.find(u'\n', start);
        if (end == std::u16string::npos)
            end = all.size();
        listed = !type.empty() && all.compare(start, end - start, type) == 0;
        start = end + 1;
    }
    if (!listed)
        return false;

    static const std::u16string kDev = u"/dev/";
    if (volume.compare(0, kDev.size(), kDev) != 0)
        return false;
    std::u16string rest = volume.substr(kDev.size());
    // Example: "/dev/vg0/lv1" leaves "vg0/lv1", split at index 3 into "vg0" and "lv1".
    // "/dev/vg0/a/b" fails because the second part holds a slash, and "/dev/vg0" fails because
    // there is no slash.
    size_t slash = rest.find(u'/');
    if (slash == std::u16string::npos)
        return false;
    return IsLvmName(rest.data(), slash) && IsLvmName(rest.data() + slash + 1, rest.size() - slash - 1);
}

UINT32 CreatePVDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    // The service is read from g_Backend at each call, so a swapped table takes effect for the
    // next request.
    return CreateMethod<_CREATE_PV>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.CreatePV);
}

UINT32 DeletePVDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CodeMethod<_DESTROY_PV>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.DestroyPV);
}

UINT32 CreateVGDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CreateMethod<_CREATE_VG>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.CreateVG);
}

UINT32 DeleteVGDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CodeMethod<_DELETE_VG>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.DeleteVG);
}

UINT32 AppendVGDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CodeMethod<_CHANGE_PV>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.AppendVG);
}

UINT32 ReduceVGDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CodeMethod<_CHANGE_PV>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.ReduceVG);
}

UINT32 CreateLVDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CreateMethod<_CREATE_LV>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.CreateLV);
}

UINT32 DeleteLVDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CodeMethod<_DELETE_LV>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.DeleteLV);
}

UINT32 ModifyPVDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    _MODIFY_PV param;
    _MODIFY_PV::_RETURN result;
    UINT32 code = ORBK_ERR_INVALID_PARAMETER;
    if (ReceiveRecord(pRequest, pConnection, pStatus, iStatusRoom, param))
        code = CallService(g_Backend.ModifyPV, &param, &result);
    result.ErrorCode = code;
    CarryToolMessage(pConnection, code);
    return EncodeReply(result, pReply, code);
}

UINT32 ModifyLVDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CodeMethod<_MODIFY_LV>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.ModifyLV);
}

UINT32 ModifyVGDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CodeMethod<_MODIFY_VG>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.ModifyVG);
}

UINT32 BackupVGDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CodeMethod<_BR_VG>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.BackupVG);
}

UINT32 RenameVGDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CodeMethod<_RENAME_VG>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.RenameVG);
}

UINT32 RenameLVDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    return CodeMethod<_RENAME_LV>(pRequest, pConnection, pReply, pStatus, iStatusRoom, g_Backend.RenameLV);
}

UINT32 FormatDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                        int iStatusRoom, _HTTP_SERVER_CONFIG* pConfig)
{
    _FORMAT_VOLUME param;
    _QUERY_TASK result;
    result.ErrorCode = ORBK_ERR_INVALID_PARAMETER;
    if (ReceiveRecord(pRequest, pConnection, pStatus, iStatusRoom, param)) {
        // The type query and the format run under one hold of the gate, so no exclusive holder of
        // the gate can run between them.
        std::shared_lock<std::shared_mutex> gate(g_StorageGate);
        _GET_LVM_VER types;
        // A null configuration falls back to g_Config, whose Scenario chooses between the fixed
        // snap list and the back end's list.
        GetFSType(&types, pConfig ? pConfig : &g_Config);
        if (FormatRequestAllowed(param, types.Buffer))
            result.ErrorCode = g_Backend.Format(&param, &result);
    }
    CarryToolMessage(pConnection, result.ErrorCode);
    return EncodeReply(result, pReply, result.ErrorCode);
}

UINT32 TaskProgressDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                              int iStatusRoom, _HTTP_SERVER_CONFIG*)
{
    _QUERY_TASK param;
    UINT32 code = ORBK_ERR_INVALID_PARAMETER;
    if (ReceiveRecord(pRequest, pConnection, pStatus, iStatusRoom, param))
        code = CallService(g_Backend.TaskProgress, &param);
    // The request record doubles as the reply: the service fills it, and its ErrorCode is then set
    // from the result.
    param.ErrorCode = code;
    CarryToolMessage(pConnection, code);
    return EncodeReply(param, pReply, code);
}
