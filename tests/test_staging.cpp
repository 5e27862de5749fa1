// Staging that nothing left behind can poison: runs really killed mid-copy or between copy and
// rename, sources with a file missing, symlinks planted in the staging folder, and product codes
// the catalogue would store differently from what was checked. Each case ends with a run that
// completes, stages every source from its own three files and imports every product once,
// and nothing outside the staging folder changed.

#include "RecordingView.h"
#include "SharedWorld.h"
#include "engine/ImportEngine.h"
#include "platform/Failure.h"
#include "platform/files/FileLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Source 1's rows have another format (an extra column), so its .frm cannot serve another
// source's data files, and a large one, so its copy takes long enough to be caught.
std::string PaddedDdl() {
    const std::string& ddl = TestWorld::kProdutosDdl;
    return ddl.substr(0, ddl.find(") ENGINE")) +
           ", PAD LONGBLOB) ENGINE=MyISAM DEFAULT CHARSET=latin1";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class StagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        w.ResetStaging();
        w.ResetCatalog();
        w.Configure(c);
        for (int n = 0; n < 7; ++n)
            sources.push_back(SampleProducts(n, 6));
        w.MakeSources(sources, {{1, PaddedDdl()}});
        // Files outside the staging folder that nothing may change.
        outside = w.root + "/outside";
        fs::create_directories(outside);
        for (const char* name : {"victim.frm", "victim.MYD", "victim.MYI", "victim.tmp"})
            std::ofstream(outside + "/" + name) << "precious " << name;
        before = Snapshot();
    }
    void TearDown() override { fs::remove_all(outside); }

    std::string Run() {
        try {
            engine.ImportRun();
        } catch (const Failure& e) {
            return e.what();
        }
        return {};
    }
    // Every file outside the staging folder that a bad copy could reach: the victims and the
    // sources' table files, with their contents.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(outside))
            out[e.path()] = ReadFile(e.path());
        for (int n = 0; n < 7; ++n)
            for (const char* ext : {".frm", ".MYD", ".MYI"})
                out[w.SourceDir(n) + "produtos" + ext] =
                    ReadFile(w.SourceDir(n) + "produtos" + ext);
        return out;
    }
    Lines StagingFolder() const {
        Lines out;
        for (const auto& e : fs::directory_iterator(w.StagingDir()))
            out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The state every recovery must reach: each staged table made of its own source's files
    // and sound, every product in the catalogue once, nothing outside touched.
    void ExpectCompleteAndClean() {
        std::set<std::string> codes;
        for (int n = 0; n < 7; ++n) {
            const std::string t = "produtos" + std::to_string(n);
            EXPECT_EQ(
                w.staging->Scalar("SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM karvon." + t),
                w.source->Scalar("SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM vuk00" +
                                 std::to_string(n) + ".produtos"))
                << t;
            EXPECT_EQ(w.staging->Rows("CHECK TABLE karvon." + t).back().back(), "OK") << t;
            for (const auto& p : sources[n])
                codes.insert(p.code);
        }
        EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"),
                  std::to_string(codes.size()));
        EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(DISTINCT codprod) FROM plimsa.cadprod"),
                  std::to_string(codes.size()));
        EXPECT_EQ(Snapshot(), before) << "a file outside the staging folder changed";
        for (const std::string& name : StagingFolder()) {
            EXPECT_FALSE(fs::is_symlink(w.StagingDir() + name)) << name;
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        }
        EXPECT_FALSE(fs::exists(w.StagingDir() + "produtos.frm"));
    }

    // Runs a whole import in a child process and SIGKILLs it as soon as `when` holds for the
    // staging folder's listing. True when it was killed (false: the run ended first).
    bool RunChildKilledWhen(const std::function<bool(const Lines&)>& when) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            Connections own;
            w.Configure(own);
            RecordingView quiet;
            ImportEngine child(own, quiet, w.drives);
            try {
                child.ImportRun();
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        bool killed = false;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            std::error_code ec;
            Lines names;
            for (const auto& e : fs::directory_iterator(w.StagingDir(), ec))
                names.push_back(e.path().filename());
            if (when(names)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                killed = true;
                // The server frees the run lock with the connection once it has finished the
                // statement it was running for the killed run (a rename, say).
                for (int i = 0; i < 1000; ++i) {
                    if (w.staging->Scalar("SELECT IS_FREE_LOCK('importador.staging')") == "1")
                        break;
                    ::usleep(10000);
                }
                break;
            }
        }
        return killed;
    }

    TestWorld& w = SharedWorld();
    Connections c;
    RecordingView view;
    ImportEngine engine{c, view, w.drives};
    std::vector<std::vector<SourceProduct>> sources;
    std::string outside;
    std::map<std::string, std::string> before;
};

