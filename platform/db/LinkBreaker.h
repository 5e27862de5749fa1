#pragma once
// Ends statements that a stop request would otherwise wait on for ever (a frozen server, a link
// that drops packets): once armed, it gives the links a grace period to finish what they sent,
// then abandons every link found waiting for an answer. Arm is safe from any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class TmySQLDatabase;

class LinkBreaker final {
public:
    // The connections must outlive the breaker.
    LinkBreaker(std::vector<TmySQLDatabase*> links, std::chrono::milliseconds grace);
    ~LinkBreaker();
    LinkBreaker(const LinkBreaker&) = delete;
    LinkBreaker& operator=(const LinkBreaker&) = delete;

    // Starts the grace period (once; later calls change nothing) and returns at once.
    void Arm();

private:
    std::vector<TmySQLDatabase*> links_;
    std::chrono::milliseconds grace_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool armed_ = false;
    bool quit_ = false;
    std::thread watcher_;
};
