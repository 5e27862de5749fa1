// Stop requests: a request that comes before anyone watches is kept for the watcher, one that
// comes while watching reaches it on a thread of its own, none reaches it after Stop. On Windows
// a console's Ctrl+Break is such a request. Runs on Linux and, under wine, as a Windows program.

#include "app/StopSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool WaitFor(const std::atomic<int>& calls, int n) {
    for (int i = 0; i < 300 && calls.load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return calls.load() >= n;
}

TEST(StopSignals, RequestsReachTheWatcherOnlyWhileItWatches) {
    StopSignals signals;
    std::atomic<int> calls{0};
    StopSignals::Deliver(); // before anyone watches: kept
    signals.Watch([&calls] { ++calls; });
    EXPECT_TRUE(WaitFor(calls, 1)) << "a request made before Watch was lost";
    StopSignals::Deliver();
    EXPECT_TRUE(WaitFor(calls, 2));
    signals.Stop();
    const int seen = calls.load();
    StopSignals::Deliver();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(calls.load(), seen) << "a request reached the watcher after Stop";
}

#ifdef _WIN32
TEST(StopSignals, ConsoleBreakIsARequest) {
    if (!::GetConsoleWindow() && !::AllocConsole())
        GTEST_SKIP() << "no console to send Ctrl+Break to";
    StopSignals signals;
    std::atomic<int> calls{0};
    signals.Watch([&calls] { ++calls; });
    // Ctrl+Break reaches every process of the console; Ctrl+C may be turned off for it.
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0));
    EXPECT_TRUE(WaitFor(calls, 1)) << "Ctrl+Break did not reach the watcher";
    signals.Stop();
}
#endif

} // namespace
