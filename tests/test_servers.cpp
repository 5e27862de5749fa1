// Servers that speak as MySQL does: what the program learns from each greeting, the batched
// transfer behind a MySQL greeting (same reports and catalogue as against MariaDB, in a few
// round trips a unit), and MySQL's login methods against a fake server where MariaDB has none.

#include "FakeMySqlServer.h"
#include "SharedWorld.h"
#include "TraceView.h"
#include "engine/Connections.h"
#include "engine/ImportEngine.h"
#include "platform/Failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using Server = MySqlGreeting::Server;

// Turns the outcome of f into text: the message of a Failure, or the empty string when f returns
// normally. Callers therefore read "" as success. An exception of another type is not caught here
// and fails the test that called.
std::string Error(const std::function<void()>& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.what();
    }
    return "";
}

// The three cases reach one and the same catalogue server through a proxy that changes only the
// greeting, so a difference in the traits can come only from what was greeted.
TEST(ServerTraits, EachServerIsKnownByWhatItSaysWhenGreeting) {
    TestWorld& w = SharedWorld();
    struct Case {
        Server greets;
        bool mariaDb;
        // nullptr where the real server's own version shows through; that one varies with the
        // installation, so only its beginning is checked.
        const char* version;
        bool bulk;
    } const cases[] = {
        {Server::MariaDb, true, nullptr, true},
        {Server::MySql57, false, "5.7.44", false},
        {Server::MySql80, false, "8.0.36", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(MySqlGreeting::Name(k.greets));
        DelayProxy proxy(w.catalog->Port(), std::chrono::seconds(0), k.greets);
        Connections c;
        w.Configure(c);
        // Must be set before Open, so that the login passes through the proxy and meets its
        // greeting.
        c.dbPlimsa.Port = proxy.Port();
        c.dbPlimsa.Open();
        const ServerTraits& s = c.dbPlimsa.Server();
        EXPECT_EQ(s.mariaDb, k.mariaDb);
        EXPECT_EQ(s.bulkExecution, k.bulk);
        if (k.version) {
            EXPECT_EQ(s.versionText, k.version);
            EXPECT_EQ(s.Describe(), std::string("MySQL ") + k.version);
        } else {
            // rfind with position 0 tries the start of the text only: 0 means it begins with the
            // prefix, npos that it does not.
            EXPECT_EQ(s.Describe().rfind("MariaDB 10.", 0), 0u) << s.Describe();
        }
        // The session behind the greeting is the same server's, and works as one.
        c.qryVerifica.SetText("select 1 + 1 as n");
        c.qryVerifica.Open();
        EXPECT_EQ(c.qryVerifica.FieldText("n"), "2");
    }
}

// Stage fills the staging tables once per test; Transfer then runs over the same rows as often as
// needed, each time from a freshly reset catalogue, and returns an Outcome. The tests compare
// Outcomes with each other instead of with fixed expected values, so two runs may differ only in
// greeting, batch size or table engine, as their arguments say.
class MySqlBatchTest : public ::testing::Test {
protected:
    struct Outcome {
        std::vector<std::string> calls;
        std::string error;
        std::vector<std::vector<std::string>> catalogue;
        double tripsPer1000 = 0;
    };
    // Two staged tables of `rows` rows, codes repeating within and across them, a few already
    // in the catalogue; and, when asked, one price the catalogue cannot hold near the end.
    void Stage(int rows, bool refusedRow) {
        w.ResetStaging();
        for (int t = 0; t < 2; ++t) {
            const std::string table = "karvon.produtos" + std::to_string(t);
            w.staging->Exec("CREATE TABLE " + table + TestWorld::kProdutosDdl);
            // Three neighbouring rows share a code, and the second table starts rows / 2 higher,
            // so that the tables overlap. With 2000 rows the first holds the even codes 100000 to
            // 101332 and the second 101000 to 102332; seq 3, 4 and 5 all give 100002 in the first.
            // The names contain a quote and a backslash, so a batch that builds its SQL text must
            // escape them to match the row by row result.
            w.staging->Exec("INSERT INTO " + table + " SELECT 100000 + seq DIV 3 * 2 + " +
                            std::to_string(t * rows / 2) +
                            ", CONCAT('Produto ', seq, ' ''d\\\\x'), 'F', 'UN', CONCAT(seq, ',5'), "
                            "2.25, '1', 'r', 0 FROM karvon.seq_1_to_" +
                            std::to_string(rows));
        }
        // With 3000 rows this is seq 2994, and 2994 DIV 3 = 998 starts a new code, 103496, beyond
        // the first table's highest, 102000. The row is therefore one to insert, not one found to
        // exist already, and its price does reach the server.
        if (refusedRow)
            w.staging->Exec("UPDATE karvon.produtos1 SET COMPRA_PRO = '1e20' WHERE NOM_PRO LIKE "
                            "'Produto " +
                            std::to_string(rows - 6) + " %'"); // the first row of its code
    }
    Outcome Transfer(Server greets, int batchRows, bool myisam) {
        w.ResetCatalog();
        // MyISAM has no transactions: what was written before an error stays, where InnoDB can
        // roll it back. The engine is changed before the rows below are put in.
        if (myisam)
            w.catalog->Exec("ALTER TABLE plimsa.cadprod ENGINE=MyISAM");
        // 100010 is the code of seq 15 to 17 in the first staged table.
        w.Catalogue({{"100010", "Velho", "v", "KG", "9", "9", "9", "9"},
                     {"101001", "Velho", "v", "KG", "9", "9", "9", "9"}});
        DelayProxy proxy(w.catalog->Port(), std::chrono::seconds(0), greets);
        Connections c;
        w.Configure(c);
        c.dbPlimsa.Port = proxy.Port();
        TraceView view;
        ImportEngine engine(c, view, w.drives);
        engine.SetBatchRows(batchRows);
        Outcome out;
        // A Failure in the first table skips the second. The calls and the catalogue are still
        // collected below, as they stood when the transfer stopped.
        out.error = Error([&] {
            for (int t = 0; t < 2; ++t)
                engine.TransferTable("produtos" + std::to_string(t));
        });
        out.tripsPer1000 = static_cast<double>(proxy.RoundTrips()) * 1000.0 /
                           static_cast<double>(engine.TotalCount());
        out.calls = std::move(view.calls);
        // Sorted, so that the comparison does not depend on the order in which the rows are
        // stored.
        out.catalogue = w.catalog->Rows("SELECT * FROM plimsa.cadprod ORDER BY codprod");
        return out;
    }
    TestWorld& w = SharedWorld();
};

TEST_F(MySqlBatchTest, BehindAMySqlGreetingTheBatchGivesWhatMariaDbGivesInAFewRoundTrips) {
    Stage(2000, false);
    for (const bool myisam : {false, true}) {
        // The cost sizes units by time; 256 rows a unit at most keeps every unit that size, so
        // that the round trips compare.
        const Outcome mariaDb = Transfer(Server::MariaDb, 256, myisam);
        ASSERT_EQ(mariaDb.error, "");
        for (const Server greets : {Server::MySql57, Server::MySql80}) {
            SCOPED_TRACE(std::string(MySqlGreeting::Name(greets)) + (myisam ? ", MyISAM" : ""));
            const Outcome mysql = Transfer(greets, 256, myisam);
            EXPECT_EQ(mysql.error, "");
            EXPECT_EQ(mysql.calls, mariaDb.calls);
            EXPECT_EQ(mysql.catalogue, mariaDb.catalogue);
            // Multi-row inserts instead of one array-bound execution: a prepare more a unit at
            // most, never a round trip per row (row by row is two a row, 2000 per 1000).
            EXPECT_LE(mysql.tripsPer1000, 1.5 * mariaDb.tripsPer1000)
                << "MariaDB: " << mariaDb.tripsPer1000;
            // At 256 rows a unit, 1000 rows are about four units, which leaves some ten round
            // trips for each.
            EXPECT_LE(mysql.tripsPer1000, 40) << "a unit is a few round trips";
        }
        // At the default most rows the batch's units are larger, and so are its parts.
        const Outcome large = Transfer(Server::MySql80, 50000, myisam);
        EXPECT_EQ(large.calls, mariaDb.calls);
        EXPECT_EQ(large.catalogue, mariaDb.catalogue);
        EXPECT_LE(large.tripsPer1000, 40);
    }
}

// The run with one row a unit sets the standard: the batched run must end with the same error, the
// same calls and the same catalogue.
TEST_F(MySqlBatchTest, ARefusedRowBehindAMySqlGreetingIsFoundByHalvesAndStopsWhereRowByRowDoes) {
    Stage(3000, true);
    for (const bool myisam : {false, true}) {
        SCOPED_TRACE(myisam ? "MyISAM" : "InnoDB");
        const Outcome perRow = Transfer(Server::MySql80, 1, myisam);
        ASSERT_NE(perRow.error.find("(1264)"), std::string::npos) << perRow.error;
        ASSERT_GT(perRow.calls.size(), 10000u) << "stops near the end";
        const Outcome batched = Transfer(Server::MySql80, 50000, myisam);
        // The server's message gives the row's position within its statement ("at row 1"), so the
        // texts agree only if the batch does not report a position from the middle of a multi-row
        // insert.
        EXPECT_EQ(batched.error, perRow.error);
        EXPECT_EQ(batched.calls, perRow.calls);
        // Rows after the refused one must not be left behind, on MyISAM either, where no rollback
        // could take them out.
        EXPECT_EQ(batched.catalogue, perRow.catalogue);
        // Halving 3000 rows down to one takes about 12 steps, against two round trips for each
        // row.
        EXPECT_LT(batched.tripsPer1000 * 20, perRow.tripsPer1000) << "halves, not row by row";
    }
}

// MySQL's login methods, against the fake server: a password never leaves unprotected.
TEST(MySqlLogins, EachMethodLogsInOrIsRefusedClearlyAndThePasswordNeverGoesOut) {
    using Method = FakeMySqlServer::Method;
    const std::string password = "Segredo-de-teste-42";
    struct Case {
        const char* what;
        // The method named in the greeting may differ from the account's own; the client must then
        // change to the account's method during the login.
        Method greets;
        FakeMySqlServer::Account account;
        TmySQLDatabase::TlsMode tls;
        const char* error; // part of the error; nullptr: logs in
    } const cases[] = {
        {"MySQL 8 account, cached: a proof is enough",
         Method::CachingSha2,
         {Method::CachingSha2, password, true},
         TmySQLDatabase::TlsMode::Off,
         nullptr},
        {"the same with tls=preferred, the server offering none",
         Method::CachingSha2,
         {Method::CachingSha2, password, true},
         TmySQLDatabase::TlsMode::Preferred,
         nullptr},
        {"MySQL 8 account not cached: the password itself is not sent",
         Method::CachingSha2,
         {Method::CachingSha2, password, false},
         TmySQLDatabase::TlsMode::Off,
         "only over TLS whose certificate is verified (tls=verify), and none was sent"},
        {"the same with tls=preferred",
         Method::CachingSha2,
         {Method::CachingSha2, password, false},
         TmySQLDatabase::TlsMode::Preferred,
         "none was sent"},
        {"MySQL 8 greeting, mysql_native_password account",
         Method::CachingSha2,
         {Method::NativePassword, password, true},
         TmySQLDatabase::TlsMode::Off,
         nullptr},
        {"MySQL 5.7 greeting and account",
         Method::NativePassword,
         {Method::NativePassword, password, true},
         TmySQLDatabase::TlsMode::Off,
         nullptr},
        {"greeting naming mysql_native_password, caching_sha2_password account",
         Method::NativePassword,
         {Method::CachingSha2, password, true},
         TmySQLDatabase::TlsMode::Off,
         nullptr},
        {"sha256_password account: it always sends the password",
         Method::CachingSha2,
         {Method::Sha256Password, password, true},
         TmySQLDatabase::TlsMode::Off,
         "would send the password unprotected"},
        {"a wrong password",
         Method::CachingSha2,
         {Method::CachingSha2, "outra", true},
         TmySQLDatabase::TlsMode::Off,
         "(1045)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new server for each case, so that Logins and Received tell of this case alone.
        FakeMySqlServer server(k.greets, k.account);
        TmySQLDatabase db("dbPlimsa");
        db.SetHost("127.0.0.1");
        db.Port = server.Port();
        db.UserName = "root";
        db.DatabaseName = "plimsa";
        db.ConnectionTimeout = 10;
        db.Tls.mode = k.tls;
        db.SetPasswordSource([&] { return password; });
        const std::string error = Error([&] { db.Open(); });
        if (k.error) {
            EXPECT_NE(error.find(k.error), std::string::npos) << error;
            // Counted on the server's side: the refusal is more than an error shown by the client.
            EXPECT_EQ(server.Logins(), 0);
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(server.Logins(), 1);
            EXPECT_FALSE(db.Server().mariaDb);
            // The fake server gives this version in each case that logs in, whichever method it
            // greets with.
            EXPECT_EQ(db.Server().versionText, "8.0.36");
        }
        db.Close();
        // Searched after Close, when this client has nothing more to send, and for refused logins
        // as well as successful ones.
        EXPECT_EQ(server.Received().find(password), std::string::npos) << "the password went out";
    }
}

} // namespace

namespace {

// The proxy outlives the restart and keeps its port, so the client can come back by the same
// address.
TEST(GreetingProxy, PassesARestartedServerOnAsALinkClosed) {
    TestWorld& w = SharedWorld();
    DelayProxy proxy(w.catalog->Port(), std::chrono::seconds(0), Server::MySql80);
    Connections c;
    w.Configure(c);
    c.dbPlimsa.Port = proxy.Port();
    c.qryVerifica.SetText("select 1 as n");
    // Opening the query also opens the connection; there is no separate Open here.
    c.qryVerifica.Open();
    w.catalog->Stop();
    w.catalog->Start();
    const auto t0 = std::chrono::steady_clock::now();
    // The closing takes a moment to reach the client, so it is polled for at most five seconds.
    // The loop can also end by time, hence the check after it.
    while (c.dbPlimsa.LinkAlive() &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(c.dbPlimsa.LinkAlive());
    c.qryVerifica.Close();
    c.qryVerifica.Open();
    EXPECT_EQ(c.qryVerifica.FieldText("n"), "1");
    // The first connection does not count, and asking LinkAlive repeatedly must not have
    // reconnected by itself.
    EXPECT_EQ(c.dbPlimsa.Reconnects(), 1u);
}

} // namespace
