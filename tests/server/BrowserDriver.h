// Headless Chromium driven through chromedriver's W3C HTTP interface on 127.0.0.1, for the
// browser tests of the front end.
#pragma once

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include "ServerProcess.h"

namespace orbktest {

inline const char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

inline std::string FindProgram(const char* name)
{
    const char* path = getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/bin:/usr/lib/chromium";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string candidate = dirs.substr(start, colon - start) + "/" + name;
        if (colon > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = colon + 1;
    }
    return "";
}

inline std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The string value that follows "key": in a JSON text (escapes of quotes and backslashes undone).
inline std::string JsonString(const std::string& json, const std::string& key)
{
    size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos)
        return "";
    at = json.find(':', at + key.size() + 2);
    if (at == std::string::npos)
        return "";
    at = json.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos || json[at] != '"')
        return "";
    std::string out;
    for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size())
            ++i;
        out += json[i];
    }
    return out;
}

inline std::string Base64Decode(const std::string& text)
{
    std::string out;
    unsigned accumulator = 0;
    int bits = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0)
            continue;
        accumulator = (accumulator << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((accumulator >> bits) & 0xff);
        }
    }
    return out;
}

inline std::string Dechunk(const std::string& body)
{
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        size_t end = body.find("\r\n", at);
        if (end == std::string::npos)
            break;
        unsigned long size = strtoul(body.substr(at, end - at).c_str(), nullptr, 16);
        if (size == 0 || end + 2 + size > body.size())
            break;
        out += body.substr(end + 2, size);
        at = end + 2 + size + 2;
    }
    return out;
}

// One HTTP reply, complete by its length or its last chunk (the driver may keep the
// connection open); 20 seconds at most unless told. The body comes back de-chunked.
inline std::string ReadReply(int s, int milliseconds = 20000)
{
    bool chunked = false;
    std::string reply = ReadUntil(s, milliseconds, [&chunked](const std::string& got) {
        size_t head = got.find("\r\n\r\n");
        if (head == std::string::npos)
            return false;
        std::string lower = got.substr(0, head);
        for (char& c : lower)
            c = char(tolower(static_cast<unsigned char>(c)));
        size_t length = lower.find("content-length:");
        if (length != std::string::npos)
            return got.size() - head - 4 >= strtoul(lower.c_str() + length + 15, nullptr, 10);
        chunked = lower.find("transfer-encoding: chunked") != std::string::npos;
        return chunked && got.find("\r\n0\r\n\r\n", head) != std::string::npos;
    });
    size_t head = reply.find("\r\n\r\n");
    if (!chunked || head == std::string::npos)
        return reply;
    return reply.substr(0, head + 4) + Dechunk(reply.substr(head + 4));
}

// chromedriver in a process group of its own, with one browser session.
class CDriver {
public:
    int m_iPort = 0;
    pid_t m_Pid = -1;
    std::string m_Session;
    std::string m_Log;
    bool m_Silent = false;  // a call of the session went unanswered: no further call is made

