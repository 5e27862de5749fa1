// Running without a window: the real executable's --once against servers on the program's fixed
// ports (3307, 3306), with no display in its environment, and the schedule of --service in a
// child process with a short interval, stopped by SIGTERM in the middle of a run.

#include "RecordingView.h"
#include "TestApp.h"
#include "TestWorld.h"
#include "app/FrontEnds.h"
#include "engine/Config.h"
#include "engine/FixedValues.h"
#include "ui/ErrorReporter.h"
#include "ui/uPrincipal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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
    Result Exe(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        const std::string out = home + "/out.txt", err = home + "/err.txt";
        env.push_back("HOME=" + home);
        env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv{const_cast<char*>(IMPORTADOR_EXE)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (std::string& v : env)
                envp.push_back(v.data());
            envp.push_back(nullptr);
            ::execve(IMPORTADOR_EXE, argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(out),
                ReadFile(err)};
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
    EXPECT_EQ(r.err, "MySQL Error Code: (1146)\r\nTable 'karvon.produtos' doesn't exist.\n");
    Lines expected;
    for (int n = 0; n <= 3; ++n) {
        expected.push_back("Copiando Arquivos 00" + std::to_string(n));
        expected.push_back(std::string(45, '-'));
    }
    EXPECT_EQ(SplitLines(r.out), expected);

    // Under systemd the error is marked for the journal's error priority, line by line.
    fs::rename(dir, away);
    const Result j = Exe({"--once"}, {"JOURNAL_STREAM=8:1234"});
    fs::rename(away, dir);
    EXPECT_EQ(j.err, "<3>MySQL Error Code: (1146)\n<3>Table 'karvon.produtos' doesn't exist.\n");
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
        {"unknown option", [] {}, {"--twice"}, "importador: unexpected argument '--twice'"},
        {"two options", [] {}, {"--once", "--service"}, "unexpected argument '--service'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        configPath = w().WriteConfig(configPath);
        k.prepare();
        const Result r = Exe(k.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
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
    ErrorReporter reporter("importador");
    const auto form = FrontEnds::StartWindow(Config::Load(configPath), reporter);
    EXPECT_EQ(reporter.BoxesOpened(), 0);
    EXPECT_TRUE(form.runner->Components().dbKarvon.Connected());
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
    ASSERT_TRUE(waitFor([&] { return ReadFile(err).find("doesn't exist") != std::string::npos; }));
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

} // namespace
