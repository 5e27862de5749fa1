#pragma once
// The two connections and four statement objects of the import, with their fixed settings.
// The runner owns one set for the life of the program; tests make their own.

#include "platform/db/TmySQLDatabase.h"
#include "platform/db/TmySQLQuery.h"

class Connections final {
public:
    Connections();

    TmySQLDatabase dbKarvon{"dbKarvon"}; // staging, on this machine
    TmySQLDatabase dbPlimsa{"dbPlimsa"}; // target catalogue, on the network
    TmySQLQuery qryRename{"qryRename", dbKarvon};
    TmySQLQuery qryImport{"qryImport", dbKarvon};
    TmySQLQuery qryInsert{"qryInsert", dbPlimsa};
    TmySQLQuery qryVerifica{"qryVerifica", dbPlimsa};
};
