#pragma once
// The server answered the statement or the login with an error (Code() is its number): the link
// still stands. Whether to send it again is the caller's rule (a deadlock, say).

#include "platform/db/DatabaseError.h"

class ServerRefused : public DatabaseError {
public:
    ServerRefused(const std::string& message, unsigned code) : DatabaseError(message, code) {}
};
