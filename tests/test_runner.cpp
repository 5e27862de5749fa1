// The runner below every front end, without a window: its listeners, its status, the schedule's
// ticks, stopping, the report queue's bound, and the operator's text for each kind of error.

#include "RecordingView.h"
#include "SharedWorld.h"
#include "engine/Connections.h"
#include "engine/ImportEngine.h"
#include "engine/RunStopped.h"
#include "platform/ConfigError.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/LinkLost.h"
#include "platform/db/RaiseDatabaseError.h"
#include "platform/db/ServerRefused.h"
#include "platform/db/WriteConflict.h"
#include "platform/files/FileError.h"
#include "platform/text/InvalidValue.h"
#include "runner/ErrorText.h"
#include "runner/ImportRunner.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_runner";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Everything a listener is told, the five report calls recorded as the engine made them.
struct Recorder final : RunListener {
    void LogLine(std::string_view t) override {
        view.LogLine(t);
        batchBytes += t.size() + sizeof(std::size_t);
        maxBatchBytes = std::max(maxBatchBytes, batchBytes);
    }
    void CurrentTable(std::string_view n) override { view.CurrentTable(n); }
    void TotalCount(std::int64_t n) override { view.TotalCount(n); }
    void InsertedCount(std::int64_t n) override { view.InsertedCount(n); }
    void PendingStatement(std::string_view t) override { view.PendingStatement(t); }
    void ReportsDelivered() override {
        ++batches;
        batchBytes = 0;
        if (onDelivered)
            onDelivered();
    }
    void RunStarted() override { ++started; }
    void Progress(const RunProgress& p) override { progress.push_back(p); }
    void RunEnded(const RunStatus& s) override { ended.push_back(s); }

    RecordingView view;
    int batches = 0, started = 0;
    std::size_t batchBytes = 0, maxBatchBytes = 0; // the lines of one batch, as the queue counts
    std::function<void()> onDelivered;
    std::vector<RunProgress> progress;
    std::vector<RunStatus> ended;
};

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        w.ResetStaging();
        w.ResetCatalog();
    }
    ImportRunner::Options Options(std::function<void(Connections&)> tweak = {}) {
        ImportRunner::Options o;
        o.drives = w.drives;
        o.batchRows = 1; // row by row, as these tests were written
        o.intervalMs = 3600000;
        o.configure = [this, tweak](Connections& c) {
            w.Configure(c);
            if (tweak)
                tweak(c);
        };
        return o;
    }
    TestWorld& w = SharedWorld();
};

