#include "app/FrontEnds.h"

#include "app/Check.h"
#include "app/ServiceHost.h"
#include "app/ServiceSetup.h"
#include "app/StopSignals.h"
#include "config/Config.h"
#include "platform/ConfigError.h"
#include "platform/db/DatabaseError.h"
#include "platform/text/ControlText.h"
#include "runner/ErrorText.h"
#include "runner/StreamView.h"
#include "ui/AppTitle.h"
#include "ui/ErrorReporter.h"
#include "ui/SetupDialog.h"
#include "ui/uPrincipal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QMetaObject>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace FrontEnds {

namespace {

void writeError(const Output& output, const std::string& text) {
    std::string out;
    if (output.journal) {
        // The journal takes each line as a record; "<3>" makes it an error (journalctl -p err).
        out = "<3>";
        for (char c : text) {
            if (c == '\r')
                continue;
            out += c;
            if (c == '\n')
                out += "<3>";
        }
    } else {
        out = text;
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), output.err);
    std::fflush(output.err);
    if (output.errorEvent)
        output.errorEvent(text);
}

// Writes each failed run's error as the error box would show it; `onEnd` then sees the status.
// In the journal a server's error is followed by the statement that failed, values elided, at
// debug priority, for whoever looks into it (journalctl -p err still shows the error alone).
class ErrorWriter final : public RunListener {
public:
    ErrorWriter(const Output& output, std::function<void(const RunStatus&)> onEnd = {})
        : output_(output), onEnd_(std::move(onEnd)) {}

    void RunEnded(const RunStatus& status) override {
        if (status.lastError)
            writeError(output_, *status.lastError);
        const auto* database = status.LastFailedWith<DatabaseError>();
        if (output_.journal && database && !database->Statement().empty()) {
            const std::string line =
                "<7>Failed statement: " + ControlText::OneLine(database->Statement()) + "\n";
            std::fwrite(line.data(), 1, line.size(), output_.err);
            std::fflush(output_.err);
        }
        if (onEnd_)
            onEnd_(status);
    }

private:
    Output output_;
    std::function<void(const RunStatus&)> onEnd_;
};

// The exit status a run's end comes to: the type of what ended it says which.
int statusOf(const RunStatus& status) {
    if (!status.lastFailure)
        return status.lockHeld ? kBusy : kCompleted;
    if (status.LastFailedWith<ConfigError>())
        return kConfiguration;
    return kFailed; // stopped, or failed
}

// QCoreApplication wants argc and argv that outlive it.
QCoreApplication& coreApplication() {
    if (QCoreApplication* app = QCoreApplication::instance())
        return *app;
    static int argc = 1;
    static char name[] = "importador";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

#ifdef _WIN32
const char* kUsage =
    "Usage: importador [--once | --service | --check]\n"
    "Keeps the product catalogue filled from the seven source databases.\n"
    "\n"
    "  (no option)  open the window: a run every 30 minutes and whenever Importar is pressed\n"
    "  --once       one import run now, without a window; log lines on standard output,\n"
    "               the error on standard error; exit 0 when the run completed, 1 when it\n"
    "               failed or was stopped (or its log lines could not be written), 2 for a\n"
    "               configuration or usage error (nothing was contacted), 3 when another run\n"
    "               holds the staging server (nothing was started)\n"
    "  --service    runs every 30 minutes without a window: under the service manager (lines\n"
    "               in %ProgramData%\\importador\\importador.log) or in a console; stops on the\n"
    "               service's stop, Ctrl+C, Ctrl+Break or when the console closes\n"
    "  --check      checks everything a run needs and changes nothing: one line per problem;\n"
    "               exit 0 when a run could start, 2 for the configuration, 1 otherwise\n"
    "  --install-service [ACCOUNT]\n"
    "               makes the service importador (an administrator's prompt): runs --service\n"
    "               as ACCOUNT (asked for when not given, with its password), started with\n"
    "               Windows; its failed runs also go to the Application event log\n"
    "  --remove-service\n"
    "               stops the service importador and removes it\n"
    "  --help       show this help\n"
    "  --version    show the version\n"
    "\n"
    "Configuration: %APPDATA%\\importador\\importador.ini, readable by its owner only (and\n"
    "SYSTEM and the Administrators).\n";
#else
const char* kUsage =
    "Usage: importador [--once | --service | --check]\n"
    "Keeps the product catalogue filled from the seven source databases.\n"
    "\n"
    "  (no option)  open the window: a run every 30 minutes and whenever Importar is pressed\n"
    "  --once       one import run now, without a window; log lines on standard output,\n"
    "               the error on standard error; exit 0 when the run completed, 1 when it\n"
    "               failed or was stopped (or its log lines could not be written), 2 for a\n"
    "               configuration or usage error (nothing was contacted), 3 when another run\n"
    "               holds the staging server (nothing was started)\n"
    "  --service    runs every 30 minutes without a window (for systemd); stops on SIGTERM\n"
    "  --check      checks everything a run needs and changes nothing: one line per problem;\n"
    "               exit 0 when a run could start, 2 for the configuration, 1 otherwise\n"
    "  --help       show this help\n"
    "  --version    show the version\n"
    "\n"
    "Configuration: importador.ini in the user's configuration folder\n"
    "(~/.config/importador/importador.ini), readable by its owner only. Under systemd the\n"
    "credentials staging-password and catalog-password may give the passwords.\n";
#endif

int window(int argc, char** argv) {
    QApplication app(argc, argv);
    // Esconder hides the only window; the program must go on until that window is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/importador.png")));
    ErrorReporter reporter(AppTitle(QString::fromLocal8Bit(argv[0])));
    const Window program = StartWindow(FirstStart(Config::DefaultPath()), reporter);
    program.form->show();
    return app.exec();
}

} // namespace

