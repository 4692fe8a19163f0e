#include "SettingsMethods.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <shared_mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "AddressPattern.h"
#include "ConfigWriters.h"
#include "LoginGuard.h"
#include "MethodReply.h"
#include "PageData.h"
#include "PageScript.h"
#include "PasswordHash.h"
#include "PortNumber.h"
#include "Serializer2PageData.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "ServiceList.h"
#include "Session.h"
#include "StorageSnapshot.h"

namespace {

std::vector<char> ReadBody(CHttpParser* pRequest, IHttpResponser* pConnection, UINT32* pResult = nullptr)
{
    std::vector<char> body;
    UINT32 result = ReadRequestBody(pRequest, pConnection, kSettingsBodyChunk, body);
    if (pResult)
        *pResult = result;
    return body;
}

UINT32 EncodeLogin(_LOGIN& result, char*& pReply) { return EncodeReply(result, pReply, result.ErrorCode); }

void SetTarget(_LOGIN& result, const std::string& text) { result.Target.assign(text.begin(), text.end()); }

// A whole decimal field with an optional sign.
bool ParseNumber(const std::string& field, int& value)
{
    if (field.empty() || field.size() > 10)
        return false;
    size_t i = field[0] == '-' || field[0] == '+' ? 1 : 0;
    if (i == field.size())
        return false;
    for (size_t k = i; k < field.size(); ++k)
        if (field[k] < '0' || field[k] > '9')
            return false;
    value = atoi(field.c_str());
    return true;
}

// The body cut at its commas; false unless it has exactly iCommas of them.
bool SplitFields(const char* pBody, size_t iCommas, std::vector<std::string>& fields)
{
    std::string body(pBody);
    if (size_t(std::count(body.begin(), body.end(), ',')) != iCommas)
        return false;
    size_t start = 0;
    for (size_t i = 0; i <= iCommas; ++i) {
        size_t comma = body.find(',', start);
        fields.push_back(body.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma + 1;
    }
    return true;
}

CString16 FromNarrow(const std::string& text)
{
    CString16 s;
    s.FromUTF8(text.c_str());
    if (!s.m_pData)
        s = u"";
    return s;
}

// The edit the file has taken, made to the running list (positions checked by the caller).
void ApplyListEdit(std::vector<CString16>& list, int iMethod, int iIndex, const CString16& value)
{
    if (iMethod == kListModify)
        list[size_t(iIndex)] = value;
    else if (iMethod == kListAppend)
        list.push_back(value);
    else if (iMethod == kListDelete)
        list.erase(list.begin() + iIndex);
}

// Serialises the server's own edits of config.ini, so that the file and the running configuration
// take them in the same order. An edit waits for it and for the file lock that the console shares
// before it takes g_ConfigLock, which it holds only to change the configuration in memory: every
// request's address filter needs that lock.
// A flag under a plain mutex rather than std::timed_mutex, whose timed wait the thread checkers
// of this compiler do not see.
std::mutex s_EditMutex;
std::condition_variable s_EditFree;
bool s_bEditing = false;

class CSettingsEdit {
public:
    CSettingsEdit()
    {
        std::unique_lock<std::mutex> hold(s_EditMutex);
        m_bHeld = s_EditFree.wait_for(hold, std::chrono::milliseconds(kConfigLockWaitMilliseconds),
                                      [] { return !s_bEditing; });
        if (m_bHeld)
            s_bEditing = true;
    }
    ~CSettingsEdit()
    {
        if (!m_bHeld)
            return;
        {
            std::lock_guard<std::mutex> hold(s_EditMutex);
            s_bEditing = false;
        }
        s_EditFree.notify_one();
    }
    CSettingsEdit(const CSettingsEdit&) = delete;
    CSettingsEdit& operator=(const CSettingsEdit&) = delete;
    bool Held() const { return m_bHeld; }

private:
    bool m_bHeld = false;
};

// The text an edit of a list by position expects at that position, from the list in memory.
const CHAR16* HeldValue(const std::vector<CString16>& list, int iMethod, int iIndex)
{
    if (iMethod != kListModify && iMethod != kListDelete)
        return nullptr;
    const CString16& value = list[size_t(iIndex)];
    return value.m_pData ? value.m_pData : u"";
}

bool ValidHostName(const std::string& host)
{
    if (host.empty() || host.size() > 255)
        return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '[' || c == ']' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

bool PortCanListen(UINT16 uPort)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    int reuse = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(uPort);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(s, 1) == 0;
    close(s);
    return ok;
}

bool DevicePathAllowed(const char* pPath)
{
    if (!pPath || pPath[0] != '/' || strlen(pPath) > 255)
        return false;
    return strpbrk(pPath, ",\r\n#") == nullptr;
}

namespace {

// The device a path leads to now; false when it is no block device there.
bool BlockDeviceAt(const std::string& path, dev_t& device)
{
    struct stat status {};
    if (path.empty() || stat(path.c_str(), &status) != 0 || !S_ISBLK(status.st_mode))
        return false;
    device = status.st_rdev;
    return true;
}

}  // namespace

UINT32 DeviceAttachable(const std::string& sPath, const std::vector<CString16>& devices, int iExcept,
                        const std::vector<std::string>& shown, std::string& named, const std::string& sysBlock)
{
    named.clear();
    struct stat device {};
    if (stat(sPath.c_str(), &device) != 0)
        return ORBK_ERR_NOT_FOUND;
    if (!S_ISBLK(device.st_mode))
        return ORBK_ERR_NOT_SUPPORTED;
    // A partition is shown with its disk; on its own it would be shown as a disk of its own, and the
    // storage on it twice.
    const std::string node =
        sysBlock + "/" + std::to_string(major(device.st_rdev)) + ":" + std::to_string(minor(device.st_rdev));
    struct stat mark {};
    if (stat((node + "/partition").c_str(), &mark) == 0) {
        // The disk's directory holds the partition's.
        char* real = realpath(node.c_str(), nullptr);
        std::string parent = real ? real : "";
        free(real);
        parent = parent.substr(0, parent.rfind('/'));
        std::string disk = parent.substr(parent.rfind('/') + 1);
        named = disk.empty() || parent.empty() ? sPath : "/dev/" + disk;
        return ORBK_ERR_NOT_SUPPORTED;
    }
    // The same disk twice would be shown twice and invite two operations on it: another entry of
    // the same text, or one that names the same device now, is a duplicate.
    CString16 path = FromNarrow(sPath);
    dev_t replaced = 0;
    bool replacing = iExcept >= 0 && size_t(iExcept) < devices.size() &&
                     BlockDeviceAt(devices[size_t(iExcept)].ToUTF8String(), replaced);
    for (size_t i = 0; i < devices.size(); ++i) {
        if (int(i) == iExcept)
            continue;
        const std::string listed = devices[i].ToUTF8String();
        dev_t other = 0;
        if (devices[i] == path || (BlockDeviceAt(listed, other) && other == device.st_rdev)) {
            named = listed;
            return ORBK_ERR_EXISTS;
        }
    }
    // So is a disk the page shows already, whatever path it was found by; the entry being changed
    // shows its own.
    for (const std::string& disk : shown) {
        dev_t other = 0;
        if (BlockDeviceAt(disk, other) && other == device.st_rdev && !(replacing && other == replaced)) {
            named = disk;
            return ORBK_ERR_EXISTS;
        }
    }
    return 0;
}

std::vector<std::string> ShownDisks()
{
    std::vector<std::string> names;
    std::shared_lock<std::shared_mutex> gate(g_StorageGate);
    _ENUM_DISK request;
    _ENUM_DISK::_RETURN reply;
    request.Count = 1;
    if (EnumDisks(&request, &reply) != 0 || reply.TotalCount == 0)
        return names;
    _ENUM_DISK all;
    _ENUM_DISK::_RETURN allReply;
    all.Count = reply.TotalCount;
    if (EnumDisks(&all, &allReply) != 0)
        return names;
    size_t filled = std::min(size_t(allReply.CountOfEntry), allReply.Entries.size());
    for (size_t i = 0; i < filled; ++i) {
        const CHAR16* units = allReply.Entries[i].DeviceName;
        int length = 0;
        while (length < 64 && units[length])
            ++length;
        names.push_back(CString16(length + 1, units, length).ToUTF8String());
    }
    return names;
}

UINT32 ChangePasswordDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                                int iStatusRoom, _HTTP_SERVER_CONFIG* pConfig)
{
    UINT32 read = 0;
    std::vector<char> body = ReadBody(pRequest, pConnection, &read);
    std::string oldPassword, newPassword;
    bool haveOld = FormField(body.data(), "old", oldPassword);
    bool haveNew = FormField(body.data(), "new", newPassword);
    WriteJsonStatus(pConnection, pStatus, iStatusRoom);
    _LOGIN result;
    result.ErrorCode = ORBK_ERR_INVALID_PARAMETER;
    if (read || !haveOld || !haveNew) {
        // Not 87, which the page reads as a wrong old password.
        SERVER_UNHANDLED();
        result.ErrorCode = ORBK_ERR_BAD_FORMAT;
        return EncodeLogin(result, pReply);
    }
    CSettingsEdit edit;
    if (!edit.Held()) {
        result.ErrorCode = kConfigBusy;
        return EncodeLogin(result, pReply);
    }
    CString16 name, stored;
    g_SessionLock.Acquire();
    bool session = g_pSession != nullptr;
    if (session) {
        name = g_pSession->LogUser.Name;
        stored = g_pSession->LogUser.PasswordMD5;
    }
    g_SessionLock.Release();
    // A session that ended meanwhile answers 86 as every method does; a wrong old password answers
    // 87, so the page can tell the two. The slow check runs outside the session lock, which every
    // request takes.
    if (!session) {
        result.ErrorCode = ORBK_ERR_NO_SESSION;
        return EncodeLogin(result, pReply);
    }
    if (!VerifyPassword(oldPassword.c_str(), stored.m_pData)) {
        result.ErrorCode = ORBK_ERR_INVALID_PARAMETER;
        return EncodeLogin(result, pReply);
    }
    // A new password is always stored salted, which also replaces an old digest.
    std::string hashed = HashPassword(newPassword.c_str());
    if (hashed.empty()) {
        result.ErrorCode = ORBK_ERR_INTERNAL;
        return EncodeLogin(result, pReply);
    }
    CString16 newStored(hashed.c_str());
    result.ErrorCode = ChangePassword(name.m_pData, newStored.m_pData, pConfig->WorkPath);
    if (result.ErrorCode) {
        SERVER_ASSERT_FAIL();
        return EncodeLogin(result, pReply);
    }
    {
        std::unique_lock<std::shared_mutex> config(g_ConfigLock);
        for (_USER& user : pConfig->Users)
            if (user.Name == name)
                user.PasswordMD5 = newStored;
    }
    // A cookie copied before the change must not outlive it: the user's sessions end here, and
    // the browser drops its cookie and logs in again with the new password.
    EndSessionsOf(name);
    char renewal[192];
    FormatSessionCookie(renewal, sizeof(renewal), GetRequestSessionID(pRequest), pConfig->SessionPeriod,
                        pConnection->IsHttps());
    pConnection->RemoveHeader(renewal);
    char end[128];
    FormatEndCookie(end, sizeof(end), pConnection->IsHttps());
    pConnection->AddHeader(end);
    SetTarget(result, "/index.html");
    return EncodeLogin(result, pReply);
}

UINT32 ChangePortDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                            int iStatusRoom, _HTTP_SERVER_CONFIG* pConfig)
{
    std::vector<char> body = ReadBody(pRequest, pConnection);
    // A port is a whole number from 1 to 65535, as the console takes it; a larger one is refused,
    // never wrapped. It stays 0 for anything else.
    UINT16 port = 0;
    ParsePortNumber(body.data(), port);
    WriteJsonStatus(pConnection, pStatus, iStatusRoom);
    _LOGIN result;
    CSettingsEdit edit;
    if (!edit.Held()) {
        result.ErrorCode = kConfigBusy;
        return EncodeLogin(result, pReply);
    }
    UINT16 current = pConfig->Port.load();
    // The listener must come back: a port that cannot be listened on is refused before anything changes.
    if (port == 0 || (port != current && !PortCanListen(port))) {
        result.ErrorCode = ORBK_ERR_INVALID_PARAMETER;
        return EncodeLogin(result, pReply);
    }
    result.ErrorCode = ChangePort(port, pConfig->WorkPath);
    if (result.ErrorCode) {
        SERVER_ASSERT_FAIL();
        return EncodeLogin(result, pReply);
    }
    pConfig->Port = port;

    const char* host = nullptr;
    if (!pRequest->FindHeader("Host", host) || !host)
        SERVER_ASSERT_FAIL();
    std::string name = host ? host : "";
    if (name.compare(0, 1, "[") == 0) {
        name = name.substr(0, name.find(']') == std::string::npos ? name.size() : name.find(']') + 1);
    } else {
        name = name.substr(0, name.find(':'));
    }
    if (ValidHostName(name)) {
        const char* suffix = pConnection->IsHttps() ? "s" : "";
        char target[400];
        if (port == 80)
            snprintf(target, sizeof(target), "http%s://%s/index.html", suffix, name.c_str());
        else
            snprintf(target, sizeof(target), "http%s://%s:%d/index.html", suffix, name.c_str(), int(port));
        SetTarget(result, target);
    }
    if (port != current)
        pConfig->StopServer = 1;
    return EncodeLogin(result, pReply);
}

