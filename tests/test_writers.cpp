// Other writers on the same codes during a run: a client inserting them (only where missing, or
// plainly) at the moment that hurts most, and a second importer. For every catalogue (InnoDB
// under REPEATABLE READ and READ COMMITTED, MyISAM; with and without a unique key) and both
// transfers: no duplicate, no failed run, and no code reported "Cadastrado" that the other
// writer stored. Each writer stores its own names, so the catalogue tells who stored what. The
// moments are made by the other writer's own lock or by the run view, never by timing.

#include "SharedWorld.h"
#include "engine/ImportEngine.h"
#include "platform/Failure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mariadb/mysql.h>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Another program's own connection to the catalogue.
class Client final {
public:
    explicit Client(unsigned port) : m_(mysql_init(nullptr)) {
        if (!mysql_real_connect(m_.get(), "127.0.0.1", "root", MariaDbInstance::kPassword.c_str(),
                                "plimsa", port, nullptr, 0))
            throw std::runtime_error(mysql_error(m_.get()));
    }
    void Exec(const std::string& sql) {
        if (mysql_query(m_.get(), sql.c_str()) != 0)
            throw std::runtime_error(sql + ": " + mysql_error(m_.get()));
    }

private:
    struct Closer {
        void operator()(MYSQL* m) const { mysql_close(m); }
    };
    std::unique_ptr<MYSQL, Closer> m_;
};

// The log, with a hook called on every line before it is kept.
class HookView final : public RunView {
public:
    void LogLine(std::string_view t) override {
        if (onLine)
            onLine(std::string(t));
        log.emplace_back(t);
    }
    void CurrentTable(std::string_view) override {}
    void TotalCount(std::int64_t) override {}
    void InsertedCount(std::int64_t) override {}
    void PendingStatement(std::string_view) override {}
    std::function<void(const std::string&)> onLine;
    std::vector<std::string> log;
};

enum class Catalogue { RepeatableRead, ReadCommitted, MyIsam };
const char* Name(Catalogue c) {
    return c == Catalogue::RepeatableRead  ? "InnoDB REPEATABLE READ"
           : c == Catalogue::ReadCommitted ? "InnoDB READ COMMITTED"
                                           : "MyISAM";
}

constexpr int kRows = 60;
constexpr long kFirstCode = 800000;
// The other client's codes: every third of the run's.
bool Theirs(int i) {
    return i % 3 == 0;
}

class WritersTest : public ::testing::Test {
protected:
    void TearDown() override { w.catalog->Exec("SET GLOBAL tx_isolation = 'REPEATABLE-READ'"); }

