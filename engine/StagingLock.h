#pragma once
// One import run at a time per staging server, whatever started it (window, service, --once,
// any user): a named lock the staging server itself keeps, taken without waiting on the
// staging connection and released at the end of the run, or by the server when that
// connection ends, so a run that crashed never leaves it held.
//
// The lock lives as long as the link that took it: while held, the staging link is pinned (it
// is never replaced by a new one, which would not hold the lock), and a link lost mid-run (a
// KILL of its connection, a restart of the staging server) ends the run at its next step with
// StagingLock::Lost, never letting it go on without the lock.

#include "platform/Failure.h"

#include <cstdint>
#include <string>

class TmySQLDatabase;

class StagingLock final {
public:
    static constexpr const char* kName = "importador.staging";
    // What a run that finds the lock held logs instead of starting.
    static constexpr const char* kHeldLine =
        "Another import run is in progress on this staging server: this run starts nothing";

    // The run's staging link, and the run's lock with it, was lost: the run ends there.
    class Lost final : public Failure {
    public:
        explicit Lost(const std::string& cause);
    };

    // Tries to take the lock on `staging` (connecting it when needed); never waits. Throws
    // DatabaseError when the server cannot be asked. Pins the link while the lock is held.
    explicit StagingLock(TmySQLDatabase& staging);
    // Releases a held lock and unpins the link; never throws (a link that is gone took the
    // lock with it).
    ~StagingLock();
    StagingLock(const StagingLock&) = delete;
    StagingLock& operator=(const StagingLock&) = delete;

    bool Held() const { return held_; }
    // Throws Lost (naming `cause` when given) unless the link that took the lock is still the
    // open one and the server has not closed it. Costs no round trip.
    void Require(const std::string& cause = {}) const;

private:
    TmySQLDatabase& staging_;
    std::uint64_t generation_ = 0; // the link that holds the lock
    bool held_ = false;
};