TEST_F(RunnerTest, EveryListenerGetsWhatTheEngineReportsAndTheStatusFollows) {
    w.MakeSources(SampleSources(5));
    // What the engine reports when it runs on this thread, straight into a view.
    RecordingView direct;
    {
        Connections c;
        w.Configure(c);
        ImportEngine e(c, direct, w.drives);
        e.ImportRun();
    }
    w.ResetStaging();
    w.ResetCatalog();

    ImportRunner runner(Options());
    Recorder a, b;
    runner.AddListener(a);
    runner.AddListener(b);
    EXPECT_FALSE(runner.Status().running);
    EXPECT_FALSE(runner.Status().LastCompleted());
    EXPECT_FALSE(runner.Status().lastFailure);
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(runner.Start());
    EXPECT_TRUE(runner.Status().running);
    EXPECT_FALSE(runner.Start()) << "one run at a time";
    runner.WaitForRun();

    for (const Recorder* r : {&a, &b}) {
        EXPECT_EQ(r->view.log, direct.log);
        EXPECT_EQ(r->view.table, direct.table);
        EXPECT_EQ(r->view.total, direct.total);
        EXPECT_EQ(r->view.inserted, direct.inserted);
        EXPECT_EQ(r->view.pending, direct.pending);
        EXPECT_EQ(r->started, 1);
        EXPECT_GE(r->batches, 1);
        ASSERT_EQ(r->ended.size(), 1u);
        EXPECT_FALSE(r->ended[0].running);
    }
    const RunStatus& s = runner.Status();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.runsEnded, 1);
    EXPECT_TRUE(s.LastCompleted());
    EXPECT_FALSE(s.lastError);
    ASSERT_TRUE(s.lastEnd);
    EXPECT_GE(*s.lastEnd, before);
    EXPECT_EQ(runner.TotalCount(), 35);
    EXPECT_EQ(runner.InsertedCount(), direct.inserted);

    // Where the run stood, as each batch found it: sources staged, then tables, in order, up
    // to the last table's last row.
    const std::vector<RunProgress>& p = a.progress;
    ASSERT_FALSE(p.empty());
    int lastSource = -1;
    std::string lastTable;
    for (const RunProgress& x : p) {
        if (x.phase == RunProgress::Phase::Staging) {
            EXPECT_TRUE(lastTable.empty());
            EXPECT_GE(x.source, lastSource);
            lastSource = x.source;
        }
        if (x.phase == RunProgress::Phase::Transferring) {
            EXPECT_GE(x.table, lastTable);
            lastTable = x.table;
            EXPECT_EQ(x.rowsStaged, 5);
            EXPECT_LE(x.rowsDone, x.rowsStaged);
        }
    }
    EXPECT_EQ(p.back(), (RunProgress{RunProgress::Phase::Transferring, 6, "produtos6", 5, 5}));

    // A listener removed hears nothing more; the counters go on over runs.
    runner.RemoveListener(b);
    ASSERT_TRUE(runner.Start());
    runner.WaitForRun();
    EXPECT_EQ(a.ended.size(), 2u);
    EXPECT_EQ(b.ended.size(), 1u);
    EXPECT_EQ(a.view.total, 70);
    EXPECT_EQ(runner.Status().runsEnded, 2);
}

TEST_F(RunnerTest, AFailedRunKeepsItsErrorInTheStatusUntilTheNextRun) {
    w.MakeSources(SampleSources(2));
    ImportRunner runner(Options([](Connections& c) { c.dbKarvon.Port = 1; }));
    Recorder r;
    runner.AddListener(r);
    ASSERT_TRUE(runner.Start());
    runner.WaitForRun();
    const RunStatus& s = runner.Status();
    EXPECT_FALSE(s.LastCompleted());
    EXPECT_TRUE(s.LastFailedWith<DatabaseError>());
    EXPECT_FALSE(s.LastFailedWith<RunStopped>());
    ASSERT_TRUE(s.lastError);
    EXPECT_TRUE(s.lastError->starts_with("Can't connect")) << *s.lastError;
    EXPECT_TRUE(r.view.log.empty());
    ASSERT_EQ(r.ended.size(), 1u);
    EXPECT_EQ(*r.ended[0].lastError, *s.lastError);

    // Fixed, the next run completes and the error is gone.
    runner.Components().dbKarvon.Port = w.staging->Port();
    ASSERT_TRUE(runner.Start());
    runner.WaitForRun();
    EXPECT_TRUE(runner.Status().LastCompleted());
    EXPECT_FALSE(runner.Status().lastError);
    EXPECT_FALSE(runner.Status().LastFailedWith<DatabaseError>());
    EXPECT_EQ(runner.Status().runsEnded, 2);
}

