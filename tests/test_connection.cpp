// The connection and statement objects against a real MariaDB server: fixed settings in force,
// opening on demand, the host rule, error texts, reconnecting after the server closed an idle
// link (never sending a statement twice), one prepare per statement text, and every column
// type's value rendered as the operator's platform did.

#include "DelayProxy.h"
#include "SharedWorld.h"
#include "engine/CatalogueSession.h"
#include "engine/CatalogueUnit.h"
#include "engine/Connections.h"
#include "platform/ConfigError.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/ServerRefused.h"
#include "platform/db/WriteConflict.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <stdlib.h>
#include <thread>
#include <vector>

namespace {

using Kind = TmySQLQuery::ParamKind;

// Runs the connection, statement and session objects against two live MariaDB servers and compares
// what they return, or the text of the error they raise, with exact strings. Each test resets both
// servers and then configures a Connections object of its own. qryImport and qryRename work on
// dbKarvon, the staging link, while qryInsert and qryVerifica work on dbPlimsa, the catalogue
// link. A test can therefore read a link's state through one query after using the other on that
// same link. The server helpers reached through w use connections apart from those under test, so
// they can kill a link or count rows from outside.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        w.ResetStaging();
        w.ResetCatalog();
        w.Configure(c);
    }
    // Closes first, because the query may still hold an earlier result, and leaves the new one
    // open. That is why the tests call Close before they give the same query another text. The
    // value comes from the first row.
    std::string One(TmySQLQuery& q, const std::string& sql, const char* column) {
        q.Close();
        q.SetText(sql);
        q.Open();
        return q.FieldText(column);
    }
    // Catches Failure and what derives from it; another exception type escapes and fails the test.
    // The "(no error)" text lets success be expected with the same comparison as an error.
    std::string Error(const std::function<void()>& f) {
        try {
            f();
        } catch (const Failure& e) {
            return e.what();
        }
        return "(no error)";
    }
    TestWorld& w = SharedWorld();
    // Built anew for each test while the servers are shared, so no open link, prepared statement
    // or Reconnects count passes from one test to the next.
    Connections c;
};

TEST_F(ConnectionTest, OpensOverTcpCompressedInUtf8mb4) {
    // Configure has only filled in the settings; the link is made by Open.
    EXPECT_FALSE(c.dbKarvon.Connected());
    c.dbKarvon.Open();
    ASSERT_TRUE(c.dbKarvon.Connected());
    // The staging host is "localhost", which libmariadb would reach through the Unix socket.
    EXPECT_EQ(One(c.qryRename, "show session status like 'Compression'", "Value"), "ON");
    // The server lists a TCP client as address:port and a Unix socket client as plain localhost,
    // so the colon after the address is what proves TCP.
    EXPECT_NE(One(c.qryRename,
                  "select host from information_schema.processlist where id = connection_id()",
                  "host")
                  .find("127.0.0.1:"),
              std::string::npos);
    EXPECT_EQ(One(c.qryRename, "select @@character_set_client as cs", "cs"), "utf8mb4");
    EXPECT_EQ(One(c.qryRename, "select database() as db", "db"), "karvon");

    // A catalogue host never set means this machine, also over TCP.
    Connections fresh;
    c.dbPlimsa.Close();
    c.dbPlimsa.Port = w.catalog->Port();
    // fresh serves to show that the host text starts out empty. The link opened below belongs to
    // c, with the host given as localhost.
    ASSERT_EQ(fresh.dbPlimsa.Host(), "");
    c.dbPlimsa.SetHost("localhost");
    c.dbPlimsa.Open();
    EXPECT_NE(One(c.qryVerifica,
                  "select host from information_schema.processlist where id = connection_id()",
                  "host")
                  .find("127.0.0.1:"),
              std::string::npos);
    EXPECT_EQ(One(c.qryVerifica, "show session status like 'Compression'", "Value"), "ON");
}

TEST_F(ConnectionTest, StatementOpensAClosedConnectionWhichThenStaysOpen) {
    ASSERT_FALSE(c.dbPlimsa.Connected());
    c.qryVerifica.Close();
    c.qryVerifica.SetText("select * from cadprod where codprod = ?");
    c.qryVerifica.SetParam(0, Kind::Number, "1");
    // Nothing in this test calls dbPlimsa.Open: running the statement has to open the link by
    // itself.
    c.qryVerifica.Open();
    EXPECT_TRUE(c.dbPlimsa.Connected());
    // The reset catalogue holds no product, so the walk is at its end straight after Open.
    EXPECT_TRUE(c.qryVerifica.Eof());
    EXPECT_EQ(c.qryVerifica.RecordCount(), 0u);
    // Closing a query gives up its result but neither the link nor the statement text.
    c.qryVerifica.Close();
    EXPECT_TRUE(c.dbPlimsa.Connected());
    EXPECT_EQ(c.qryVerifica.CurrentText(), "select * from cadprod where codprod = ?");
}

