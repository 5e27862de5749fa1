#pragma once
// The program below its front ends: the two connections with their settings, the import engine
// with its counters, and the 30-minute schedule. The window, --once and --service each build
// one and differ only in where its log lines (the run view) and its errors (the error sink) go.
// Main thread only, except RequestStop.

#include "engine/Connections.h"
#include "engine/FixedValues.h"
#include "engine/ImportEngine.h"
#include "engine/RunView.h"
#include "platform/DriveMap.h"
#include "platform/LinkBreaker.h"
#include "runner/ErrorText.h"

#include <QObject>

#include <atomic>
#include <functional>

class Config;
class QTimer;

class ImportRunner final : public QObject {
public:
    struct Options {
        DriveMap drives;
        int intervalMs = FixedValues::kScheduleIntervalMs;
        int batchRows = 1; // staged rows per batch in the transfer; 1: per row
        // Gives the connections their passwords and the catalogue's first host (tests: ports).
        std::function<void(Connections&)> configure;
    };
    // The program's own options from its configuration (copied: `config` need not outlive them).
    static Options FromConfig(const Config& config);

    enum class Outcome { Completed, Failed, ConfigurationError, Stopped };
    // Receives every error's operator text and kind; a silent abort sends nothing.
    using ErrorSink = std::function<void(const ErrorText::Described&)>;

    // Builds the connections and the engine and starts the schedule's timer, whose ticks do
    // what the front end connects to Schedule()'s timeout. `view` must outlive the runner.
    ImportRunner(Options options, RunView& view, ErrorSink errors, QObject* parent = nullptr);

    // Runs `step` under the program's error handling: an error ends it and goes to the sink.
    Outcome Guard(const std::function<void()>& step);
    // One import run, guarded.
    Outcome RunImport() {
        return Guard([this] { engine_.ImportRun(); });
    }

    // Asks a run in progress to end before its next row (safe from any thread); later runs end
    // at once.
    void RequestStop() {
        stop_.store(true);
        stuckLinks_.Arm();
    }
    bool StopRequested() const { return stop_.load(); }

    QTimer* Schedule() const { return schedule_; }
    Connections& Components() { return components_; }
    ImportEngine& Engine() { return engine_; }

private:
    Options options_;
    ErrorSink errors_;
    Connections components_;
    // A stop must not wait on a statement the server never answers: after a short grace period
    // the links still waiting are abandoned.
    LinkBreaker stuckLinks_{{&components_.dbKarvon, &components_.dbPlimsa},
                            std::chrono::seconds(3)};
    ImportEngine engine_;
    QTimer* schedule_;
    std::atomic<bool> stop_{false};
};
