// orbkserver against nginx on 127.0.0.1, side by side in one run, each case's figures and their
// ratio as counters:
//   HttpServerStatic/0..2   static files, 64 clients, no keep-alive (wrk): the login page as stored
//                           gzip, the framework script inflated, the same script as stored gzip
//   HttpServerBurst         10,240 requests from 256 clients at once: unanswered ones and p99
//   HttpServerSlowHeads     64 slow-head clients from one address and 256 from eight more while a
//                           normal client asks 50 times: its 200s and p99
//   HttpServerNonReaders    4 addresses x 200 clients that ask for the 105 KB script with a 1 KiB
//                           receive buffer and never read: another address's wait for the login
//                           page (in a network namespace of its own whose loopback has a network
//                           card's MTU, where the benchmark may make one)
//   HttpServerFullRoom/0..3 clients of many addresses that fill the room and connect again when
//                           closed: 32 x 200 on the TLS port sending nothing (0) or 16 bytes of a
//                           hello (1), 32 x 150 slow heads (2), 4 x 20 slow 1 MiB bodies (3).
//                           Another address's wait for the login page, ten times (median, worst,
//                           and how many were answered); for the bodies also for a 900 KiB POST.
//                           In a network of its own, as HttpServerNonReaders.
//   HttpServerMemory        orbkserver's RSS idle, at its peak under 64 simultaneous gzip bombs
//                           on "login", and 3 s afterwards (nginx's idle RSS beside it)
//   HttpServerHttps/0..1    the login page as stored gzip over TLS with the RSA 3072 certificate
//                           of a first run, 64 clients, each request on a new connection: full
//                           handshakes (0), and each client resuming its last session (1); with
//                           the share of resumed handshakes, each server's processor time a
//                           request, and orbkserver's idle RSS under HTTPS.
//                           wrk cannot do these: whether it resumes is not in its user's hands, and
//                           its latency leaves out the handshake. The clients here are our own,
//                           and their latency runs from the connect to the last byte.
//   HttpServerTlsHandshakes/V/R  the same with the protocol held to TLS 1.2 (V 12) or 1.3 (V 13), full
//                           (R 0) or resumed (R 1) handshakes; beside the rates, each server's
//                           median handshake alone (connect to handshake done).
// Run by hand (nginx-light and wrk installed; they are not needed by any test):
//   build/bench/orbk_bench --benchmark_filter=HttpServer
// orbkserver is taken from ORBK_SERVER or ../bin/orbkserver beside this program; nginx from
// ORBK_NGINX, the PATH or /usr/sbin/nginx; wrk from ORBK_WRK or the PATH.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "MD5.h"
#include "RoomFillers.h"
#include "ServerProcess.h"

using namespace orbktest;

namespace {

constexpr int kRunSeconds = 60;  // a client load never runs longer than this
constexpr int kWrkSeconds = 10;

std::string FindExecutable(const char* env, const char* name, const std::vector<std::string>& extra)
{
    if (const char* v = getenv(env); v && access(v, X_OK) == 0)
        return v;
    std::vector<std::string> candidates;
    if (const char* path = getenv("PATH")) {
        std::string all = path;
        size_t start = 0;
        while (start <= all.size()) {
            size_t colon = all.find(':', start);
            if (colon == std::string::npos)
                colon = all.size();
            if (colon > start)
                candidates.push_back(all.substr(start, colon - start) + "/" + name);
            start = colon + 1;
        }
    }
    candidates.insert(candidates.end(), extra.begin(), extra.end());
    for (const std::string& c : candidates)
        if (access(c.c_str(), X_OK) == 0)
            return c;
    return "";
}

std::string ProgramDirectory()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return ".";
    path[n] = 0;
    std::string s = path;
    return s.substr(0, s.rfind('/'));
}

// A free port below the range the system hands to clients: wrk's tens of thousands of
// connections would otherwise sit on the port a server is about to bind.
int QuietPort()
{
    static unsigned seed = unsigned(getpid());
    for (int i = 0; i < 100; ++i) {
        seed = seed * 1103515245u + 12345u;
        int port = 20000 + int((seed >> 8) % 10000);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        close(s);
        if (free)
            return port;
    }
    return FreePort();
}

// A server process of ours in a private directory, ended and cleaned up with the object.
class CServer {
public:
    std::string m_Dir;
    int m_iPort = 0;
    pid_t m_Pid = -1;

