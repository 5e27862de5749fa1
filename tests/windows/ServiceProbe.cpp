// The program's service host and stop path without the rest of it (which needs Qt), to try a
// service manager: writes "running", waits for a stop request, writes "stopped", exits 0.

#include "app/ServiceHost.h"
#include "app/StopSignals.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

int main() {
    return ServiceHost::Run(FrontEnds::Output{}, [](const FrontEnds::Output& out) {
        StopSignals signals;
        std::mutex lock;
        std::condition_variable changed;
        bool stop = false;
        signals.Watch([&] {
            {
                const std::lock_guard<std::mutex> hold(lock);
                stop = true;
            }
            changed.notify_all();
        });
        std::fputs("running\n", out.out);
        std::fflush(out.out);
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return stop; });
        }
        signals.Stop();
        std::fputs("stopped\n", out.out);
        std::fflush(out.out);
        return 0;
    });
}
