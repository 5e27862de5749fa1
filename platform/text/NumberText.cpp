#include "platform/text/NumberText.h"

#include "platform/text/ControlText.h"
#include "platform/text/InvalidValue.h"

#include <cstdlib>

namespace NumberText {

namespace {

// Only the space: a tab or a line break inside a value is not a number's padding.
bool isSpace(char c) {
    return c == ' ';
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

// The text as an error quotes it: a control character (a line break, a NUL) spelled out, so
// the message stays one whole line and still shows what the value held.
std::string quoted(std::string_view text) {
    return "'" + ControlText::Escaped(text, ControlText::Style::Message) + "'";
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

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
    // Most values are already plain: "-123" or "12.5". They go as they are, unless so long that
    // they may lie past the thousand digits either side of the point that the long way bounds.
    constexpr std::size_t kPlainLimit = 1000;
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
    if (i > start && i == text.size() && text.size() <= kPlainLimit) {
        out.assign(text);
        return;
    }
    Parsed p;
    if (!parse(text, p))
        throw InvalidValue(quoted(text) + " is not a valid number");
    // Significant digits only: leading zeros go, trailing zeros move into the exponent.
    std::string digits = p.intDigits + p.fracDigits;
    long long exponent = p.exponent - static_cast<long long>(p.fracDigits.size());
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        out = "0"; // zero, whatever its exponent or sign
        return;
    }
    digits.erase(0, first);
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // Value = digits * 10^exponent. Past a thousand digits of magnitude no server column can
    // hold it; below a thousand places any column rounds it to zero, as "0" does.
    const long long magnitude = static_cast<long long>(digits.size()) + exponent;
    if (magnitude > 1000)
        throw InvalidValue(quoted(text) + " is out of range");
    if (magnitude < -1000) {
        out = "0";
        return;
    }
    long long point = magnitude; // digits before the decimal point
    if (point < 0) {
        digits.insert(0, static_cast<size_t>(-point), '0');
        point = 0;
    }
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

namespace {
constexpr std::size_t kMaxCodeDigits = 65;
}

void toProductCode(std::string_view text, std::string& out) {
    toDecimal(text, out);
    // toDecimal writes a value below 1E-1000 as "0": still a fraction, not the code 0.
    if (out == "0") {
        Parsed p;
        parse(text, p);
        if ((p.intDigits + p.fracDigits).find_first_not_of('0') != std::string::npos)
            throw InvalidValue(quoted(text) + " is not a whole number: a product code must be one");
    }
    const auto point = out.find('.');
    if (point != std::string::npos) {
        if (out.find_first_not_of('0', point + 1) != std::string::npos)
            throw InvalidValue(quoted(text) + " is not a whole number: a product code must be one");
        out.erase(point);
    }
    const bool negative = out[0] == '-';
    const std::size_t start = negative ? 1 : 0;
    const auto nonZero = out.find_first_not_of('0', start);
    out.erase(start, (nonZero == std::string::npos ? out.size() : nonZero) - start);
    if (out.size() == start) {
        out = "0";
        return;
    }
    // The widest whole number a catalogue column holds (DECIMAL(65,0)); within that the server
    // compares codes exactly and, being strict, refuses one its column cannot hold.
    if (out.size() - start > kMaxCodeDigits)
        throw InvalidValue(quoted(text) + " is out of range for a product code");
}

} // namespace NumberText
