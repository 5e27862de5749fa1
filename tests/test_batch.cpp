// The batched transfer against the per-row one: for a table of worlds holding every case that
// stops or shapes a transfer, batches of several sizes (and both insert forms) must give exactly
// the per-row transfer's reports, call by call, its error, and the same catalogue, every column.
// Then other clients writing the same codes during a run.

#include "SharedWorld.h"
#include "TraceView.h"
#include "engine/BatchTransfer.h"
#include "engine/ImportEngine.h"
#include "engine/RunStopped.h"
#include "platform/Failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mariadb/mysql.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

using Rows = std::vector<std::vector<std::string>>;

struct World {
    const char* what;
    // Staged tables, each a list of SQL value lists; a table whose DDL is not the sources'.
    std::vector<std::vector<std::string>> tables;
    std::string ddl = TestWorld::kProdutosDdl;
    bool myisamCatalogue = false;
    // How the catalogue differs: statements run on a fresh cadprod before it is seeded, the
    // server's sql_mode for new sessions, its packet limit; the batch sizes to compare.
    std::vector<std::string> catalogueSql = {};
    std::optional<std::string> sqlMode = std::nullopt;
    long packet = 0;
    std::vector<int> sizes = {2, 3, 7, 500};
};

std::string Row(const std::string& code, const std::string& name, const std::string& compra,
                const std::string& venda = "2.00", const std::string& un = "UN") {
    return "(" + TestWorld::Quote(code) + "," + TestWorld::Quote(name) + ",'F'," +
           TestWorld::Quote(un) + "," + TestWorld::Quote(compra) + "," + venda + ",'1','r',0)";
}

// A table of `n` rows with codes from `first`, every third one repeating an earlier code.
std::vector<std::string> Many(int first, int n, const char* tag) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        const int code = i % 3 == 2 ? first + i / 2 : first + i;
        out.push_back(Row(std::to_string(code), std::string(tag) + " " + std::to_string(i),
                          std::to_string(i) + ",5"));
    }
    return out;
}

struct Outcome {
    std::vector<std::string> calls;
    std::string error;
    Rows catalogue;
};

class BatchTest : public ::testing::Test {
protected:
    void Stage(const World& world) {
        w.ResetStaging();
        for (std::size_t t = 0; t < world.tables.size(); ++t) {
            const std::string name = "karvon.produtos" + std::to_string(t);
            w.staging->Exec("CREATE TABLE " + name +
                            (t == 3 ? world.ddl : TestWorld::kProdutosDdl));
            for (const std::string& v : world.tables[t])
                w.staging->Exec("INSERT INTO " + name + " VALUES " + v);
        }
    }
    void FreshCatalogue(const World& world) {
        w.ResetCatalog();
        if (world.myisamCatalogue)
            w.catalog->Exec("ALTER TABLE plimsa.cadprod ENGINE=MyISAM");
        for (const std::string& sql : world.catalogueSql)
            w.catalog->Exec(sql);
        // Products already there, with other names and prices: they must keep them.
        w.Catalogue({{"100001", "Velho 1", "v", "KG", "9", "9", "9", "9"},
                     {"100004", "Velho 4", "v", "KG", "9", "9", "9", "9"},
                     {"300003", "Velho 3", "v", "KG", "9", "9", "9", "9"}});
    }
    Outcome Transfer(const World& world, int batchRows) {
        FreshCatalogue(world);
        // The engine's sessions start with the server's settings of the world.
        if (world.sqlMode)
            w.catalog->Exec("SET GLOBAL sql_mode = " + TestWorld::Quote(*world.sqlMode));
        if (world.packet)
            w.catalog->Exec("SET GLOBAL max_allowed_packet = " + std::to_string(world.packet));
        struct Restore {
            TestWorld& w;
            ~Restore() {
                w.catalog->Exec("SET GLOBAL sql_mode = DEFAULT");
                w.catalog->Exec("SET GLOBAL max_allowed_packet = 16777216");
            }
        } restore{w};
        Connections c;
        w.Configure(c);
        TraceView view;
        ImportEngine engine(c, view, w.drives);
        engine.SetBatchRows(batchRows);
        Outcome out;
        std::vector<std::string> tables;
        for (std::size_t t = 0; t < world.tables.size(); ++t)
            tables.push_back("produtos" + std::to_string(t));
        try {
            // As a run does: batched, each table is read while the one before is stored.
            engine.TransferTables(tables);
        } catch (const Failure& e) {
            out.error = e.what();
        }
        out.calls = std::move(view.calls);
        out.catalogue = w.catalog->Rows("SELECT * FROM plimsa.cadprod ORDER BY codprod");
        return out;
    }

    TestWorld& w = SharedWorld();
};

// Found from outside: stored codes were read back through their 15-digit display form, and
// row by row compared as binary floats, so a code was stored again, or taken for its
// neighbour, or stored rounded to another code. Each case: the catalogue's codprod and its
// codes, the staged rows, what each row must come to in both modes, and the row that must fail.
struct ExactCase {
    const char* what;
    std::vector<std::string> catalogueSql;
    std::vector<std::string> rows;
    std::vector<std::string> lines; // "<name> Já existia" / "<name> Cadastrado"
    const char* failing = "";       // the product whose code codprod cannot hold exactly
};

