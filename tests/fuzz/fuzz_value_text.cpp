// The rendering of column values: whatever the server's text form holds, text comes out up to
// its first NUL and a number comes out as the platform showed it: "," for the decimal mark, at
// most 15 significant digits and exactly the value of the text rounded to them, exponent form
// outside [1E-5, 1E15), and a DECIMAL's shortcut never differs from the double's rendering.

#include "FuzzCheck.h"
#include "platform/text/ValueText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const enum_field_types kTypes[] = {
    MYSQL_TYPE_NEWDECIMAL, MYSQL_TYPE_DECIMAL,  MYSQL_TYPE_DOUBLE,     MYSQL_TYPE_FLOAT,
    MYSQL_TYPE_LONG,       MYSQL_TYPE_LONGLONG, MYSQL_TYPE_VAR_STRING, MYSQL_TYPE_STRING,
    MYSQL_TYPE_BLOB,       MYSQL_TYPE_TINY,     MYSQL_TYPE_DATETIME,
};

bool isFloat(enum_field_types t) {
    return t == MYSQL_TYPE_NEWDECIMAL || t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_DOUBLE ||
           t == MYSQL_TYPE_FLOAT;
}

// "-", digits without needless zeros, "," and digits not ending in 0, then "E" and an exponent.
// Returns the count of significant digits, or -1 when `s` is not of that form.
int platformNumber(const std::string& s, bool& exponentForm) {
    std::size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    const std::size_t intStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    const std::string intPart = s.substr(intStart, i - intStart);
    if (intPart.empty() || (intPart.size() > 1 && intPart[0] == '0'))
        return -1;
    std::string fracPart;
    if (i < s.size() && s[i] == ',') {
        const std::size_t f = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        fracPart = s.substr(f, i - f);
        if (fracPart.empty() || fracPart.back() == '0')
            return -1;
    }
    exponentForm = i < s.size() && s[i] == 'E';
    if (exponentForm) {
        ++i;
        if (i < s.size() && s[i] == '-')
            ++i;
        const std::size_t e = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == e || (i - e > 1 && s[e] == '0') || intPart.size() != 1 || intPart == "0")
            return -1;
    }
    if (i != s.size())
        return -1;
    std::string all = intPart + fracPart;
    all.erase(0, std::min(all.size(), all.find_first_not_of('0')));
    while (!all.empty() && all.back() == '0')
        all.pop_back();
    return static_cast<int>(all.size());
}

void checkNumber(const std::string& out, double value, std::string_view input) {
    if (std::isnan(value)) {
        FUZZ_CHECK(out == "NAN", input, out);
        return;
    }
    if (std::isinf(value)) {
        FUZZ_CHECK(out == (value < 0 ? "-INF" : "INF"), input, out);
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    const double rounded = std::strtod(buf, nullptr);
    bool exponentForm = false;
    const int significant = platformNumber(out, exponentForm);
    FUZZ_CHECK(significant >= 0 && significant <= 15, input, out);
    std::string asC = out;
    for (char& c : asC)
        if (c == ',')
            c = '.';
    FUZZ_CHECK(std::strtod(asC.c_str(), nullptr) == rounded, input, out + " vs " + buf);
    const double magnitude = std::fabs(rounded);
    FUZZ_CHECK(exponentForm == (magnitude != 0 && (magnitude >= 1e15 || magnitude < 1e-5)), input,
               out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size == 0) {
        FUZZ_CHECK(ValueText::render(MYSQL_TYPE_VAR_STRING, nullptr, 0).empty(), input, "NULL");
        return 0;
    }
    const enum_field_types type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const std::string value(input.substr(1));
    // A copy of exactly the value's bytes, so a read past them is caught.
    const std::unique_ptr<char[]> exact(new char[value.size() ? value.size() : 1]);
    std::memcpy(exact.get(), value.data(), value.size());
    const std::string out = ValueText::render(type, exact.get(), value.size());

    if (!isFloat(type)) {
        FUZZ_CHECK(out == value.substr(0, value.find('\0')), input, out);
    } else {
        const double d = std::strtod(value.c_str(), nullptr); // up to the first NUL
        checkNumber(out, d, input);
        FUZZ_CHECK(out == ValueText::formatFloat(d), input, out);
    }
    // The same bytes, when they make a double, as the platform shows that double.
    if (value.size() >= sizeof(double)) {
        double v;
        std::memcpy(&v, value.data(), sizeof v);
        checkNumber(ValueText::formatFloat(v), v, input);
    }
    return 0;
}
