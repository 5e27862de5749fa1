// Whole import runs against real servers and real MyISAM table files: the source server makes
// vuk000..vuk006.produtos under the H drive folder, the run copies their files into the staging
// server's data directory, has it rename them, and transfers them into cadprod.

#include "RecordingView.h"
#include "SharedWorld.h"
#include "engine/ImportEngine.h"
#include "engine/StagingLock.h"
#include "platform/Failure.h"
#include "platform/db/DatabaseError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::vector<std::vector<SourceProduct>> SmallSources() {
    // Four products a source; each source shares two codes with the one before it.
    std::vector<std::vector<SourceProduct>> out;
    for (int n = 0; n < 7; ++n)
        out.push_back(SampleProducts(n, 4));
    return out;
}

// A view that calls `hook` with every line after it is logged: a point inside a run.
class HookView final : public RunView {
public:
    void LogLine(std::string_view text) override {
        log.emplace_back(text);
        if (hook)
            hook(log.back());
    }
    void CurrentTable(std::string_view) override {}
    void TotalCount(std::int64_t) override {}
    void InsertedCount(std::int64_t) override {}
    void PendingStatement(std::string_view) override {}

    std::vector<std::string> log;
    std::function<void(const std::string&)> hook;
};

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        w.ResetStaging();
        w.ResetCatalog();
        w.Configure(c);
        sources = SmallSources();
        w.MakeSources(sources);
    }
    std::string Run() {
        try {
            engine.ImportRun();
        } catch (const Failure& e) {
            return e.what();
        }
        return {};
    }
    std::map<std::string, long> Status(MariaDbInstance& s) {
        std::map<std::string, long> out;
        for (const auto& r : s.Rows("SHOW GLOBAL STATUS WHERE Variable_name IN ('Com_drop_table',"
                                    "'Com_alter_table','Com_select','Com_stmt_execute',"
                                    "'Com_stmt_prepare','Com_insert')"))
            out[r[0]] = std::stol(r[1]);
        return out;
    }
    std::vector<std::string> StagedTables() {
        std::vector<std::string> out;
        for (const auto& r : w.staging->Rows("SHOW TABLES FROM karvon"))
            out.push_back(r[0]);
        return out;
    }
    static Lines StagingLines(int from, int to) {
        Lines out;
        for (int n = from; n < to; ++n) {
            out.push_back("Copiando Arquivos 00" + std::to_string(n));
            out.push_back(std::string(45, '-'));
        }
        return out;
    }
    // The log a complete run writes, given which codes are new at that point.
    Lines ExpectedRunLog(std::set<std::string>& known, std::int64_t& total, std::int64_t& ins) {
        Lines out = StagingLines(0, 7);
        for (int n = 0; n < 7; ++n) {
            out.push_back("Tabela produtos" + std::to_string(n));
            for (const SourceProduct& p : sources[n]) {
                out.push_back("Produto " + p.name + " TENTANDO");
                const bool isNew = known.insert(p.code).second;
                out.push_back("Produto " + p.name + (isNew ? " Cadastrado" : " Já existia"));
                ins += isNew;
                ++total;
            }
        }
        out.push_back("Total de Produtos: " + std::to_string(total));
        out.push_back("Total de Importados: " + std::to_string(ins));
        return out;
    }

    TestWorld& w = SharedWorld();
    Connections c;
    RecordingView view;
    ImportEngine engine{c, view, w.drives};
    std::vector<std::vector<SourceProduct>> sources;
};