TEST_F(ConnectionTest, HostCanOnlyChangeWhileClosed) {
    // While closed, a later host simply replaces the earlier one, and Open uses the last text set.
    c.dbPlimsa.SetHost("10.0.0.99");
    c.dbPlimsa.SetHost("127.0.0.1");
    c.dbPlimsa.Open();
    // The identical text is accepted; any other is refused and changes nothing.
    EXPECT_EQ(Error([&] { c.dbPlimsa.SetHost("127.0.0.1"); }), "(no error)");
    EXPECT_EQ(Error([&] { c.dbPlimsa.SetHost("localhost"); }),
              "dbPlimsa: Cannot perform this operation on an open database");
    // The comparison is made on the text as given, not on the host it stands for. A blank at the
    // end would be trimmed when the list is read, yet it makes the text a different one and is
    // refused.
    EXPECT_EQ(Error([&] { c.dbPlimsa.SetHost("127.0.0.1 "); }),
              "dbPlimsa: Cannot perform this operation on an open database");
    EXPECT_EQ(c.dbPlimsa.Host(), "127.0.0.1");
    EXPECT_TRUE(c.dbPlimsa.Connected());
}

// Found from outside: "a;b", "x;", ",", an empty host and "a,,b" went to the client library,
// which connected to this machine; "[::1]" was an unknown host; "host:port" a run error.
TEST_F(ConnectionTest, OnlyHostsAreTakenAsHosts) {
    // Entries are split at commas and keep their order, blanks around them are dropped, and the
    // brackets of an IPv6 address are removed. The rest stays as written, including an underscore
    // or a final dot.
    const std::pair<const char*, std::vector<std::string>> good[] = {
        {"127.0.0.1", {"127.0.0.1"}},
        {"localhost", {"localhost"}},
        {"db1.loja.lan, db2.loja.lan,db3", {"db1.loja.lan", "db2.loja.lan", "db3"}},
        {" ::1 ", {"::1"}},
        {"[::1]", {"::1"}},
        {"[2001:db8::5], 192.0.2.7", {"2001:db8::5", "192.0.2.7"}},
        {"srv_01.loja.lan.", {"srv_01.loja.lan."}},
    };
    for (const auto& k : good) {
        TmySQLDatabase db("dbPlimsa");
        EXPECT_EQ(Error([&] { db.SetHost(k.first); }), "(no error)") << k.first;
        EXPECT_EQ(db.Hosts(), k.second) << k.first;
    }
    // The message depends on what is wrong. A text with nothing in it differs from a list with an
    // empty entry, and a name or bracketed address followed by a colon and digits is reported as
    // giving a port. A control character is shown escaped, so a tab appears as \x09 in the
    // message.
    const std::pair<const char*, const char*> bad[] = {
        {"", "dbPlimsa: no host is given"},
        {"  ", "dbPlimsa: no host is given"},
        {",", "dbPlimsa: an entry of the comma-separated list ',' is empty"},
        {"a,,b", "dbPlimsa: an entry of the comma-separated list 'a,,b' is empty"},
        {"a,", "dbPlimsa: an entry of the comma-separated list 'a,' is empty"},
        {"db1.loja.invalid;db2.loja.invalid",
         "dbPlimsa: 'db1.loja.invalid;db2.loja.invalid' is not a host name, an IPv4 address or "
         "an IPv6 address (several hosts are separated by commas)"},
        {"x;", "dbPlimsa: 'x;' is not a host name, an IPv4 address or an IPv6 address (several "
               "hosts are separated by commas)"},
        {"db 1", "dbPlimsa: 'db 1' is not a host name, an IPv4 address or an IPv6 address "
                 "(several hosts are separated by commas)"},
        {"300.1.1.1", "dbPlimsa: '300.1.1.1' is not a host name, an IPv4 address or an IPv6 "
                      "address (several hosts are separated by commas)"},
        {"-db", "dbPlimsa: '-db' is not a host name, an IPv4 address or an IPv6 address "
                "(several hosts are separated by commas)"},
        {"a\tb", "dbPlimsa: 'a\\x09b' is not a host name, an IPv4 address or an IPv6 address "
                 "(several hosts are separated by commas)"},
        {"[db1]", "dbPlimsa: '[db1]' is in brackets but is not an IPv6 address"},
        {"127.0.0.1:3306", "dbPlimsa: '127.0.0.1:3306' gives a port: write the host alone, every "
                           "host is reached on the catalogue's port 3306"},
        {"db1.loja.lan:3307", "dbPlimsa: 'db1.loja.lan:3307' gives a port: write the host alone, "
                              "every host is reached on the catalogue's port 3306"},
        {"[::1]:3306", "dbPlimsa: '[::1]:3306' gives a port: write the host alone, every host is "
                       "reached on the catalogue's port 3306"},
    };
    for (const auto& [text, error] : bad) {
        TmySQLDatabase db("dbPlimsa");
        // A good host goes in first so that the last check can tell a refusal that kept the old
        // value from one that cleared it or stored the bad text.
        db.SetHost("127.0.0.1");
        std::string said = "(no error)";
        try {
            db.SetHost(text);
        } catch (const ConfigError& e) {
            // Catches ConfigError rather than the wider Failure, which also pins the type of the
            // refusal.
            said = e.what();
        }
        EXPECT_EQ(said, error) << text;
        EXPECT_EQ(db.Host(), "127.0.0.1") << "a refused host changes nothing";
    }

    // "[::1]" reaches a server listening on ::1, as "::1" does.
    char pattern[] = "/tmp/importador-v6-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a literal.
    const std::string dir = ::mkdtemp(pattern);
    {
        // Listens on both loopback addresses, so the family seen by the server depends on the host
        // text alone. The inner block ends the server before its directory is removed.
        MariaDbInstance v6(dir + "/data", 0, {"--bind-address=127.0.0.1,::1"});
        for (const char* host : {"[::1]", "::1", "127.0.0.1, [::1]"}) {
            SCOPED_TRACE(host);
            Connections v;
            // The mysql system database exists on a MariaDB server without being created first,
            // and a connect needs a database that exists.
            v.dbPlimsa.DatabaseName = "mysql";
            v.dbPlimsa.Port = v6.Port();
            v.dbPlimsa.SetPasswordSource([] { return MariaDbInstance::kPassword; });
            v.dbPlimsa.SetHost(host);
            ASSERT_EQ(Error([&] { v.dbPlimsa.Open(); }), "(no error)");
            EXPECT_EQ(One(v.qryVerifica,
                          "select left(host, 3) as h from information_schema.processlist "
                          "where id = connection_id()",
                          "h"),
                      host[0] == '1' ? "127" : "::1");
        }
    }
    std::filesystem::remove_all(dir);
}