TEST_F(RunnerTest, TicksStartRunsAndAreSkippedDuringOneOrOnceStopping) {
    w.MakeSources(SampleSources(3));
    ImportRunner::Options o = Options();
    o.intervalMs = 20;
    ImportRunner runner(std::move(o));
    Recorder r;
    runner.AddListener(r);
    // The schedule starts runs on its own; ticks that fall due during one are not kept.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner.Status().runsEnded >= 3; }, 60000));
    runner.Schedule()->stop();
    runner.WaitForRun();
    EXPECT_EQ(r.started, runner.Status().runsEnded);
    EXPECT_EQ(runner.TotalCount(), 21 * runner.Status().runsEnded);
    ASSERT_TRUE(runner.Start());
    runner.Tick();
    runner.Tick();
    runner.WaitForRun();
    EXPECT_EQ(r.started, runner.Status().runsEnded) << "a tick during a run is skipped";
    QCoreApplication::processEvents();
    EXPECT_FALSE(runner.Running()) << "and not started afterwards";

    // Asked to stop: a tick starts nothing, and a run started anyway ends at once, stopped.
    runner.RequestStop();
    runner.Tick();
    EXPECT_FALSE(runner.Running());
    const int runs = runner.Status().runsEnded;
    ASSERT_TRUE(runner.Start());
    runner.WaitForRun();
    EXPECT_EQ(runner.Status().runsEnded, runs + 1);
    EXPECT_TRUE(runner.Status().LastFailedWith<RunStopped>());
    ASSERT_TRUE(runner.Status().lastError);
    EXPECT_EQ(*runner.Status().lastError, "The import was stopped before it was complete.");
}

// A listener slower than the run: the run waits for it rather than keeping its lines, and every
// line still arrives, in order. The main thread waiting for the run without taking its lines
// (the runner going while the run is at its bound) stops it instead of waiting forever.
TEST_F(RunnerTest, ListenersSlowerThanTheRunHoldItBackAndLoseNoLine) {
    // About twice the bound in lines (two of some 50 bytes a row).
    constexpr int kRows = static_cast<int>(2 * ReportQueue::kMaxBytes / (7 * 2 * 50));
    w.MakeSources(SampleSources(kRows));
    ImportRunner::Options o = Options();
    o.batchRows = Config::kDefaultBatchRows;
    {
        ImportRunner runner(std::move(o));
        Recorder r;
        // Stuck long enough on its first batch for the whole run to pile up behind it.
        r.onDelivered = [&r] {
            if (r.batches == 1)
                std::this_thread::sleep_for(std::chrono::seconds(3));
        };
        runner.AddListener(r);
        ASSERT_TRUE(runner.Start());
        runner.WaitForRun();
        ASSERT_TRUE(runner.Status().LastCompleted()) << runner.Status().lastError.value_or("");
        EXPECT_EQ(runner.TotalCount(), 7 * kRows);
        EXPECT_LE(r.maxBatchBytes, ReportQueue::kMaxBytes + 200) << "one line past the bound";
        // Every row's two lines, each pair in its order.
        int rows = 0;
        const std::vector<std::string>& log = r.view.log;
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (!log[i].ends_with(" TENTANDO"))
                continue;
            ++rows;
            ASSERT_LT(i + 1, log.size());
            const std::string product = log[i].substr(0, log[i].size() - 9);
            ASSERT_TRUE(log[i + 1] == product + " Cadastrado" ||
                        log[i + 1] == product + " J\u00e1 existia")
                << log[i + 1];
        }
        EXPECT_EQ(rows, 7 * kRows);
        EXPECT_EQ(log.front(), "Copiando Arquivos 000");
        EXPECT_EQ(r.view.log.back(),
                  "Total de Importados: " + std::to_string(runner.InsertedCount()));

        w.ResetCatalog();
        runner.RemoveListener(r);
        ASSERT_TRUE(runner.Start());
        // No event loop from here: the run reaches the bound and waits until the stop.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// The bound on what waits, with the run's thread writing and this one taking: each batch within
// it, the main thread woken once between two takes, every line kept in order; Release lets a
// writer waiting at the bound go on.
TEST(ReportQueue, BoundsWhatWaitsWakesTheTakerAndKeepsEveryLineInOrder) {
    const std::string pad(1000, '.');
    const std::size_t lineBytes = pad.size() + 5 + sizeof(std::size_t);
    const int kLines = static_cast<int>(3 * ReportQueue::kMaxBytes / lineBytes);
    auto lineOf = [&](int i) {
        char n[16];
        std::snprintf(n, sizeof n, "%05d", i);
        return n + pad;
    };
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "released" : "taken");
        ReportQueue q;
        std::atomic<int> wakes{0}, written{0};
        q.SetWake([&] { ++wakes; });
        q.Begin(0);
        std::thread writer([&] {
            for (int i = 0; i < kLines; ++i) {
                q.LogLine(lineOf(i));
                ++written;
            }
        });
        // Long enough for an unbounded queue to take every line in.
        while (written * lineBytes < ReportQueue::kMaxBytes)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LE(written * lineBytes, ReportQueue::kMaxBytes + lineBytes);
        EXPECT_EQ(wakes, 1) << "once until taken";
        if (release)
            q.Release();
        ReportQueue::Batch b;
        int next = 0, takes = 0;
        while (next < kLines) {
            if (release)
                writer.join();
            q.Take(b);
            ++takes;
            if (!release) {
                EXPECT_LE(b.LineBytes(), ReportQueue::kMaxBytes + lineBytes);
            }
            std::size_t from = 0;
            for (const std::size_t end : b.ends) {
                ASSERT_EQ(b.text.substr(from, end - from), lineOf(next));
                from = end;
                ++next;
            }
            if (release)
                break;
        }
        EXPECT_EQ(next, kLines);
        EXPECT_LE(wakes, takes + 1);
        if (!release)
            writer.join();
    }

    // A line longer than the bound goes when nothing waits before it.
    ReportQueue q;
    q.LogLine(std::string(2 * ReportQueue::kMaxBytes, 'x'));
    ReportQueue::Batch b;
    q.Take(b);
    EXPECT_EQ(b.text.size(), 2 * ReportQueue::kMaxBytes);
}

