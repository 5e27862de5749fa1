#include "platform/db/ServerTraits.h"

#include <mariadb/mysql.h>

ServerTraits ServerTraits::Of(MYSQL* m) {
    ServerTraits t;
    unsigned long capabilities = 0, extended = 0;
    mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
    mariadb_get_infov(m, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended);
    // A MariaDB server clears the bit MySQL calls CLIENT_LONG_PASSWORD and then announces its
    // own capabilities in a further word; the client library reads that word only then.
    t.mariaDb = !(capabilities & CLIENT_MYSQL);
    t.version = mysql_get_server_version(m);
    const char* text = mysql_get_server_info(m);
    t.versionText = text ? text : "";
    t.bulkExecution = t.mariaDb && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
    return t;
}

std::string ServerTraits::Describe() const {
    const std::string number = std::to_string(version / 10000) + "." +
                               std::to_string(version / 100 % 100) + "." +
                               std::to_string(version % 100);
    return (mariaDb ? "MariaDB " : "MySQL ") + number;
}
