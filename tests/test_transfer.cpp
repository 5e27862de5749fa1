// Transferring one staged table into cadprod on real servers: the column mapping, prices, the
// log texts, the counters, and where each kind of bad row stops the transfer.

#include "RecordingView.h"
#include "SharedWorld.h"
#include "engine/ImportEngine.h"
#include "platform/Failure.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The default column layout for staged tables. Value lists below name no columns, so each has to
// give its values in the order this definition declares them.
const std::string& kStagedDdl = TestWorld::kProdutosDdl;

// Each test stages rows as SQL text, runs one or more transfers, then compares three independent
// traces: the rows now in cadprod, what the view was told, and the engine's own counters. The
// servers are shared between tests, while the connections, view and engine are new for each one.
class TransferTest : public ::testing::Test {
protected:
    // Both databases are reset because the shared world outlives a single test. The bad-row test
    // also calls this once per case, so it has to stay repeatable within one test.
    void SetUp() override {
        w.ResetStaging();
        w.ResetCatalog();
        w.Configure(c);
    }
    // A staged table with rows given as SQL value lists.
    void Staged(const std::string& name, const std::vector<std::string>& values,
                const std::string& ddl = kStagedDdl) {
        // The name and the definition are joined with nothing between them, so a custom definition
        // brings its own leading space or parenthesis.
        w.staging->Exec("CREATE TABLE karvon." + name + ddl);
        // Values are pasted in unescaped, so a backslash passes through two readers: C++ first,
        // then the SQL server.
        for (const std::string& v : values)
            w.staging->Exec("INSERT INTO karvon." + name + " VALUES " + v);
    }
    // Turns a Failure into its text so that tests can compare it; an empty string means the
    // transfer ran to its end. Any other exception type is not caught here and fails the test.
    std::string Transfer(const std::string& name) {
        try {
            engine.TransferTable(name);
        } catch (const Failure& e) {
            return e.what();
        }
        return {};
    }
    // Sorting by codprod makes the result independent of insertion order, so expected rows are
    // listed by code.
    Rows Catalogue() {
        return w.catalog->Rows("SELECT codprod, descricao, descrresumida, und, pcompra, punit, "
                               "nomenclaturamercosul, referencia FROM plimsa.cadprod ORDER BY 1");
    }

    TestWorld& w = SharedWorld();
    Connections c;
    RecordingView view;
    // Declared last because members are initialised in declaration order, and the engine's
    // constructor is given c, view and w.
    ImportEngine engine{c, view, w.drives};
};

// Covers the price and code forms. '1.234,56' drops its thousands dot and takes the comma as
// decimal, giving 1234.5600, while the unquoted 12.50 arrives as 12.5000. The code ' 103 ' is
// accepted with its blanks and stored as 103, and a NULL text is stored as an empty string.
TEST_F(TransferTest, InsertsNewProductsWithMappedColumnsAndNormalisedPrices) {
    Staged("produtos0",
           {
               "('101','Arroz Tipo 1','ARROZ T1','KG','1.234,56',12.50,'10063021','Camil',5)",
               "('102','Feijão Açúcar','FEIJAO','UN','0,5',10.00,'07133399','Café',0)",
               "(' 103 ','Sal','SAL','PCT','7',-3.00,NULL,'',1)",
           });
    EXPECT_EQ(Transfer("produtos0"), "");
    EXPECT_EQ(Catalogue(), (Rows{{"101", "Arroz Tipo 1", "ARROZ T1", "KG", "1234.5600", "12.5000",
                                  "10063021", "Camil"},
                                 {"102", "Feijão Açúcar", "FEIJAO", "UN", "0.5000", "10.0000",
                                  "07133399", "Café"},
                                 {"103", "Sal", "SAL", "PCT", "7.0000", "-3.0000", "", ""}}));
    // The table is announced once, then each product gives two lines: the attempt, and its
    // outcome.
    EXPECT_EQ(view.log, (std::vector<std::string>{
                            "Tabela produtos0",
                            "Produto Arroz Tipo 1 TENTANDO",
                            "Produto Arroz Tipo 1 Cadastrado",
                            "Produto Feijão Açúcar TENTANDO",
                            "Produto Feijão Açúcar Cadastrado",
                            "Produto Sal TENTANDO",
                            "Produto Sal Cadastrado",
                        }));
    EXPECT_EQ(view.table, "produtos0");
    EXPECT_EQ(view.total, 3);
    EXPECT_EQ(view.inserted, 3);
    EXPECT_EQ(engine.TotalCount(), 3);
    EXPECT_EQ(engine.InsertedCount(), 3);
    // The pending box shows the last insert with its values written in.
    EXPECT_EQ(view.pending,
              "insert into cadprod (codprod, descricao, descrresumida, und, pcompra, punit, "
              "nomenclaturamercosul, referencia) values ( 103 , 'Sal', 'SAL', 'PCT', 7, -3, '', "
              "'')");
    EXPECT_EQ(view.pendingShown, 3);
}

