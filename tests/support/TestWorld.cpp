/*
 * Builds the folders, servers and data that importer tests run against. The constructor lays out
 * the drives, creates the three server instances, puts proxies before staging and catalogue when a
 * MySQL greeting is chosen, and ends by resetting both. Tests then fill the servers with
 * MakeSources and Catalogue, from SampleProducts rows or their own, and hand ports and password to
 * the program through Configure or WriteConfig. Statements issued here go to the instances
 * directly, so the proxies carry only what connects through StagingPort and CatalogPort.
 */
#include "TestWorld.h"

#include "engine/Connections.h"
#include "engine/FixedValues.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Catalogue's insert leaves out estoque and ativo and relies on their defaults here.
const char* kCadprodDdl = "CREATE TABLE plimsa.cadprod ("
                          " codprod BIGINT NOT NULL PRIMARY KEY,"
                          " descricao VARCHAR(120) NOT NULL DEFAULT '',"
                          " descrresumida VARCHAR(120) NOT NULL DEFAULT '',"
                          " und VARCHAR(10) NOT NULL DEFAULT '',"
                          " pcompra DECIMAL(15,4) NOT NULL DEFAULT 0,"
                          " punit DECIMAL(15,4) NOT NULL DEFAULT 0,"
                          " nomenclaturamercosul VARCHAR(20) NOT NULL DEFAULT '',"
                          " referencia VARCHAR(120) NOT NULL DEFAULT '',"
                          " estoque INT NOT NULL DEFAULT 0,"
                          " ativo CHAR(1) NOT NULL DEFAULT 'S'"
                          ") ENGINE=InnoDB DEFAULT CHARSET=latin1";

} // namespace

const std::string TestWorld::kProdutosDdl =
    " (COD_PRO VARCHAR(20), NOM_PRO VARCHAR(120), NOMFISCAL VARCHAR(120), UN_PRO VARCHAR(10),"
    " COMPRA_PRO VARCHAR(30), VENDA_PRO DECIMAL(12,2), NCM VARCHAR(20), NOM_SUB VARCHAR(120),"
    " ESTOQUE INT DEFAULT 0) ENGINE=MyISAM DEFAULT CHARSET=latin1";

namespace {

// The order must match the column list in MakeSources. VENDA_PRO is numeric, so its text goes in
// bare and an empty one becomes NULL; the other fields are quoted, and an empty one stays an empty
// string.
std::string valuesOf(const SourceProduct& p) {
    auto num = [](const std::string& s) { return s.empty() ? std::string("NULL") : s; };
    return "(" + TestWorld::Quote(p.code) + "," + TestWorld::Quote(p.name) + "," +
           TestWorld::Quote(p.fiscal) + "," + TestWorld::Quote(p.un) + "," +
           TestWorld::Quote(p.compra) + "," + num(p.venda) + "," + TestWorld::Quote(p.ncm) + "," +
           TestWorld::Quote(p.sub) + ")";
}

} // namespace

// Makes a SQL string literal: D'Ávila becomes 'D\'Ávila', and a NUL byte becomes a backslash and
// the digit 0. UTF-8 bytes pass unchanged, since no byte of a multibyte character equals a quote
// or backslash. The result is right only in sessions without NO_BACKSLASH_ESCAPES.
std::string TestWorld::Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\')
            out += '\\';
        if (c == '\0') {
            out += "\\0";
            continue;
        }
        out += c;
    }
    return out + "'";
}

TestWorld::TestWorld(std::string rootDir, Ports ports, std::vector<std::string> catalogArgs)
    : root(std::move(rootDir)) {
    if (root.empty()) {
        char pattern[] = "/tmp/importador-world-XXXXXX";
        const char* d = ::mkdtemp(pattern);
        if (!d)
            throw std::runtime_error("mkdtemp failed");
        root = d;
        // Set only for a folder made here, so the destructor leaves a root given by the caller in
        // place.
        ownRoot_ = true;
    }
    cDrive = root + "/C";
    hDrive = root + "/H";
    // Must be filled before the servers are made, because their data directories are resolved
    // through it.
    drives = DriveMap({{'C', cDrive}, {'H', hDrive}}, "the test world");
    fs::create_directories(cDrive);
    fs::create_directories(hDrive);

    // An unset or empty variable keeps the MariaDb greeting, and then no proxy is made.
    if (const char* kind = std::getenv("IMPORTADOR_TEST_SERVER"); kind && *kind)
        greeting = MySqlGreeting::FromName(kind);
    const bool mysql = greeting != MySqlGreeting::Server::MariaDb;
    source = std::make_unique<MariaDbInstance>(drives.resolve(FixedValues::kSourceDataRoot),
                                               ports.source);
    // A MySQL staging server as it runs on Windows, where table names are kept in lower case.
    staging = std::make_unique<MariaDbInstance>(
        drives.resolve(FixedValues::kStagingServerDataDir), ports.staging,
        mysql ? std::vector<std::string>{"--lower-case-table-names=1"}
              : std::vector<std::string>{});
    catalog = std::make_unique<MariaDbInstance>(root + "/catalog-data", ports.catalog,
                                                std::move(catalogArgs));
    // The proxies serve only to change the greeting, hence the zero delay. They come after the
    // servers because a server asked for port 0 has its real port only in Port().
    if (mysql) {
        stagingProxy =
            std::make_unique<DelayProxy>(staging->Port(), std::chrono::seconds(0), greeting);
        catalogProxy =
            std::make_unique<DelayProxy>(catalog->Port(), std::chrono::seconds(0), greeting);
    }
    ResetStaging();
    ResetCatalog();
}

