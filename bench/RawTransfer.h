#pragma once
// The floors an import is measured against: the same statements as a transfer, issued straight
// through libmariadb with statements prepared once, compressed, over TCP. Per row: the staged
// select, then per row the existence check and, for a new code, the insert. Batched: per batch
// the check of its codes and the insert of its new products.

#include <cstdint>
#include <string>

struct RawTarget {
    unsigned stagingPort, catalogPort;
    std::string password;
    std::string tablePrefix = "produtos"; // the staged tables are <prefix>0 .. <prefix>6
};

// Transfers the seven staged tables row by row; returns the number of rows read.
std::int64_t RawTransfer(const RawTarget& target);
// The batched job straight on libmariadb: per batch of `batchRows` staged rows, one `in (...)`
// check of its codes and one insert of its new products. `plain`: the plain client, whose insert
// is the one-row insert with its rows array-bound, with no condition and no transaction (exact
// only while nobody else writes); else the insert that adds a row only where its code is still
// missing, a 500-way `union all` with a `not exists` per row.
std::int64_t RawBatchTransfer(const RawTarget& target, int batchRows, bool plain);
