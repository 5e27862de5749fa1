#include "engine/ImportEngine.h"

#include "engine/FixedValues.h"
#include "engine/PriceText.h"
#include "engine/RunStopped.h"
#include "engine/SqlTexts.h"
#include "engine/StagedReader.h"
#include "engine/StagingLock.h"
#include "platform/ConfigError.h"
#include "platform/Failure.h"
#include "platform/db/DatabaseError.h"

#include <algorithm>
#include <array>

using namespace FixedValues;
using namespace ProductRow;

namespace {
// The source database a staged table is the copy of: "vuk003" for "produtos3".
std::string SourceOf(const std::string& staged) {
    const std::string number = staged.substr(std::min(staged.size(), kIncomingTable.size()));
    try {
        return "vuk" + ThreeDigits(std::stoi(number));
    } catch (const std::exception&) {
        return staged;
    }
}
} // namespace

ImportEngine::ImportEngine(Connections& c, RunView& view, const DriveMap& drives)
    : c_(c), view_(view), report_(view), recovery_(c.dbPlimsa, view),
      staging_(c, view, drives, stop_), sessionQuery_("qryVerifica", c.dbPlimsa),
      session_(c.dbPlimsa, sessionQuery_), rowTransfer_(c, session_, report_, recovery_, stop_),
      batchTransfer_(c, session_, report_, rowTransfer_, stop_, recovery_) {
    // A link the server closed between statements, replaced by one to another node.
    c_.dbPlimsa.SetOnMoved([this](const std::string& from, const std::string& to) {
        recovery_.LogMoved(from, "", to);
    });
}

ImportEngine::~ImportEngine() {
    c_.dbPlimsa.SetOnMoved(nullptr);
}

void ImportEngine::ImportRun() {
    // Two runs on one staging server would remove and rename each other's files.
    const StagingLock lock(c_.dbKarvon);
    lastRunFoundLockHeld_ = !lock.Held();
    if (lastRunFoundLockHeld_) {
        view_.LogLine(StagingLock::kHeldLine);
        return;
    }
    // Every step of the run requires the lock: a staging link lost mid-run ends the run at its
    // next step instead of letting it go on without the lock.
    struct Required {
        StopPoint& stop;
        ~Required() { stop.SetLock(nullptr); }
    } required{stop_};
    stop_.SetLock(&lock);
    recovery_.StartRun();
    try {
        ResetStagedTables();
        StageSources();
        std::vector<std::string> tables;
        for (int n = 0; n < kSourceCount; ++n)
            tables.push_back(StagedTableName(n));
        TransferTables(tables);
    } catch (const RunStopped&) {
        throw; // these already say how the run ends
    } catch (const StagingLock::Lost&) {
        throw;
    } catch (const ConfigError&) {
        throw;
    } catch (const Failure& e) {
        // A link abandoned on a stop request: the run was stopped, it did not fail.
        stop_.CheckFlag();
        // A staging statement that failed with its link: say that the lock went with it.
        lock.Require(e.what());
        throw;
    }
    view_.LogLine("Total de Produtos: " + std::to_string(TotalCount()));
    view_.LogLine("Total de Importados: " + std::to_string(InsertedCount()));
}

namespace {
// A staged table's row as the transfer takes it, from the query's current position. Column
// positions are looked up once per table, on its first row, so a missing column fails there
// (and an empty table raises nothing).
class StagedColumns final {
public:
    explicit StagedColumns(TmySQLQuery& src) : src_(src) {}
    // The table the rows come from next.
    void Open(const std::string& table) {
        table_ = table;
        resolved_ = false;
    }
    void Read(Row& v) {
        if (!resolved_) {
            try {
                for (std::size_t i = 0; i < col_.size(); ++i)
                    col_[i] = src_.FieldIndex(kSourceColumns[i]);
            } catch (const DatabaseError& e) {
                // The operator mends the source, not the staged copy: name both.
                throw DatabaseError(std::string(e.what()) + " (tabela " + table_ + ", fonte " +
                                    SourceOf(table_) + ")");
            }
            resolved_ = true;
        }
        for (std::size_t i = 0; i < col_.size(); ++i)
            src_.FieldText(col_[i], v[i]);
        v[Compra] = PriceText::Normalise(v[Compra]);
        v[Venda] = PriceText::Normalise(v[Venda]);
    }

private:
    TmySQLQuery& src_;
    std::string table_;
    std::array<unsigned, 8> col_{};
    bool resolved_ = false;
};
} // namespace

void ImportEngine::TransferTable(const std::string& name) {
    TransferTables({name});
}

