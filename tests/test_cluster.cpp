// The catalogue on a real three-node Galera cluster: the program given every node's address
// finds a node that can serve, survives losing its node in the middle of a run, takes conflicts
// with other writers as routine, and never reports as its own a product it cannot be sure it
// stored. Also a server that freezes in the middle of a statement, on either link. Runs in a
// private network namespace of its own (the nodes and the program use their fixed ports).

#include "GaleraCluster.h"
#include "TestCertificates.h"
#include "TestWorld.h"
#include "engine/FixedValues.h"
#include "engine/ImportEngine.h"
#include "engine/RunStopped.h"
#include "platform/db/DatabaseError.h"
#include "runner/ImportRunner.h"
#include "runner/RunListener.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Table = std::vector<std::vector<std::string>>;

// A run view that can act when a given log line appears (to break things mid-run).
class HookView final : public RunListener {
public:
    void LogLine(std::string_view text) override {
        const std::lock_guard<std::mutex> lock(mutex);
        log.emplace_back(text);
        if (onLine)
            onLine(log.back());
    }
    void CurrentTable(std::string_view) override {}
    void TotalCount(std::int64_t) override {}
    void InsertedCount(std::int64_t) override {}
    void PendingStatement(std::string_view) override {}
    int Count(const std::string& suffix) const {
        int n = 0;
        for (const auto& l : log)
            n += l.ends_with(suffix) ? 1 : 0;
        return n;
    }
    // The names reported inserted, each as often as reported.
    std::multiset<std::string> Inserted() const {
        std::multiset<std::string> out;
        for (const auto& l : log)
            if (l.ends_with(" Cadastrado"))
                out.insert(l.substr(8, l.size() - 8 - 11));
        return out;
    }
    std::vector<std::string> log;
    std::function<void(const std::string&)> onLine;
    std::mutex mutex;
};

// A host that takes TCP connections and never says a word.
class SilentHost final {
public:
    explicit SilentHost(const std::string& address) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(3306);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on " + address);
        accepter_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                accepted_++;
                held_.push_back(c);
            }
        });
    }
    ~SilentHost() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accepter_.join();
        for (int c : held_)
            ::close(c);
    }
    int Accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread accepter_;
};

// The cluster and one world (source and staging, the staging on its fixed port so the real
// executable can use it; its own catalogue is the single server to compare with), for the
// whole program.
GaleraCluster* cluster = nullptr;
TestWorld* world = nullptr;
std::string setUpError;

class ClusterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made once for the program: a world whose cluster could not start is not made again
        // on the same fixed port by the next suite; each test says why instead.
        if (cluster || !setUpError.empty())
            return;
        try {
            world = new TestWorld({}, {FixedValues::kStagingPort, 0, 0});
            cluster = new GaleraCluster(3);
        } catch (const std::exception& e) {
            setUpError = e.what();
        }
    }
    void SetUp() override {
        if (!cluster)
            FAIL() << "the cluster did not start: " << setUpError;
        for (int i = 0; i < g().Size(); ++i) {
            if (g().Running(i))
                ::kill(g().Pid(i), SIGCONT);
            g().Start(i);
        }
        for (int i = 0; i < g().Size(); ++i)
            g().Exec(i, "SET GLOBAL wsrep_provider_options='gmcast.isolate=0'");
        for (int i = 0; i < g().Size(); ++i)
            g().WaitSynced(i);
        g().Exec(0, "DROP TRIGGER IF EXISTS plimsa.hold");
        g().ResetCatalog();
        w().ResetStaging();
        w().ResetCatalog();
        sources.clear();
        for (int n = 0; n < 7; ++n)
            sources.push_back(SampleProducts(n, 40));
        w().MakeSources(sources);
    }
    static GaleraCluster& g() { return *cluster; }
    static TestWorld& w() { return *world; }

    // A program's connections and engine pointed at the cluster through `hosts`.
    struct Importer {
        Importer(TestWorld& world, const std::string& hosts, int batchRows)
            : engine(c, view, world.drives) {
            world.Configure(c);
            c.dbPlimsa.SetHost(hosts);
            c.dbPlimsa.Port = 3306;
            c.dbPlimsa.HostConnectTimeout = 2;
            engine.SetBatchRows(batchRows);
        }
        std::string Run() {
            try {
                engine.ImportRun();
            } catch (const std::exception& e) {
                return e.what();
            }
            return {};
        }
        Connections c;
        HookView view;
        ImportEngine engine;
    };

    std::set<std::string> AllCodes() const {
        std::set<std::string> out;
        for (const auto& s : sources)
            for (const auto& p : s)
                out.insert(p.code);
        return out;
    }
    // cadprod as every running node holds it, once each has applied everything: the same rows
    // on every node, each code once, every code of the sources there. Returns code -> name.
    std::map<std::string, std::string> ExpectCatalogueWhole() {
        g().WaitApplied();
        Table first;
        int firstNode = -1;
        for (int i = 0; i < g().Size(); ++i) {
            if (!g().Running(i))
                continue;
            const Table rows = g().Rows(i, "SELECT codprod, descricao, und, punit FROM "
                                           "plimsa.cadprod ORDER BY codprod");
            if (firstNode < 0) {
                first = rows;
                firstNode = i;
            } else {
                EXPECT_EQ(rows, first) << "node " << i << " differs from node " << firstNode;
            }
        }
        std::map<std::string, std::string> out;
        for (const auto& r : first)
            EXPECT_TRUE(out.emplace(r[0], r[1]).second) << "stored twice: " << r[0];
        std::set<std::string> codes;
        for (const auto& [code, name] : out)
            codes.insert(code);
        EXPECT_EQ(codes, AllCodes()) << "every code, none missing";
        return out;
    }
    // Every product a program reported inserted is stored under its name (one stored row per
    // report), so nothing another writer stored is counted as the program's.
    static void ExpectReportsOwned(const HookView& view,
                                   const std::map<std::string, std::string>& stored) {
        std::multiset<std::string> names;
        for (const auto& [code, name] : stored)
            names.insert(name);
        const auto reported = view.Inserted();
        for (auto it = reported.begin(); it != reported.end(); it = reported.upper_bound(*it))
            EXPECT_LE(reported.count(*it), names.count(*it)) << "reported, not stored: " << *it;
    }

    std::vector<std::vector<SourceProduct>> sources;
};

