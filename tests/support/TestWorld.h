#pragma once
// A complete world for the importer: C and H drive folders, a source MariaDB whose data
// directory lies under H (it makes the MyISAM tables vuk000..vuk006.produtos as they exist in
// the field), a staging MariaDB whose data directory is the fixed C path, and a catalogue
// MariaDB holding plimsa.cadprod. With IMPORTADOR_TEST_SERVER=mysql-5.7 or mysql-8.0 in the
// environment, the program reaches staging and catalogue through proxies that make them greet
// as MySQL servers of that version (MySqlGreeting), and the staging server keeps table names in
// lower case (lower_case_table_names=1, MySQL's default on Windows); the world's own admin links
// go straight.

#include "DelayProxy.h"
#include "MariaDbInstance.h"
#include "MySqlGreeting.h"
#include "platform/files/DriveMap.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class Connections;

struct SourceProduct {
    std::string code;   // COD_PRO, text as stored
    std::string name;   // NOM_PRO
    std::string fiscal; // NOMFISCAL
    std::string un;     // UN_PRO
    std::string compra; // COMPRA_PRO, Brazilian text such as "1.234,56"
    std::string venda;  // VENDA_PRO, DECIMAL(12,2) literal such as "12.50"
    std::string ncm;
    std::string sub;
};

class TestWorld final {
public:
    struct Ports {
        unsigned staging, catalog, source; // 0: free ports
    };
    // `root` empty: a new temporary directory, removed at the end. `catalogArgs` go to the
    // catalogue server (its TLS certificates, say).
    explicit TestWorld(std::string root = {}, Ports ports = {0, 0, 0},
                       std::vector<std::string> catalogArgs = {});
    ~TestWorld();

    std::string root, cDrive, hDrive;
    std::unique_ptr<MariaDbInstance> source, staging, catalog;
    DriveMap drives;
    // How the servers greet the program, and the proxies doing it (none for MariaDB).
    MySqlGreeting::Server greeting = MySqlGreeting::Server::MariaDb;
    std::unique_ptr<DelayProxy> stagingProxy, catalogProxy;

    // The ports the program reaches staging and catalogue on.
    unsigned StagingPort() const;
    unsigned CatalogPort() const;

    // Local paths of the fixed Windows directories.
    std::string StagingDir() const;
    std::string SourceDir(int n) const;

    // Empty karvon (server and folder) and an empty cadprod.
    void ResetStaging();
    void ResetCatalog();
    // The column list and options of a source table `produtos` (and so of a staged table), to
    // follow "CREATE TABLE <name>".
    static const std::string kProdutosDdl;

    // Makes vuk000..vuk006.produtos with the given rows (one list per source) and flushes them
    // so the three files are complete on disk. `ddl`, when given, replaces kProdutosDdl for the
    // sources it names (a source whose rows have another format).
    void MakeSources(const std::vector<std::vector<SourceProduct>>& perSource,
                     const std::map<int, std::string>& ddl = {});
    // Adds products to cadprod directly; prices are SQL literals here ("1234.56").
    void Catalogue(const std::vector<SourceProduct>& products);

    // Points a set of connections at this world's staging and catalogue servers.
    void Configure(Connections& c) const;
    // Writes an importador.ini (mode 0600) for this world and returns its path.
    std::string WriteConfig(const std::string& path) const;

    static std::string Quote(const std::string& s);

private:
    bool ownRoot_ = false;
};

// `count` realistic products for source `n`; codes overlap between neighbouring sources.
std::vector<SourceProduct> SampleProducts(int n, int count, unsigned seed = 7);
// SampleProducts for the seven sources.
std::vector<std::vector<SourceProduct>> SampleSources(int perSource);