unsigned TestWorld::StagingPort() const {
    return stagingProxy ? stagingProxy->Port() : staging->Port();
}

unsigned TestWorld::CatalogPort() const {
    return catalogProxy ? catalogProxy->Port() : catalog->Port();
}

// Proxies go before the servers they lead to, and the servers before the folder that holds their
// data. A failed removal is ignored, so nothing is thrown from here for it.
TestWorld::~TestWorld() {
    catalogProxy.reset();
    stagingProxy.reset();
    catalog.reset();
    staging.reset();
    source.reset();
    if (ownRoot_) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

std::string TestWorld::StagingDir() const {
    return drives.resolve(FixedValues::kStagingDataDir);
}

std::string TestWorld::SourceDir(int n) const {
    return drives.resolve(FixedValues::SourceDataDir(n));
}

// The order matters: the drop removes what the server knows, remove_all clears the files it left
// behind, and FLUSH TABLES makes it close tables it may still hold open. CREATE DATABASE would
// fail on a folder that still exists.
void TestWorld::ResetStaging() {
    try {
        staging->Exec("DROP DATABASE IF EXISTS karvon");
    } catch (const std::exception&) {
        // Files the server does not know (incoming copies) keep it from removing the folder.
    }
    std::error_code ec;
    fs::remove_all(StagingDir(), ec);
    staging->Exec("FLUSH TABLES");
    staging->Exec("CREATE DATABASE karvon");
}

// Making the whole database again also undoes engine, key or column changes that a test applied to
// cadprod.
void TestWorld::ResetCatalog() {
    catalog->Exec("DROP DATABASE IF EXISTS plimsa");
    catalog->Exec("CREATE DATABASE plimsa");
    catalog->Exec(kCadprodDdl);
}

// The position in perSource picks the database: index 3 fills vuk003. Each listed database is
// dropped first, so a second call replaces its rows, while databases past the end of the list stay
// as they were. A table made from `ddl` needs the eight columns named in the insert, unless its
// row list is empty.
void TestWorld::MakeSources(const std::vector<std::vector<SourceProduct>>& perSource,
                            const std::map<int, std::string>& ddl) {
    for (std::size_t n = 0; n < perSource.size(); ++n) {
        const std::string db = "vuk" + FixedValues::ThreeDigits(static_cast<int>(n));
        source->Exec("DROP DATABASE IF EXISTS " + db);
        source->Exec("CREATE DATABASE " + db);
        const auto own = ddl.find(static_cast<int>(n));
        source->Exec("CREATE TABLE " + db + ".produtos" +
                     (own == ddl.end() ? kProdutosDdl : own->second));
        const auto& rows = perSource[n];
        // At most 500 rows go into one statement, which bounds its length: 1200 rows make inserts
        // of 500, 500 and 200. An empty list issues no insert and leaves an empty table.
        for (std::size_t i = 0; i < rows.size(); i += 500) {
            std::string sql = "INSERT INTO " + db +
                              ".produtos (COD_PRO, NOM_PRO, NOMFISCAL, UN_PRO, COMPRA_PRO, "
                              "VENDA_PRO, NCM, NOM_SUB) VALUES ";
            for (std::size_t j = i; j < rows.size() && j < i + 500; ++j)
                sql += (j > i ? "," : "") + valuesOf(rows[j]);
            source->Exec(sql);
        }
    }
    source->Exec("FLUSH TABLES");
}

// Code and prices go in unquoted: "1.234,56" would be read as two values, so compra must be
// normalised first. An empty price becomes 0, not NULL as in valuesOf, because the columns are NOT
// NULL. A code already present violates the primary key.
void TestWorld::Catalogue(const std::vector<SourceProduct>& products) {
    for (const SourceProduct& p : products) {
        catalog->Exec("INSERT INTO plimsa.cadprod (codprod, descricao, descrresumida, und, "
                      "pcompra, punit, nomenclaturamercosul, referencia) VALUES (" +
                      p.code + "," + Quote(p.name) + "," + Quote(p.fiscal) + "," + Quote(p.un) +
                      "," + (p.compra.empty() ? "0" : p.compra) + "," +
                      (p.venda.empty() ? "0" : p.venda) + "," + Quote(p.ncm) + "," + Quote(p.sub) +
                      ")");
    }
}

// Only the catalogue's host is set; staging keeps the one its connection has. The password sources
// capture copies of pw, so they stay valid after this call returns.
void TestWorld::Configure(Connections& c) const {
    const std::string pw = MariaDbInstance::kPassword;
    c.dbKarvon.Port = StagingPort();
    c.dbKarvon.SetPasswordSource([pw] { return pw; });
    c.dbPlimsa.SetHost("127.0.0.1");
    c.dbPlimsa.Port = CatalogPort();
    c.dbPlimsa.SetPasswordSource([pw] { return pw; });
}

std::string TestWorld::WriteConfig(const std::string& path) const {
    fs::create_directories(fs::path(path).parent_path());
    {
        // The inner scope closes the stream, so the whole text is written before the mode changes
        // and the path is returned.
        std::ofstream out(path, std::ios::trunc);
        out << "[staging]\npassword=" << MariaDbInstance::kPassword << "\n\n"
            << "[catalog]\npassword=" << MariaDbInstance::kPassword << "\nhost=127.0.0.1\n\n"
            << "[drives]\nC=" << cDrive << "\nH=" << hDrive << "\n";
    }
    ::chmod(path.c_str(), 0600);
    return path;
}

std::vector<SourceProduct> SampleProducts(int n, int count, unsigned seed) {
    static const char* kItems[] = {"Arroz Tipo 1",       "Feijão Carioca",   "Açúcar Cristal",
                                   "Café Torrado",       "Óleo de Soja",     "Farinha de Mandioca",
                                   "Macarrão Espaguete", "Leite Condensado", "Sabão em Pó",
                                   "Biscoito Maisena",   "Sal Refinado",     "Milho Verde",
                                   "Extrato de Tomate",  "Vinagre de Maçã",  "Pão de Forma",
                                   "Queijo Minas",       "Goiabada Cascão",  "Fubá Mimoso"};
    static const char* kBrands[] = {"Camil",  "Tio João", "União", "Pilão",   "Liza",  "Yoki",
                                    "Renata", "Nestlé",   "Omo",   "Piraquê", "Cisne", "Quero"};
    static const char* kUnits[] = {"UN", "KG", "CX", "PCT", "LT", "FD"};
    // The same n, count and seed give the same rows on every run. That depends on the order of the
    // draws: an added or removed rng() call shifts every value after it.
    std::mt19937 rng(seed + static_cast<unsigned>(n) * 7919u);
    std::vector<SourceProduct> out;
    out.reserve(static_cast<std::size_t>(count));
    // Neighbouring sources share half their codes, so later tables find many already inserted.
    const long base = 100000 + static_cast<long>(n) * count / 2;
    // With count 300, source 0 has the codes 100000 to 100299 and source 1 starts at 100150.
    for (int i = 0; i < count; ++i) {
        SourceProduct p;
        p.code = std::to_string(base + i);
        const char* item = kItems[rng() % std::size(kItems)];
        const char* brand = kBrands[rng() % std::size(kBrands)];
        const int grams = 100 * static_cast<int>(1 + rng() % 50);
        p.name = std::string(item) + " " + brand + " " + std::to_string(grams) + "g";
        std::string shortItem = item;
        // The cut counts bytes: "Sabão em Pó" has 13, and byte 12 is the second half of "ó", so
        // the cut moves to 13 and keeps the letter.
        std::size_t cut = std::min<std::size_t>(12, shortItem.size());
        while (cut < shortItem.size() && (shortItem[cut] & 0xC0) == 0x80)
            ++cut; // keep whole UTF-8 characters
        p.fiscal = shortItem.substr(0, cut) + " " + brand;
        p.un = kUnits[rng() % std::size(kUnits)];
        // From 50 to 250049 cents, so at most 2500 reais and a single thousands dot. 123456 cents
        // give compra "1.234,56"; venda is 1.3 times that, cut to whole cents: 160492, written
        // "1604.92". Adding 100 before dropping the first digit keeps two decimals, so 5 cents
        // come out as "05".
        const long cents = 50 + static_cast<long>(rng() % 250000);
        const long reais = cents / 100;
        std::string r = std::to_string(reais);
        if (reais >= 1000)
            r = r.substr(0, r.size() - 3) + "." + r.substr(r.size() - 3);
        const std::string c2 = std::to_string(100 + cents % 100).substr(1);
        p.compra = r + "," + c2;
        const long venda = cents * 13 / 10;
        p.venda = std::to_string(venda / 100) + "." + std::to_string(100 + venda % 100).substr(1);
        // Stays between 10000000 and 99999998, so it has eight digits in every row.
        p.ncm = std::to_string(10000000 + rng() % 89999999);
        p.sub = std::string("Linha ") + brand;
        out.push_back(std::move(p));
    }
    return out;
}

// All sources use the default seed; n alone makes their codes and draws differ.
std::vector<std::vector<SourceProduct>> SampleSources(int perSource) {
    std::vector<std::vector<SourceProduct>> out;
    for (int n = 0; n < 7; ++n)
        out.push_back(SampleProducts(n, perSource));
    return out;
}