TEST_F(RunTest, CompleteRunsOnAFreshStagingServerThenAgainWithNothingNew) {
    const auto stagingBefore = Status(*w.staging);
    const auto catalogBefore = Status(*w.catalog);
    ASSERT_EQ(Run(), "") << "a staging server that never held the staged tables";

    std::set<std::string> known;
    std::int64_t total = 0, ins = 0;
    EXPECT_EQ(view.log, ExpectedRunLog(known, total, ins));
    EXPECT_EQ(view.total, 28);
    EXPECT_EQ(view.inserted, static_cast<std::int64_t>(known.size()));
    EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"),
              std::to_string(known.size()));

    // Seven drops, seven renames, seven selects and the run lock's two; one check per row and
    // one insert per new code.
    const auto stagingAfter = Status(*w.staging);
    const auto catalogAfter = Status(*w.catalog);
    EXPECT_EQ(stagingAfter.at("Com_drop_table") - stagingBefore.at("Com_drop_table"), 7);
    EXPECT_EQ(stagingAfter.at("Com_alter_table") - stagingBefore.at("Com_alter_table"), 7);
    EXPECT_EQ(stagingAfter.at("Com_select") - stagingBefore.at("Com_select"), 7 + 2);
    EXPECT_EQ(catalogAfter.at("Com_stmt_execute") - catalogBefore.at("Com_stmt_execute"),
              28 + static_cast<long>(known.size()));
    EXPECT_EQ(catalogAfter.at("Com_stmt_prepare") - catalogBefore.at("Com_stmt_prepare"), 2);

    // Staged tables hold the sources' rows, as MyISAM files in the staging folder.
    EXPECT_EQ(StagedTables(), (Lines{"produtos0", "produtos1", "produtos2", "produtos3",
                                     "produtos4", "produtos5", "produtos6"}));
    for (int n = 0; n < 7; ++n) {
        const std::string t = "produtos" + std::to_string(n);
        EXPECT_EQ(
            w.staging->Scalar("SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM karvon." + t),
            w.source->Scalar("SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM vuk00" +
                             std::to_string(n) + ".produtos"));
        for (const char* ext : {".frm", ".MYD", ".MYI"})
            EXPECT_TRUE(fs::exists(w.StagingDir() + t + ext)) << t << ext;
    }
    EXPECT_FALSE(fs::exists(w.StagingDir() + "produtos.frm"));

    // A second run: everything exists, totals over both runs.
    view.log.clear();
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(view.log, ExpectedRunLog(known, total, ins));
    EXPECT_EQ(view.log.back(), "Total de Importados: " + std::to_string(known.size()));
    EXPECT_EQ(view.log[view.log.size() - 2], "Total de Produtos: 56");
}

TEST_F(RunTest, UnreachableSourceEndsTheRunAndTheNextRunRecovers) {
    const std::string dir = w.SourceDir(3);
    const std::string away = dir.substr(0, dir.size() - 1) + ".away";
    fs::rename(dir, away);
    EXPECT_EQ(Run(),
              "Source 003: the folder " + dir + " does not exist (no " + dir + "produtos.frm)");
    EXPECT_EQ(view.log, StagingLines(0, 4));
    EXPECT_EQ(StagedTables(), (Lines{"produtos0", "produtos1", "produtos2"}));
    EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"), "0");

    // Still away: the next run gets through the drops and ends at the same place.
    view.log.clear();
    EXPECT_NE(Run(), "");
    EXPECT_EQ(view.log, StagingLines(0, 4));

    fs::rename(away, dir);
    view.log.clear();
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(view.log.back().rfind("Total de Importados: ", 0), 0u);
    EXPECT_EQ(StagedTables().size(), 7u);
}

TEST_F(RunTest, StaleFilesOfAnUnknownStagedTableAreDeletedBeforeTheRename) {
    // Files named produtos2.* that the server does not know as a table.
    for (const char* ext : {".frm", ".MYD", ".MYI"})
        fs::copy_file(w.SourceDir(5) + "produtos" + ext, w.StagingDir() + "produtos2" + ext);
    // Only the .frm is looked at: a lone .MYD of produtos4 stays and does no harm.
    fs::copy_file(w.SourceDir(5) + "produtos.MYD", w.StagingDir() + "produtos9.MYD");
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(
        w.staging->Scalar("SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM karvon.produtos2"),
        w.source->Scalar("SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM vuk002.produtos"));
    EXPECT_TRUE(fs::exists(w.StagingDir() + "produtos9.MYD"));
    fs::remove(w.StagingDir() + "produtos9.MYD");
}

