/*
 * Checks text as a decimal number and rewrites it as a sign, digits and at most one point, with no
 * exponent. Both checking and converting rest on parse, which splits the trimmed text into its
 * parts; toDecimal first tries a scan that copies already plain text without it. The work is done
 * on characters throughout, so no digit is lost to rounding.
 */
#include "platform/NumberText.h"

#include "platform/DatabaseError.h"

#include <cstdlib>

namespace NumberText {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

struct Parsed {
    bool negative = false;
    std::string intDigits;
    std::string fracDigits;
    long long exponent = 0;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// On false, out may be partly filled, so its fields mean something after true alone.
bool parse(std::string_view text, Parsed& out) {
    const std::string_view s = trim(text);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        out.negative = s[i++] == '-';
    while (i < s.size() && isDigit(s[i]))
        out.intDigits += s[i++];
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i]))
            out.fracDigits += s[i++];
    }
    // One side of the point may be empty: "5." and ".5" pass, a lone "." does not.
    if (out.intDigits.empty() && out.fracDigits.empty())
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            expNegative = s[i++] == '-';
        if (i >= s.size() || !isDigit(s[i]))
            return false;
        long long e = 0;
        while (i < s.size() && isDigit(s[i])) {
            // Past this bound further digits are consumed but not added, so e stays below 10000000
            // and cannot overflow however long the exponent is.
            if (e < 1000000)
                e = e * 10 + (s[i] - '0');
            ++i;
        }
        out.exponent = expNegative ? -e : e;
    }
    return i == s.size();
}

} // namespace

bool isNumber(std::string_view text) {
    Parsed p;
    return parse(text, p);
}

std::string toDecimal(std::string_view text) {
    std::string out;
    toDecimal(text, out);
    return out;
}

void toDecimal(std::string_view text, std::string& out) {
    // Most values are already plain: "-123" or "12.5". They go as they are.
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    if (i > start && i < text.size() && text[i] == '.') {
        const std::size_t point = ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        if (i == point)
            i = 0; // "5." goes the long way
    }
    // A lone "-" fails the first test and goes on to parse, which rejects it.
    if (i > start && i == text.size()) {
        out.assign(text);
        return;
    }
    Parsed p;
    if (!parse(text, p))
        throw DatabaseError("'" + std::string(text) + "' is not a valid number");
    // No server column holds more than 65 digits; a larger exponent is out of range anyway.
    if (p.exponent > 400 || p.exponent < -400)
        throw DatabaseError("'" + std::string(text) + "' is out of range");

    std::string digits = p.intDigits + p.fracDigits;
    // The place of the decimal point within digits: "1.25e1" gives "125" and 1 + 1 = 2, so "12.5";
    // "5e-3" gives 1 - 3 = -2, so two zeros go in front and the result is "0.005".
    long long point = static_cast<long long>(p.intDigits.size()) + p.exponent;
    if (point < 0) {
        digits.insert(0, static_cast<size_t>(-point), '0');
        point = 0;
    }
    // "1e3" has one digit and point 4, so three zeros are added.
    if (point > static_cast<long long>(digits.size()))
        digits.append(static_cast<size_t>(point) - digits.size(), '0');

    out = p.negative ? "-" : "";
    std::string intPart = digits.substr(0, static_cast<size_t>(point));
    std::string fracPart = digits.substr(static_cast<size_t>(point));
    out += intPart.empty() ? "0" : intPart;
    if (!fracPart.empty()) {
        out += '.';
        out += fracPart;
    }
}

} // namespace NumberText
