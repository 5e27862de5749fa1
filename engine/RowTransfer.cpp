#include "engine/RowTransfer.h"

#include "engine/CatalogueRecovery.h"
#include "engine/Connections.h"
#include "engine/RowReport.h"
#include "engine/SqlTexts.h"
#include "platform/DatabaseError.h"
#include "platform/NumberText.h"

using namespace ProductRow;

void RowTransfer::Transfer(const Row& v) {
    TmySQLQuery& ins = c_.qryInsert;
    ins.Close();
    ins.ClearText();
    ins.SetText(SqlTexts::kInsert);
    // The check and the insert must compare and store the same code: one the catalogue would
    // round or cut is refused here, before anything is sent for it.
    NumberText::toProductCode(v[Cod], code_);
    ins.SetParam(Cod, Kind::Number, code_);
    for (std::size_t i = Cod + 1; i < v.size(); ++i)
        ins.SetParam(i, kKinds[i], v[i]);

    const bool existed = check();
    report_.Trying(v);
    if (existed) {
        report_.Existed(v);
        report_.Done();
        return;
    }
    report_.Pending(v);
    for (int attempt = 1;; ++attempt) {
        try {
            ins.ExecSQL();
            break;
        } catch (const DatabaseError& e) {
            recovery_.Recover(e, attempt, stop_);
            // A conflict undid the insert; a lost link leaves it unknown. A code that is there
            // now is not reported as this program's.
            if (check()) {
                report_.Existed(v);
                report_.Done();
                return;
            }
        }
    }
    report_.Inserted(v);
    report_.Done();
}

bool RowTransfer::check() {
    TmySQLQuery& ver = c_.qryVerifica;
    for (int attempt = 1;; ++attempt) {
        try {
            ver.Close();
            ver.SetText(SqlTexts::kVerifica);
            ver.SetParam(0, Kind::Number, code_);
            ver.Open();
            return ver.RecordCount() != 0;
        } catch (const DatabaseError& e) {
            recovery_.Recover(e, attempt, stop_);
        }
    }
}