    ~CDriver()
    {
        if (!m_Session.empty())
            Call("DELETE", "/session/" + m_Session, "");
        if (m_Pid > 0) {
            kill(-m_Pid, SIGTERM);
            for (int i = 0; i < 40 && waitpid(m_Pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(-m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    // Another program may take the chosen port (on either address family) before the driver binds
    // it; the driver then ends at once, and a new port is tried.
    bool Start(const std::string& driver, const std::string& logPath)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (StartOnce(driver, logPath))
                return true;
            if (m_Pid > 0 && waitpid(m_Pid, nullptr, WNOHANG) == 0)
                return false;  // running but not ready: no new port will help
            m_Pid = -1;
        }
        return false;
    }
    bool StartOnce(const std::string& driver, const std::string& logPath)
    {
        m_iPort = FreePort();
        m_Log = logPath;
        m_Pid = fork();
        if (m_Pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test killed from outside takes its driver along
            int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(out, 1);
            dup2(out, 2);
            // The browser keeps all it writes (crash database, caches, temporary folders) in the test's directory.
            std::string home = logPath.substr(0, logPath.rfind('/'));
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
            setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
            setenv("TMPDIR", home.c_str(), 1);  // its scoped folders too, which a killed browser leaves
            std::string port = "--port=" + std::to_string(m_iPort);
            execl(driver.c_str(), driver.c_str(), port.c_str(), "--allowed-ips=127.0.0.1", static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(m_Pid, m_Pid);
        for (int i = 0; i < 200; ++i) {
            if (Call("GET", "/status", "").find("\"ready\":true") != std::string::npos)
                return true;
            if (waitpid(m_Pid, nullptr, WNOHANG) == m_Pid)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // One W3C call; answers the reply's JSON body (empty after the time limit).
    std::string Call(const std::string& method, const std::string& path, const std::string& json,
                     int milliseconds = 20000)
    {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_iPort) +
                              "\r\nConnection: close\r\n";
        if (method == "POST")
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n";
        request += "\r\n" + json;
        if (m_Silent)
            return "";
        int s = Connect(m_iPort);
        if (s < 0)
            return "";
        send(s, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply = ReadReply(s, milliseconds);
        close(s);
        // A browser that stopped answering makes every later call wait out its limit: the test
        // fails here once instead of hanging past its own time-out.
        if (reply.empty() && !m_Session.empty()) {
            m_Silent = true;
            ADD_FAILURE() << "the browser gave no answer to " << method << " " << path << " within "
                          << milliseconds / 1000 << " s";
        }
        return Body(reply);
    }
    std::string SessionCall(const std::string& method, const std::string& path, const std::string& json = "{}")
    {
        return Call(method, "/session/" + m_Session + path, method == "POST" ? json : "");
    }
    // The browser takes a self-signed certificate, as the one the work directory is prepared with.
    bool NewSession(const std::string& browser, const std::string& profile)
    {
        // Nothing may leave this machine: no background services, and a proxy that does not
        // exist for anything that is not loopback.
        const char* flags[] = {"--headless",
                               "--no-sandbox",
                               "--disable-gpu",
                               "--disable-quic",
                               "--no-first-run",
                               "--disable-background-networking",
                               "--disable-component-update",
                               "--disable-sync",
                               "--proxy-server=127.0.0.1:9",
                               "--disable-dev-shm-usage"};
        std::string args;
        for (const char* f : flags)
            args += JsonText(f) + ",";
        args += JsonText("--user-data-dir=" + profile);
        std::string reply = Call("POST", "/session",
                                 "{\"capabilities\":{\"alwaysMatch\":{\"browserName\":\"chrome\","
                                 "\"acceptInsecureCerts\":true,"
                                 "\"goog:chromeOptions\":{\"binary\":" +
                                     JsonText(browser) + ",\"args\":[" + args + "]}}}}",
                                 // A browser starting beside many others on a busy machine takes a
                                 // while; the driver gives up on it after its own minute.
                                 120000);
        m_Session = JsonString(reply, "sessionId");
        if (m_Session.empty())
            ADD_FAILURE() << "no browser session: " << reply;
        return !m_Session.empty();
    }
    void Go(const std::string& url) { SessionCall("POST", "/url", "{\"url\":" + JsonText(url) + "}"); }
    std::string Url() { return JsonString(SessionCall("GET", "/url"), "value"); }
    // The browser's Back button.
    void Back() { SessionCall("POST", "/back"); }
    std::string Element(const std::string& css)
    {
        return JsonString(
            SessionCall("POST", "/element", "{\"using\":\"css selector\",\"value\":" + JsonText(css) + "}"),
            kElementKey);
    }
    void Type(const std::string& element, const std::string& text)
    {
        SessionCall("POST", "/element/" + element + "/clear");
        SessionCall("POST", "/element/" + element + "/value", "{\"text\":" + JsonText(text) + "}");
    }
    // A pointer click on the element's middle; the driver's reply (an error when something covers it).
    std::string Click(const std::string& element) { return SessionCall("POST", "/element/" + element + "/click"); }
    // Saves a PNG of the window; false when the browser gave none.
    bool Screenshot(const std::string& path)
    {
        std::string data = Base64Decode(JsonString(SessionCall("GET", "/screenshot"), "value"));
        if (data.size() < 8 || data.compare(1, 3, "PNG") != 0)
            return false;
        std::ofstream(path, std::ios::binary) << data;
        return true;
    }
    void WindowSize(int width, int height)
    {
        SessionCall("POST", "/window/rect",
                    "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}");
    }
    // Runs a script that returns a string.
    std::string Script(const std::string& body)
    {
        return JsonString(SessionCall("POST", "/execute/sync", "{\"script\":" + JsonText(body) + ",\"args\":[]}"),
                          "value");
    }
    // Polls the script until it returns the expected text (at most 15 s); the last answer.
    std::string WaitFor(const std::string& script, const std::string& expected)
    {
        std::string value;
        // 150 tries, and a minute at most however long each takes.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < 150 && (i == 0 || std::chrono::steady_clock::now() < end); ++i) {
            value = Script(script);
            if (value == expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return value;
    }
};

// The version that package-lock.json pins for an installed package.
inline std::string LockedVersion(const std::string& package)
{
    std::string lock = ReadFile(std::string(ORBK_SOURCE_DIR) + "/PackageFolder/package-lock.json");
    size_t at = lock.find("\"node_modules/" + package + "\"");
    if (at == std::string::npos)
        return "not in the lock file";
    return JsonString(lock.substr(at), "version");
}

}  // namespace orbktest
