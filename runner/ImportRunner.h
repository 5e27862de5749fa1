#pragma once
// The program below its front ends: the two connections with their settings, the import engine
// with its counters, the 30-minute schedule, the thread each run goes on and a status. The
// window, --once and --service each build one and differ only in their listeners (where log
// lines, progress and errors go) and in what starts a run.
//
// Threads: every call is for the main thread, except RequestStop. While a run goes on the
// connections and the engine belong to the run's thread; its reports reach the listeners on
// the main thread, a batch at a time, every kDeliveryMs or sooner when lines pile up; a run
// whose listeners fall that far behind waits for them (ReportQueue's bound) until a stop.

#include "config/Config.h"
#include "engine/Connections.h"
#include "engine/FixedValues.h"
#include "engine/ImportEngine.h"
#include "platform/db/LinkBreaker.h"
#include "platform/files/DriveMap.h"
#include "runner/ReportQueue.h"
#include "runner/RunListener.h"
#include "runner/RunStatus.h"

#include <QObject>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThread;
class QTimer;

class ImportRunner final : public QObject {
    Q_OBJECT
public:
    struct Options {
        DriveMap drives;
        int intervalMs = FixedValues::kScheduleIntervalMs; // between scheduled runs
        // Staged rows per batch in the transfer (the operator's batch_rows); 1: per row.
        int batchRows = Config::kDefaultBatchRows;
        // Gives the connections their passwords and the catalogue's first host (tests: ports).
        std::function<void(Connections&)> configure;
    };
    // The program's own options from its configuration (copied: `config` need not outlive them).
    static Options FromConfig(const Config& config);

    using Job = std::function<void(ImportEngine&)>;

    // How often a run's reports are handed to the listeners: often enough to follow the run,
    // seldom enough that drawing costs it little. A window draws the lines still waiting when
    // the run ends before the end is reported: the shorter the interval, the fewer they are (a
    // window draws about 4-5 us a line; a delivery costs it a few ms more, on its own thread).
    static constexpr int kDeliveryMs = 25;

    // Builds the connections and the engine and starts the schedule, which counts from here.
    explicit ImportRunner(Options options, QObject* parent = nullptr);
    // Asks a run in progress to stop and waits for its thread.
    ~ImportRunner() override;
    ImportRunner(const ImportRunner&) = delete;
    ImportRunner& operator=(const ImportRunner&) = delete;

    // `listener` gets every report and run event from now on; it must be removed (or outlive
    // the runner) before it goes.
    void AddListener(RunListener& listener);
    void RemoveListener(RunListener& listener);

    // Starts an import run on the run's thread; false, starting nothing, when one is going on.
    // After RequestStop a run ends at once, stopped. `job` replaces the whole run (benchmarks:
    // a transfer alone).
    bool Start();
    bool Start(Job job);
    bool Running() const { return status_.running; }
    // Turns the event loop until the run in progress (if any) has ended and been reported.
    void WaitForRun();

    // A scheduled tick: starts a run unless one is going on or a stop was requested (that tick
    // is then skipped).
    void Tick();
    QTimer* Schedule() const { return schedule_; }

    // Asks a run in progress to end before its next row, as SIGTERM does; runs after it end at
    // once. Safe from any thread.
    void RequestStop();
    bool StopRequested() const { return stop_.load(); }

    // Opens the staging connection (start-up). Between runs only; throws as the open does.
    void OpenStaging();
    // Points the catalogue connection at `host` and opens it; true when it is now connected.
    // Between runs only; throws as the open does (a different host on an open link: refused).
    bool ConnectCatalog(const std::string& host);
    // What a connect made in the background came to.
    struct ConnectResult {
        bool connected = false;
        std::optional<std::string> error; // the open threw: what to show
    };
    // ConnectCatalog on a thread of its own, so the window keeps turning for as long as the
    // hosts take to answer; `done` gets the result on the main thread. False, starting nothing,
    // while a run or another connect goes on; no run starts until it is done.
    bool StartConnect(const std::string& host, std::function<void(const ConnectResult&)> done);
    bool Connecting() const { return connectThread_ != nullptr; }
    // Closes both connections (on the way out). Between runs only.
    void CloseConnections();

    const RunStatus& Status() const { return status_; }
    // The counters as last reported (main thread; the engine's own move on the run's thread).
    std::int64_t TotalCount() const { return total_; }
    std::int64_t InsertedCount() const { return inserted_; }

    // For tests, between runs only.
    Connections& Components() { return components_; }

signals:
    // After every listener has had RunEnded.
    void runEnded();

private:
    void deliver();
    void finished();

    Options options_;
    Connections components_;
    ReportQueue queue_;
    // A stop must not wait on a statement the server never answers: after a short grace period
    // the links still waiting are abandoned.
    LinkBreaker stuckLinks_{{&components_.dbKarvon, &components_.dbPlimsa},
                            std::chrono::seconds(3)};
    ImportEngine engine_;
    QTimer* schedule_;
    QTimer* delivery_;
    std::vector<RunListener*> listeners_;
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QThread> connectThread_;
    ConnectResult connectResult_; // written by the connect's thread, read after it ended
    std::atomic<bool> stop_{false};
    RunStatus status_;
    std::int64_t total_ = 0, inserted_ = 0;
    ReportQueue::Batch batch_; // reused between deliveries

    // Written by the run's thread, read after it has been waited for.
    std::exception_ptr failure_;
};
