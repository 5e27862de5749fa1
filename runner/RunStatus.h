#pragma once
// What a status display can read of the runner: whether a run is going on, and how the last
// one ended.

#include <chrono>
#include <exception>
#include <optional>
#include <string>

struct RunStatus {
    bool running = false;
    int runsEnded = 0; // since the program started
    std::optional<std::chrono::system_clock::time_point> lastEnd;
    // The last run found another run holding the staging server and did nothing.
    bool lockHeld = false;
    // What ended the last run early, as it was thrown: a Failure (platform/Failure.h) whose
    // type says how (RunStopped, ConfigError, a DatabaseError, ...); none when it completed.
    std::exception_ptr lastFailure;
    // The last run's error as the operator reads it; none when it completed.
    std::optional<std::string> lastError;

    // A run has ended, and the last one completed.
    bool LastCompleted() const { return runsEnded > 0 && !lastFailure; }
    // The last run's failure when it is a T (RunStopped, ConfigError, ...), else null. Valid as
    // long as this status (or a copy of it) is.
    template <class T> const T* LastFailedWith() const {
        if (!lastFailure)
            return nullptr;
        try {
            std::rethrow_exception(lastFailure);
        } catch (const T& e) {
            return &e;
        } catch (...) {
            return nullptr;
        }
    }
};
