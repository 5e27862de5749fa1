// Measures an import against the raw-client floor, in one process and one run, alternating the
// configurations round by round so that machine noise falls on all of them alike:
//   floor     the same statements straight through libmariadb, prepared once (RawTransfer)
//   engine    TransferTable over the seven staged tables, with a run view that does nothing
//   window    the same with the real window (offscreen) as the run view
//   run       a whole ImportRun with the window, staging included
// Prints the median wall time, µs per row, the median of the per-round ratios to the floor,
// memory, and checks that every configuration left the same cadprod.
//
// Usage: bench_import [--rows N] [--rounds R] [--memory-runs M]

#include "BenchSupport.h"
#include "BenchWindow.h"
#include "ProcStatus.h"
#include "RawTransfer.h"
#include "TestWorld.h"
#include "engine/ImportEngine.h"
#include "ui/ErrorReporter.h"
#include "ui/uPrincipal.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// The window on `w`, its schedule stopped.
std::unique_ptr<BenchWindow> MakeForm(TestWorld& w, ErrorReporter& reporter) {
    ImportRunner::Options o;
    o.drives = w.drives;
    o.configure = [&w](Connections& c) { w.Configure(c); };
    return std::make_unique<BenchWindow>(std::move(o), reporter);
}

struct BenchConfig {
    BenchConfig(std::string n, std::function<void()> p) : name(std::move(n)), pass(std::move(p)) {}
    std::string name;
    std::function<void()> pass; // one measured pass, cadprod already reset
    std::vector<double> seconds;
    std::vector<double> cpuSeconds; // this process only: the client's own work
    std::vector<double> ratios;
    long peakKb = 0;
    std::string result;
};

} // namespace

int main(int argc, char** argv) {
    int rows = 10000, rounds = 5, memoryRuns = 50, memoryRows = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows"))
            rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--memory-runs"))
            memoryRuns = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--memory-rows"))
            memoryRows = std::atoi(argv[i + 1]);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::cerr << "starting servers and filling " << 7 * rows << " source rows...\n";
    TestWorld w;
    w.MakeSources(SampleSources(rows));

    // About 30% of the distinct codes are in the catalogue before every pass.
    NullView null;
    StageAll(w);
    MakeSeed(w, "produtos");
    auto resetCatalogue = [&] { ResetCatalogue(w); };
    auto resultOf = [&] { return CatalogueResult(w); };
    const long totalRows = 7L * rows;
    const RawTarget raw{w.staging->Port(), w.catalog->Port(), MariaDbInstance::kPassword};
    ErrorReporter reporter("bench");

    std::vector<BenchConfig> configs;
    configs.emplace_back("floor (raw libmariadb)", [&] { RawTransfer(raw); });
    configs.emplace_back("TransferTable, null view", [&] {
        Connections c;
        w.Configure(c);
        ImportEngine e(c, null, w.drives);
        for (int n = 0; n < 7; ++n)
            e.TransferTable("produtos" + std::to_string(n));
    });
    std::unique_ptr<BenchWindow> form;
    std::vector<double> drawSeconds; // the window's drawing during a pass, on the main thread
    configs.emplace_back("TransferTable, window", [&] {
        form->Run([](ImportEngine& e) {
            for (int n = 0; n < 7; ++n)
                e.TransferTable("produtos" + std::to_string(n));
        });
        drawSeconds.push_back(form->DrawSeconds());
    });
    configs.emplace_back("ImportRun, window",
                         [&] { form->Run([](ImportEngine& e) { e.ImportRun(); }); });

    for (int round = 0; round < rounds; ++round) {
        double floorSeconds = 0;
        for (BenchConfig& cfg : configs) {
            resetCatalogue();
            form = MakeForm(w, reporter); // a fresh window and fresh connections, as for the floor
            ResetPeak();
            const double cpu0 = CpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            cfg.pass();
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            cfg.cpuSeconds.push_back(CpuSeconds() - cpu0);
            cfg.peakKb = std::max(cfg.peakKb, ProcStatusKb("VmHWM"));
            form.reset();
            cfg.seconds.push_back(s);
            if (&cfg == &configs[0])
                floorSeconds = s;
            cfg.ratios.push_back(s / floorSeconds);
            const std::string r = resultOf();
            if (cfg.result.empty())
                cfg.result = r;
            if (r != configs[0].result) {
                std::cerr << "MISMATCH: " << cfg.name << " left " << r << ", the floor left "
                          << configs[0].result << "\n";
                return 1;
            }
        }
        std::cerr << "round " << round + 1 << "/" << rounds << " done\n";
    }

    std::printf("\n%d rows per table, 7 tables (%ld rows a pass), %d rounds, median of rounds\n\n",
                rows, totalRows, rounds);
    std::printf("| configuration | wall s | µs/row | ratio to floor | client CPU µs/row | "
                "client CPU over floor µs/row | peak RSS MiB |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    const double floorCpu = Median(configs[0].cpuSeconds) * 1e6 / totalRows;
    for (const BenchConfig& cfg : configs) {
        const double s = Median(cfg.seconds);
        const double cpu = Median(cfg.cpuSeconds) * 1e6 / totalRows;
        std::printf("| %s | %.2f | %.1f | %.3f | %.1f | %+.1f | %.1f |\n", cfg.name.c_str(), s,
                    s * 1e6 / totalRows, Median(cfg.ratios), cpu, cpu - floorCpu,
                    cfg.peakKb / 1024.0);
    }
    std::printf("\nThe window's drawing of a whole pass's log, on the main thread while the run "
                "goes on: median %.3f s\n",
                Median(drawSeconds));
    std::printf("\nEvery configuration left: %s\n", configs[0].result.c_str());

    // Memory over many runs: a whole ImportRun with the window, as the program does all day.
    if (memoryRuns > 0) {
        TestWorld small;
        small.MakeSources(SampleSources(memoryRows));
        const auto form = MakeForm(small, reporter);
        ResetPeak();
        long peak5 = 0;
        std::string trail;
        for (int i = 1; i <= memoryRuns; ++i) {
            form->Run([](ImportEngine& e) { e.ImportRun(); });
            QApplication::processEvents();
            if (i == 5)
                peak5 = ProcStatusKb("VmHWM");
            if (i % 10 == 0 || i == 5 || i == 1)
                trail += "  run " + std::to_string(i) + ": peak " +
                         std::to_string(ProcStatusKb("VmHWM") / 1024) + " MiB, RSS " +
                         std::to_string(ProcStatusKb("VmRSS") / 1024) + " MiB\n";
        }
        const long peakN = ProcStatusKb("VmHWM");
        std::printf("\nMemory, whole runs with the window (%d rows a table, log capped at %d "
                    "lines):\n  peak after 5 runs %.1f MiB, after %d runs %.1f MiB (%+.1f%%), "
                    "RSS now %.1f MiB, log %d lines\n",
                    memoryRows, 100000, peak5 / 1024.0, memoryRuns, peakN / 1024.0,
                    100.0 * (peakN - peak5) / peak5, ProcStatusKb("VmRSS") / 1024.0,
                    form->Form().Memo1->document()->blockCount());
        std::printf("%s", trail.c_str());
    }
    return 0;
}
