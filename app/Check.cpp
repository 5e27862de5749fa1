#include "app/Check.h"

#include "config/Config.h"
#include "engine/CheckLeftovers.h"
#include "engine/Connections.h"
#include "engine/FixedValues.h"
#include "engine/SqlTexts.h"
#include "engine/StagingLock.h"
#include "runner/ImportRunner.h"

#include "platform/db/DatabaseError.h"
#include "platform/db/TmySQLQuery.h"
#include "platform/files/FileLock.h"
#include "platform/files/MendText.h"
#include "platform/files/SystemFiles.h"
#include "platform/files/WinFile.h"
#include "platform/text/ControlText.h"

#include <array>
#include <csignal>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Check {

namespace {

using namespace FixedValues;

// What this check has made in the staging folder, for a stop signal to remove: the probe file,
// the copied table's three files and, last, the lock file. Fixed buffers, since a signal
// handler may not allocate.
constexpr std::size_t kLockSlot = 4;
std::array<std::array<char, 4096>, 5> ownFiles{};

void rememberOwn(std::size_t slot, const std::string& path) {
    if (path.size() < ownFiles[slot].size()) {
        std::memcpy(ownFiles[slot].data(), path.c_str(), path.size() + 1);
    }
}

#ifdef SIGHUP
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM}; // Windows has no hang-up
#endif