TEST_F(RunTest, ErrorInATransferKeepsWhatWasDoneAndRecursAtTheSameRow) {
    auto withBad = sources;
    SourceProduct bad = withBad[2][1];
    bad.code = "";
    bad.name = "Sem Codigo";
    withBad[2].insert(withBad[2].begin() + 2, bad);
    w.MakeSources(withBad);

    // Row by row, and batched with the rows read ahead of the catalogue.
    for (const int batchRows : {1, 50000}) {
        SCOPED_TRACE(batchRows);
        w.ResetCatalog();
        RecordingView view;
        ImportEngine engine{c, view, w.drives};
        engine.SetBatchRows(batchRows);
        auto run = [&]() -> std::string {
            try {
                engine.ImportRun();
            } catch (const Failure& e) {
                return e.what();
            }
            return {};
        };
        EXPECT_EQ(run(), "Produto Sem Codigo: '' is not a valid number");
        const Lines first = view.log;
        // Everything from produtos0, produtos1 and the first two rows of produtos2 is in.
        std::set<std::string> expected;
        for (int n = 0; n < 2; ++n)
            for (const auto& p : sources[n])
                expected.insert(p.code);
        expected.insert(withBad[2][0].code);
        const bool lastWasNew = expected.insert(withBad[2][1].code).second;
        EXPECT_EQ(first.back(), "Produto " + withBad[2][1].name +
                                    (lastWasNew ? " Cadastrado" : " J\u00e1 existia"));
        EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"),
                  std::to_string(expected.size()));
        EXPECT_EQ(view.inserted, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(StagedTables().size(), 7u);

        // The next run stages the same data and stops at the same row, earlier rows now
        // existing.
        view.log.clear();
        EXPECT_EQ(run(), "Produto Sem Codigo: '' is not a valid number");
        EXPECT_EQ(view.log.size(), first.size());
        EXPECT_EQ(view.log.back(), "Produto " + withBad[2][1].name + " Já existia");
        EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"),
                  std::to_string(expected.size()));
    }
}

// A source lacking a column fails at its first row with that error, in either mode; batched,
// the rest of its rows are still unread on the staging link, which is not a lost link.
TEST_F(RunTest, ASourceLackingAColumnEndsTheRunWithThatError) {
    w.source->Exec("ALTER TABLE vuk003.produtos CHANGE NCM NCM_X VARCHAR(20)");
    // More rows than the client library takes in with the first: the rest wait on the link.
    w.source->Exec("INSERT INTO vuk003.produtos (COD_PRO, NOM_PRO) SELECT 500000 + seq, "
                   "MD5(seq) FROM vuk003.seq_1_to_50000");
    w.source->Exec("FLUSH TABLES");
    for (const int batchRows : {1, 50000}) {
        SCOPED_TRACE(batchRows);
        w.ResetCatalog();
        RecordingView view;
        ImportEngine engine{c, view, w.drives};
        engine.SetBatchRows(batchRows);
        std::string error;
        try {
            engine.ImportRun();
        } catch (const Failure& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "qryImport: Field 'NCM' not found (tabela produtos3, fonte vuk003)");
        EXPECT_EQ(view.log.back(), "Tabela produtos3");
        EXPECT_TRUE(c.dbKarvon.LinkAlive());
    }
}

TEST_F(RunTest, DropsIgnoreMissingStagedTables) {
    // A staging server holding only some staged tables (the run before ended while staging).
    w.staging->Exec("CREATE TABLE karvon.produtos5 (x INT) ENGINE=MyISAM");
    c.qryRename.Close();
    engine.ResetStagedTables();
    EXPECT_TRUE(StagedTables().empty());
    EXPECT_TRUE(view.log.empty()) << "nothing is logged while dropping";
}