TEST_F(ClusterTest, HostListSkipsHostsThatCannotServeAndNamesEachFailure) {
    SilentHost silent("127.0.0.14");
    g().Isolate(0, true);
    {
        // Node 1 is cut off, .14 never answers: the link goes to node 2, whose session waits
        // for the cluster before it reads.
        Importer p(w(), "127.0.0.11, 127.0.0.14 ,127.0.0.12", 1);
        p.c.qryVerifica.SetText("select @@session.wsrep_sync_wait as w");
        p.c.qryVerifica.Open();
        EXPECT_EQ(p.c.dbPlimsa.ConnectedHost(), "127.0.0.12");
        EXPECT_TRUE(p.c.dbPlimsa.OnCluster());
        EXPECT_EQ(p.c.qryVerifica.FieldText("w"), "1");
        EXPECT_EQ(silent.Accepted(), 1);
        // Again: the host that worked is tried first, the silent one not at all.
        p.c.dbPlimsa.Close();
        p.c.dbPlimsa.Open();
        EXPECT_EQ(p.c.dbPlimsa.ConnectedHost(), "127.0.0.12");
        EXPECT_EQ(silent.Accepted(), 1);
    }
    {
        // Every host fails: the error names each and why.
        Importer p(w(), "127.0.0.11,127.0.0.14,127.0.0.15", 1);
        try {
            p.c.dbPlimsa.Open();
            ADD_FAILURE() << "connected";
        } catch (const DatabaseError& e) {
            const std::string what = e.what();
            RecordProperty("error", what);
            EXPECT_EQ(what.rfind("dbPlimsa: no host of 127.0.0.11,127.0.0.14,127.0.0.15 could "
                                 "serve:\r\n127.0.0.11: ",
                                 0),
                      0u)
                << what;
            EXPECT_NE(what.find("127.0.0.11: the cluster node at 127.0.0.11 cannot serve: not "),
                      std::string::npos)
                << what;
            EXPECT_NE(what.find("\r\n127.0.0.14: Lost connection"), std::string::npos) << what;
            EXPECT_NE(what.find("\r\n127.0.0.15: Can't connect"), std::string::npos) << what;
        }
    }
    g().Isolate(0, false);
    {
        // A server that is not a cluster node: its session is left as it is.
        Connections c;
        w().Configure(c);
        c.qryVerifica.SetText("select @@session.wsrep_sync_wait as w");
        c.qryVerifica.Open();
        EXPECT_FALSE(c.dbPlimsa.OnCluster());
        EXPECT_EQ(c.qryVerifica.FieldText("w"), "0");
    }
}

