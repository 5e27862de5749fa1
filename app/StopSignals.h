#pragma once
// SIGTERM, SIGINT and SIGHUP turned into a request to stop. The signals are blocked in every thread
// and taken by a thread of its own, so a statement in flight is never interrupted by one: it
// finishes, and the engine stops before its next row. On Windows the same request comes from
// Ctrl+C, Ctrl+Break, closing the console, logging off or shutting down, and from the service
// manager's stop (Deliver). One implementation per system: app/posix, app/win.

#include <atomic>
#include <functional>
#include <thread>

class StopSignals final {
public:
    // Blocks the signals in this thread and every thread it starts from now on: make it before
    // any other thread exists.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // From now on each signal calls `onSignal`, on the watcher's own thread.
    void Watch(std::function<void()> onSignal);
    // Stops watching and waits for the watcher: after this `onSignal` is never called again, so
    // what it refers to may go.
    void Stop();

    // Requests a stop as a signal would (SIGTERM on POSIX); from any thread. The Windows
    // service's stop control comes in here.
    static void Deliver();

private:
    std::atomic<bool> quit_{false};
    std::thread watcher_;
};