// Code 200 is in the catalogue beforehand, and 201 comes twice in the first table and once more in
// the second. Only the first 201 is stored, so a row inserted moments earlier counts as existing,
// within a table and across tables.
TEST_F(TransferTest, ExistingProductsAreLeftUntouchedAndRepeatedCodesInsertedOnce) {
    w.Catalogue({{"200", "Antigo", "ANT", "CX", "99.99", "199.99", "1", "velho"}});
    Staged("produtos0", {"('200','Novo nome','NOVO','UN','1,00',2.00,'2','novo',0)",
                         "('201','Primeiro','P','UN','1,00',2.00,'2','a',0)",
                         "('201','Segundo','S','UN','3,00',4.00,'2','b',0)"});
    Staged("produtos1", {"('201','Terceiro','T','UN','5,00',6.00,'2','c',0)",
                         "('202','Outro','O','UN','5,00',6.00,'2','c',0)"});
    EXPECT_EQ(Transfer("produtos0"), "");
    // Kept aside because the second transfer inserts 202 and replaces the text.
    const std::string afterFirst = view.pending;
    EXPECT_EQ(Transfer("produtos1"), "");
    EXPECT_EQ(Catalogue(),
              (Rows{{"200", "Antigo", "ANT", "CX", "99.9900", "199.9900", "1", "velho"},
                    {"201", "Primeiro", "P", "UN", "1.0000", "2.0000", "2", "a"},
                    {"202", "Outro", "O", "UN", "5.0000", "6.0000", "2", "c"}}));
    // The log uses the staged name even for a product that is skipped: 200 appears as Novo nome,
    // though the catalogue keeps Antigo.
    EXPECT_EQ(view.log,
              (std::vector<std::string>{"Tabela produtos0", "Produto Novo nome TENTANDO",
                                        "Produto Novo nome Já existia", "Produto Primeiro TENTANDO",
                                        "Produto Primeiro Cadastrado", "Produto Segundo TENTANDO",
                                        "Produto Segundo Já existia", "Tabela produtos1",
                                        "Produto Terceiro TENTANDO", "Produto Terceiro Já existia",
                                        "Produto Outro TENTANDO", "Produto Outro Cadastrado"}));
    // Segundo was the last row of the first table but was skipped, so the box still shows the
    // insert before it.
    EXPECT_NE(afterFirst.find("'Primeiro'"), std::string::npos) << afterFirst;
    // The counters run on across tables of one engine: 3 rows plus 2 give 5, of which only 201 and
    // 202 were inserted.
    EXPECT_EQ(view.total, 5);
    EXPECT_EQ(view.inserted, 2);
    EXPECT_EQ(view.pendingShown, 2);
}

// Quotes, backslashes and SQL fragments have to reach the catalogue as plain text. In the fourth
// row the server reads \0 as a zero byte, and the name ends there, leaving corta in both the
// catalogue and the log.
TEST_F(TransferTest, NamesAreStoredAndLoggedExactlyAsRead) {
    Staged("produtos0", {"('1','D\\'Ávila','x','UN','1',1,'1','1',0)",
                         "('2','C:\\\\temp\\\\ 50% \"x\"','x','UN','1',1,'1','1',0)",
                         "('3','\\'); drop table cadprod; --','x','UN','1',1,'1','1',0)",
                         "('4','corta\\0aqui','x','UN','1',1,'1','1',0)"});
    EXPECT_EQ(Transfer("produtos0"), "");
    const Rows names = w.catalog->Rows("SELECT descricao FROM plimsa.cadprod ORDER BY codprod");
    EXPECT_EQ(
        names,
        (Rows{{"D'Ávila"}, {"C:\\temp\\ 50% \"x\""}, {"'); drop table cadprod; --"}, {"corta"}}));
    EXPECT_EQ(view.log[1], "Produto D'Ávila TENTANDO");
    EXPECT_EQ(view.log[4], "Produto C:\\temp\\ 50% \"x\" Cadastrado");
    EXPECT_EQ(view.log[7], "Produto corta TENTANDO");
}

