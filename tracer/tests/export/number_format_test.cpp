#include "tracer/number_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using tracer::format_fine_number;
using tracer::format_number;

struct NumberCase {
    double value;
    const char* two;  // format_number
    const char* six;  // format_fine_number
};

TEST(NumberFormat, FixedPointTiesToEvenTrimmed)
{
    const double inf = std::numeric_limits<double>::infinity();
    const NumberCase cases[] = {
        {3.0, "3", "3"},
        {100.0, "100", "100"},
        {12.5, "12.5", "12.5"},
        {-1.25, "-1.25", "-1.25"},
        {0.004, "0", "0.004"},
        {-0.004, "0", "-0.004"},
        {-0.0, "0", "0"},
        {0.125, "0.12", "0.125"},   // exact tie, even digit kept
        {0.375, "0.38", "0.375"},   // exact tie, rounds to even
        {2.675, "2.67", "2.675"},   // the stored double lies below the tie
        {1e20, "100000000000000000000", "100000000000000000000"},
        {0.1 + 0.2, "0.3", "0.3"},
        {double(128.0f / 255.0f), "0.5", "0.501961"}, // single precision widened
        {-0.0000004, "0", "0"},
        {1234567.891, "1234567.89", "1234567.891"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(format_number(c.value), c.two);
        EXPECT_EQ(format_fine_number(c.value), c.six);
    }
}

TEST(NumberFormat, LargestValueKeepsEveryDigit)
{
    const std::string text = format_number(std::numeric_limits<double>::max());
    EXPECT_EQ(text.size(), 309u);
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
}

} // namespace
