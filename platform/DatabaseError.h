#pragma once
// The one error type of the platform layer: a failed connect, a rejected statement, a missing
// column, a bad value. Its message is exactly what the operator is shown; its number and cause
// let callers decide without reading the text (retry a conflict, reconnect after a lost link).

#include <stdexcept>
#include <string>

class DatabaseError : public std::runtime_error {
public:
    enum class Cause {
        Client,   // the client library or this program refused (no number from a server)
        Server,   // the server answered with an error: the statement or login was refused
        LinkLost, // the link broke: the statement's fate on the server is unknown
        TimedOut, // no answer in time: the link was given up, the statement's fate is unknown
        BadValue, // a value that cannot be sent (a code or price that is not a number)
    };

    explicit DatabaseError(const std::string& message, Cause cause = Cause::Client,
                           unsigned code = 0)
        : std::runtime_error(message), cause_(cause), code_(code) {}

    // An error the server (or the client library, for a lost link) reported with a number:
    // "MySQL Error Code: (N)", CR LF, then its own text. The cause follows from the number.
    static DatabaseError fromServer(unsigned code, const char* text);

    Cause WhatCause() const { return cause_; }
    // The server's or client library's error number; 0 when there is none.
    unsigned Code() const { return code_; }
    // The link is gone: what the statement in flight did is unknown.
    bool LinkGone() const { return cause_ == Cause::LinkLost || cause_ == Cause::TimedOut; }

private:
    Cause cause_;
    unsigned code_;
};
