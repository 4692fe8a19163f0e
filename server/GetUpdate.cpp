/*
 * Runs one update check on its own thread. Start launches it; Check connects (resolving the host
 * once and caching its address in the config), posts a fixed form body, reads the response head
 * within about five seconds, and keeps a bounded 2xx body wrapped as a quoted list. The starter
 * and the thread share the success, finished and release flags and the result under m_Lock.
 * Whichever of GetResult and ThreadRoutine runs second deletes the object, so the starter must not
 * touch a check after TakeUpdateAnswer.
 */
#include "GetUpdate.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "DNS.h"
#include "HttpClient.h"
#include "HttpParse.h"
#include "Monitor.h"
#include "PreHeader.h"
#include "ServerLog.h"

namespace {

// The update host is the configured server path narrowed to text. It is an empty string when no
// path is set, which Start and ConnectUpdateServer treat as no update host.
std::string UpdateHost(_HTTP_SERVER_CONFIG* pConfig)
{
    if (!pConfig->ServerPath.m_pData)
        return "";
    CWide2Show narrow(pConfig->ServerPath.m_pData);
    return std::string(static_cast<char*>(narrow));
}

// A host name or address literal as it may stand in a "host:" line and a certificate check.
bool ValidHostName(const std::string& host)
{
    // 253 characters is the longest a DNS name may be written; the colon admits address literals
    // that contain colons.
    if (host.empty() || host.size() > 253)
        return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':'))
            return false;
    return true;
}

}  // namespace

UINT32 ConnectUpdateServer(_HTTP_SERVER_CONFIG* pConfig, const std::string& host, UINT16 uPort, BOOL bHttps,
                           IHttpResponser*& pOut)
{
    pOut = nullptr;
    if (host.empty())
        return ORBK_ERR_NOT_FOUND;
    if (!ValidHostName(host))
        return ORBK_ERR_INVALID_PARAMETER;
    // A nonzero address cached in the config skips resolution. The first successful lookup is
    // stored there for later calls, and a lookup yielding 0 counts as failure.
    UINT32 address = pConfig->ServerIP.load();
    if (!address) {
        unsigned int found = 0;
        if (!GetHostIP(host.c_str(), &found) || !found)
            return ORBK_ERR_HOST_NOT_RESOLVED;
        pConfig->ServerIP.store(found);
        address = found;
    }
    return CreateCompatibleHttpClient(pOut, nullptr, host.c_str(), address, uPort, bHttps);
}

CGetUpdate* CGetUpdate::Start(_HTTP_SERVER_CONFIG* pConfig)
{
    if (!pConfig || UpdateHost(pConfig).empty())
        return nullptr;
    CGetUpdate* check = new CGetUpdate(pConfig);
    if (!check)
        return nullptr;
    // When the thread does not start, nothing else will ever delete the object, so it is freed
    // here.
    if (check->Launch(nullptr) != THREAD_RUNNING) {
        delete check;
        return nullptr;
    }
    return check;
}

// Host, port and HTTPS flag are copied once, so a running check keeps the settings it started
// with.
CGetUpdate::CGetUpdate(_HTTP_SERVER_CONFIG* pConfig)
    : m_Finished(0, 1, nullptr), m_pConfig(pConfig), m_Host(UpdateHost(pConfig)), m_uPort(pConfig->ServerPort),
      m_bHttps(pConfig->ServerHttps)
{
}

