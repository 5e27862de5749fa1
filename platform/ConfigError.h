#pragma once
// A configuration that cannot be used: the file missing, unsafe or malformed, a key missing or
// with a bad value, a drive not mapped. Its message names the file, the section and the key, and
// never holds a password.

#include "platform/Failure.h"

class ConfigError final : public Failure {
public:
    explicit ConfigError(const std::string& message) : Failure(message) {}
};
