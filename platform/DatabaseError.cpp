#include "platform/DatabaseError.h"

DatabaseError DatabaseError::fromServer(unsigned code, const char* text) {
    return DatabaseError("MySQL Error Code: (" + std::to_string(code) + ")\r\n" +
                         (text ? text : ""));
}
