#pragma once
// The one error type of the platform layer: a failed connect, a rejected statement, a missing
// column, a bad value. Its message is exactly what the operator is shown.

#include <stdexcept>
#include <string>

class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const std::string& message) : std::runtime_error(message) {}

    // An error the server (or the client library, for a lost link) reported with a number:
    // "MySQL Error Code: (N)", CR LF, then its own text.
    static DatabaseError fromServer(unsigned code, const char* text);
};
