// The update check (a thread per page-data rebuild that asks the update server for its release
// list) and the relay of "/server/" files from that server. With no update host configured
// neither does anything.
#pragma once

#include <string>
#include <vector>

#include "Event.h"
#include "HttpResponser.h"
#include "Lock.h"
#include "Thread.h"
#include "Types.h"

struct _HTTP_SERVER_CONFIG;

namespace UpdateLimits {
constexpr size_t kMaxAnswer = 64 * 1024;        // body of the update answer
constexpr size_t kMaxRelayHead = 64 * 1024;     // response head relayed from the update server
constexpr UINT64 kMaxRelay = 64 * 1024 * 1024;  // whole relayed response
constexpr size_t kMaxRelayPath = 2048;
constexpr int kRelayIdleSeconds = 30;
}  // namespace UpdateLimits

class CGetUpdate : public CThread {
public:
    // A check when an update host is set (launched), else null. The starter calls GetResult once.
    static CGetUpdate* Start(_HTTP_SERVER_CONFIG* pConfig);

    explicit CGetUpdate(_HTTP_SERVER_CONFIG* pConfig);
    UINT32 ThreadRoutine(void* pParameter) override;

    // Until the check has finished, with or without an answer, or the time has passed: 1 when it
    // has finished. Only before GetResult.
    int WaitFinished(UINT32 uMilliseconds);
    // Called once: 1 with the answer ("[...]" and a zero byte) when the check succeeded, else 0.
    // Afterwards the object is the thread's (it ends it) or already gone: never touch it again.
    BOOL GetResult(std::vector<char>& result);

    // The answer text of a response body: "[", the bytes up to the first zero byte with every
    // double quote and backslash escaped and CR/LF left out, "]" and a zero byte.
    static std::vector<char> WrapAnswer(const char* pBody, size_t uLength);

private:
    UINT32 Check();

    BOOL m_bSucceed = 0;
    BOOL m_bRelease = 0;   // the starter has called GetResult
    BOOL m_bFinished = 0;  // the thread is done with the check
    CSpinLock m_Lock;
    std::vector<char> m_Result;
    CEvent m_Finished;
    _HTTP_SERVER_CONFIG* m_pConfig;
    std::string m_Host;
    UINT16 m_uPort;
    BOOL m_bHttps;
};

// For the page-data rebuild: the answer of a check started with CGetUpdate::Start (null: none
// runs), waiting for it at most uMilliseconds and not at all once it has finished; 1 with the
// answer, 0 without. The check is handed over either way.
BOOL TakeUpdateAnswer(CGetUpdate* pCheck, UINT32 uMilliseconds, std::vector<char>& answer);

// A connection to the update server (its address resolved first when still unknown): 0, 2 with
// no update host, 87 for a host that is no name or address (letters, digits, ".", "-", ":"),
// 8524 when the name does not resolve, or the connect's error.
UINT32 ConnectUpdateServer(_HTTP_SERVER_CONFIG* pConfig, const std::string& host, UINT16 uPort, BOOL bHttps,
                           IHttpResponser*& pOut);

// Relays the update server's answer to "GET <pPath>" to the browser, its head without
// Set-Cookie lines: 0 once something was relayed; 87 for a path with control characters or
// blanks, without an extension or too long; 2 with no update host; else the error (nothing sent).
UINT32 RequestServerFile(const char* pPath, IHttpResponser* pConnection, _HTTP_SERVER_CONFIG* pConfig);
