#include "tracer/number_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

// The exact conversion: fixed notation rounded from the exact binary value,
// trailing zeros and point dropped, "-0" as "0".
std::string exactly(double value, int decimals)
{
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr;
    std::string text(buffer, end);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text == "-0" ? "0" : text;
}

// Values a hair either side of every tie the rounding meets, whole numbers,
// and coordinates and sizes of any kind, up to where the plain path gives
// way to the exact one, come out as the exact conversion writes them.
TEST(NumberFormat, EveryValueAsTheExactConversionWritesIt)
{
    std::vector<double> values;
    for (int k = -4000; k <= 4000; ++k) {
        const double tie = (k + 0.5) / 100.0, fine_tie = (k + 0.5) / 1e6;
        for (const double v : {tie, fine_tie, double(k), k / 100.0, k / 7.0})
            for (const double near : {v, std::nextafter(v, -1e300), std::nextafter(v, 1e300), v * (1 + 1e-12),
                                      v * (1 - 1e-12)})
                values.push_back(near);
    }
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (const double range : {1.0, 4000.0, 1e6, 1.1e10, 1e12, 1e16})
        for (int k = 0; k < 20000; ++k)
            values.push_back(unit(rng) * range);
    for (const double v : values) {
        ASSERT_EQ(format_number(v), exactly(v, 2)) << std::hexfloat << v;
        ASSERT_EQ(format_fine_number(v), exactly(v, 6)) << std::hexfloat << v;
    }
}

} // namespace
