// The real orbkserver on 127.0.0.1: start-up, pages, session, head reading, floods and TLS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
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

namespace {

int FreePort() {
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

int Connect(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(UINT16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Everything the peer sends until it closes (or the wait runs out).
std::string ReadAll(int s, int milliseconds = 10000) {
    std::string out;
    char buffer[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        ssize_t n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

std::string Exchange(int port, const std::string& request) {
    int s = Connect(port);
    if (s < 0) return "";
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply = ReadAll(s);
    close(s);
    return reply;
}

std::string Header(const std::string& reply, const std::string& name) {
    size_t at = reply.find("\r\n" + name);
    if (at == std::string::npos) return "";
    at += 2 + name.size();
    return reply.substr(at, reply.find("\r\n", at) - at);
}

std::string Body(const std::string& reply) {
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

std::string Cookie(const std::string& reply) {
    size_t at = reply.find("Set-cookie:session='");
    if (at == std::string::npos) return "";
    return "session='" + reply.substr(at + 20, 16) + "'";
}

std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

void RemoveTree(const std::string& path) {
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string p = path + "/" + n;
            struct stat st {};
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(p);
            else unlink(p.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

// One orbkserver in a private work directory.
class CServerProcess {
public:
    std::string m_Dir;
    int m_iPort;
    pid_t m_Pid = -1;

    explicit CServerProcess(const std::string& extraConfig = "", int port = 0) {
        char tmpl[] = "/tmp/orbk-server-XXXXXX";
        if (mkdtemp(tmpl)) m_Dir = tmpl;
        m_iPort = port ? port : FreePort();
        char digest[33];
        PasswordTransfer("secret", sizeof(digest), digest);
        std::string config = "# test\r\n[server]\r\nport=" + std::to_string(m_iPort) +
                             "\r\nsession-period=600\r\n[setting]\r\nbackup=0\r\n[user]\r\nname=admin\r\npassword=" +
                             digest + "\r\n" + extraConfig;
        std::ofstream(m_Dir + "/config.ini", std::ios::binary) << Utf16(config);
    }
    ~CServerProcess() {
        Stop();
        RemoveTree(m_Dir);
    }
    // Starts the program; with bWait, until it accepts connections.
    bool Start(bool bWait = true) {
        m_Pid = fork();
        if (m_Pid == 0) {
            int out = open((m_Dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            std::string program = std::string(ORBK_BINARY_DIR) + "/bin/orbkserver";
            std::string path = "config_path=" + m_Dir;
            execl(program.c_str(), program.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (!bWait) return m_Pid > 0;
        for (int i = 0; i < 100; ++i) {
            int s = Connect(m_iPort);
            if (s >= 0) {
                close(s);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits for the program to end by itself: its exit status, or -1.
    int WaitExit(int milliseconds) {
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
    void Stop() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            int status = 0;
            waitpid(m_Pid, &status, 0);
        }
        m_Pid = -1;
    }
    std::string Output() {
        std::ifstream f(m_Dir + "/stdout.txt");
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    std::string Get(const std::string& path, const std::string& headers = "") {
        return Exchange(m_iPort, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    }
    std::string Post(const std::string& method, const std::string& body, const std::string& headers = "") {
        return Exchange(m_iPort, "POST /" + method + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
    }
};

} // namespace

TEST(ServerIntegration, StartsServesPagesAndKeepsOneSession) {
    CServerProcess server;
    mkdir((server.m_Dir + "/log").c_str(), 0700);
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_NE(server.Output().find("Orbisk Remote MKV Mod6 build at"), std::string::npos);
    // The log opens under the work path.
    bool logged = false;
    if (DIR* d = opendir((server.m_Dir + "/log").c_str())) {
        while (dirent* e = readdir(d))
            if (strncmp(e->d_name, "ORBK-", 5) == 0 && strstr(e->d_name, ".log")) logged = true;
        closedir(d);
    }
    EXPECT_TRUE(logged);

    std::string root = server.Get("/");
    EXPECT_EQ(root.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(Body(root).find("<form id=\"login\""), std::string::npos);
    std::string error = server.Get("/error.html");
    EXPECT_NE(Body(error).find("re-login"), std::string::npos);
    std::string gz = server.Get("/login.html", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(Body(gz).substr(0, 3), std::string("\x1f\x8b\x08"));
    EXPECT_EQ(Header(server.Get("/index.html"), "Location: "), "http://127.0.0.1/login.html");

    EXPECT_EQ(Body(server.Post("login", "id=admin&pass=wrong")), "[86,[]]");
    std::string login = server.Post("login", "id=admin&pass=secret");
    EXPECT_EQ(Body(login), "[0,[47,105,110,100,101,120,46,104,116,109,108]]");
    std::string cookie = Cookie(login);
    ASSERT_FALSE(cookie.empty());

    // The session's pages pass the page rule (the index page itself is not embedded yet).
    EXPECT_EQ(Header(server.Get("/index.html", "Cookie: " + cookie + "\r\n"), "Location: "),
              "http://127.0.0.1/index.html");
    EXPECT_EQ(Header(server.Get("/index.html", "Cookie: session='0000000000000001'\r\n"), "Location: "),
              "http://127.0.0.1/error.html");
    // Another client's logout leaves the session alone; the owner's ends it.
    server.Post("logout", "", "Cookie: session='0000000000000001'\r\n");
    EXPECT_EQ(Header(server.Get("/index.html", "Cookie: " + cookie + "\r\n"), "Location: "),
              "http://127.0.0.1/index.html");
    std::string logout = server.Post("logout", "", "Cookie: " + cookie + "\r\n");
    EXPECT_EQ(Body(logout), "[0,[47,108,111,103,105,110,46,104,116,109,108]]");
    EXPECT_NE(logout.find("Set-cookie:session='';Max-Age=-1"), std::string::npos);
    EXPECT_EQ(Header(server.Get("/index.html", "Cookie: " + cookie + "\r\n"), "Location: "),
              "http://127.0.0.1/error.html");
}

TEST(ServerIntegration, HeadsInPiecesSilenceAndOversize) {
    CServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();

    // A head that arrives in parts is read whole.
    int s = Connect(server.m_iPort);
    ASSERT_GE(s, 0);
    for (const char* part : {"GET /login.html HT", "TP/1.1\r\nHost: 127.0.0.1\r\n", "\r\n"}) {
        send(s, part, strlen(part), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(ReadAll(s).substr(0, 15), "HTTP/1.1 200 OK");
    close(s);

    // A client that stops mid-head is dropped without a reply, soon.
    s = Connect(server.m_iPort);
    send(s, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadAll(s, 8000), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    close(s);

    // A head above the limit is refused.
    std::string huge = "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a');
    EXPECT_EQ(Exchange(server.m_iPort, huge).substr(0, 12), "HTTP/1.1 431");

    // Control characters in the request line, and a Host that does not fit, are refused.
    EXPECT_EQ(Exchange(server.m_iPort, "GET /a\x01 HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
    EXPECT_EQ(server.Get("/", "X-Long: 1\r\n").substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(Exchange(server.m_iPort, "GET /index.html HTTP/1.1\r\nHost: " + std::string(1000, 'h') + "\r\n\r\n")
                  .substr(0, 12),
              "HTTP/1.1 400");
}

TEST(ServerIntegration, FloodOfSlowClientsIsRefused) {
    CServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    // Clients that trickle a head byte by byte keep their threads busy; past the cap the
    // server refuses new connections at once instead of starting more threads.
    std::vector<int> sockets;
    for (int i = 0; i < 90; ++i) {
        // Connections complete in the background while every client already trickles.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(UINT16(server.m_iPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        sockets.push_back(s);
    }
    int refused = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (refused == 0 && std::chrono::steady_clock::now() < end) {
        for (int s : sockets) {
            send(s, "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            char b[64] = {};
            if (recv(s, b, sizeof(b) - 1, MSG_DONTWAIT) > 0 && strncmp(b, "HTTP/1.1 503", 12) == 0) ++refused;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(refused, 0);
    for (int s : sockets) close(s);
    // Once the slow clients are gone the server serves again.
    std::string reply;
    for (int i = 0; i < 40 && reply.substr(0, 15) != "HTTP/1.1 200 OK"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        reply = server.Get("/");
    }
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(ServerIntegration, PortInUseEndsWithTheMessage) {
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    socklen_t n = sizeof(a);
    getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &n);
    CServerProcess server("", ntohs(a.sin_port));
    ASSERT_TRUE(server.Start(false));
    EXPECT_EQ(server.WaitExit(10000), 0);
    EXPECT_NE(server.Output().find("Fail to start server. Please check your networks status and restart."),
              std::string::npos);
    close(blocker);
}

TEST(ServerIntegration, TlsFromVersionOnePointTwoAndPlainHttpNotice) {
    char tmpl[] = "/tmp/orbk-tls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout " + dir +
                          "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0);
    CServerProcess server("[https]\r\nenable=1\r\ncertfile=\"" + dir + "/cert.pem\"\r\nkeyfile=\"" + dir +
                          "/key.pem\"\r\n");
    ASSERT_TRUE(server.Start()) << server.Output();

    auto tls = [&](int maxVersion, std::string& reply) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(ctx, maxVersion);
        SSL_CTX_set_security_level(ctx, 0);
        int s = Connect(server.m_iPort);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, s);
        bool ok = SSL_connect(ssl) == 1;
        if (ok) {
            std::string request = "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            SSL_write(ssl, request.data(), int(request.size()));
            char buffer[4096];
            int got;
            while ((got = SSL_read(ssl, buffer, sizeof(buffer))) > 0) reply.append(buffer, size_t(got));
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        close(s);
        ERR_clear_error();
        return ok;
    };
    std::string reply;
    EXPECT_TRUE(tls(TLS1_2_VERSION, reply));
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("<form id=\"login\""), std::string::npos);
    reply.clear();
    EXPECT_TRUE(tls(TLS1_3_VERSION, reply));
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    reply.clear();
    EXPECT_FALSE(tls(TLS1_1_VERSION, reply));

    // Plain HTTP on the TLS port: the notice, whose link the page builds as an element.
    std::string notice = server.Get("/login.html");
    EXPECT_EQ(notice.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(notice.find("Orbisk Remote is running with Https protocol"), std::string::npos);
    EXPECT_NE(notice.find("':" + std::to_string(server.m_iPort) + "'"), std::string::npos);
    EXPECT_NE(notice.find("textContent='this'"), std::string::npos);
    EXPECT_EQ(notice.find("innerHTML"), std::string::npos);
    EXPECT_EQ(std::stoul(Header(notice, "Content-Length:")), Body(notice).size());
    RemoveTree(dir);
}
