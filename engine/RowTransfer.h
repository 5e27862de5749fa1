#pragma once
// The row-by-row transfer: for one staged row, the check of its code on qryVerifica, then for
// a new product the insert on qryInsert, reporting as it goes. The insert adds the row only
// where its code is still missing, so a code another writer added after the check makes the
// row "Já existia", never a second copy or a duplicate-key error. Each statement is prepared
// once per link and re-executed. One thread at a time.

#include "engine/ProductRow.h"

#include <string>

class CatalogueRecovery;
class CatalogueSession;
class Connections;
class RowReport;
class StopPoint;
class TmySQLQuery;

class RowTransfer final {
public:
    RowTransfer(Connections& c, CatalogueSession& session, RowReport& report,
                CatalogueRecovery& recovery, const StopPoint& stop)
        : c_(c), session_(session), report_(report), recovery_(recovery), stop_(stop) {}

    // One row: an error ends it at the step that failed, with the row reported up to there. A
    // lost link or a conflict sends the row again from its check (see CatalogueRecovery): a
    // row whose insert may have been stored is then reported as existing, never as inserted.
    // A value the program refuses names the row's product.
    void Transfer(const ProductRow::Row& v);

    // The error text for a code the catalogue's codprod cannot hold exactly.
    static std::string CodeNotHeld(const std::string& code);

private:
    void transfer(const ProductRow::Row& v);
    // Whether the opened check holds the row's code itself.
    bool found(TmySQLQuery& ver);
    // Sends the insert; true when it stored the row.
    bool insert();

    Connections& c_;
    CatalogueSession& session_;
    RowReport& report_;
    CatalogueRecovery& recovery_;
    const StopPoint& stop_;
    std::string code_;
    std::string stored_;
};
