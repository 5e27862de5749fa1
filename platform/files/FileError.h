#pragma once
// A file operation failed (a copy cut short, no space left): its message names the file and the
// system's reason.

#include "platform/Failure.h"

class FileError final : public Failure {
public:
    explicit FileError(const std::string& message) : Failure(message) {}
};
