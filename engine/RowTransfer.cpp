#include "engine/RowTransfer.h"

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
    ins.SetText(SqlTexts::kInsert);
    // The check and the insert must compare and store the same code: one the catalogue would
    // round or cut is refused here, before anything is sent for it.
    NumberText::toProductCode(v[Cod], code_);
    ins.SetParam(Cod, Kind::Number, code_);
    for (std::size_t i = Cod + 1; i < v.size(); ++i)
        ins.SetParam(i, kKinds[i], v[i]);

    ver.Close();
    ver.SetText(SqlTexts::kVerifica);
    ver.SetParam(0, Kind::Number, code_);
    ver.Open();

    report_.Trying(v);
    if (ver.RecordCount() != 0) {
        report_.Existed(v);
    } else {
        report_.Pending(v);
        ins.ExecSQL();
        report_.Inserted(v);
    }
    report_.Done();
}
