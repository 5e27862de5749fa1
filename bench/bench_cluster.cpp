// The batched transfer against a three-node Galera cluster and against a single server, in
// alternating rounds of the same run (the ratio is the median of per-round ratios), and the time
// from the death of the node a run uses to that run's completion through another node. Every
// pass starts from an empty cadprod and must leave every code there, once.
//
// Usage: bench_cluster [--rows N] [--rounds R] [--batch B]
// Runs in a private network namespace of its own (the nodes use the fixed ports).

#include "BenchSupport.h"
#include "GaleraCluster.h"
#include "engine/FixedValues.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

class HookView final : public RunView {
public:
    void LogLine(std::string_view text) override {
        if (onLine)
            onLine(text);
    }
    void CurrentTable(std::string_view) override {}
    void TotalCount(std::int64_t) override {}
    void InsertedCount(std::int64_t) override {}
    void PendingStatement(std::string_view) override {}
    std::function<void(std::string_view)> onLine;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    GaleraCluster::InPrivateNetwork(argc, argv);
    QCoreApplication app(argc, argv);
    int rows = 10000, rounds = 3, batch = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rows")
            rows = std::atoi(argv[i + 1]);
        else if (a == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (a == "--batch")
            batch = std::atoi(argv[i + 1]);
    }

    const auto t0 = Clock::now();
    GaleraCluster g(3);
    std::printf("cluster of 3 nodes up in %.1f s\n", Seconds(Clock::now() - t0));
    TestWorld w;
    w.MakeSources(SampleSources(rows));
    StageAll(w);
    const long distinct = std::stol(w.staging->Scalar(
        "SELECT COUNT(DISTINCT COD_PRO) FROM (SELECT COD_PRO FROM karvon.produtos0 UNION ALL "
        "SELECT COD_PRO FROM karvon.produtos1 UNION ALL SELECT COD_PRO FROM karvon.produtos2 "
        "UNION ALL SELECT COD_PRO FROM karvon.produtos3 UNION ALL SELECT COD_PRO FROM "
        "karvon.produtos4 UNION ALL SELECT COD_PRO FROM karvon.produtos5 UNION ALL SELECT "
        "COD_PRO FROM karvon.produtos6) t"));
    std::printf("7 x %d staged rows, %ld distinct codes, batches of %d\n", rows, distinct, batch);

    // One pass: the seven staged tables into an empty cadprod; returns its seconds.
    auto pass = [&](bool cluster, const std::function<void(std::string_view)>& onLine) {
        if (cluster)
            g.ResetCatalog();
        else
            w.catalog->Exec("TRUNCATE plimsa.cadprod");
        Connections c;
        w.Configure(c);
        if (cluster) {
            c.dbPlimsa.SetHost(g.HostList());
            c.dbPlimsa.Port = 3306;
        }
        HookView view;
        view.onLine = onLine;
        ImportEngine e(c, view, w.drives);
        e.SetBatchRows(batch);
        const auto start = Clock::now();
        for (int n = 0; n < 7; ++n)
            e.TransferTable(FixedValues::StagedTableName(n));
        const double s = Seconds(Clock::now() - start);
        const long stored =
            cluster
                ? (g.WaitApplied(), std::stol(g.Scalar(1, "SELECT COUNT(*) FROM plimsa.cadprod")))
                : std::stol(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"));
        if (stored != distinct) {
            std::fprintf(stderr, "a pass left %ld rows, not %ld\n", stored, distinct);
            std::exit(1);
        }
        return s;
    };

    std::vector<double> single, cluster, ratios;
    for (int r = 0; r < rounds; ++r) {
        single.push_back(pass(false, nullptr));
        cluster.push_back(pass(true, nullptr));
        ratios.push_back(cluster.back() / single.back());
        std::printf("round %d: single %.2f s, cluster %.2f s\n", r + 1, single.back(),
                    cluster.back());
    }
    std::printf("batched run, median: single server %.2f s, cluster %.2f s, ratio %.2f\n",
                Median(single), Median(cluster), Median(ratios));

    // The node in use killed halfway through the fourth table.
    std::vector<double> afterDeath, total;
    for (int r = 0; r < rounds; ++r) {
        Clock::time_point killed{}, moved{}, firstAfter{};
        bool inFourth = false;
        int lines = 0;
        const double s = pass(true, [&](std::string_view line) {
            if (line == "Tabela produtos3")
                inFourth = true;
            if (line.find("reconectado em") != std::string_view::npos)
                moved = Clock::now();
            else if (moved != Clock::time_point{} && firstAfter == Clock::time_point{})
                firstAfter = Clock::now(); // the first batch reported through the new node
            if (inFourth && killed == Clock::time_point{} && line.ends_with(" Cadastrado") &&
                ++lines == batch) {
                g.Kill(0);
                killed = Clock::now();
            }
        });
        const auto done = Clock::now();
        afterDeath.push_back(Seconds(done - killed));
        total.push_back(s);
        std::printf("failover %d: node killed; new link %.2f s later, its first batch done %.2f s "
                    "later, run complete %.2f s later (pass %.2f s)\n",
                    r + 1, Seconds(moved - killed), Seconds(firstAfter - killed), afterDeath.back(),
                    s);
        g.Start(0);
    }
    std::printf("node death to run completion, median: %.2f s (whole pass %.2f s, undisturbed "
                "%.2f s)\n",
                Median(afterDeath), Median(total), Median(cluster));
    for (int i = 0; i < g.Size(); ++i) {
        std::ifstream status("/proc/" + std::to_string(g.Pid(i)) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0)
                std::printf("node %d %s\n", i + 1, line.c_str());
    }
    return 0;
}
