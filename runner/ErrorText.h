#pragma once
// The one rule that turns an error into what the operator reads, wherever it is shown: a box,
// standard error, the journal, a status line.

#include <optional>
#include <string>

namespace ErrorText {

enum class Kind {
    Failure,       // a run or a connection failed
    Configuration, // the configuration cannot be used
    Stopped,       // the program was asked to end during a run
};

// Why a failure happened, from the error's structure rather than its text.
enum class Cause {
    Other,    // not a database error (a file, an unknown error)
    Client,   // the client library or this program refused
    Server,   // the server refused the statement or the login
    LinkLost, // the link broke mid-statement: its fate on the server is unknown
    TimedOut, // no answer in time: the link was given up
    BadValue, // a value that cannot be sent
};

struct Described {
    std::string text;
    Kind kind;
    Cause cause = Cause::Other;
    unsigned code = 0; // the server's or client library's error number; 0 when none
};

// The message with "." added when it is not empty and its last character's code is above that
// of "." (so not after ".", ",", "-", ")", "!", a space or a quote).
std::string ForOperator(const std::string& message);

// Describes the exception being handled; call only inside a catch block. A silent abort gives
// nothing. Anything that is not a std::exception is "Unknown error."
std::optional<Described> Current();

} // namespace ErrorText
