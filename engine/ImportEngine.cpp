#include "engine/ImportEngine.h"

#include "engine/FixedValues.h"
#include "engine/PriceText.h"
#include "engine/RunStopped.h"
#include "engine/StagingLock.h"
#include "engine/TransferStatements.h"
#include "platform/DatabaseError.h"
#include "platform/NumberText.h"
#include "platform/WinFile.h"

#include <array>

using namespace FixedValues;

using namespace TransferStatements;

ImportEngine::ImportEngine(Connections& c, RunView& view, const DriveMap& drives)
    : c_(c), view_(view), drives_(drives),
      batchInsert_("qryInsert", c.dbPlimsa, BatchInsertRows,
                   std::vector<Kind>(kBatchKinds.begin(), kBatchKinds.end())),
      batchQuery_("qryVerifica", c.dbPlimsa) {
}

void ImportEngine::ImportRun() {
    // Two runs on one staging server would remove and rename each other's files.
    const StagingLock lock(c_.dbKarvon);
    lastRunFoundLockHeld_ = !lock.Held();
    if (lastRunFoundLockHeld_) {
        view_.LogLine(StagingLock::kHeldLine);
        return;
    }
    ResetStagedTables();
    StageSources();
    for (int n = 0; n < kSourceCount; ++n)
        TransferTable(StagedTableName(n));
    view_.LogLine("Total de Produtos: " + std::to_string(totalCount_));
    view_.LogLine("Total de Importados: " + std::to_string(insertedCount_));
}

void ImportEngine::stopPoint() const {
    if (stop_ && stop_->load(std::memory_order_relaxed))
        throw RunStopped();
}

void ImportEngine::ResetStagedTables() {
    TmySQLQuery& q = c_.qryRename;
    const std::string staging = drives_.resolve(kStagingDataDir);
    for (int n = 0; n < kSourceCount; ++n) {
        stopPoint();
        // The server's drop deletes what a link at a table file points to: remove the link.
        for (const char* ext : kTableFileExtensions)
            WinFile::RemoveSymlink(staging + StagedTableName(n) + ext);
        q.Close();
        // "if exists": a staging server that lost a table (a run that ended while staging, a
        // fresh server) must not stop every later run at this drop.
        q.SetText("drop table if exists " + StagedTableName(n));
        q.ExecSQL();
    }
}

void ImportEngine::StageSources() {
    const std::string staging = drives_.resolve(kStagingDataDir);
    for (int n = 0; n < kSourceCount; ++n) {
        stopPoint();
        view_.LogLine("Copiando Arquivos " + ThreeDigits(n));
        view_.LogLine(std::string(45, '-'));
        const std::string source = drives_.resolve(SourceDataDir(n));
        ClearIncoming(staging);
        bool copied = true;
        std::string copyProblem;
        for (const char* ext : kTableFileExtensions)
            if (!WinFile::CopyFileA(source + kIncomingTable + ext, staging + kIncomingTable + ext,
                                    true)) {
                copied = false;
                if (copyProblem.empty())
                    copyProblem = WinFile::LastCopyProblem();
            }
        // A table made of only some of this source's files must not be staged: without them the
        // rename fails with the server's own error, as for a source that is not there. A copy
        // that failed (no space, say) is that error instead.
        if (!copied)
            for (const char* ext : kTableFileExtensions)
                WinFile::DeleteFileA(staging + kIncomingTable + ext);
        if (!copyProblem.empty())
            throw DatabaseError(copyProblem);
        StageSource(StagedTableName(n));
    }
}

void ImportEngine::ClearIncoming(const std::string& staging) {
    // What a run ended mid-copy or before its rename left must not become part of this source's
    // table, and the server must not keep a definition it read from those files.
    for (const char* ext : kTableFileExtensions) {
        WinFile::DeleteFileA(staging + kIncomingTable + ext);
        WinFile::RemoveTemporaryCopies(staging + kIncomingTable + ext);
    }
    TmySQLQuery& q = c_.qryRename;
    q.Close();
    q.SetText("flush tables " + kIncomingTable);
    q.ExecSQL();
}

