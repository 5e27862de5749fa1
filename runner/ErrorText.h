#pragma once
// The one rule that turns an error into what the operator reads, wherever it is shown: a box,
// standard error, the journal, a status line. What the error means for a caller is its type
// (see platform/Failure.h), not its text.

#include <exception>
#include <string>

namespace ErrorText {

// The message with "." added when it is not empty and its last character's code is above that
// of "." (so not after ".", ",", "-", ")", "!", a space or a quote).
std::string ForOperator(const std::string& message);

// The operator's text of `error`. Anything that is not a std::exception is "Unknown error.".
std::string Of(const std::exception_ptr& error);

// The operator's text of the exception being handled; call only inside a catch block.
std::string Current();

} // namespace ErrorText
