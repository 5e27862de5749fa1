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
        for (int n = 0; n < kSourceCount; ++n)
            TransferTable(StagedTableName(n));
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

void ImportEngine::TransferTable(const std::string& name) {
    stop_.Check();
    TmySQLQuery& src = c_.qryImport;
    const bool batched = batchRows_ > 1;

    src.Close();
    std::int64_t staged = 0;
    if (batched) {
        // The rows are streamed, so they are counted first: the staged copy is MyISAM, whose
        // count costs nothing. A reader that waits for the catalogue must not be cut off by
        // the staging server's wait for a slow client (net_write_timeout).
        src.SetText(SqlTexts::CountRows(name));
        src.Open();
        staged = std::stoll(src.FieldText(0));
        src.SetText(SqlTexts::kLongWrites);
        src.ExecSQL();
        src.SetText(SqlTexts::SelectStaged(name));
        src.OpenStream();
    } else {
        src.SetText(SqlTexts::SelectStaged(name));
        src.Open();
        staged = static_cast<std::int64_t>(src.RecordCount());
    }
    view_.LogLine("Tabela " + name);
    view_.CurrentTable(name);
    view_.TransferringTable(name, staged);
    src.First();

    // Column positions are looked up once per table, on its first row, so a missing column
    // fails there (and an empty table raises nothing).
    std::array<unsigned, 8> col{};
    bool resolved = false;
    auto read = [&](Row& v) {
        if (!resolved) {
            try {
                for (std::size_t i = 0; i < col.size(); ++i)
                    col[i] = src.FieldIndex(kSourceColumns[i]);
            } catch (const DatabaseError& e) {
                // The operator mends the source, not the staged copy: name both.
                throw DatabaseError(std::string(e.what()) + " (tabela " + name + ", fonte " +
                                    SourceOf(name) + ")");
            }
            resolved = true;
        }
        for (std::size_t i = 0; i < col.size(); ++i)
            src.FieldText(col[i], v[i]);
        v[Compra] = PriceText::Normalise(v[Compra]);
        v[Venda] = PriceText::Normalise(v[Venda]);
    };

    session_.WantAutocommit(!batched);
    if (!batched) {
        Row v;
        while (!src.Eof()) {
            stop_.Check();
            read(v);
            rowTransfer_.Transfer(v);
            src.Next();
        }
        return;
    }
    transferStreamed(src, read);
}

void ImportEngine::transferStreamed(TmySQLQuery& src, const std::function<void(Row&)>& read) {
    batchTransfer_.SetBatchRows(static_cast<std::size_t>(batchRows_));
    // While the reader holds the staging link, this thread never touches it: the lock is
    // checked again from the first unit after the reader is done (a table within the read-ahead:
    // from its first unit, as before), and a link lost meanwhile shows as its failed read.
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
    stop_.SetLock(nullptr);
    try {
        StagedReader reader(
            read, [&src] { return src.Eof(); }, [&src] { src.Next(); }, batchTransfer_.UnitRows(),
            BatchTransfer::kUnitBytes);
        while (reader.More()) {
            if (!stop_.Lock() && reader.Finished())
                stop_.SetLock(lock);
            stop_.Check();
            // A unit's rows, as many as its cost allows and no more than its share of memory.
            const std::size_t n =
                reader.Take(batch_, batchTransfer_.UnitRows(), BatchTransfer::kUnitBytes);
            batchTransfer_.Transfer(batch_, n);
        }
    } catch (...) {
        // The reader is gone. A read that failed with the staging link ends the run as any
        // step does on a lost link: with the lock's own error.
        src.Close();
        stop_.SetLock(lock);
        stop_.Check();
        throw;
    }
}
