#pragma once
// The engine's run view while a run goes on in the runner's thread: reports are kept, under a
// lock, until the main thread takes them in one batch. Log lines are never dropped; of the
// labels and the pending statement only the newest value counts. It also keeps where the run
// stands (RunProgress) from the engine's progress events and its counter.
//
// What waits is bounded: past kWakeBytes of lines the main thread is woken to take them, and
// past kMaxBytes the run's thread waits until it has, so memory does not grow with the rows
// when the listeners fall behind. Release lifts the bound for good (a stop: the main thread
// may then be waiting for the run itself).

#include "engine/RunView.h"
#include "runner/RunProgress.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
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
        // What its lines take: their text and where each ends.
        std::size_t LineBytes() const { return text.size() + ends.size() * sizeof(std::size_t); }
    };

    // Lines waiting past this wake the main thread; past kMaxBytes the run's thread waits. A
    // run at full speed reports about 150 KiB between two deliveries: the wake is for a
    // main thread that fell behind, not for every batch, which would make the window draw
    // more often for nothing.
    static constexpr std::size_t kWakeBytes = 1024 * 1024;
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

    // `wake` is called on the run's thread, at most once between two Takes, when the lines
    // waiting pass kWakeBytes: it must only ask the main thread to Take soon (post, not call).
    // Set before a run starts.
    void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }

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

    // From now on LogLine never waits, and a LogLine waiting goes on (any thread).
    void Release();

private:
    std::mutex mutex_;
    std::condition_variable taken_;
    Batch batch_;
    RunProgress progress_;
    std::int64_t lastTotal_ = 0;
    std::int64_t tableStart_ = 0; // the total count when the current table was opened
    std::function<void()> wake_;
    bool woken_ = false;    // wake_ called since the last Take
    bool released_ = false; // Release called
};
