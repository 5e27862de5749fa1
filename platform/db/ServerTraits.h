#pragma once
// What a server can do, as it said when the link was made (its greeting's version and
// capabilities): read once per link, never found out by trying and failing per statement.

#include <string>

typedef struct st_mysql MYSQL;

struct ServerTraits {
    bool mariaDb = false;      // a MariaDB server (else MySQL, or one that greets as it)
    unsigned long version = 0; // major * 10000 + minor * 100 + patch
    std::string versionText;   // as the server gave it ("8.0.36", "10.11.19-MariaDB-...")
    // Runs one prepared statement for many rows in one execution (MariaDB 10.2 and later).
    bool bulkExecution = false;

    // What the open link `m` says.
    static ServerTraits Of(MYSQL* m);
    // "MariaDB 10.11.19" or "MySQL 8.0.36", for messages.
    std::string Describe() const;
};
