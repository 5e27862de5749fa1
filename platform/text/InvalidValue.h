#pragma once
// A value that cannot be sent (a code or price that is not a number): the row is at fault, not
// the link, and sending it again changes nothing.

#include "platform/Failure.h"

class InvalidValue final : public Failure {
public:
    explicit InvalidValue(const std::string& message) : Failure(message) {}
};