void ImportEngine::StageSource(const std::string& name) {
    const std::string base = drives_.resolve(kStagingDataDir) + name;
    // Files of a staged table the server no longer knows would block the rename.
    if (WinFile::FileExists(base + kTableFileExtensions[0])) {
        for (const char* ext : kTableFileExtensions)
            WinFile::DeleteFileA(base + ext);
    }
    TmySQLQuery& q = c_.qryRename;
    q.Close();
    q.SetText("alter table " + kIncomingTable + " rename " + name);
    q.ExecSQL();
}

void ImportEngine::TransferTable(const std::string& name) {
    stopPoint();
    TmySQLQuery& src = c_.qryImport;

    src.Close();
    src.SetText("select * from " + name);
    src.Open();
    view_.LogLine("Tabela " + name);
    view_.CurrentTable(name);
    src.First();

    // Column positions are looked up once per table, on its first row, so a missing column
    // fails there (and an empty table raises nothing).
    std::array<unsigned, 8> col{};
    bool resolved = false;
    auto read = [&](Row& v) {
        if (!resolved) {
            for (std::size_t i = 0; i < col.size(); ++i)
                col[i] = src.FieldIndex(kSourceColumns[i]);
            resolved = true;
        }
        for (std::size_t i = 0; i < col.size(); ++i)
            src.FieldText(col[i], v[i]);
        v[Compra] = PriceText::Normalise(v[Compra]);
        v[Venda] = PriceText::Normalise(v[Venda]);
    };

    if (batchRows_ <= 1) {
        Row v;
        while (!src.Eof()) {
            stopPoint();
            read(v);
            transferRow(v);
            src.Next();
        }
        return;
    }
    while (!src.Eof()) {
        stopPoint();
        std::size_t n = 0;
        for (; n < static_cast<std::size_t>(batchRows_) && !src.Eof(); ++n) {
            if (batch_.size() <= n)
                batch_.emplace_back();
            read(batch_[n]);
            src.Next();
        }
        transferBatch(n);
    }
}

void ImportEngine::reportRow(const Row& v, bool existed) {
    line_.assign("Produto ").append(v[Nome]).append(" TENTANDO");
    view_.LogLine(line_);
    if (existed) {
        line_.assign("Produto ").append(v[Nome]).append(" J\u00e1 existia");
        view_.LogLine(line_);
    } else {
        view_.PendingStatement(DisplayInsert(v));
        line_.assign("Produto ").append(v[Nome]).append(" Cadastrado");
        view_.LogLine(line_);
        view_.InsertedCount(++insertedCount_);
    }
    view_.TotalCount(++totalCount_);
}

void ImportEngine::transferRow(const Row& v) {
    TmySQLQuery& ins = c_.qryInsert;
    TmySQLQuery& ver = c_.qryVerifica;
    ins.Close();
    ins.ClearText();
    ins.SetText(kInsertText);
    // The check and the insert must compare and store the same code: one the catalogue would
    // round or cut is refused here, before anything is sent for it.
    NumberText::toProductCode(v[Cod], code_);
    ins.SetParam(Cod, Kind::Number, code_);
    for (std::size_t i = Cod + 1; i < v.size(); ++i)
        ins.SetParam(i, kKinds[i], v[i]);

    ver.Close();
    ver.SetText(kVerificaText);
    ver.SetParam(0, Kind::Number, code_);
    ver.Open();

    line_.assign("Produto ").append(v[Nome]).append(" TENTANDO");
    view_.LogLine(line_);
    if (ver.RecordCount() != 0) {
        line_.assign("Produto ").append(v[Nome]).append(" J\u00e1 existia");
        view_.LogLine(line_);
    } else {
        view_.PendingStatement(DisplayInsert(v));
        ins.ExecSQL();
        line_.assign("Produto ").append(v[Nome]).append(" Cadastrado");
        view_.LogLine(line_);
        view_.InsertedCount(++insertedCount_);
    }
    view_.TotalCount(++totalCount_);
}
