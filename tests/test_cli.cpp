// Running without a window: the real executable's --once against servers on the program's fixed
// ports (3307, 3306), with no display in its environment, and the schedule of --service in a
// child process with a short interval, stopped by SIGTERM in the middle of a run.

#include "RecordingView.h"
#include "TestApp.h"
#include "TestWorld.h"
#include "app/FrontEnds.h"
#include "config/Config.h"
#include "engine/FixedValues.h"
#include "engine/ImportEngine.h"
#include "engine/StagingLock.h"
#include "platform/db/TmySQLQuery.h"
#include "platform/files/FileLock.h"
#include "ui/ErrorReporter.h"
#include "ui/TAdvGlowButton.h"
#include "ui/uPrincipal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Lines SplitLines(const std::string& text) {
    Lines out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        out.push_back(line);
    return out;
}

struct Result {
    int status = -1;
    std::string out, err;
};

// One world on the fixed ports for the whole program (the executable cannot be pointed
// elsewhere), and a folder for its configuration.
class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world = new TestWorld({}, {FixedValues::kStagingPort, FixedValues::kCatalogPort, 0});
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        w().ResetStaging();
        w().ResetCatalog();
        sources.clear();
        for (int n = 0; n < 7; ++n)
            sources.push_back(SampleProducts(n, 8));
        w().MakeSources(sources);
        home = w().root + "/home";
        fs::remove_all(home);
        configPath = w().WriteConfig(home + "/.config/importador/importador.ini");
    }
    static TestWorld& w() { return *world; }

    // The real executable with a clean environment: no display of any kind.
    // `streams`: "files" (stdout and stderr to out.txt and err.txt), "closed" (0-2 closed),
    // "full" (stdout on /dev/full).
    Result Exe(const std::vector<std::string>& args, std::vector<std::string> env = {},
               const std::string& streams = "files") {
        const pid_t pid = Start(args, std::move(env), streams);
        return Wait(pid);
    }
    pid_t Start(const std::vector<std::string>& args, std::vector<std::string> env = {},
                const std::string& streams = "files", const std::string& tag = "") {
        const std::string out = home + "/out" + tag + ".txt", err = home + "/err" + tag + ".txt";
        env.push_back("HOME=" + home);
        env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
        // Emptied before the child exists, so a reader never sees an earlier run's lines.
        std::ofstream(out, std::ios::trunc).flush();
        std::ofstream(err, std::ios::trunc).flush();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (streams == "closed") {
                for (int fd = 0; fd <= 2; ++fd)
                    ::close(fd);
            } else {
                ::dup2(streams == "full" ? ::open("/dev/full", O_WRONLY) : o, 1);
                ::dup2(e, 2);
            }
            for (int fd = 3; fd < 1024; ++fd)
                ::close(fd);
            std::vector<char*> argv;
            for (std::string& part : wrapper)
                argv.push_back(part.data());
            argv.push_back(const_cast<char*>(IMPORTADOR_EXE));
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (std::string& v : env)
                envp.push_back(v.data());
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }
    // A command Start runs the executable through (its path first), when not empty.
    std::vector<std::string> wrapper;
    Result Wait(pid_t pid, const std::string& tag = "") {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                ReadFile(home + "/out" + tag + ".txt"), ReadFile(home + "/err" + tag + ".txt")};
    }
    static bool WaitFor(const std::function<bool()>& done, int seconds = 120) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }
    // Larger sources, one statement pair per row: a run long enough to be caught in the middle.
    void SlowRuns() {
        sources.clear();
        for (int n = 0; n < 7; ++n)
            sources.push_back(SampleProducts(n, 300));
        w().MakeSources(sources);
        std::ofstream(configPath, std::ios::app) << "[import]\nbatch_rows=1\n";
    }
    // Each staged table holds exactly its own source's codes.
    void ExpectStagedFromTheirOwnSources() {
        for (int n = 0; n < 7; ++n)
            EXPECT_EQ(w().staging->Scalar("SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM "
                                          "karvon.produtos" +
                                          std::to_string(n)),
                      w().source->Scalar("SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM "
                                         "vuk00" +
                                         std::to_string(n) + ".produtos"))
                << n;
    }
    long Connections(MariaDbInstance& s) {
        return std::stol(s.Rows("SHOW GLOBAL STATUS LIKE 'Connections'")[0][1]);
    }
    std::set<std::string> AllCodes() const {
        std::set<std::string> out;
        for (const auto& s : sources)
            for (const auto& p : s)
                out.insert(p.code);
        return out;
    }
    long Count() { return std::stol(w().catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod")); }
    // The configuration's [catalog] host, as written.
    void SetHost(const std::string& host) {
        std::string text = ReadFile(configPath);
        const std::size_t at = text.find("host=127.0.0.1\n");
        text.replace(at, std::string("host=127.0.0.1\n").size(), "host=" + host + "\n");
        std::ofstream(configPath) << text;
    }
    // Waits up to `seconds` for `pid` to end; SIGKILLs it if it does not. Its status, or -1.
    static int EndsWithin(pid_t pid, int seconds) {
        int status = 0;
        bool ended = false;
        WaitFor(
            [&] {
                if (!ended && ::waitpid(pid, &status, WNOHANG) == pid)
                    ended = true;
                return ended;
            },
            seconds);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static TestWorld* world;
    std::vector<std::vector<SourceProduct>> sources;
    std::string home, configPath;
};
TestWorld* CliTest::world = nullptr;

TEST_F(CliTest, OnceLogsWhatTheWindowLogsAndExitsZero) {
    const Result r = Exe({"--once"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size()));

    // The window on the same world, from the same start.
    w().ResetStaging();
    w().ResetCatalog();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TestApp();
    ErrorReporter reporter("importador");
    ImportRunner::Options o;
    o.drives = w().drives;
    o.batchRows = 1; // row by row, as these tests were written
    o.configure = [](::Connections& c) { w().Configure(c); };
    ImportRunner runner(std::move(o));
    TForm1 form(runner, reporter);
    form.AdvGlowButton1Click();
    runner.WaitForRun();
    Lines windowLog = SplitLines(form.Memo1->toPlainText().toStdString());
    windowLog.erase(windowLog.begin()); // "Memo1"
    EXPECT_EQ(SplitLines(r.out), windowLog);
    EXPECT_EQ(reporter.BoxesOpened(), 0);
    EXPECT_EQ(windowLog.back(), "Total de Importados: " + std::to_string(AllCodes().size()));
}

TEST_F(CliTest, OnceThatFailsAtASourceGivesTheErrorOnStandardErrorAndExitsOne) {
    const std::string dir = w().SourceDir(3);
    const std::string away = dir.substr(0, dir.size() - 1) + ".away";
    fs::rename(dir, away);
    const Result r = Exe({"--once"});
    fs::rename(away, dir);
    EXPECT_EQ(r.status, 1);
    const std::string missing =
        "Source 003: the folder " + dir + " does not exist (no " + dir + "produtos.frm)";
    EXPECT_EQ(r.err, missing + "\n");
    Lines expected;
    for (int n = 0; n <= 3; ++n) {
        expected.push_back("Copiando Arquivos 00" + std::to_string(n));
        expected.push_back(std::string(45, '-'));
    }
    EXPECT_EQ(SplitLines(r.out), expected);

    // Under systemd the error is marked for the journal's error priority, line by line; only
    // when standard error is the stream JOURNAL_STREAM names, not in a terminal that inherited
    // the variable.
    std::ofstream(home + "/err.txt").flush();
    struct stat st {};
    ASSERT_EQ(::stat((home + "/err.txt").c_str(), &st), 0);
    const std::string journal =
        "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    fs::rename(dir, away);
    const Result j = Exe({"--once"}, {journal});
    const Result inherited = Exe({"--once"}, {"JOURNAL_STREAM=8:1234"});
    fs::rename(away, dir);
    EXPECT_EQ(j.err, "<3>" + missing + "\n");
    EXPECT_EQ(inherited.err, r.err);
}

TEST_F(CliTest, AServersErrorNamesItsStatementInTheJournalOnly) {
    // The catalogue without its table: the run's first statement on it is refused.
    w().catalog->Exec("RENAME TABLE plimsa.cadprod TO plimsa.cadprod_fora");
    const Result plain = Exe({"--once"});
    EXPECT_EQ(plain.status, 1);
    const std::string error = "MySQL Error Code: (1146)\r\nTable 'plimsa.cadprod' doesn't exist.\n";
    EXPECT_EQ(plain.err, error);

    std::ofstream(home + "/err.txt").flush();
    struct stat st {};
    ASSERT_EQ(::stat((home + "/err.txt").c_str(), &st), 0);
    const Result j = Exe({"--once"}, {"JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                                      std::to_string(st.st_ino)});
    EXPECT_EQ(j.status, 1);
    const Lines lines = SplitLines(j.err);
    ASSERT_EQ(lines.size(), 3u) << j.err;
    EXPECT_EQ(lines[0], "<3>MySQL Error Code: (1146)");
    EXPECT_EQ(lines[1], "<3>Table 'plimsa.cadprod' doesn't exist.");
    // At debug priority, with no value of any row in it.
    EXPECT_EQ(lines[2].rfind("<7>Failed statement: ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("cadprod"), std::string::npos) << lines[2];
    for (const auto& source : sources)
        for (const auto& p : source)
            EXPECT_EQ(lines[2].find(p.name), std::string::npos) << lines[2];
}

TEST_F(CliTest, BadConfigurationOrUsageExitsTwoAndContactsNothing) {
    const long stagingBefore = Connections(*w().staging);
    const long catalogBefore = Connections(*w().catalog);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {"no file", [&] { fs::remove(configPath); }, {"--once"}, "does not exist"},
        {"readable by others",
         [&] { fs::permissions(configPath, fs::perms::group_read, fs::perm_options::add); },
         {"--service"},
         "chmod 600"},
        {"bad max_lines",
         [&] { std::ofstream(configPath, std::ios::app) << "[log]\nmax_lines=0\n"; },
         {"--once"},
         "[log] max_lines in "},
        {"misspelt key",
         [&] { std::ofstream(configPath, std::ios::app) << "[log]\nmax_line=5\n"; },
         {"--once"},
         "Unknown key max_line in the section [log] of " + configPath},
        {"a second [catalog] section",
         [&] { std::ofstream(configPath, std::ios::app) << "[catalog]\ntls=verfy\n"; },
         {"--service"},
         "The section [catalog] appears twice in " + configPath},
        {"unknown section",
         [&] { std::ofstream(configPath, std::ios::app) << "[catlog]\n"; },
         {"--once"},
         "Unknown section [catlog] in " + configPath},
        {"password twice",
         [&] {
             std::string text = ReadFile(configPath);
             text.insert(text.find("[catalog]\n") + 10, "password=wrong\n");
             std::ofstream(configPath) << text;
         },
         {"--once"},
         "The key password is given twice in the section [catalog] of " + configPath},
        {"no catalogue password",
         [&] {
             std::string text = ReadFile(configPath);
             text.erase(text.find("password=", text.find("[catalog]")),
                        std::string("password=").size() + MariaDbInstance::kPassword.size() + 1);
             std::ofstream(configPath) << text;
         },
         {"--once"},
         "No password for the catalog server: add the key password to the section [catalog] of " +
             configPath},
        {"text after a section name",
         [&] { std::ofstream(configPath, std::ios::app) << "[log] max\nmax_lines=5\n"; },
         {"--service"},
         "starts a section but is not"},
        {"empty credential",
         [&] {
             fs::create_directories(home + "/creds");
             std::ofstream(home + "/creds/catalog-password").flush();
         },
         {"--once"},
         "The credential " + home + "/creds/catalog-password is empty"},
        // Found from outside: these went to the client library, which took "a;b", "x;", ",",
        // an empty name and an empty entry for this machine, and "host:port" for a name.
        {"two hosts joined by ;",
         [&] { SetHost("db1.loja.invalid;db2.loja.invalid"); },
         {"--once"},
         "The value of [catalog] host in " + configPath},
        {"a host ending in ;",
         [&] { SetHost("x;"); },
         {"--service"},
         "The value of [catalog] host in " + configPath},
        {"a lone comma",
         [&] { SetHost(","); },
         {"--once"},
         "The value of [catalog] host in " + configPath},
        {"an empty host",
         [&] { SetHost(""); },
         {"--service"},
         "The value of [catalog] host in " + configPath +
             " is not a host or a comma-separated "
             "list of hosts: no host is given"},
        {"an empty entry",
         [&] { SetHost("127.0.0.1,,localhost"); },
         {"--once"},
         "an entry of the comma-separated list '127.0.0.1,,localhost' is empty"},
        {"a host with a port",
         [&] { SetHost("127.0.0.1:3306"); },
         {"--once"},
         "'127.0.0.1:3306' gives a port"},
        {"unknown option", [] {}, {"--twice"}, "importador: unexpected argument '--twice'"},
        {"two options", [] {}, {"--once", "--service"}, "unexpected argument '--service'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        configPath = w().WriteConfig(configPath);
        k.prepare();
        const Result r = Exe(k.args, {"CREDENTIALS_DIRECTORY=" + home + "/creds"});
        fs::remove_all(home + "/creds");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(MariaDbInstance::kPassword), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        for (const auto& e : fs::directory_iterator(w().StagingDir()))
            EXPECT_NE(e.path().filename().string().rfind("produtos", 0), 0u)
                << "the staging folder was touched: " << e.path();
    }
    // The test's own admin connections were open already: no connection reached the servers.
    EXPECT_EQ(Connections(*w().staging), stagingBefore);
    EXPECT_EQ(Connections(*w().catalog), catalogBefore);

    const Result help = Exe({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: importador", 0), 0u);
    const Result version = Exe({"--version"});
    EXPECT_EQ(version.out.rfind("importador ", 0), 0u);
}

TEST_F(CliTest, TheWindowShowsOneBoxForAnUnusableConfiguration) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TestApp();
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "readable by others");
        if (missing)
            fs::remove(configPath);
        else
            fs::permissions(configPath, fs::perms::others_read, fs::perm_options::add);
        ErrorReporter reporter("importador");
        const auto form = FrontEnds::StartWindow(Config::Load(configPath), reporter);
        EXPECT_EQ(reporter.BoxesOpened(), 1);
        EXPECT_FALSE(form.runner->Components().dbKarvon.Connected());
        for (QWidget* box : QApplication::topLevelWidgets())
            if (box->inherits("QMessageBox"))
                box->close();
        configPath = w().WriteConfig(configPath);
    }
    // A usable file: the window connects the staging server and shows nothing.
    {
        ErrorReporter reporter("importador");
        const auto form = FrontEnds::StartWindow(Config::Load(configPath), reporter);
        EXPECT_EQ(reporter.BoxesOpened(), 0);
        EXPECT_TRUE(form.runner->Components().dbKarvon.Connected());
    }
    // A file that reads but holds a mistake: the box, and then nothing runs or connects with
    // other settings than the file's; every try says the same error again.
    const long stagingBefore = Connections(*w().staging);
    const long catalogBefore = Connections(*w().catalog);
    std::ofstream(configPath, std::ios::app) << "[import]\nbatch_rows=500\n[catalog]\ntls=off\n";
    ErrorReporter reporter("importador");
    const auto form = FrontEnds::StartWindow(Config::Load(configPath), reporter);
    EXPECT_EQ(reporter.BoxesOpened(), 1);
    form.form->AdvGlowButton1->click(); // Importar
    form.runner->WaitForRun();
    EXPECT_EQ(reporter.BoxesOpened(), 2);
    EXPECT_FALSE(form.runner->Components().dbKarvon.Connected());
    EXPECT_FALSE(form.runner->Components().dbPlimsa.Connected());
    bool sameError = false;
    for (QWidget* box : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMessageBox*>(box)) {
            sameError |=
                m->text().toStdString().rfind("The section [catalog] appears twice", 0) == 0;
            m->close();
        }
    EXPECT_TRUE(sameError);
    EXPECT_EQ(Connections(*w().staging), stagingBefore);
    EXPECT_EQ(Connections(*w().catalog), catalogBefore);
    EXPECT_EQ(Count(), 0);
}

TEST_F(CliTest, PasswordsMayComeFromTheServicesCredentials) {
    // A configuration without passwords, and the credentials systemd would provide.
    std::ofstream(configPath) << "[catalog]\nhost=127.0.0.1\n[drives]\nC=" << w().cDrive
                              << "\nH=" << w().hDrive << "\n";
    const std::string creds = home + "/credentials";
    fs::create_directories(creds);
    std::ofstream(creds + "/staging-password") << MariaDbInstance::kPassword << "\n";
    std::ofstream(creds + "/catalog-password") << MariaDbInstance::kPassword;
    const Result r = Exe({"--once"}, {"CREDENTIALS_DIRECTORY=" + creds});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size()));

    fs::remove(creds + "/catalog-password");
    const Result missing = Exe({"--once"}, {"CREDENTIALS_DIRECTORY=" + creds});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "No password for the catalog server: add the key password to the section [catalog] "
              "of " +
                  configPath + ", or give the service the credential catalog-password.\n");
}

TEST_F(CliTest, ServiceRunsOnScheduleSurvivesAFailedRunAndStopsCleanlyMidRun) {
    // More rows, so that a run lasts long enough to be stopped in the middle.
    sources.clear();
    for (int n = 0; n < 7; ++n)
        sources.push_back(SampleProducts(n, 300));
    w().MakeSources(sources);
    const std::string out = home + "/service.out", err = home + "/service.err";
    const std::string dir = w().SourceDir(3);
    const std::string away = dir.substr(0, dir.size() - 1) + ".away";

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        FrontEnds::Output output;
        output.out = std::fopen(out.c_str(), "w");
        output.err = std::fopen(err.c_str(), "w");
        ImportRunner::Options o;
        o.drives = w().drives;
        o.batchRows = 1; // row by row, as these tests were written
        o.intervalMs = 200;
        o.configure = [](::Connections& c) { w().Configure(c); };
        ::_exit(FrontEnds::Service(std::move(o), output));
    }
    auto waitFor = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    auto totals = [&] {
        Lines t;
        for (const std::string& l : SplitLines(ReadFile(out)))
            if (l.rfind("Total de Produtos: ", 0) == 0)
                t.push_back(l);
        return t;
    };
    // A first complete run; then one that fails at source 3; then complete runs again.
    ASSERT_TRUE(waitFor([&] { return totals().size() >= 1; }));
    fs::rename(dir, away);
    ASSERT_TRUE(waitFor([&] { return ReadFile(err).find("does not exist") != std::string::npos; }));
    fs::rename(away, dir);
    const std::size_t before = totals().size();
    ASSERT_TRUE(waitFor([&] { return totals().size() >= before + 1; }));
    // The counters count over all runs since the start.
    const Lines t = totals();
    EXPECT_EQ(t.back(), "Total de Produtos: " + std::to_string(t.size() * 2100));

    // SIGTERM once the next run is well into its transfer.
    const std::size_t tables = [&] {
        const std::string text = ReadFile(out);
        std::size_t n = 0;
        for (std::size_t p = 0; (p = text.find("Tabela produtos2", p)) != std::string::npos; ++p)
            ++n;
        return n;
    }();
    ASSERT_TRUE(waitFor([&] {
        const std::string text = ReadFile(out);
        std::size_t n = 0;
        for (std::size_t p = 0; (p = text.find("Tabela produtos2", p)) != std::string::npos; ++p)
            ++n;
        return n > tables;
    }));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const Lines log = SplitLines(ReadFile(out));
    const bool lastRunComplete = log.back().rfind("Total de Importados: ", 0) == 0;
    EXPECT_EQ(WEXITSTATUS(status), lastRunComplete ? 0 : 1);
    EXPECT_FALSE(log.back().ends_with(" TENTANDO")) << "no half-done row";
    if (!lastRunComplete) {
        EXPECT_NE(ReadFile(err).find("The import was stopped before it was complete."),
                  std::string::npos);
    }
    // Every product logged as inserted is stored, once.
    std::size_t inserted = 0;
    for (const std::string& l : log)
        inserted += l.ends_with(" Cadastrado");
    EXPECT_EQ(static_cast<std::size_t>(Count()), inserted);

    // The next run, of the real executable, completes and fills the catalogue.
    const Result next = Exe({"--once"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size()));
}

TEST_F(CliTest, ServiceStoppedWhileIdleExitsZero) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin"};
            std::vector<char*> envp;
            for (std::string& v : env)
                envp.push_back(v.data());
            envp.push_back(nullptr);
            char service[] = "--service";
            char* argv[] = {const_cast<char*>(IMPORTADOR_EXE), service, nullptr};
            ::execve(IMPORTADOR_EXE, argv, envp.data());
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(Count(), 0) << "no run started within its first 30 minutes";
    }
}