TEST_F(ConnectionTest, ErrorsCarryTheServersOrTheClientsText) {
    EXPECT_EQ(Error([&] { One(c.qryImport, "select * from nada", "x"); }),
              "MySQL Error Code: (1146)\r\nTable 'karvon.nada' doesn't exist");
    // The statement itself succeeds here. The missing column is noticed when the field is read, so
    // the message names the query and carries no server error number.
    EXPECT_EQ(Error([&] { One(c.qryImport, "select 1 as um", "dois"); }),
              "qryImport: Field 'dois' not found");
    // A Number parameter takes a decimal point, not a comma, and the refusal quotes the value
    // without a server error number.
    EXPECT_EQ(Error([&] {
                  c.qryVerifica.Close();
                  c.qryVerifica.SetText("select * from cadprod where codprod = ?");
                  c.qryVerifica.SetParam(0, Kind::Number, "1,5");
                  c.qryVerifica.Open();
              }),
              "'1,5' is not a valid number");

    // Refusals the server numbers carry the number, at connect as for statements; never the
    // password itself.
    Connections other;
    w.Configure(other);
    other.dbKarvon.SetPasswordSource([] { return std::string("wrong-Pa55"); });
    const std::string denied = Error([&] { other.dbKarvon.Open(); });
    // rfind with position 0 compares the beginning only, since the server's text goes on with
    // details of the client that depend on the machine.
    EXPECT_EQ(denied.rfind("MySQL Error Code: (1045)\r\nAccess denied for user 'root'", 0), 0u)
        << denied;
    EXPECT_EQ(denied.find("wrong-Pa55"), std::string::npos);
    EXPECT_FALSE(other.dbKarvon.Connected());
    Connections unknownDb;
    w.Configure(unknownDb);
    unknownDb.dbPlimsa.DatabaseName = "nao_existe";
    EXPECT_EQ(Error([&] { unknownDb.dbPlimsa.Open(); }),
              "MySQL Error Code: (1049)\r\nUnknown database 'nao_existe'");

    // Nothing listening on the port: refused at once, with the client library's own text.
    other.dbPlimsa.Port = 1;
    const std::string refused = Error([&] { other.dbPlimsa.Open(); });
    EXPECT_EQ(refused.rfind("Can't connect", 0), 0u) << refused;
    EXPECT_FALSE(other.dbPlimsa.Connected());

    // A password the configuration cannot give is an error when connecting.
    other.dbPlimsa.SetPasswordSource([]() -> std::string { throw DatabaseError("no password"); });
    // The port is still 1, where a connect fails, yet the error expected is the password source's
    // own. The source is thus asked before the connect is tried, and what it throws comes out
    // unchanged.
    EXPECT_EQ(Error([&] { other.dbPlimsa.Open(); }), "no password");
}

