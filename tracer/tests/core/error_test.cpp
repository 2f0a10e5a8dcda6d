/*
 * Chains small fallible functions through TRY, from one character to a digit sum to its half, and
 * checks that either the value or the first failure's message reaches the outermost caller.
 */
#include "tracer/error.h"

#include <gtest/gtest.h>

namespace {

using tracer::Error;
using tracer::Result;

Result<int> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return tracer::fail("the character is not a digit");
    return c - '0';
}

Result<int> sum_digits(std::string_view text)
{
    int total = 0;
    // A failing digit returns from here at once and the partial total is dropped: "12x4" stops at
    // the x.
    for (char c : text)
        total += TRY(parse_digit(c));
    return total;
}

Result<void> check_even(int n)
{
    if (n % 2 != 0)
        return tracer::fail("the number is odd");
    return {};
}

Result<int> halve_sum(std::string_view text)
{
    const int total = TRY(sum_digits(text));
    // For "1234" the total is 10, which passes and halves to 5; "1" leaves here, so the division
    // below never truncates.
    TRY(check_even(total));
    return total / 2;
}

TEST(ErrorConvention, TryPropagatesTheFirstErrorAndYieldsValues)
{
    EXPECT_EQ(halve_sum("1234"), 5);
    ASSERT_FALSE(halve_sum("12x4").has_value());
    EXPECT_EQ(halve_sum("12x4").error().message, "the character is not a digit");
    EXPECT_EQ(halve_sum("1").error().message, "the number is odd");
}

TEST(ErrorConvention, WrappingAddsContextAroundTheSentence)
{
    const Error e("the file ends early");
    EXPECT_EQ(e.wrapped("this EPS uses something Kestraline can't read yet (", ")").message,
              "this EPS uses something Kestraline can't read yet (the file ends early)");
    EXPECT_EQ(e.wrapped("Import failed: ").message, "Import failed: the file ends early");
}

} // namespace