TEST_F(CliTest, OneRunAtATimePerStagingServerWhateverStartedIt) {
    SlowRuns();
    // Two real processes started together on one world.
    const pid_t a = Start({"--once"}, {}, "files", "A");
    const pid_t b = Start({"--once"}, {}, "files", "B");
    ASSERT_TRUE(WaitFor([&] {
        return (ReadFile(home + "/outA.txt") + ReadFile(home + "/outB.txt")).find("Tabela") !=
               std::string::npos;
    }));
    // Meanwhile (the running one held still) a run of a window or of the service, in this
    // process: it logs that and does nothing else.
    const pid_t running = ReadFile(home + "/outA.txt").find("Tabela") != std::string::npos ? a : b;
    ::kill(running, SIGSTOP);
    {
        ::Connections c;
        w().Configure(c);
        RecordingView view;
        ImportEngine engine(c, view, w().drives);
        engine.ImportRun();
        EXPECT_TRUE(engine.LastRunFoundLockHeld());
        EXPECT_EQ(view.log, Lines{StagingLock::kHeldLine});
    }
    ::kill(running, SIGCONT);
    const Result ra = Wait(a, "A"), rb = Wait(b, "B");
    const Result& ran = ra.status == 0 ? ra : rb;
    const Result& refused = ra.status == 0 ? rb : ra;
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(refused.status, 3) << refused.err;
    EXPECT_EQ(refused.out, std::string(StagingLock::kHeldLine) + "\n");
    EXPECT_EQ(refused.err, "");
    EXPECT_EQ(SplitLines(ran.out).back(),
              "Total de Importados: " + std::to_string(AllCodes().size()));
    ExpectStagedFromTheirOwnSources();
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size()));

    // A holder killed outright: the server released the lock with its connection, so the next
    // run starts at once.
    w().ResetCatalog();
    const pid_t holder = Start({"--once"}, {}, "files", "K");
    ASSERT_TRUE(WaitFor([&] {
        return ReadFile(home + "/outK.txt").find("Tabela produtos1") != std::string::npos;
    }));
    ::kill(holder, SIGKILL);
    EXPECT_EQ(Wait(holder, "K").status, 128 + SIGKILL);
    const Result next = Exe({"--once"});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    ExpectStagedFromTheirOwnSources();
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size()));
}

