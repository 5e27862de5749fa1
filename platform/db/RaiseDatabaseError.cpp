#include "platform/db/RaiseDatabaseError.h"

#include "platform/db/LinkLost.h"
#include "platform/db/WriteConflict.h"

#include <errmsg.h>
#include <mariadb/mysqld_error.h>

#include <string>

void RaiseDatabaseError(unsigned code, const char* text) {
    const std::string message =
        "MySQL Error Code: (" + std::to_string(code) + ")\r\n" + (text ? text : "");
    switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    // Raised for a statement, on an open link: its TLS stream broke (ended, or silent past the
    // timeout), and the client library has closed the link as for a lost one.
    case CR_SSL_CONNECTION_ERROR:
        throw LinkLost(message, code);
    case ER_LOCK_DEADLOCK: // also a cluster's certification failure
    case ER_LOCK_WAIT_TIMEOUT:
    case ER_DUP_ENTRY: // another writer stored the code after this statement's check
    case ER_ERROR_DURING_COMMIT:
        throw WriteConflict(message, code);
    default:
        break;
    }
    if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR)
        throw DatabaseError(message, code);
    throw ServerRefused(message, code);
}
