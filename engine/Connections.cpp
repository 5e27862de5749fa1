/*
 * Gives both connections their fixed settings before use, and opens neither. The staging link gets
 * its host here, while dbPlimsa gets only its port and database.
 */
#include "engine/Connections.h"

#include "engine/FixedValues.h"
#include "engine/SqlTexts.h"

Connections::Connections() {
    using namespace FixedValues;
    dbKarvon.SetHost(kStagingHost);
    dbKarvon.Port = kStagingPort;
    dbKarvon.DatabaseName = kStagingDatabase;
    dbPlimsa.Port = kCatalogPort;
    dbPlimsa.DatabaseName = kCatalogDatabase;
    // Only the catalogue may be on a cluster: the staging server is this machine's own.
    dbPlimsa.SetNodeProbe(
        {SqlTexts::kClusterMember, SqlTexts::kClusterNodeState, SqlTexts::kClusterSyncWait});
    // Timeouts are set per link, so the statement objects built on these databases share them.
    for (TmySQLDatabase* db : {&dbKarvon, &dbPlimsa}) {
        db->UserName = kUserName;
        db->Compress = true;
        db->ConnectionTimeout = kConnectionTimeout;
        db->HostConnectTimeout = kHostConnectTimeout;
        db->ReadTimeout = kStatementTimeout;
        db->WriteTimeout = kStatementTimeout;
    }
}
