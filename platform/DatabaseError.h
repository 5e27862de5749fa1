#pragma once
// A database could not be used: a connect that failed (on every host), a refusal of the client
// library or of this program's own checks. Its kinds say more: LinkLost (what the statement in
// flight did is unknown) and ServerRefused (the server answered with an error). Code() is the
// server's or client library's error number, 0 when there is none.

#include "platform/Failure.h"

class DatabaseError : public Failure {
public:
    explicit DatabaseError(const std::string& message, unsigned code = 0)
        : Failure(message), code_(code) {}

    // Throws the error a server (or the client library, for a lost link) reported with a
    // number: "MySQL Error Code: (N)", CR LF, then its own text; the kind follows from the
    // number.
    [[noreturn]] static void Raise(unsigned code, const char* text);

    unsigned Code() const { return code_; }
    // The client library's own error (2000-2999, and Connector/C's 5000-5999: not supported,
    // out of memory, a packet too large, a lost link), not a refusal by the server.
    static bool ClientCode(unsigned code) {
        return (code >= 2000 && code < 3000) || (code >= 5000 && code < 6000);
    }
    bool ClientSide() const { return ClientCode(code_); }

private:
    unsigned code_;
};
