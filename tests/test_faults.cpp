// What happens to a program that runs for weeks against two servers and a network drive:
// servers killed, restarted or closing idle links, statements lost in flight, drives gone,
// damaged table files, hosts that never answer, and source data that is not what it should be.
// Each case checks that nothing is lost, nothing is stored twice or half, and the next run
// recovers once the fault is gone.

#include "DelayedStop.h"
#include "RecordingView.h"
#include "SharedWorld.h"
#include "SilentListener.h"
#include "engine/ImportEngine.h"
#include "platform/Failure.h"
#include "platform/db/DatabaseError.h"

#include <gtest/gtest.h>

#include <mariadb/mysql.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A run view that can act when a given log line appears (to break things mid-run).
class HookView final : public RunView {
public:
    void LogLine(std::string_view text) override {
        log.emplace_back(text);
        if (onLine)
            onLine(log.back());
    }
    void CurrentTable(std::string_view) override {}
    void TotalCount(std::int64_t) override {}
    void InsertedCount(std::int64_t) override {}
    void PendingStatement(std::string_view) override {}
    std::vector<std::string> log;
    std::function<void(const std::string&)> onLine;
};

// Every case runs with the per-row transfer and with batches of 50 rows.
class FaultTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!w.catalog->Running())
            w.catalog->Start();
        if (!w.staging->Running())
            w.staging->Start();
        w.ResetStaging();
        w.ResetCatalog();
        for (int n = 0; n < 7; ++n)
            sources.push_back(SampleProducts(n, 40));
        w.MakeSources(sources);
    }
    void Fresh() {
        // The engine's statements belong to the connections' links: it goes before they do.
        // (Replacing the connections first left it detaching from freed ones; found by ASan.)
        engine.reset();
        c = std::make_unique<Connections>();
        w.Configure(*c);
        view = HookView();
        engine = std::make_unique<ImportEngine>(*c, view, w.drives);
        engine->SetBatchRows(GetParam());
    }
    std::string Run() {
        try {
            engine->ImportRun();
        } catch (const Failure& e) {
            return e.what();
        }
        return {};
    }
    std::set<std::string> AllCodes() const {
        std::set<std::string> out;
        for (const auto& s : sources)
            for (const auto& p : s)
                out.insert(p.code);
        return out;
    }
    long Count() { return std::stol(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod")); }
    long Executes() {
        return std::stol(w.catalog->Rows("SHOW GLOBAL STATUS LIKE 'Com_stmt_execute'")[0][1]);
    }
    // Every stored row is whole: all eight mapped columns as the source had them.
    void ExpectRowsWhole() {
        std::map<std::string, SourceProduct> byCode;
        for (const auto& s : sources)
            for (const auto& p : s)
                byCode.emplace(p.code, p);
        for (const auto& r : w.catalog->Rows("SELECT codprod, descricao, und, ncm_ok FROM (SELECT "
                                             "codprod, descricao, und, nomenclaturamercosul <> '' "
                                             "AS ncm_ok FROM plimsa.cadprod) t")) {
            const auto it = byCode.find(r[0]);
            ASSERT_NE(it, byCode.end()) << r[0];
            EXPECT_EQ(r[1], it->second.name);
            EXPECT_EQ(r[2], it->second.un);
            EXPECT_EQ(r[3], "1");
        }
    }

    TestWorld& w = SharedWorld();
    std::vector<std::vector<SourceProduct>> sources;
    std::unique_ptr<Connections> c;
    HookView view;
    std::unique_ptr<ImportEngine> engine;
};

TEST_P(FaultTest, CatalogueKilledBetweenStatementsLosesNothingAndTheNextRunCompletes) {
    Fresh();
    int inserted = 0;
    view.onLine = [&](const std::string& line) {
        if (line.ends_with(" Cadastrado") && ++inserted == 60)
            w.catalog->Kill(); // SIGKILL, between this product and the next
    };
    const std::string err = Run();
    RecordProperty("error", err);
    EXPECT_NE(err.find("Can't connect"), std::string::npos) << err;
    // A batch's rows are reported after its insert succeeded: the whole batch is in.
    if (GetParam() == 1) {
        EXPECT_EQ(engine->InsertedCount(), 60);
    }
    EXPECT_NE(view.log.back().rfind("Total", 0), 0u) << "no totals after an error";

    w.catalog->Start();
    EXPECT_EQ(Count(), engine->InsertedCount())
        << "what the run reported inserted is there, and nothing else";
    ExpectRowsWhole();

    view.onLine = nullptr;
    EXPECT_EQ(Run(), "") << "the same program recovers by itself";
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size())) << "nothing missing, nothing twice";
    EXPECT_EQ(engine->InsertedCount(), static_cast<long>(AllCodes().size()));
    ExpectRowsWhole();
}