std::vector<std::string> ExactCaseSql(const char* type, const std::string& seeded) {
    return {std::string("ALTER TABLE plimsa.cadprod DROP PRIMARY KEY, MODIFY codprod ") + type +
                " NOT NULL",
            "INSERT INTO plimsa.cadprod (codprod, descricao) VALUES " + seeded};
}

const ExactCase kExactCases[] = {
    {"DECIMAL(20,0) without a key, codes of 16 and 20 digits",
     ExactCaseSql("DECIMAL(20,0)", "(1000000000000001, 'A'), (9007199254740992, 'B'),"
                                   " (12345678901234567891, 'C')"),
     {Row("1000000000000001", "A de novo", "1"), Row("9007199254740993", "Vizinho de B", "1"),
      Row("12345678901234567891", "C de novo", "1"),
      Row("12345678901234567890", "Vizinho de C", "1"),
      Row("9007199254740993", "Vizinho de novo", "1")},
     {"A de novo J\u00e1 existia", "Vizinho de B Cadastrado", "C de novo J\u00e1 existia",
      "Vizinho de C Cadastrado", "Vizinho de novo J\u00e1 existia"}},
    {"FLOAT without a key",
     ExactCaseSql("FLOAT", "(12, 'Doze'), (16777216, 'Dois a 24')"),
     {Row("12", "Doze de novo", "1"), Row("16777216", "2^24 de novo", "1"), Row("13", "Treze", "1"),
      Row("16777217", "Nao cabe", "1"), Row("14", "Depois", "1")},
     {"Doze de novo J\u00e1 existia", "2^24 de novo J\u00e1 existia", "Treze Cadastrado"},
     "Nao cabe"},
    {"DOUBLE without a key",
     ExactCaseSql("DOUBLE", "(9007199254740992, 'B'), (1152921504606846976, 'Dois a 60')"),
     {Row("9007199254740992", "B de novo", "1"), Row("1152921504606846976", "2^60 de novo", "1"),
      Row("9007199254740994", "Par", "1"), Row("9007199254740993", "Nao cabe", "1")},
     {"B de novo J\u00e1 existia", "2^60 de novo J\u00e1 existia", "Par Cadastrado"},
     "Nao cabe"},
    {"VARCHAR codes above 2^53",
     ExactCaseSql("VARCHAR(25)", "('9007199254740992 ', 'B'), ('12345678901234567891', 'C'),"
                                 " (' 7', 'Sete')"),
     {Row("9007199254740993", "Vizinho de B", "1"), Row("9007199254740992", "B de novo", "1"),
      Row("12345678901234567890", "Vizinho de C", "1"),
      Row("12345678901234567891", "C de novo", "1"), Row("7", "Sete de novo", "1"),
      Row("9007199254740993", "Vizinho de novo", "1")},
     {"Vizinho de B Cadastrado", "B de novo J\u00e1 existia", "Vizinho de C Cadastrado",
      "C de novo J\u00e1 existia", "Sete de novo J\u00e1 existia",
      "Vizinho de novo J\u00e1 existia"}},
    {"BIGINT codes above 2^53",
     ExactCaseSql("BIGINT", "(9007199254740992, 'B')"),
     {Row("9007199254740993", "Vizinho de B", "1"), Row("9007199254740992", "B de novo", "1")},
     {"Vizinho de B Cadastrado", "B de novo J\u00e1 existia"}},
};

