#pragma once
// The catalogue's host setting, from wherever it comes (the configuration file's [catalog] host,
// Conectar's box, --check): one host, or the comma-separated nodes of a cluster. A host is a
// DNS name, an IPv4 address or an IPv6 address, plain ("::1") or in brackets ("[::1]"). Nothing
// else is ever handed to the client library, which reads "db1;db2", an empty name or "," as
// this machine and "host:port" as a name it cannot resolve. The one check of every such place.

#include <string>
#include <vector>

namespace HostList {

// Why `text` is not a host list, in a sentence naming the entry at fault (control characters
// shown as \xNN); empty when it is one. Blanks around each entry are allowed.
std::string Problem(const std::string& text);

// The hosts of `text` in order, blanks around each removed and the brackets of an IPv6 address
// taken off. Throws ConfigError with Problem(text) when it is not a host list.
std::vector<std::string> Split(const std::string& text);

} // namespace HostList