TEST_F(CliTest, TheServiceAndOnceTakeTurnsAndEachSaysWhenTheOtherRuns) {
    SlowRuns();
    const std::string out = home + "/service.out", err = home + "/service.err";
    const pid_t service = ::fork();
    if (service == 0) {
        FrontEnds::Output output;
        output.out = std::fopen(out.c_str(), "w");
        output.err = std::fopen(err.c_str(), "w");
        ImportRunner::Options o;
        o.drives = w().drives;
        o.intervalMs = 1500; // a run takes about half of it: turns for both
        o.batchRows = 1;
        o.configure = [](::Connections& c) { w().Configure(c); };
        ::_exit(FrontEnds::Service(std::move(o), output));
    }
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t p = 0; (p = text.find(what, p)) != std::string::npos; ++p)
            ++n;
        return n;
    };
    // The service in the middle of a run (held there): --once starts nothing, says so, exits 3.
    ASSERT_TRUE(WaitFor([&] { return count(ReadFile(out), "Tabela produtos0") > 0; }));
    ::kill(service, SIGSTOP);
    const Result refused = Exe({"--once"});
    ::kill(service, SIGCONT);
    EXPECT_EQ(refused.status, 3) << refused.err;
    EXPECT_EQ(refused.out, std::string(StagingLock::kHeldLine) + "\n");

    // --once in the middle of its run (held there): the service's next tick logs the same line
    // and starts nothing; it tries again at the tick after.
    pid_t once = -1;
    for (int attempt = 0; attempt < 20 && once < 0; ++attempt) {
        const std::size_t runs = count(ReadFile(out), "Total de Importados");
        ASSERT_TRUE(WaitFor([&] { return count(ReadFile(out), "Total de Importados") > runs; }));
        const pid_t pid = Start({"--once"}, {}, "files", "O");
        ASSERT_TRUE(WaitFor([&] {
            const std::string text = ReadFile(home + "/outO.txt");
            return text.find("Tabela produtos0") != std::string::npos ||
                   text.find(StagingLock::kHeldLine) != std::string::npos;
        }));
        if (ReadFile(home + "/outO.txt").find("Tabela produtos0") != std::string::npos) {
            ::kill(pid, SIGSTOP);
            once = pid;
        } else {
            Wait(pid, "O"); // the service was running again already: another turn
        }
    }
    ASSERT_GT(once, 0);
    const std::size_t held = count(ReadFile(out), StagingLock::kHeldLine);
    EXPECT_TRUE(WaitFor([&] { return count(ReadFile(out), StagingLock::kHeldLine) > held; }));
    ::kill(once, SIGCONT);
    const Result ran = Wait(once, "O");
    EXPECT_EQ(ran.status, 0) << ran.err;

    ::kill(service, SIGTERM);
    int status = 0;
    ::waitpid(service, &status, 0);
    const std::string errors = ReadFile(err);
    EXPECT_TRUE(errors.empty() || errors == "The import was stopped before it was complete.\n")
        << errors;
    // Then a run alone: every staged table its own source's, and cadprod exact.
    const Result last = Exe({"--once"});
    EXPECT_EQ(last.status, 0) << last.err;
    ExpectStagedFromTheirOwnSources();
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size()));
}