    // Staged table `table`: kRows rows from kFirstCode named "<tag> i".
    void Stage(const std::string& table, const std::string& tag, int rows = kRows) {
        w.staging->Exec("CREATE TABLE karvon." + table + TestWorld::kProdutosDdl);
        std::string values;
        for (int i = 0; i < rows; ++i)
            values += std::string(i ? "," : "") + "('" + std::to_string(kFirstCode + i) + "','" +
                      tag + " " + std::to_string(i) + "','F','UN','1,5',2.00,'1','r',0)";
        w.staging->Exec("INSERT INTO karvon." + table + " VALUES " + values);
    }
    void MakeCatalogue(Catalogue kind, bool uniqueKey) {
        w.ResetCatalog();
        if (kind == Catalogue::MyIsam)
            w.catalog->Exec("ALTER TABLE plimsa.cadprod ENGINE=MyISAM");
        if (!uniqueKey)
            w.catalog->Exec("ALTER TABLE plimsa.cadprod DROP PRIMARY KEY, ADD KEY (codprod)");
        w.catalog->Exec(std::string("SET GLOBAL tx_isolation = '") +
                        (kind == Catalogue::ReadCommitted ? "READ-COMMITTED" : "REPEATABLE-READ") +
                        "'");
    }
    // Waits until `sessions` catalogue sessions wait for a lock another one holds.
    void WaitForWaiters(int sessions) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // A row lock wait shows as a statement on cadprod that has run for a while.
            const int waiting = std::stoi(w.catalog->Scalar(
                "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%cadprod%' "
                "AND ID <> CONNECTION_ID() AND (STATE LIKE 'Waiting for table%' OR "
                "(COMMAND = 'Execute' AND TIME_MS > 300))"));
            if (waiting >= sessions)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string seen;
        for (const auto& row : w.catalog->Rows("SELECT ID, COMMAND, STATE, INFO FROM "
                                               "information_schema.PROCESSLIST"))
            for (const auto& v : row)
                seen += v + (&v == &row.back() ? "\n" : " | ");
        ADD_FAILURE() << "the run never waited for the other writer's lock:\n" << seen;
    }
    // A run of staged `table` with its own connections; returns its error.
    std::string Run(ImportEngine& engine, const std::string& table) {
        try {
            engine.TransferTable(table);
        } catch (const Failure& e) {
            return e.what();
        }
        return {};
    }
    // What every case must leave: each code once, and the run's count and "Cadastrado" lines
    // only for rows stored under its own names.
    void ExpectExact(const std::vector<std::string>& log, std::int64_t inserted,
                     const std::string& tag, int codes) {
        EXPECT_EQ(w.catalog->Rows("SELECT codprod FROM plimsa.cadprod GROUP BY codprod "
                                  "HAVING COUNT(*) > 1"),
                  Rows{})
            << "a code stored twice";
        EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"), std::to_string(codes));
        EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod WHERE descricao LIKE '" +
                                    tag + " %'"),
                  std::to_string(inserted))
            << "the inserted count is what this run stored";
        const std::string prefix = "Produto " + tag + " ", suffix = " Cadastrado";
        for (const std::string& line : log) {
            if (line.rfind(prefix, 0) != 0 || line.size() < suffix.size() ||
                line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string i =
                line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
            EXPECT_EQ(w.catalog->Scalar("SELECT descricao FROM plimsa.cadprod WHERE codprod = " +
                                        std::to_string(kFirstCode + std::stol(i))),
                      tag + " " + i)
                << line << ": another writer's row reported as this run's";
        }
    }

    TestWorld& w = SharedWorld();
};

