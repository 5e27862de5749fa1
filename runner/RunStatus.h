#pragma once
// What a status display can read of the runner: whether a run is going on, and how the last
// one ended.

#include "runner/ErrorText.h"

#include <chrono>
#include <optional>

enum class RunOutcome { Completed, Failed, ConfigurationError, Stopped };

struct RunStatus {
    bool running = false;
    int runsEnded = 0; // since the program started
    std::optional<std::chrono::system_clock::time_point> lastEnd;
    std::optional<RunOutcome> lastOutcome;
    // The last run found another run holding the staging server and did nothing.
    bool lockHeld = false;
    // The last run's error as the operator reads it; none when it completed.
    std::optional<ErrorText::Described> lastError;
};