// The code column stands last and an unrelated id of 9 stands first, so a lookup by position would
// store 9 instead of 77. The code and prices also come from numeric columns here rather than text.
TEST_F(TransferTest, ColumnsAreFoundWithoutLetterCaseAndExtraColumnsIgnored) {
    Staged("produtos3", {"(9, 'Milho', 'M', 'UN', 3.5, 4.25, 'n', 's', 'extra', 77)"},
           " (id INT, nom_pro VARCHAR(20), nomfiscal VARCHAR(20), un_pro VARCHAR(5),"
           " compra_pro DOUBLE, venda_pro FLOAT, ncm VARCHAR(5), nom_sub VARCHAR(5),"
           " outra VARCHAR(10), cod_pro BIGINT DEFAULT 77) ENGINE=MyISAM");
    EXPECT_EQ(Transfer("produtos3"), "");
    EXPECT_EQ(Catalogue(), (Rows{{"77", "Milho", "M", "UN", "3.5000", "4.2500", "n", "s"}}));
}

TEST_F(TransferTest, EmptyTableOnlyAnnouncesItself) {
    Staged("produtos5", {});
    EXPECT_EQ(Transfer("produtos5"), "");
    EXPECT_EQ(view.log, (std::vector<std::string>{"Tabela produtos5"}));
    EXPECT_EQ(view.table, "produtos5");
    // The view still holds -1 because it was never given a count, while the engine's own counter
    // below is a real 0.
    EXPECT_EQ(view.total, -1) << "no counter is shown";
    EXPECT_EQ(view.inserted, -1);
    EXPECT_EQ(engine.TotalCount(), 0);
}

// Columns are missed only when a row is read, so the same incomplete layout passes while empty.
// With one row it fails before the product's attempt is logged and before the row is counted.
TEST_F(TransferTest, MissingColumnFailsOnTheFirstRowOnly) {
    const char* noNcm = " (COD_PRO VARCHAR(20), NOM_PRO VARCHAR(20), NOMFISCAL VARCHAR(20),"
                        " UN_PRO VARCHAR(5), COMPRA_PRO VARCHAR(9), VENDA_PRO VARCHAR(9),"
                        " NOM_SUB VARCHAR(9)) ENGINE=MyISAM";
    Staged("produtos1", {}, noNcm);
    EXPECT_EQ(Transfer("produtos1"), "") << "an empty table lacking a column raises nothing";
    Staged("produtos2", {"('1','a','b','c','1','1','d')"}, noNcm);
    EXPECT_EQ(Transfer("produtos2"),
              "qryImport: Field 'NCM' not found (tabela produtos2, fonte vuk002)");
    EXPECT_EQ(view.log, (std::vector<std::string>{"Tabela produtos1", "Tabela produtos2"}));
    EXPECT_EQ(Catalogue(), Rows{});
    EXPECT_EQ(engine.TotalCount(), 0);
}

