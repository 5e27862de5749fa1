#pragma once
// A server that stops answering once the login came over TLS: it greets as MySQL 8.0 offering
// TLS, takes the client's request for TLS, does the TLS handshake with a certificate of
// TestCertificates, reads the login packet inside TLS and then says nothing more, the link left
// open. It lets go of a link only when the client ends it, when it is destroyed, or after
// `holdFor`, so that a client that would wait for ever fails its test instead of hanging it.
// Loopback; one connection at a time, on its own thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

struct ssl_ctx_st; // OpenSSL's SSL_CTX

class StalledTlsLoginServer final {
public:
    // `certDir` and `name`: the certificate "<certDir>/<name>.pem" and its key "<name>.key".
    // Throws std::runtime_error when it cannot listen or load them.
    StalledTlsLoginServer(const std::string& certDir, const std::string& name,
                          std::chrono::seconds holdFor);
    ~StalledTlsLoginServer();
    StalledTlsLoginServer(const StalledTlsLoginServer&) = delete;
    StalledTlsLoginServer& operator=(const StalledTlsLoginServer&) = delete;

    unsigned Port() const { return port_; }
    // How many logins arrived inside TLS and were left unanswered.
    int LoginsHeld() const { return held_; }

private:
    struct ContextFree {
        void operator()(ssl_ctx_st* c) const;
    };
    class Socket {
    public:
        explicit Socket(int fd) : fd_(fd) {}
        ~Socket();
        Socket(const Socket&) = delete;
        Socket& operator=(const Socket&) = delete;
        int Fd() const { return fd_; }

    private:
        int fd_;
    };

    void serve();
    void session(int fd);
    bool stopping() const { return stop_.load(); }

    std::unique_ptr<ssl_ctx_st, ContextFree> context_;
    std::chrono::seconds holdFor_;
    Socket listener_;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> held_{0};
    std::thread thread_;
};
