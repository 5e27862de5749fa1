#pragma once
// Something that holds handles tied to a connection's current link (a prepared statement, an
// open result) and must let them go before the link closes.

class LinkUser {
public:
    // Called while the link is still open, just before it is closed.
    virtual void LinkClosing() = 0;

protected:
    ~LinkUser() = default;
};