extern "C" void removeOwnAndDie(int sig) {
    for (const auto& path : ownFiles)
        if (path[0])
            SystemFiles::RemoveOnStop(path.data());
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::string userName() {
    return SystemFiles::UserName();
}

std::string errorText() {
    try {
        throw;
    } catch (const std::exception& e) {
        // One line per problem: the server's "MySQL Error Code: (N)" CR LF "text" on one.
        return ControlText::OneLine(e.what());
    } catch (...) {
        return "unknown error";
    }
}

// Sends `sql` through the connection's statement path, as a run does.
void exec(TmySQLDatabase& db, const std::string& sql) {
    TmySQLQuery q("qryCheck", db);
    q.SetText(sql);
    q.ExecSQL();
}

class Checker {
public:
    Checker(const Config& config, std::FILE* out)
        : options_(ImportRunner::FromConfig(config)), out_(out) {}

    int Run() {
        sources();
        const std::string probe = stagingFolder();
        staging(probe);
        if (!probe.empty())
            SystemFiles::Remove(probe);
        ownFiles[kLockSlot][0] = '\0';
        lock_.reset();
        catalogue();
        return problems_ ? 1 : 0;
    }

private:
    void problem(const std::string& text) {
        ++problems_;
        std::fprintf(out_, "%s\n", text.c_str());
    }

    void sources() {
        for (int n = 0; n < kSourceCount; ++n)
            for (const char* ext : kTableFileExtensions) {
                const std::string file =
                    options_.drives.resolve(SourceDataDir(n)) + kIncomingTable + ext;
                const std::string why = SystemFiles::CannotRead(file, false);
                if (!why.empty())
                    problem("Source " + ThreeDigits(n) + ": cannot read " + file + ": " + why +
                            ": check [drives] H= and that " + userName() +
                            " may read the sources' folders");
            }
    }

    // Makes a file in the staging folder as a copy would; returns its path, empty on failure.
    std::string stagingFolder() {
        stagingDir_ = options_.drives.resolve(kStagingDataDir);
        // Held while the probe and its copies exist, so no run or check takes them for a
        // killed check's leftovers, whatever process numbers it sees.
        const std::string lockPath =
            stagingDir_ + CheckLeftovers::LockFileName(SystemFiles::ProcessId());
        lock_.emplace(lockPath, FileLock::Mode::Create);
        if (lock_->Status() == FileLock::State::Busy) {
            problem("The staging folder " + stagingDir_ + ": another check holds " + lockPath +
                    "; check again");
            return {};
        }
        if (lock_->Status() != FileLock::State::Held) {
            problem("The staging folder " + stagingDir_ + ": " + userName() +
                    " cannot create files in it (" + lock_->Why() +
                    "): " + MendText::StagingFolderForUser(stagingDir_, userName()));
            return {};
        }
        rememberOwn(kLockSlot, lockPath);
        const std::string path =
            stagingDir_ + CheckLeftovers::ProbeFileName(SystemFiles::ProcessId());
        rememberOwn(0, path);
        const auto r = SystemFiles::CreateProbe(path, kProbeText);
        if (r.status == SystemFiles::ProbeStatus::CannotCreate) {
            problem("The staging folder " + stagingDir_ + ": " + userName() +
                    " cannot create files in it (" + r.why +
                    "): " + MendText::StagingFolderForUser(stagingDir_, userName()));
            return {};
        }
        if (r.status == SystemFiles::ProbeStatus::CannotWrite) {
            problem("The staging folder " + stagingDir_ + ": cannot write a file in it: " + r.why);
            return {};
        }
        return path;
    }

    void staging(const std::string& probe) {
        Connections c;
        if (options_.configure)
            options_.configure(c);
        // What killed checks left goes now; the table's drop needs the server.
        auto send = [&c](const std::string& sql) { exec(c.dbKarvon, sql); };
        try {
            c.dbKarvon.Open();
            CheckLeftovers::RemoveStale(stagingDir_, send);
        } catch (const DatabaseError& e) {
            CheckLeftovers::RemoveStale(
                stagingDir_, [](const std::string&) { throw DatabaseError("no staging server"); });
            std::string text = "The staging server (this machine, port " +
                               std::to_string(kStagingPort) +
                               ", database karvon) cannot be reached: " + errorText();
            if (e.Code() == kUnknownDatabase)
                text += ": " + MendText::StagingFolderAsDatabase(stagingDir_);
            problem(text);
            return;
        } catch (...) {
            problem("The staging server (this machine, port " + std::to_string(kStagingPort) +
                    ", database karvon) cannot be reached: " + errorText());
            CheckLeftovers::RemoveStale(
                stagingDir_, [](const std::string&) { throw DatabaseError("no staging server"); });
            return;
        }
        try {
            TmySQLQuery q("qryCheck", c.dbKarvon);
            q.SetText(SqlTexts::LockHolder(StagingLock::kName));
            q.Open();
            // A connection number, or NULL (empty) when the lock is free.
            const std::string holder = q.FieldText(0);
            if (!holder.empty())
                std::fprintf(out_, "Note: a run is in progress now (staging connection %s)\n",
                             holder.c_str());
            if (!probe.empty())
                serverOpensCopies(c);
        } catch (...) {
            problem("The staging server: " + errorText());
        }
    }

    // The server's own view of the staging folder: a copy made there the way a run makes it
    // (a source's three files under a name of this check's own) must open as a table, and the
    // server must be able to remove it again, as each run's drop does. Nothing is left.
    void serverOpensCopies(Connections& c) {
        std::string source;
        for (int n = 0; n < kSourceCount && source.empty(); ++n) {
            const std::string dir = options_.drives.resolve(SourceDataDir(n));
            if (WinFile::FileExists(dir + kIncomingTable + ".frm"))
                source = dir + kIncomingTable;
        }
        if (source.empty())
            return; // said already
        const std::string table = CheckLeftovers::TableName(SystemFiles::ProcessId());
        for (std::size_t i = 0; i < kTableFileExtensions.size(); ++i)
            rememberOwn(1 + i, stagingDir_ + table + kTableFileExtensions[i]);
        bool copied = true;
        for (const char* ext : kTableFileExtensions)
            copied = copied && WinFile::CopyFileA(source + ext, stagingDir_ + table + ext, true);
        auto removeCopies = [&] {
            for (const char* ext : kTableFileExtensions)
                WinFile::DeleteFileA(stagingDir_ + table + ext);
        };
        if (!copied) {
            problem("The staging folder " + stagingDir_ + ": " + WinFile::LastCopyProblem());
            removeCopies();
            return;
        }
        try {
            exec(c.dbKarvon, SqlTexts::CountRows(table));
        } catch (...) {
            problem("The staging server cannot open the copies " + userName() + " makes in " +
                    stagingDir_ + " (" + errorText() +
                    "): " + MendText::StagingFolderForServer(stagingDir_));
            removeCopies();
            try {
                exec(c.dbKarvon, SqlTexts::FlushTable(table));
            } catch (...) {
            }
            return;
        }
        try {
            exec(c.dbKarvon, SqlTexts::DropTable(table));
        } catch (...) {
            problem("The staging server cannot remove files in " + stagingDir_ + " (" +
                    errorText() + "): " + MendText::StagingFolderRemovable(stagingDir_));
            removeCopies();
        }
    }

    void catalogue() {
        const std::set<std::string> columns(SqlTexts::kInsertedColumns.begin(),
                                            SqlTexts::kInsertedColumns.end());
        Connections base;
        if (options_.configure)
            options_.configure(base);
        for (const std::string& host : base.dbPlimsa.Hosts()) {
            const std::string name = host.empty() ? "localhost" : host;
            Connections c;
            if (options_.configure)
                options_.configure(c);
            try {
                c.dbPlimsa.SetHost(host);
                c.dbPlimsa.Open();
            } catch (...) {
                problem("The catalogue server " + name + " (port " + std::to_string(kCatalogPort) +
                        ", database plimsa) cannot be reached: " + errorText());
                continue;
            }
            try {
                TmySQLQuery q("qryCheck", c.dbPlimsa);
                q.SetText(SqlTexts::kCadprodColumns);
                q.Open();
                std::set<std::string> missing = columns;
                for (; !q.Eof(); q.Next())
                    missing.erase(q.FieldText(0));
                if (missing.size() == columns.size())
                    problem("The catalogue server " + name + " has no table plimsa.cadprod");
                else
                    for (const std::string& col : missing)
                        problem("The table plimsa.cadprod on " + name + " has no column " + col +
                                ", which every insert writes");
            } catch (...) {
                problem("The catalogue server " + name + ": " + errorText());
            }
        }
    }

    static constexpr unsigned kUnknownDatabase = 1049; // ER_BAD_DB_ERROR
    static constexpr const char* kProbeText = "importador --check\n";
    ImportRunner::Options options_;
    std::FILE* out_;
    std::string stagingDir_;
    std::optional<FileLock> lock_;
    int problems_ = 0;
};

} // namespace

int Run(const Config& config, std::FILE* out) {
    const std::vector<std::string> problems = config.Problems();
    for (const std::string& p : problems)
        std::fprintf(out, "%s\n", p.c_str());
    if (!problems.empty())
        return 2;
    // A stop (Ctrl-C, a closed terminal) while a server does not answer must not leave the
    // probe behind; a check killed outright leaves it to the next check or run.
    for (const int sig : kStopSignals)
        std::signal(sig, removeOwnAndDie);
    // A drive not there now is no fault of the file: runs fail until it is there.
    const std::vector<std::string> absent = config.AbsentDrives();
    for (const std::string& a : absent)
        std::fprintf(out, "%s\n", a.c_str());
    int status = Checker(config, out).Run();
    if (!absent.empty())
        status = 1;
    if (status == 0)
        std::fputs("Everything a run needs is in place.\n", out);
    std::fflush(out);
    return status;
}

} // namespace Check
