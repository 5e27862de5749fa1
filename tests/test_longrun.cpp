// Long unattended running, shortened by a fast schedule: a thousand failing runs with every
// error box left open, and a thousand successful runs. The schedule must never stop, the stack
// must stay flat, memory must stay bounded and the counters exact.

#include "Boxes.h"
#include "ProcStatus.h"
#include "SharedWorld.h"
#include "TestApp.h"
#include "runner/ImportRunner.h"
#include "ui/ErrorReporter.h"
#include "ui/uPrincipal.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

TEST(LongRun, AThousandSuccessfulRunsKeepMemoryFlatAndCountersExact) {
    TestApp();
    TestWorld& w = SharedWorld();
    w.ResetStaging();
    w.ResetCatalog();
    std::vector<std::vector<SourceProduct>> sources;
    std::set<std::string> codes;
    for (int n = 0; n < 7; ++n) {
        sources.push_back(SampleProducts(n, 3));
        for (const auto& p : sources.back())
            codes.insert(p.code);
    }
    w.MakeSources(sources);
    ErrorReporter reporter("importador");
    ImportRunner::Options o;
    o.drives = w.drives;
    o.batchRows = 1; // row by row, as these tests were written
    o.intervalMs = 1;
    o.configure = [&](Connections& c) { w.Configure(c); };
    ImportRunner runner(std::move(o));
    TForm1Options window;
    window.maxLogLines = 5000;
    TForm1 f(runner, reporter, window);
    // Exactly a thousand runs: the schedule stops as the thousandth ends, before another starts.
    struct StopAfter final : RunListener {
        ImportRunner& runner;
        explicit StopAfter(ImportRunner& r) : runner(r) {}
        void RunEnded(const RunStatus& s) override {
            if (s.runsEnded >= 1000)
                runner.Schedule()->stop();
        }
    } stopAfter(runner);
    runner.AddListener(stopAfter);
    f.show();
    long rssAt100 = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!rssAt100 && runner.Status().runsEnded >= 100)
                rssAt100 = ProcStatusKb("VmRSS");
            return runner.Status().runsEnded >= 1000;
        },
        900000));
    runner.RemoveListener(stopAfter);
    EXPECT_EQ(reporter.BoxesOpened(), 0);
    EXPECT_EQ(runner.TotalCount(), 1000 * 21);
    EXPECT_EQ(runner.InsertedCount(), static_cast<std::int64_t>(codes.size()));
    EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"),
              std::to_string(codes.size()));
    const QStringList log = f.Memo1->toPlainText().split('\n');
    EXPECT_EQ(log.size(), 5000);
    EXPECT_EQ(log.back(), "Total de Importados: " + QString::number(codes.size()));
    const long rss = ProcStatusKb("VmRSS");
    RecordProperty("rss_kb_after_100_runs", std::to_string(rssAt100));
    RecordProperty("rss_kb_after_1000_runs", std::to_string(rss));
    EXPECT_LT(rss, rssAt100 * 11 / 10) << "memory flat: " << rssAt100 << " kB -> " << rss << " kB";
}

TEST(LongRun, AThousandFailingRunsEachGetTheirBoxAndTheScheduleGoesOn) {
    TestApp();
    TestWorld& w = SharedWorld();
    ErrorReporter reporter("importador");
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    ImportRunner::Options o;
    o.drives = w.drives;
    o.batchRows = 1; // row by row, as these tests were written
    o.intervalMs = 2;
    o.configure = [&](Connections& c) {
        w.Configure(c);
        c.dbKarvon.Port = 1; // nothing listens: every run fails at once
    };
    ImportRunner runner(std::move(o));
    TForm1 f(runner, reporter);
    // Where each box is opened from: a nested loop per box would push this deeper every time.
    auto flush = reporter.BeforeBox;
    reporter.BeforeBox = [&] {
        int here = 0;
        const auto sp = reinterpret_cast<std::uintptr_t>(&here);
        low = std::min(low, sp);
        high = std::max(high, sp);
        flush();
    };
    f.show();
    long rssAt100 = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!rssAt100 && reporter.BoxesOpened() >= 100)
                rssAt100 = ProcStatusKb("VmRSS");
            return reporter.BoxesOpened() >= 1001;
        },
        600000));
    runner.Schedule()->stop();
    runner.WaitForRun();
    EXPECT_EQ(static_cast<int>(OpenBoxes().size()), reporter.BoxesOpened())
        << "every failure has its own box, all open";
    EXPECT_LT(high - low, 512u) << "boxes do not nest: the stack stays flat";
    const long perBox = (ProcStatusKb("VmRSS") - rssAt100) / (reporter.BoxesOpened() - 100);
    RecordProperty("rss_kb_per_open_box", std::to_string(perBox));
    EXPECT_LT(perBox, 200) << "memory grows only by what each open box holds";
    for (QWidget* b : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(b))
            b->close();
    QApplication::processEvents();
}

} // namespace
