#include "engine/RowTransfer.h"

#include "engine/CatalogueSession.h"
#include "engine/Connections.h"
#include "engine/RowReport.h"
#include "engine/SqlTexts.h"
#include "engine/WriteConflict.h"
#include "platform/NumberText.h"

using namespace ProductRow;

void RowTransfer::Transfer(const Row& v) {
    TmySQLQuery& ins = c_.qryInsert;
    TmySQLQuery& ver = c_.qryVerifica;
    ins.Close();
    ins.ClearText();
    ins.SetText(SqlTexts::kInsertIfMissing);
    // The check and the insert must compare and store the same code: one that is not a whole
    // number is refused here, before anything is sent for it.
    NumberText::toProductCode(v[Cod], code_);
    ins.SetParam(Cod, Kind::Number, code_);
    for (std::size_t i = Cod + 1; i < v.size(); ++i)
        ins.SetParam(i, kKinds[i], v[i]);
    ins.SetParam(v.size(), Kind::Number, code_);

    session_.Prepare();
    try {
        ver.Close();
        ver.SetText(SqlTexts::kVerifica);
        ver.SetParam(0, Kind::Number, code_);
        ver.Open();

        report_.Trying(v);
        bool existed = ver.RecordCount() != 0;
        if (!existed) {
            report_.Pending(v);
            existed = !insert();
        }
        session_.EndUnit();
        if (existed)
            report_.Existed(v);
        else
            report_.Inserted(v);
    } catch (...) {
        session_.AbortUnitQuietly();
        throw;
    }
    report_.Done();
}

bool RowTransfer::insert() {
    for (int attempt = 0;; ++attempt) {
        try {
            c_.qryInsert.ExecSQL();
            return c_.qryInsert.RowsAffected() != 0;
        } catch (const DatabaseError& e) {
            if (!WriteConflict::Is(e) || attempt + 1 == WriteConflict::kAttempts)
                throw;
            WriteConflict::Pause(attempt);
        }
    }
}
