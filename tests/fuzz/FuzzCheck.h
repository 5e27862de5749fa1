#pragma once
// What every fuzz target checks with: a property that does not hold prints the input and why,
// then aborts, so libFuzzer keeps the input and the corpus replay test fails on it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// The input as a C string literal, so a failure can be pasted into a unit test.
inline std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x\"\"", c);
            out += buf;
        }
    }
    return out + "\"";
}

[[noreturn]] inline void fail(const char* property, std::string_view input,
                              std::string_view detail) {
    std::fprintf(stderr, "\nPROPERTY BROKEN: %s\n  input: %s\n  detail: %s\n", property,
                 quoted(input).c_str(), quoted(detail).c_str());
    std::abort();
}

// Whether `message` gives away `secret`. Only a secret that cannot come from anywhere else is
// looked for: long enough, not in `elsewhere` (the rest of what the message may quote: other
// values, the path), and with a character no message text of ours uses.
inline bool leaks(std::string_view message, std::string_view secret, std::string_view elsewhere) {
    if (secret.size() < 4 || elsewhere.find(secret) != std::string_view::npos)
        return false;
    bool unusual = false;
    for (unsigned char c : secret)
        unusual =
            unusual || c < 0x20 || c >= 0x7f ||
            std::string_view("!#$%&*?@^`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
    return unusual && message.find(secret) != std::string_view::npos;
}

// How an error quotes an outside value: between "'", each control character as \xNN, so the
// message is one line whatever the value holds.
inline std::string spelled(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
inline std::string quotedValue(std::string_view value) {
    return "'" + spelled(value) + "'";
}

// Whether `text` holds a control character: a message must not (it would be cut at a NUL, or
// run over lines, or drive a terminal).
inline bool hasControl(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace fuzz

#define FUZZ_CHECK(cond, input, detail)                                                            \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzz::fail(#cond, (input), (detail));                                                \
    } while (0)
