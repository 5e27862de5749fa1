// The batched transfer against the per-row one and against the batched job written straight on
// libmariadb, with a proxy adding a fixed round trip in front of the catalogue server. Each
// round trip is measured in alternating rounds, every pass starting from the same cadprod;
// ratios are medians of per-round ratios, and every configuration must leave the same cadprod
// as its floor. Per-row configurations at 1 ms and more run on the first rows of each table
// only (their cost per row does not depend on the table size).
//
// Usage: bench_batch [--rows N] [--slow-rows M] [--rounds R] [--batch B] [--rtts 0,1,5,20]

#include "BenchSupport.h"
#include "DelayProxy.h"
#include "RawTransfer.h"
#include "TestCertificates.h"
#include "engine/ImportEngine.h"
#include "ui/ErrorReporter.h"
#include "ui/uPrincipal.h"

#include <QApplication>

#include <mariadb/mysql.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Measured {
    Measured(std::string n, bool b, std::function<void()> p)
        : name(std::move(n)), batched(b), pass(std::move(p)) {}
    std::string name;
    bool batched; // compared with the batched floor, else with the per-row floor
    std::function<void()> pass;
    std::vector<double> seconds, ratios, cpu;
    long rows = 0;
};

} // namespace

int main(int argc, char** argv) {
    int rows = 10000, slowRows = 300, rounds = 3, batch = 500;
    std::vector<int> rtts = {0, 1, 5, 20};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rows")
            rows = std::atoi(argv[i + 1]);
        else if (a == "--slow-rows")
            slowRows = std::atoi(argv[i + 1]);
        else if (a == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (a == "--batch")
            batch = std::atoi(argv[i + 1]);
        else if (a == "--rtts") {
            rtts.clear();
            std::stringstream ss(argv[i + 1]);
            for (std::string r; std::getline(ss, r, ',');)
                rtts.push_back(std::stoi(r));
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::cerr << "starting servers and filling " << 7 * rows << " source rows...\n";
    // The catalogue serves TLS too, to measure the same transfer over it.
    TestCertificates certs;
    TestWorld w({}, {0, 0, 0}, certs.ServerArgs("server"));
    w.MakeSources(SampleSources(rows));
    NullView null;
    StageAll(w);
    // The first rows of each table, for the per-row configurations on a slow link.
    for (int n = 0; n < 7; ++n)
        w.staging->Exec("CREATE TABLE karvon.primeiros" + std::to_string(n) +
                        " ENGINE=MyISAM AS SELECT * FROM karvon.produtos" + std::to_string(n) +
                        " LIMIT " + std::to_string(slowRows));
    MakeSeed(w, "produtos");
    const std::string fullSeed = "CREATE TABLE plimsa.seedfull AS SELECT * FROM plimsa.seed";
    w.catalog->Exec(fullSeed);
    MakeSeed(w, "primeiros");
    w.catalog->Exec("CREATE TABLE plimsa.seedslow AS SELECT * FROM plimsa.seed");
    auto reset = [&](bool slow) {
        w.catalog->Exec("TRUNCATE plimsa.cadprod");
        w.catalog->Exec(std::string("INSERT INTO plimsa.cadprod SELECT * FROM plimsa.") +
                        (slow ? "seedslow" : "seedfull"));
    };

    ErrorReporter reporter("bench");
    std::printf("Batches of %d rows; %d rows per table (%d for per-row configurations at a round "
                "trip above zero); %d rounds\n\n",
                batch, rows, slowRows, rounds);
    std::printf("| round trip | configuration | rows | wall s | µs/row | ratio to its floor | "
                "client CPU µs/row |\n|---|---|---:|---:|---:|---:|---:|\n");

    for (const int rtt : rtts) {
        std::unique_ptr<DelayProxy> proxy;
        if (rtt > 0)
            proxy = std::make_unique<DelayProxy>(w.catalog->Port(), std::chrono::milliseconds(rtt));
        const unsigned catalogPort = proxy ? proxy->Port() : w.catalog->Port();
        {
            // What a round trip to the catalogue really costs here: pings through the proxy.
            Connections c;
            w.Configure(c);
            c.dbPlimsa.Port = catalogPort;
            MYSQL* link = c.dbPlimsa.Link();
            std::vector<double> pings;
            for (int i = 0; i < 200; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                mysql_ping(link);
                pings.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            std::fprintf(stderr, "%d ms: a ping takes %.3f ms (median of 200)\n", rtt,
                         Median(pings) * 1e3);
            std::printf("<!-- %d ms: a ping takes %.3f ms -->\n", rtt, Median(pings) * 1e3);
        }
        const bool slow = rtt > 0;
        const std::string perRowTables = slow ? "primeiros" : "produtos";
        auto configure = [&](Connections& c) {
            w.Configure(c);
            c.dbPlimsa.Port = catalogPort;
        };
        auto transfer = [&](RunView& view, int batchRows, const std::string& prefix,
                            bool tls = false) {
            Connections c;
            configure(c);
            if (tls)
                c.dbPlimsa.Tls = {TmySQLDatabase::TlsMode::Verify, certs.Ca(), {}, {}};
            ImportEngine e(c, view, w.drives);
            e.SetBatchRows(batchRows);
            for (int n = 0; n < 7; ++n)
                e.TransferTable(prefix + std::to_string(n));
        };
        auto window = [&](int batchRows) {
            TForm1Options o;
            o.drives = w.drives;
            o.intervalMs = 24 * 3600 * 1000;
            o.batchRows = batchRows;
            o.configure = configure;
            return std::make_unique<TForm1>(std::move(o), reporter);
        };
        RawTarget raw{w.staging->Port(), catalogPort, MariaDbInstance::kPassword, perRowTables};
        RawTarget rawBatched{w.staging->Port(), catalogPort, MariaDbInstance::kPassword,
                             "produtos"};

        std::vector<Measured> configs;
        configs.push_back({"per-row floor (raw libmariadb)", false, [&] { RawTransfer(raw); }});
        configs.push_back(
            {"per-row TransferTable, null view", false, [&] { transfer(null, 1, perRowTables); }});
        configs.push_back({"batched floor: plain client (raw libmariadb)", true,
                           [&] { RawBatchTransfer(rawBatched, batch, true); }});
        configs.push_back({"conditional batched client (raw libmariadb)", true,
                           [&] { RawBatchTransfer(rawBatched, batch, false); }});
        configs.push_back(
            {"batched TransferTable, null view", true, [&] { transfer(null, batch, "produtos"); }});
        configs.push_back({"batched TransferTable, null view, TLS verified", true,
                           [&] { transfer(null, batch, "produtos", true); }});
        std::vector<double> flushes; // the window's one flush of a pass's log into the memo
        configs.push_back(
            {"batched TransferTable, window", true, [&] {
                 const auto f = window(batch);
                 for (int n = 0; n < 7; ++n)
                     f->Engine().TransferTable("produtos" + std::to_string(n));
                 const auto t0 = std::chrono::steady_clock::now();
                 f->FlushView();
                 flushes.push_back(
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
             }});
        configs.push_back({"batched ImportRun, window", true, [&] {
                               const auto f = window(batch);
                               f->Engine().ImportRun();
                               f->FlushView();
                           }});
        if (rtt >= 20) // the per-row client would take longer than the schedule's interval
            configs.erase(configs.begin(), configs.begin() + 2);

        std::string perRowResult, batchedResult;
        for (int round = 0; round < rounds; ++round) {
            double perRowFloor = 0, batchedFloor = 0;
            for (Measured& cfg : configs) {
                const bool slowSet = !cfg.batched && slow;
                reset(slowSet);
                const double cpu0 = CpuSeconds();
                const auto t0 = std::chrono::steady_clock::now();
                cfg.pass();
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                cfg.cpu.push_back(CpuSeconds() - cpu0);
                cfg.seconds.push_back(s);
                cfg.rows = 7L * (slowSet ? slowRows : rows);
                double& floor = cfg.batched ? batchedFloor : perRowFloor;
                if (floor == 0)
                    floor = s;
                cfg.ratios.push_back(s / floor);
                const std::string r = CatalogueResult(w);
                std::string& expected = cfg.batched ? batchedResult : perRowResult;
                if (expected.empty())
                    expected = r;
                if (r != expected) {
                    std::cerr << "MISMATCH at " << rtt << " ms: " << cfg.name << " left " << r
                              << ", its floor left " << expected << "\n";
                    return 1;
                }
            }
            std::cerr << rtt << " ms: round " << round + 1 << "/" << rounds << " done\n";
        }
        // TLS against the same transfer in the clear, per round.
        const Measured* plain = nullptr;
        const Measured* tls = nullptr;
        for (const Measured& cfg : configs) {
            if (cfg.name == "batched TransferTable, null view")
                plain = &cfg;
            if (cfg.name.find("TLS") != std::string::npos)
                tls = &cfg;
        }
        std::vector<double> tlsRatios;
        for (std::size_t i = 0; plain && tls && i < tls->seconds.size(); ++i)
            tlsRatios.push_back(tls->seconds[i] / plain->seconds[i]);
        for (const Measured& cfg : configs) {
            if (cfg.seconds.empty())
                continue;
            const double s = Median(cfg.seconds);
            std::printf("| %d ms | %s | %ld | %.2f | %.1f | %.3f | %.1f |\n", rtt, cfg.name.c_str(),
                        cfg.rows, s, s * 1e6 / static_cast<double>(cfg.rows), Median(cfg.ratios),
                        Median(cfg.cpu) * 1e6 / static_cast<double>(cfg.rows));
        }
        if (!flushes.empty())
            std::printf("| %d ms | of which the window's flush of the log | %ld | %.2f | %.1f | | "
                        "|\n",
                        rtt, 7L * rows, Median(flushes), Median(flushes) * 1e6 / (7.0 * rows));
        if (!tlsRatios.empty())
            std::printf("| %d ms | TLS verified over the same transfer in the clear | | | | %.3f "
                        "| |\n",
                        rtt, Median(tlsRatios));
        std::fflush(stdout);
    }
    return 0;
}