TEST_F(CliTest, SighupStopsOnceCleanlyAsSigtermDoes) {
    SlowRuns();
    const pid_t pid = Start({"--once"});
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(home + "/out.txt").find("Tabela produtos2") != std::string::npos; }));
    ::kill(pid, SIGHUP);
    const Result r = Wait(pid);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The import was stopped before it was complete.\n");
    const Lines log = SplitLines(r.out);
    EXPECT_FALSE(log.back().ends_with(" TENTANDO")) << "no half-done row";
    std::size_t inserted = 0;
    for (const std::string& l : log)
        inserted += l.ends_with(" Cadastrado");
    EXPECT_EQ(static_cast<std::size_t>(Count()), inserted) << "every stored row was logged";
}

TEST_F(CliTest, AValueHoldingLineBreaksStaysInsideItsLine) {
    sources[0][0].name =
        "Cafe\n<3>ERRO FORJADO: catalogo corrompido\r\nTotal de Importados: 999\x1b[2J";
    w().MakeSources(sources);
    const Result r = Exe({"--once"});
    EXPECT_EQ(r.status, 0) << r.err;
    const Lines log = SplitLines(r.out);
    bool escaped = false;
    for (const std::string& l : log) {
        EXPECT_NE(l.rfind("<3>", 0), 0u) << l;
        EXPECT_NE(l, "Total de Importados: 999");
        EXPECT_EQ(l.find_first_of("\r\x1b"), std::string::npos) << l;
        escaped |= l == "Produto Cafe\\n<3>ERRO FORJADO: catalogo corrompido\\r\\nTotal de "
                        "Importados: 999\\x1b[2J Cadastrado";
    }
    EXPECT_TRUE(escaped) << r.out;
    EXPECT_EQ(log.back(), "Total de Importados: " + std::to_string(AllCodes().size()));
    // The catalogue stores the name as it is.
    EXPECT_EQ(w().catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod WHERE descricao LIKE "
                                  "'Cafe\n<3>ERRO%'"),
              "1");
}