TEST_F(WritersTest, AClientAddingTheSameCodesMidRunMakesThemExistingNeverTwiceNorAFailure) {
    w.ResetStaging();
    Stage("produtos0", "Nosso");
    // Between check and insert: the per-row run has checked the code and is about to insert
    // it. Held: the other client's rows are in, uncommitted (or its table lock held), when the
    // run reaches them; it lets go once the run waits for it.
    enum class Moment { BetweenCheckAndInsert, Held };
    for (const Catalogue kind :
         {Catalogue::RepeatableRead, Catalogue::ReadCommitted, Catalogue::MyIsam})
        for (const bool uniqueKey : {true, false})
            for (const int batchRows : {1, 25})
                for (const Moment moment : {Moment::BetweenCheckAndInsert, Moment::Held})
                    for (const bool conditional : {true, false}) {
                        // A batch holds its codes from check to commit: no moment between.
                        if (batchRows > 1 && moment == Moment::BetweenCheckAndInsert)
                            continue;
                        // A MyISAM per-row run holds nothing between its statements.
                        if (batchRows == 1 && moment == Moment::Held && kind == Catalogue::MyIsam)
                            continue;
                        SCOPED_TRACE(std::string(Name(kind)) +
                                     (uniqueKey ? ", unique key" : ", no unique key") +
                                     ", batch of " + std::to_string(batchRows) +
                                     (moment == Moment::Held ? ", held" : ", between") +
                                     (conditional ? ", conditional client" : ", plain client"));
                        MakeCatalogue(kind, uniqueKey);
                        Client other(w.catalog->Port());
                        auto insert = [&](int i) {
                            const std::string code = std::to_string(kFirstCode + i);
                            const std::string name = "'Outro " + std::to_string(i) + "'";
                            other.Exec(
                                conditional
                                    ? "INSERT INTO plimsa.cadprod (codprod, descricao) SELECT " +
                                          code + ", " + name +
                                          " FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM "
                                          "plimsa.cadprod c WHERE c.codprod = " +
                                          code + ")"
                                    : "INSERT INTO plimsa.cadprod (codprod, descricao) VALUES (" +
                                          code + ", " + name + ")");
                        };
                        Connections c;
                        w.Configure(c);
                        HookView view;
                        ImportEngine engine(c, view, w.drives);
                        engine.SetBatchRows(batchRows);
                        std::string error;
                        if (moment == Moment::BetweenCheckAndInsert) {
                            view.onLine = [&](const std::string& line) {
                                for (int i = 0; i < kRows; i += 3)
                                    if (line == "Produto Nosso " + std::to_string(i) + " TENTANDO")
                                        insert(i);
                            };
                            error = Run(engine, "produtos0");
                        } else {
                            other.Exec(kind == Catalogue::MyIsam
                                           ? "LOCK TABLES plimsa.cadprod WRITE, plimsa.cadprod AS "
                                             "c READ"
                                           : "START TRANSACTION");
                            for (int i = 0; i < kRows; ++i)
                                if (Theirs(i))
                                    insert(i);
                            std::thread run([&] { error = Run(engine, "produtos0"); });
                            try {
                                WaitForWaiters(1);
                                other.Exec(kind == Catalogue::MyIsam ? "UNLOCK TABLES" : "COMMIT");
                            } catch (const std::exception& e) {
                                ADD_FAILURE() << e.what();
                            }
                            run.join();
                        }
                        EXPECT_EQ(error, "");
                        ExpectExact(view.log, engine.InsertedCount(), "Nosso", kRows);
                        EXPECT_EQ(engine.InsertedCount(), kRows - kRows / 3);
                        for (int i = 0; i < kRows; i += 3)
                            EXPECT_EQ(w.catalog->Scalar(
                                          "SELECT descricao FROM plimsa.cadprod WHERE codprod = " +
                                          std::to_string(kFirstCode + i)),
                                      "Outro " + std::to_string(i));
                    }
}

TEST_F(WritersTest, TwoImportersOnTheSameCodesEachCountOnlyWhatItStored) {
    // The second importer reads its own staged table (its own names, the same codes), as from
    // a staging server of its own; both start at once, released together from a table lock.
    constexpr int rows = 400;
    w.ResetStaging();
    Stage("produtos0", "A", rows);
    Stage("produtos1", "B", rows);
    for (const Catalogue kind :
         {Catalogue::RepeatableRead, Catalogue::ReadCommitted, Catalogue::MyIsam})
        for (const bool uniqueKey : {true, false})
            for (const auto& [batchA, batchB] : {std::pair{1, 1}, {1, 50}, {50, 50}}) {
                SCOPED_TRACE(std::string(Name(kind)) +
                             (uniqueKey ? ", unique key" : ", no unique key") + ", batches of " +
                             std::to_string(batchA) + " and " + std::to_string(batchB));
                MakeCatalogue(kind, uniqueKey);
                Connections ca, cb;
                w.Configure(ca);
                w.Configure(cb);
                HookView va, vb;
                ImportEngine a(ca, va, w.drives), b(cb, vb, w.drives);
                a.SetBatchRows(batchA);
                b.SetBatchRows(batchB);
                Client gate(w.catalog->Port());
                gate.Exec("LOCK TABLES plimsa.cadprod WRITE");
                std::string errorA, errorB;
                std::thread runA([&] { errorA = Run(a, "produtos0"); });
                std::thread runB([&] { errorB = Run(b, "produtos1"); });
                WaitForWaiters(2);
                gate.Exec("UNLOCK TABLES");
                runA.join();
                runB.join();
                EXPECT_EQ(errorA, "");
                EXPECT_EQ(errorB, "");
                ExpectExact(va.log, a.InsertedCount(), "A", rows);
                ExpectExact(vb.log, b.InsertedCount(), "B", rows);
                EXPECT_EQ(a.InsertedCount() + b.InsertedCount(), rows);
            }
}

} // namespace
