// The real orbkserver on 127.0.0.1 against hostile clients: each case ends in its safe outcome,
// and the server still answers a normal client afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>

#include "HttpServer.h"
#include "LoginGuard.h"
#include "PrivateNetwork.h"
#include "RoomFillers.h"
#include "ServerProcess.h"

using namespace orbktest;

namespace {

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM), or -1.
long StatusKiB(pid_t pid, const char* field)
{
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, strlen(field), field) == 0)
            return std::stol(line.substr(strlen(field) + 1));
    return -1;
}

std::string LogText(const std::string& dir)
{
    std::string all;
    if (DIR* d = opendir((dir + "/log").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                all += ReadFile(dir + "/log/" + e->d_name);
        closedir(d);
    }
    // ASCII whether the records are narrow or UTF-16.
    std::string ascii;
    for (char c : all)
        if (c)
            ascii += c;
    return ascii;
}

// Clients that send their heads one byte at a time, forever, until stopped.
class CTricklers {
public:
    CTricklers(int port, const std::vector<std::pair<const char*, int>>& sources, int pauseMilliseconds)
    {
        for (auto& [source, count] : sources)
            for (int i = 0; i < count; ++i) {
                int s = Connect(port, source);
                if (s >= 0)
                    m_Sockets.push_back(s);
            }
        m_Thread = std::thread([this, pauseMilliseconds] {
            while (!m_bStop) {
                for (int s : m_Sockets)
                    send(s, "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMilliseconds));
            }
        });
    }
    ~CTricklers()
    {
        m_bStop = true;
        m_Thread.join();
        for (int s : m_Sockets)
            close(s);
    }
    size_t Count() const { return m_Sockets.size(); }
    // Connections the server has closed.
    int Closed()
    {
        int closed = 0;
        for (int s : m_Sockets) {
            char b[256];
            ssize_t n = recv(s, b, sizeof(b), MSG_DONTWAIT);
            closed += n == 0 || (n < 0 && errno != EAGAIN);
        }
        return closed;
    }

private:
    std::vector<int> m_Sockets;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

std::string TlsGet(int port, const std::string& path)
{
    return TlsExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string GzipBomb()
{
    // 64 MiB of one byte packs into about 65 KB.
    return Compress(std::string(64 * 1024 * 1024, 'a'), 31);
}

struct Case {
    const char* name;
    std::string config;  // extra config.ini text; "tls" for a TLS server
    std::function<void(CServerProcess&)> run;
    const char* handshakeMilliseconds = nullptr;  // the server's handshake limit, when not its own
};

// Connections the kernel has completed on the port and the server has not yet accepted.
int NotYetAccepted(int port)
{
    int waiting = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            size_t colon = local.rfind(':'), queueColon = queues.find(':');
            // A listening socket's receive count is its queue of completed connections.
            if (state == "0A" && colon != std::string::npos && queueColon != std::string::npos &&
                std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                waiting += std::stoi(queues.substr(queueColon + 1), nullptr, 16);
        }
    }
    return waiting;
}

}  // namespace

TEST(HostileClientsIntegration, EveryCaseEndsSafeAndTheServerStillAnswers)
{
    std::string tlsDir;
    std::string tlsConfig = MakeTlsConfig(tlsDir);
    ASSERT_FALSE(tlsConfig.empty());

    const Case cases[] = {
        {"slow heads from one address and from many", "",
         [](CServerProcess& server) {
             CTricklers one(server.m_iPort, {{"127.0.0.1", 64}}, 500);
             CTricklers many(server.m_iPort,
                             {{"127.0.0.2", 32},
                              {"127.0.0.3", 32},
                              {"127.0.0.4", 32},
                              {"127.0.0.5", 32},
                              {"127.0.0.6", 32},
                              {"127.0.0.7", 32},
                              {"127.0.0.8", 32},
                              {"127.0.0.9", 32}},
                             500);
             ASSERT_EQ(one.Count() + many.Count(), 320u);
             for (int i = 0; i < 20; ++i) {
                 EXPECT_EQ(server.Get("/").substr(0, 15), "HTTP/1.1 200 OK") << i;
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
             }
             // A trickle cannot stretch the head's deadline.
             std::this_thread::sleep_for(std::chrono::seconds(9));
             EXPECT_EQ(one.Closed() + many.Closed(), 320);
         }},
        {"slow login bodies", "",
         [](CServerProcess& server) {
             std::vector<int> slow;
             for (int i = 0; i < 80; ++i) {
                 int s = Connect(server.m_iPort);
                 std::string head = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\nid=";
                 send(s, head.data(), head.size(), MSG_NOSIGNAL);
                 slow.push_back(s);
             }
             for (int i = 0; i < 20; ++i) {
                 for (int s : slow)
                     send(s, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                 EXPECT_EQ(server.Get("/").substr(0, 15), "HTTP/1.1 200 OK") << i;
                 std::this_thread::sleep_for(std::chrono::milliseconds(250));
             }
             int timedOut = 0;
             for (int s : slow) {
                 timedOut += ReadAll(s, 10000).substr(0, 12) == "HTTP/1.1 408";
                 close(s);
             }
             EXPECT_EQ(timedOut, 80);
         }},
        {"silent clients on the TLS port", tlsConfig,
         [](CServerProcess& server) {
             std::vector<int> silent;
             for (int i = 0; i < 80; ++i)
                 silent.push_back(Connect(server.m_iPort));
             for (int i = 0; i < 5; ++i)
                 EXPECT_EQ(TlsGet(server.m_iPort, "/login.html").substr(0, 15), "HTTP/1.1 200 OK");
             // The handshake has its own deadline (after the system's own wait for a first byte).
             int closed = 0;
             auto start = std::chrono::steady_clock::now();
             while (closed < 80 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(250));
                 closed = 0;
                 for (int s : silent) {
                     char b[16];
                     ssize_t n = recv(s, b, sizeof(b), MSG_DONTWAIT);
                     closed += n == 0 || (n < 0 && errno != EAGAIN);
                 }
             }
             for (int s : silent)
                 close(s);
             EXPECT_EQ(closed, 80);
             EXPECT_EQ(TlsGet(server.m_iPort, "/login.html").substr(0, 15), "HTTP/1.1 200 OK");
         }},
        {"a TLS port with no room closes new connections unanswered", tlsConfig,
         [](CServerProcess& server) {
             // The server closes on the client's hello: a write after that must not end the test.
             signal(SIGPIPE, SIG_IGN);
             // Handshakes that began and stall fill the room one address has.
             std::vector<int> held;
             for (int i = 0; i < 512; ++i) {
                 int s = Connect(server.m_iPort, "127.0.0.6");
                 if (s < 0)
                     break;
                 send(s, "\x16", 1, MSG_NOSIGNAL);
                 held.push_back(s);
             }
             ASSERT_EQ(held.size(), 512u);
             // Every one is the server's before the next comes: a loop that accepted one of them
             // but has not counted it yet would let the next in.
             auto filling = std::chrono::steady_clock::now();
             while (NotYetAccepted(server.m_iPort) > 0 &&
                    std::chrono::steady_clock::now() - filling < std::chrono::seconds(30))
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
             ASSERT_EQ(NotYetAccepted(server.m_iPort), 0);
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
             // No plain-text answer, which no TLS client could read: the connection just closes.
             int s = Connect(server.m_iPort, "127.0.0.6");
             ASSERT_GE(s, 0);
             send(s, "\x16", 1, MSG_NOSIGNAL);
             auto start = std::chrono::steady_clock::now();
             EXPECT_EQ(ReadAll(s, 3000), "");
             EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
             close(s);
             bool connected = true;
             TlsExchange(server.m_iPort, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0, 0, &connected, "127.0.0.6");
             EXPECT_FALSE(connected);
             EXPECT_EQ(TlsExchange(server.m_iPort, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0, 0, nullptr,
                                   "127.0.0.7")
                           .substr(0, 15),
                       "HTTP/1.1 200 OK");
             for (int h : held)
                 close(h);
         },
         // The stalled handshakes stay for the whole case, however slowly a loaded machine fills the room.
         "120000"},
        {"a plain port with no room for the address answers 503", "",
         [](CServerProcess& server) {
             // Bodies that stopped coming fill the room one address has: a body may be silent for
             // seconds, where a head may not for one.
             const std::string head = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";
             std::vector<int> held;
             for (int i = 0; i < HTTP_SERVER::kMaxPendingPerAddress; ++i) {
                 int s = Connect(server.m_iPort, "127.0.0.6");
                 if (s < 0)
                     break;
                 send(s, head.data(), head.size(), MSG_NOSIGNAL);
                 held.push_back(s);
             }
             ASSERT_EQ(held.size(), size_t(HTTP_SERVER::kMaxPendingPerAddress));
             auto filling = std::chrono::steady_clock::now();
             while (NotYetAccepted(server.m_iPort) > 0 &&
                    std::chrono::steady_clock::now() - filling < std::chrono::seconds(30))
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
             ASSERT_EQ(NotYetAccepted(server.m_iPort), 0);
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
             // A byte more of each body, so that none has been silent long when the next one comes.
             for (int h : held)
                 send(h, "x", 1, MSG_NOSIGNAL);
             std::string reply = Exchange(server.m_iPort, "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                          "127.0.0.6");
             EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 503");
             EXPECT_TRUE(DatedNow(reply)) << reply;
             EXPECT_EQ(server.Get("/login.html", "", "127.0.0.7").substr(0, 15), "HTTP/1.1 200 OK");
             for (int h : held)
                 close(h);
         }},
        {"concurrent gzip bombs and a large plain body", "",
         [](CServerProcess& server) {
             const std::string bomb = GzipBomb();
             std::vector<std::thread> clients;
             std::atomic<int> refused{0};
             for (int i = 0; i < 64; ++i)
                 clients.emplace_back([&, i] {
                     std::string reply = i % 8 == 7 ? server.Post("login", std::string(16 * 1024 * 1024, 'x'))
                                                    : server.Post("login", bomb, "Content-Encoding: gzip\r\n");
                     refused += reply.substr(0, 12) == "HTTP/1.1 413";
                 });
             for (auto& t : clients)
                 t.join();
             EXPECT_EQ(refused.load(), 64);
             long peak = StatusKiB(server.m_Pid, "VmHWM:");
             EXPECT_GT(peak, 0);
             EXPECT_LT(peak, 256 * 1024) << "peak RSS in KiB";
         }},
        {"a login body past its cap", "",
         [](CServerProcess& server) {
             std::string body = "id=admin&pass=secret&" + std::string(5000, 'x');
             EXPECT_EQ(server.Post("login", body).substr(0, 12), "HTTP/1.1 413");
             EXPECT_EQ(Body(server.Post("login", "id=admin&pass=secret")).substr(0, 3), "[0,");
         }},
        {"Host text is never reflected", "",
         [](CServerProcess& server) {
             std::string reply = Exchange(server.m_iPort, "GET /index.html HTTP/1.1\r\nHost: evil.example\r\n\r\n");
             EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 302");
             EXPECT_EQ(Header(reply, "Location: "), "/login.html");
             EXPECT_EQ(reply.find("evil"), std::string::npos);
         }},
        {"no page can be framed", "",
         [](CServerProcess& server) {
             std::string cookie = Cookie(server.Post("login", "id=admin&pass=secret"));
             for (const std::string& reply :
                  {server.Get("/login.html"), server.Get("/login.html", "Accept-Encoding: gzip\r\n"),
                   server.Get("/index.html", "Cookie: " + cookie + "\r\n"), server.Get("/index.html"),
                   server.Post("login", "id=admin&pass=secret"), server.Get("/", "", "127.0.0.1")}) {
                 EXPECT_EQ(Header(reply, "X-Frame-Options:"), "DENY") << reply.substr(0, 40);
                 EXPECT_EQ(Header(reply, "Content-Security-Policy:"), "frame-ancestors 'none'") << reply.substr(0, 40);
             }
         }},
        {"page data only for this origin's index page", "",
         [](CServerProcess& server) {
             std::string cookie = Cookie(server.Post("login", "id=admin&pass=secret"));
             for (const char* referer : {"http://evil.example/127.0.0.1/index.html", "http://127.0.0.1/index.html.evil",
                                         "https://127.0.0.1/index.html", "http://127.0.0.1.evil/index.html"})
                 EXPECT_EQ(server.Get("/js/dynamic.js", "Cookie: " + cookie + "\r\nReferer: " + referer + "\r\n"), "")
                     << referer;
             EXPECT_EQ(
                 server.Get("/js/dynamic.js", "Cookie: " + cookie + "\r\nReferer: http://127.0.0.1/index.html\r\n")
                     .substr(0, 15),
                 "HTTP/1.1 200 OK");
         }},
        {"password guessing is logged and slowed", "",
         [](CServerProcess& server) {
             int answered = 0;
             auto start = std::chrono::steady_clock::now();
             for (int i = 0; i < 200; ++i)
                 answered += Body(server.Post("login", "id=admin&pass=guess" + std::to_string(i))) == "[86,[]]";
             EXPECT_EQ(answered, 200);
             EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // refused, not stalled
             // Even the right password waits now, and says for how long.
             std::string right = server.Post("login", "id=admin&pass=secret");
             EXPECT_EQ(Body(right), "[86,[]]");
             EXPECT_NE(Header(right, "Retry-After:"), "");
             // Another address is not held up.
             EXPECT_EQ(Body(server.Post("login", "id=admin&pass=secret", "", "127.0.0.5")).substr(0, 3), "[0,");
             std::string log = LogText(server.m_Dir);
             EXPECT_NE(log.find("Login failed for \"admin\" from 127.0.0.1"), std::string::npos);
             EXPECT_EQ(log.find("guess"), std::string::npos);
         }},
        {"a burst of a thousand connections", "",
         [](CServerProcess& server) {
             std::vector<int> sockets;
             for (int i = 0; i < 1000; ++i) {
                 int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                 sockaddr_in a{};
                 a.sin_family = AF_INET;
                 a.sin_port = htons(uint16_t(server.m_iPort));
                 a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                 connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
                 sockets.push_back(s);
             }
             const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
             for (int s : sockets) {
                 pollfd p{s, POLLOUT, 0};
                 poll(&p, 1, 5000);
                 send(s, request.data(), request.size(), MSG_NOSIGNAL);
             }
             int answered = 0;
             for (int s : sockets) {
                 int flags = fcntl(s, F_GETFL);
                 fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
                 std::string reply = ReadAll(s, 10000);
                 answered += reply.substr(0, 15) == "HTTP/1.1 200 OK" || reply.substr(0, 12) == "HTTP/1.1 503";
                 close(s);
             }
             EXPECT_EQ(answered, 1000);
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CServerProcess server(c.config);
        mkdir((server.m_Dir + "/log").c_str(), 0700);
        if (c.handshakeMilliseconds)
            setenv("ORBK_TEST_HANDSHAKE_MS", c.handshakeMilliseconds, 1);
        bool started = server.Start();
        unsetenv("ORBK_TEST_HANDSHAKE_MS");
        ASSERT_TRUE(started) << server.Output();
        c.run(server);
        if (c.config == tlsConfig)
            EXPECT_EQ(TlsGet(server.m_iPort, "/").substr(0, 15), "HTTP/1.1 200 OK");
        else
            EXPECT_EQ(server.Get("/").substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_TRUE(server.Running());
    }
    RemoveTree(tlsDir);
}

TEST(HostileClientsIntegration, UnreadableAddressPatternStopsTheStartNamingItsLine)
{
    for (const char* pattern : {"127.0.0.0/24", "127.0.0.1-5", "127.0.0"}) {
        // The common text is eleven lines; the section is line 12 and the pattern line 14.
        CServerProcess server(std::string("[refuse]\r\nip=10.*.*.*\r\nip=") + pattern + "\r\n");
        ASSERT_TRUE(server.Start(false));
        EXPECT_EQ(server.WaitExit(5000), 1) << pattern;
        std::string output = server.Output();
        EXPECT_NE(output.find("config.ini line 14"), std::string::npos) << output;
        EXPECT_NE(output.find(pattern), std::string::npos) << output;
        EXPECT_EQ(Connect(server.m_iPort), -1);
    }
}

namespace {

// Entries of a /proc/<pid>/ directory (task: threads, fd: descriptors).
int ProcEntries(pid_t pid, const char* what)
{
    int count = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/" + what).c_str())) {
        while (dirent* e = readdir(d))
            count += e->d_name[0] != '.';
        closedir(d);
    }
    return count;
}

// Clients that ask for a large file and never read: with a small receive buffer and segments of a
// network card's size the server's send blocks at once.
class CStalledClients {
public:
    CStalledClients(int port, const char* source, int count, bool tls, const std::string& request,
                    int receiveBuffer = 4096, int segment = 1460)
    {
        if (tls) {
            m_pContext = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_security_level(m_pContext, 0);
        }
        for (int i = 0; i < count; ++i) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Segments as on a network card make the server's send buffer as small as it would be there.
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
            if (segment)
                setsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof(segment));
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
            m_Sockets.push_back(s);
            if (!tls) {
                send(s, request.data(), request.size(), MSG_NOSIGNAL);
                continue;
            }
            SSL* ssl = SSL_new(m_pContext);
            SSL_set_fd(ssl, s);
            if (SSL_connect(ssl) == 1)
                SSL_write(ssl, request.data(), int(request.size()));
            m_Sessions.push_back(ssl);
        }
    }
    ~CStalledClients()
    {
        for (SSL* ssl : m_Sessions)
            SSL_free(ssl);
        SSL_CTX_free(m_pContext);
        for (int s : m_Sockets)
            close(s);
        ERR_clear_error();
    }
    size_t Count() const { return m_Sockets.size(); }
    // Connections the server has ended (a client that reads nothing sees no close behind the
    // unread data, but a reset at once).
    int Ended() const
    {
        int ended = 0;
        for (int s : m_Sockets) {
            tcp_info info{};
            socklen_t length = sizeof(info);
            ended += getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
        }
        return ended;
    }
    // Connections the server has answered: some of the reply is there, or the connection ended.
    int Answered() const
    {
        int answered = 0;
        for (int s : m_Sockets) {
            int waiting = 0;
            tcp_info info{};
            socklen_t length = sizeof(info);
            answered += (ioctl(s, FIONREAD, &waiting) == 0 && waiting > 0) ||
                        (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE);
        }
        return answered;
    }

private:
    SSL_CTX* m_pContext = nullptr;
    std::vector<int> m_Sockets;
    std::vector<SSL*> m_Sessions;
};

}  // namespace

// Clients of one address that never read hold no more than their share of the connection threads:
// another address is answered at once, and each stalled reply ends by the send deadline.
TEST(HostileClientsIntegration, ClientsThatNeverReadHoldOnlyTheirShare)
{
    std::string tlsDir;
    std::string tlsConfig = MakeTlsConfig(tlsDir);
    ASSERT_FALSE(tlsConfig.empty());
    const int stallMilliseconds = 1000;
    const int clients = HTTP_SERVER::kMaxConnections + 36;
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        CServerProcess server(tls ? tlsConfig : "");
        setenv("ORBK_TEST_SEND_STALL_MS", std::to_string(stallMilliseconds).c_str(), 1);
        bool started = server.Start();
        unsetenv("ORBK_TEST_SEND_STALL_MS");
        ASSERT_TRUE(started) << server.Output();
        auto get = [&](const std::string& path, const std::string& headers, const char* source) {
            std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
            return tls ? TlsExchange(server.m_iPort, request, 0, 0, nullptr, source)
                       : Exchange(server.m_iPort, request, source);
        };
        // The script is 96 KB: more than the buffers of a client that reads nothing take.
        const std::string script = "/js/index.html.js", referer = "Referer: http://127.0.0.1/login.html\r\n";
        ASSERT_GT(Body(get(script, referer, "127.0.0.1")).size(), 64u * 1024);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int threads = ProcEntries(server.m_Pid, "task"), descriptors = ProcEntries(server.m_Pid, "fd");

        auto start = std::chrono::steady_clock::now();
        CStalledClients stalled(server.m_iPort, "127.0.0.1", clients, tls,
                                "GET " + script + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + referer + "\r\n");
        ASSERT_EQ(stalled.Count(), size_t(clients));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(get("/login.html", "", "127.0.0.2").substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));

        // Served a share at a time, each ending a deadline after its send stopped.
        while (stalled.Ended() < clients && std::chrono::steady_clock::now() - start < std::chrono::seconds(40))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(stalled.Ended(), clients);
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(stallMilliseconds * (clients / HTTP_SERVER::kAddressShare + 1) + 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The waiting requests of one address made no further threads.
        EXPECT_LE(ProcEntries(server.m_Pid, "task"), threads + 4);
        EXPECT_LE(ProcEntries(server.m_Pid, "fd"), descriptors + 4);
        EXPECT_EQ(get("/login.html", "", "127.0.0.1").substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_TRUE(server.Running());
    }
    RemoveTree(tlsDir);
}

namespace {

// Clients that send a chunked login body one small chunk at a time.
class CSlowChunks {
public:
    CSlowChunks(int port, const char* source, int count)
    {
        const std::string head =
            "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\ni\r\n";
        for (int i = 0; i < count; ++i) {
            int s = Connect(port, source);
            if (s < 0)
                continue;
            send(s, head.data(), head.size(), MSG_NOSIGNAL);
            m_Sockets.push_back(s);
        }
    }
    ~CSlowChunks()
    {
        for (int s : m_Sockets)
            close(s);
    }
    void More()
    {
        for (int s : m_Sockets)
            send(s, "1\r\nd\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    size_t Count() const { return m_Sockets.size(); }

private:
    std::vector<int> m_Sockets;
};

}  // namespace

// In a network of its own whose loopback has a network card's MTU: clients of a few addresses that
// never read their replies, or send their bodies slowly, hold no connection thread. Another
// address is answered at once, and once the clients go, so do their descriptors, without waiting
// for a send deadline (a send that fails ends its connection at once).
TEST(HostileClientsIntegration, FewAddressesDenyNoOneInANetworkOfTheirOwn)
{
    std::string tlsDir;
    const std::string tlsConfig = MakeTlsConfig(tlsDir);
    ASSERT_FALSE(tlsConfig.empty());
    RunInPrivateNetwork([&tlsConfig] {
        ASSERT_TRUE(SetLoopbackMtu(1500));
        enum KIND { NON_READERS, SLOW_CHUNKS };
        const struct {
            const char* name;
            KIND kind;
            bool tls;
            int addresses;
            int each;
        } rows[] = {
            {"non-readers, 1 address x 200", NON_READERS, false, 1, 200},
            {"non-readers, 4 addresses x 200", NON_READERS, false, 4, 200},
            {"TLS non-readers, 1 address x 200", NON_READERS, true, 1, 200},
            {"TLS non-readers, 4 addresses x 200", NON_READERS, true, 4, 200},
            {"slow chunked bodies, 4 addresses x 20", SLOW_CHUNKS, false, 4, 20},
        };
        const std::string script = "/js/index.html.js", referer = "Referer: http://127.0.0.1/login.html\r\n";
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            CServerProcess server(row.tls ? tlsConfig : "");
            // No send deadline ends a connection during the row: only the clients' leaving does.
            setenv("ORBK_TEST_SEND_STALL_MS", "30000", 1);
            bool started = server.Start();
            unsetenv("ORBK_TEST_SEND_STALL_MS");
            ASSERT_TRUE(started) << server.Output();
            auto get = [&](const std::string& path, const std::string& headers, const char* source) {
                std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
                return row.tls ? TlsExchange(server.m_iPort, request, 0, 0, nullptr, source)
                               : Exchange(server.m_iPort, request, source);
            };
            ASSERT_GT(Body(get(script, referer, "127.0.0.2")).size(), 64u * 1024);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const int threads = ProcEntries(server.m_Pid, "task"), descriptors = ProcEntries(server.m_Pid, "fd");
            {
                std::vector<std::unique_ptr<CStalledClients>> stalled;
                std::vector<std::unique_ptr<CSlowChunks>> chunks;
                size_t clients = 0;
                for (int a = 0; a < row.addresses; ++a) {
                    std::string source = "127.0.0." + std::to_string(10 + a);
                    if (row.kind == NON_READERS) {
                        stalled.push_back(std::make_unique<CStalledClients>(
                            server.m_iPort, source.c_str(), row.each, row.tls,
                            "GET " + script + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + referer + "\r\n", 1024, 0));
                        clients += stalled.back()->Count();
                    } else {
                        chunks.push_back(std::make_unique<CSlowChunks>(server.m_iPort, source.c_str(), row.each));
                        clients += chunks.back()->Count();
                    }
                }
                ASSERT_EQ(clients, size_t(row.addresses * row.each));
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                for (auto& c : chunks)
                    c->More();
                auto asked = std::chrono::steady_clock::now();
                EXPECT_EQ(get("/login.html", "", "127.0.0.3").substr(0, 15), "HTTP/1.1 200 OK");
                EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
                // The pool of connection threads, never a thread a client.
                EXPECT_LE(ProcEntries(server.m_Pid, "task"),
                          threads + HTTP_SERVER::kMaxConnections - HTTP_SERVER::kMaxConnections / 4);
                if (row.kind == NON_READERS) {
                    // Once their requests are served, an address holds no more unread replies than
                    // its share of the writer: the rest are reset, whatever the clients still hold.
                    const int bound = descriptors + row.addresses * HTTP_SERVER::kMaxWriterHeldPerAddress + 8;
                    auto served = std::chrono::steady_clock::now();
                    while (ProcEntries(server.m_Pid, "fd") > bound &&
                           std::chrono::steady_clock::now() - served < std::chrono::seconds(10))
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    EXPECT_LE(ProcEntries(server.m_Pid, "fd"), bound);
                }
            }
            // The clients have gone (those holding unread replies with a reset).
            auto left = std::chrono::steady_clock::now();
            while (ProcEntries(server.m_Pid, "fd") > descriptors + 4 &&
                   std::chrono::steady_clock::now() - left < std::chrono::seconds(5))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_LE(ProcEntries(server.m_Pid, "fd"), descriptors + 4);
            EXPECT_LE(ProcEntries(server.m_Pid, "task"),
                      threads + HTTP_SERVER::kMaxConnections - HTTP_SERVER::kMaxConnections / 4);
            EXPECT_EQ(get("/login.html", "", "127.0.0.10").substr(0, 15), "HTTP/1.1 200 OK");
            EXPECT_TRUE(server.Running());
        }
    });
    RemoveTree(tlsDir);
}

// In a network of its own: clients of more addresses than the reply writer has shares for ask for a
// large file, each address as many times as its share, and never read. Once all are answered and the
// writer holds all it may, a new address's client with a small receive buffer reads the file whole,
// and so does another client behind one of the crowd's addresses.
TEST(HostileClientsIntegration, AFullReplyWriterStillSendsANewReplyWhole)
{
    RunInPrivateNetwork([] {
        ASSERT_TRUE(SetLoopbackMtu(1500));
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        CServerProcess server;
        // No held reply ends by its deadline while the test runs: only giving way ends one.
        setenv("ORBK_TEST_SEND_STALL_MS", "120000", 1);
        bool started = server.Start();
        unsetenv("ORBK_TEST_SEND_STALL_MS");
        ASSERT_TRUE(started) << server.Output();
        const std::string request =
            "GET /js/index.html.js HTTP/1.1\r\nHost: 127.0.0.1\r\nReferer: http://127.0.0.1/login.html\r\n\r\n";
        const std::string whole = Body(Exchange(server.m_iPort, request, "127.0.0.2"));
        ASSERT_GT(whole.size(), 64u * 1024);
        const int descriptors = ProcEntries(server.m_Pid, "fd");

        const int share = HTTP_SERVER::kMaxWriterHeldPerAddress;
        const int addresses = HTTP_SERVER::kMaxWriterHeld / share + 32;
        std::vector<std::unique_ptr<CStalledClients>> crowd;
        for (int a = 1; a <= addresses; ++a) {
            const std::string source = "127.0.1." + std::to_string(a);
            crowd.push_back(std::make_unique<CStalledClients>(server.m_iPort, source.c_str(), share, false, request,
                                                              2048, 0));
            ASSERT_EQ(crowd.back()->Count(), size_t(share)) << source;
        }
        auto answered = [&] {
            int n = 0;
            for (auto& c : crowd)
                n += c->Answered();
            return n;
        };
        auto start = std::chrono::steady_clock::now();
        while (answered() < addresses * share && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(answered(), addresses * share);
        EXPECT_GE(ProcEntries(server.m_Pid, "fd"), descriptors + HTTP_SERVER::kMaxWriterHeld);

        for (const char* source : {"127.0.0.200", "127.0.1.1"}) {
            // A slow link's buffer: the reply does not fit the socket at once.
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int buffer = 4096;
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
            sockaddr_in from{}, to{};
            from.sin_family = to.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            to.sin_port = htons(uint16_t(server.m_iPort));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
            ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
            send(s, request.data(), request.size(), MSG_NOSIGNAL);
            std::string reply = ReadAll(s, 20000);
            close(s);
            EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << source;
            EXPECT_EQ(Body(reply).size(), whole.size()) << source;
            EXPECT_TRUE(Body(reply) == whole) << source;
        }
        // The writer still holds no more than it may.
        EXPECT_LE(ProcEntries(server.m_Pid, "fd"), descriptors + HTTP_SERVER::kMaxWriterHeld + 8);
        EXPECT_TRUE(server.Running());
    });
}

// Requests the queue has no room for are answered 503, and their connections stay in the loops' room
// while the answer closes: clients that keep them open hold no more of the server's descriptors than
// the room has places, beside the requests served and queued.
TEST(HostileClientsIntegration, RequestsTheQueueRefusesStayInTheRoom)
{
    CServerProcess server;
    // The storage page's tool waits for a word from the test: the page data waits on it.
    const std::string tools = server.m_Dir + "/tools", started = server.m_Dir + "/started", go = server.m_Dir + "/go";
    ASSERT_EQ(mkdir(tools.c_str(), 0700), 0);
    std::ofstream(tools + "/lvm") << "#!/bin/sh\ntouch '" + started + "'\nwhile [ ! -e '" + go +
                                         "' ]; do sleep 0.05; done\n";
    ASSERT_EQ(chmod((tools + "/lvm").c_str(), 0700), 0);
    const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (tools + ":" + path).c_str(), 1);
    bool running = server.Start();
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(running) << server.Output();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    const std::string cookie = "Cookie: " + Cookie(server.Post("login", "id=admin&pass=secret")) + "\r\n";
    std::thread page([&] { server.Get("/index.html", cookie); });
    auto waited = std::chrono::steady_clock::now();
    while (access(started.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() - waited < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(access(started.c_str(), F_OK), 0) << server.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int descriptors = ProcEntries(server.m_Pid, "fd");

    // The address's share of threads waits on the page data, its queue fills, and the rest is refused.
    const std::string request = "GET /js/dynamic.js HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie +
                                "Referer: http://127.0.0.1/index.html\r\n\r\n";
    const int bound = descriptors + HTTP_SERVER::kMaxPendingHeads + HTTP_SERVER::kMaxQueuedPerAddress +
                      HTTP_SERVER::kAddressShare + 64;
    std::atomic<bool> flooding{true};
    std::atomic<int> most{0};
    std::thread watch([&] {
        while (flooding)
            most = std::max(most.load(), ProcEntries(server.m_Pid, "fd"));
    });
    std::vector<int> held;
    for (int i = 0; i < HTTP_SERVER::kMaxPendingHeads + 3000; ++i) {
        int s = Connect(server.m_iPort);
        if (s < 0)
            continue;
        send(s, request.data(), request.size(), MSG_NOSIGNAL);
        held.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    flooding = false;
    watch.join();
    int busy = 0;
    for (size_t i = held.size() - 100; i < held.size(); ++i) {
        // The whole answer is there, and the server has shut its side.
        std::string reply = ReadAll(held[i], 2000);
        busy += reply.substr(0, 12) == "HTTP/1.1 503" && DatedNow(reply);
    }
    EXPECT_EQ(busy, 100) << "the last requests were refused, with their date";
    EXPECT_LE(most.load(), bound) << "descriptors at most, from " << descriptors;

    std::ofstream(go) << "";
    page.join();
    for (int s : held)
        close(s);
    EXPECT_EQ(server.Get("/login.html").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_TRUE(server.Running());
}

// A burst of wrong logins from many addresses runs a few password hashes at a time, each address
// one, and answers the rest at once with a wait: a logged-in user at another address is answered
// within seconds, and the threads and descriptors of the burst come back.
TEST(HostileClientsIntegration, WrongLoginsFromManyAddressesLeaveRoomForOthers)
{
    RunInPrivateNetwork([] {
        CServerProcess server;
        mkdir((server.m_Dir + "/log").c_str(), 0700);
        ASSERT_TRUE(server.Start()) << server.Output();
        const char* user = "127.0.0.200";
        const std::string cookie = Cookie(server.Post("login", "id=admin&pass=secret", "", user));
        ASSERT_NE(cookie, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int threads = ProcEntries(server.m_Pid, "task"), descriptors = ProcEntries(server.m_Pid, "fd");

        const int addresses = 16, each = 25;
        std::vector<int> guesses;
        for (int a = 1; a <= addresses; ++a) {
            const std::string source = "127.0.1." + std::to_string(a);
            for (int i = 0; i < each; ++i) {
                int s = Connect(server.m_iPort, source.c_str());
                ASSERT_GE(s, 0);
                const std::string body = "id=admin&pass=guess" + std::to_string(i);
                const std::string request = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body;
                send(s, request.data(), request.size(), MSG_NOSIGNAL);
                guesses.push_back(s);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(server.Get("/index.html", "Cookie: " + cookie + "\r\n", user).substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));

        int refused = 0;
        for (int s : guesses) {
            refused += Body(ReadAll(s, 30000)).substr(0, 4) == "[86,";
            close(s);
        }
        EXPECT_EQ(refused, addresses * each);
        // Each address had its free tries at most: every other guess was never hashed.
        std::string log = LogText(server.m_Dir);
        const std::string record = "Login failed for";
        int hashed = 0;
        for (size_t at = log.find(record); at != std::string::npos; at = log.find(record, at + 1))
            ++hashed;
        EXPECT_GT(hashed, 0);
        EXPECT_LE(hashed, addresses * int(kLoginFreeFailures)) << "wrong logins that were hashed";

        // The pool of connection threads may have grown to its bound, never past it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LE(ProcEntries(server.m_Pid, "task"), threads + HTTP_SERVER::kMaxConnections);
        EXPECT_LE(ProcEntries(server.m_Pid, "fd"), descriptors + 4);
        EXPECT_EQ(server.Get("/index.html", "Cookie: " + cookie + "\r\n", user).substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_TRUE(server.Running());
    });
}

// In a network of its own: clients of many addresses (or a few, for the body budget) fill the room
// and connect again whenever they are closed. Another address is still answered within 3 s, each
// time it asks: the address holding most gives way.
TEST(HostileClientsIntegration, AFullRoomLetsANewAddressIn)
{
    std::string tlsDir;
    const std::string tlsConfig = MakeTlsConfig(tlsDir);
    ASSERT_FALSE(tlsConfig.empty());
    RunInPrivateNetwork([&tlsConfig] {
        ASSERT_TRUE(SetLoopbackMtu(1500));
        // A TLS client the server closes on may write after the close: that must not end the test.
        signal(SIGPIPE, SIG_IGN);
        // The clients hold thousands of descriptors.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        const struct {
            const char* name;
            CRoomFillers::KIND kind;
            int addresses;
            int each;
        } rows[] = {
            {"TLS, 32 addresses x 200 sending nothing", CRoomFillers::SILENT, 32, 200},
            {"TLS, 32 addresses x 200 sending part of a hello", CRoomFillers::PARTIAL_HELLO, 32, 200},
            {"32 addresses x 150 slow heads", CRoomFillers::SLOW_HEAD, 32, 150},
            {"4 addresses x 20 slow 1 MiB bodies", CRoomFillers::SLOW_BODY, 4, 20},
        };
        const char* newcomer = "127.0.0.200";
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const bool tls = row.kind == CRoomFillers::SILENT || row.kind == CRoomFillers::PARTIAL_HELLO;
            CServerProcess server(tls ? tlsConfig : "");
            // Silent clients are held past the room's filling, however slowly a busy machine accepts
            // them: the room, not the handshake deadline, is what gives way here.
            if (tls)
                setenv("ORBK_TEST_HANDSHAKE_MS", "120000", 1);
            const bool started = server.Start();
            unsetenv("ORBK_TEST_HANDSHAKE_MS");
            ASSERT_TRUE(started) << server.Output();
            const int descriptors = ProcEntries(server.m_Pid, "fd");
            CRoomFillers fillers(server.m_iPort, row.kind, row.addresses, row.each);
            // Full: every place the loops have is taken, or (bodies) the budget has answered 503.
            auto filling = std::chrono::steady_clock::now();
            auto full = [&] {
                return row.kind == CRoomFillers::SLOW_BODY
                           ? fillers.Busy() > 0
                           : ProcEntries(server.m_Pid, "fd") >= descriptors + HTTP_SERVER::kMaxPendingHeads;
            };
            // Once seen full is enough: places given way are taken again a moment later, so a second
            // look can fall just short.
            bool wasFull = false;
            while (!(wasFull = full()) && std::chrono::steady_clock::now() - filling < std::chrono::seconds(30))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(wasFull) << ProcEntries(server.m_Pid, "fd") << " descriptors";
            for (int probe = 0; probe < 10; ++probe) {
                auto asked = std::chrono::steady_clock::now();
                std::string reply;
                if (tls)
                    reply = TlsExchange(server.m_iPort, "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0, 0,
                                        nullptr, newcomer);
                else if (row.kind == CRoomFillers::SLOW_HEAD)
                    reply = server.Get("/login.html", "", newcomer);
                else
                    reply = server.Post("_22", std::string(900 * 1024, 'y'), "", newcomer);
                EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << probe;
                EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3)) << probe;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            EXPECT_TRUE(server.Running());
        }
    });
    RemoveTree(tlsDir);
}
