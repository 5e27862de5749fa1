#pragma once
// The three ways to run importador, each a thin front end over one ImportRunner that differs
// only in its listeners (where log lines, progress and errors go) and in what starts a run: the
// window (boxes), --once and --service (standard output and standard error). A fourth front end
// builds an ImportRunner, adds its own RunListener and decides what starts a run.

#include "app/Output.h"
#include "runner/ImportRunner.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

class Config;
class ErrorReporter;
class SetupDialog;
class TForm1;

namespace FrontEnds {

// Exit statuses of --once and --service.
// kBusy: --once found another run holding the staging server and started nothing.
enum Status { kCompleted = 0, kFailed = 1, kConfiguration = 2, kBusy = 3 };

// The window's program: the runner and the window that draws it (the window goes first).
struct Window {
    std::unique_ptr<ImportRunner> runner;
    std::unique_ptr<TForm1> form;
};

// The window's configuration: the file at `path`, or, where there is no file at all, what the
// setup dialog wrote there (`shown` gets the dialog as it opens). Cancelled, the missing file.
Config FirstStart(const std::string& path, const std::function<void(SetupDialog&)>& shown = {});

// The window as the program starts it: the configuration's start-up check (its error in a box),
// the runner, then the window, whose creation connects the staging server.
Window StartWindow(const Config& config, ErrorReporter& reporter);

// One run now; returns 0 when it logged its totals, 1 when it ended with an error or was
// stopped or its log lines could not be written, 2 for a configuration error, 3 when another
// run held the staging server. SIGTERM/SIGINT/SIGHUP stop it before its next row.
int Once(ImportRunner::Options options, const Output& output);
// Runs on the schedule until SIGTERM/SIGINT/SIGHUP: 0 when no run was in progress then or the run
// in progress completed, 1 when it was stopped before completing; 2 for a configuration error.
// A failed run never stops it.
int Service(ImportRunner::Options options, const Output& output);

// The program: parses the command line and runs the window, --once, --service or --check.
int Main(int argc, char** argv);
// True when standard error is the stream systemd's JOURNAL_STREAM names (never on Windows).
bool JournalIsStderr();
// Opens /dev/null on any of descriptors 0-2 that is closed (nothing to do on Windows).
void OpenStandardStreams();
// A reader of the log that went away (a closed pipe) must not end a run between an insert and
// its line: writes then fail quietly instead (SIGPIPE ignored; Windows raises no signal).
void IgnoreBrokenPipes();

} // namespace FrontEnds
