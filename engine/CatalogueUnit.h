#pragma once
// One unit of work on the catalogue link (a row's check and insert, or a unit of batches): the
// constructor begins it, Commit() ends it, and a unit left without its commit (an error, an
// early return) is undone by the destructor, which never throws. One thread at a time.

class CatalogueSession;

class CatalogueUnit final {
public:
    enum class Kind {
        Row,   // the session's settings on a link kept until the unit ends
        Batch, // the same, and cadprod locked where it has no transactions
    };

    // Throws as the session's statements do; nothing is left open then.
    CatalogueUnit(CatalogueSession& session, Kind kind);
    ~CatalogueUnit();
    CatalogueUnit(const CatalogueUnit&) = delete;
    CatalogueUnit& operator=(const CatalogueUnit&) = delete;

    // Commits, unlocks and lets the link go; a commit that fails leaves the unit to be undone.
    void Commit();

private:
    CatalogueSession& session_;
    bool open_ = true;
};
