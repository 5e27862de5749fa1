#pragma once
// One import run at a time per staging server, whatever started it (window, service, --once,
// any user): a named lock the staging server itself keeps, taken without waiting on the
// staging connection and released at the end of the run, or by the server when that
// connection ends, so a run that crashed never leaves it held.

#include <cstdint>

class TmySQLDatabase;

class StagingLock final {
public:
    static constexpr const char* kName = "importador.staging";
    // What a run that finds the lock held logs instead of starting.
    static constexpr const char* kHeldLine =
        "Another import run is in progress on this staging server: this run starts nothing";

    // Tries to take the lock on `staging` (connecting it when needed); never waits. Throws
    // DatabaseError when the server cannot be asked.
    explicit StagingLock(TmySQLDatabase& staging);
    // Releases a held lock; never throws (a link that is gone took the lock with it).
    ~StagingLock();
    StagingLock(const StagingLock&) = delete;
    StagingLock& operator=(const StagingLock&) = delete;

    bool Held() const { return held_; }

private:
    TmySQLDatabase& staging_;
    std::uint64_t generation_ = 0; // the link that holds the lock
    bool held_ = false;
};
