/*
 * Edits a MariaDB greeting in place so that a client takes the server for MySQL. Rewrite checks
 * the protocol byte and the length, swaps the version text, then locates the fixed fields behind
 * it and patches the capabilities and reserved bytes. The payload can change length, so a packet
 * header must be computed after the call.
 */
#include "MySqlGreeting.h"

#include <cstdint>
#include <stdexcept>

namespace MySqlGreeting {

const char* VersionText(Server s) {
    switch (s) {
    case Server::MySql57:
        return "5.7.44";
    case Server::MySql80:
        return "8.0.36";
    case Server::MariaDb:
        break;
    }
    return "";
}

const char* Name(Server s) {
    switch (s) {
    case Server::MySql57:
        return "mysql-5.7";
    case Server::MySql80:
        return "mysql-8.0";
    case Server::MariaDb:
        break;
    }
    return "mariadb";
}

Server FromName(const std::string& name) {
    // Comparing against Name keeps the two directions in step.
    for (const Server s : {Server::MariaDb, Server::MySql57, Server::MySql80})
        if (name == Name(s))
            return s;
    throw std::invalid_argument("unknown server kind '" + name +
                                "' (mariadb, mysql-5.7 or mysql-8.0)");
}

void Rewrite(std::string& payload, Server s) {
    if (s == Server::MariaDb)
        return;
    if (payload.empty() || payload[0] != 10)
        throw std::runtime_error("not a protocol 10 greeting");
    const std::size_t versionEnd = payload.find('\0', 1);
    // After the version: connection id (4), scramble (8), filler (1), capabilities (2),
    // character set (1), status (2), upper capabilities (2), scramble length (1), then 10
    // reserved bytes, whose last 4 a MariaDB server fills with its extended capabilities.
    if (versionEnd == std::string::npos || payload.size() < versionEnd + 1 + 31)
        throw std::runtime_error("greeting too short");
    payload.replace(1, versionEnd - 1, VersionText(s));
    // Searched anew because the new version text may have another length. With "5.7.44" the zero
    // is at 7, so the capabilities start at 8 + 13 = 21.
    const std::size_t caps = payload.find('\0', 1) + 1 + 4 + 8 + 1;
    auto byte = [&](std::size_t at) -> unsigned char& {
        return reinterpret_cast<unsigned char&>(payload[at]);
    };
    // The lower half is at caps and caps + 1; character set and status lie between it and the
    // upper half at caps + 5.
    std::uint32_t flags = byte(caps) | byte(caps + 1) << 8 | byte(caps + 5) << 16 |
                          static_cast<std::uint32_t>(byte(caps + 6)) << 24;
    flags |= 1u;          // CLIENT_LONG_PASSWORD: MySQL sets it, MariaDB clears it (CLIENT_MYSQL)
    flags &= ~(1u << 29); // MariaDB's progress reports
    byte(caps) = flags & 0xff;
    byte(caps + 1) = (flags >> 8) & 0xff;
    byte(caps + 5) = (flags >> 16) & 0xff;
    byte(caps + 6) = (flags >> 24) & 0xff;
    for (std::size_t i = caps + 8; i < caps + 18; ++i)
        payload[i] = '\0';
}

} // namespace MySqlGreeting
