#pragma once
// One import run and its steps: drop the staged tables, stage the seven sources' table files,
// transfer every staged table's new products into the catalogue. Errors are DatabaseError and
// end the run where they happen; only a lost catalogue link and conflicts with other writers
// are recovered from (see CatalogueRecovery); nothing is undone. UI thread only.

#include "engine/CatalogueRecovery.h"
#include "engine/Connections.h"
#include "engine/RunView.h"
#include "platform/DriveMap.h"
#include "platform/TmySQLBatch.h"
#include "platform/TmySQLQuery.h"

#include <array>
#include <vector>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class ImportEngine final {
public:
    // The engine uses `c`, `view` and `drives` for its whole life; it owns none of them.
    ImportEngine(Connections& c, RunView& view, const DriveMap& drives);
    ~ImportEngine();
    ImportEngine(const ImportEngine&) = delete;
    ImportEngine& operator=(const ImportEngine&) = delete;

    // Checked before every drop, source and row: once set, the run ends with RunStopped
    // (what was sent finishes first). May be set from another thread.
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    // Staged rows per batch in the transfer: 1 is one check and one insert per row; more sends
    // each batch's check and its new products' insert as one statement each (see TransferTable).
    void SetBatchRows(int rows) { batchRows_ = rows; }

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

    using Row = std::array<std::string, 8>;

    void ClearIncoming(const std::string& staging);
    void stopPoint() const;
    // One row the per-row way: check, then insert when new, reporting as it goes.
    void transferRow(const Row& v);
    // The first `n` rows of batch_, in as few round trips as the rows allow.
    void transferBatch(std::size_t n);
    // The batch's check and its new products' insert for rows [0, perRow); lowers perRow to
    // the first row the per-row way must take. Throws a lost link or a conflict as it comes.
    void sendBatch(std::size_t& perRow, const std::function<bool(const std::string&)>& inCatalogue);
    // What the per-row way reports for a row whose fate is known.
    void reportRow(const Row& v, bool existed);
    // The batch's codes [0, n) that the catalogue holds (and with `names`, their names).
    void queryExisting(std::size_t n, bool names = false);
    void prepareCatalogueSession();

    const std::atomic<bool>* stop_ = nullptr;
    int batchRows_ = 1;
    std::string line_, code_;
    std::vector<Row> batch_;
    std::vector<std::string> codes_; // batch_'s codes as the catalogue stores them
    std::vector<char> isNew_;
    std::vector<std::string> existing_; // sorted codes; with names, "code\tname"
    TmySQLBatch batchInsert_;
    TmySQLQuery batchQuery_;
    std::uint64_t modeGeneration_ = 0;
    CatalogueRecovery recovery_;
};
