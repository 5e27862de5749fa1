/*
 * Turns a reported error number into the exception type that callers act on.
 */
#include "platform/DatabaseError.h"

#include "platform/LinkLost.h"
#include "platform/ServerRefused.h"

#include <errmsg.h>

void DatabaseError::Raise(unsigned code, const char* text) {
    const std::string message =
        "MySQL Error Code: (" + std::to_string(code) + ")\r\n" + (text ? text : "");
    // These codes also fall in the client range below, so they go first: 2013 would otherwise
    // throw a plain DatabaseError.
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED)
        throw LinkLost(message, code);
    if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR)
        throw DatabaseError(message, code);
    throw ServerRefused(message, code);
}
