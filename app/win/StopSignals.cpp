#include "app/StopSignals.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <windows.h>

namespace {

// The console handler runs on a thread the system starts for each event; it reaches the one
// StopSignals of the process through here.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> onSignal; // set while watching
    bool pending = false;           // an event came before Watch
    bool stopped = false;           // Stop was called: the program has done its part
    int calling = 0;                // onSignal calls in progress
};

Shared& shared() {
    static Shared s;
    return s;
}

void deliver() {
    Shared& s = shared();
    std::function<void()> call;
    {
        const std::lock_guard<std::mutex> lock(s.lock);
        if (!s.onSignal) {
            s.pending = true;
            return;
        }
        call = s.onSignal;
        ++s.calling;
    }
    call();
    {
        const std::lock_guard<std::mutex> lock(s.lock);
        --s.calling;
    }
    s.changed.notify_all();
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    deliver();
    // Closing the console, logging off or shutting down ends the process once this returns:
    // wait for the program to close its connections (the system allows about 5 s).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Shared& s = shared();
        std::unique_lock<std::mutex> lock(s.lock);
        s.changed.wait_for(lock, std::chrono::seconds(4), [&s] { return s.stopped; });
    }
    return TRUE; // handled: no default handler ends the process at once
}

} // namespace

StopSignals::StopSignals() {
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
    Stop();
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

void StopSignals::Stop() {
    Shared& s = shared();
    {
        // After this `onSignal` is never called again: wait for a call in progress.
        std::unique_lock<std::mutex> lock(s.lock);
        s.onSignal = nullptr;
        s.changed.wait(lock, [&s] { return s.calling == 0; });
        s.stopped = true;
    }
    s.changed.notify_all();
    quit_ = true;
}

void StopSignals::Watch(std::function<void()> onSignal) {
    Shared& s = shared();
    bool pending;
    {
        const std::lock_guard<std::mutex> lock(s.lock);
        s.onSignal = std::move(onSignal);
        s.stopped = false;
        pending = s.pending;
        s.pending = false;
    }
    if (pending)
        deliver();
}

void StopSignals::Deliver() {
    deliver();
}
