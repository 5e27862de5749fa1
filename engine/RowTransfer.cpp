#include "engine/RowTransfer.h"

#include "engine/CatalogueRecovery.h"
#include "engine/CatalogueSession.h"
#include "engine/CatalogueUnit.h"
#include "engine/Connections.h"
#include "engine/RowReport.h"
#include "engine/SqlTexts.h"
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

    bool tried = false; // the row's "TENTANDO" and pending lines are out
    recovery_.Retry(stop_, [&](int) {
        CatalogueUnit unit(session_, CatalogueUnit::Kind::Row);
        ver.Close();
        ver.SetText(SqlTexts::kVerifica);
        ver.SetParam(0, Kind::Number, code_);
        ver.Open();

        if (!tried)
            report_.Trying(v);
        bool existed = ver.RecordCount() != 0;
        if (!existed) {
            if (!tried)
                report_.Pending(v);
            tried = true;
            existed = !insert();
        }
        tried = true;
        unit.Commit();
        if (existed)
            report_.Existed(v);
        else
            report_.Inserted(v);
    });
    report_.Done();
}

bool RowTransfer::insert() {
    c_.qryInsert.ExecSQL();
    return c_.qryInsert.RowsAffected() != 0;
}
