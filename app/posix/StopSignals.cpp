/*
 * Blocks the stop signals and collects them in a watcher thread, so the callback runs as ordinary
 * code and not inside a signal handler. Construct the object before other threads start: they
 * inherit the mask, and a thread without it could still be ended by a signal.
 */
#include "app/StopSignals.h"

#include <csignal>
#include <ctime>
#include <unistd.h>

namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // A closed terminal or ssh session: stop as cleanly as for SIGTERM.
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

StopSignals::StopSignals() {
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() {
    Stop();
}

void StopSignals::Stop() {
    quit_ = true;
    if (watcher_.joinable())
        watcher_.join();
}

void StopSignals::Watch(std::function<void()> onSignal) {
    watcher_ = std::thread([this, onSignal = std::move(onSignal)] {
        const sigset_t set = stopSet();
        // 100 ms, the longest an idle watcher takes to notice quit_, and so about the longest Stop
        // waits in join.
        const timespec tick{0, 100 * 1000 * 1000};
        while (!quit_) {
            if (sigtimedwait(&set, nullptr, &tick) > 0)
                onSignal();
        }
    });
}

void StopSignals::Deliver() {
    ::kill(::getpid(), SIGTERM);
}