bool Has(const Lines& names, const std::function<bool(const std::string&)>& match) {
    return std::any_of(names.begin(), names.end(), match);
}

TEST_F(StagingTest, RunsKilledAtAnyPointOfStagingAreFollowedByACompleteRun) {
    w.source->Exec("UPDATE vuk001.produtos SET PAD = REPEAT('x', 3000000)");
    w.source->Exec("FLUSH TABLES");
    before = Snapshot();
    struct KillPoint {
        const char* what;
        std::function<bool(const Lines&)> when;
    };
    const KillPoint points[] = {
        {"during the .MYD copy of source 1",
         [](const Lines& n) {
             return Has(n, [](const std::string& s) {
                 return s.rfind("produtos.MYD.importador-", 0) == 0;
             });
         }},
        {"with source 2's files copied, before or during its rename",
         [](const Lines& n) {
             return Has(n, [](const std::string& s) { return s == "produtos1.frm"; }) &&
                    Has(n, [](const std::string& s) { return s == "produtos.MYI"; });
         }},
        {"just after source 4's rename",
         [](const Lines& n) {
             return Has(n, [](const std::string& s) { return s == "produtos4.MYI"; });
         }},
    };
    for (const KillPoint& k : points) {
        SCOPED_TRACE(k.what);
        bool killed = false;
        for (int attempt = 0; attempt < 10 && !killed; ++attempt) {
            w.ResetStaging();
            killed = RunChildKilledWhen(k.when);
        }
        ASSERT_TRUE(killed) << "the child run was never caught at this point";
        view.log.clear();
        EXPECT_EQ(Run(), "");
        EXPECT_EQ(view.log.back().rfind("Total de Importados: ", 0), 0u);
        ExpectCompleteAndClean();
        w.ResetCatalog();
    }
}

TEST_F(StagingTest, LeftoversOfAnInterruptedCopyAndADefinitionTheServerCachedAreCleared) {
    // What a run killed during source 1's .MYD copy leaves: its .frm (another row format) and
    // a temporary copy; and a staging server that already tried that .frm with source 0's
    // data files and keeps the definition it read.
    const std::string s = w.StagingDir();
    fs::copy_file(w.SourceDir(1) + "produtos.frm", s + "produtos.frm");
    fs::copy_file(w.SourceDir(0) + "produtos.MYD", s + "produtos.MYD");
    fs::copy_file(w.SourceDir(0) + "produtos.MYI", s + "produtos.MYI");
    EXPECT_THROW(w.staging->Exec("ALTER TABLE karvon.produtos RENAME karvon.x"),
                 std::runtime_error);
    fs::remove(s + "produtos.MYD");
    fs::copy_file(w.SourceDir(1) + "produtos.MYD", s + "produtos.MYD.importador-4242.tmp");

    ASSERT_EQ(Run(), "");
    ExpectCompleteAndClean();
    ASSERT_EQ(Run(), "") << "and the run after it";
    ExpectCompleteAndClean();
}

