#pragma once
// What makes a MariaDB server greet a client as a MySQL server does: its version text, the
// capability bit by which a MariaDB server tells itself apart (cleared by MariaDB, set by MySQL)
// and no MariaDB extended capabilities (bulk execution, extended metadata). The rest of the
// session is the MariaDB server's own; a client that believes the greeting asks for nothing
// MySQL lacks.

#include <string>

namespace MySqlGreeting {

enum class Server { MariaDb, MySql57, MySql80 };

// The version text a server of that kind sends ("5.7.44", "8.0.36"); empty for MariaDB.
const char* VersionText(Server s);
// "mariadb", "mysql-5.7", "mysql-8.0", and back (an unknown name throws std::invalid_argument).
const char* Name(Server s);
Server FromName(const std::string& name);

// Rewrites `payload`, the payload of a MariaDB server's first packet (protocol 10), as a server
// of kind `s` would send it. Throws std::runtime_error for anything that is not such a packet.
void Rewrite(std::string& payload, Server s);

} // namespace MySqlGreeting
