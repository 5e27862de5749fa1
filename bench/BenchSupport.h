#pragma once
// What the benchmarks share: a run view that does nothing, CPU time and medians, and the
// catalogue every pass starts from.

#include "TestWorld.h"
#include "engine/Connections.h"
#include "engine/ImportEngine.h"
#include "runner/RunListener.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

// A view that shows nothing: the listener's calls are all empty.
using NullView = RunListener;

// Restarts the peak-RSS mark (Linux: write 5 to clear_refs).
inline void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Stages the world's seven sources as a run does, so passes can transfer them.
inline void StageAll(TestWorld& w) {
    NullView null;
    Connections c;
    w.Configure(c);
    ImportEngine e(c, null, w.drives);
    e.ResetStagedTables();
    e.StageSources();
}

// Puts about 30% of the distinct codes of the staged tables <prefix>0..6 into plimsa.seed,
// from which ResetCatalogue refills cadprod before every pass.
inline void MakeSeed(TestWorld& w, const std::string& prefix) {
    w.catalog->Exec("DROP TABLE IF EXISTS plimsa.seed");
    w.catalog->Exec("CREATE TABLE plimsa.seed LIKE plimsa.cadprod");
    std::string all;
    for (int n = 0; n < 7; ++n)
        all += (n ? " UNION ALL SELECT COD_PRO FROM karvon." : "SELECT COD_PRO FROM karvon.") +
               prefix + std::to_string(n);
    const auto codes = w.staging->Rows("SELECT DISTINCT COD_PRO FROM (" + all + ") t");
    // In statements of at most 10 000 rows, within the server's packet limit at any size.
    std::string seed;
    std::size_t pending = 0;
    auto flush = [&] {
        if (!seed.empty())
            w.catalog->Exec("INSERT INTO plimsa.seed (codprod, descricao, descrresumida, und, "
                            "pcompra, punit, nomenclaturamercosul, referencia) VALUES " +
                            seed);
        seed.clear();
    };
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i % 10 >= 3)
            continue;
        seed += (seed.empty() ? "" : ",") +
                ("(" + codes[i][0] + ",'antigo','antigo','UN',1,2,'0','x')");
        if (++pending == 10000) {
            flush();
            pending = 0;
        }
    }
    flush();
}

inline void ResetCatalogue(TestWorld& w) {
    w.catalog->Exec("TRUNCATE plimsa.cadprod");
    w.catalog->Exec("INSERT INTO plimsa.cadprod SELECT * FROM plimsa.seed");
}

// What a pass left in cadprod, to compare configurations.
inline std::string CatalogueResult(TestWorld& w) {
    const auto r = w.catalog->Rows(
        "SELECT COUNT(*), SUM(pcompra), SUM(punit), SUM(CRC32(descricao)) FROM plimsa.cadprod");
    return r[0][0] + " rows, sum(pcompra) " + r[0][1] + ", sum(punit) " + r[0][2] + ", names " +
           r[0][3];
}
