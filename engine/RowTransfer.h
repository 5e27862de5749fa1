#pragma once
// The row-by-row transfer: for one staged row, the check of its code on qryVerifica, then for
// a new product the insert on qryInsert, reporting as it goes. Each statement is prepared once
// per link and re-executed. UI thread (or the run's thread) only.

#include "engine/ProductRow.h"

#include <string>

class CatalogueRecovery;
class Connections;
class RowReport;
class StopPoint;

class RowTransfer final {
public:
    RowTransfer(Connections& c, RowReport& report, CatalogueRecovery& recovery,
                const StopPoint& stop)
        : c_(c), report_(report), recovery_(recovery), stop_(stop) {}

    // One row: an error ends it at the step that failed, with the row reported up to there. A
    // lost link or a conflict is recovered from (see CatalogueRecovery); a row whose insert may
    // have been stored is reported as existing, never as inserted.
    void Transfer(const ProductRow::Row& v);

private:
    // The check of code_: whether the catalogue holds it.
    bool check();

    Connections& c_;
    RowReport& report_;
    CatalogueRecovery& recovery_;
    const StopPoint& stop_;
    std::string code_;
};