TEST_F(BatchTest, EveryBatchSizeReportsAndStoresExactlyWhatThePerRowTransferDoes) {
    const std::string nul("Com\0Nulo", 8);
    const World worlds[] = {
        {"repeats within and across batches and tables, existing products, odd names",
         {Many(100000, 40, "Arroz"),
          {Row("100002", "D'Ávila \\ barra", "1.234,56"), Row("100002", "Repetido", "1"),
           Row("300003", "Existe", ""), Row("555.0", "Inteiro", "3"), Row("200001", nul, "0,5"),
           Row("200002", "Aspas \"duplas\"", "7")},
          {},
          Many(100020, 17, "Feijão")}},
        {"a code that is not a number in the middle of a batch",
         {Many(100000, 12, "A"),
          {Row("400001", "Antes", "1"), Row("4,5", "Ruim", "1"), Row("400002", "Depois", "1")}}},
        {"an empty code and a code with a fraction",
         {{Row("400001", "Antes", "1"), Row("", "Vazio", "1"), Row("400002", "Depois", "1")}}},
        {"a fractional code",
         {{Row("400001", "Antes", "1"), Row("555.5", "Fração", "1"), Row("400002", "X", "1")}}},
        {"a new product whose price is not a number, after others of its batch",
         {Many(100000, 9, "B"),
          {Row("400001", "Antes", "1"), Row("400003", "Novo Sem Preço", ""),
           Row("400002", "Depois", "1")}}},
        {"an existing product whose price is not a number passes",
         {{Row("100004", "Existe Sem Preço", "abc"), Row("400005", "Novo", "1")}}},
        {"an insert the server refuses: price out of range",
         {Many(100000, 7, "C"),
          {Row("400001", "Antes", "1"), Row("400002", "Enorme", "1e20"),
           Row("400003", "Depois", "1")}}},
        {"an insert the server refuses on a MyISAM catalogue",
         {{Row("400001", "Antes", "1"), Row("400006", "Também antes", "2"),
           Row("400002", "Enorme", "1e20"), Row("400003", "Depois", "1")}},
         TestWorld::kProdutosDdl,
         true},
        {"a unit too long for the catalogue",
         {{Row("1", "a", "1")},
          {Row("2", "b", "1")},
          {Row("3", "c", "1")},
          {Row("400001", "Antes", "1"), Row("400002", "Longa", "1", "2", "UNIDADE LONGA DEMAIS"),
           Row("400003", "Depois", "1")}},
         " (COD_PRO VARCHAR(20), NOM_PRO VARCHAR(120), NOMFISCAL VARCHAR(120),"
         " UN_PRO VARCHAR(40), COMPRA_PRO VARCHAR(30), VENDA_PRO DECIMAL(12,2), NCM VARCHAR(20),"
         " NOM_SUB VARCHAR(120), ESTOQUE INT) ENGINE=MyISAM"},
        {"a table without a column after a good one",
         {{Row("1", "a", "1")}, {Row("2", "b", "1")}, {Row("3", "c", "1")}, {"(1,'x')"}},
         " (COD_PRO VARCHAR(20), NOM_PRO VARCHAR(120)) ENGINE=MyISAM"},
        {"empty tables", {{}, {}}},
        {"text ending in spaces, names of spaces only, under PAD_CHAR_TO_FULL_LENGTH",
         {{Row("600001", "abc  ", "1", "2", "UN "), Row("600002", "   ", "1"),
           Row("600003", "x", "1", "2", "U"), Row("600004", " lead", "1")}},
         TestWorld::kProdutosDdl,
         false,
         {"ALTER TABLE plimsa.cadprod MODIFY und CHAR(10) NOT NULL DEFAULT ''"},
         "STRICT_TRANS_TABLES,PAD_CHAR_TO_FULL_LENGTH"},
        {"codes of 16 to 20 digits in a DECIMAL(20,0) catalogue",
         {{Row("1000000000000000", "Dez a quinze", "1"), Row("99999999999999999999", "Vinte", "1"),
           Row("12345678901234567890", "Doze", "1"), Row("1e19", "Expoente", "1"),
           Row("10000000000000000000", "Repetido", "1"), Row("100001", "Existe", "1"),
           Row("1e20", "Grande demais", "1")}},
         TestWorld::kProdutosDdl,
         false,
         {"ALTER TABLE plimsa.cadprod MODIFY codprod DECIMAL(20,0) NOT NULL"}},
        {"a code too big for a BIGINT catalogue",
         {{Row("600001", "Antes", "1"), Row("9223372036854775808", "Grande", "1"),
           Row("600002", "Depois", "1")}}},
        {"text codes, matched by their number",
         {{Row("7", "Sete", "1"), Row("007", "Sete de novo", "1"), Row("9", "Nove", "1"),
           Row(" 8 ", "Oito", "1"), Row("8.0", "Oito de novo", "1"), Row("10", "Dez", "1")}},
         TestWorld::kProdutosDdl,
         false,
         {"ALTER TABLE plimsa.cadprod MODIFY codprod VARCHAR(25) NOT NULL",
          "INSERT INTO plimsa.cadprod (codprod, descricao) VALUES ('0009', 'Nove antigo'),"
          " (' 10', 'Dez antigo')"}},
        {"text codes beside text that is no number",
         {{Row("7", "Sete", "1"), Row("8", "Oito", "1"), Row("0", "Zero", "1"),
           Row("12", "Doze", "1"), Row("8", "Oito de novo", "1"), Row("13", "Treze", "1")}},
         TestWorld::kProdutosDdl,
         false,
         {"ALTER TABLE plimsa.cadprod MODIFY codprod VARCHAR(25) NOT NULL",
          "INSERT INTO plimsa.cadprod (codprod, descricao) VALUES ('abc', 'Letras'),"
          " ('7abc', 'Sete e letras'), ('', 'Vazio'), ('13e', 'Treze e letra')"}},
        {"an AUTO_INCREMENT catalogue: the codes 0 and -0",
         {{Row("0", "Zero", "1"), Row("7", "Sete", "1"), Row("-0", "Menos zero", "1"),
           Row("600001", "Depois", "1")},
          {Row("0", "Zero de novo", "1"), Row("-0.0", "Menos zero de novo", "1")}},
         TestWorld::kProdutosDdl,
         false,
         {"ALTER TABLE plimsa.cadprod MODIFY codprod BIGINT NOT NULL AUTO_INCREMENT"}},
        {"an empty text under EMPTY_STRING_IS_NULL, not strict",
         {{Row("600001", "Antes", "1"), Row("600002", "Sem unidade", "1", "2", ""),
           Row("600003", "Depois", "1")}},
         TestWorld::kProdutosDdl,
         false,
         {},
         "EMPTY_STRING_IS_NULL"},
        {"a unit too long on a lax server (sql_mode '')",
         {{Row("1", "a", "1")},
          {Row("2", "b", "1")},
          {Row("3", "c", "1")},
          {Row("600001", "Antes", "1"), Row("600002", "Longa", "1", "2", "UNIDADE LONGA"),
           Row("600003", "Depois", "1")}},
         " (COD_PRO VARCHAR(20), NOM_PRO VARCHAR(120), NOMFISCAL VARCHAR(120),"
         " UN_PRO VARCHAR(40), COMPRA_PRO VARCHAR(30), VENDA_PRO DECIMAL(12,2), NCM VARCHAR(20),"
         " NOM_SUB VARCHAR(120), ESTOQUE INT) ENGINE=MyISAM",
         true,
         {},
         ""},
        {"a price out of any column's range in a unit's second and last rows",
         {Many(100000, 7, "C"),
          {Row("400001", "Antes", "1"), Row("400002", "Absurdo", "1e1001"),
           Row("400003", "Depois", "1")},
          {Row("400004", "Antes 2", "1"), Row("400005", "Absurdo 2", "-1e1001")}}},
        {"a price out of any column's range on a MyISAM catalogue",
         {{Row("400001", "Antes", "1"), Row("400002", "Absurdo", "1e1001"),
           Row("400003", "Depois", "1")}},
         TestWorld::kProdutosDdl,
         true},
        {"a NULL price", {{Row("400001", "Antes", "1"), Row("400002", "Sem preço", "1", "NULL")}}},
        {"a packet limit of 4096 bytes, batches of up to 5000 rows",
         {Many(100000, 300, "Nome bem mais longo que o normal para encher o pacote")},
         TestWorld::kProdutosDdl,
         false,
         {},
         std::nullopt,
         4096,
         {500, 5000}},
    };
    std::vector<World> all(std::begin(worlds), std::end(worlds));
    for (const ExactCase& c : kExactCases) {
        all.push_back({c.what, {c.rows}});
        all.back().catalogueSql = c.catalogueSql;
    }
    for (const World& world : all) {
        SCOPED_TRACE(world.what);
        Stage(world);
        const Outcome perRow = Transfer(world, 1);
        for (const int size : world.sizes) {
            SCOPED_TRACE("batch of " + std::to_string(size));
            const Outcome batched = Transfer(world, size);
            EXPECT_EQ(batched.error, perRow.error);
            EXPECT_EQ(batched.calls, perRow.calls);
            EXPECT_EQ(batched.catalogue, perRow.catalogue);
        }
    }
}

