#pragma once
// A delaying proxy in front of the catalogue for the benchmark: in this process (DelayProxy),
// or in a process of its own (bench_proxy), so that its threads do not share this one's heap
// and scheduling with the window and the run it delays.

#include "DelayProxy.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <sys/types.h>

class BenchProxy final {
public:
    BenchProxy(bool ownProcess, unsigned targetPort, std::chrono::microseconds roundTrip,
               MySqlGreeting::Server greeting = MySqlGreeting::Server::MariaDb,
               const char* listenAddress = "127.0.0.1", unsigned listenPort = 0);
    ~BenchProxy();
    BenchProxy(const BenchProxy&) = delete;
    BenchProxy& operator=(const BenchProxy&) = delete;

    unsigned Port() const { return port_; }
    // As DelayProxy::RoundTrips.
    std::uint64_t RoundTrips() const;

private:
    std::unique_ptr<DelayProxy> inProcess_;
    pid_t pid_ = -1;
    int ask_ = -1;    // the process's standard input
    int answer_ = -1; // its standard output
    unsigned port_ = 0;
};
