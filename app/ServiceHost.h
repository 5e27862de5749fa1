#pragma once
// Where --service runs: on POSIX in the process as started (systemd); on Windows under the
// Service Control Manager when it started the process (its stop control is the SIGTERM path,
// the lines go to %ProgramData%\importador\importador.log), else in the console.
// One implementation per system: app/posix, app/win.

#include "app/Output.h"

#include <functional>

namespace ServiceHost {

// Runs `service` with `console` as its output, or with the service's log file under the
// Service Control Manager; returns its exit status.
int Run(const FrontEnds::Output& console,
        const std::function<int(const FrontEnds::Output&)>& service);

} // namespace ServiceHost
