// The batched transfer against the per-row one and against the batched job written straight on
// libmariadb, with a proxy adding a fixed round trip in front of the catalogue server. Each
// round trip is measured in alternating rounds, every pass starting from the same cadprod;
// ratios are medians of per-round ratios, and every configuration must leave the same cadprod
// as its floor. Per-row configurations at 1 ms and more run on the first rows of each table
// only (their cost per row does not depend on the table size).
//
// The whole run is measured as --once does it (ImportRun with the stream view writing every line
// to a file) and with a view that does nothing; staging alone is measured too, for its share.
//
// The proxy counts each configuration's round trips to the catalogue, per 1000 staged rows: in
// the timed passes where it adds a round trip, and at 0 ms in one more pass through it, with no
// delay, after the timed ones (which go straight to the server).
//
// The MySQL configurations reach the catalogue through a proxy of their own that also makes it
// greet as MySQL 8.0 does (no bulk execution: the batch sends multi-row inserts); they are
// compared with the same transfer through a proxy that leaves the MariaDB greeting as it is,
// so both pay the same proxy, and their round trips are counted in the timed passes.
//
// Each size of --rows (rows per table) is a world of its own: its sources are built once and
// serve every round and round trip. Per pass it also reports the program's peak memory (this
// process's, the servers aside), restarted before the pass. Per-row configurations above
// 10 000 rows a table also run on the first rows of each table only.
//
// In a private network namespace (scripts/in-netns.sh, as bench/run.sh runs it) the world's
// servers take the program's fixed ports, and the built importador runs --once as its own
// process against them, as the operator runs it: its peak resident size (its VmHWM, read as it
// runs), wall and CPU time are its own. Its catalogue is 127.0.0.1:3306 at 0 ms, and a proxy on
// 127.0.0.2:3306 adding the round trip (and counting them) otherwise. BENCH_IMPORTADOR in the
// environment names another build of the program to run instead.
//
// Usage: bench_batch [--rows N[,N...]] [--slow-rows M] [--rounds R] [--batch B] [--batch-rows U]
//                    [--rtts 0,1,5,20] [--count 0] (no extra pass counting round trips at 0 ms)
//                    [--proxy-process 1] (the proxies in processes of their own, bench_proxy)
//                    [--settle 1]   (before each pass, the catalogue writes out the reset's pages)
//                    [--only a,b]   (only configurations whose name holds one of these; the
//                                    batched floor always runs, the per-row one with "per-row")

#include "BenchProxy.h"
#include "BenchSupport.h"
#include "BenchWindow.h"
#include "ProcStatus.h"
#include "RawTransfer.h"
#include "TestCertificates.h"
#include "config/Config.h"
#include "engine/ImportEngine.h"
#include "runner/StreamView.h"
#include "ui/ErrorReporter.h"
#include "ui/uPrincipal.h"

#include <QApplication>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <mariadb/mysql.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Measured {
    Measured(std::string n, bool b, std::function<void()> p, bool t = true)
        : name(std::move(n)), batched(b), transfers(t), pass(std::move(p)) {}
    std::string name;
    bool batched;   // compared with the batched floor, else with the per-row floor
    bool transfers; // leaves cadprod as its floor does (else it only stages)
    std::function<void()> pass;
    std::function<void()> prepare; // before each pass, untimed
    std::vector<double> seconds, ratios, cpu, trips;
    const BenchProxy* via = nullptr;     // its own proxy, which counts its round trips
    const BenchProxy* counter = nullptr; // where its round trips are counted, if not the main proxy
    bool process = false;                // a process of its own: peak, CPU and time are the child's
    long rows = 0;
    long peakKb = 0;
    long growthKb = 0; // the peak over the resident size at the pass\'s start
};

// What a child process used, from wait4.
struct ChildUse {
    long peakKb = 0;
    double cpu = 0;
};

// A figure of another process's /proc/<pid>/status, in kB, once it runs the program `name`
// (before its exec it is still this benchmark's copy); 0 otherwise.
long ChildStatusKb(pid_t pid, const std::string& name, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool named = false;
    long kb = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Name:", 0) == 0)
            named = line.find(name) != std::string::npos;
        else if (line.rfind(field + ":", 0) == 0)
            kb = std::atol(line.c_str() + field.size() + 1);
    }
    return named ? kb : 0;
}