Config FirstStart(const std::string& path, const std::function<void(SetupDialog&)>& shown) {
    Config config = Config::Load(path);
    if (!config.FileMissing())
        return config;
    SetupDialog setup(path);
    if (shown)
        shown(setup);
    // Cancelled: the missing file's error box, as without the dialog.
    if (setup.exec() == QDialog::Accepted)
        config = Config::Load(path);
    return config;
}

Window StartWindow(const Config& config, ErrorReporter& reporter) {
    std::string problem;
    reporter.Guard([&] {
        try {
            config.CheckStartup();
        } catch (const ConfigError& e) {
            problem = e.what();
            throw;
        }
    });
    ImportRunner::Options runner = ImportRunner::FromConfig(config);
    TForm1Options options;
    options.maxLogLines = config.MaxLogLines;
    if (!problem.empty()) {
        // The file's error is final: no connection opens with other settings than the file's,
        // and every attempt (Importar, the schedule, Conectar) says the same error again.
        runner.configure = [problem](Connections& c) {
            auto refuse = [problem]() -> std::string { throw ConfigError(problem); };
            c.dbKarvon.SetPasswordSource(refuse);
            c.dbPlimsa.SetPasswordSource(refuse);
        };
        options.openStagingAtCreate = false;
    }
    Window program;
    program.runner = std::make_unique<ImportRunner>(std::move(runner));
    program.form = std::make_unique<TForm1>(*program.runner, reporter, options);
    return program;
}

int Once(ImportRunner::Options options, const Output& output) {
    StopSignals stopSignals;
    IgnoreBrokenPipes();
    coreApplication();
    StreamView view(output.out);
    ErrorWriter errors(output);
    ImportRunner runner(std::move(options));
    runner.Schedule()->stop(); // one run, no schedule
    runner.AddListener(view);
    runner.AddListener(errors);
    stopSignals.Watch([&runner] { runner.RequestStop(); });
    runner.Start();
    runner.WaitForRun();
    stopSignals.Stop();
    runner.CloseConnections();
    int status = statusOf(runner.Status());
    // A run whose record was lost must not pass for a good one.
    if (!view.WriteProblem().empty()) {
        writeError(output, "The log lines could not be written to standard output: " +
                               view.WriteProblem() + ".");
        if (status == kCompleted)
            status = kFailed;
    }
    return status;
}

int Service(ImportRunner::Options options, const Output& output) {
    StopSignals stopSignals;
    IgnoreBrokenPipes();
    QCoreApplication& app = coreApplication();
    StreamView view(output.out);
    ImportRunner runner(std::move(options));
    std::optional<int> exitStatus;
    auto finish = [&](int status) {
        if (exitStatus)
            return;
        exitStatus = status;
        app.exit(status);
    };
    // The schedule's ticks start the runs; a failed run is written and the service goes on.
    ErrorWriter errors(output, [&](const RunStatus& status) {
        // Asked to stop during this run: its outcome is the program's.
        if (runner.StopRequested())
            finish(status.lastFailure ? kFailed : kCompleted);
    });
    runner.AddListener(view);
    runner.AddListener(errors);
    stopSignals.Watch([&] {
        runner.RequestStop();
        // In the main thread; a run in progress ends first and decides the status.
        QMetaObject::invokeMethod(
            &runner,
            [&] {
                if (!runner.Running())
                    finish(kCompleted);
            },
            Qt::QueuedConnection);
    });
    app.exec();
    stopSignals.Stop();
    runner.CloseConnections();
    return exitStatus.value_or(kCompleted);
}

int Main(int argc, char** argv) {
    OpenStandardStreams();
    if (argc == 1)
        return window(argc, argv);
    const std::string arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
        std::fputs(kUsage, stdout);
        return kCompleted;
    }
    if (argc == 2 && (arg == "--version" || arg == "-V")) {
        std::printf("importador %s\n", IMPORTADOR_VERSION);
        return kCompleted;
    }
    if ((argc == 2 || argc == 3) && arg == "--install-service") {
        ServiceSetup::Options setup;
        setup.account = argc == 3 ? argv[2] : "";
        return ServiceSetup::Install(setup, stdin, stdout, stderr);
    }
    if (argc == 2 && arg == "--remove-service")
        return ServiceSetup::Remove({}, stdout, stderr);
    if (argc != 2 || (arg != "--once" && arg != "--service" && arg != "--check")) {
        std::fprintf(stderr, "importador: unexpected argument '%s'\nTry 'importador --help'.\n",
                     argc == 2 ? arg.c_str() : argv[2]);
        return kConfiguration;
    }

    Output output;
    output.journal = JournalIsStderr();
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    // Nothing is contacted before the configuration has passed its checks.
    const Config config = Config::Load(Config::DefaultPath(), credentials ? credentials : "");
    if (arg == "--check") {
        coreApplication();
        return Check::Run(config, stdout);
    }
    auto run = [&config, &arg](const Output& to) {
        try {
            config.CheckStartup();
        } catch (...) {
            writeError(to, ErrorText::Current());
            return static_cast<int>(kConfiguration);
        }
        ImportRunner::Options options = ImportRunner::FromConfig(config);
        return arg == "--once" ? Once(std::move(options), to) : Service(std::move(options), to);
    };
    if (arg == "--once")
        return run(output);
    // Under Windows' service manager every line, a configuration error's too, goes to the
    // service's log file instead.
    return ServiceHost::Run(output, run);
}

} // namespace FrontEnds