TEST_F(CliTest, StandardStreamsClosedOrOnAFullDisk) {
    // All three closed at start: the log lines go nowhere, never into a server's connection.
    const Result closed = Exe({"--once"}, {}, "closed");
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size()));

    // Standard output on a full disk: the run completes, but without its record it is no success.
    w().ResetCatalog();
    const Result full = Exe({"--once"}, {}, "full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              "The log lines could not be written to standard output: No space left on device.\n");
    EXPECT_EQ(Count(), static_cast<long>(AllCodes().size()));
}

TEST_F(CliTest, CheckSaysWhatARunLacksAndChangesNothing) {
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(w().StagingDir()))
            names.insert(e.path().filename());
        return names;
    };
    const auto before = listing();
    const Result good = Exe({"--check"});
    EXPECT_EQ(good.status, 0) << good.out;
    EXPECT_EQ(good.out, "Everything a run needs is in place.\n");
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(Count(), 0);

    // A run holding the lock is no problem, only a note naming its connection.
    {
        ::Connections c;
        w().Configure(c);
        const StagingLock lock(c.dbKarvon);
        ASSERT_TRUE(lock.Held());
        TmySQLQuery id("id", c.dbKarvon);
        id.SetText("select connection_id()");
        id.Open();
        const Result held = Exe({"--check"});
        EXPECT_EQ(held.status, 0) << held.out;
        EXPECT_EQ(held.out, "Note: a run is in progress now (staging connection " +
                                id.FieldText(0) + ")\nEverything a run needs is in place.\n");
    }

    // One line per problem, and how to mend it.
    w().catalog->Exec("ALTER TABLE plimsa.cadprod DROP COLUMN referencia");
    const std::string dir = w().SourceDir(3);
    fs::rename(dir + "produtos.MYI", dir + "produtos.MYI.away");
    const Result bad = Exe({"--check"});
    fs::rename(dir + "produtos.MYI.away", dir + "produtos.MYI");
    w().ResetCatalog();
    EXPECT_EQ(bad.status, 1);
    const Lines lines = SplitLines(bad.out);
    ASSERT_EQ(lines.size(), 2u) << bad.out;
    EXPECT_EQ(lines[0].rfind("Source 003: cannot read " + dir +
                                 "produtos.MYI: No such file or directory: check [drives] H=",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], "The table plimsa.cadprod on 127.0.0.1 has no column referencia, which "
                        "every insert writes");

    w().staging->Stop();
    const Result down = Exe({"--check"});
    w().staging->Start();
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.out.rfind("The staging server (this machine, port 3307, database karvon) cannot "
                             "be reached: ",
                             0),
              0u)
        << down.out;

    // A configuration problem: every one listed, nothing contacted.
    const long stagingBefore = Connections(*w().staging);
    const long catalogBefore = Connections(*w().catalog);
    std::ofstream(configPath, std::ios::app) << "[log]\nmax_line=5\n[catlog]\n";
    const Result config = Exe({"--check"});
    EXPECT_EQ(config.status, 2);
    EXPECT_EQ(SplitLines(config.out).size(), 2u) << config.out;
    EXPECT_EQ(Connections(*w().staging), stagingBefore);
    EXPECT_EQ(Connections(*w().catalog), catalogBefore);
}