TEST(ReportQueue, KeepsEveryLineTheNewestValuesAndWhereTheRunStands) {
    ReportQueue q;
    ReportQueue::Batch b;
    q.Begin(100);
    q.Take(b);
    ASSERT_TRUE(b.progress);
    EXPECT_EQ(b.progress->phase, RunProgress::Phase::Starting);
    EXPECT_TRUE(b.ends.empty());
    q.Take(b);
    EXPECT_TRUE(b.Empty());

    q.StagingSource(3);
    q.LogLine("Copiando Arquivos 003");
    q.LogLine("");
    q.LogLine("a\nb");
    q.Take(b);
    EXPECT_EQ(b.text, "Copiando Arquivos 003a\nb");
    EXPECT_EQ(b.ends, (std::vector<std::size_t>{21, 21, 24})) << "an empty line is a line";
    EXPECT_EQ(*b.progress, (RunProgress{RunProgress::Phase::Staging, 3, "", 0, 0}));

    q.CurrentTable("produtos4");
    q.TransferringTable("produtos4", 42);
    q.PendingStatement("insert 1");
    q.TotalCount(101);
    q.PendingStatement("insert 2");
    q.InsertedCount(7);
    q.TotalCount(102);
    q.Take(b);
    EXPECT_EQ(b.table, "produtos4");
    EXPECT_EQ(b.pending, "insert 2");
    EXPECT_EQ(b.total, 102);
    EXPECT_EQ(b.inserted, 7);
    EXPECT_EQ(*b.progress, (RunProgress{RunProgress::Phase::Transferring, 3, "produtos4", 2, 42}));

    // The next table counts its rows from where the counter stood when it was opened.
    q.TransferringTable("produtos5", 0);
    q.Take(b);
    EXPECT_EQ(*b.progress, (RunProgress{RunProgress::Phase::Transferring, 3, "produtos5", 0, 0}));
    EXPECT_FALSE(b.total);
    q.TotalCount(103);
    q.Take(b);
    EXPECT_EQ(b.progress->rowsDone, 1);
}

