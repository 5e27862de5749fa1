#include "engine/Connections.h"

#include "engine/FixedValues.h"

Connections::Connections() {
    using namespace FixedValues;
    dbKarvon.SetHost(kStagingHost);
    dbKarvon.Port = kStagingPort;
    dbKarvon.DatabaseName = kStagingDatabase;
    dbPlimsa.Port = kCatalogPort;
    dbPlimsa.DatabaseName = kCatalogDatabase;
    for (TmySQLDatabase* db : {&dbKarvon, &dbPlimsa}) {
        db->UserName = kUserName;
        db->Compress = true;
        db->ConnectionTimeout = kConnectionTimeout;
        db->HostConnectTimeout = kHostConnectTimeout;
        db->ReadTimeout = kStatementTimeout;
        db->WriteTimeout = kStatementTimeout;
    }
}
