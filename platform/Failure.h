#pragma once
// What went wrong, in the words the operator reads (its message is the error box's text). The
// type says what the caller should do: DatabaseError and its kinds, InvalidValue, FileError.

#include <stdexcept>
#include <string>

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};
