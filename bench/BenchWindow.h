#pragma once
// The window as the program runs it: a runner whose runs go on their own thread, and the window
// drawing what they report, with the CPU time the window spends on the main thread doing so.

#include "runner/ImportRunner.h"
#include "ui/uPrincipal.h"

#include <QTimer>

#include <ctime>
#include <memory>
#include <stdexcept>

class BenchWindow final {
public:
    BenchWindow(ImportRunner::Options options, ErrorReporter& reporter)
        : runner_(std::move(options)) {
        runner_.Schedule()->stop();
        runner_.AddListener(before_);
        form_ = std::make_unique<TForm1>(runner_, reporter);
        form_->show(); // drawn as the operator sees it, batch by batch
        runner_.AddListener(after_);
        after_.before = &before_;
    }
    ~BenchWindow() {
        runner_.RemoveListener(before_);
        runner_.RemoveListener(after_);
    }

    // Runs `job` on the runner's thread and turns the event loop until it has ended.
    void Run(ImportRunner::Job job) {
        if (!runner_.Start(std::move(job)))
            throw std::runtime_error("a run is already going on");
        runner_.WaitForRun();
        if (runner_.Status().lastError)
            throw std::runtime_error(*runner_.Status().lastError);
    }
    TForm1& Form() { return *form_; }
    // Main-thread CPU time the window took for what it was handed, since it was made (CPU, not
    // wall: the run's thread and the servers compete for the same cores meanwhile).
    double DrawSeconds() const { return after_.seconds; }

private:
    static double threadSeconds() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    // Listeners get each batch in the order they were added: one before the window and one
    // after it bracket what the window does with it.
    struct Before final : RunListener {
        void ReportsDelivered() override { start = threadSeconds(); }
        void RunEnded(const RunStatus&) override { start = threadSeconds(); }
        double start = -1;
    };
    struct After final : RunListener {
        void LogLine(std::string_view) override { stop(); }
        void CurrentTable(std::string_view) override { stop(); }
        void TotalCount(std::int64_t) override { stop(); }
        void InsertedCount(std::int64_t) override { stop(); }
        void PendingStatement(std::string_view) override { stop(); }
        void Progress(const RunProgress&) override { stop(); }
        void ReportsDelivered() override { stop(); }
        void RunEnded(const RunStatus&) override { stop(); }
        void stop() {
            if (before->start < 0)
                return;
            seconds += threadSeconds() - before->start;
            before->start = -1;
        }
        Before* before = nullptr;
        double seconds = 0;
    };

    ImportRunner runner_;
    Before before_;
    std::unique_ptr<TForm1> form_;
    After after_;
};
