#pragma once
// Where a run may end early: checked before every drop, source, table and row. Once the flag
// is set (from any thread), the next check throws RunStopped; once the run's staging lock was
// lost with its link, the next check throws StagingLock::Lost.

#include "engine/RunStopped.h"
#include "engine/StagingLock.h"

#include <atomic>

class StopPoint final {
public:
    void SetFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    // The run's lock, required at every check; nullptr between runs.
    void SetLock(const StagingLock* lock) { lock_ = lock; }
    const StagingLock* Lock() const { return lock_; }
    void Check() const {
        CheckFlag();
        if (lock_)
            lock_->Require();
    }
    // The stop flag alone.
    void CheckFlag() const {
        if (stop_ && stop_->load(std::memory_order_relaxed))
            throw RunStopped();
    }

private:
    const std::atomic<bool>* stop_ = nullptr;
    const StagingLock* lock_ = nullptr;
};
