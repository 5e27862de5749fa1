#pragma once
// A small stand-in for a MySQL 8 server's login, where no real server here can show it (MariaDB
// has no caching_sha2_password or sha256_password): it greets as MySQL 8.0.36 naming a method,
// checks the client's answer for one account the way MySQL does, and then answers every query
// with an empty two-column result. It records every byte the clients sent, so a test can show
// that a password never went out. Loopback, no TLS; one connection at a time, on its own thread.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class FakeMySqlServer final {
public:
    enum class Method { NativePassword, CachingSha2, Sha256Password };
    struct Account {
        Method method = Method::CachingSha2;
        std::string password;
        // caching_sha2_password: whether the server has the account cached (since it started),
        // so that a proof of the password is enough; else it asks for the password itself.
        bool cached = true;
    };

    // `greets` is the method the greeting names (MySQL 8's default is caching_sha2_password,
    // whatever the account's own).
    FakeMySqlServer(Method greets, Account account);
    ~FakeMySqlServer();
    FakeMySqlServer(const FakeMySqlServer&) = delete;
    FakeMySqlServer& operator=(const FakeMySqlServer&) = delete;

    unsigned Port() const { return port_; }
    // Everything clients sent so far, and how many logged in.
    std::string Received() const;
    int Logins() const { return logins_; }

private:
    void serve();
    void session(int fd);

    Method greets_;
    Account account_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> logins_{0};
    mutable std::mutex lock_;
    std::string received_;
    std::thread thread_;
};
