#pragma once
// The staging half of a run: drops the staged tables, copies each source's table files into
// the staging data directory and has the staging server rename them to the staged tables.
// Uses qryRename only. One thread at a time: the run's.

#include "engine/StopPoint.h"

#include <string>

class Connections;
class DriveMap;
class RunView;

class Staging final {
public:
    Staging(Connections& c, RunView& view, const DriveMap& drives, const StopPoint& stop)
        : c_(c), view_(view), drives_(drives), stop_(stop) {}

    void ResetStagedTables();
    void StageSources();

private:
    // Has the server rename the copied table to the staged table `name`.
    void stageSource(const std::string& name);
    void clearIncoming(const std::string& staging);
    void exec(const std::string& sql);

    Connections& c_;
    RunView& view_;
    const DriveMap& drives_;
    const StopPoint& stop_;
};