TEST_F(BatchTest, CodesAreComparedAsTheValuesTheyAreInEveryColumnType) {
    for (const ExactCase& c : kExactCases) {
        SCOPED_TRACE(c.what);
        World world{c.what, {c.rows}};
        world.catalogueSql = c.catalogueSql;
        Stage(world);
        for (const int size : {1, 500}) {
            SCOPED_TRACE("batch of " + std::to_string(size));
            const Outcome out = Transfer(world, size);
            std::vector<std::string> lines;
            for (const std::string& call : out.calls)
                if (call.ends_with(" Cadastrado") || call.ends_with(" J\u00e1 existia"))
                    lines.push_back(call.substr(std::string("log Produto ").size()));
            EXPECT_EQ(lines, c.lines);
            if (*c.failing) {
                EXPECT_NE(out.error.find(std::string("Produto ") + c.failing), std::string::npos)
                    << out.error;
                EXPECT_NE(out.error.find("codprod"), std::string::npos) << out.error;
            } else {
                EXPECT_EQ(out.error, "");
            }
            // Nothing stored twice, nothing under another code: the seeded rows, the three
            // every world has, and one per "Cadastrado".
            const std::size_t seeded =
                std::count(c.catalogueSql[1].begin(), c.catalogueSql[1].end(), '(') - 1;
            const std::size_t added = std::count_if(
                lines.begin(), lines.end(), [](auto& l) { return l.ends_with(" Cadastrado"); });
            EXPECT_EQ(out.catalogue.size(), seeded + 3 + added);
        }
    }
}