TEST_F(StagingTest, ASourceFileOrFolderMissingEndsTheRunNamingItAndNeverMixesSources) {
    const std::string dir = w.SourceDir(3);
    const std::string away = w.root + "/vuk003-away";
    struct Case {
        std::string moved;    // what goes away
        std::string expected; // the run's error
    };
    const Case cases[] = {
        {dir + "produtos.frm", "Source 003: " + dir + "produtos.frm does not exist"},
        {dir + "produtos.MYD", "Source 003: " + dir + "produtos.MYD does not exist"},
        {dir + "produtos.MYI", "Source 003: " + dir + "produtos.MYI does not exist"},
        {dir.substr(0, dir.size() - 1),
         "Source 003: the folder " + dir + " does not exist (no " + dir + "produtos.frm)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.moved);
        w.ResetStaging();
        w.ResetCatalog();
        fs::rename(k.moved, away);
        view.log.clear();
        EXPECT_EQ(Run(), k.expected);
        EXPECT_EQ(view.log.back(), std::string(45, '-'));
        EXPECT_EQ(view.log[view.log.size() - 2], "Copiando Arquivos 003");
        EXPECT_FALSE(fs::exists(w.StagingDir() + "produtos.frm"));
        EXPECT_FALSE(fs::exists(w.StagingDir() + "produtos.MYD"));
        EXPECT_FALSE(fs::exists(w.StagingDir() + "produtos.MYI"));

        fs::rename(away, k.moved);
        EXPECT_EQ(Run(), "");
        ExpectCompleteAndClean();
    }
}

TEST_F(StagingTest, ATornCopyIsRepairedFromItsDataAndEveryRowIsRead) {
    // What copying a live source gives when its server has written the rows but not yet the
    // index header: the .MYI of an earlier flush beside the .MYD of a later one.
    sources[2] = SampleProducts(2, 900);
    w.MakeSources(sources, {{1, PaddedDdl()}});
    const std::string myi = w.SourceDir(2) + "produtos.MYI";
    const std::string older = ReadFile(myi);
    const auto more = SampleProducts(20, 450);
    std::string values;
    for (const SourceProduct& p : more)
        values += (values.empty() ? "(" : ",(") + TestWorld::Quote(p.code) + "," +
                  TestWorld::Quote(p.name) + ",'F','UN','1,00',2.00,'1','r')";
    w.source->Exec("INSERT INTO vuk002.produtos (COD_PRO, NOM_PRO, NOMFISCAL, UN_PRO, COMPRA_PRO, "
                   "VENDA_PRO, NCM, NOM_SUB) VALUES " +
                   values);
    w.source->Exec("FLUSH TABLES");
    std::ofstream(myi, std::ios::binary | std::ios::trunc) << older;
    const auto sourceFiles = Snapshot();

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        view.log.clear();
        ASSERT_EQ(Run(), "");
        const auto repaired = std::count_if(view.log.begin(), view.log.end(), [](auto& l) {
            return l.rfind("Tabela produtos2 reparada: ", 0) == 0;
        });
        EXPECT_EQ(repaired, 1);
        EXPECT_EQ(std::count_if(view.log.begin(), view.log.end(),
                                [](auto& l) { return l.find(" reparada: ") != std::string::npos; }),
                  1);
        EXPECT_EQ(w.staging->Scalar("SELECT COUNT(*) FROM karvon.produtos2"), "1350");
        EXPECT_EQ(w.staging->Rows("CHECK TABLE karvon.produtos2").back().back(), "OK");
        std::set<std::string> codes;
        for (const auto& list : sources)
            for (const auto& p : list)
                codes.insert(p.code);
        for (const auto& p : more)
            codes.insert(p.code);
        EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(DISTINCT codprod) FROM plimsa.cadprod"),
                  std::to_string(codes.size()));
        EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod WHERE codprod IN (" +
                                    more.front().code + "," + more.back().code + ")"),
                  "2");
        EXPECT_EQ(Snapshot(), sourceFiles) << "the source itself is never repaired";
    }
}