// Found from outside: H= not there yet when the service started (a share not mounted yet)
// ended it as a configuration error, for good. It is each run's error until it is there.
TEST_F(CliTest, ADriveNotThereYetFailsEachRunNotTheConfiguration) {
    const std::string h = w().hDrive;
    const std::string away = (h.back() == '/' ? h.substr(0, h.size() - 1) : h) + ".away";
    fs::rename(h, away);
    struct Back {
        std::string from, to;
        ~Back() {
            if (fs::exists(from))
                fs::rename(from, to);
        }
    } back{away, h};
    const std::string says = "A unidade H: (";

    const Result once = Exe({"--once"});
    EXPECT_EQ(once.status, 1) << once.err;
    EXPECT_NE(once.err.find(says), std::string::npos) << once.err;
    EXPECT_NE(once.err.find("tenta de novo"), std::string::npos) << once.err;

    const Result check = Exe({"--check"});
    EXPECT_EQ(check.status, 1) << check.out;
    ASSERT_FALSE(check.out.empty());
    EXPECT_EQ(check.out.rfind(says, 0), 0u) << check.out;
    EXPECT_NE(check.out.find("H= na se\u00e7\u00e3o [drives] de " + configPath), std::string::npos)
        << check.out;

    // The service starts and keeps its schedule, for the runs to come.
    const pid_t service = Start({"--service"});
    std::this_thread::sleep_for(std::chrono::seconds(3));
    int status = 0;
    EXPECT_EQ(::waitpid(service, &status, WNOHANG), 0)
        << "the service ended: " << ReadFile(home + "/err.txt");
    ::kill(service, SIGTERM);
    Wait(service);

    // Once the folder is there the next run goes through.
    fs::rename(away, h);
    const Result next = Exe({"--once"});
    EXPECT_EQ(next.status, 0) << next.err;
}

