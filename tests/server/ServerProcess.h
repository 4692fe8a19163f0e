// The real orbkserver in a private work directory on 127.0.0.1, and small raw HTTP helpers
// for the tests that talk to it.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "MD5.h"
#include "ZlibText.h"

namespace orbktest {

// A port nothing holds now, taken below the range the kernel hands out for outgoing connections
// and port-0 binds: a client of a test running beside this one cannot take it before the server
// binds it (a port from that range could be, under load).
inline int FreePort()
{
    int low = 32768;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &low) != 1)
            low = 32768;
        std::fclose(range);
    }
    std::mt19937 pick(unsigned(getpid()) * 2654435761u ^
                      unsigned(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; low > 12000 && attempt < 200; ++attempt) {
        int port = 10000 + int(pick() % unsigned(low - 10000));
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(uint16_t(port));
        bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        close(s);
        if (free)
            return port;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

// A connection to 127.0.0.1:port, from the given loopback source address when one is named.
inline int Connect(int port, const char* source = nullptr)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) {
            close(s);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return s;
}

// What the peer sends until it closes, the wait runs out, or (with a test) what came is complete.
template <typename Complete> std::string ReadUntil(int s, int milliseconds, Complete complete)
{
    std::string out;
    char buffer[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!complete(out)) {
        int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        ssize_t n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// Everything the peer sends until it closes (or the wait runs out).
inline std::string ReadAll(int s, int milliseconds = 10000)
{
    return ReadUntil(s, milliseconds, [](const std::string&) { return false; });
}

inline std::string Exchange(int port, const std::string& request, const char* source = nullptr)
{
    int s = Connect(port, source);
    if (s < 0)
        return "";
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply = ReadAll(s);
    close(s);
    return reply;
}

// Sends the pieces one after another with a pause between them; answers the whole reply.
inline std::string ExchangeInPieces(int port, const std::vector<std::string>& pieces, int pauseMilliseconds)
{
    int s = Connect(port);
    if (s < 0)
        return "";
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMilliseconds));
        send(s, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    std::string reply = ReadAll(s);
    close(s);
    return reply;
}

inline std::string Header(const std::string& reply, const std::string& name)
{
    size_t head = reply.find("\r\n\r\n");
    size_t at = reply.find("\r\n" + name);
    if (at == std::string::npos || at >= head)
        return "";
    at += 2 + name.size();
    return reply.substr(at, reply.find("\r\n", at) - at);
}

// The time of the reply's one Date line, in the fixed form ("Sun, 06 Nov 1994 08:49:37 GMT"); -1
// when it has none, more than one, or another form.
inline time_t DateOf(const std::string& reply)
{
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    size_t at = head.find("\r\nDate: ");
    if (at == std::string::npos || head.find("\r\nDate:", at + 1) != std::string::npos)
        return -1;
    const std::string value = head.substr(at + 8, head.find("\r\n", at + 2) - at - 8);
    tm t{};
    const char* end = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
    if (!end || *end)
        return -1;
    time_t when = timegm(&t);
    // Written back the same way, the text is the same: fixed widths, and the weekday of the date.
    char again[64];
    strftime(again, sizeof(again), "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&when, &t));
    return again == value ? when : -1;
}

// Whether the reply carries one Date, in the fixed form, within a few seconds of now.
inline bool DatedNow(const std::string& reply)
{
    time_t when = DateOf(reply);
    return when != -1 && std::labs(long(when - time(nullptr))) <= 5;
}

inline std::string Body(const std::string& reply)
{
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

inline std::string Cookie(const std::string& reply)
{
    size_t at = reply.find("Set-cookie:session='");
    if (at == std::string::npos)
        return "";
    return "session='" + reply.substr(at + 20, 16) + "'";
}

inline std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A tool's output without its line end and the blanks around it.
inline std::string Trim(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    while (!text.empty() && text.front() == ' ')
        text.erase(0, 1);
    return text;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void RemoveTree(const std::string& path)
{
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            std::string p = path + "/" + n;
            struct stat st {};
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(p);
            else
                unlink(p.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

// A self-signed certificate and its key in a new directory (its path in dir): the config.ini
// text that turns HTTPS on with them, or "" when openssl could not make them.
inline std::string MakeTlsConfig(std::string& dir)
{
    char tmpl[] = "/tmp/orbk-tls-XXXXXX";
    if (!mkdtemp(tmpl))
        return "";
    dir = tmpl;
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout " + dir +
                          "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
    if (system(command.c_str()) != 0)
        return "";
    return "[https]\r\nenable=1\r\ncertfile=\"" + dir + "/cert.pem\"\r\nkeyfile=\"" + dir + "/key.pem\"\r\n";
}

// A TLS client's session across connections: the one to offer (replaced by each connection's own),
// whether the last connection resumed it, and the subject of the server's certificate.
struct _TLS_SESSION {
    SSL_SESSION* Session = nullptr;
    bool Resumed = false;
    std::string PeerSubject;
    _TLS_SESSION() = default;
    _TLS_SESSION(const _TLS_SESSION&) = delete;
    _TLS_SESSION& operator=(const _TLS_SESSION&) = delete;
    ~_TLS_SESSION() { SSL_SESSION_free(Session); }
};

// One request over TLS within the protocol versions (0: the library's bounds); the reply, whether
// the handshake succeeded, and how the reply ended (SSL_get_error of the last read:
// SSL_ERROR_ZERO_RETURN for the server's close alert). pSuites, when given, are the only TLS 1.2
// suites offered (OpenSSL's names).
inline std::string TlsExchange(int port, const std::string& request, int minVersion = 0, int maxVersion = 0,
                               bool* pConnected = nullptr, const char* source = nullptr,
                               _TLS_SESSION* pSession = nullptr, int* pEnd = nullptr, const char* pSuites = nullptr)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (minVersion)
        SSL_CTX_set_min_proto_version(ctx, minVersion);
    if (maxVersion)
        SSL_CTX_set_max_proto_version(ctx, maxVersion);
    SSL_CTX_set_security_level(ctx, 0);
    if (pSuites)
        SSL_CTX_set_cipher_list(ctx, pSuites);
    int s = Connect(port, source);
    // A server that never answers ends the exchange, as a plain one's does.
    timeval wait{20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, s);
    if (pSession && pSession->Session)
        SSL_set_session(ssl, pSession->Session);
    bool connected = SSL_connect(ssl) == 1;
    std::string reply;
    if (connected) {
        SSL_write(ssl, request.data(), int(request.size()));
        char buffer[4096];
        int got;
        while ((got = SSL_read(ssl, buffer, sizeof(buffer))) > 0)
            reply.append(buffer, size_t(got));
        if (pEnd)
            *pEnd = SSL_get_error(ssl, got);
        if (pSession) {
            // A connection that ended cleanly: its session stays good for the next one.
            SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
            pSession->Resumed = SSL_session_reused(ssl) == 1;
            SSL_SESSION_free(pSession->Session);
            pSession->Session = SSL_get1_session(ssl);
            X509* peer = SSL_get1_peer_certificate(ssl);
            char subject[256] = "";
            if (peer)
                X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof(subject));
            X509_free(peer);
            pSession->PeerSubject = subject;
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(s);
    ERR_clear_error();
    if (pConnected)
        *pConnected = connected;
    return reply;
}

// A client connection, plain or TLS, that sends and reads in steps (a request's head, then what the
// server answers to it, then its body).
class CStepClient {
public:
    CStepClient(int port, bool tls)
    {
        m_iSocket = Connect(port);
        if (m_iSocket < 0)
            return;
        // A server that stops answering ends a blocked read, as it ends a plain one.
        timeval wait{20, 0};
        setsockopt(m_iSocket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        if (!tls)
            return;
        m_pContext = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_security_level(m_pContext, 0);
        m_pSsl = SSL_new(m_pContext);
        SSL_set_fd(m_pSsl, m_iSocket);
        if (SSL_connect(m_pSsl) != 1) {
            close(m_iSocket);
            m_iSocket = -1;
        }
    }
    ~CStepClient()
    {
        if (m_pSsl)
            SSL_free(m_pSsl);
        if (m_pContext)
            SSL_CTX_free(m_pContext);
        if (m_iSocket >= 0)
            close(m_iSocket);
        ERR_clear_error();
    }
    CStepClient(const CStepClient&) = delete;
    CStepClient& operator=(const CStepClient&) = delete;

    bool Connected() const { return m_iSocket >= 0; }
    void Send(const std::string& text)
    {
        if (m_pSsl)
            SSL_write(m_pSsl, text.data(), int(text.size()));
        else if (m_iSocket >= 0)
            send(m_iSocket, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // What arrives until it holds `until` (empty: until the server closes), or the wait runs out.
    std::string Read(const std::string& until, int milliseconds)
    {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        char buffer[4096];
        while (m_iSocket >= 0 && (until.empty() || out.find(until) == std::string::npos)) {
            long left = long(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                break;
            if (!(m_pSsl && SSL_pending(m_pSsl) > 0)) {
                pollfd p{m_iSocket, POLLIN, 0};
                if (poll(&p, 1, int(left)) <= 0)
                    break;
            }
            int n = m_pSsl ? SSL_read(m_pSsl, buffer, sizeof(buffer)) : int(recv(m_iSocket, buffer, sizeof(buffer), 0));
            if (n <= 0)
                break;
            out.append(buffer, size_t(n));
        }
        return out;
    }

private:
    int m_iSocket = -1;
    SSL_CTX* m_pContext = nullptr;
    SSL* m_pSsl = nullptr;
};

// Runs a shell line of the test's own making; answers its output and sets the exit status.
inline std::string CommandOutput(const std::string& line, int* status = nullptr)
{
    std::string out;
    int code = -1;
    if (FILE* p = popen(line.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
            out.append(buffer, n);
        code = pclose(p);
    }
    if (status)
        *status = code;
    return out;
}

// Runs scripts/prepare-work on the directory as the first run of scripts/run does, for the port:
// the password it printed (empty when it failed), and what it printed in *pOutput.
inline std::string PrepareWork(const std::string& dir, int port, std::string* pOutput = nullptr)
{
    int status = -1;
    std::string out = CommandOutput(
        "bash '" ORBK_SOURCE_DIR "/scripts/prepare-work' '" + dir + "' " + std::to_string(port) + " 2>&1", &status);
    if (pOutput)
        *pOutput = out;
    size_t at = out.find("with the password: ");
    if (status != 0 || at == std::string::npos)
        return "";
    return out.substr(at + 19, out.find('\n', at) - at - 19);
}

// The config.ini text of a server on the port with one "admin" user of the password.
inline std::string ConfigText(int port, const std::string& password, const std::string& extra = "")
{
    char digest[33];
    PasswordTransfer(password.c_str(), sizeof(digest), digest);
    return "# test\r\n[server]\r\nport=" + std::to_string(port) +
           "\r\nsession-period=600\r\n[setting]\r\nbackup=0\r\n[update]\r\nhost=\r\n[user]\r\nname=admin\r\npassword=" +
           digest + "\r\n" + extra;
}

// One orbkserver in a private work directory (a new one in /tmp whose name starts with sDirName).
// Its config.ini holds the port, one "admin" user with the password "secret" and the extra text;
// with bConfig false there is none.
class CServerProcess {
public:
    std::string m_Dir;
    int m_iPort;
    pid_t m_Pid = -1;
    // Starts the program with descriptors 0 to 2 closed.
    bool m_bCloseStandardDescriptors = false;
    // Command-line words after config_path.
    std::vector<std::string> m_Arguments;

    explicit CServerProcess(const std::string& extraConfig = "", int port = 0, bool bConfig = true,
                            const std::string& sDirName = "orbk-server")
    {
        std::string tmpl = "/tmp/" + sDirName + "-XXXXXX";
        if (mkdtemp(tmpl.data()))
            m_Dir = tmpl;
        m_iPort = port ? port : FreePort();
        if (bConfig)
            WriteConfig(ConfigText(m_iPort, "secret", extraConfig));
    }
    ~CServerProcess()
    {
        Stop();
        RemoveTree(m_Dir);
    }
    CServerProcess(const CServerProcess&) = delete;
    CServerProcess& operator=(const CServerProcess&) = delete;

    void WriteConfig(const std::string& ascii)
    {
        std::ofstream(m_Dir + "/config.ini", std::ios::binary) << Utf16(ascii);
    }
    // Starts the program; with bWait, until it accepts connections.
    bool Start(bool bWait = true)
    {
        m_Pid = fork();
        if (m_Pid == 0) {
            int out = open((m_Dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            if (out > 2)
                close(out);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            std::string program = std::string(ORBK_BINARY_DIR) + "/bin/orbkserver";
            std::string path = "config_path=" + m_Dir;
            if (m_bCloseStandardDescriptors) {
                for (int fd = 0; fd < 3; ++fd)
                    close(fd);
            }
            std::vector<char*> argv = {program.data(), path.data()};
            for (std::string& word : m_Arguments)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        if (!bWait)
            return m_Pid > 0;
        // Bounded, but generous: a start on a loaded machine can take seconds. A program that has
        // ended (its port taken, say) is not waited for.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            int s = Connect(m_iPort);
            if (s >= 0) {
                close(s);
                return true;
            }
            if (m_Pid <= 0 || waitpid(m_Pid, nullptr, WNOHANG) == m_Pid) {
                m_Pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits for the program to end by itself: its exit status, or -1.
    int WaitExit(int milliseconds)
    {
        for (int waited = 0; waited < milliseconds; waited += 50) {
            int status = 0;
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    bool Running() { return m_Pid > 0 && waitpid(m_Pid, nullptr, WNOHANG) == 0; }
    void Stop()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            int status = 0;
            waitpid(m_Pid, &status, 0);
        }
        m_Pid = -1;
    }
    std::string Output() { return ReadFile(m_Dir + "/stdout.txt"); }
    std::string Get(const std::string& path, const std::string& headers = "", const char* source = nullptr)
    {
        return Exchange(m_iPort, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n", source);
    }
    std::string Post(const std::string& method, const std::string& body, const std::string& headers = "",
                     const char* source = nullptr)
    {
        return Exchange(m_iPort,
                        "POST /" + method + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body,
                        source);
    }
};

}  // namespace orbktest
