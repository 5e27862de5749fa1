#include "engine/CatalogueUnit.h"

#include "engine/CatalogueSession.h"

CatalogueUnit::CatalogueUnit(CatalogueSession& session, Kind kind) : session_(session) {
    try {
        session_.Prepare();
        if (kind == Kind::Batch)
            session_.BeginBatch();
    } catch (...) {
        // No destructor runs for a unit that was never made: the link must not stay pinned.
        session_.AbortUnitQuietly();
        throw;
    }
}

CatalogueUnit::~CatalogueUnit() {
    if (open_)
        session_.AbortUnitQuietly();
}

void CatalogueUnit::Commit() {
    session_.EndUnit();
    open_ = false;
}