void ImportEngine::TransferTables(const std::vector<std::string>& names) {
    if (batchRows_ > 1) {
        transferStreamed(names);
        return;
    }
    for (const std::string& name : names)
        transferPerRow(name);
}

void ImportEngine::startTable(const std::string& name, std::int64_t staged) {
    view_.LogLine("Tabela " + name);
    view_.CurrentTable(name);
    view_.TransferringTable(name, staged);
}

void ImportEngine::transferPerRow(const std::string& name) {
    stop_.Check();
    TmySQLQuery& src = c_.qryImport;
    src.Close();
    src.SetText(SqlTexts::SelectStaged(name));
    src.Open();
    startTable(name, static_cast<std::int64_t>(src.RecordCount()));
    src.First();
    StagedColumns columns(src);
    columns.Open(name);
    session_.WantAutocommit(true);
    Row v;
    while (!src.Eof()) {
        stop_.Check();
        columns.Read(v);
        rowTransfer_.Transfer(v);
        src.Next();
    }
}

void ImportEngine::transferStreamed(const std::vector<std::string>& names) {
    if (names.empty())
        return;
    stop_.Check();
    TmySQLQuery& src = c_.qryImport;
    batchTransfer_.SetBatchRows(static_cast<std::size_t>(batchRows_));
    // While the reader holds the staging link, this thread never touches it: the lock is
    // checked on the reader's thread before each table is opened, and again here from the
    // first unit after the reader is done (at the end of the last table, or at a failure); a
    // link lost meanwhile shows as a failed read.
    const StagingLock* const lock = stop_.Lock();
    struct Restore {
        StopPoint& stop;
        const StagingLock* lock;
        TmySQLQuery& src;
        ~Restore() {
            stop.SetLock(lock);
            // Reads what is left of the stream, so the link answers the next statement.
            src.Close();
        }
    } restore{stop_, lock, src};
    StagedColumns columns(src);
    // On the reader's thread: each table is opened as soon as the one before is read, so the
    // next table's first unit is ready when the catalogue is done with this one.
    auto open = [&](std::size_t t) {
        if (lock)
            lock->Require();
        const std::string& name = names[t];
        // The rows are streamed, so they are counted first: the staged copy is MyISAM, whose
        // count costs nothing. A reader that waits for the catalogue must not be cut off by
        // the staging server's wait for a slow client (net_write_timeout).
        src.Close();
        src.SetText(SqlTexts::CountRows(name));
        src.Open();
        const std::int64_t staged = std::stoll(src.FieldText(0));
        src.SetText(SqlTexts::kLongWrites);
        src.ExecSQL();
        src.SetText(SqlTexts::SelectStaged(name));
        src.OpenStream();
        src.First();
        columns.Open(name);
        return staged;
    };
    stop_.SetLock(nullptr);
    bool opening = false;
    try {
        StagedReader::Query query{open, [&columns](Row& v) { columns.Read(v); },
                                  [&src] { return src.Eof(); }, [&src] { src.Next(); },
                                  [&src] { src.Close(); }};
        StagedReader reader(names.size(), std::move(query), batchTransfer_.UnitRows(),
                            batchTransfer_.UnitBytes());
        for (std::size_t t = 0; t < names.size(); ++t) {
            if (t > 0) {
                if (!stop_.Lock() && reader.Idle())
                    stop_.SetLock(lock);
                stop_.Check();
            }
            opening = true;
            const std::int64_t staged = reader.NextTable();
            opening = false;
            startTable(names[t], staged);
            session_.WantAutocommit(false);
            const bool last = t + 1 == names.size();
            std::size_t left = static_cast<std::size_t>(std::max<std::int64_t>(staged, 0));
            while (reader.More()) {
                if (!stop_.Lock() && reader.Idle())
                    stop_.SetLock(lock);
                stop_.Check();
                // A unit's rows, as many as its cost allows and no more than its share of
                // memory; smaller ones towards the run's end.
                const std::size_t rows = last && left > 0 ? batchTransfer_.UnitRowsBefore(left)
                                                          : batchTransfer_.UnitRows();
                const StagedReader::Taken taken =
                    reader.Take(batch_, rows, batchTransfer_.UnitBytes());
                batchTransfer_.Transfer(batch_, taken.rows, taken.bytes);
                left -= std::min(left, taken.rows);
            }
        }
    } catch (...) {
        // The reader is gone. A table that could not be opened ends the run as the step it
        // is; a read that failed with the staging link ends the run as any step does on a lost
        // link: with the lock's own error.
        stop_.SetLock(lock);
        if (!opening) {
            src.Close();
            stop_.Check();
        }
        throw;
    }
}
