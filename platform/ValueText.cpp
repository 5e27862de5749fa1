/*
 * Turns one column value, given as bytes with its MySQL type, into display text. render sends the
 * decimal and floating types through strtod to formatFloat, which keeps 15 significant digits and
 * writes a comma as decimal separator. Other types are copied as they are, up to a NUL. No state
 * is kept between calls.
 */
#include "platform/ValueText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ValueText {

namespace {

bool isFloatType(enum_field_types type) {
    switch (type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string formatFloat(double value) {
    // Negative zero compares equal to 0 as well, so it comes out as "0" without a sign.
    if (value == 0 || std::isnan(value) || std::isinf(value)) {
        if (std::isnan(value))
            return "NAN";
        if (std::isinf(value))
            return value < 0 ? "-INF" : "INF";
        return "0";
    }
    // 15 significant digits, rounded once; the exponent decides the form.
    char buf[40];
    // 1234.5 prints as "1.23450000000000e+03": digits ends as "12345", exponent as 3, and the
    // result is "1234,5". The digit loop skips the separator, whichever one the locale uses.
    std::snprintf(buf, sizeof buf, "%.14e", value);
    const char* p = buf;
    std::string out;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    std::string digits;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits += *p;
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    // 1e15 gives "1E15" and 0.0000015 gives "1,5E-6", while 0.00001 still takes the plain form
    // below.
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) {
            out += ',';
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
        return out;
    }
    if (exponent < 0) {
        out += "0,";
        // 0.00123 has the digits "123" and exponent -3, so two zeros go between the comma and the
        // digits.
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const size_t intLen = static_cast<size_t>(exponent) + 1;
    // Trailing zeros were stripped above and are restored here: 1200 has digits "12" and intLen 4,
    // so two zeros are appended.
    if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
    } else {
        out.append(digits, 0, intLen);
        out += ',';
        out.append(digits, intLen);
    }
    return out;
}

std::string render(enum_field_types type, const char* data, unsigned long length) {
    if (data == nullptr)
        return {};
    if (isFloatType(type)) {
        // The text form is at most a few dozen characters; copy it so strtod stops at its end.
        char buf[128];
        // One byte is kept for the terminator, so at most 127 bytes are parsed. A length of zero
        // leaves an empty buffer, which strtod reads as 0.
        const size_t n = length < sizeof buf - 1 ? length : sizeof buf - 1;
        std::memcpy(buf, data, n);
        buf[n] = '\0';
        return formatFloat(std::strtod(buf, nullptr));
    }
    // Integers arrive as their digits with a leading "-"; text stops at its first NUL.
    const void* nul = std::memchr(data, '\0', length);
    return std::string(data, nul ? static_cast<const char*>(nul) - data : length);
}

} // namespace ValueText