TEST(ErrorText, AServersNumberSaysWhatKindOfErrorItIsAndTheTextStaysTheOperators) {
    // What a caller does depends on the kind: reconnect after a lost link, maybe send again
    // after a refusal, give up otherwise. The operator's text is the same whatever the kind.
    auto kindOf = [](const std::exception& e) -> std::string {
        if (const auto* lost = dynamic_cast<const LinkLost*>(&e))
            return lost->TimedOut() ? "timed out" : "link lost";
        if (dynamic_cast<const WriteConflict*>(&e))
            return "conflict";
        if (dynamic_cast<const ServerRefused*>(&e))
            return "refused";
        if (dynamic_cast<const DatabaseError*>(&e))
            return "database";
        if (dynamic_cast<const InvalidValue*>(&e))
            return "value";
        if (dynamic_cast<const FileError*>(&e))
            return "file";
        return "other";
    };
    const struct {
        std::function<void()> raise;
        const char* kind;
        unsigned code;
        const char* text;
    } cases[] = {
        {[] { RaiseDatabaseError(1146, "Table 'karvon.x' doesn't exist"); }, "refused", 1146,
         "MySQL Error Code: (1146)\r\nTable 'karvon.x' doesn't exist."},
        {[] { RaiseDatabaseError(1213, "Deadlock found when trying to get lock"); }, "conflict",
         1213, "MySQL Error Code: (1213)\r\nDeadlock found when trying to get lock."},
        {[] { RaiseDatabaseError(1205, "Lock wait timeout exceeded"); }, "conflict", 1205,
         "MySQL Error Code: (1205)\r\nLock wait timeout exceeded."},
        {[] { RaiseDatabaseError(1062, "Duplicate entry '7' for key 'PRIMARY'"); }, "conflict",
         1062, "MySQL Error Code: (1062)\r\nDuplicate entry '7' for key 'PRIMARY'"},
        {[] { RaiseDatabaseError(1180, "Got error 6 during COMMIT"); }, "conflict", 1180,
         "MySQL Error Code: (1180)\r\nGot error 6 during COMMIT."},
        {[] { RaiseDatabaseError(1064, "You have an error in your SQL syntax"); }, "refused", 1064,
         "MySQL Error Code: (1064)\r\nYou have an error in your SQL syntax."},
        {[] { RaiseDatabaseError(2013, "Lost connection to server during query"); }, "link lost",
         2013, "MySQL Error Code: (2013)\r\nLost connection to server during query."},
        {[] { RaiseDatabaseError(2006, "Server has gone away"); }, "link lost", 2006,
         "MySQL Error Code: (2006)\r\nServer has gone away."},
        // A statement's TLS stream that broke is a lost link: the statement may have been done.
        {[] { RaiseDatabaseError(2026, "SSL connection error"); }, "link lost", 2026,
         "MySQL Error Code: (2026)\r\nSSL connection error."},
        {[] { throw LinkLost("Sem resposta", 2013, true); }, "timed out", 2013, "Sem resposta."},
        {[] { throw InvalidValue("'x' is not a valid number"); }, "value", 0,
         "'x' is not a valid number."},
        {[] { throw FileError("/h/vuk000/produtos.MYD: No space left on device"); }, "file", 0,
         "/h/vuk000/produtos.MYD: No space left on device."},
        {[] { throw DatabaseError("dbPlimsa: Cannot perform this operation on an open database"); },
         "database", 0, "dbPlimsa: Cannot perform this operation on an open database."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<std::string> d;
        try {
            c.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_EQ(kindOf(e), c.kind);
            if (const auto* db = dynamic_cast<const DatabaseError*>(&e)) {
                EXPECT_EQ(db->Code(), c.code);
            }
            d = ErrorText::Current();
        }
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, c.text);
    }
}

TEST(ErrorText, ConfigurationStopAndUnknownErrors) {
    // The configuration's error and a stop are Failures as every other; only what is not a
    // std::exception has no text of its own.
    const struct {
        std::function<void()> raise;
        const char* text;
        bool failure;
    } cases[] = {
        {[] { throw ConfigError("importador.ini: missing"); }, "importador.ini: missing.", true},
        {[] { throw RunStopped(); }, "The import was stopped before it was complete.", true},
        {[] { throw 42; }, "Unknown error.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text;
        bool failure = false;
        try {
            c.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (...) {
            text = ErrorText::Current();
            try {
                throw;
            } catch (const Failure&) {
                failure = true;
            } catch (...) {
            }
        }
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(failure, c.failure);
    }
}

} // namespace
