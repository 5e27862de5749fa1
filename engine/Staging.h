#pragma once
// The staging half of a run: drops the staged tables, copies each source's table files into
// the staging data directory, has the staging server check (and if need be repair) each copy
// and rename it to its staged table.
// Uses qryRename only. One thread at a time: the run's.

#include "engine/StopPoint.h"

#include <string>
#include <vector>

class Connections;
class DriveMap;
class RunView;

class Staging final {
public:
    Staging(Connections& c, RunView& view, const DriveMap& drives, const StopPoint& stop)
        : c_(c), view_(view), drives_(drives), stop_(stop) {}

    // Throws FileError first when a drive's folder (C: or H:) is not there now.
    void ResetStagedTables();
    void StageSources();
    // The error of a source whose table file `file` (in `folder`) is missing.
    static std::string MissingSourceText(int source, const std::string& folder,
                                         const std::string& file);

private:
    // Has the server rename the copied table to the staged table `name`.
    void stageSource(const std::string& name);
    void clearIncoming(const std::string& staging);
    // Checks the incoming copy of `source` and repairs it from its data when it needs it.
    void verifyCopy(int source);
    // Runs CHECK or REPAIR TABLE; empty when the server found the table sound, otherwise the
    // text of its first error (or warning). `lines` gets every message text.
    std::string tableProblem(const std::string& sql, std::vector<std::string>* lines = nullptr);
    // What a check of a staged copy found: only a torn index means its files disagree.
    enum class Cause { MarkedOpen, OlderFormat, TornIndex };
    static Cause CauseOf(const std::string& found);
    // A repair at least this long has its time in its line.
    static constexpr double kTimedRepairSeconds = 0.5;
    void exec(const std::string& sql);
    // A drive not there yet (a share not mounted, a server still booting) fails this run
    // before anything is changed; the next one tries again.
    void requireDrives() const;

    Connections& c_;
    RunView& view_;
    const DriveMap& drives_;
    const StopPoint& stop_;
};
