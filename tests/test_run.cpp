// Whole import runs against real servers and real MyISAM table files: the source server makes
// vuk000..vuk006.produtos under the H drive folder, the run copies their files into the staging
// server's data directory, has it rename them, and transfers them into cadprod.

#include "RecordingView.h"
#include "SharedWorld.h"
#include "engine/ImportEngine.h"
#include "platform/Failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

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
    EXPECT_EQ(Run(), "MySQL Error Code: (1146)\r\nTable 'karvon.produtos' doesn't exist");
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

    EXPECT_EQ(Run(), "'' is not a valid number");
    const Lines first = view.log;
    // Everything from produtos0, produtos1 and the first two rows of produtos2 is in.
    std::set<std::string> expected;
    for (int n = 0; n < 2; ++n)
        for (const auto& p : sources[n])
            expected.insert(p.code);
    expected.insert(withBad[2][0].code);
    const bool lastWasNew = expected.insert(withBad[2][1].code).second;
    EXPECT_EQ(first.back(),
              "Produto " + withBad[2][1].name + (lastWasNew ? " Cadastrado" : " J\u00e1 existia"));
    EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"),
              std::to_string(expected.size()));
    EXPECT_EQ(view.inserted, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(StagedTables().size(), 7u);

    // The next run stages the same data and stops at the same row, earlier rows now existing.
    view.log.clear();
    EXPECT_EQ(Run(), "'' is not a valid number");
    EXPECT_EQ(view.log.size(), first.size());
    EXPECT_EQ(view.log.back(), "Produto " + withBad[2][1].name + " Já existia");
    EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"),
              std::to_string(expected.size()));
}

TEST_F(RunTest, DropsIgnoreMissingStagedTables) {
    // A staging server holding only some staged tables (the run before ended while staging).
    w.staging->Exec("CREATE TABLE karvon.produtos5 (x INT) ENGINE=MyISAM");
    c.qryRename.Close();
    engine.ResetStagedTables();
    EXPECT_TRUE(StagedTables().empty());
    EXPECT_TRUE(view.log.empty()) << "nothing is logged while dropping";
}

} // namespace
