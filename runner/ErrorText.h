#pragma once
// The one rule that turns an error into what the operator reads, wherever it is shown: a box,
// standard error, the journal, a status line.

#include <string>

namespace ErrorText {

enum class Kind {
    Failure,       // a run or a connection failed
    Configuration, // the configuration cannot be used
    Stopped,       // the program was asked to end during a run
};

struct Described {
    std::string text;
    Kind kind;
};

// The message with "." added when it is not empty and its last character's code is above that
// of "." (so not after ".", ",", "-", ")", "!", a space or a quote).
std::string ForOperator(const std::string& message);

// Describes the exception being handled; call only inside a catch block. Anything that is not
// a std::exception is "Unknown error."
Described Current();

} // namespace ErrorText