UINT32 TriggleBackupDispatcher(CHttpParser*, IHttpResponser* pConnection, char*& pReply, char* pStatus, int iStatusRoom,
                               _HTTP_SERVER_CONFIG* pConfig)
{
    WriteJsonStatus(pConnection, pStatus, iStatusRoom);
    _LOGIN result;
    CSettingsEdit edit;
    if (!edit.Held()) {
        result.ErrorCode = kConfigBusy;
        return EncodeLogin(result, pReply);
    }
    BOOL next = pConfig->Backup.load() ? 0 : 1;
    result.ErrorCode = ChangeBackupSetting(next, pConfig->WorkPath);
    if (result.ErrorCode) {
        SERVER_ASSERT_FAIL();
        return EncodeLogin(result, pReply);
    }
    pConfig->Backup = next;
    SetTarget(result, next ? "1" : "0");
    return EncodeLogin(result, pReply);
}

UINT32 IPDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus, int iStatusRoom,
                    _HTTP_SERVER_CONFIG* pConfig)
{
    UINT32 read = 0;
    std::vector<char> body = ReadBody(pRequest, pConnection, &read);
    _LOGIN result;
    result.ErrorCode = ORBK_ERR_INVALID_PARAMETER;
    std::vector<std::string> fields;
    if (read || !SplitFields(body.data(), 3, fields))
        return EncodeLogin(result, pReply);
    WriteJsonStatus(pConnection, pStatus, iStatusRoom);

    int method = 0, index = 0, list = 0;
    char pattern[16] = "";
    std::string cut = fields[0];
    if (cut.size() > 15 || !ParseNumber(fields[1], method) || !ParseNumber(fields[2], index) ||
        !ParseNumber(fields[3], list) || (list != 0 && list != 1) || !ParseIP(cut.data(), pattern))
        return EncodeLogin(result, pReply);

    CSettingsEdit edit;
    if (!edit.Held()) {
        result.ErrorCode = kConfigBusy;
        return EncodeLogin(result, pReply);
    }
    // Only edits change the lists, and this one holds the edit lock: they are read without g_ConfigLock.
    std::vector<CString16>& entries = list ? pConfig->RefuseIPs : pConfig->EnableIPs;
    if ((method == kListModify || method == kListDelete) && (index < 0 || size_t(index) >= entries.size()))
        return EncodeLogin(result, pReply);
    CString16 ip(pattern);
    // An edit that would shut out the client making it is refused: it would lock the
    // administrator out until config.ini is edited on the machine.
    std::vector<CString16> accepted = pConfig->EnableIPs, refused = pConfig->RefuseIPs;
    ApplyListEdit(list ? refused : accepted, method, index, ip);
    UINT32 client = PeerAddress(pConnection->GetSocket());
    if (!AddressAdmitted(client, accepted, refused)) {
        // 5 as when config.ini is busy, but naming the address, so the page can say which.
        in_addr a{};
        a.s_addr = client;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a, text, sizeof(text));
        result.ErrorCode = ORBK_ERR_ACCESS_DENIED;
        SetTarget(result, text);
        return EncodeLogin(result, pReply);
    }
    result.ErrorCode = UpdateIP(ip, list, index, method, pConfig->WorkPath.m_pData, HeldValue(entries, method, index));
    if (result.ErrorCode) {
        SERVER_ASSERT_FAIL();
        return EncodeLogin(result, pReply);
    }
    std::unique_lock<std::shared_mutex> config(g_ConfigLock);
    ApplyListEdit(entries, method, index, ip);
    return EncodeLogin(result, pReply);
}