// Found from outside: the server stored the code 0 in an AUTO_INCREMENT codprod as its next
// number, so the product was logged under one code and stored under another, every run added
// one more copy, and row by row a later "-0" took the code of a real product still to come.
TEST_F(BatchTest, AnAutoIncrementCatalogueStoresTheCodeZeroAsZeroInBothModes) {
    World world{"0 and -0 into an AUTO_INCREMENT codprod",
                {{Row("0", "Zero", "1"), Row("-0", "Menos zero", "1"),
                  Row("300004", "Seria o proximo", "1"), Row("0", "Zero de novo", "1")}}};
    world.catalogueSql = {
        "ALTER TABLE plimsa.cadprod MODIFY codprod BIGINT NOT NULL AUTO_INCREMENT"};
    Stage(world);
    for (const int size : {1, 500}) {
        SCOPED_TRACE("batch of " + std::to_string(size));
        const Outcome out = Transfer(world, size);
        EXPECT_EQ(out.error, "");
        Rows codes;
        for (const auto& row : out.catalogue)
            codes.push_back({row[0], row[1]});
        EXPECT_EQ(codes, (Rows{{"0", "Zero"},
                               {"100001", "Velho 1"},
                               {"100004", "Velho 4"},
                               {"300003", "Velho 3"},
                               {"300004", "Seria o proximo"}}));
        for (const char* line :
             {"log Produto Zero Cadastrado", "log Produto Menos zero J\u00e1 existia",
              "log Produto Seria o proximo Cadastrado", "log Produto Zero de novo J\u00e1 existia"})
            EXPECT_NE(std::find(out.calls.begin(), out.calls.end(), line), out.calls.end()) << line;
    }
}

TEST_F(BatchTest, AUnitCostsACheckAnInsertAndACommit) {
    const World world{"", {Many(100000, 1000, "D")}};
    Stage(world);
    auto status = [&](const char* name) {
        return std::stol(
            w.catalog->Rows(std::string("SHOW GLOBAL STATUS LIKE '") + name + "'")[0][1]);
    };
    // Seeding the catalogue costs three inserts and the test's own status reads (up to eight);
    // then per unit the check, the insert and the commit, and once the session's settings (up
    // to four), the check's prepare and the connect's look at whether the server is a cluster.
    // The table's last rows may go in halves (as the round trips measured allow): from 100
    // rows, seven more units at most.
    struct Case {
        int cap;
        long least, most; // units
    };
    for (const Case& c : {Case{50000, 1, 1}, Case{100, 10, 17}}) {
        SCOPED_TRACE("at most " + std::to_string(c.cap) + " rows a unit");
        const long before = status("Questions");
        const long commitsBefore = status("Com_commit");
        const Outcome o = Transfer(world, c.cap);
        const long questions = status("Questions") - before;
        const long units = status("Com_commit") - commitsBefore;
        EXPECT_EQ(o.error, "");
        EXPECT_GE(units, c.least);
        EXPECT_LE(units, c.most);
        EXPECT_LE(questions, 3 + 3 * units + 4 + 2 + 8) << "three statements a unit";
        EXPECT_GE(questions, 3 * units);
    }
}

TEST_F(BatchTest, ARowRefusedAtTheEndOfALongUnitStopsThereAfterAFewStatements) {
    // 2 000 rows, one unit, two thirds of them new; the last one's price is beyond what
    // pcompra holds, so the server refuses the unit's insert.
    std::vector<std::string> rows = Many(100000, 1999, "Longa");
    rows.push_back(Row("900000", "Cara demais", "1e20"));
    const World world{"", {rows}};
    Stage(world);
    auto questions = [&] {
        return std::stol(w.catalog->Rows("SHOW GLOBAL STATUS LIKE 'Questions'")[0][1]);
    };
    for (const bool myisam : {false, true}) {
        SCOPED_TRACE(myisam ? "MyISAM" : "InnoDB");
        World shaped = world;
        shaped.myisamCatalogue = myisam;
        const Outcome perRow = Transfer(shaped, 1);
        EXPECT_NE(perRow.error.find("(1264)"), std::string::npos) << perRow.error;
        const long before = questions();
        const Outcome batched = Transfer(shaped, 50000);
        // Finding the refused row among 1 333 new ones: halves, each an insert and a look at
        // what it stored; not a statement per row before it.
        EXPECT_LE(questions() - before, 60);
        EXPECT_EQ(batched.error, perRow.error);
        EXPECT_EQ(batched.calls, perRow.calls);
        EXPECT_EQ(batched.catalogue, perRow.catalogue);
    }
}

