#pragma once
// The floor an import is measured against: the same statements as a transfer (the staged
// select, then per row the existence check and, for a new code, the insert), issued straight
// through libmariadb with statements prepared once, compressed, over TCP.

#include <cstdint>
#include <string>

struct RawTarget {
    unsigned stagingPort, catalogPort;
    std::string password;
};

// Transfers produtos0..produtos6; returns the number of rows read.
std::int64_t RawTransfer(const RawTarget& target);
