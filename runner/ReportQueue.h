#pragma once
// The engine's run view while a run goes on in the runner's thread: reports are kept, under a
// lock, until the main thread takes them in one batch. Log lines are never dropped; of the
// labels and the pending statement only the newest value counts. It also keeps where the run
// stands (RunProgress) from the engine's progress events and its counter.

#include "engine/RunView.h"
#include "runner/RunProgress.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ReportQueue final : public RunView {
public:
    // What Take hands over.
    struct Batch {
        std::string text;              // the log lines, back to back
        std::vector<std::size_t> ends; // where each line ends in `text`
        std::optional<std::string> table, pending;
        std::optional<std::int64_t> total, inserted;
        std::optional<RunProgress> progress; // when it changed

        bool Empty() const {
            return ends.empty() && !table && !pending && !total && !inserted && !progress;
        }
    };

    // A new run starts; the counters stand at `total` (main thread, no run going on).
    void Begin(std::int64_t total);

    // The run view, called on the run's thread.
    void LogLine(std::string_view text) override;
    void CurrentTable(std::string_view name) override;
    void TotalCount(std::int64_t n) override;
    void InsertedCount(std::int64_t n) override;
    void PendingStatement(std::string_view text) override;
    void StagingSource(int source) override;
    void TransferringTable(std::string_view name, std::int64_t rows) override;

    // Everything reported since the last Take (main thread). `into` is cleared first; its
    // storage is reused.
    void Take(Batch& into);

private:
    std::mutex mutex_;
    Batch batch_;
    RunProgress progress_;
    std::int64_t lastTotal_ = 0;
    std::int64_t tableStart_ = 0; // the total count when the current table was opened
};