std::vector<char> CGetUpdate::WrapAnswer(const char* pBody, size_t uLength)
{
    std::vector<char> out;
    out.reserve(uLength + 3);
    out.push_back('[');
    // Stops at uLength or at the first zero byte. For example, the bytes a"b CR LF become [a\"b]
    // followed by a zero byte.
    for (size_t i = 0; i < uLength && pBody[i]; ++i) {
        char c = pBody[i];
        if (c == '\r' || c == '\n')
            continue;
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back(']');
    out.push_back(0);
    return out;
}

UINT32 CGetUpdate::Check()
{
    IHttpResponser* connection = nullptr;
    UINT32 result = ConnectUpdateServer(m_pConfig, m_Host, m_uPort, m_bHttps, connection);
    if (result)
        return result;
    // Ownership is taken only after a successful connect, so every later return closes the
    // connection.
    std::unique_ptr<IHttpResponser> owner(connection);

    char body[4096];
    snprintf(body, sizeof(body), "product=Orbisk&edition=%s&major=%d&minor=%d", "Remote", 5, 6);
    char headers[256];
    snprintf(headers, sizeof(headers),
             "Content-Length:%d\r\nContent-Type:application/x-www-form-urlencoded\r\nAccept-Encoding:gzip,deflate\r\n",
             int(strlen(body)));
    connection->AddHeader(headers);
    // A nonzero result from any send fails the check, and the sends after a failing one are
    // skipped.
    if (connection->SendHeader("POST /service/historyservice.php HTTP/1.1") ||
        connection->SendData(body, UINT32(strlen(body))) || connection->SendData(nullptr, 0)) {
        SERVER_UNHANDLED();
        return ORBK_ERR_INTERNAL;
    }

    // The head: up to five one-second waits.
    std::string head;
    char buffer[4096];
    // Stops once the blank line ending the head has arrived. After a read error, whatever head has
    // arrived is still parsed.
    for (int i = 0; i < 5 && head.find("\r\n\r\n") == std::string::npos; ++i) {
        connection->WaitReadable(1000);
        int count = 0;
        if (connection->ReadResult(buffer, sizeof(buffer) - 1, count)) {
            SERVER_ASSERT_FAIL();
            break;
        }
        if (count > 0)
            head.append(buffer, size_t(count));
    }
    CHttpParser* parser = nullptr;
    result = CHttpParser::Parse(parser, head.c_str(), UINT32(head.size()), false);
    if (result)
        return result;
    std::unique_ptr<CHttpParser> parserOwner(parser);
    // A page of errors is no release list.
    const char* status = parser->GetPhrase2();
    // Any status other than 2xx yields no answer rather than a format error.
    if (!status || status[0] != '2')
        return ORBK_ERR_NOT_FOUND;

    IHttpDataStream* stream = parser->GetDataHolder(connection);
    if (!stream)
        return ORBK_ERR_BAD_FORMAT;
    std::unique_ptr<IHttpDataStream> streamOwner(stream);
    std::string answer;
    for (;;) {
        UINT32 count = 0;
        // A zero count ends the body. An answer over kMaxAnswer is dropped whole, not truncated.
        UINT32 r = stream->GetData(buffer, sizeof(buffer), count);
        if (r) {
            SERVER_ASSERT_FAIL();
            return r;
        }
        if (!count)
            break;
        answer.append(buffer, count);
        if (answer.size() > UpdateLimits::kMaxAnswer)
            return ORBK_ERR_BAD_FORMAT;
    }

    std::vector<char> wrapped = WrapAnswer(answer.data(), answer.size());
    // Swapping under the lock means GetResult sees either no result or the whole result together
    // with m_bSucceed.
    m_Lock.Acquire();
    m_Result.swap(wrapped);
    m_bSucceed = 1;
    m_Lock.Release();
    return 0;
}

UINT32 CGetUpdate::ThreadRoutine(void*)
{
    UINT32 result = Check();
    // Whoever comes second ends the object: here when the starter has already given up.
    m_Lock.Acquire();
    // Set under the same lock GetResult takes, so exactly one side sees the other as done and
    // deletes. The event is signalled only while the starter may still be waiting.
    m_bFinished = 1;
    bool release = m_bRelease;
    if (!release)
        m_Finished.Set();
    m_Lock.Release();
    if (release)
        delete this;
    return result;
}

int CGetUpdate::WaitFinished(UINT32 uMilliseconds) { return m_Finished.Wait(uMilliseconds); }

BOOL CGetUpdate::GetResult(std::vector<char>& result)
{
    m_Lock.Acquire();
    BOOL succeed = m_bSucceed;
    bool finished = m_bFinished;
    // Marking release hands a still-running check to its thread; a check that has finished is
    // deleted here instead.
    m_bRelease = 1;
    if (succeed)
        result = m_Result;
    m_Lock.Release();
    if (finished)
        delete this;
    return succeed;
}

BOOL TakeUpdateAnswer(CGetUpdate* pCheck, UINT32 uMilliseconds, std::vector<char>& answer)
{
    if (!pCheck)
        return 0;
    // A wait that times out simply yields no answer; the thread carries on and frees the object
    // itself.
    pCheck->WaitFinished(uMilliseconds);
    return pCheck->GetResult(answer);
}