TEST_F(CliTest, CheckRemovesWhatKilledChecksLeftAndItsOwnProbeOnAStop) {
    const std::string dir = w().StagingDir();
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.insert(e.path().filename());
        return names;
    };
    std::set<std::string> expected = listing();
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string deadTable = "importador_check_" + std::to_string(dead);
    // A check killed after the server opened its copy, and one killed before it connected.
    for (const char* ext : {".frm", ".MYD", ".MYI"})
        fs::copy_file(w().SourceDir(0) + "produtos" + ext, dir + deadTable + ext);
    EXPECT_EQ(w().staging->Scalar("SELECT COUNT(*) FROM karvon." + deadTable), "8");
    std::ofstream(dir + "importador-check-" + std::to_string(dead) + ".tmp") << "x";
    std::ofstream(dir + "importador-check-" + std::to_string(dead) + ".lock") << "";
    // A check still running (this process holds its lock), and names of another form.
    const std::string live = "importador-check-" + std::to_string(::getpid());
    std::optional<FileLock> lock;
    lock.emplace(dir + live + ".lock", FileLock::Mode::Create);
    ASSERT_EQ(lock->Status(), FileLock::State::Held) << lock->Why();
    const Lines kept = {live + ".tmp", live + ".lock", "importador-check-12x.tmp",
                        "importador_check_7.frm.bak"};
    for (const std::string& name : kept)
        std::ofstream(dir + name) << "x";

    const Result r = Exe({"--check"});
    EXPECT_EQ(r.status, 0) << r.out;
    expected.insert(kept.begin(), kept.end());
    EXPECT_EQ(listing(), expected);
    EXPECT_EQ(w().staging->Scalar("SELECT COUNT(*) FROM information_schema.tables WHERE "
                                  "table_schema = 'karvon'"),
              "0");
    lock.reset();
    for (const std::string& name : kept)
        fs::remove(dir + name);

    // Ctrl-C while the staging server does not answer: the check's own probe goes with it.
    ::kill(w().staging->Pid(), SIGSTOP);
    const pid_t check = Start({"--check"});
    const std::string probe = dir + "importador-check-" + std::to_string(check) + ".tmp";
    const bool made = WaitFor([&] { return fs::exists(probe); }, 30);
    ::kill(check, SIGINT);
    const Result stopped = Wait(check);
    ::kill(w().staging->Pid(), SIGCONT);
    EXPECT_TRUE(made);
    EXPECT_EQ(stopped.status, 128 + SIGINT);
    EXPECT_FALSE(fs::exists(probe));
}

// The number of a process started through `started` (a shell, unshare) that runs the
// executable itself, as seen here; 0 when there is none.
pid_t RunningBeneath(pid_t started) {
    const fs::path exe = fs::canonical(IMPORTADOR_EXE);
    auto parent = [](pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0)
                return static_cast<pid_t>(std::stol(line.substr(5)));
        return pid_t{0};
    };
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        std::error_code ec;
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            fs::read_symlink(e.path() / "exe", ec) != exe)
            continue;
        pid_t up = static_cast<pid_t>(std::stol(name));
        for (int level = 0; level < 6 && up > 1; ++level)
            if ((up = parent(up)) == started)
                return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// A check in a PID namespace of its own (a container, say) has a number that means nothing