TEST_F(BatchTest, ALaxServerNeverStoresAClippedValueTheRunStopsAtItsRowEveryTime) {
    // sql_mode '' would store a 15-digit code as 99999999999999 in DECIMAL(14,0), with a warning.
    const World world{"",
                      {{Row("700001", "Antes", "1"), Row("123456789012345", "Quinze", "1"),
                        Row("700002", "Depois", "1")}},
                      TestWorld::kProdutosDdl,
                      false,
                      {"ALTER TABLE plimsa.cadprod MODIFY codprod DECIMAL(14,0) NOT NULL"},
                      ""};
    Stage(world);
    const std::string error =
        "MySQL Error Code: (1264)\r\nOut of range value for column 'codprod' at row 1";
    for (const bool myisam : {false, true})
        for (const int size : {1, 500}) {
            SCOPED_TRACE(std::string(myisam ? "MyISAM, " : "InnoDB, ") + "batch of " +
                         std::to_string(size));
            World shaped = world;
            shaped.myisamCatalogue = myisam;
            const Outcome first = Transfer(shaped, size);
            EXPECT_EQ(first.error, error);
            EXPECT_EQ(first.calls.back().rfind("pending insert", 0), 0u) << "stops at its insert";
            EXPECT_EQ(w.catalog->Scalar("SELECT GROUP_CONCAT(codprod ORDER BY codprod) FROM "
                                        "plimsa.cadprod WHERE descricao IN ('Antes', 'Quinze', "
                                        "'Depois')"),
                      "700001");
            // The next run on the same catalogue stops at the same row.
            w.catalog->Exec("SET GLOBAL sql_mode = ''");
            Connections c;
            w.Configure(c);
            TraceView view;
            ImportEngine again(c, view, w.drives);
            again.SetBatchRows(size);
            std::string second;
            try {
                again.TransferTable("produtos0");
            } catch (const Failure& e) {
                second = e.what();
            }
            w.catalog->Exec("SET GLOBAL sql_mode = DEFAULT");
            EXPECT_EQ(second, error);
            EXPECT_EQ(again.InsertedCount(), 0);
            EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod WHERE descricao IN "
                                        "('Antes', 'Quinze', 'Depois')"),
                      "1");
        }
}

TEST_F(BatchTest, AUnitLargerThanTheServersPacketLimitGoesInParts) {
    // 300 rows of long names: about 90 KB in one insert and 300 codes in one check, against a
    // 16 KiB packet limit: both go in parts within the unit. A row the server refuses in a
    // later part of the insert stops the run there, the parts before it stored and reported.
    std::vector<std::string> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(
            Row(std::to_string(700000 + i), std::string(100, 'n') + std::to_string(i), "1"));
    std::vector<std::string> refusedLate = rows;
    refusedLate[250] = Row("700250", std::string(100, 'r'), "1e20");
    for (const auto& [what, table] :
         {std::pair{"every row stored", rows}, std::pair{"row 250 refused", refusedLate}})
        for (const bool myisam : {false, true}) {
            SCOPED_TRACE(std::string(what) + (myisam ? ", MyISAM" : ", InnoDB"));
            World world{"", {table}};
            world.myisamCatalogue = myisam;
            Stage(world);
            const Outcome perRow = Transfer(world, 1);
            world.packet = 16384;
            const Outcome batched = Transfer(world, 300);
            w.catalog->Reconnect();
            EXPECT_EQ(batched.error, perRow.error);
            EXPECT_EQ(batched.calls, perRow.calls);
            EXPECT_EQ(batched.catalogue, perRow.catalogue);
        }
}

TEST_F(BatchTest, OtherClientsWritingTheSameCodesNeverCauseADuplicate) {
    std::vector<std::string> rows;
    for (int i = 0; i < 600; ++i)
        rows.push_back(Row(std::to_string(500000 + i), "P" + std::to_string(i), "1"));
    const World world{"", {rows}};
    Stage(world);
    for (const bool uniqueKey : {true, false}) {
        SCOPED_TRACE(uniqueKey ? "with a unique key" : "without a unique key");
        w.ResetCatalog();
        if (!uniqueKey)
            w.catalog->Exec("ALTER TABLE plimsa.cadprod DROP PRIMARY KEY, ADD KEY (codprod)");
        std::atomic<bool> stop{false};
        // Another program adding the same codes, from the end, each only where it is missing.
        std::thread writer([&] {
            MYSQL* m = mysql_init(nullptr);
            mysql_real_connect(m, "127.0.0.1", "root", MariaDbInstance::kPassword.c_str(), "plimsa",
                               w.catalog->Port(), nullptr, 0);
            for (int i = 599; i >= 0 && !stop; --i) {
                const std::string code = std::to_string(500000 + i);
                const std::string sql =
                    "INSERT INTO cadprod (codprod, descricao) SELECT " + code +
                    ", 'outro' FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM cadprod WHERE codprod = " +
                    code + ")";
                mysql_query(m, sql.c_str());
            }
            mysql_close(m);
        });
        Connections c;
        w.Configure(c);
        TraceView view;
        ImportEngine engine(c, view, w.drives);
        engine.SetBatchRows(50);
        std::string error;
        try {
            engine.TransferTable("produtos0");
        } catch (const Failure& e) {
            error = e.what();
        }
        stop = true;
        writer.join();
        EXPECT_EQ(error, "");
        EXPECT_EQ(w.catalog->Rows("SELECT codprod FROM plimsa.cadprod GROUP BY codprod "
                                  "HAVING COUNT(*) > 1"),
                  Rows{});
        EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"), "600");
        EXPECT_EQ(
            w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod WHERE descricao <> 'outro'"),
            std::to_string(engine.InsertedCount()))
            << "the inserted count is what this program stored";
    }
}

