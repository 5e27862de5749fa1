#pragma once
// The row-by-row transfer: for one staged row, the check of its code on qryVerifica, then for
// a new product the insert on qryInsert, reporting as it goes. Each statement is prepared once
// per link and re-executed. UI thread (or the run's thread) only.

#include "engine/ProductRow.h"

#include <string>

class Connections;
class RowReport;

class RowTransfer final {
public:
    RowTransfer(Connections& c, RowReport& report) : c_(c), report_(report) {}

    // One row: an error ends it at the step that failed, with the row reported up to there.
    void Transfer(const ProductRow::Row& v);

private:
    Connections& c_;
    RowReport& report_;
    std::string code_;
};