TEST_F(ClusterTest, WithVerifiedTlsEachHostMustBeNamedByItsCertificate) {
    // One server with a certificate for 127.0.0.1 only, reached under two addresses.
    TestCertificates certs;
    std::vector<std::string> args = certs.ServerArgs("server");
    args.push_back("--bind-address=0.0.0.0");
    char pattern[] = "/tmp/importador-tlsnode-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    MariaDbInstance server(dir + "/data", 0, args);
    auto connect = [&](const std::string& hosts) {
        TmySQLDatabase db("dbPlimsa");
        db.SetHost(hosts);
        db.Port = server.Port();
        db.UserName = "root";
        db.HostConnectTimeout = 2;
        db.SetPasswordSource([] { return MariaDbInstance::kPassword; });
        db.Tls = {TmySQLDatabase::TlsMode::Verify, certs.Ca(), {}, {}};
        db.Open();
        return db.ConnectedHost() + " " + (db.Cipher().empty() ? "clear" : "tls");
    };
    EXPECT_EQ(connect("127.0.0.2,127.0.0.1"), "127.0.0.1 tls");
    try {
        connect("127.0.0.2,127.0.0.3");
        ADD_FAILURE() << "a certificate that does not name the host was taken";
    } catch (const DatabaseError& e) {
        const std::string what = e.what();
        RecordProperty("error", what);
        EXPECT_NE(what.find("\r\n127.0.0.2: "), std::string::npos) << what;
        EXPECT_NE(what.find("\r\n127.0.0.3: "), std::string::npos) << what;
    }
    fs::remove_all(dir);
}

// The per-row transfer and batches of 50 rows.
class ClusterRunTest : public ClusterTest, public ::testing::WithParamInterface<int> {};

