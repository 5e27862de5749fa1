#pragma once
// One of the runner's views: the engine's five report calls, delivered in order on the main
// thread in batches, plus when a run starts, where it stands (Progress, made from the engine's
// progress events) and how it ended. A window, a
// stream and a status line each implement what they show; the rest stays empty.

#include "engine/RunView.h"
#include "runner/RunProgress.h"
#include "runner/RunStatus.h"

class RunListener : public RunView {
public:
    void LogLine(std::string_view) override {}
    void CurrentTable(std::string_view) override {}
    void TotalCount(std::int64_t) override {}
    void InsertedCount(std::int64_t) override {}
    void PendingStatement(std::string_view) override {}

    // A batch of reports has been delivered: the moment to draw them.
    virtual void ReportsDelivered() {}
    virtual void RunStarted() {}
    virtual void Progress(const RunProgress&) {}
    // After the run's last reports; `status` already holds its outcome and error.
    virtual void RunEnded(const RunStatus&) {}
};