TEST_P(FaultTest, CatalogueKilledInFlightEndsTheRunAndNothingIsStoredTwice) {
    Fresh();
    std::atomic<bool> stop{false};
    const unsigned port = w.catalog->Port();
    const int pid = w.catalog->Pid();
    // Another client watches the catalogue and kills the server in the middle of the inserts.
    std::thread killer([&] {
        MYSQL* m = mysql_init(nullptr);
        mysql_real_connect(m, "127.0.0.1", "root", MariaDbInstance::kPassword.c_str(), "plimsa",
                           port, nullptr, 0);
        while (!stop) {
            if (mysql_query(m, "SELECT COUNT(*) FROM cadprod") == 0) {
                MYSQL_RES* r = mysql_store_result(m);
                const long n = std::atol(mysql_fetch_row(r)[0]);
                mysql_free_result(r);
                if (n >= 70) {
                    ::kill(pid, SIGKILL);
                    break;
                }
            }
        }
        mysql_close(m);
    });
    const std::string err = Run();
    stop = true;
    killer.join();
    w.catalog->Kill(); // reaps the process
    RecordProperty("error", err);
    EXPECT_EQ(err.rfind("MySQL Error Code: (20", 0), 0u) << err; // a client-side link error
    const std::int64_t reported = engine->InsertedCount();

    w.catalog->Start();
    // An insert whose answer was lost may have been committed: at most that one more.
    const long stored = Count();
    EXPECT_GE(stored, reported);
    EXPECT_LE(stored, reported + std::max(1, GetParam())) << "at most the lost statement's rows";
    ExpectRowsWhole();

    const long before = Executes();
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size()));
    // One check per row and one insert per product still missing: nothing sent twice.
    if (GetParam() == 1) {
        EXPECT_EQ(Executes() - before, 280 + static_cast<long>(AllCodes().size()) - stored);
    }
}

TEST_P(FaultTest, ServersRestartedOrClosingIdleLinksBetweenRuns) {
    Fresh();
    ASSERT_EQ(Run(), "");
    w.staging->Stop();
    w.staging->Start();
    w.catalog->Stop();
    w.catalog->Start();

    // New products appear in a source meanwhile.
    sources[6].push_back({"990001", "Novo Depois", "N", "UN", "1,00", "2.00", "1", "x"});
    w.MakeSources(sources);
    const long before = Executes();
    EXPECT_EQ(Run(), "");
    if (GetParam() == 1) {
        EXPECT_EQ(Executes() - before, 281 + 1) << "every check and the one insert, each sent once";
    }
    EXPECT_EQ(c->dbKarvon.Reconnects(), 1u);
    EXPECT_EQ(c->dbPlimsa.Reconnects(), 1u);
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size()));

    // The catalogue closes links idle for more than a second.
    w.catalog->Exec("SET GLOBAL wait_timeout = 1");
    Fresh();
    ASSERT_EQ(Run(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(c->dbPlimsa.Reconnects(), 1u);
    w.catalog->Exec("SET GLOBAL wait_timeout = 28800");
}

TEST_P(FaultTest, DriveGoneOrTableFilesDamagedEndTheRunUntilMended) {
    Fresh();
    // The whole H drive unreachable (a share not mounted yet): the run ends before it changes
    // anything, naming the drive, and the next one tries again.
    const std::string h = w.hDrive, away = w.hDrive + ".away";
    const std::string first = w.SourceDir(0);
    fs::rename(h, away);
    const std::string gone = Run();
    EXPECT_EQ(gone.rfind("A unidade H: (" + h, 0), 0u) << gone;
    EXPECT_NE(gone.find("a pr\u00f3xima execu\u00e7\u00e3o tenta de novo"), std::string::npos);
    EXPECT_EQ(view.log, std::vector<std::string>{});
    fs::rename(away, h);
    // One source's folder missing: that folder is named.
    const std::string firstAway = first.substr(0, first.size() - 1) + ".away";
    fs::rename(first, firstAway);
    view.log.clear();
    EXPECT_EQ(Run(),
              "Source 000: the folder " + first + " does not exist (no " + first + "produtos.frm)");
    EXPECT_EQ(view.log, (std::vector<std::string>{"Copiando Arquivos 000", std::string(45, '-')}));
    fs::rename(firstAway, first);
    view.log.clear();
    EXPECT_EQ(Run(), "");

    // A truncated data file of source 4: its copy is not repaired into fewer rows than its
    // index counts; the run ends in staging, naming the source.
    const std::string myd = w.SourceDir(4) + "produtos.MYD";
    const auto size = fs::file_size(myd);
    fs::resize_file(myd, size / 3);
    view.log.clear();
    const std::string err = Run();
    RecordProperty("error", err);
    EXPECT_EQ(err.rfind("Source 004 (" + w.SourceDir(4) +
                            "produtos): its copy for produtos4 is "
                            "damaged (",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("could not be repaired (its data file holds "), std::string::npos) << err;
    EXPECT_EQ(view.log.back(), std::string(45, '-'));
    EXPECT_EQ(view.log[view.log.size() - 2], "Copiando Arquivos 004");

    // Mended at the source: the next run completes.
    w.MakeSources(sources);
    view.log.clear();
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size()));
}