TEST_P(ClusterRunTest, RunGoesOnThroughAnotherNodeWhenItsNodeDiesOrIsCutOff) {
    struct Case {
        const char* fault;
        std::function<void()> act, mend;
    };
    const std::vector<Case> cases = {
        {"killed", [] { g().Kill(0); }, [] { g().Start(0); }},
        {"cut off", [] { g().Isolate(0, true); }, [] { g().Isolate(0, false); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        SetUp();
        Importer p(w(), g().HostList(), GetParam());
        int inserted = 0;
        p.view.onLine = [&](const std::string& line) {
            if (line.ends_with(" Cadastrado") && ++inserted == 60)
                k.act(); // between this product and the next statement
        };
        EXPECT_EQ(p.Run(), "");
        p.view.onLine = nullptr;
        int lost = 0;
        for (const auto& l : p.view.log)
            if (l.rfind("Conex\u00e3o com o cat\u00e1logo perdida em 127.0.0.11", 0) == 0) {
                ++lost;
                EXPECT_TRUE(l.ends_with("; reconectado em 127.0.0.12")) << l;
            }
        EXPECT_EQ(lost, 1);
        k.mend();
        const auto stored = ExpectCatalogueWhole();
        // No other writer: everything stored is this run's, and reported so.
        EXPECT_EQ(p.engine.InsertedCount(), static_cast<long>(AllCodes().size()));
        ExpectReportsOwned(p.view, stored);
    }
}

TEST_P(ClusterRunTest, CertificationConflictWithAnotherNodeIsRetried) {
    // The program's insert of one code waits in a trigger, after its row is written, until
    // another node has committed that code: the cluster then aborts the program's statement.
    const std::string code = *std::next(AllCodes().begin(), 70);
    g().Exec(0, "CREATE TRIGGER plimsa.hold AFTER INSERT ON plimsa.cadprod FOR EACH ROW "
                "BEGIN IF NEW.codprod = " +
                    code +
                    " THEN SET @h = GET_LOCK('hold', 60); SET @r = RELEASE_LOCK('hold'); "
                    "END IF; END");
    g().WaitApplied();
    g().Exec(0, "DO GET_LOCK('hold', 0)");
    Importer p(w(), g().HostList(), GetParam());
    std::string err;
    std::thread run([&] { err = p.Run(); });
    // Wait for the program to be held, then commit the code through node 2.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (g().Scalar(0, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                         "STATE = 'User lock'") == "0" &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g().Exec(1, "INSERT INTO plimsa.cadprod (codprod, descricao) VALUES (" + code + ", 'OUTRO')");
    g().Exec(0, "DO RELEASE_LOCK('hold')");
    run.join();
    EXPECT_EQ(err, "");
    const auto stored = ExpectCatalogueWhole();
    EXPECT_EQ(stored.at(code), "OUTRO");
    // Every other code is the program's, and reported so; that one is not.
    EXPECT_EQ(p.engine.InsertedCount(), static_cast<long>(AllCodes().size()) - 1);
    ExpectReportsOwned(p.view, stored);
    EXPECT_GE(
        std::stol(g().Rows(0, "SHOW GLOBAL STATUS LIKE 'wsrep_local_bf_aborts'")[0][1]) +
            std::stol(g().Rows(0, "SHOW GLOBAL STATUS LIKE 'wsrep_local_cert_failures'")[0][1]),
        1)
        << "the cluster did abort the program's statement";
}

TEST_P(ClusterRunTest, TwoProgramsThroughTwoNodesStoreEachProductOnce) {
    // A second site: its own sources (the same codes, other names) and staging server.
    TestWorld other;
    std::vector<std::vector<SourceProduct>> theirs;
    for (int n = 0; n < 7; ++n)
        theirs.push_back(SampleProducts(n, 40, 8));
    other.MakeSources(theirs);
    Importer a(w(), "127.0.0.11,127.0.0.12,127.0.0.13", GetParam());
    Importer b(other, "127.0.0.12,127.0.0.13,127.0.0.11", GetParam() == 1 ? 50 : 1);
    std::string errA, errB;
    std::thread ta([&] { errA = a.Run(); });
    std::thread tb([&] { errB = b.Run(); });
    ta.join();
    tb.join();
    EXPECT_EQ(errA, "");
    EXPECT_EQ(errB, "");
    const auto stored = ExpectCatalogueWhole();
    // Each product was stored by one of the two, and reported by that one alone.
    EXPECT_EQ(a.engine.InsertedCount() + b.engine.InsertedCount(),
              static_cast<long>(AllCodes().size()));
    {
        SCOPED_TRACE("the first program");
        ExpectReportsOwned(a.view, stored);
    }
    {
        SCOPED_TRACE("the second program");
        ExpectReportsOwned(b.view, stored);
    }
    RecordProperty("inserted", std::to_string(a.engine.InsertedCount()) + "+" +
                                   std::to_string(b.engine.InsertedCount()));
}

INSTANTIATE_TEST_SUITE_P(PerRowAndBatched, ClusterRunTest, ::testing::Values(1, 50));

// Conflicts the server reports (here forced by a trigger on one code: 1213 for the first tries of
// its insert) are tried again; past the bound the run ends with the server's text and the tries.
TEST_P(ClusterRunTest, ConflictsAreTriedAgainUpToABound) {
    struct Case {
        int failing; // tries of the insert that fail
        bool completes;
    };
    for (const Case k : {Case{2, true}, Case{100, false}}) {
        SCOPED_TRACE(k.failing);
        SetUp();
        const std::string code = *std::next(AllCodes().begin(), 70);
        MariaDbInstance& s = *w().catalog;
        // A MyISAM counter: what a failed statement wrote to it stays.
        s.Exec("CREATE TABLE plimsa.tries (n INT NOT NULL) ENGINE=MyISAM");
        s.Exec("INSERT INTO plimsa.tries VALUES (0)");
        s.Exec("CREATE TRIGGER plimsa.conflict BEFORE INSERT ON plimsa.cadprod FOR EACH ROW "
               "BEGIN IF NEW.codprod = " +
               code + " AND (SELECT n FROM plimsa.tries) < " + std::to_string(k.failing) +
               " THEN UPDATE plimsa.tries SET n = n + 1; SIGNAL SQLSTATE '40001' SET "
               "MYSQL_ERRNO = 1213, MESSAGE_TEXT = 'Deadlock found when trying to get lock; try "
               "restarting transaction'; END IF; END");
        Connections c;
        w().Configure(c);
        HookView view;
        ImportEngine e(c, view, w().drives);
        e.SetBatchRows(GetParam());
        std::string err;
        try {
            e.ImportRun();
        } catch (const std::exception& x) {
            err = x.what();
        }
        const std::string tries = s.Scalar("SELECT n FROM plimsa.tries");
        if (k.completes) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(tries, "2");
            EXPECT_EQ(e.InsertedCount(), static_cast<long>(AllCodes().size()));
        } else {
            EXPECT_EQ(err, "MySQL Error Code: (1213)\r\nDeadlock found when trying to get lock; "
                           "try restarting transaction (20 tries)");
            EXPECT_EQ(tries, "20");
        }
        s.Exec("DROP TRIGGER plimsa.conflict");
        s.Exec("DROP TABLE plimsa.tries");
    }
}

// A server that stops answering in the middle of a statement (a paused machine, a link that drops
// every packet), on either link: the statement ends with an error after the timeout, or within
// seconds of a stop request, and the next run stores what is missing.
TEST_F(ClusterTest, FrozenServerEndsTheRunAfterTheTimeoutOrAtAStop) {
    struct Case {
        const char* what;
        bool catalogue;   // which server freezes
        unsigned timeout; // the links' statement timeout
        bool stop;        // a stop request while frozen
    };
    const std::vector<Case> cases = {
        {"catalogue, timeout", true, 4, false},
        {"staging, timeout", false, 4, false},
        {"catalogue, stop", true, 600, true},
        {"staging, stop", false, 600, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        MariaDbInstance& frozen = k.catalogue ? *w().catalog : *w().staging;
        // Reports reach the view a little after the engine made them: each insert is slowed so
        // that the run is still going on when the line that freezes the server arrives.
        w().catalog->Exec("CREATE OR REPLACE TRIGGER plimsa.slow_insert BEFORE INSERT ON "
                          "plimsa.cadprod FOR EACH ROW SET @importador_pause = SLEEP(0.02)");
        ImportRunner::Options o;
        o.drives = w().drives;
        o.batchRows = 1; // row by row, as these tests were written
        o.configure = [&](Connections& c) {
            w().Configure(c);
            for (TmySQLDatabase* db : {&c.dbKarvon, &c.dbPlimsa}) {
                db->ReadTimeout = db->WriteTimeout = k.timeout;
                db->ConnectionTimeout = 2;
            }
        };
        HookView view;
        std::atomic<bool> paused{false};
        int inserted = 0;
        view.onLine = [&](const std::string& line) {
            if (k.catalogue ? line.ends_with(" Cadastrado") && ++inserted == 30
                            : line == "Tabela produtos2") {
                ::kill(frozen.Pid(), SIGSTOP);
                paused = true;
            }
        };
        std::int64_t reported = 0;
        {
            ImportRunner runner(o);
            runner.AddListener(view);
            std::thread stopper;
            Clock::time_point stopAt{};
            if (k.stop)
                stopper = std::thread([&] {
                    while (!paused)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    stopAt = Clock::now();
                    runner.RequestStop(); // as SIGTERM, SIGINT or closing the window do
                });
            ASSERT_TRUE(runner.Start());
            runner.WaitForRun();
            const auto ended = Clock::now();
            if (stopper.joinable())
                stopper.join();
            ::kill(frozen.Pid(), SIGCONT);
            const RunStatus& status = runner.Status();
            ASSERT_TRUE(status.lastFailure);
            ASSERT_TRUE(status.lastError);
            const std::string& error = *status.lastError;
            RecordProperty(k.what, error);
            if (k.stop) {
                EXPECT_TRUE(status.LastFailedWith<RunStopped>()) << error;
                // Far less than the links' timeout: the stuck statement was abandoned.
                EXPECT_LT(ended - stopAt, std::chrono::seconds(60));
            } else {
                EXPECT_FALSE(status.LastFailedWith<RunStopped>()) << error;
                EXPECT_NE(error.find("within 4 s)"), std::string::npos) << error;
            }
            reported = runner.InsertedCount();
            runner.RemoveListener(view);
        }
        frozen.Reconnect();
        w().catalog->Exec("DROP TRIGGER IF EXISTS plimsa.slow_insert");
        view.onLine = nullptr;
        ImportRunner again(o);
        ASSERT_TRUE(again.Start());
        again.WaitForRun();
        EXPECT_TRUE(again.Status().LastCompleted());
        EXPECT_FALSE(again.Status().lastError);
        EXPECT_EQ(std::stol(w().catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod")),
                  static_cast<long>(AllCodes().size()));
        // Each product reported inserted at most once; the insert in flight, if that was the
        // statement abandoned, may be stored without being reported.
        const long all = static_cast<long>(AllCodes().size());
        EXPECT_LE(reported + again.InsertedCount(), all);
        EXPECT_GE(reported + again.InsertedCount(), all - 1);
    }
}

// The real program, --once, through the cluster: its node killed in the middle of the run, it
// completes through another (exit 0); its node frozen, SIGTERM ends it within seconds (exit 1),
// and the next run completes. What it reported inserted is stored, on every node.
TEST_F(ClusterTest, ProgramExitStatusWhenItsNodeDiesOrFreezes) {
    struct Case {
        const char* what;
        bool freeze;
        int status;
    };
    for (const Case& k : {Case{"killed", false, 0}, Case{"frozen, SIGTERM", true, 1}}) {
        SCOPED_TRACE(k.what);
        SetUp();
        const std::string home = w().root + "/home";
        fs::create_directories(home + "/.config/importador");
        const std::string ini = home + "/.config/importador/importador.ini";
        {
            std::ofstream out(ini, std::ios::trunc);
            out << "[staging]\npassword=" << MariaDbInstance::kPassword
                << "\n[catalog]\npassword=" << MariaDbInstance::kPassword
                << "\nhost=" << g().HostList()
                << "\n[import]\nbatch_rows=20\n[drives]\nC=" << w().cDrive << "\nH=" << w().hDrive
                << "\n";
        }
        ::chmod(ini.c_str(), 0600);
        auto exe = [&](const std::function<void(const std::string&, pid_t)>& onLine) {
            int out[2];
            EXPECT_EQ(::pipe(out), 0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::dup2(out[1], 1);
                ::close(out[0]);
                const std::string h = "HOME=" + home;
                char* envp[] = {const_cast<char*>(h.c_str()),
                                const_cast<char*>("PATH=/usr/local/bin:/usr/bin:/bin"), nullptr};
                char* argv[] = {const_cast<char*>(IMPORTADOR_EXE), const_cast<char*>("--once"),
                                nullptr};
                ::execve(IMPORTADOR_EXE, argv, envp);
                ::_exit(127);
            }
            ::close(out[1]);
            FILE* f = ::fdopen(out[0], "r");
            std::vector<std::string> lines;
            char* buf = nullptr;
            size_t cap = 0;
            for (ssize_t n; (n = ::getline(&buf, &cap, f)) > 0;) {
                lines.emplace_back(buf, static_cast<std::size_t>(n) - (buf[n - 1] == '\n'));
                if (onLine)
                    onLine(lines.back(), pid);
            }
            std::free(buf);
            std::fclose(f);
            int status = 0;
            ::waitpid(pid, &status, 0);
            return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : 128, lines);
        };
        // The program hands its lines on in batches, a little after the rows: each insert is
        // slowed so that the run is still going on when the 30th line arrives.
        g().Exec(1, "CREATE OR REPLACE TRIGGER plimsa.slow_insert BEFORE INSERT ON plimsa.cadprod "
                    "FOR EACH ROW SET @importador_pause = SLEEP(0.02)");
        int inserted = 0;
        Clock::time_point termAt{}, closed{};
        auto [status, lines] = exe([&](const std::string& line, pid_t pid) {
            if (!line.ends_with(" Cadastrado") || ++inserted != 30)
                return;
            if (!k.freeze) {
                g().Kill(0);
                return;
            }
            ::kill(g().Pid(0), SIGSTOP);
            std::thread([pid, &termAt] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                termAt = Clock::now();
                ::kill(pid, SIGTERM);
            }).detach();
        });
        closed = Clock::now();
        EXPECT_EQ(status, k.status);
        if (k.freeze) {
            EXPECT_LT(closed - termAt, std::chrono::seconds(60)) << "ended long before a timeout";
            ::kill(g().Pid(0), SIGCONT);
        }
        g().Start(0);
        g().WaitSynced(0);
        g().Exec(1, "DROP TRIGGER IF EXISTS plimsa.slow_insert");
        HookView first;
        first.log = lines;
        auto [again, lines2] = exe(nullptr);
        EXPECT_EQ(again, 0);
        HookView second;
        second.log = lines2;
        const auto stored = ExpectCatalogueWhole();
        ExpectReportsOwned(first, stored);
        ExpectReportsOwned(second, stored);
        // Each product reported inserted at most once; only the rows of a statement whose answer
        // was lost (one batch at most) may go unreported.
        const int reported = first.Count(" Cadastrado") + second.Count(" Cadastrado");
        EXPECT_LE(reported, static_cast<int>(AllCodes().size()));
        EXPECT_GE(reported, static_cast<int>(AllCodes().size()) - 20);
    }
}

} // namespace

int main(int argc, char** argv) {
    GaleraCluster::InPrivateNetwork(argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    delete cluster;
    delete world;
    return status;
}
