#include "engine/RowTransfer.h"

#include "engine/CatalogueRecovery.h"
#include "engine/CatalogueSession.h"
#include "engine/CatalogueUnit.h"
#include "engine/Connections.h"
#include "engine/RowReport.h"
#include "engine/SqlTexts.h"
#include "platform/text/InvalidValue.h"
#include "platform/text/NumberText.h"
#include "platform/text/StoredCode.h"

using namespace ProductRow;

void RowTransfer::Transfer(const Row& v) {
    try {
        transfer(v);
    } catch (const InvalidValue& e) {
        // A value of this row the program refuses: the operator must know which product.
        throw InvalidValue("Produto " + v[Nome] + ": " + e.what());
    }
}

void RowTransfer::transfer(const Row& v) {
    TmySQLQuery& ins = c_.qryInsert;
    TmySQLQuery& ver = c_.qryVerifica;
    ins.Close();
    ins.ClearText();
    // The check and the insert must compare and store the same code: one that is not a whole
    // number is refused here, before anything is sent for it.
    NumberText::toProductCode(v[Cod], code_);

    bool tried = false; // the row's "TENTANDO" and pending lines are out
    recovery_.Retry(stop_, [&](int) {
        CatalogueUnit unit(session_, CatalogueUnit::Kind::Row);
        // A float codprod would store a neighbouring code instead, and find it again.
        if (!StoredCode::Holds(session_.CodeColumn(), code_))
            throw InvalidValue(CodeNotHeld(code_));
        const bool text = session_.TextCodes();
        ins.SetText(text ? SqlTexts::kInsertIfMissingText : SqlTexts::kInsertIfMissing);
        ins.SetParam(Cod, Kind::Number, code_);
        for (std::size_t i = Cod + 1; i < v.size(); ++i)
            ins.SetParam(i, kKinds[i], v[i]);
        ins.SetParam(v.size(), Kind::Number, code_);
        if (text)
            ins.SetParam(v.size() + 1, Kind::Number, code_);

        ver.Close();
        ver.SetText(SqlTexts::kVerifica);
        ver.SetParam(0, Kind::Number, code_);
        ver.Open();

        if (!tried)
            report_.Trying(v);
        bool existed = found(ver);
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

std::string RowTransfer::CodeNotHeld(const std::string& code) {
    return "o código " + code +
           " não cabe exatamente na coluna codprod do catálogo, que o "
           "guardaria arredondado";
}

bool RowTransfer::found(TmySQLQuery& ver) {
    // The server matched the code as a binary float where codprod is text; only a stored value
    // that is this very code counts.
    if (ver.RecordCount() == 0)
        return false;
    const unsigned col = ver.FieldIndex("codprod");
    for (ver.First(); !ver.Eof(); ver.Next()) {
        ver.FieldRaw(col, stored_);
        if (StoredCode::Of(session_.CodeColumn(), stored_) == code_)
            return true;
    }
    return false;
}

bool RowTransfer::insert() {
    c_.qryInsert.ExecSQL();
    return c_.qryInsert.RowsAffected() != 0;
}