TEST_F(ConnectionTest, AFailedStatementsErrorCarriesItsTextWithoutItsValues) {
    // For the log: which statement failed, with no product's data in it; the operator's text
    // stays the server's.
    c.dbPlimsa.Open();
    One(c.qryVerifica, "select 1 as um", "um");
    c.qryInsert.Close();
    c.qryInsert.SetText(
        "insert into cadprod (codprod, descricao) values (7, 'Caf\u00e9 Pil\u00e3o')");
    // Stores code 7, the key that the two conflict cases below run into.
    c.qryInsert.ExecSQL();
    // A case without params is sent as plain text, one with params is prepared. The statement
    // member is the expected logged form, where literals have become question marks.
    const struct {
        const char* what;
        TmySQLQuery& query;
        const char* text;
        std::vector<std::string> params;
        const char* kind;
        const char* statement;
    } cases[] = {
        {"text protocol, refused",
         c.qryImport,
         "select * from nada where nome = 'segredo' and preco > 12.5e-1",
         {},
         "refused",
         "select * from nada where nome = ? and preco > ?"},
        {"prepared, refused at prepare",
         c.qryImport,
         "select * from nada where codprod = ?",
         {"42"},
         "refused",
         "select * from nada where codprod = ?"},
        {"prepared, another writer's key",
         c.qryInsert,
         "insert into cadprod (codprod, descricao) values (?, ?)",
         {"7", "Caf\u00e9"},
         "conflict",
         "insert into cadprod (codprod, descricao) values (?, ?)"},
        {"text protocol, another writer's key",
         c.qryInsert,
         "insert into `cadprod` (codprod, descricao) values (7, 'it''s \\' 7')",
         {},
         "conflict",
         "insert into `cadprod` (codprod, descricao) values (?, ?)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        k.query.Close();
        k.query.SetText(k.text);
        // The first placeholder is the product code in the cases that have one, hence Number; a
        // second one is the description, hence Text.
        for (std::size_t i = 0; i < k.params.size(); ++i)
            k.query.SetParam(i, i == 0 ? Kind::Number : Kind::Text, k.params[i]);
        try {
            k.query.ExecSQL();
            ADD_FAILURE() << "no error";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(dynamic_cast<const WriteConflict*>(&e) ? "conflict" : "refused",
                      std::string(k.kind));
            // Holds for the conflict cases too: a WriteConflict must also be catchable as a
            // ServerRefused.
            EXPECT_NE(dynamic_cast<const ServerRefused*>(&e), nullptr);
            EXPECT_EQ(e.Statement(), k.statement);
            EXPECT_EQ(std::string(e.what()).rfind("MySQL Error Code: (", 0), 0u) << e.what();
        }
    }
}

TEST(DatabaseError, ElidesEveryValueAndKeepsEveryName) {
    // Digits inside a name stay, as in produtos0 or c2, and so does all that stands in backticks.
    // A sign, a leading dot and the x of a hex literal remain outside the question mark, so -5
    // gives -? and .5 gives .?. A doubled or escaped quote does not end a string, and a string
    // left open is elided to the end of the text, so that a cut statement shows no data.
    const std::pair<const char*, const char*> cases[] = {
        {"select * from produtos0 where codprod = 12", "select * from produtos0 where codprod = ?"},
        {"select get_lock('importador.staging', 0)", "select get_lock(?, ?)"},
        {"alter table vuk003.produtos rename to karvon.produtos3",
         "alter table vuk003.produtos rename to karvon.produtos3"},
        {"select `1a`, t1.c2 from `x 'y' 3`", "select `1a`, t1.c2 from `x 'y' 3`"},
        {"values (-5, 1.5e-3, .5, 0x1F, x'41')", "values (-?, ?, .?, ?, x?)"},
        {"where a = 'it''s' and b = \"q\\\"q\" and c = 'x\\\\'", "where a = ? and b = ? and c = ?"},
        {"where a = 'never closed", "where a = ?"},
        {"kill 123", "kill ?"},
        {"", ""},
    };
    for (const auto& [text, elided] : cases)
        EXPECT_EQ(DatabaseError::ElideValues(text), elided) << text;
}

TEST_F(ConnectionTest, OnlyTheCatalogueAsksWhetherItIsOnACluster) {
    // The staging server is this machine's own: its links are asked nothing beyond the run's.
    auto asked = [](MariaDbInstance& server) {
        // Reading this counter does not raise it, because SHOW STATUS is counted under another
        // name. Column 1 of the row is the value.
        return std::stol(server.Rows("SHOW GLOBAL STATUS LIKE 'Com_show_variables'")[0][1]);
    };
    // The counters are server-wide and run on between tests, so the checks compare with a reading
    // taken just before the two opens.
    const long staging = asked(*w.staging), catalog = asked(*w.catalog);
    c.dbKarvon.Open();
    c.dbPlimsa.Open();
    EXPECT_EQ(asked(*w.staging), staging);
    EXPECT_EQ(asked(*w.catalog), catalog + 1);
    EXPECT_FALSE(c.dbPlimsa.OnCluster());
    EXPECT_FALSE(c.dbKarvon.OnCluster());
}

TEST_F(ConnectionTest, ResultIsWalkedInClientMemory) {
    w.staging->Exec("CREATE TABLE karvon.t (n INT, s VARCHAR(10))");
    w.staging->Exec("INSERT INTO karvon.t VALUES (1,'um'),(2,'dois'),(3,NULL)");
    c.qryImport.Close();
    c.qryImport.SetText("select * from t order by n");
    c.qryImport.Open();
    EXPECT_EQ(c.qryImport.RecordCount(), 3u);
    std::vector<std::string> seen;
    // The field is asked for as N although the column is n, since names match without letter case.
    // A NULL reads as empty text, which gives "3:" for the last row.
    for (c.qryImport.First(); !c.qryImport.Eof(); c.qryImport.Next())
        seen.push_back(c.qryImport.FieldText("N") + ":" + c.qryImport.FieldText("s"));
    EXPECT_EQ(seen, (std::vector<std::string>{"1:um", "2:dois", "3:"}));
    c.qryImport.Next(); // past the end stays at the end
    EXPECT_TRUE(c.qryImport.Eof());
    // The walk can go back to the start after reaching the end because the rows are still held by
    // the client.
    c.qryImport.First();
    EXPECT_EQ(c.qryImport.FieldText("s"), "um");

    // A prepared result gives the same texts.
    c.qryRename.Close();
    c.qryRename.SetText("select * from t where n >= ? order by n");
    c.qryRename.SetParam(0, Kind::Number, "2");
    c.qryRename.Open();
    EXPECT_EQ(c.qryRename.RecordCount(), 2u);
    EXPECT_EQ(c.qryRename.FieldText("s"), "dois");
    c.qryRename.Next();
    EXPECT_EQ(c.qryRename.FieldText("n"), "3");
    EXPECT_EQ(c.qryRename.FieldText("s"), "");
}

TEST_F(ConnectionTest, NumbersReachTheServerExactly) {
    w.catalog->Exec("CREATE TABLE plimsa.n (code BIGINT, price DECIMAL(20,4), big DECIMAL(40,0))");
    // The first two codes are the ends of the signed BIGINT range, and the 30-digit number is far
    // beyond what a double holds, so a conversion through floating point would show. Blanks around
    // a number are accepted, and exponents are worked out exactly: 1.5e2 is stored as 150.0000.
    const char* rows[][3] = {
        {"9223372036854775807", "1234.56", "123456789012345678901234567890"},
        {"-9223372036854775808", "0.5", "1e25"},
        {" 42 ", "1.5e2", "0"},
    };
    for (const auto& r : rows) {
        c.qryInsert.Close();
        c.qryInsert.SetText("insert into n values (?, ?, ?)");
        for (int i = 0; i < 3; ++i)
            c.qryInsert.SetParam(i, Kind::Number, r[i]);
        c.qryInsert.ExecSQL();
    }
    EXPECT_EQ(w.catalog->Rows("SELECT code, price, big FROM plimsa.n"),
              (std::vector<std::vector<std::string>>{
                  {"9223372036854775807", "1234.5600", "123456789012345678901234567890"},
                  {"-9223372036854775808", "0.5000", "10000000000000000000000000"},
                  {"42", "150.0000", "0"}}));
}

TEST_F(ConnectionTest, TextParametersCannotChangeTheStatement) {
    w.catalog->Exec("CREATE TABLE plimsa.s (v VARCHAR(100))");
    // Pasted into a statement, a quote would end the literal early and a final backslash would
    // swallow its closing quote. As parameters they have to come back byte for byte.
    const std::string nasty[] = {"O'Brien", "C:\\temp\\", "'); drop table s; --", "50%_\"x\"",
                                 "Feijão Açúcar"};
    for (const std::string& v : nasty) {
        c.qryInsert.Close();
        c.qryInsert.SetText("insert into s values (?)");
        c.qryInsert.SetParam(0, Kind::Text, v);
        c.qryInsert.ExecSQL();
    }
    const auto rows = w.catalog->Rows("SELECT v FROM plimsa.s");
    // Must stop the test on a mismatch, as the loop below indexes nasty by row.
    ASSERT_EQ(rows.size(), std::size(nasty));
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][0], nasty[i]);
}

