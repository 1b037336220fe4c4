/*
 * Tests that FloatToString writes a float in fixed notation with the requested number of decimals.
 * It rounds the value after widening it to double, and it ignores any global locale with a decimal
 * comma and grouped thousands.
 */
#include "Util/datatype_conversion/DatatypeToString.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>

namespace {

using util::DatatypeToString;

// Widening shows at nine digits: 0.1f is slightly above 0.1 as a double, giving "0.100000001",
// while seven digits give "0.1000000". The sign is kept even when the rounded result is zero.
TEST(DatatypeToString, FixedDigitsOfTheWidenedValue) {
    struct Case {
        float value;
        int precision;
        const char* text;
    };
    const Case cases[] = {
        {1.0f, 0, "1"},
        {1.0f, 1, "1.0"},
        {1.0f, 2, "1.00"},
        {1.0f, 7, "1.0000000"},
        {-0.05f, 0, "-0"},
        {-0.05f, 1, "-0.1"},
        {-0.05f, 2, "-0.05"},
        {0.0f, 2, "0.00"},
        {-0.0f, 2, "-0.00"},
        {1e10f, 0, "10000000000"},
        {0.1f, 7, "0.1000000"},
        {0.1f, 9, "0.100000001"},
        {1234567.0f, 2, "1234567.00"},  // no thousands separators
        {2.5f, 0, "2"},                 // ties round to even, as printf does
        {1.25f, -3, "1"},               // negative precision counts as 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, DatatypeToString::FloatToString(c.value, c.precision))
            << c.value << " / " << c.precision;
}

// A decimal comma with grouped thousands, as many user locales have.
struct CommaPunct : std::numpunct<char> {
    // Decimal comma, dot as thousands separator, and groups of three digits.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// The previous global locale is restored before the check, so other tests are not affected by the
// comma locale.
TEST(DatatypeToString, IgnoresTheGlobalLocale) {
    // The facet is created with new and its reference count left at zero, so the locale that holds
    // it owns and deletes it.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::string text = DatatypeToString::FloatToString(1234.5f, 2);
    std::locale::global(saved);
    EXPECT_EQ("1234.50", text);
}

} // namespace
