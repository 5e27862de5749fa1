// Values as the operator's platform rendered them (read from a real server in test_connection);
// the number grammar of parameters; stored product codes read back; the price normalisation. Needs
// no server, so it runs as a Windows program too.

#include "engine/PriceText.h"
#include "platform/text/InvalidValue.h"
#include "platform/text/NumberText.h"
#include "platform/text/StoredCode.h"
#include "platform/text/ValueText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

TEST(ValueText, FormatsDoublesLikeThePlatform) {
    const std::pair<double, const char*> cases[] = {
        {12.5, "12,5"},
        {10.0, "10"},
        {-0.0, "0"},
        {1e15, "1E15"},
        {1e-6, "1E-6"},
        {0.00001, "0,00001"},
        {1.0 / 3, "0,333333333333333"},
        {2.0 / 3 * 1e6, "666666,666666667"},
        {123456789012345.0, "123456789012345"},
        {-1.5e300, "-1,5E300"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(ValueText::formatFloat(value), text) << value;
}

TEST(ValueText, DecimalShortcutAgreesWithTheDoubleRendering) {
    // DECIMAL texts are rewritten without a double when that cannot change the result; every
    // shape of text must come out as the double's rendering would.
    std::mt19937 rng(12345);
    const char* fixed[] = {"0.00",
                           "-0.00",
                           "0.00001",
                           "0.000010",
                           "0.0000099",
                           "123456789012345.00",
                           "999999999999999.99",
                           "1000000000000000.00",
                           "-12.50",
                           "007.50",
                           "0.123456789012345",
                           "0.1234567890123456",
                           "1.00000000000001"};
    std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
    // Found by fuzzing: a text past 127 characters was cut before it was converted.
    texts.push_back("8" + std::string(140, '0') + ".27");
    for (int i = 0; i < 20000; ++i) {
        std::string t = rng() % 4 == 0 ? "-" : "";
        const int intDigits = 1 + static_cast<int>(rng() % 18);
        for (int d = 0; d < intDigits; ++d)
            t += static_cast<char>('0' + (d == 0 && rng() % 3 ? 0 : rng() % 10));
        const int frac = static_cast<int>(rng() % 12);
        if (frac) {
            t += '.';
            for (int d = 0; d < frac; ++d)
                t += static_cast<char>('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts)
        ASSERT_EQ(ValueText::render(MYSQL_TYPE_NEWDECIMAL, t.data(), t.size()),
                  ValueText::formatFloat(std::strtod(t.c_str(), nullptr)))
            << t;
}

TEST(NumberText, AcceptsOnlySqlNumbersAndKeepsEveryDigit) {
    const std::pair<std::string, std::string> good[] = {
        {"7", "7"},
        {" 12.5 ", "12.5"},
        {"-3", "-3"},
        {"+4.", "4"},
        {".5", "0.5"},
        {"1234.56", "1234.56"},
        {"1e3", "1000"},
        {"1.5E-3", "0.0015"},
        {"9223372036854775807", "9223372036854775807"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"0e500", "0"},
        {"-0.000e-9", "0"},
        {"1e-401", "0." + std::string(400, '0') + "1"},
        {"1e-2000", "0"},
        {"12.50e1", "125"},
        // Found by fuzzing: plain digits past a thousand places went out as they were.
        {"0." + std::string(1001, '0') + "1", "0"},
    };
    for (const auto& [in, out] : good) {
        EXPECT_TRUE(NumberText::isNumber(in)) << in;
        EXPECT_EQ(NumberText::toDecimal(in), out) << in;
    }
    // Found by fuzzing: a plain number of more than a thousand digits was sent as it was, and as
    // a code with a fraction was called "not a whole number" rather than out of range.
    const std::string huge = "1" + std::string(1000, '0');
    for (const std::string& in : {huge, huge + ".5"}) {
        try {
            NumberText::toDecimal(in);
            ADD_FAILURE() << "accepted " << in.size() << " characters";
        } catch (const InvalidValue& e) {
            EXPECT_EQ(std::string(e.what()), "'" + in + "' is out of range");
        }
        std::string code;
        EXPECT_THROW(NumberText::toProductCode(in, code), InvalidValue);
    }
    const char* bad[] = {"",  " ",  "1,5",  "12 5", "abc", "1e",   "--1",  "1.2.3", "R$ 5",
                         ".", "e5", "0x10", "1e+",  "5-",  "12\t", "\t12", "12\r",  "12\n"};
    for (const char* in : bad) {
        EXPECT_FALSE(NumberText::isNumber(in)) << in;
        try {
            NumberText::toDecimal(in);
            ADD_FAILURE() << "accepted " << in;
        } catch (const InvalidValue& e) {
            // The value is quoted with its control characters spelled out, on one line.
            std::string quoted = std::string("'") + in + "'";
            for (const auto& [c, spelled] :
                 {std::pair{'\t', "\\x09"}, std::pair{'\r', "\\x0D"}, std::pair{'\n', "\\x0A"}})
                if (const auto at = quoted.find(c); at != std::string::npos)
                    quoted.replace(at, 1, spelled);
            EXPECT_EQ(std::string(e.what()).rfind(quoted + " is not a valid number", 0), 0u)
                << e.what();
        }
    }
}

TEST(NumberText, ProductCodesAreWholeNumbersTheCatalogueStoresAsChecked) {
    const std::pair<const char*, const char*> good[] = {
        {"555", "555"},
        {"555.0", "555"},
        {" 007 ", "7"},
        {"5.555e3", "5555"},
        {"-12", "-12"},
        {"-0", "0"},
        {"0e500", "0"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"99999999999999999999", "99999999999999999999"},
        {"1e30", "1000000000000000000000000000000"},
    };
    std::string out;
    for (const auto& [in, expected] : good) {
        NumberText::toProductCode(in, out);
        EXPECT_EQ(out, expected) << in;
    }
    const std::pair<const char*, const char*> bad[] = {
        {"555.5", "'555.5' is not a whole number: a product code must be one"},
        {"1e-3", "'1e-3' is not a whole number: a product code must be one"},
        {"1e65", "'1e65' is out of range for a product code"},
        {"-1e65", "'-1e65' is out of range for a product code"},
        {"", "'' is not a valid number"},
        {"1,5", "'1,5' is not a valid number"},
        // Found by fuzzing: below 1E-1000 a fraction became the code 0; a line break or a NUL
        // in the value broke the message into lines or cut it.
        {"68e-1177", "'68e-1177' is not a whole number: a product code must be one"},
        {"12\n5", "'12\\x0A5' is not a valid number"},
        {"1\r\x7f", "'1\\x0D\\x7F' is not a valid number"},
    };
    for (const auto& [in, message] : bad) {
        try {
            NumberText::toProductCode(in, out);
            ADD_FAILURE() << "accepted " << in;
        } catch (const InvalidValue& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(StoredCode, StoredValuesReadAsTheCodesTheServerComparesThemWith) {
    using StoredCode::Column;
    struct Case {
        Column column;
        const char* raw;  // the server's text of the stored value
        const char* code; // "": equals no whole code
    };
    const Case cases[] = {
        {Column::Exact, "555", "555"},
        {Column::Exact, "00555", "555"},
        {Column::Exact, "-0", "0"},
        {Column::Exact, "555.000", "555"},
        {Column::Exact, "99999999999999999999", "99999999999999999999"},
        {Column::Exact, "555.5", ""},
        // A text codprod counts as the number it starts with, as the server compares it.
        {Column::Exact, "7abc", "7"},
        {Column::Exact, " 42 kg", "42"},
        {Column::Exact, "7e", "7"},
        {Column::Exact, "1e3x", "1000"},
        {Column::Exact, "1.5e1 caixas", "15"},
        {Column::Exact, "-.5e1-", "-5"},
        {Column::Exact, "12.5abc", ""},
        {Column::Exact, "abc", "0"},
        {Column::Exact, "", "0"},
        {Column::Exact, "-", "0"},
        {Column::Exact, ".", "0"},
        // A float's text is read as the float it is: every digit of it counts.
        {Column::Float, "16777217", "16777216"},
        {Column::Float, "1e10", "10000000000"},
        {Column::Float, "1.5", ""},
        {Column::Float, "-0", "0"},
        {Column::Float, "inf", ""},
        {Column::Double, "9007199254740993", "9007199254740992"},
        {Column::Double, "123", "123"},
        {Column::Double, "1e20", "100000000000000000000"},
        {Column::Double, "0.1", ""},
        {Column::Double, "nan", ""},
        // Whole, but beyond every product code: it equals none of them.
        {Column::Double, "2e120", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoredCode::Of(c.column, c.raw), c.code)
            << c.raw << " in column kind " << static_cast<int>(c.column);
}

TEST(StoredCode, ColumnKindsAndTheCodesTheyHoldExactly) {
    using StoredCode::Column;
    const std::pair<const char*, Column> kinds[] = {
        {"float", Column::Float},
        {"FLOAT", Column::Float},
        {"double", Column::Double},
        {"real", Column::Double},
        {"double precision", Column::Double},
        {"bigint", Column::Exact},
        {"decimal", Column::Exact},
        {"varchar", Column::Exact},
    };
    for (const auto& [type, column] : kinds)
        EXPECT_EQ(StoredCode::ColumnOf(type), column) << type;

    struct Case {
        Column column;
        const char* code;
        bool holds;
    };
    const Case cases[] = {
        {Column::Exact, "99999999999999999999", true},
        {Column::Float, "16777216", true},
        {Column::Float, "16777217", false},
        {Column::Float, "-16777216", true},
        {Column::Double, "9007199254740992", true},
        {Column::Double, "9007199254740993", false},
        {Column::Double, "16777217", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoredCode::Holds(c.column, c.code), c.holds)
            << c.code << " in column kind " << static_cast<int>(c.column);
}

TEST(PriceText, StripsDotsThenTurnsCommasIntoPoints) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.234,56", "1234.56"}, {"12,5", "12.5"},  {"7", "7"},           {"", ""},
        {"0,5", "0.5"},          {"1.000", "1000"}, {"R$ 1,5", "R$ 1.5"}, {" -2,0 ", " -2.0 "},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(PriceText::Normalise(in), out) << in;
    EXPECT_EQ(PriceText::StripDots("a.b.c,d"), "abc,d");
    EXPECT_EQ(PriceText::CommaToPoint("a,b.c"), "a.b.c");
}

} // namespace