// Found from outside: after a KILL of the lock holder's connection, or a restart of the staging
// server, the run connected again without a word and went on without its lock: a second run
// took the lock, dropped the staged tables under the first, and the two interleaved.
TEST_F(RunTest, ARunWhoseStagingLinkIsLostStopsThereAndNeverGoesOnWithoutTheLock) {
    std::set<std::string> codes;
    for (const auto& source : sources)
        for (const SourceProduct& p : source)
            codes.insert(p.code);
    // Row by row, and batched with the rows read ahead of the catalogue.
    for (const auto& [restartIt, rows] : {std::pair{false, 1}, std::pair{true, 1},
                                          std::pair{false, 50000}, std::pair{true, 50000}}) {
        const bool restart = restartIt; // a plain variable: the hook below captures it
        const int batchRows = rows;
        SCOPED_TRACE(restart ? "a restart of the staging server" : "a KILL of its connection");
        SCOPED_TRACE(batchRows);
        w.ResetStaging();
        w.ResetCatalog();
        Connections own;
        w.Configure(own);
        HookView first;
        ImportEngine a(own, first, w.drives);
        a.SetBatchRows(batchRows);
        std::size_t linesAtLoss = 0;
        bool secondCompleted = false;
        bool lost = false;
        first.hook = [&](const std::string& line) {
            if (line != "Tabela produtos2" || lost)
                return;
            lost = true;
            if (restart) {
                w.staging->Stop();
                w.staging->Start();
            } else {
                w.staging->Exec("KILL CONNECTION " +
                                w.staging->Scalar("SELECT IS_USED_LOCK('importador.staging')"));
                for (int i = 0; i < 1000; ++i) {
                    if (w.staging->Scalar("SELECT IS_FREE_LOCK('importador.staging')") == "1")
                        break;
                    ::usleep(10000);
                }
            }
            // The lock went with the link: a second run, started while the first still runs,
            // takes it and stages and transfers everything.
            Connections other;
            w.Configure(other);
            RecordingView second;
            ImportEngine b(other, second, w.drives);
            b.ImportRun();
            secondCompleted = !b.LastRunFoundLockHeld() &&
                              second.log.back().rfind("Total de Importados: ", 0) == 0;
            linesAtLoss = first.log.size();
        };
        std::string error = "(no error)";
        try {
            a.ImportRun();
        } catch (const StagingLock::Lost& e) {
            error = e.what();
        }
        EXPECT_TRUE(secondCompleted);
        EXPECT_EQ(error.rfind("The link to the staging server was lost during the run, and the "
                              "run lock importador.staging with it: the run ends here",
                              0),
                  0u)
            << error;
        // The first run did nothing more: not a row, not a table, no new link.
        EXPECT_EQ(first.log.size(), linesAtLoss);
        EXPECT_EQ(own.dbKarvon.Reconnects(), 0u);
        EXPECT_FALSE(own.dbKarvon.LinkAlive());
        // The second run's staging stands as it made it.
        EXPECT_EQ(StagedTables().size(), 7u);
        for (int n = 0; n < 7; ++n)
            EXPECT_EQ(w.staging->Scalar("SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM "
                                        "karvon.produtos" +
                                        std::to_string(n)),
                      w.source->Scalar("SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM vuk00" +
                                       std::to_string(n) + ".produtos"));
        EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"),
                  std::to_string(codes.size()));
        EXPECT_EQ(w.staging->Scalar("SELECT IS_FREE_LOCK('importador.staging')"), "1");

        // The program's next run takes the lock on a new link and completes.
        first.log.clear();
        a.ImportRun();
        EXPECT_EQ(first.log.back().rfind("Total de Importados: ", 0), 0u);
    }
}

} // namespace
