// importador: keeps the product catalogue filled from the seven source databases, every
// 30 minutes and whenever the operator presses Importar.

#include "engine/Config.h"
#include "ui/AppTitle.h"
#include "ui/ErrorReporter.h"
#include "ui/uPrincipal.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Esconder hides the only window; the program must go on until that window is closed.
    QApplication::setQuitOnLastWindowClosed(false);

    ErrorReporter reporter(AppTitle(QString::fromLocal8Bit(argv[0])));
    const Config config = Config::Load(Config::DefaultPath());
    reporter.Guard([&] { config.CheckStartup(); });

    TForm1Options options;
    options.drives = config.Drives;
    options.maxLogLines = config.MaxLogLines;
    options.configure = [&config](Connections& c) {
        c.dbKarvon.SetPasswordSource(config.StagingPassword());
        c.dbPlimsa.SetPasswordSource(config.CatalogPassword());
        c.dbPlimsa.SetHost(config.CatalogHost);
    };
    TForm1 form(std::move(options), reporter);
    form.show();
    return app.exec();
}
