// A small HTTPS server on 127.0.0.1 for the update-client tests: each connection on a thread of
// its own (so the client's parallel probes all get their handshake), one request each, answered
// with what the test's handler returns, then closed. Requests are kept for the test to look at.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orbktest {

// The constructor sets everything up and starts the accept thread last. The destructor stops that
// thread, then joins every connection thread before freeing the context the connections use.
class CFakeHttpsServer {
public:
    typedef std::function<std::string(const std::string& request)> Handler;
    // In a reply: the parts before and after go out 1.5 seconds apart.
    static constexpr const char* kPause = "\x01pause\x01";

    // Versions as TLS1_2_VERSION, TLS1_3_VERSION; 0 leaves the library's bound.
    CFakeHttpsServer(const std::string& cert, const std::string& key, int minVersion, int maxVersion, Handler handler)
        : m_Handler(std::move(handler))
    {
        signal(SIGPIPE, SIG_IGN);  // a client that leaves before the whole reply
        m_pContext = SSL_CTX_new(TLS_server_method());
        if (minVersion)
            SSL_CTX_set_min_proto_version(m_pContext, minVersion);
        if (maxVersion)
            SSL_CTX_set_max_proto_version(m_pContext, maxVersion);
        // Ready stays false if the certificate chain or the PEM key cannot be loaded. Failures
        // after this point do not make it true again.
        m_bReady = SSL_CTX_use_certificate_chain_file(m_pContext, cert.c_str()) == 1 &&
                   SSL_CTX_use_PrivateKey_file(m_pContext, key.c_str(), SSL_FILETYPE_PEM) == 1;
        m_iListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_iListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // sin_port is left at 0, so bind lets the kernel choose a free port, which getsockname
        // reads back for Port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bReady = m_bReady && bind(m_iListener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
                   listen(m_iListener, 16) == 0;
        socklen_t n = sizeof(a);
        getsockname(m_iListener, reinterpret_cast<sockaddr*>(&a), &n);
        m_iPort = ntohs(a.sin_port);
        m_Accept = std::thread([this] { AcceptLoop(); });
    }
    ~CFakeHttpsServer()
    {
        // The accept thread is joined first, so m_Connections stops growing before it is walked.
        // Each connection thread ends within its own timeouts or once it sees the stop flag.
        m_bStop = true;
        m_Accept.join();
        for (std::thread& t : m_Connections)
            t.join();
        close(m_iListener);
        SSL_CTX_free(m_pContext);
    }
    CFakeHttpsServer(const CFakeHttpsServer&) = delete;
    CFakeHttpsServer& operator=(const CFakeHttpsServer&) = delete;

    bool Ready() const { return m_bReady; }
    int Port() const { return m_iPort; }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Requests;
    }
    // Counts completed TLS handshakes, including those whose request later failed to arrive.
    int Handshakes() const { return m_iHandshakes; }

private:
    void AcceptLoop()
    {
        while (!m_bStop) {
            pollfd p{m_iListener, POLLIN, 0};
            // The 20 ms poll makes the loop check the stop flag at least that often, instead of
            // blocking in accept.
            if (poll(&p, 1, 20) <= 0)
                continue;
            int s = accept4(m_iListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (s >= 0)
                m_Connections.emplace_back([this, s] { Serve(s); });
        }
    }
    // Head and Content-Length body, within the stop flag and a few seconds.
    bool ReadRequest(SSL* ssl, int s, std::string& request)
    {
        // waited only grows on idle 20 ms polls, so about 5 s without data ends the read. Data
        // that keeps arriving does not count toward that limit.
        for (int waited = 0; waited < 5000 && !m_bStop;) {
            size_t head = request.find("\r\n\r\n");
            if (head != std::string::npos) {
                size_t at = request.find("Content-Length:");
                // The length is only taken from a header that comes before the blank line; 15 is
                // the length of "Content-Length:". With no header the body is taken as empty.
                size_t length = at != std::string::npos && at < head ? std::stoul(request.substr(at + 15)) : 0;
                if (request.size() >= head + 4 + length)
                    return true;
            }
            // Decrypted bytes may already be held inside the SSL object while the socket has
            // nothing new, and poll would not see them. Polling only when nothing is pending
            // avoids waiting on data that is already there.
            if (SSL_pending(ssl) <= 0) {
                pollfd p{s, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) {
                    waited += 20;
                    continue;
                }
            }
            char buffer[4096];
            int n = SSL_read(ssl, buffer, sizeof(buffer));
            if (n <= 0)
                return false;
            request.append(buffer, size_t(n));
        }
        return false;
    }
    void Serve(int s)
    {
        SSL* ssl = SSL_new(m_pContext);
        SSL_set_fd(ssl, s);
        // The 5-second receive timeout also bounds SSL_accept, so a client that connects and never
        // does the handshake cannot hold this thread.
        timeval tv{5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        if (SSL_accept(ssl) == 1) {
            ++m_iHandshakes;
            std::string request;
            if (ReadRequest(ssl, s, request)) {
                {
                    std::lock_guard<std::mutex> lock(m_Lock);
                    m_Requests.push_back(request);
                }
                std::string reply = m_Handler(request);
                // Each kPause marker splits the reply: the text before it is written, then 1.5 s
                // pass, then writing goes on after the marker. A reply without the marker is
                // written in one go.
                for (size_t at = 0;;) {
                    size_t pause = reply.find(kPause, at);
                    std::string part = reply.substr(at, pause == std::string::npos ? std::string::npos : pause - at);
                    SSL_write(ssl, part.data(), int(part.size()));
                    if (pause == std::string::npos)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    at = pause + strlen(kPause);
                }
                SSL_shutdown(ssl);
            }
        }
        // Clears this thread's OpenSSL error queue, so errors from a failed handshake or read do
        // not carry over into later calls on this thread.
        ERR_clear_error();
        SSL_free(ssl);
        close(s);
    }

    Handler m_Handler;
    SSL_CTX* m_pContext = nullptr;
    int m_iListener = -1;
    int m_iPort = 0;
    bool m_bReady = false;
    std::atomic<bool> m_bStop{false};
    // Atomic because each connection thread adds to it while the test reads it.
    std::atomic<int> m_iHandshakes{0};
    std::thread m_Accept;
    std::vector<std::thread> m_Connections;  // touched by the accept thread, joined after it
    // Guards m_Requests. Requests returns a copy, so the caller can read it while connections
    // still append.
    std::mutex m_Lock;
    std::vector<std::string> m_Requests;
};

}  // namespace orbktest
