#include "platform/DatabaseError.h"

DatabaseError::DatabaseError(const std::string& message, unsigned code)
    : std::runtime_error(message), code_(code) {
}

DatabaseError DatabaseError::fromServer(unsigned code, const char* text) {
    return DatabaseError(
        "MySQL Error Code: (" + std::to_string(code) + ")\r\n" + (text ? text : ""), code);
}
