#pragma once
// One import run and its steps: drop the staged tables, stage the seven sources' table files,
// transfer every staged table's new products into the catalogue. Errors are Failure (a
// database's, an invalid value, a file operation) and end the run where they happen; only a lost
// catalogue link and conflicts with other writers are recovered from (see CatalogueRecovery);
// nothing is undone. The front of the engine: the staging, the row-by-row and the batched transfer
// are classes of their own behind it. One thread at a time.

#include "engine/BatchTransfer.h"
#include "engine/CatalogueRecovery.h"
#include "engine/CatalogueSession.h"
#include "engine/Connections.h"
#include "engine/ProductRow.h"
#include "engine/RowReport.h"
#include "engine/RowTransfer.h"
#include "engine/RunView.h"
#include "engine/Staging.h"
#include "engine/StopPoint.h"
#include "platform/files/DriveMap.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ImportEngine final {
public:
    // The engine uses `c`, `view` and `drives` for its whole life; it owns none of them.
    ImportEngine(Connections& c, RunView& view, const DriveMap& drives);
    ~ImportEngine();
    ImportEngine(const ImportEngine&) = delete;
    ImportEngine& operator=(const ImportEngine&) = delete;

    // Checked before every drop, source and row: once set, the run ends with RunStopped
    // (what was sent finishes first). May be set from another thread.
    void SetStopFlag(const std::atomic<bool>* stop) { stop_.SetFlag(stop); }

    // Staged rows per batch in the transfer: 1 is one check and one insert per row; more sends
    // each batch's check and its new products' insert as one statement each, in a transaction.
    void SetBatchRows(int rows) { batchRows_ = rows; }

    // Does nothing but log StagingLock::kHeldLine when another run holds the staging server.
    void ImportRun();
    bool LastRunFoundLockHeld() const { return lastRunFoundLockHeld_; }
    void ResetStagedTables() { staging_.ResetStagedTables(); }
    void StageSources() { staging_.StageSources(); }
    void TransferTable(const std::string& name);
    // The tables one after another, as a run does: batched, each table's first rows are read
    // while the catalogue still stores the table before.
    void TransferTables(const std::vector<std::string>& names);

    // Over all runs since the program started; never reset.
    std::int64_t TotalCount() const { return report_.TotalCount(); }
    std::int64_t InsertedCount() const { return report_.InsertedCount(); }

private:
    // The table's "Tabela" line, its name and its row count, as its transfer starts.
    void startTable(const std::string& name, std::int64_t staged);
    void transferPerRow(const std::string& name);
    // The batched transfer of the tables: their rows read on a thread of their own while the
    // catalogue stores those before them.
    void transferStreamed(const std::vector<std::string>& names);

    Connections& c_;
    RunView& view_;
    StopPoint stop_;
    bool lastRunFoundLockHeld_ = false;
    int batchRows_ = 1;
    RowReport report_;
    CatalogueRecovery recovery_;
    Staging staging_;
    TmySQLQuery sessionQuery_;
    CatalogueSession session_;
    RowTransfer rowTransfer_;
    BatchTransfer batchTransfer_;
    std::vector<ProductRow::Row> batch_;
};