UINT32 AttachDeviceDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                              int iStatusRoom, _HTTP_SERVER_CONFIG* pConfig)
{
    UINT32 read = 0;
    std::vector<char> body = ReadBody(pRequest, pConnection, &read);
    _LOGIN result;
    result.ErrorCode = ORBK_ERR_INVALID_PARAMETER;
    std::vector<std::string> fields;
    if (read || !SplitFields(body.data(), 2, fields))
        return EncodeLogin(result, pReply);
    WriteJsonStatus(pConnection, pStatus, iStatusRoom);

    int index = 0, method = 0;
    if (!ParseNumber(fields[0], index) || !ParseNumber(fields[1], method) ||
        (method != kListModify && method != kListAppend && method != kListDelete))
        return EncodeLogin(result, pReply);
    const std::string& path = fields[2];
    if (method != kListDelete && !DevicePathAllowed(path.c_str()))
        return EncodeLogin(result, pReply);
    // Asked before the edit lock is taken: the back end may be busy a while.
    const std::vector<std::string> shown = method != kListDelete ? ShownDisks() : std::vector<std::string>();

    CSettingsEdit edit;
    if (!edit.Held()) {
        result.ErrorCode = kConfigBusy;
        return EncodeLogin(result, pReply);
    }
    std::vector<CString16>& devices = pConfig->AttachDevices;
    if (method != kListAppend && (index < 0 || size_t(index) >= devices.size())) {
        result.ErrorCode = ORBK_ERR_BAD_FORMAT;
        return EncodeLogin(result, pReply);
    }
    if (method != kListDelete) {
        std::string named;
        result.ErrorCode = DeviceAttachable(path, devices, method == kListModify ? index : -1, shown, named);
        if (result.ErrorCode) {
            // The page names the disk that the path repeats or is a partition of.
            if (!named.empty())
                SetTarget(result, named);
            return EncodeLogin(result, pReply);
        }
    }
    CString16 device = FromNarrow(path);
    result.ErrorCode =
        UpdateAttachDevice(device, index, method, pConfig->WorkPath.m_pData, HeldValue(devices, method, index));
    if (result.ErrorCode) {
        SERVER_ASSERT_FAIL();
        return EncodeLogin(result, pReply);
    }
    std::unique_lock<std::shared_mutex> config(g_ConfigLock);
    ApplyListEdit(devices, method, index, device);
    return EncodeLogin(result, pReply);
}

UINT32 LanguageDispatcher(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus,
                          int iStatusRoom, _HTTP_SERVER_CONFIG* pConfig)
{
    UINT32 read = 0;
    std::vector<char> body = ReadBody(pRequest, pConnection, &read);
    WriteJsonStatus(pConnection, pStatus, iStatusRoom);
    UINT32 code = ORBK_ERR_INVALID_PARAMETER;
    if (!read && PageWordAllowed(body.data())) {
        CSettingsEdit edit;
        code = edit.Held() ? ChangeLanguage(body.data(), pConfig->WorkPath) : kConfigBusy;
        if (code) {
            SERVER_ASSERT_FAIL();
        } else {
            std::unique_lock<std::shared_mutex> config(g_ConfigLock);
            memset(pConfig->Language, 0, sizeof(pConfig->Language));
            memcpy(pConfig->Language, body.data(), strlen(body.data()));
        }
    }
    return EncodeReply(code, pReply, code);
}