// The cases pin the order of steps for a row: read the code, log the attempt, look for the
// product, show the insert, convert the prices, run the insert, count. A bad code therefore leaves
// no attempt line, and a bad price matters only for a new product.
TEST_F(TransferTest, BadRowsStopAtTheirStepAndKeepEarlierRows) {
    struct Case {
        const char* what;
        std::string badRow;
        bool existsAlready;
        std::string error;
        std::vector<std::string> lastLines; // the log's end after the good row
        int inserted;
        int total;
        // A price that cannot be converted also leaves the failing row's name here, since the
        // insert is shown before its prices are read. A bad code stops earlier, so 'Bom' remains.
        const char* pendingName; // the last insert shown: the failing one when the insert failed
    };
    // The twenty nines are a valid number to the engine, so that row gets as far as the server,
    // which refuses it as out of range for the column.
    const std::vector<Case> cases = {
        {"empty code",
         "('','Vazio','x','UN','1',1,'1','1',0)",
         false,
         "Produto Vazio: '' is not a valid number",
         {"Produto Bom Cadastrado"},
         1,
         1,
         "'Bom'"},
        {"code with a comma",
         "('1,5','Virgula','x','UN','1',1,'1','1',0)",
         false,
         "Produto Virgula: '1,5' is not a valid number",
         {"Produto Bom Cadastrado"},
         1,
         1,
         "'Bom'"},
        {"new product, empty price",
         "('301','SemPreco','x','UN','',1,'1','1',0)",
         false,
         "Produto SemPreco: '' is not a valid number",
         {"Produto Bom Cadastrado", "Produto SemPreco TENTANDO"},
         1,
         1,
         "'SemPreco'"},
        {"new product, price with letters",
         "('301','Letras','x','UN','R$ 5',1,'1','1',0)",
         false,
         "Produto Letras: 'R$ 5' is not a valid number",
         {"Produto Bom Cadastrado", "Produto Letras TENTANDO"},
         1,
         1,
         "'Letras'"},
        {"existing product, empty price",
         "('301','SemPreco','x','UN','',1,'1','1',0)",
         true,
         "",
         {"Produto SemPreco TENTANDO", "Produto SemPreco Já existia"},
         1,
         2,
         "'Bom'"},
        {"insert the server rejects",
         "('301','Grande','x','UN','99999999999999999999',1,'1','1',0)",
         false,
         "MySQL Error Code: (1264)\r\nOut of range value for column 'pcompra' at row 1",
         {"Produto Bom Cadastrado", "Produto Grande TENTANDO"},
         1,
         1,
         "'Grande'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        // Assigning to the existing object clears the record while keeping the same view for the
        // engine built next.
        view = RecordingView();
        // The fixture's engine would carry its counts from one case into the next, so each case
        // gets its own, and the Transfer helper, which uses the fixture's, is bypassed.
        ImportEngine fresh(c, view, w.drives);
        if (k.existsAlready)
            w.Catalogue({{"301", "Velho", "v", "UN", "1", "1", "1", "1"}});
        // The bad row sits between two good ones: 300 shows that earlier work is kept, 302 whether
        // the transfer went on.
        Staged("produtos0", {"('300','Bom','x','UN','1,25',2,'1','1',0)", k.badRow,
                             "('302','Depois','x','UN','1',1,'1','1',0)"});
        std::string err;
        try {
            fresh.TransferTable("produtos0");
        } catch (const Failure& e) {
            err = e.what();
        }
        // An empty expected error marks the case where the bad price is never read because the
        // product exists, so the transfer reaches the last row.
        if (!k.error.empty()) {
            EXPECT_EQ(err, k.error);
            // Stepping back from end() by more lines than the log holds would be undefined, so a
            // short log ends the whole test here.
            ASSERT_GE(view.log.size(), k.lastLines.size());
            EXPECT_EQ(std::vector<std::string>(view.log.end() - k.lastLines.size(), view.log.end()),
                      k.lastLines);
            EXPECT_EQ(fresh.InsertedCount(), k.inserted);
            EXPECT_EQ(fresh.TotalCount(), k.total);
            EXPECT_NE(view.pending.find(k.pendingName), std::string::npos) << view.pending;
            EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod WHERE codprod=300"),
                      "1");
            EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod WHERE codprod=302"),
                      "0");
        } else {
            EXPECT_EQ(err, "");
            // All three rows are counted, but only 300 and 302 are inserted; 301 keeps its old
            // description.
            EXPECT_EQ(fresh.TotalCount(), 3);
            EXPECT_EQ(fresh.InsertedCount(), 2);
            EXPECT_EQ(w.catalog->Scalar("SELECT descricao FROM plimsa.cadprod WHERE codprod=301"),
                      "Velho");
        }
        w.staging->Exec("DROP TABLE karvon.produtos0");
    }
}

// The query fails before the table is announced, so the log stays empty, unlike for a table that
// exists but has no rows.
TEST_F(TransferTest, MissingTableIsTheServersError) {
    EXPECT_EQ(Transfer("produtos6"),
              "MySQL Error Code: (1146)\r\nTable 'karvon.produtos6' doesn't exist");
    EXPECT_TRUE(view.log.empty());
}

} // namespace
