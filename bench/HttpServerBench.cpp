// Requests per second and latency of one static file under 64 concurrent clients, one request
// per connection (no keep-alive), on 127.0.0.1: orbkserver, and nginx serving the same bytes
// when nginx is there. Run by hand:
//   build/bench/orbk_bench --benchmark_filter=HttpServer
// orbkserver is taken from ORBK_SERVER or ../bin/orbkserver beside this program; nginx from
// ORBK_NGINX, the PATH or /usr/sbin/nginx.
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
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "MD5.h"
#include "ServerProcess.h"

using namespace orbktest;

namespace {

constexpr int kClients = 64;
constexpr int kRequestsPerClient = 100;  // 6400 requests a run
constexpr int kRunSeconds = 60;          // and never longer than this
const char kPath[] = "/js/login.html.js";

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
        m_iPort = FreePort();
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

bool StartOrbkServer(CServer& server)
{
    std::string program = FindExecutable("ORBK_SERVER", "orbkserver", {ProgramDirectory() + "/../bin/orbkserver"});
    if (program.empty() || program.find("orbkserver") == std::string::npos)
        return false;
    std::string config = "[server]\r\nport=" + std::to_string(server.m_iPort) +
                         "\r\nsession-period=600\r\n[setting]\r\nbackup=0\r\n[update]\r\nhost=\r\n[user]\r\n"
                         "name=admin\r\npassword=" +
                         DigestText("bench") + "\r\n";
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

bool StartNginx(CServer& server, const std::string& content)
{
    std::string nginx = FindExecutable("ORBK_NGINX", "nginx", {"/usr/sbin/nginx"});
    if (nginx.empty())
        return false;
    std::string root = server.m_Dir + "/www";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/js").c_str(), 0755);
    std::ofstream(root + "/js/login.html.js", std::ios::binary) << content;
    chmod((root + "/js/login.html.js").c_str(), 0644);
    std::string conf =
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + server.m_Dir + "/nginx.pid;\nerror_log " +
        server.m_Dir + "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n" +
        TempPaths(server.m_Dir) +
        "  keepalive_timeout 0;\n  default_type application/x-javascript;\n  server {\n    listen 127.0.0.1:" +
        std::to_string(server.m_iPort) + ";\n    root " + root + ";\n  }\n}\n";
    std::ofstream(server.m_Dir + "/nginx.conf") << conf;
    return server.Start(
        {nginx, "-p", server.m_Dir, "-e", server.m_Dir + "/error.log", "-c", server.m_Dir + "/nginx.conf"});
}

// 64 clients, each with its own connections one after another; bounded in count and time.
void Load(benchmark::State& state, int port, const std::string& request, size_t expectBody)
{
    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(kClients);
        std::atomic<int> failures{0}, busy{0}, silent{0};  // wrong reply, 503, no reply at all
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                for (int i = 0; i < kRequestsPerClient && std::chrono::steady_clock::now() < deadline; ++i) {
                    auto t0 = std::chrono::steady_clock::now();
                    std::string reply = Exchange(port, request);
                    auto t1 = std::chrono::steady_clock::now();
                    if (reply.empty())
                        ++silent;
                    else if (reply.compare(0, 12, "HTTP/1.1 503") == 0)
                        ++busy;
                    else if (reply.compare(0, 15, "HTTP/1.1 200 OK") != 0 || Body(reply).size() != expectBody)
                        ++failures;
                    latencies[c].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                }
            });
        }
        for (std::thread& t : clients)
            t.join();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<double> all;
        for (auto& l : latencies)
            all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        state.SetIterationTime(seconds);
        state.counters["requests"] = double(all.size());
        state.counters["req_per_s"] = double(all.size()) / seconds;
        state.counters["failed"] = failures.load();
        state.counters["busy_503"] = busy.load();
        state.counters["no_reply"] = silent.load();
        if (!all.empty()) {
            state.counters["p50_us"] = all[all.size() / 2];
            state.counters["p99_us"] = all[all.size() * 99 / 100];
            state.counters["max_us"] = all.back();
        }
    }
}

std::string Request(int port, bool gzip)
{
    return std::string("GET ") + kPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nReferer: http://127.0.0.1/login.html\r\n" + (gzip ? "Accept-Encoding: gzip\r\n" : "") +
           "Connection: close\r\n\r\n";
}

void BM_HttpServerOrbk(benchmark::State& state)
{
    CServer server;
    if (!StartOrbkServer(server)) {
        state.SkipWithError("orbkserver not found or did not start (set ORBK_SERVER)");
        return;
    }
    bool gzip = state.range(0) != 0;
    std::string probe = Exchange(server.m_iPort, Request(server.m_iPort, gzip));
    if (probe.compare(0, 15, "HTTP/1.1 200 OK") != 0) {
        state.SkipWithError("orbkserver does not serve the file");
        return;
    }
    Load(state, server.m_iPort, Request(server.m_iPort, gzip), Body(probe).size());
}
// 0: inflated for the client, 1: the stored gzip member as it is.
BENCHMARK(BM_HttpServerOrbk)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HttpServerNginx(benchmark::State& state)
{
    // The same bytes orbkserver sends to a client without gzip.
    std::string content;
    {
        CServer orbk;
        if (StartOrbkServer(orbk))
            content = Body(Exchange(orbk.m_iPort, Request(orbk.m_iPort, false)));
    }
    if (content.empty()) {
        state.SkipWithError("orbkserver not found: no file to serve");
        return;
    }
    CServer server;
    if (!StartNginx(server, content)) {
        state.SkipWithError("nginx not installed (set ORBK_NGINX)");
        return;
    }
    Load(state, server.m_iPort, Request(server.m_iPort, false), content.size());
}
BENCHMARK(BM_HttpServerNginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
