#pragma once
// The three ways to run importador, each a thin front end over one ImportRunner that differs
// only in where log lines and errors go: the window (boxes), --once and --service (standard
// output and standard error). A fourth front end builds an ImportRunner with its own run view
// and error sink and decides what starts a run.

#include "runner/ImportRunner.h"

#include <cstdio>
#include <memory>

class Config;
class ErrorReporter;
class TForm1;

namespace FrontEnds {

// Where a front end without a window writes.
struct Output {
    std::FILE* out = stdout; // log lines, UTF-8, one per line, as they happen
    std::FILE* err = stderr; // errors, as the error box would show them
    bool journal = false;    // stderr is the systemd journal: mark error lines as errors
};

// Exit statuses of --once and --service.
// kBusy: --once found another run holding the staging server and started nothing.
enum Status { kCompleted = 0, kFailed = 1, kConfiguration = 2, kBusy = 3 };

// The window as the program starts it: the configuration's start-up check (its error in a box),
// then the window, whose creation connects the staging server.
std::unique_ptr<TForm1> StartWindow(const Config& config, ErrorReporter& reporter);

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
// True when standard error is the stream systemd's JOURNAL_STREAM names.
bool JournalIsStderr();
// Opens /dev/null on any of descriptors 0-2 that is closed.
void OpenStandardStreams();

} // namespace FrontEnds
