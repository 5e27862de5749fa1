#pragma once
// Where a run may end early: checked before every drop, source, table and row. Once the flag
// is set (from any thread), the next check throws RunStopped.

#include "engine/RunStopped.h"

#include <atomic>

class StopPoint final {
public:
    void SetFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    void Check() const {
        if (stop_ && stop_->load(std::memory_order_relaxed))
            throw RunStopped();
    }

private:
    const std::atomic<bool>* stop_ = nullptr;
};