TEST_F(ConnectionTest, PreparesOncePerTextAndRoundTripsOncePerStatement) {
    c.dbPlimsa.Open();
    // Two texts alternate on one link for 50 rows. The prepared statement has to outlast Close,
    // ClearText and the other query's use of the link, which gives 2 prepares and 50 x 2 = 100
    // executes.
    for (int i = 0; i < 50; ++i) {
        c.qryInsert.Close();
        c.qryInsert.ClearText(); // cleared and set again per row, as the transfer does
        c.qryInsert.SetText("insert into cadprod (codprod, descricao) values (?, ?)");
        c.qryInsert.SetParam(0, Kind::Number, std::to_string(i));
        c.qryInsert.SetParam(1, Kind::Text, "p" + std::to_string(i));
        c.qryInsert.ExecSQL();
        c.qryVerifica.Close();
        c.qryVerifica.SetText("select * from cadprod where codprod = ?");
        c.qryVerifica.SetParam(0, Kind::Number, std::to_string(i));
        c.qryVerifica.Open();
        ASSERT_EQ(c.qryVerifica.RecordCount(), 1u);
    }
    // The catalogue connection's own counters: 2 prepares, 100 executes, nothing else.
    c.qryInsert.Close();
    // Session counters belong to one link, so this has to run on a query of dbPlimsa, the link
    // that did the work.
    c.qryInsert.SetText("show session status where Variable_name in "
                        "('Com_stmt_prepare','Com_stmt_execute','Questions')");
    c.qryInsert.Open();
    std::map<std::string, std::string> s;
    for (; !c.qryInsert.Eof(); c.qryInsert.Next())
        s[c.qryInsert.FieldText("Variable_name")] = c.qryInsert.FieldText("Value");
    EXPECT_EQ(s["Com_stmt_prepare"], "2");
    EXPECT_EQ(s["Com_stmt_execute"], "100");
    // Questions counts the connect's look at whether the server is a cluster node, the executes
    // and this show: nothing per row beyond the statements.
    EXPECT_EQ(s["Questions"], "102");
}