// Runs the built importador --once with the configuration under `configHome`, its output to
// `out`; throws unless it ends with status 0.
ChildUse RunImportador(const std::string& configHome, const std::string& out) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const std::string config = "XDG_CONFIG_HOME=" + configHome;
        const std::string home = "HOME=" + configHome;
        // Another build of the program may be compared in the same sitting.
        const char* exe = std::getenv("BENCH_IMPORTADOR");
        char* const argv[] = {const_cast<char*>(exe ? exe : IMPORTADOR_EXE),
                              const_cast<char*>("--once"), nullptr};
        char* const envp[] = {const_cast<char*>(config.c_str()), const_cast<char*>(home.c_str()),
                              const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }
    // The child's peak is its VmHWM, read every 10 ms while it runs (the peak only grows, and
    // exiting frees): wait4's ru_maxrss also counts what the forked copy of this benchmark had
    // resident before its exec, which at a million rows is more than the program's own peak.
    std::atomic<bool> ended{false};
    std::atomic<long> peakKb{0};
    std::thread watch([&] {
        while (!ended.load()) {
            peakKb.store(std::max(peakKb.load(), ChildStatusKb(pid, "importador", "VmHWM")));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    int status = 0;
    rusage use{};
    const bool waited = pid > 0 && ::wait4(pid, &status, 0, &use) == pid;
    ended.store(true);
    watch.join();
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("importador --once failed (status " + std::to_string(status) +
                                 "), see " + out);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {peakKb.load(), seconds(use.ru_utime) + seconds(use.ru_stime)};
}

} // namespace

int main(int argc, char** argv) {
    // The plain clients' batch, and the program's batch_rows (its most rows a unit).
    int slowRows = 300, rounds = 3, batch = 500, batchRows = Config::kDefaultBatchRows;
    bool countTrips = true;
    bool proxyProcess = false;
    bool settle = false;
    std::vector<int> sizes = {10000};
    std::vector<int> rtts = {0, 1, 5, 20};
    std::vector<std::string> only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rows") {
            sizes.clear();
            std::stringstream ss(argv[i + 1]);
            for (std::string r; std::getline(ss, r, ',');)
                sizes.push_back(std::stoi(r));
        } else if (a == "--settle")
            settle = std::atoi(argv[i + 1]) != 0;
        else if (a == "--proxy-process")
            proxyProcess = std::atoi(argv[i + 1]) != 0;
        else if (a == "--count")
            countTrips = std::atoi(argv[i + 1]) != 0;
        else if (a == "--slow-rows")
            slowRows = std::atoi(argv[i + 1]);
        else if (a == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (a == "--batch")
            batch = std::atoi(argv[i + 1]);
        else if (a == "--batch-rows")
            batchRows = std::atoi(argv[i + 1]);
        else if (a == "--rtts") {
            rtts.clear();
            std::stringstream ss(argv[i + 1]);
            for (std::string r; std::getline(ss, r, ',');)
                rtts.push_back(std::stoi(r));
        } else if (a == "--only") {
            std::stringstream ss(argv[i + 1]);
            for (std::string o; std::getline(ss, o, ',');)
                only.push_back(o);
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // The catalogue serves TLS too, to measure the same transfer over it.
    TestCertificates certs;
    // In a namespace of its own the fixed ports are free, and the program can run as a process.
    const bool ownNetwork = std::getenv("IMPORTADOR_NETNS") != nullptr;
    const TestWorld::Ports ports =
        ownNetwork ? TestWorld::Ports{3307, 3306, 0} : TestWorld::Ports{0, 0, 0};
    TestWorld w({}, ports, certs.ServerArgs("server"));
    if (!ownNetwork)
        std::cerr << "not in a network namespace of its own (bench/run.sh runs it in one): "
                     "importador --once as a process is left out\n";
    const std::string childHome = w.root + "/once";
    NullView null;
    ErrorReporter reporter("bench");
    std::printf(
        "| round trip | configuration | rows | wall s | µs/row (ms per 1000 rows) | ratio to "
        "its floor | client CPU µs/row | catalogue round trips per 1000 rows | peak RSS MiB | peak "
        "over the pass\'s start MiB |\n"
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const int rows : sizes) {
        std::cerr << "filling " << 7L * rows << " source rows...\n";
        w.MakeSources(SampleSources(rows));
        malloc_trim(0); // the sample's memory is not the program's
        StageAll(w);
        // The first rows of each table, for the per-row configurations on a slow link.
        for (int n = 0; n < 7; ++n)
            w.staging->Exec("DROP TABLE IF EXISTS karvon.primeiros" + std::to_string(n));
        for (int n = 0; n < 7; ++n)
            w.staging->Exec("CREATE TABLE karvon.primeiros" + std::to_string(n) +
                            " ENGINE=MyISAM AS SELECT * FROM karvon.produtos" + std::to_string(n) +
                            " LIMIT " + std::to_string(slowRows));
        w.catalog->Exec("DROP TABLE IF EXISTS plimsa.seedfull");
        w.catalog->Exec("DROP TABLE IF EXISTS plimsa.seedslow");
        MakeSeed(w, "produtos");
        const std::string fullSeed = "CREATE TABLE plimsa.seedfull AS SELECT * FROM plimsa.seed";
        w.catalog->Exec(fullSeed);
        MakeSeed(w, "primeiros");
        w.catalog->Exec("CREATE TABLE plimsa.seedslow AS SELECT * FROM plimsa.seed");
        auto reset = [&](bool slow) {
            w.catalog->Exec("TRUNCATE plimsa.cadprod");
            w.catalog->Exec(std::string("INSERT INTO plimsa.cadprod SELECT * FROM plimsa.") +
                            (slow ? "seedslow" : "seedfull"));
            if (!settle)
                return;
            // The reset's pages are written out before the pass, not during it: the server
            // flushes them at once while the pass waits, up to 10 s, then goes back to its own
            // pace.
            const std::string pace =
                w.catalog->Scalar("SELECT @@GLOBAL.innodb_max_dirty_pages_pct");
            w.catalog->Exec("SET GLOBAL innodb_max_dirty_pages_pct = 0");
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::stol(w.catalog->Scalar(
                       "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                       "VARIABLE_NAME = 'INNODB_BUFFER_POOL_PAGES_DIRTY'")) > 0 &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            w.catalog->Exec("SET GLOBAL innodb_max_dirty_pages_pct = " + pace);
        };

        malloc_trim(0);
        std::printf(
            "| **%d rows a table** | plain clients' batches of %d rows; the program's "
            "batch_rows %d; %d rows a table for per-row configurations at a round trip above "
            "zero or above 10 000 rows; %d rounds | | | | | | | | |\n",
            rows, batch, batchRows, slowRows, rounds);

        for (const int rtt : rtts) {
            const auto proxy = std::make_unique<BenchProxy>(proxyProcess, w.catalog->Port(),
                                                            std::chrono::milliseconds(rtt));
            unsigned catalogPort = rtt > 0 ? proxy->Port() : w.catalog->Port();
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
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                            .count());
                }
                std::fprintf(stderr, "%d ms: a ping takes %.3f ms (median of 200)\n", rtt,
                             Median(pings) * 1e3);
                std::printf("<!-- %d ms: a ping takes %.3f ms -->\n", rtt, Median(pings) * 1e3);
            }
            // The same round trip, greeting as MySQL 8.0 or as the server does.
            const auto mysqlProxy = std::make_unique<BenchProxy>(proxyProcess, w.catalog->Port(),
                                                                 std::chrono::milliseconds(rtt),
                                                                 MySqlGreeting::Server::MySql80);
            const auto mariaDbProxy = std::make_unique<BenchProxy>(proxyProcess, w.catalog->Port(),
                                                                   std::chrono::milliseconds(rtt));
            const bool slow = rtt > 0 || rows > 10000;
            const std::string perRowTables = slow ? "primeiros" : "produtos";
            auto configure = [&](Connections& c) {
                w.Configure(c);
                c.dbPlimsa.Port = catalogPort;
            };
            auto transfer = [&](RunView& view, int batchRows, const std::string& prefix,
                                bool tls = false, const BenchProxy* via = nullptr) {
                Connections c;
                configure(c);
                if (via)
                    c.dbPlimsa.Port = via->Port();
                if (tls)
                    c.dbPlimsa.Tls = {TmySQLDatabase::TlsMode::Verify, certs.Ca(), {}, {}};
                ImportEngine e(c, view, w.drives);
                e.SetBatchRows(batchRows);
                for (int n = 0; n < 7; ++n)
                    e.TransferTable(prefix + std::to_string(n));
            };
            auto window = [&](int batchRows) {
                ImportRunner::Options o;
                o.drives = w.drives;
                o.batchRows = batchRows;
                o.configure = configure;
                return std::make_unique<BenchWindow>(std::move(o), reporter);
            };
            RawTarget raw{w.staging->Port(), catalogPort, MariaDbInstance::kPassword, perRowTables};
            RawTarget rawBatched{w.staging->Port(), catalogPort, MariaDbInstance::kPassword,
                                 "produtos"};

            std::vector<Measured> configs;
            configs.push_back({"per-row floor (raw libmariadb)", false, [&] { RawTransfer(raw); }});
            configs.push_back({"per-row TransferTable, null view", false,
                               [&] { transfer(null, 1, perRowTables); }});
            configs.push_back({"batched floor: plain client (raw libmariadb)", true,
                               [&] { RawBatchTransfer(rawBatched, batch, true); }});
            configs.push_back({"conditional batched client (raw libmariadb)", true,
                               [&] { RawBatchTransfer(rawBatched, batch, false); }});
            configs.push_back({"batched TransferTable, null view", true,
                               [&] { transfer(null, batchRows, "produtos"); }});
            configs.push_back({"batched TransferTable, null view, TLS verified", true,
                               [&] { transfer(null, batchRows, "produtos", true); }});
            configs.push_back(
                {"batched TransferTable, null view, via proxy, MariaDB greeting", true,
                 [&] { transfer(null, batchRows, "produtos", false, mariaDbProxy.get()); }});
            configs.back().via = mariaDbProxy.get();
            configs.push_back(
                {"batched TransferTable, null view, via proxy, MySQL 8.0 greeting", true,
                 [&] { transfer(null, batchRows, "produtos", false, mysqlProxy.get()); }});
            configs.back().via = mysqlProxy.get();
            configs.push_back({"per-row TransferTable, null view, via proxy, MySQL 8.0 greeting",
                               false,
                               [&] { transfer(null, 1, perRowTables, false, mysqlProxy.get()); }});
            configs.back().via = mysqlProxy.get();
            // The window's drawing during a pass, on the main thread while the run goes on.
            std::vector<double> flushes;
            configs.push_back({"batched TransferTable, window", true, [&] {
                                   const auto f = window(batchRows);
                                   f->Run([](ImportEngine& e) {
                                       for (int n = 0; n < 7; ++n)
                                           e.TransferTable("produtos" + std::to_string(n));
                                   });
                                   flushes.push_back(f->DrawSeconds());
                               }});
            // How long the run's end waits for its last reports to be shown: from the job's
            // last row to the run's end being reported, in ms.
            std::vector<double> windowEnds, onceEnds;
            using Clock = std::chrono::steady_clock;
            auto msSince = [](Clock::time_point t) {
                return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
            };
            configs.push_back({"batched ImportRun, window", true, [&] {
                                   const auto f = window(batchRows);
                                   Clock::time_point jobEnd; // written on the run's thread
                                   f->Run([&jobEnd](ImportEngine& e) {
                                       e.ImportRun();
                                       jobEnd = Clock::now();
                                   });
                                   windowEnds.push_back(msSince(jobEnd));
                               }});
            // The operator's window lives for weeks: its links stay open between runs and its
            // log is full, so every line drawn also removes the oldest. One window, made before
            // the rounds and its log filled to the cap, serves every pass.
            std::unique_ptr<BenchWindow> kept;
            std::vector<double> keptEnds;
            double keptDrawn = 0;
            configs.push_back({"batched ImportRun, window kept between runs", true, [&] {
                                   Clock::time_point jobEnd;
                                   kept->Run([&jobEnd](ImportEngine& e) {
                                       e.ImportRun();
                                       jobEnd = Clock::now();
                                   });
                                   keptEnds.push_back(msSince(jobEnd));
                               }});
            configs.back().prepare = [&] {
                if (kept)
                    return;
                kept = window(batchRows);
                const std::string line(80, 'x');
                for (int i = 0; i < TForm1Options{}.maxLogLines; ++i)
                    kept->Form().LogLine(line);
                kept->Form().ReportsDelivered();
                keptDrawn = kept->DrawSeconds();
            };
            // A whole run without a window: staging, then the seven transfers.
            auto run = [&](RunView& view) {
                Connections c;
                configure(c);
                ImportEngine e(c, view, w.drives);
                e.SetBatchRows(batchRows);
                e.ImportRun();
            };
            configs.push_back({"batched ImportRun, null view", true, [&] { run(null); }});
            configs.push_back({"batched ImportRun, stream view to a file (--once)", true, [&] {
                                   // As --once runs it: the runner's thread, the stream a listener.
                                   std::FILE* out = std::tmpfile();
                                   StreamView view(out);
                                   ImportRunner::Options o;
                                   o.drives = w.drives;
                                   o.batchRows = batchRows;
                                   o.configure = configure;
                                   ImportRunner r(std::move(o));
                                   r.Schedule()->stop();
                                   r.AddListener(view);
                                   Clock::time_point jobEnd;
                                   if (!r.Start([&jobEnd](ImportEngine& e) {
                                           e.ImportRun();
                                           jobEnd = Clock::now();
                                       }))
                                       throw std::runtime_error("a run is already going on");
                                   r.WaitForRun();
                                   onceEnds.push_back(msSince(jobEnd));
                                   r.RemoveListener(view);
                                   std::fclose(out);
                               }});
            // The program itself, as the operator runs it; its catalogue through a proxy on the
            // fixed port of another loopback address where there is a round trip to add.
            std::unique_ptr<BenchProxy> childProxy;
            ChildUse childUse;
            if (ownNetwork) {
                childProxy = std::make_unique<BenchProxy>(
                    proxyProcess, w.catalog->Port(), std::chrono::milliseconds(rtt),
                    MySqlGreeting::Server::MariaDb, "127.0.0.2", 3306);
                configs.push_back(
                    {"importador --once as its own process (stream view to a file)", true, [&] {
                         const bool viaProxy = catalogPort != w.catalog->Port();
                         const std::string dir = childHome + "/importador";
                         std::filesystem::create_directories(dir);
                         std::ofstream(dir + "/importador.ini", std::ios::trunc)
                             << "[staging]\npassword=" << MariaDbInstance::kPassword
                             << "\n\n[catalog]\npassword=" << MariaDbInstance::kPassword
                             << "\nhost=" << (viaProxy ? "127.0.0.2" : "127.0.0.1")
                             << "\n\n[import]\nbatch_rows=" << batchRows
                             << "\n\n[drives]\nC=" << w.cDrive << "\nH=" << w.hDrive << "\n";
                         std::filesystem::permissions(dir + "/importador.ini",
                                                      std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
                         childUse = RunImportador(childHome, childHome + "/out.txt");
                     }});
                configs.back().counter = childProxy.get();
                configs.back().process = true;
            }
            configs.push_back({"staging alone (drops, copies, renames)", true,
                               [&] {
                                   Connections c;
                                   configure(c);
                                   ImportEngine e(c, null, w.drives);
                                   e.ResetStagedTables();
                                   e.StageSources();
                               },
                               false});
            if (!only.empty()) {
                auto wanted = [&](const Measured& m) {
                    if (m.batched && m.name.find("floor") != std::string::npos)
                        return true;
                    if (!m.batched && m.name.find("per-row floor") != std::string::npos)
                        return std::find(only.begin(), only.end(), "per-row") != only.end();
                    for (const std::string& o : only)
                        if (m.name.find(o) != std::string::npos)
                            return true;
                    return false;
                };
                configs.erase(std::remove_if(configs.begin(), configs.end(),
                                             [&](const Measured& m) { return !wanted(m); }),
                              configs.end());
            }
            if (rtt >= 20) // the per-row client would take longer than the schedule's interval
                configs.erase(std::remove_if(configs.begin(), configs.end(),
                                             [](const Measured& m) { return !m.batched; }),
                              configs.end());

            std::string perRowResult, batchedResult;
            // At 0 ms the passes go straight to the server; one more round, through the proxy and
            // not timed, counts their round trips.
            const int counted = rtt > 0 || !countTrips ? 0 : 1;
            for (int round = 0; round < rounds + counted; ++round) {
                const bool counting = round == rounds;
                if (counting) {
                    catalogPort = proxy->Port();
                    raw.catalogPort = rawBatched.catalogPort = catalogPort;
                }
                double perRowFloor = 0, batchedFloor = 0;
                for (Measured& cfg : configs) {
                    if (counting && cfg.via)
                        continue; // counted in its timed passes
                    const bool slowSet = !cfg.batched && slow;
                    reset(slowSet);
                    const BenchProxy& counter = cfg.via       ? *cfg.via
                                                : cfg.counter ? *cfg.counter
                                                              : *proxy;
                    const std::uint64_t trips0 = counter.RoundTrips();
                    const long passRows = 7L * (slowSet ? slowRows : rows);
                    if (counting) {
                        cfg.pass();
                        cfg.trips.push_back(static_cast<double>(counter.RoundTrips() - trips0) *
                                            1000.0 / static_cast<double>(passRows));
                        continue;
                    }
                    if (cfg.prepare)
                        cfg.prepare();
                    // What earlier passes freed goes back to the system first, or this pass
                    // would reuse it unseen and its peak look smaller than it is.
                    malloc_trim(0);
                    ResetPeak();
                    const long startKb = ProcStatusKb("VmRSS");
                    const double cpu0 = CpuSeconds();
                    const auto t0 = std::chrono::steady_clock::now();
                    cfg.pass();
                    const double s =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                            .count();
                    if (cfg.process) {
                        // Its own process from its start: its peak is all its own.
                        cfg.cpu.push_back(childUse.cpu);
                        cfg.peakKb = std::max(cfg.peakKb, childUse.peakKb);
                        cfg.growthKb = std::max(cfg.growthKb, childUse.peakKb);
                    } else {
                        cfg.cpu.push_back(CpuSeconds() - cpu0);
                        cfg.peakKb = std::max(cfg.peakKb, ProcStatusKb("VmHWM"));
                        cfg.growthKb = std::max(cfg.growthKb, ProcStatusKb("VmHWM") - startKb);
                    }
                    cfg.seconds.push_back(s);
                    cfg.rows = passRows;
                    if (rtt > 0 || cfg.via)
                        cfg.trips.push_back(static_cast<double>(counter.RoundTrips() - trips0) *
                                            1000.0 / static_cast<double>(passRows));
                    double& floor = cfg.batched ? batchedFloor : perRowFloor;
                    if (floor == 0)
                        floor = s;
                    cfg.ratios.push_back(s / floor);
                    if (!cfg.transfers)
                        continue;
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
                if (counting) {
                    flushes.resize(std::min<std::size_t>(flushes.size(), rounds));
                    windowEnds.resize(std::min<std::size_t>(windowEnds.size(), rounds));
                    keptEnds.resize(std::min<std::size_t>(keptEnds.size(), rounds));
                    onceEnds.resize(std::min<std::size_t>(onceEnds.size(), rounds));
                }
                std::cerr << rtt << " ms: round " << round + 1 << "/" << rounds + counted
                          << (counting ? " (round trips counted)" : "") << " done\n";
            }
            // One configuration's time over another's, round by round: both met the round's
            // servers as they were then.
            auto perRound = [](const Measured* a, const Measured* over) {
                std::vector<double> r;
                for (std::size_t i = 0;
                     a && over && i < std::min(a->seconds.size(), over->seconds.size()); ++i)
                    r.push_back(a->seconds[i] / over->seconds[i]);
                return r;
            };
            auto named = [&](const std::string& name) -> const Measured* {
                for (const Measured& cfg : configs)
                    if (cfg.name == name)
                        return &cfg;
                return nullptr;
            };
            // TLS against the same transfer in the clear.
            const Measured* tls = nullptr;
            for (const Measured& cfg : configs)
                if (cfg.name.find("TLS") != std::string::npos)
                    tls = &cfg;
            const std::vector<double> tlsRatios =
                perRound(tls, named("batched TransferTable, null view"));
            // The MySQL greeting against the MariaDB one, through the same proxy.
            const Measured* viaMariaDb = nullptr;
            const Measured* viaMySql = nullptr;
            for (const Measured& cfg : configs)
                if (cfg.batched && cfg.via)
                    (cfg.name.find("MySQL") != std::string::npos ? viaMySql : viaMariaDb) = &cfg;
            const std::vector<double> mysqlRatios = perRound(viaMySql, viaMariaDb);
            // The window's whole run against --once's.
            const Measured* once = named("batched ImportRun, stream view to a file (--once)");
            std::vector<double> windowRatios = perRound(named("batched ImportRun, window"), once);
            std::vector<double> keptRatios =
                perRound(named("batched ImportRun, window kept between runs"), once);
            for (const Measured& cfg : configs) {
                if (cfg.seconds.empty())
                    continue;
                const double s = Median(cfg.seconds);
                std::printf(
                    "| %d ms | %s | %ld | %.2f | %.1f | %.3f | %.1f | %.2f | %.1f | %.1f |\n", rtt,
                    cfg.name.c_str(), cfg.rows, s, s * 1e6 / static_cast<double>(cfg.rows),
                    Median(cfg.ratios), Median(cfg.cpu) * 1e6 / static_cast<double>(cfg.rows),
                    cfg.trips.empty() ? 0.0 : Median(cfg.trips),
                    static_cast<double>(cfg.peakKb) / 1024.0,
                    static_cast<double>(cfg.growthKb) / 1024.0);
            }
            if (!flushes.empty())
                std::printf(
                    "| %d ms | of which the window's drawing, alongside the run | %ld | %.2f | "
                    "%.1f | | | | | |\n",
                    rtt, 7L * rows, Median(flushes), Median(flushes) * 1e6 / (7.0 * rows));
            if (kept) {
                const double drawn = kept->DrawSeconds() - keptDrawn;
                const double passes = static_cast<double>(rounds + counted);
                std::printf("| %d ms | of which the kept window's drawing, alongside the run | %ld "
                            "| %.2f | %.1f | | | | | |\n",
                            rtt, 7L * rows, drawn / passes, drawn / passes * 1e6 / (7.0 * rows));
            }
            auto range = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return std::to_string(static_cast<int>(v.front() + 0.5)) + "-" +
                       std::to_string(static_cast<int>(v.back() + 0.5));
            };
            for (const auto& [what, ends] :
                 {std::pair{"window", &windowEnds}, std::pair{"kept window", &keptEnds}})
                if (!ends->empty() && !onceEnds.empty())
                    std::printf("| %d ms | the run's end waiting for its last reports, ms: %s %.1f "
                                "(%s), --once %.1f (%s) | | | | | | | | |\n",
                                rtt, what, Median(*ends), range(*ends).c_str(), Median(onceEnds),
                                range(onceEnds).c_str());
            for (auto& [what, ratios] :
                 {std::pair{"window", &windowRatios}, std::pair{"kept window", &keptRatios}}) {
                if (ratios->empty())
                    continue;
                std::sort(ratios->begin(), ratios->end());
                std::printf("| %d ms | the %s's whole run over --once's, round by round: %.3f "
                            "(%.3f-%.3f) | | | | | | | | |\n",
                            rtt, what, Median(*ratios), ratios->front(), ratios->back());
            }
            if (!tlsRatios.empty())
                std::printf(
                    "| %d ms | TLS verified over the same transfer in the clear | | | | %.3f "
                    "| | | | |\n",
                    rtt, Median(tlsRatios));
            if (!mysqlRatios.empty())
                std::printf(
                    "| %d ms | MySQL 8.0 greeting over MariaDB greeting, batched | | | | %.3f "
                    "| | %.3f |\n",
                    rtt, Median(mysqlRatios), Median(viaMySql->trips) / Median(viaMariaDb->trips));
            std::fflush(stdout);
        }
    }
    return 0;
}
