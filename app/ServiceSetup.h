#pragma once
// --install-service and --remove-service: the service made or removed in one command. On
// Windows through the Service Control Manager (and the Application event log's source
// importador); elsewhere they only say how the package's systemd unit is enabled.
// One implementation per system: app/posix, app/win.

#include <cstdio>
#include <string>

namespace ServiceSetup {

struct Options {
    std::string name = "importador"; // the service's and the event source's name
    std::string program;             // empty: importador.exe beside this program
    std::string account;             // empty: asked for
};

// Exit statuses as the other options: 0 done, 1 failed (said on `err`), 2 usage.
int Install(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err);
// Stops the service first, then removes it and its event source.
int Remove(const Options& options, std::FILE* out, std::FILE* err);

} // namespace ServiceSetup