TEST_F(ConnectionTest, ReconnectsOnceWhenTheServerClosedAnIdleLink) {
    c.qryInsert.Close();
    c.qryInsert.SetText("insert into cadprod (codprod, descricao) values (?, ?)");
    c.qryInsert.SetParam(0, Kind::Number, "1");
    c.qryInsert.SetParam(1, Kind::Text, "um");
    c.qryInsert.ExecSQL();
    // Both queries share dbPlimsa, so this is also the id of the link that qryInsert has its
    // statement prepared on.
    const std::string id = One(c.qryVerifica, "select connection_id() as id", "id");

    w.catalog->Exec("KILL " + id);
    // Gives the server time to close the link, so that the next statement meets a link already
    // dead. One cut off while running is a different case and is not sent again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    c.qryInsert.Close();
    c.qryInsert.SetText("insert into cadprod (codprod, descricao) values (?, ?)");
    c.qryInsert.SetParam(0, Kind::Number, "2");
    c.qryInsert.SetParam(1, Kind::Text, "dois");
    c.qryInsert.ExecSQL(); // re-prepared on the new link, sent once
    EXPECT_EQ(c.dbPlimsa.Reconnects(), 1u);
    EXPECT_NE(One(c.qryVerifica, "select connection_id() as id", "id"), id);
    // Two rows show that the first insert survived the kill and the second arrived.
    EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"), "2");
}

