#pragma once
// A TCP proxy in front of a MySQL/MariaDB server that adds a fixed round trip: every byte waits
// half of it on the way to the server and half on the way back, as on a slow network. It counts
// the round trips it carries: each time a client speaks again after its server has. It may also
// make the server greet as another kind of server (MySqlGreeting), changing nothing else, and
// stall: stop carrying bytes either way while holding every connection open. For tests and
// benchmarks.

#include "MySqlGreeting.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

class DelayProxy final {
public:
    // Listens on a free loopback port (or on `listenAddress`:`listenPort`, such as a fixed port
    // on another loopback address) and forwards to 127.0.0.1:`targetPort`.
    DelayProxy(unsigned targetPort, std::chrono::microseconds roundTrip,
               MySqlGreeting::Server greeting = MySqlGreeting::Server::MariaDb,
               const char* listenAddress = "127.0.0.1", unsigned listenPort = 0);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    unsigned Port() const { return port_; }
    // Round trips so far, over every connection: requests that waited for an answer (a request
    // that gets none, such as closing a statement, counts with the next one).
    std::uint64_t RoundTrips() const { return roundTrips_; }
    // From now on every byte waits half of `roundTrip` each way (a network that got quicker or
    // slower), on open connections and new ones alike.
    void SetRoundTrip(std::chrono::microseconds roundTrip) { halfTripUs_ = roundTrip.count() / 2; }
    // From now on nothing more is carried, on open connections and new ones alike: a peer that
    // has stopped answering (a stalled network) with the connection still up.
    void Stall() { stalled_ = true; }

private:
    void acceptLoop();
    void pump(int client, int server);

    unsigned targetPort_;
    std::atomic<std::int64_t> halfTripUs_;
    MySqlGreeting::Server greeting_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<std::uint64_t> roundTrips_{0};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
};
