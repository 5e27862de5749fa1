#pragma once
// What the transfer does when a catalogue statement fails for a reason that is not its row's:
// a lost link is replaced, by another node of the host list if need be, a bounded number of
// times per run; a conflict with another writer (a deadlock, a lock wait timeout, a cluster's
// certification failure, a code stored meanwhile) is tried again after a short, growing,
// jittered pause. Either way the caller then checks again what the failed statement may have
// stored before it goes on. One thread at a time: the run's.

#include "platform/db/DatabaseError.h"

#include <random>
#include <string>

class RunView;
class StopPoint;
class TmySQLDatabase;

class CatalogueRecovery final {
public:
    static constexpr int kMaxFailovers = 3;      // new links per run
    static constexpr int kMaxConflictTries = 20; // tries of one unit that conflicts

    CatalogueRecovery(TmySQLDatabase& db, RunView& view) : db_(db), view_(view) {}

    void StartRun() { failovers_ = 0; }

    // Runs `body(attempt)` (1 for the first try) and returns what it returns. A lost link or a
    // conflict runs it again from the start, as often as Recover allows; any other error, and
    // one Recover gives up on, leaves through here. `body` undoes its own unit on the way out.
    template <class Body> auto Retry(const StopPoint& stop, Body&& body) {
        for (int attempt = 1;; ++attempt) {
            try {
                return body(attempt);
            } catch (const DatabaseError& e) {
                Recover(e, attempt, stop);
            }
        }
    }

    // Call from the catch block of the `attempt`-th try (1 for the first) of a catalogue step.
    // Returns when the step should be tried again; otherwise rethrows the error in flight (or
    // throws RunStopped when a stop was asked for, or the conflict's error with its tries).
    void Recover(const DatabaseError& e, int attempt, const StopPoint& stop);

    static bool LinkLoss(const DatabaseError& e);
    static bool Conflict(const DatabaseError& e);

    // Logs that the catalogue link to `from` was lost (`why`, when known) and replaced by one to
    // `to`: the one line the operator reads for it, wherever the loss was found.
    void LogMoved(const std::string& from, const std::string& why, const std::string& to);

private:
    TmySQLDatabase& db_;
    RunView& view_;
    int failovers_ = 0;
    std::minstd_rand jitter_{std::random_device{}()};
};
