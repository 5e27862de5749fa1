#pragma once
// Something that holds handles tied to a connection's current link (a prepared statement, an
// open result) and must let them go before the link closes. It is known to its connection from
// its construction to its destruction.

class TmySQLDatabase;

class LinkUser {
public:
    // Called while the link is still open, just before it is closed.
    virtual void LinkClosing() = 0;

protected:
    explicit LinkUser(TmySQLDatabase& db);
    // The derived class lets its handles go first (its own destructor calls LinkClosing).
    ~LinkUser();
    LinkUser(const LinkUser&) = delete;
    LinkUser& operator=(const LinkUser&) = delete;

private:
    TmySQLDatabase& db_;
};
