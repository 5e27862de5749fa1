/*
 * Turns a row's progress into view calls, raising each counter first so the view receives the new
 * value.
 */
#include "engine/RowReport.h"

void RowReport::line(const ProductRow::Row& v, const char* what) {
    // Reusing line_ lets its buffer serve row after row.
    line_.assign("Produto ").append(v[ProductRow::Nome]).append(what);
    view_.LogLine(line_);
}

void RowReport::Trying(const ProductRow::Row& v) {
    line(v, " TENTANDO");
}

void RowReport::Existed(const ProductRow::Row& v) {
    line(v, " J\u00e1 existia");
}

void RowReport::Pending(const ProductRow::Row& v) {
    view_.PendingStatement(ProductRow::DisplayInsert(v));
}

void RowReport::Inserted(const ProductRow::Row& v) {
    line(v, " Cadastrado");
    view_.InsertedCount(++insertedCount_);
}

void RowReport::Done() {
    view_.TotalCount(++totalCount_);
}

void RowReport::Whole(const ProductRow::Row& v, bool existed) {
    Trying(v);
    // An existing row moves only the total; a new one moves both counters.
    if (existed) {
        Existed(v);
    } else {
        Pending(v);
        Inserted(v);
    }
    Done();
}