// Found from outside: a source its own server has written and keeps open (the normal state
// of a source in use) was logged as a copy whose index did not match its data, every run.
TEST_F(StagingTest, ACopyMarkedOpenByItsServerIsRepairedWithACalmLine) {
    // A write with the tables flushed afterwards, then one more write: the header says one
    // client has the table open, while index and data agree.
    w.source->Exec("UPDATE vuk005.produtos SET NOMFISCAL = 'G' WHERE 1 = 0");
    w.source->Exec("FLUSH TABLES");
    w.source->Exec("INSERT INTO vuk005.produtos (COD_PRO, NOM_PRO, NOMFISCAL, UN_PRO, COMPRA_PRO,"
                   " VENDA_PRO, NCM, NOM_SUB) VALUES ('990001', 'Aberto', 'F', 'UN', '1', 2, '1',"
                   " 'r')");
    view.log.clear();
    ASSERT_EQ(Run(), "");
    std::vector<std::string> said;
    for (const std::string& l : view.log)
        if (l.rfind("Tabela produtos", 0) == 0 && l.find(": ") != std::string::npos)
            said.push_back(l);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(view.log);
    EXPECT_EQ(said[0].rfind("Tabela produtos5 reparada", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(": a c\u00f3pia de vuk005 estava marcada como aberta pelo "
                           "servidor de origem"),
              std::string::npos)
        << said[0];
    EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod WHERE codprod = 990001"), "1");
}

// Real files of an older server (Debian's mariadb-test-data): the copy is upgraded, with a
// line that says so, not the line of a torn copy.
TEST_F(StagingTest, ACopyInAnOlderServersFormatIsUpgradedWithALineOfItsOwn) {
    const std::string fixture = "/usr/share/mysql/mysql-test/std_data/bug19371";
    ASSERT_TRUE(fs::exists(fixture + ".frm")) << "install mariadb-test-data";
    const std::string dir = w.SourceDir(6);
    std::map<std::string, std::string> sound;
    for (const char* ext : {".frm", ".MYD", ".MYI"}) {
        sound[ext] = ReadFile(dir + "produtos" + ext);
        fs::copy_file(fixture + ext, dir + "produtos" + ext, fs::copy_options::overwrite_existing);
    }
    view.log.clear();
    const std::string error = Run();
    for (const auto& [ext, bytes] : sound)
        std::ofstream(dir + "produtos" + ext, std::ios::binary | std::ios::trunc) << bytes;
    std::vector<std::string> said;
    for (const std::string& l : view.log)
        if (l.rfind("Tabela produtos6 ", 0) == 0)
            said.push_back(l);
    ASSERT_FALSE(said.empty()) << error << ::testing::PrintToString(view.log);
    EXPECT_EQ(said[0].rfind("Tabela produtos6 atualizada: a c\u00f3pia de vuk006 estava no formato "
                            "de um servidor mais antigo",
                            0),
              0u)
        << said[0];
    // Its columns are not the sources': the transfer names the table and its source.
    EXPECT_NE(error.find("(tabela produtos6, fonte vuk006)"), std::string::npos) << error;
}

TEST_F(StagingTest, ACopyTheServerCannotRepairEndsTheRunNamingItsSource) {
    const std::string myi = w.SourceDir(4) + "produtos.MYI";
    const std::string sound = ReadFile(myi);
    std::ofstream(myi, std::ios::binary | std::ios::trunc) << "not an index";
    view.log.clear();
    const std::string error = Run();
    EXPECT_EQ(error, "Source 004 (" + w.SourceDir(4) +
                         "produtos): its copy for produtos4 is damaged (Incorrect file format "
                         "'produtos') and could not be repaired (Incorrect file format "
                         "'produtos'); the source's files were not changed");
    EXPECT_EQ(view.log.back(), std::string(45, '-'));
    EXPECT_EQ(view.log[view.log.size() - 2], "Copiando Arquivos 004");
    EXPECT_EQ(ReadFile(myi), "not an index");

    std::ofstream(myi, std::ios::binary | std::ios::trunc) << sound;
    w.ResetCatalog();
    EXPECT_EQ(Run(), "");
    ExpectCompleteAndClean();
}

TEST_F(StagingTest, WhatAKilledCheckLeftIsRemovedByTheNextRun) {
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string s = w.StagingDir();
    const std::string table = "importador_check_" + std::to_string(dead);
    for (const char* ext : {".frm", ".MYD", ".MYI"})
        fs::copy_file(w.SourceDir(0) + "produtos" + ext, s + table + ext);
    EXPECT_EQ(w.staging->Scalar("SELECT COUNT(*) FROM karvon." + table), "6");
    std::ofstream(s + "importador-check-" + std::to_string(dead) + ".tmp") << "x";
    // One killed in the middle of its first copy: a temporary file only.
    const pid_t early = ::fork();
    if (early == 0)
        ::_exit(0);
    ::waitpid(early, nullptr, 0);
    std::ofstream(s + "importador_check_" + std::to_string(early) + ".frm.importador-" +
                  std::to_string(early) + ".tmp")
        << "x";
    // A link planted at a leftover's name: removed itself, never followed by the drop.
    fs::remove(s + table + ".MYI");
    fs::create_symlink(outside + "/victim.MYI", s + table + ".MYI");
    // The dead one's lock file, no longer held: goes with the rest.
    std::ofstream(s + "importador-check-" + std::to_string(dead) + ".lock") << "";
    // A check still running keeps its probe and copies by its lock, whatever its number tells
    // here (this process holds the lock, under a number no process has here).
    const pid_t elsewhere = ::fork();
    if (elsewhere == 0)
        ::_exit(0);
    ::waitpid(elsewhere, nullptr, 0);
    const std::string live = "importador-check-" + std::to_string(elsewhere);
    const std::string liveTable = "importador_check_" + std::to_string(elsewhere);
    std::optional<FileLock> lock;
    lock.emplace(s + live + ".lock", FileLock::Mode::Create);
    ASSERT_EQ(lock->Status(), FileLock::State::Held) << lock->Why();
    std::ofstream(s + live + ".tmp") << "x";
    for (const char* ext : {".frm", ".MYD", ".MYI"})
        fs::copy_file(w.SourceDir(1) + "produtos" + ext, s + liveTable + ext);

    ASSERT_EQ(Run(), "");
    EXPECT_TRUE(fs::exists(s + live + ".tmp"));
    EXPECT_EQ(w.staging->Scalar("SELECT COUNT(*) FROM karvon." + liveTable),
              w.source->Scalar("SELECT COUNT(*) FROM vuk001.produtos"));
    w.staging->Exec("DROP TABLE karvon." + liveTable);
    fs::remove(s + live + ".tmp");
    lock.reset();
    ExpectCompleteAndClean();
    for (const std::string& name : StagingFolder())
        EXPECT_EQ(name.rfind("importador", 0), std::string::npos) << name;
    EXPECT_EQ(w.staging->Scalar("SELECT COUNT(*) FROM information_schema.tables WHERE "
                                "table_schema = 'karvon' AND table_name LIKE 'importador%'"),
              "0");
}

TEST_F(StagingTest, IncomingFilesLeftBeforeTheirRenameAreNotTakenForTheNextSource) {
    // A run ended between source 3's copies and its rename.
    for (const char* ext : {".frm", ".MYD", ".MYI"})
        fs::copy_file(w.SourceDir(3) + "produtos" + ext, w.StagingDir() + "produtos" + ext);
    ASSERT_EQ(Run(), "");
    ExpectCompleteAndClean();
}

TEST_F(StagingTest, SymlinksPlantedInTheStagingFolderRedirectNothing) {
    const std::string s = w.StagingDir();
    const std::string pid = std::to_string(::getpid());
    // At the incoming names, at temporary names of the old predictable form and of the current
    // form, and at a stale staged table's data file.
    fs::create_symlink(outside + "/victim.frm", s + "produtos.frm");
    fs::create_symlink(outside + "/victim.MYD", s + "produtos.MYD.importador-" + pid + ".tmp");
    fs::create_symlink(outside + "/victim.MYI", s + "produtos.MYI.importador-" + pid + "-1.tmp");
    std::ofstream(s + "produtos0.frm") << "stale";
    fs::create_symlink(outside + "/victim.tmp", s + "produtos0.MYD");

    ASSERT_EQ(Run(), "");
    ExpectCompleteAndClean();
    EXPECT_TRUE(fs::exists(outside + "/victim.MYD"));
}

TEST_F(StagingTest, SymlinksAtAStagedTablesFilesAreRemovedBeforeItsDrop) {
    ASSERT_EQ(Run(), "");
    // After a complete run, each of a staged table's files replaced by a link to a file
    // elsewhere: the server's drop would delete what they point to.
    const std::string s = w.StagingDir();
    const std::pair<const char*, const char*> planted[] = {{"produtos2.MYD", "victim.MYD"},
                                                           {"produtos4.MYI", "victim.MYI"},
                                                           {"produtos6.frm", "victim.frm"}};
    for (const auto& [name, victim] : planted) {
        fs::remove(s + name);
        fs::create_symlink(outside + "/" + victim, s + name);
    }
    w.ResetCatalog();
    ASSERT_EQ(Run(), "");
    ExpectCompleteAndClean();
    for (const auto& [name, victim] : planted)
        EXPECT_EQ(ReadFile(outside + "/" + victim), std::string("precious ") + victim);
}

TEST_F(StagingTest, ACopyThatFailsSaysWhichFileAndWhy) {
    // A copy cut short by the disk (here the process's file size limit, as a full disk would):
    // the run's error names the copy and its cause, not the server's missing table.
    const std::string err = w.root + "/copy-error.txt";
    sources[3] = SampleProducts(3, 200);
    w.MakeSources(sources, {{1, PaddedDdl()}});
    before = Snapshot();
    const rlim_t kLimit = 8192;
    std::string from, to;
    for (int n = 0; n < 7 && from.empty(); ++n)
        for (const char* ext : {".frm", ".MYD", ".MYI"})
            if (from.empty() && fs::file_size(w.SourceDir(n) + "produtos" + ext) > kLimit) {
                from = w.SourceDir(n) + "produtos" + ext;
                to = w.StagingDir() + "produtos" + ext;
            }
    ASSERT_FALSE(from.empty());
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        Connections own;
        w.Configure(own);
        RecordingView quiet;
        ImportEngine child(own, quiet, w.drives);
        std::string text = "(no error)";
        try {
            child.ImportRun();
        } catch (const std::exception& e) {
            text = e.what();
        }
        std::ofstream(err) << text;
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(ReadFile(err), "Cannot copy " + from + " to " + to + ": File too large");
    // Nothing of the failed copy stays, and the next run completes.
    for (const std::string& name : StagingFolder())
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(to));
    ASSERT_EQ(Run(), "");
    ExpectCompleteAndClean();
}

