/*
 * Turns the text of a host setting into separate hosts, or into one sentence saying why it cannot.
 * Both public functions run the same internal split, so a text with no problem reported is one
 * that Split accepts. The text is cut at commas, and each trimmed piece is tested as an address,
 * then as a name. Failure travels in `why`: it must start empty, and once it is filled the hosts
 * gathered so far are dropped.
 */
#include "platform/text/HostList.h"

#include "platform/ConfigError.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cctype>

namespace HostList {

namespace {

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string shown(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "'";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Tested as unsigned: where char is signed, bytes from 0x80 up would be negative and pass
        // for control characters.
        if (u < 0x20 || u == 0x7f)
            out.append("\\x").append(1, hex[u >> 4]).append(1, hex[u & 15]);
        else
            out += c;
    }
    return out + "'";
}

bool isIPv4(const std::string& s) {
    unsigned char buf[4];
    return inet_pton(AF_INET, s.c_str(), buf) == 1;
}

bool isIPv6(const std::string& s) {
    unsigned char buf[16];
    return inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// Labels of letters, digits, "-" (not at either end) and "_" (Windows machine names), 1 to 63
// characters each, 253 in all; one final dot allowed. A name of digits and dots only is an
// IPv4 address or nothing.
bool isDnsName(std::string s) {
    // Only this copy loses the dot, so the caller keeps the entry as written; "." alone becomes
    // empty and is refused.
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    if (s.empty() || s.size() > 253)
        return false;
    if (s.find_first_not_of("0123456789.") == std::string::npos)
        return isIPv4(s);
    std::size_t start = 0;
    for (;;) {
        // With no dot left, the end of the text closes the last label: "db1.lan" gives 3, then 7,
        // its size.
        const std::size_t dot = std::min(s.find('.', start), s.size());
        const std::string label = s.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
                return false;
        if (dot == s.size())
            return true;
        start = dot + 1;
    }
}

// The host `entry` names, or why it names none.
std::string host(const std::string& entry, std::string& why) {
    // The size test keeps a lone "[" or "]" from reaching substr with a length that wraps round.
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') {
        const std::string inner = entry.substr(1, entry.size() - 2);
        if (isIPv6(inner))
            return inner;
        why = shown(entry) + " is in brackets but is not an IPv6 address";
        return {};
    }
    if (isIPv6(entry) || isIPv4(entry) || isDnsName(entry))
        return entry;
    // Reached only after the whole entry failed as IPv6, so the "1" of "::1" is not taken for a
    // port. "db1:3307" splits at 3 into "db1" and digits, and gets the clearer message.
    const std::size_t colon = entry.rfind(':');
    if (colon != std::string::npos && colon + 1 < entry.size() &&
        entry.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        std::string name = entry.substr(0, colon);
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        if (isIPv6(name) || isIPv4(name) || isDnsName(name)) {
            why = shown(entry) + " gives a port: write the host alone, every host is reached on "
                                 "the catalogue's port 3306";
            return {};
        }
    }
    why = shown(entry) +
          " is not a host name, an IPv4 address or an IPv6 address (several hosts are separated "
          "by commas)";
    return {};
}

std::vector<std::string> split(const std::string& text, std::string& why) {
    std::vector<std::string> out;
    if (trimmed(text).empty()) {
        why = "no host is given";
        return {};
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string entry =
            trimmed(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (entry.empty()) {
            // "a,,b", or a comma at either end: an empty name would mean this machine.
            why = "an entry of the comma-separated list " + shown(text) + " is empty";
            return {};
        }
        std::string h = host(entry, why);
        if (!why.empty())
            return {};
        out.push_back(std::move(h));
        if (comma == std::string::npos)
            return out;
        // After a final comma this equals the text's size, where substr still gives an empty
        // piece, so "db1," is refused above.
        from = comma + 1;
    }
}

} // namespace

std::string Problem(const std::string& text) {
    std::string why;
    split(text, why);
    return why;
}

std::vector<std::string> Split(const std::string& text) {
    std::string why;
    std::vector<std::string> out = split(text, why);
    if (!why.empty())
        throw ConfigError(why);
    return out;
}

} // namespace HostList
