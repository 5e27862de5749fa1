#pragma once
// A timer of the test's own, firing every 20 ms while the event loop turns: how long the loop
// was held at most shows whether the window kept turning.

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

class Heartbeat {
public:
    Heartbeat() {
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { beats_.push_back(std::chrono::steady_clock::now()); });
        timer_.start(20);
    }
    void Stop() { timer_.stop(); }
    std::size_t Beats() const { return beats_.size(); }
    std::chrono::steady_clock::duration LongestGap() const {
        auto longest = std::chrono::steady_clock::duration::zero();
        for (std::size_t i = 1; i < beats_.size(); ++i)
            longest = std::max(longest, beats_[i] - beats_[i - 1]);
        return longest;
    }

private:
    QTimer timer_;
    std::vector<std::chrono::steady_clock::time_point> beats_;
};