TEST_F(StagingTest, ProductCodesTheCatalogueWouldStoreDifferentlyNeverDuplicate) {
    struct Case {
        const char* code;
        const char* stored; // nullptr: the row stops the run
        const char* error;
        bool atInsert = false; // the server refuses it at its insert, after "TENTANDO"
    };
    const Case cases[] = {
        {"555.5", nullptr,
         "Produto Codigo: '555.5' is not a whole number: a product code must be one"},
        {"0.5", nullptr, "Produto Codigo: '0.5' is not a whole number: a product code must be one"},
        // Too big for the BIGINT column: the strict session refuses it, never stores it cut.
        {"99999999999999999999", nullptr,
         "MySQL Error Code: (1264)\r\nOut of range value for column 'codprod' at row 1", true},
        {"555.0", "555", ""},
        {"5.555e3", "5555", ""},
        {"0042", "42", ""},
    };
    auto product = [](std::string code, std::string name) {
        return SourceProduct{std::move(code), std::move(name), "F", "UN", "1", "2.00", "1", "r"};
    };
    for (const bool uniqueKey : {true, false}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.code) + (uniqueKey ? " with" : " without") +
                         " a unique key");
            w.ResetCatalog();
            if (!uniqueKey)
                w.catalog->Exec("ALTER TABLE plimsa.cadprod DROP PRIMARY KEY, ADD KEY (codprod)");
            std::vector<std::vector<SourceProduct>> one(7);
            one[0] = {product("600001", "Antes"), product(k.code, "Codigo"),
                      product("600002", "Depois")};
            one[1] = {product(k.code, "Outra Vez")};
            w.MakeSources(one);
            for (int run = 0; run < 3; ++run) {
                view.log.clear();
                EXPECT_EQ(Run(), k.error) << "run " << run;
                if (!k.stored) {
                    EXPECT_EQ(view.log.back(), k.atInsert
                                                   ? std::string("Produto Codigo TENTANDO")
                                                   : std::string("Produto Antes ") +
                                                         (run ? "Já existia" : "Cadastrado"));
                    EXPECT_EQ(w.catalog->Rows("SELECT codprod FROM plimsa.cadprod"),
                              (std::vector<Lines>{{"600001"}}));
                    continue;
                }
                const Lines expected = {"Produto Codigo TENTANDO",
                                        run ? "Produto Codigo Já existia"
                                            : "Produto Codigo Cadastrado"};
                EXPECT_EQ(Lines(view.log.begin() + 17, view.log.begin() + 19), expected);
                EXPECT_EQ(
                    std::count(view.log.begin(), view.log.end(), "Produto Outra Vez Já existia"),
                    1);
                EXPECT_EQ(w.catalog->Scalar("SELECT GROUP_CONCAT(codprod ORDER BY codprod) "
                                            "FROM plimsa.cadprod"),
                          std::string(k.stored) + ",600001,600002");
            }
        }
    }
}

} // namespace
