#pragma once
// A database could not be used: a connect that failed (on every host), a refusal of the client
// library or of this program's own checks. Its kinds say more: LinkLost (what the statement in
// flight did is unknown) and ServerRefused (the server answered with an error). Code() is the
// server's or client library's error number, 0 when there is none. RaiseDatabaseError picks
// the kind from a number.

#include "platform/Failure.h"

#include <string>
#include <string_view>

class DatabaseError : public Failure {
public:
    explicit DatabaseError(const std::string& message, unsigned code = 0)
        : Failure(message), code_(code) {}

    unsigned Code() const { return code_; }
    // The client library's own error (2000-2999, and Connector/C's 5000-5999: not supported,
    // out of memory, a packet too large, a lost link), not a refusal by the server.
    static bool ClientCode(unsigned code) {
        return (code >= 2000 && code < 3000) || (code >= 5000 && code < 6000);
    }
    bool ClientSide() const { return ClientCode(code_); }

    // The statement that failed, for the log: its text with every literal value written "?",
    // so no product's data or other value reaches the log. Empty when none was being sent.
    const std::string& Statement() const { return statement_; }
    // Called where the statement is known, on its way out; the first one given stays.
    void SetStatement(std::string_view text);

    // `text` with each quoted string and each number written "?"; names stay as they are.
    static std::string ElideValues(std::string_view text);

private:
    unsigned code_;
    std::string statement_;
};
