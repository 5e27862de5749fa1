#include "platform/text/StoredCode.h"

#include "platform/text/InvalidValue.h"
#include "platform/text/NumberText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace StoredCode {

namespace {

// A whole binary float in plain digits (every digit exact), or "" for a fraction or a value
// no product code equals.
std::string WholeDigits(double value) {
    if (!std::isfinite(value) || value != std::floor(value))
        return {};
    if (value == 0)
        return "0";
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    // A float far beyond any product code (2e120) equals none of them.
    std::string code;
    try {
        NumberText::toProductCode(buffer, code);
    } catch (const InvalidValue&) {
        code.clear();
    }
    return code;
}

// Text counts as the number it starts with, as the server reads it ("7abc" is 7, "7e" is 7);
// text that starts with no number ("abc", "") is 0.
std::string LeadingNumber(std::string_view stored) {
    std::size_t i = stored.find_first_not_of(" \t\r\n");
    if (i == std::string_view::npos)
        return "0";
    const std::size_t start = i;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < stored.size() && stored[i] >= '0' && stored[i] <= '9')
            ++i;
        return i > from;
    };
    if (stored[i] == '-' || stored[i] == '+')
        ++i;
    bool any = digits();
    if (i < stored.size() && stored[i] == '.') {
        ++i;
        any = digits() || any;
    }
    if (!any)
        return "0";
    if (i < stored.size() && (stored[i] == 'e' || stored[i] == 'E')) {
        const std::size_t mantissa = i;
        ++i;
        if (i < stored.size() && (stored[i] == '-' || stored[i] == '+'))
            ++i;
        if (!digits())
            i = mantissa;
    }
    std::string code;
    try {
        NumberText::toProductCode(stored.substr(start, i - start), code);
    } catch (const InvalidValue&) {
        code.clear(); // a fraction: no whole code equals it
    }
    return code;
}

} // namespace

Column ColumnOf(std::string_view dataType) {
    std::string t(dataType);
    for (char& ch : t)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (t == "float")
        return Column::Float;
    if (t == "double" || t == "real" || t == "double precision")
        return Column::Double;
    return Column::Exact;
}

bool Holds(Column column, std::string_view code) {
    const std::string text(code);
    switch (column) {
    case Column::Exact:
        return true;
    case Column::Float:
        return WholeDigits(std::strtof(text.c_str(), nullptr)) == text;
    case Column::Double:
        return WholeDigits(std::strtod(text.c_str(), nullptr)) == text;
    }
    return true;
}

std::string Of(Column column, std::string_view raw) {
    const std::string text(raw);
    switch (column) {
    case Column::Float:
        return WholeDigits(std::strtof(text.c_str(), nullptr));
    case Column::Double:
        return WholeDigits(std::strtod(text.c_str(), nullptr));
    case Column::Exact:
        break;
    }
    std::string code;
    try {
        NumberText::toProductCode(raw, code);
        return code;
    } catch (const InvalidValue&) {
    }
    return LeadingNumber(raw);
}

} // namespace StoredCode