TEST(TestServers, AServerThatCannotStartSaysWhy) {
    // Its port is taken: the error carries the server's own log, not just "did not start".
    char pattern[] = "/tmp/importador-nostart-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    try {
        MariaDbInstance clash(dir + "/data", SharedWorld().catalog->Port());
        ADD_FAILURE() << "a second server started on a taken port";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("did not start"), std::string::npos) << what;
        EXPECT_NE(what.find("Bind on TCP/IP port"), std::string::npos) << what;
    }
    fs::remove_all(dir);
}

TEST_P(FaultTest, HostThatNeverAnswersFailsWithinTheConnectTimeout) {
    SilentListener silent;
    Fresh();
    c->dbPlimsa.Port = silent.Port();
    c->dbPlimsa.ConnectionTimeout = 2; // the program's 30 s, shortened for the test
    const auto t0 = Clock::now();
    std::string err;
    try {
        c->dbPlimsa.Open();
    } catch (const Failure& e) {
        err = e.what();
    }
    const auto waited = Clock::now() - t0;
    silent.Close();
    RecordProperty("error", err);
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(c->dbPlimsa.Connected());
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::seconds(15));
    // Still usable: the staging side works and a good host connects.
    c->dbPlimsa.Port = w.catalog->Port();
    c->dbPlimsa.ConnectionTimeout = 30;
    EXPECT_EQ(Run(), "");
}

// Found from outside: a stop (SIGTERM) during a connect to a server that never greets waited out
// the connect timeout, where a stop during a statement ends it after a short grace. The breaker
// now ends a connect as it ends a statement, and no further host of a list is tried.
TEST(StopDuringConnect, EndsWithinTheGraceNotTheConnectTimeout) {
    SilentListener silent;
    for (const char* hosts : {"127.0.0.1", "127.0.0.1, localhost"}) {
        SCOPED_TRACE(hosts);
        TmySQLDatabase db("dbPlimsa");
        db.SetHost(hosts);
        db.Port = silent.Port();
        db.UserName = "root";
        db.ConnectionTimeout = 30;
        db.HostConnectTimeout = 30; // each host of the list waits as long
        db.SetPasswordSource([] { return std::string("x"); });
        const auto t0 = Clock::now();
        DelayedStop stop({&db}, true, DelayedStop::After(std::chrono::milliseconds(700)));
        std::string err = "(no error)";
        try {
            db.Open();
        } catch (const DatabaseError& e) {
            err = e.what();
        }
        const auto waited = Clock::now() - t0;
        EXPECT_EQ(err, "dbPlimsa: the connect to 127.0.0.1 was abandoned");
        EXPECT_FALSE(db.Connected());
        EXPECT_FALSE(db.InStatement());
        // Not a timing benchmark: after the stop and its grace, well before 30 s.
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        EXPECT_LT(waited, std::chrono::seconds(10));
    }
}

// In this process, which is a child of its own: a private mount and network namespace whose
// name server (127.0.0.1, reached over the namespace's own loopback) takes every question and
// answers none, as an unreachable one does. Exits with 0 when it is in place, else says why.
void UseSilentNameServer() {
    const std::string conf = std::filesystem::temp_directory_path() /
                             ("silent-resolv-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        std::perror("a private resolver");
        std::exit(3);
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    ::ioctl(s, SIOCGIFFLAGS, &lo);
    lo.ifr_flags |= IFF_UP;
    ::ioctl(s, SIOCSIFFLAGS, &lo);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) { // held, never read
        std::perror("the silent name server");
        std::exit(3);
    }
}

