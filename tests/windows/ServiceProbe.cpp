// The program's service host, stop path and service setup without the rest of it (which needs
// Qt), to try a service manager: --install-service and --remove-service as importador's, under
// the name importador-probe; as the service, writes "running", reports an error as a failed
// run does (the event log), waits for a stop request, writes "stopped", exits 0.

#include "app/ServiceHost.h"
#include "app/ServiceSetup.h"
#include "app/StopSignals.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
    ServiceSetup::Options setup;
    setup.name = "importador-probe";
    const std::string arg = argc > 1 ? argv[1] : "";
    if (arg == "--install-service") {
        setup.account = argc > 2 ? argv[2] : "";
        return ServiceSetup::Install(setup, stdin, stdout, stderr);
    }
    if (arg == "--remove-service")
        return ServiceSetup::Remove(setup, stdout, stderr);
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
        if (out.errorEvent) {
            out.errorEvent("importador-service-probe: an error as a failed run reports it");
            std::fputs("error reported to the event log\n", out.out);
        }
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
