#pragma once
// A stop that comes while a test waits in a call that may stall: the links' LinkBreaker, armed
// on a thread of its own once `due` says so, as a front end arms it at SIGTERM. The thread ends
// with the object; Join() waits for it before a test reads when the stop came.

#include "platform/db/LinkBreaker.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

class DelayedStop final {
public:
    using Clock = std::chrono::steady_clock;

    // `due` is asked every 50 ms, for 10 s at the most; a stop that is not `wanted` never comes.
    DelayedStop(std::vector<TmySQLDatabase*> links, bool wanted, std::function<bool()> due)
        : breaker_(std::move(links), std::chrono::milliseconds(300)) {
        if (!wanted)
            return;
        thread_ = std::thread([this, due = std::move(due)] {
            for (int i = 0; i < 200 && !due(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stoppedAt_ = Clock::now();
            breaker_.Arm();
        });
    }
    ~DelayedStop() { Join(); }
    DelayedStop(const DelayedStop&) = delete;
    DelayedStop& operator=(const DelayedStop&) = delete;

    // The usual test's stop: 0.7 s after the call began.
    static std::function<bool()> After(std::chrono::milliseconds delay) {
        return [until = Clock::now() + delay] { return Clock::now() >= until; };
    }

    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    // When the breaker was armed (after Join; the epoch when no stop came).
    Clock::time_point StoppedAt() const { return stoppedAt_; }

private:
    LinkBreaker breaker_;
    Clock::time_point stoppedAt_{};
    std::thread thread_;
};