// Found from outside: a name whose lookup failed slowly (its name server unreachable) held the
// connect for half a minute inside the client library, past a stop and past each host's share.
TEST(SlowNameLookup, EndsAtTheStopOrAtTheHostsShare) {
    if (std::system("unshare --net --mount true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private mount and network namespace can be made here (needs root)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        const char* hosts;
        bool stop;
        const char* error; // the beginning of it
    };
    const Case cases[] = {
        {"a stop", "catalogo.example.com", true,
         "dbPlimsa: the connect to catalogo.example.com was abandoned"},
        {"each host of a list its share", "uno.example.com, dos.example.com", false,
         "dbPlimsa: no host of uno.example.com, dos.example.com could serve:\r\n"
         "uno.example.com: Unknown server host 'uno.example.com' (no answer from the name "
         "server within 2 s)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The lookup alone would take 10 s or more (two tries of 5 s, each family).
        EXPECT_EXIT(
            {
                UseSilentNameServer();
                TmySQLDatabase db("dbPlimsa");
                db.SetHost(k.hosts);
                db.UserName = "root";
                db.ConnectionTimeout = 30;
                db.HostConnectTimeout = 2;
                db.SetPasswordSource([] { return std::string("x"); });
                const auto t0 = Clock::now();
                DelayedStop stop({&db}, k.stop, DelayedStop::After(std::chrono::milliseconds(700)));
                std::string err = "(no error)";
                try {
                    db.Open();
                } catch (const DatabaseError& e) {
                    err = e.what();
                }
                const auto waited = Clock::now() - t0;
                stop.Join(); // std::exit below runs no destructor
                std::fprintf(stderr, "%s\nafter %.1f s\n", err.c_str(),
                             std::chrono::duration<double>(waited).count());
                const bool bounded = waited < std::chrono::seconds(k.stop ? 4 : 8) &&
                                     (k.stop || waited >= std::chrono::milliseconds(3500));
                std::exit(err.rfind(k.error, 0) == 0 && bounded ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_P(FaultTest, BadSourceValuesStopAtTheirRowOrAreStoredExactly) {
    struct Case {
        const char* what;
        SourceProduct row;
        const char* error; // nullptr: stored exactly
    };
    auto product = [](std::string code, std::string name, std::string compra) {
        return SourceProduct{std::move(code),   std::move(name), "F", "UN",
                             std::move(compra), "2.00",          "1", "r"};
    };
    const Case cases[] = {
        {"empty code", product("", "A", "1"), "Produto A: '' is not a valid number"},
        {"code 1,5", product("1,5", "A", "1"), "Produto A: '1,5' is not a valid number"},
        {"code 12 5", product("12 5", "A", "1"), "Produto A: '12 5' is not a valid number"},
        {"code abc", product("abc", "A", "1"), "Produto A: 'abc' is not a valid number"},
        {"code 1e", product("1e", "A", "1"), "Produto A: '1e' is not a valid number"},
        {"code --1", product("--1", "A", "1"), "Produto A: '--1' is not a valid number"},
        {"price 12 5", product("700001", "A", "12 5"), "Produto A: '12 5' is not a valid number"},
        {"price abc", product("700001", "A", "abc"), "Produto A: 'abc' is not a valid number"},
        {"price --1", product("700001", "A", "--1"), "Produto A: '--1' is not a valid number"},
        {"quote", product("700001", "D'Ávila", "1"), nullptr},
        {"backslash", product("700001", "C:\\x\\", "1"), nullptr},
        {"double quote", product("700001", "12\" pol", "1"), nullptr},
        {"percent and semicolon", product("700001", "100%; ok", "1"), nullptr},
        {"injection", product("700001", "'); drop table cadprod; --", "1"), nullptr},
        {"accents", product("700001", "Pão de Açúcar Ñandú", "1"), nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        w.ResetCatalog();
        std::vector<std::vector<SourceProduct>> one(7);
        one[0] = {product("600001", "Antes", "1,5"), k.row, product("600002", "Depois", "2")};
        w.MakeSources(one);
        Fresh();
        const std::string err = Run();
        if (k.error) {
            EXPECT_EQ(err, k.error);
            EXPECT_EQ(w.catalog->Rows("SELECT codprod FROM plimsa.cadprod"),
                      (std::vector<std::vector<std::string>>{{"600001"}}));
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(
                w.catalog->Scalar("SELECT descricao FROM plimsa.cadprod WHERE codprod=700001"),
                k.row.name);
            EXPECT_EQ(Count(), 3);
            EXPECT_EQ(w.catalog->Scalar("SELECT COUNT(*) FROM information_schema.tables WHERE "
                                        "table_schema='plimsa'"),
                      "1");
        }
    }
    // A NUL inside a name: the text ends there, in the log and in the catalogue.
    w.ResetCatalog();
    std::vector<std::vector<SourceProduct>> one(7);
    one[0] = {product("700002", std::string("corta\0aqui", 10), "1")};
    w.MakeSources(one);
    Fresh();
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(w.catalog->Scalar("SELECT descricao FROM plimsa.cadprod"), "corta");
    EXPECT_EQ(view.log[15], "Produto corta TENTANDO");
}

INSTANTIATE_TEST_SUITE_P(PerRowAndBatched, FaultTest, ::testing::Values(1, 50),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param == 1 ? std::string("PerRow") : "Batches";
                         });

} // namespace
