#pragma once
// A TCP proxy in front of a server that adds a fixed round trip: every byte waits half of it
// on the way to the server and half on the way back, as on a slow network. For benchmarks.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class DelayProxy final {
public:
    // Listens on a free loopback port and forwards to 127.0.0.1:`targetPort`.
    DelayProxy(unsigned targetPort, std::chrono::microseconds roundTrip);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    unsigned Port() const { return port_; }

private:
    void acceptLoop();
    void pump(int client, int server);

    unsigned targetPort_;
    std::chrono::microseconds halfTrip_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
};
