#pragma once
// The catalogue link's session settings the batched transfer relies on, made once per link:
// the packet limit a batch must fit in, and a strict mode for every table.

#include <cstddef>
#include <cstdint>

class TmySQLDatabase;
class TmySQLQuery;

class CatalogueSession final {
public:
    // `q` is a statement object on `db` the session may use when it is not open.
    CatalogueSession(TmySQLDatabase& db, TmySQLQuery& q) : db_(db), q_(q) {}

    // Makes the settings on a link that has not had them yet; nothing is sent otherwise.
    void Prepare();
    // The most bytes one statement may carry, from the server's packet limit.
    std::size_t MaxStatementBytes() const { return maxBytes_; }

private:
    TmySQLDatabase& db_;
    TmySQLQuery& q_;
    std::uint64_t generation_ = 0;
    std::size_t maxBytes_ = 0;
};