// Staged tables far longer than a unit, filled on the server: table t holds rows[t] rows whose
// codes start at `first`, every third one repeating an earlier code, each name its row number
// and a digest (so the stream does not compress to nothing).
void StageLong(TestWorld& w, const std::vector<long>& rows, long first) {
    w.ResetStaging();
    for (std::size_t t = 0; t < rows.size(); ++t) {
        const std::string name = "karvon.produtos" + std::to_string(t);
        w.staging->Exec("CREATE TABLE " + name + TestWorld::kProdutosDdl);
        w.staging->Exec("INSERT INTO " + name + " SELECT IF(seq % 3 = 2, " + std::to_string(first) +
                        " + seq DIV 2, " + std::to_string(first) +
                        " + seq), CONCAT('Longo ', seq, ' ', MD5(seq)), 'F', 'UN', "
                        "CONCAT(seq, ',5'), 2.00, '1', 'r', 0 FROM karvon.seq_0_to_" +
                        std::to_string(rows[t] - 1));
    }
}

// Rows read ahead of the catalogue, over several blocks and units: the same reports, counts
// and catalogue as the per-row transfer, the table's rows known before its first row, and the
// staging link ready for the next table after each.
TEST_F(BatchTest, TablesManyUnitsLongReadAheadReportExactlyWhatThePerRowTransferDoes) {
    StageLong(w, {3000, 3000}, 700000);
    const World world{"", {{}, {}}};
    const Outcome perRow = Transfer(world, 1);
    ASSERT_EQ(perRow.error, "");
    for (const int cap : {300, 50000}) {
        SCOPED_TRACE("at most " + std::to_string(cap) + " rows a unit");
        const Outcome batched = Transfer(world, cap);
        EXPECT_EQ(batched.error, "");
        EXPECT_EQ(batched.calls, perRow.calls);
        EXPECT_EQ(batched.catalogue, perRow.catalogue);
    }
    const auto at = [&](const std::string& call) {
        return std::find(perRow.calls.begin(), perRow.calls.end(), call) - perRow.calls.begin();
    };
    EXPECT_EQ(at("rows produtos0 3000"), at("log Tabela produtos0") + 2);
    EXPECT_EQ(at("rows produtos1 3000"), at("log Tabela produtos1") + 2);
    EXPECT_EQ(std::to_string(perRow.catalogue.size() - 3),
              w.staging->Scalar("SELECT COUNT(DISTINCT COD_PRO) FROM karvon.produtos0"));
}

// The next table is opened and read while the catalogue still stores the one before. What ends
// the transfer between the two (a table that cannot be opened, a stop after the last row)
// ends it exactly where the per-row transfer ends: nothing of the next table reported, stored
// or counted; and the same engine carries on with the next transfer.
TEST_F(BatchTest, WhatEndsTheTransferBetweenTwoTablesEndsItWhereThePerRowTransferDoes) {
    StageLong(w, {3000, 3000}, 700000);
    struct Case {
        const char* what;
        std::vector<std::string> tables;
        bool stop; // a stop requested as the first table's last row is counted
    };
    for (const Case& k :
         {Case{"a table that cannot be opened", {"produtos0", "ausente", "produtos1"}, false},
          Case{"a stop after the first table's last row", {"produtos0", "produtos1"}, true}}) {
        SCOPED_TRACE(k.what);
        std::vector<Outcome> outcomes;
        for (const int batchRows : {1, 512}) {
            SCOPED_TRACE(batchRows);
            FreshCatalogue(World{});
            Connections c;
            w.Configure(c);
            std::atomic<bool> stop{false};
            TraceView view;
            if (k.stop)
                view.hook = [&](const std::string& call) { stop = stop || call == "total 3000"; };
            ImportEngine engine(c, view, w.drives);
            engine.SetBatchRows(batchRows);
            engine.SetStopFlag(&stop);
            Outcome out;
            try {
                engine.TransferTables(k.tables);
            } catch (const RunStopped&) {
                out.error = "stopped";
            } catch (const Failure& e) {
                out.error = e.what();
            }
            out.calls = std::move(view.calls);
            out.catalogue = w.catalog->Rows("SELECT * FROM plimsa.cadprod ORDER BY codprod");
            EXPECT_EQ(engine.TotalCount(), 3000);
            EXPECT_EQ(out.catalogue.size(), static_cast<std::size_t>(engine.InsertedCount() + 3));
            outcomes.push_back(std::move(out));

            // The staging link answers the next transfer, whatever was left on it.
            stop = false;
            view.hook = nullptr;
            engine.TransferTables({"produtos1"});
            EXPECT_EQ(engine.TotalCount(), 6000);
            EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"),
                      std::to_string(engine.InsertedCount() + 3));
        }
        EXPECT_NE(outcomes[1].error, "");
        EXPECT_EQ(outcomes[1].error, outcomes[0].error);
        EXPECT_EQ(outcomes[1].calls, outcomes[0].calls);
        EXPECT_EQ(outcomes[1].catalogue, outcomes[0].catalogue);
        EXPECT_EQ(outcomes[1].calls.back(), "total 3000");
    }
}

