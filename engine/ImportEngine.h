#pragma once
// One import run and its steps: drop the staged tables, stage the seven sources' table files,
// transfer every staged table's new products into the catalogue. Errors are DatabaseError and
// end the run where they happen; nothing is retried or undone. UI thread only.

#include "engine/Connections.h"
#include "engine/RunView.h"
#include "platform/DriveMap.h"

#include <atomic>
#include <cstdint>
#include <string>

class ImportEngine final {
public:
    // The engine uses `c`, `view` and `drives` for its whole life; it owns none of them.
    ImportEngine(Connections& c, RunView& view, const DriveMap& drives);

    // Checked before every drop, source and row: once set, the run ends with RunStopped
    // (what was sent finishes first). May be set from another thread.
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    void ImportRun();
    void ResetStagedTables();
    void StageSources();
    void StageSource(const std::string& name);
    void TransferTable(const std::string& name);

    // Over all runs since the program started; never reset.
    std::int64_t TotalCount() const { return totalCount_; }
    std::int64_t InsertedCount() const { return insertedCount_; }

private:
    Connections& c_;
    RunView& view_;
    const DriveMap& drives_;
    std::int64_t totalCount_ = 0;
    std::int64_t insertedCount_ = 0;

    void ClearIncoming(const std::string& staging);
    void stopPoint() const;

    const std::atomic<bool>* stop_ = nullptr;
};