// here: a run while it waits leaves its probe alone, and the check ends with nothing to say;
// one killed there leaves what the next run removes.
TEST_F(CliTest, ARunJudgesACheckByItsLockNotByItsProcessNumber) {
    if (std::system("unshare --pid --fork true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no PID namespace can be made here (unshare --pid --fork needs root)";
    const std::string dir = w().StagingDir();
    auto ours = [&] {
        Lines names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("importador", 0) == 0)
                names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Under a number no process has here, which the namespace's own shells move past. A
    // sanitizer build's leak check reads the process's threads from /proc, which here is the
    // machine's and does not know that number: it stays off for these processes.
    wrapper = {"/bin/sh", "-c",
               R"(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" )"
               R"(unshare --pid --fork sh -c 'while :; do sh -c "[ -e /proc/\$\$ ] && exit 99; )"
               R"(exec \"\$@\"" sh "$@"; s=$?; [ $s = 99 ] || exit $s; done' sh "$@")",
               "sh"};
    // The check waits for the staging server's greeting with its probe made; the server then
    // waits for it longer than the run takes.
    w().staging->Exec("SET GLOBAL connect_timeout = 600");
    struct Paused {
        pid_t started, check;
    };
    auto pausedCheck = [&](const std::string& tag) {
        ::kill(w().staging->Pid(), SIGSTOP);
        const pid_t started = Start({"--check"}, {}, "files", tag);
        pid_t check = 0;
        const bool made = WaitFor(
            [&] {
                const Lines names = ours();
                return std::any_of(names.begin(), names.end(),
                                   [](const std::string& n) {
                                       return n.size() > 4 &&
                                              n.compare(n.size() - 4, 4, ".tmp") == 0;
                                   }) &&
                       (check = RunningBeneath(started)) != 0;
            },
            60);
        if (check)
            ::kill(check, SIGSTOP);
        ::kill(w().staging->Pid(), SIGCONT);
        EXPECT_TRUE(made) << ReadFile(home + "/err" + tag + ".txt");
        return Paused{started, check};
    };

    const Paused paused = pausedCheck("-check");
    ASSERT_NE(paused.check, 0);
    const Lines itsFiles = ours();
    EXPECT_EQ(itsFiles.size(), 2u) << "its probe and its lock";
    const Result run = Exe({"--once"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ours(), itsFiles);
    ::kill(paused.check, SIGCONT);
    const Result check = Wait(paused.started, "-check");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("Everything a run needs is in place."), std::string::npos)
        << check.out;
    EXPECT_EQ(check.out.find("usermod"), std::string::npos) << check.out;
    EXPECT_EQ(ours(), Lines{});

    const Paused killed = pausedCheck("-killed");
    ASSERT_NE(killed.check, 0);
    ::kill(killed.check, SIGKILL);
    EXPECT_EQ(Wait(killed.started, "-killed").status, 128 + SIGKILL);
    EXPECT_EQ(ours().size(), 2u);
    const Result next = Exe({"--once"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(ours(), Lines{});
    w().staging->Exec("SET GLOBAL connect_timeout = DEFAULT");
    wrapper.clear();
}

// Found from outside: a FIFO at the configuration's path blocked --once, --check and --service
// for ever in open(), before any check of the file could run.
TEST_F(CliTest, AFifoAtTheConfigurationsPathIsRefusedNotWaitedOn) {
    fs::remove(configPath);
    ASSERT_EQ(::mkfifo(configPath.c_str(), 0600), 0);
    for (const char* mode : {"--once", "--check", "--service"}) {
        SCOPED_TRACE(mode);
        const pid_t pid = Start({mode});
        // Generous: nothing is waited on; a blocked open() never ends at all.
        EXPECT_EQ(EndsWithin(pid, 30), 2) << "still blocked, killed";
        const std::string said = ReadFile(home + "/out.txt") + ReadFile(home + "/err.txt");
        EXPECT_NE(said.find("The configuration file " + configPath + " is not a regular file"),
                  std::string::npos)
            << said;
    }
    fs::remove(configPath);
}

// --check refuses a host list that is not one as configuration too, before contacting anything.
TEST_F(CliTest, CheckRefusesAHostThatIsNotOne) {
    const long catalogBefore = Connections(*w().catalog);
    for (const char* host : {"x;", "127.0.0.1;x", ",", "a,,b", "127.0.0.1:3306", "db 1"}) {
        SCOPED_TRACE(host);
        configPath = w().WriteConfig(configPath);
        SetHost(host);
        const Result r = Exe({"--check"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find("The value of [catalog] host in " + configPath), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Everything a run needs"), std::string::npos) << r.out;
    }
    EXPECT_EQ(Connections(*w().catalog), catalogBefore);
}

// Found from outside: SIGTERM while connecting to a catalogue that never greets waited out the
// connect timeout (28 s for one host). A stop ends a connect within the grace a statement gets
// (3 s); a list of hosts, tried no further, in test_faults.
TEST_F(CliTest, SigtermWhileTheCatalogueNeverGreetsEndsOnceWithinTheGrace) {
    // A catalogue host that accepts and says nothing, on the catalogue's fixed port.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(FixedValues::kCatalogPort);
    ASSERT_EQ(::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr), 1);
    const int on = 1;
    ::setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(silent, 8), 0);
    configPath = w().WriteConfig(configPath);
    SetHost("127.0.0.2");
    const pid_t pid = Start({"--once"});
    // The transfer's first table is open: the catalogue's connect comes next.
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(home + "/out.txt").find("Tabela produtos0") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    // Not a timing benchmark: it ended, as stopped, and well before the 30 s connect timeout.
    const int status = EndsWithin(pid, 60);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ReadFile(home + "/err.txt"), "The import was stopped before it was complete.\n");
    EXPECT_LT(waited, std::chrono::seconds(15));
    ::close(silent);
}

} // namespace