// Units bounded by their staged text: a table whose rows turn long partway (every text column
// full), so that a unit grown on the short rows may be cut short at the byte bound and the units
// after it shrink to fit. Every row is still settled once, exactly as per row.
TEST_F(BatchTest, UnitsBoundByTheirTextSettleEveryRowOfATableOfLongTexts) {
    w.ResetStaging();
    w.staging->Exec("CREATE TABLE karvon.produtos0" + TestWorld::kProdutosDdl);
    const std::string full = "RPAD(CONCAT(seq, ' ', MD5(seq)), 120, MD5(seq + 1))";
    w.staging->Exec("INSERT INTO karvon.produtos0 SELECT IF(seq % 3 = 2, 800000 + seq DIV 2, "
                    "800000 + seq), IF(seq < 8000, CONCAT('Curto ', seq), " +
                    full + "), IF(seq < 8000, 'F', " + full +
                    "), 'UN', CONCAT(seq, ',5'), "
                    "2.00, '1', IF(seq < 8000, 'r', " +
                    full + "), 0 FROM karvon.seq_0_to_19999");
    // The long rows hold more than one unit's bound.
    ASSERT_GT(12000u * (8 * sizeof(std::string) + 3 * 120), UnitSizer::kUnitBytes);
    const World world{"", {{}}};
    const Outcome perRow = Transfer(world, 1);
    ASSERT_EQ(perRow.error, "");
    const Outcome batched = Transfer(world, 50000);
    EXPECT_EQ(batched.error, "");
    EXPECT_EQ(batched.calls, perRow.calls);
    EXPECT_EQ(batched.catalogue, perRow.catalogue);
    EXPECT_EQ(std::to_string(perRow.catalogue.size() - 3),
              w.staging->Scalar("SELECT COUNT(DISTINCT COD_PRO) FROM karvon.produtos0"));
}

// What ends a run mid-table while rows are read ahead: what was reported is exactly what was
// stored, nothing read ahead is counted, and the next transfer on the same links carries on.
TEST_F(BatchTest, ARunEndedMidTableStoresAndCountsOnlyWhatItReported) {
    // Far more than the socket's buffers hold, so the link is killed mid-stream.
    const long rows = 400000;
    StageLong(w, {rows, 3000}, 700000);
    struct Case {
        const char* what;
        bool kill; // the staging connection killed, else a stop request
    };
    for (const Case& k : {Case{"a stop request", false}, Case{"the staging link killed", true}}) {
        SCOPED_TRACE(k.what);
        FreshCatalogue(World{});
        const std::int64_t already = 3;
        Connections c;
        w.Configure(c);
        std::atomic<bool> stop{false};
        TraceView view;
        ImportEngine engine(c, view, w.drives);
        engine.SetBatchRows(512);
        engine.SetStopFlag(&stop);
        std::string error;
        std::thread ender;
        bool ended = false;
        // Ended from another thread once the catalogue holds a few units.
        auto end = [&] {
            if (k.kill)
                w.staging->Exec("KILL CONNECTION " +
                                w.staging->Scalar("SELECT ID FROM information_schema.processlist "
                                                  "WHERE DB = 'karvon'"));
            else
                stop = true;
        };
        ender = std::thread([&] {
            for (int i = 0; i < 3000; ++i) {
                if (std::stol(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod")) >= 2000)
                    break;
                ::usleep(5000);
            }
            end();
            ended = true;
        });
        try {
            engine.TransferTable("produtos0");
        } catch (const RunStopped&) {
            error = "stopped";
        } catch (const Failure& e) {
            error = e.what();
        }
        ender.join();
        ASSERT_TRUE(ended);
        // A killed link fails the read at the row it reached, with the server's or the
        // client library's error.
        if (k.kill)
            EXPECT_EQ(error.rfind("MySQL Error Code: (", 0), 0u) << error;
        else
            EXPECT_EQ(error, "stopped");
        const long stored = std::stol(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"));
        const long cadastrado = std::count_if(view.calls.begin(), view.calls.end(), [](auto& c) {
            return c.size() > 11 && c.compare(c.size() - 11, 11, " Cadastrado") == 0;
        });
        EXPECT_EQ(stored - already, cadastrado);
        EXPECT_EQ(engine.InsertedCount(), cadastrado);
        EXPECT_LT(engine.TotalCount(), rows / 2);
        EXPECT_GE(engine.TotalCount(), 2000);
        EXPECT_EQ("total " + std::to_string(engine.TotalCount()),
                  *std::find_if(view.calls.rbegin(), view.calls.rend(),
                                [](auto& c) { return c.rfind("total ", 0) == 0; }));

        // The same engine and links carry on with the next table; still, every product stored
        // is one reported.
        stop = false;
        const std::int64_t before = engine.TotalCount();
        engine.TransferTable("produtos1");
        EXPECT_EQ(engine.TotalCount() - before, 3000);
        EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"),
                  std::to_string(engine.InsertedCount() + already));
    }
}

} // namespace
