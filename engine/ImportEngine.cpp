#include "engine/ImportEngine.h"

#include "engine/FixedValues.h"
#include "engine/PriceText.h"
#include "engine/RunStopped.h"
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
      batchQuery_("qryVerifica", c.dbPlimsa), recovery_(c.dbPlimsa, view) {
    // A link the server closed between statements, replaced by one to another node.
    c_.dbPlimsa.SetOnMoved([this](const std::string& from, const std::string& to) {
        view_.LogLine("Conex\u00e3o com o cat\u00e1logo perdida em " + from +
                      "; reconectado em " + to);
    });
}

ImportEngine::~ImportEngine() {
    c_.dbPlimsa.SetOnMoved(nullptr);
}

void ImportEngine::ImportRun() {
    recovery_.StartRun();
    try {
        ResetStagedTables();
        StageSources();
        for (int n = 0; n < kSourceCount; ++n)
            TransferTable(StagedTableName(n));
    } catch (const DatabaseError&) {
        // A link abandoned on a stop request: the run was stopped, it did not fail.
        if (stop_ && stop_->load())
            throw RunStopped();
        throw;
    }
    view_.LogLine("Total de Produtos: " + std::to_string(totalCount_));
    view_.LogLine("Total de Importados: " + std::to_string(insertedCount_));
}

void ImportEngine::stopPoint() const {
    if (stop_ && stop_->load(std::memory_order_relaxed))
        throw RunStopped();
}

void ImportEngine::ResetStagedTables() {
    TmySQLQuery& q = c_.qryRename;
    for (int n = 0; n < kSourceCount; ++n) {
        stopPoint();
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
        for (const char* ext : kTableFileExtensions)
            copied &= WinFile::CopyFileA(source + kIncomingTable + ext,
                                         staging + kIncomingTable + ext, true);
        // A table made of only some of this source's files must not be staged: without them the
        // rename fails with the server's own error, as for a source that is not there.
        if (!copied)
            for (const char* ext : kTableFileExtensions)
                WinFile::DeleteFileA(staging + kIncomingTable + ext);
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

    auto check = [&] {
        for (int attempt = 1;; ++attempt) {
            try {
                ver.Close();
                ver.SetText(kVerificaText);
                ver.SetParam(0, Kind::Number, code_);
                ver.Open();
                return ver.RecordCount() != 0;
            } catch (const DatabaseError& e) {
                recovery_.Recover(e, attempt, stop_);
            }
        }
    };
    bool existed = check();

    line_.assign("Produto ").append(v[Nome]).append(" TENTANDO");
    view_.LogLine(line_);
    if (!existed) {
        view_.PendingStatement(DisplayInsert(v));
        for (int attempt = 1;; ++attempt) {
            try {
                ins.ExecSQL();
                break;
            } catch (const DatabaseError& e) {
                recovery_.Recover(e, attempt, stop_);
                // A conflict undid the insert; a lost link leaves it unknown. A code that is
                // there now is not reported as this program's.
                if (check()) {
                    existed = true;
                    break;
                }
            }
        }
    }
    if (existed) {
        line_.assign("Produto ").append(v[Nome]).append(" J\u00e1 existia");
        view_.LogLine(line_);
    } else {
        line_.assign("Produto ").append(v[Nome]).append(" Cadastrado");
        view_.LogLine(line_);
        view_.InsertedCount(++insertedCount_);
    }
    view_.TotalCount(++totalCount_);
}