TEST_F(ConnectionTest, AUnitsStatementsNeverGoOnANewLink) {
    // A new link would have neither the session's settings nor the unit's transaction: the
    // first insert below would be lost and the second stored alone, and reported with it.
    TmySQLQuery sessionQuery("qrySession", c.dbPlimsa);
    CatalogueSession session(c.dbPlimsa, sessionQuery);
    // With autocommit off, the insert below stays pending until the unit commits, which is what
    // makes a silent reconnect harmful.
    session.WantAutocommit(false);
    {
        const CatalogueUnit unit(session, CatalogueUnit::Kind::Row);
        session.Exec("insert into cadprod (codprod, descricao) values (1, 'um')");
        // qryVerifica shares the session's link, so the kill hits the very link that holds the
        // open transaction.
        w.catalog->Exec("KILL " + One(c.qryVerifica, "select connection_id() as id", "id"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        const std::string err = Error(
            [&] { session.Exec("insert into cadprod (codprod, descricao) values (2, 'dois')"); });
        EXPECT_EQ(err, "MySQL Error Code: (2006)\r\nMySQL server has gone away");
    } // left uncommitted: undone
    EXPECT_EQ(c.dbPlimsa.Reconnects(), 0u);
    // The first row was never committed and the server undid it when the link ended; the second
    // was refused and not sent elsewhere.
    EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"), "0");

    // The next unit starts on a new link, its settings made again.
    CatalogueUnit unit(session, CatalogueUnit::Kind::Row);
    // Read through qryVerifica on the same link: autocommit is off and strict mode is on again,
    // though neither was asked for a second time here.
    EXPECT_EQ(One(c.qryVerifica, "select @@session.autocommit as a", "a"), "0");
    EXPECT_NE(One(c.qryVerifica, "select @@session.sql_mode as m", "m").find("STRICT_ALL_TABLES"),
              std::string::npos);
    session.Exec("insert into cadprod (codprod, descricao) values (2, 'dois')");
    unit.Commit();
    EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"), "1");
}

TEST_F(ConnectionTest, TheRoundTripIsTheLinksQuickestStatementAndEachLinkMeasuresItsOwn) {
    // The units' sizes follow it: a near catalogue measured once in a slow moment would be
    // taken for a far one, and its units given a far one's memory.
    DelayProxy slow(w.catalog->Port(), std::chrono::milliseconds(40));
    // Set before anything has opened the link, so its first statement already passes through the
    // proxy.
    c.dbPlimsa.Port = slow.Port();
    TmySQLQuery sessionQuery("qrySession", c.dbPlimsa);
    CatalogueSession session(c.dbPlimsa, sessionQuery);
    session.WantAutocommit(false);
    // Runs one empty batch unit to its commit and returns the session's figure after it.
    auto unit = [&] {
        CatalogueUnit u(session, CatalogueUnit::Kind::Batch);
        u.Commit();
        return session.RoundTripSeconds();
    };
    EXPECT_GE(unit(), 0.035) << "the link's first statements are slow";
    // Once the delay is gone, a quicker statement has to pull the figure down from about 0.04 s.
    // The bounds of 0.035 and 0.02 leave room for timer and scheduling noise.
    slow.SetRoundTrip(std::chrono::microseconds(0));
    double quick = 1;
    for (int i = 0; i < 3; ++i)
        quick = unit();
    EXPECT_LT(quick, 0.02) << "then its units' ends are quick";

    // A new link is measured again, from its own statements.
    slow.SetRoundTrip(std::chrono::milliseconds(40));
    w.catalog->Exec("KILL " + One(c.qryVerifica, "select connection_id() as id", "id"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GE(unit(), 0.035);
}

TEST_F(ConnectionTest, ReconnectsAfterTheServersIdleTimeout) {
    c.qryRename.Close();
    // Affects this session alone: the server closes the link after one idle second, and the pause
    // below outlasts that.
    c.qryRename.SetText("set session wait_timeout = 1");
    c.qryRename.ExecSQL();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The new link reports the server default of 28800, so the value of 1 went away with the old
    // link.
    EXPECT_EQ(One(c.qryImport, "select @@session.wait_timeout as t", "t"), "28800");
    EXPECT_EQ(c.dbKarvon.Reconnects(), 1u);
}

TEST_F(ConnectionTest, StatementLostInFlightIsNotRetried) {
    c.dbPlimsa.Open();
    // Fetched before the thread starts, so the thread uses just the number and the server helper
    // and does not touch c while the insert runs.
    const std::string id = One(c.qryVerifica, "select connection_id() as id", "id");
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        w.catalog->Exec("KILL " + id);
    });
    c.qryInsert.Close();
    // sleep(3) keeps the insert running when the kill arrives after half a second, so the link is
    // lost while the server is still at work.
    c.qryInsert.SetText("insert into cadprod (codprod, descricao) select 7, sleep(3)");
    std::string err, statement;
    try {
        c.qryInsert.ExecSQL();
    } catch (const DatabaseError& e) {
        err = e.what();
        statement = e.Statement();
    }
    // Joined before the checks, and reached after a DatabaseError too, since destroying a thread
    // that is still joinable ends the program.
    killer.join();
    EXPECT_EQ(err.rfind("MySQL Error Code: (", 0), 0u) << err;
    EXPECT_EQ(statement, "insert into cadprod (codprod, descricao) select ?, sleep(?)");
    EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"), "0");
    // Resending would be wrong here because the client cannot know whether the server had carried
    // out the insert.
    EXPECT_EQ(c.dbPlimsa.Reconnects(), 0u);
    // The next statement gets a fresh link.
    EXPECT_EQ(One(c.qryVerifica, "select 5 as x", "x"), "5");
}

// Every column type read from a real server renders as the operator's platform showed it.
struct RenderCase {
    const char* type;
    // Goes into the INSERT unquoted, so text cases bring their own SQL quotes and NULL stands
    // bare.
    const char* literal;
    const char* expected;
};

TEST(ValueText, RendersEveryColumnTypeFromARealServer) {
    // Fractional types get a decimal comma, lose trailing zeros and keep 15 significant digits:
    // 1234567890123456.78 becomes 1,23456789012346E15. Exponents begin at 1E15 and below 0,00001,
    // so 0.000001 gives 1E-6. BIGINT keeps all its digits. Text passes through with its own
    // punctuation and leading blanks, latin1 arrives as UTF-8, and a NUL byte, written \0 in the
    // SQL literal, ends the text.
    const RenderCase cases[] = {
        {"DECIMAL(12,2)", "12.50", "12,5"},
        {"DECIMAL(12,2)", "10.00", "10"},
        {"DECIMAL(12,2)", "-3.00", "-3"},
        {"DECIMAL(12,2)", "0.05", "0,05"},
        {"DECIMAL(12,2)", "1234.56", "1234,56"},
        {"DECIMAL(30,10)", "0.000001", "1E-6"},
        {"DECIMAL(30,10)", "0.00001", "0,00001"},
        {"DECIMAL(30,10)", "0.0000015", "1,5E-6"},
        {"DECIMAL(30,2)", "1000000000000000", "1E15"},
        {"DECIMAL(30,2)", "999999999999999", "999999999999999"},
        {"DECIMAL(30,2)", "1234567890123456.78", "1,23456789012346E15"},
        {"DOUBLE", "0.1", "0,1"},
        {"DOUBLE", "1e20", "1E20"},
        {"DOUBLE", "-2.5e-7", "-2,5E-7"},
        {"DOUBLE", "123456.789", "123456,789"},
        {"DOUBLE", "0", "0"},
        {"FLOAT", "0.5", "0,5"},
        {"INT", "-3", "-3"},
        {"BIGINT", "9223372036854775807", "9223372036854775807"},
        {"BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615"},
        {"VARCHAR(20)", "'1.234,56'", "1.234,56"},
        {"VARCHAR(20)", "'abc\\0def'", "abc"},
        {"VARCHAR(20) CHARACTER SET latin1", "'Feijão'", "Feijão"},
        {"CHAR(5)", "'  x'", "  x"},
        {"INT", "NULL", ""},
        {"DECIMAL(12,2)", "NULL", ""},
        {"VARCHAR(20)", "NULL", ""},
    };
    TestWorld& w = SharedWorld();
    Connections c;
    w.Configure(c);
    for (const RenderCase& rc : cases) {
        SCOPED_TRACE(std::string(rc.type) + " " + rc.literal);
        // This test is outside the fixture, so no reset clears the table. It is made anew for each
        // case because the column type is what varies.
        w.staging->Exec("DROP TABLE IF EXISTS karvon.v");
        w.staging->Exec(std::string("CREATE TABLE karvon.v (x ") + rc.type + ")");
        w.staging->Exec(std::string("INSERT INTO karvon.v VALUES (") + rc.literal + ")");
        c.qryImport.Close();
        c.qryImport.SetText("select * from v");
        c.qryImport.Open();
        EXPECT_EQ(c.qryImport.FieldText("x"), rc.expected);
        EXPECT_EQ(c.qryImport.FieldText("X"), rc.expected) << "names match without letter case";
    }
}

} // namespace
