#include "engine/ImportEngine.h"

#include "engine/FixedValues.h"
#include "engine/PriceText.h"
#include "engine/SqlTexts.h"
#include "engine/StagingLock.h"
#include "platform/DatabaseError.h"
#include "platform/Failure.h"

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

    src.Close();
    src.SetText(SqlTexts::SelectStaged(name));
    src.Open();
    view_.LogLine("Tabela " + name);
    view_.CurrentTable(name);
    view_.TransferringTable(name, static_cast<std::int64_t>(src.RecordCount()));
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

    session_.WantAutocommit(batchRows_ <= 1);
    if (batchRows_ <= 1) {
        Row v;
        while (!src.Eof()) {
            stop_.Check();
            read(v);
            rowTransfer_.Transfer(v);
            src.Next();
        }
        return;
    }
    batchTransfer_.SetWidth(static_cast<std::size_t>(batchRows_));
    while (!src.Eof()) {
        stop_.Check();
        // A unit's rows, as many as its cost allows and no more than its share of memory.
        const std::size_t unitRows = batchTransfer_.UnitRows();
        std::size_t n = 0, bytes = 0;
        for (; n < unitRows && bytes < BatchTransfer::kUnitBytes && !src.Eof(); ++n) {
            if (batch_.size() <= n)
                batch_.emplace_back();
            read(batch_[n]);
            for (const std::string& v : batch_[n])
                bytes += sizeof v + v.size();
            src.Next();
        }
        batchTransfer_.Transfer(batch_, n);
    }
}