    CServer()
    {
        char tmpl[] = "/tmp/orbk-bench-XXXXXX";
        if (mkdtemp(tmpl))
            m_Dir = tmpl;
        chmod(m_Dir.c_str(), 0755);
        m_iPort = QuietPort();
    }
    ~CServer()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
        RemoveTree(m_Dir);
    }
    bool Start(const std::vector<std::string>& argv)
    {
        m_Pid = fork();
        if (m_Pid == 0) {
            int out = open((m_Dir + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            int s = Connect(m_iPort);
            if (s >= 0) {
                close(s);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
};

std::string DigestText(const std::string& password)
{
    char text[33];
    PasswordTransfer(password.c_str(), sizeof(text), text);
    return text;
}

// A certificate and key as the first run makes them; the config.ini section that uses them.
struct _TLS_FILES {
    std::string Cert, Key;
    std::string Config() const
    {
        return "[https]\r\nenable=1\r\ncertfile=\"" + Cert + "\"\r\nkeyfile=\"" + Key + "\"\r\n";
    }
};

bool MakeCertificate(const std::string& dir, _TLS_FILES& files)
{
    files.Cert = dir + "/cert.pem";
    files.Key = dir + "/key.pem";
    std::string command = "openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 2 -subj /CN=localhost "
                          "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                          files.Key + "' -out '" + files.Cert + "' >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

bool StartOrbkServer(CServer& server, const _TLS_FILES* pTls = nullptr)
{
    std::string program = FindExecutable("ORBK_SERVER", "orbkserver", {ProgramDirectory() + "/../bin/orbkserver"});
    if (program.empty() || program.find("orbkserver") == std::string::npos)
        return false;
    std::string config = "[server]\r\nport=" + std::to_string(server.m_iPort) +
                         "\r\nsession-period=600\r\n[setting]\r\nbackup=0\r\n[update]\r\nhost=\r\n[user]\r\n"
                         "name=admin\r\npassword=" +
                         DigestText("bench") + "\r\n" + (pTls ? pTls->Config() : "");
    std::ofstream(server.m_Dir + "/config.ini", std::ios::binary) << Utf16(config);
    return server.Start({program, "config_path=" + server.m_Dir});
}

// nginx's temporary directories, inside ours rather than its compiled-in ones.
std::string TempPaths(const std::string& dir)
{
    std::string out;
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        out += std::string("  ") + kind + "_temp_path " + dir + "/" + kind + ";\n";
    return out;
}

// nginx with two workers serving the given files (path under the root -> bytes), no keep-alive;
// over TLS 1.2 and later with the files given (its default session tickets on).
bool StartNginx(CServer& server, const std::vector<std::pair<std::string, std::string>>& files,
                const _TLS_FILES* pTls = nullptr)
{
    std::string nginx = FindExecutable("ORBK_NGINX", "nginx", {"/usr/sbin/nginx"});
    if (nginx.empty())
        return false;
    std::string root = server.m_Dir + "/www";
    mkdir(root.c_str(), 0755);
    for (const auto& [path, bytes] : files) {
        std::string full = root + path;
        for (size_t slash = root.size(); (slash = full.find('/', slash + 1)) != std::string::npos;)
            mkdir(full.substr(0, slash).c_str(), 0755);
        std::ofstream(full, std::ios::binary) << bytes;
        chmod(full.c_str(), 0644);
    }
    chmod(root.c_str(), 0755);
    std::string conf =
        "daemon off;\nmaster_process on;\nworker_processes 2;\npid " + server.m_Dir + "/nginx.pid;\nerror_log " +
        server.m_Dir + "/error.log;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n" +
        TempPaths(server.m_Dir) +
        "  keepalive_timeout 0;\n  default_type application/octet-stream;\n  server {\n    listen 127.0.0.1:" +
        std::to_string(server.m_iPort) + (pTls ? " ssl" : "") + " backlog=4096;\n    root " + root + ";\n" +
        (pTls ? "    ssl_certificate " + pTls->Cert + ";\n    ssl_certificate_key " + pTls->Key +
                    ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n"
              : "") +
        "  }\n}\n";
    std::ofstream(server.m_Dir + "/nginx.conf") << conf;
    return server.Start(
        {nginx, "-p", server.m_Dir, "-e", server.m_Dir + "/error.log", "-c", server.m_Dir + "/nginx.conf"});
}

// A process and its children named in /proc; nginx's workers are children.
std::vector<pid_t> ProcessAndChildren(pid_t pid)
{
    std::vector<pid_t> pids = {pid};
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            pid_t p = atoi(e->d_name);
            if (p <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
            std::string line;
            std::getline(stat, line);
            size_t close = line.rfind(')');
            if (close != std::string::npos && atoi(line.c_str() + close + 4) == pid)
                pids.push_back(p);
        }
        closedir(d);
    }
    return pids;
}

// The RSS of a process and its children (KiB).
long RssKiB(pid_t pid, const char* field = "VmRSS:")
{
    long total = 0;
    for (pid_t p : ProcessAndChildren(pid)) {
        std::ifstream status("/proc/" + std::to_string(p) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, strlen(field), field) == 0)
                total += atol(line.c_str() + strlen(field));
    }
    return total;
}

// The processor time a process and its children have used (user and system, seconds): on a shared
// machine, the time a server spends a request says more than its rate.
double CpuSeconds(pid_t pid)
{
    double ticks = 0;
    for (pid_t p : ProcessAndChildren(pid)) {
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15)  // utime, stime
                ticks += atof(field.c_str());
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

struct _LOAD {
    double RequestsPerSecond = 0;
    double P50 = 0, P99 = 0;  // milliseconds
    long Requests = 0, Errors = 0, Unanswered = 0;
    long Resumed = 0;  // TLS handshakes that resumed a session
    double HandshakeP50 = 0;  // milliseconds from the connect to the end of the TLS handshake
    bool Ran = false;
};

double Milliseconds(const std::string& text)
{
    double v = atof(text.c_str());
    if (text.find("us") != std::string::npos)
        return v / 1000;
    if (text.find("ms") != std::string::npos)
        return v;
    if (text.find('s') != std::string::npos)
        return v * 1000;
    return v;
}

// wrk: 64 connections on 4 threads, each request on a new connection.
_LOAD Wrk(int port, const std::string& path, bool gzip)
{
    _LOAD out;
    std::string wrk = FindExecutable("ORBK_WRK", "wrk", {"/usr/bin/wrk"});
    if (wrk.empty())
        return out;
    std::string command = wrk + " -t4 -c64 -d" + std::to_string(kWrkSeconds) +
                          "s --latency -H 'Connection: close' -H 'Referer: http://127.0.0.1/login.html' " +
                          (gzip ? "-H 'Accept-Encoding: gzip' " : "") + "http://127.0.0.1:" + std::to_string(port) +
                          path + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char line[512];
    while (fgets(line, sizeof(line), p)) {
        std::string l = line;
        std::istringstream words(l);
        std::string first, second;
        words >> first >> second;
        if (first == "Requests/sec:")
            out.RequestsPerSecond = atof(second.c_str()), out.Ran = true;
        else if (first == "50%")
            out.P50 = Milliseconds(second);
        else if (first == "99%")
            out.P99 = Milliseconds(second);
        else if (l.find("requests in") != std::string::npos)
            out.Requests = atol(first.c_str());
        else if (first == "Non-2xx")
            out.Errors += atol(l.substr(l.find(':') + 1).c_str());
        else if (first == "Socket") {
            // "Socket errors: connect A, read B, write C, timeout D"
            for (const char* kind : {"connect ", "timeout "}) {
                size_t at = l.find(kind);
                if (at != std::string::npos)
                    out.Unanswered += atol(l.c_str() + at + strlen(kind));
            }
        }
    }
    pclose(p);
    return out;
}

// The reply of one request of a load: answered (200), wrong (another status) or none at all.
enum REPLY { ANSWERED, WRONG, SILENT };

REPLY Judge(const std::string& reply)
{
    if (reply.empty())
        return SILENT;
    if (reply.compare(0, 15, "HTTP/1.1 200 OK") == 0)
        return ANSWERED;
    if (getenv("ORBK_BENCH_DEBUG"))
        fprintf(stderr, "%s\n", reply.substr(0, 200).c_str());
    return WRONG;
}

// clients at once, each making up to perClient requests (one call of exchange(client) each) within
// the time given; their rate and latencies.
_LOAD RunClients(int clients, int perClient, int seconds, const std::function<REPLY(int)>& exchange)
{
    _LOAD out;
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::atomic<long> errors{0}, silent{0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            for (int i = 0; i < perClient && std::chrono::steady_clock::now() < deadline; ++i) {
                auto t0 = std::chrono::steady_clock::now();
                REPLY reply = exchange(c);
                auto t1 = std::chrono::steady_clock::now();
                errors += reply == WRONG;
                silent += reply == SILENT;
                latencies[size_t(c)].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
        });
    for (std::thread& t : threads)
        t.join();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    out.Ran = true;
    out.Requests = long(all.size());
    out.RequestsPerSecond = double(all.size()) / elapsed;
    out.Errors = errors;
    out.Unanswered = silent;
    if (!all.empty()) {
        out.P50 = all[all.size() / 2];
        out.P99 = all[all.size() * 99 / 100];
    }
    return out;
}

// clients x perClient requests, every client at once, each request on a new connection.
_LOAD ClientLoad(int port, const std::string& request, int clients, int perClient)
{
    return RunClients(clients, perClient, kRunSeconds, [&](int) { return Judge(Exchange(port, request)); });
}

// Clients over TLS for kWrkSeconds, each request on a new connection that checks the server's
// certificate against the file; with bResume each client offers the session of its last connection.
// iVersion holds the protocol to one version (0: TLS 1.2 or later).
_LOAD TlsLoad(int port, const std::string& request, const std::string& sCertFile, int clients, bool bResume,
              int iVersion = 0)
{
    signal(SIGPIPE, SIG_IGN);  // a server that closes early must not end the benchmark
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, iVersion ? iVersion : TLS1_2_VERSION);
    if (iVersion)
        SSL_CTX_set_max_proto_version(context, iVersion);
    SSL_CTX_load_verify_locations(context, sCertFile.c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // The reply ends where the server closes; a close without the TLS close alert is that end too.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);  // each client keeps its own
    std::vector<SSL_SESSION*> sessions(size_t(clients), nullptr);
    auto handshakes = std::vector<std::vector<double>>(size_t(clients));
    std::atomic<long> resumed{0};
    _LOAD out = RunClients(clients, INT_MAX, kWrkSeconds, [&](int client) {
        auto start = std::chrono::steady_clock::now();
        int s = Connect(port);
        if (s < 0)
            return SILENT;
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, s);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
        SSL_SESSION*& session = sessions[size_t(client)];
        if (bResume && session)
            SSL_set_session(ssl, session);
        std::string reply;
        if (SSL_connect(ssl) == 1) {
            handshakes[size_t(client)].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            SSL_write(ssl, request.data(), int(request.size()));
            char buffer[16384];
            int got;
            while ((got = SSL_read(ssl, buffer, sizeof(buffer))) > 0)
                reply.append(buffer, size_t(got));
            resumed += SSL_session_reused(ssl);
            // The connection ended cleanly: its session stays good for the next one.
            SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
            if (bResume) {
                SSL_SESSION_free(session);
                session = SSL_get1_session(ssl);
            }
        }
        SSL_free(ssl);
        close(s);
        ERR_clear_error();
        return Judge(reply);
    });
    for (SSL_SESSION* session : sessions)
        SSL_SESSION_free(session);
    SSL_CTX_free(context);
    out.Resumed = resumed;
    std::vector<double> all;
    for (const auto& times : handshakes)
        all.insert(all.end(), times.begin(), times.end());
    if (!all.empty()) {
        std::nth_element(all.begin(), all.begin() + long(all.size() / 2), all.end());
        out.HandshakeP50 = all[all.size() / 2];
    }
    return out;
}

void Report(benchmark::State& state, const _LOAD& orbk, const _LOAD& nginx)
{
    state.counters["orbk_rps"] = orbk.RequestsPerSecond;
    state.counters["nginx_rps"] = nginx.RequestsPerSecond;
    state.counters["ratio"] = nginx.RequestsPerSecond > 0 ? orbk.RequestsPerSecond / nginx.RequestsPerSecond : 0;
    state.counters["orbk_p99_ms"] = orbk.P99;
    state.counters["nginx_p99_ms"] = nginx.P99;
    state.counters["orbk_p50_ms"] = orbk.P50;
    state.counters["nginx_p50_ms"] = nginx.P50;
    state.counters["orbk_errors"] = double(orbk.Errors);
    state.counters["nginx_errors"] = double(nginx.Errors);
    state.counters["orbk_unanswered"] = double(orbk.Unanswered);
    state.counters["nginx_unanswered"] = double(nginx.Unanswered);
}

std::string Get(const std::string& path, bool gzip)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nReferer: http://127.0.0.1/login.html\r\n" +
           (gzip ? "Accept-Encoding: gzip\r\n" : "") + "Connection: close\r\n\r\n";
}

struct _STATIC_CASE {
    const char* Path;
    bool Gzip;
};
const _STATIC_CASE kStaticCases[] = {
    {"/login.html", true},                      // 1.3 KB as stored
    {"/Framework/jquery-2.0.3.min.js", false},  // 84 KB inflated
    {"/Framework/jquery-2.0.3.min.js", true},   // 29 KB as stored
};

// Starts orbkserver and nginx, nginx serving at the path the very bytes orbkserver sends for it;
// false (the benchmark skipped with the reason) when either cannot serve.
bool StartSideBySide(benchmark::State& state, CServer& orbk, CServer& nginx, const char* pPath, bool bGzip,
                     std::string* pBody = nullptr, const _TLS_FILES* pTls = nullptr)
{
    if (!StartOrbkServer(orbk, pTls)) {
        state.SkipWithError("orbkserver not found or did not start (set ORBK_SERVER)");
        return false;
    }
    std::string probe =
        pTls ? TlsExchange(orbk.m_iPort, Get(pPath, bGzip)) : Exchange(orbk.m_iPort, Get(pPath, bGzip));
    if (probe.compare(0, 15, "HTTP/1.1 200 OK") != 0) {
        state.SkipWithError("orbkserver does not serve the file (built without the npm libraries?)");
        return false;
    }
    if (!StartNginx(nginx, {{pPath, Body(probe)}}, pTls)) {
        state.SkipWithError("nginx not installed (set ORBK_NGINX)");
        return false;
    }
    if (pBody)
        *pBody = Body(probe);
    return true;
}

void BM_HttpServerStatic(benchmark::State& state)
{
    const _STATIC_CASE& c = kStaticCases[state.range(0)];
    for (auto _ : state) {
        CServer orbk, nginx;
        std::string body;
        if (!StartSideBySide(state, orbk, nginx, c.Path, c.Gzip, &body))
            return;
        _LOAD a = Wrk(orbk.m_iPort, c.Path, c.Gzip);
        _LOAD b = Wrk(nginx.m_iPort, c.Path, c.Gzip);
        if (!a.Ran || !b.Ran) {
            state.SkipWithError("wrk not installed (set ORBK_WRK)");
            return;
        }
        state.SetIterationTime(2.0 * kWrkSeconds);
        state.counters["bytes"] = double(body.size());
        Report(state, a, b);
    }
}
BENCHMARK(BM_HttpServerStatic)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_HttpServerBurst(benchmark::State& state)
{
    for (auto _ : state) {
        CServer orbk, nginx;
        if (!StartSideBySide(state, orbk, nginx, "/login.html", true))
            return;
        _LOAD a = ClientLoad(orbk.m_iPort, Get("/login.html", true), 256, 40);
        _LOAD b = ClientLoad(nginx.m_iPort, Get("/login.html", true), 256, 40);
        state.SetIterationTime(a.Requests / std::max(a.RequestsPerSecond, 1.0) +
                               b.Requests / std::max(b.RequestsPerSecond, 1.0));
        state.counters["requests"] = double(a.Requests);
        Report(state, a, b);
    }
}
BENCHMARK(BM_HttpServerBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The login page over TLS from both servers, one after the other (see HttpServerHttps); iVersion
// holds the protocol to one version (0: either).
void HttpsSideBySide(benchmark::State& state, bool bResume, int iVersion)
{
    CServer orbk, nginx;
    _TLS_FILES tls;
    if (!MakeCertificate(orbk.m_Dir, tls)) {
        state.SkipWithError("openssl could not make the certificate");
        return;
    }
    std::string body;
    if (!StartSideBySide(state, orbk, nginx, "/login.html", true, &body, &tls))
        return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["orbk_idle_MB"] = RssKiB(orbk.m_Pid) / 1024.0;
    const std::string request = Get("/login.html", true);
    double cpu = CpuSeconds(orbk.m_Pid);
    _LOAD a = TlsLoad(orbk.m_iPort, request, tls.Cert, 64, bResume, iVersion);
    state.counters["orbk_cpu_ms_per_req"] = 1000 * (CpuSeconds(orbk.m_Pid) - cpu) / std::max(a.Requests, 1L);
    cpu = CpuSeconds(nginx.m_Pid);
    _LOAD b = TlsLoad(nginx.m_iPort, request, tls.Cert, 64, bResume, iVersion);
    state.counters["nginx_cpu_ms_per_req"] = 1000 * (CpuSeconds(nginx.m_Pid) - cpu) / std::max(b.Requests, 1L);
    state.SetIterationTime(2.0 * kWrkSeconds);
    state.counters["bytes"] = double(body.size());
    state.counters["orbk_resumed"] = a.Requests ? double(a.Resumed) / double(a.Requests) : 0;
    state.counters["nginx_resumed"] = b.Requests ? double(b.Resumed) / double(b.Requests) : 0;
    if (iVersion) {
        state.counters["orbk_handshake_p50_ms"] = a.HandshakeP50;
        state.counters["nginx_handshake_p50_ms"] = b.HandshakeP50;
    }
    Report(state, a, b);
}

void BM_HttpServerHttps(benchmark::State& state)
{
    for (auto _ : state)
        HttpsSideBySide(state, state.range(0) == 1, 0);
}
BENCHMARK(BM_HttpServerHttps)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_HttpServerTlsHandshakes(benchmark::State& state)
{
    const int version = state.range(0) == 12 ? TLS1_2_VERSION : TLS1_3_VERSION;
    for (auto _ : state)
        HttpsSideBySide(state, state.range(1) == 1, version);
}
BENCHMARK(BM_HttpServerTlsHandshakes)
    ->ArgsProduct({{12, 13}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Slow clients that send their heads one byte every 500 ms until stopped.
class CSlowHeads {
public:
    explicit CSlowHeads(int port)
    {
        const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                 "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};
        for (int i = 0; i < 64; ++i)
            Add(Connect(port));
        for (const char* source : sources)
            for (int i = 0; i < 32; ++i)
                Add(Connect(port, source));
        m_Thread = std::thread([this] {
            while (!m_bStop) {
                for (int s : m_Sockets)
                    send(s, "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
    }
    ~CSlowHeads()
    {
        m_bStop = true;
        m_Thread.join();
        for (int s : m_Sockets)
            close(s);
    }

private:
    void Add(int s)
    {
        if (s >= 0)
            m_Sockets.push_back(s);
    }
    std::vector<int> m_Sockets;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

void BM_HttpServerSlowHeads(benchmark::State& state)
{
    for (auto _ : state) {
        CServer orbk, nginx;
        if (!StartSideBySide(state, orbk, nginx, "/login.html", true))
            return;
        _LOAD results[2];
        int ports[2] = {orbk.m_iPort, nginx.m_iPort};
        for (int i = 0; i < 2; ++i) {
            CSlowHeads slow(ports[i]);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            results[i] = ClientLoad(ports[i], Get("/login.html", true), 1, 50);
        }
        state.SetIterationTime(2);
        state.counters["orbk_200"] = double(results[0].Requests - results[0].Errors - results[0].Unanswered);
        state.counters["nginx_200"] = double(results[1].Requests - results[1].Errors - results[1].Unanswered);
        Report(state, results[0], results[1]);
    }
}
BENCHMARK(BM_HttpServerSlowHeads)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Clients that ask for the path from the source address and never read, with a 1 KiB receive buffer.
std::vector<int> NonReaders(int port, const char* source, int count, const std::string& request)
{
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 1024;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
            connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
            close(s);
            continue;
        }
        send(s, request.data(), request.size(), MSG_NOSIGNAL);
        sockets.push_back(s);
    }
    return sockets;
}

// Another address's wait (seconds) for the login page while 4 x 200 non-readers hold their
// replies; -1 when no answer came within kRunSeconds.
double WaitBesideNonReaders(int port)
{
    const std::string script = "GET /js/index.html.js HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Referer: http://127.0.0.1/login.html\r\nConnection: close\r\n\r\n";
    std::vector<std::vector<int>> clients;
    for (const char* source : {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13"})
        clients.push_back(NonReaders(port, source, 200, script));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double wait = -1;
    int s = Connect(port, "127.0.0.3");
    if (s >= 0) {
        const std::string request = Get("/login.html", true);
        auto start = std::chrono::steady_clock::now();
        send(s, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply = ReadAll(s, kRunSeconds * 1000);
        if (reply.compare(0, 15, "HTTP/1.1 200 OK") == 0)
            wait = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        close(s);
    }
    for (auto& group : clients)
        for (int c : group)
            close(c);
    return wait;
}

// A network namespace of this process's own whose loopback is up with an MTU of 1500.
bool NetworkCardLoopback()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &request) == 0;
    request.ifr_mtu = 1500;
    ok = ok && ioctl(s, SIOCSIFMTU, &request) == 0;
    close(s);
    return ok;
}

// Runs the measure in a child, which may move to a network of its own (NetworkCardLoopback) without
// moving this process; its figures, the last of them 1 when it had that network and 0 when not.
// False when the child gave no figures.
bool MeasureInOwnNetwork(size_t uCount, const std::function<void(std::vector<double>&)>& measure,
                         std::vector<double>& out)
{
    out.assign(uCount + 1, -2);
    int results[2];
    if (pipe(results) != 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        std::vector<double> figures(uCount, -2);
        figures.push_back(NetworkCardLoopback() ? 1.0 : 0.0);
        measure(figures);
        size_t bytes = figures.size() * sizeof(double);
        ssize_t written = write(results[1], figures.data(), bytes);
        _exit(written == ssize_t(bytes) ? 0 : 1);
    }
    close(results[1]);
    ssize_t got = read(results[0], out.data(), out.size() * sizeof(double));
    close(results[0]);
    waitpid(child, nullptr, 0);
    return got == ssize_t(out.size() * sizeof(double));
}

void BM_HttpServerNonReaders(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> out;
        bool measured = MeasureInOwnNetwork(2, [](std::vector<double>& figures) {
            CServer orbk, nginx;
            std::string script, login;
            if (StartOrbkServer(orbk)) {
                script = Body(Exchange(orbk.m_iPort, Get("/js/index.html.js", false)));
                login = Body(Exchange(orbk.m_iPort, Get("/login.html", true)));
                figures[0] = WaitBesideNonReaders(orbk.m_iPort);
            }
            if (!script.empty() && StartNginx(nginx, {{"/js/index.html.js", script}, {"/login.html", login}}))
                figures[1] = WaitBesideNonReaders(nginx.m_iPort);
        }, out);
        if (!measured || out[0] == -2 || out[1] == -2) {
            state.SkipWithError("orbkserver or nginx did not start (set ORBK_SERVER, ORBK_NGINX)");
            return;
        }
        state.SetIterationTime(std::max(out[0], 0.0) + std::max(out[1], 0.0));
        state.counters["orbk_wait_s"] = out[0];
        state.counters["nginx_wait_s"] = out[1];
        state.counters["network_card_mtu"] = out[2];
    }
}
BENCHMARK(BM_HttpServerNonReaders)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

struct _ROOM_CASE {
    CRoomFillers::KIND Kind;
    int Addresses, Each;
    bool Tls;
};
const _ROOM_CASE kRoomCases[] = {
    {CRoomFillers::SILENT, 32, 200, true},
    {CRoomFillers::PARTIAL_HELLO, 32, 200, true},
    {CRoomFillers::SLOW_HEAD, 32, 150, false},
    {CRoomFillers::SLOW_BODY, 4, 20, false},
};
constexpr int kRoomProbes = 10;

// Another address's waits (seconds, a failed one counted as kRunSeconds) beside the fillers of the
// case, once they have had 5 s to fill the room: the median, the worst, the share answered; for
// the bodies also the median wait for a 900 KiB POST answered other than 503.
void WaitInAFullRoom(int port, const _ROOM_CASE& c, double* figures)
{
    CRoomFillers fillers(port, c.Kind, c.Addresses, c.Each);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const char* newcomer = "127.0.0.200";
    std::vector<double> waits, posts;
    int answered = 0;
    for (int i = 0; i < kRoomProbes; ++i) {
        auto start = std::chrono::steady_clock::now();
        std::string reply;
        if (c.Tls)
            reply = TlsExchange(port, Get("/login.html", true), 0, 0, nullptr, newcomer);
        else
            reply = Exchange(port, Get("/login.html", true), newcomer);
        double wait = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bool ok = reply.compare(0, 15, "HTTP/1.1 200 OK") == 0;
        answered += ok;
        waits.push_back(ok ? wait : kRunSeconds);
        if (c.Kind == CRoomFillers::SLOW_BODY) {
            const std::string body(900 * 1024, 'y');
            start = std::chrono::steady_clock::now();
            reply = Exchange(port,
                             "POST /_22 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body,
                             newcomer);
            wait = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            posts.push_back(!reply.empty() && reply.compare(0, 12, "HTTP/1.1 503") != 0 ? wait : kRunSeconds);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::sort(waits.begin(), waits.end());
    std::sort(posts.begin(), posts.end());
    figures[0] = waits[waits.size() / 2];
    figures[1] = waits.back();
    figures[2] = double(answered) / kRoomProbes;
    figures[3] = posts.empty() ? 0 : posts[posts.size() / 2];
}

void BM_HttpServerFullRoom(benchmark::State& state)
{
    const _ROOM_CASE& c = kRoomCases[state.range(0)];
    for (auto _ : state) {
        std::vector<double> out;
        bool measured = MeasureInOwnNetwork(8, [&c](std::vector<double>& figures) {
            // The clients hold thousands of descriptors; a server that closes on a TLS client's
            // hello must not end the benchmark.
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
            signal(SIGPIPE, SIG_IGN);
            CServer files;  // the certificate's directory
            _TLS_FILES tls;
            if (c.Tls && !MakeCertificate(files.m_Dir, tls))
                return;
            std::string login;
            {
                CServer orbk;
                if (StartOrbkServer(orbk, c.Tls ? &tls : nullptr)) {
                    login = Body(c.Tls ? TlsExchange(orbk.m_iPort, Get("/login.html", true))
                                       : Exchange(orbk.m_iPort, Get("/login.html", true)));
                    WaitInAFullRoom(orbk.m_iPort, c, &figures[0]);
                }
            }
            CServer nginx;
            if (!login.empty() && StartNginx(nginx, {{"/login.html", login}}, c.Tls ? &tls : nullptr))
                WaitInAFullRoom(nginx.m_iPort, c, &figures[4]);
        }, out);
        if (!measured || out[0] == -2 || out[4] == -2) {
            state.SkipWithError("orbkserver or nginx did not start (set ORBK_SERVER, ORBK_NGINX)");
            return;
        }
        state.SetIterationTime(std::max(out[0], 0.0) + std::max(out[4], 0.0));
        const char* names[] = {"wait_s", "worst_s", "answered", "post_wait_s"};
        for (int i = 0; i < 4; ++i) {
            if (i == 3 && c.Kind != CRoomFillers::SLOW_BODY)
                continue;
            state.counters[std::string("orbk_") + names[i]] = out[size_t(i)];
            state.counters[std::string("nginx_") + names[i]] = out[size_t(4 + i)];
        }
        state.counters["network_card_mtu"] = out[8];
    }
}
BENCHMARK(BM_HttpServerFullRoom)->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_HttpServerMemory(benchmark::State& state)
{
    for (auto _ : state) {
        CServer orbk, nginx;
        if (!StartOrbkServer(orbk)) {
            state.SkipWithError("orbkserver not found or did not start (set ORBK_SERVER)");
            return;
        }
        if (StartNginx(nginx, {{"/login.html", "x"}})) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            state.counters["nginx_idle_MB"] = RssKiB(nginx.m_Pid) / 1024.0;
        }
        Exchange(orbk.m_iPort, Get("/login.html", true));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["orbk_idle_MB"] = RssKiB(orbk.m_Pid) / 1024.0;

        const std::string bomb = Compress(std::string(64 * 1024 * 1024, 'a'), 31);
        const std::string request = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: gzip\r\n"
                                    "Content-Length: " +
                                    std::to_string(bomb.size()) + "\r\n\r\n" + bomb;
        std::atomic<bool> done{false};
        long peak = 0;
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak, RssKiB(orbk.m_Pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> clients;
        std::atomic<int> refused{0};
        for (int i = 0; i < 64; ++i)
            clients.emplace_back(
                [&] { refused += Exchange(orbk.m_iPort, request).compare(0, 12, "HTTP/1.1 413") == 0; });
        for (std::thread& t : clients)
            t.join();
        done = true;
        sampler.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["orbk_peak_MB"] = std::max(peak, RssKiB(orbk.m_Pid, "VmHWM:")) / 1024.0;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["orbk_after_MB"] = RssKiB(orbk.m_Pid) / 1024.0;
        state.counters["refused_413"] = refused.load();
    }
}
BENCHMARK(BM_HttpServerMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
