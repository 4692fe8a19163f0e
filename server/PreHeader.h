// The server's own records: configuration and run state, users, the login session, the method
// table and the page data. Natural alignment; packed service records inside keep their layout.
// Every record is cleared when made (numbers zero, texts and lists empty).
#pragma once

#include <atomic>
#include <vector>

#include "ServiceInterface.h"
#include "String16.h"

class CHttpParser;
class IHttpResponser;
struct _HTTP_SERVER_CONFIG;

// One user of a "user" section of config.ini.
struct _USER {
    CString16 Name;
    CString16 PasswordMD5;
    UINT32 Privilege{};
    UINT32 Features[4]{};
};
typedef _USER USER, *PUSER;

// The one logged-in session; g_pSession is null while nobody is logged in.
struct _SESSION {
    UINT64 ID{};
    USER LogUser;
};
typedef _SESSION SESSION, *PSESSION;

// Reply of the session and settings methods.
struct _LOGIN {
    UINT32 ErrorCode{};
    std::vector<CHAR16> Target;
};
typedef _LOGIN LOGIN, *PLOGIN;

// Reply of method _19: 0 missing, 1 exists and is no directory, 2 directory.
struct _PATH_EXIST_RETURN {
    UINT32 ErrorCode{};
    UINT32 Flags{};
};
typedef _PATH_EXIST_RETURN PATH_EXIST_RETURN, *PPATH_EXIST_RETURN;
static_assert(sizeof(_PATH_EXIST_RETURN) == 8);

// A method handler: request, connection, the reply text it allocates, the status tail, its room,
// the configuration. Answers the method's result.
typedef UINT32 (*DispatchRoutine)(CHttpParser* request, IHttpResponser* connection, char*& reply, char* status,
                                  int statusRoom, _HTTP_SERVER_CONFIG* config);

// Declares a handler of the DispatchRoutine shape.
#define ORBK_DECLARE_DISPATCHER(name)                                                                                  \
    UINT32 name(CHttpParser* pRequest, IHttpResponser* pConnection, char*& pReply, char* pStatus, int iStatusRoom,     \
                _HTTP_SERVER_CONFIG* pConfig);

struct _SERVICE_DEFINE {
    const char* Name{};  // const, so that the table can be built from literals
    DispatchRoutine Dispatcher{};
    UINT32 BodyLimit{1024 * 1024};  // most request body bytes the method reads, raw and inflated
};
typedef _SERVICE_DEFINE SERVICE_DEFINE, *PSERVICE_DEFINE;

// Configuration and run state; one instance, g_Config. The members that connection threads change
// while other threads read them are atomic.
struct _HTTP_SERVER_CONFIG {
    std::atomic<UINT16> Port{0};
    BOOL Https{};
    std::atomic<BOOL> Backup{0};
    char Scenario[64]{};
    CHAR16 VirtualPath[256]{};
    char Language[16]{};
    UINT32 SessionPeriod{};
    std::vector<CString16> RefuseIPs;
    std::vector<CString16> EnableIPs;
    std::vector<CString16> AttachDevices;
    std::vector<_USER> Users;
    CString16 OS;
    CString16 MachineName;
    CString16 CPUArch;
    CString16 KeyFile;
    CString16 CertFile;
    CString16 WorkPath;
    CString16 BackupPath;
    std::atomic<BOOL> StopServer{0};
    std::atomic<BOOL> ServerStopped{0};
    std::atomic<BOOL> Shutdown{0};
    CString16 ServerPath;
    std::atomic<UINT32> ServerIP{0};  // network order; 0 until resolved
    UINT16 ServerPort{};
    BOOL ServerHttps{};
};
typedef _HTTP_SERVER_CONFIG HTTP_SERVER_CONFIG, *PHTTP_SERVER_CONFIG;

// One disk of the page data with its partitions.
struct _NORMAL_DISK {
    UINT32 ErrorCode{};
    DISK_INFO Info{};
    std::vector<_PART_INFO> Parts;
};
typedef _NORMAL_DISK NORMAL_DISK, *PNORMAL_DISK;

// The page data sent as /js/dynamic.js.
struct _STORAGE_INFORMATION {
    UINT16 Major{};
    UINT16 Minor{};
    UINT16 Step{};
    GET_LVM_VER LVMVer;
    std::vector<_NORMAL_DISK> Disks;
    std::vector<_VG_TOTAL> VGs;
    std::vector<_PV_INFO> OrphanPVs;
    std::vector<CHAR16> Edition;
    UINT16 Port{};
    UINT Backup{};
    std::vector<CHAR16> IPWhiteList;
    std::vector<CHAR16> IPBlackList;
    std::vector<CHAR16> FSType;
    std::vector<CHAR16> AttachedDevices;
    std::vector<CHAR16> MountList;
};
typedef _STORAGE_INFORMATION STORAGE_INFORMATION, *PSTORAGE_INFORMATION;

extern _HTTP_SERVER_CONFIG g_Config;
extern PSESSION g_pSession;
