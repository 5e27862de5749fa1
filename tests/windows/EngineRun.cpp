// One import run as a Windows program without Qt, for the end-to-end test under wine when Qt
// for Windows has not been built: the engine over the Windows platform layer against the fixed
// ports, its log lines on standard output as --once writes them, the error on standard error.
// Usage: importador-engine-run <C folder> <H folder> <password>; exit 0, 1 (error) or 3 (held).

#include "config/Config.h"
#include "engine/Connections.h"
#include "engine/ImportEngine.h"
#include "platform/files/DriveMap.h"
#include "platform/files/win/WideText.h"
#include "platform/text/ControlText.h"

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>

#include <shellapi.h>

namespace {

// The arguments as UTF-8: argv holds them in the ANSI code page, which cannot name "ç" in every
// locale.
std::vector<std::string> utf8Arguments() {
    int n = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(WideText::ToUtf8(wide[i]));
    ::LocalFree(wide);
    return out;
}

// The run view's log lines, escaped as --once escapes them; the rest is the window's.
class LineView final : public RunView {
public:
    void LogLine(std::string_view text) override {
        const std::string line = ControlText::Escaped(text, ControlText::Style::LogLine) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    void CurrentTable(std::string_view) override {}
    void TotalCount(std::int64_t) override {}
    void InsertedCount(std::int64_t) override {}
    void PendingStatement(std::string_view) override {}
};

} // namespace

int main() {
    const std::vector<std::string> args = utf8Arguments();
    if (args.size() != 4) {
        std::fputs("usage: importador-engine-run <C folder> <H folder> <password>\n", stderr);
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    const std::string password = args[3];
    Connections c;
    c.dbKarvon.SetPasswordSource([password] { return password; });
    c.dbPlimsa.SetHost("127.0.0.1");
    c.dbPlimsa.SetPasswordSource([password] { return password; });
    const DriveMap drives({{'C', args[1]}, {'H', args[2]}}, "the command line");
    LineView view;
    ImportEngine engine(c, view, drives);
    engine.SetBatchRows(Config::kDefaultBatchRows);
    try {
        engine.ImportRun();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return engine.LastRunFoundLockHeld() ? 3 : 0;
}
