#include "platform/DatabaseError.h"

#include <errmsg.h>

DatabaseError DatabaseError::fromServer(unsigned code, const char* text) {
    Cause cause = Cause::Server;
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED)
        cause = Cause::LinkLost;
    else if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR)
        cause = Cause::Client;
    return DatabaseError(
        "MySQL Error Code: (" + std::to_string(code) + ")\r\n" + (text ? text : ""), cause, code);
}
