// Numbers in page content: fixed point, at most six decimals, no exponent, no "-0".
#include "tracer/postscript/page.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(PageNumbers, FixedPointWithoutExponentOrNegativeZero)
{
    // Rounding can carry into the whole part, as in 999999999.9999999, or leave nothing, and then
    // the minus sign must go too. Near 1e12 doubles lie about 0.00012 apart, so 999999999999.9999
    // is really stored as a value that prints as .999878. NaN and infinity are written as 0.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {10, "10"},
        {-1000000, "-1000000"},
        {0.0000004, "0"},
        {-0.0000004, "0"},
        {0.0000015, "0.000002"},
        {0.333333333, "0.333333"},
        {123456.1234567, "123456.123457"},
        {0.1 + 0.2, "0.3"},
        {999999999.9999999, "1000000000"},
        {999999999999.9999, "999999999999.999878"},
        {1e13, "10000000000000"},
        {-2.5e13, "-25000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    for (const auto& c : cases) {
        // A fresh string for each value, since the function adds to what is already there.
        std::string out;
        tracer::postscript::append_pdf_number(out, c.value);
        EXPECT_EQ(out, c.text) << c.value;
    }
}

} // namespace
