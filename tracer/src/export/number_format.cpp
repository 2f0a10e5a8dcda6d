// to_chars in fixed notation rounds the exact binary value correctly (ties to
// even), never uses exponent notation and ignores the locale.
#include "tracer/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>

namespace tracer {

namespace {

// The value rounded to `decimals` decimals, as digits, where that needs no
// exact arithmetic: the value times the scale lies below 2^40, where its
// product's error stays under 2^-12, and clearly off a tie (a thousandth or
// more from a half), so the nearest whole number of the product is the one
// of the exact value. A traced SVG writes a few hundred thousand numbers,
// and the exact conversion held its writing some 10 ms. None elsewhere.
std::optional<std::string> format_plainly(double value, int decimals)
{
    static constexpr std::int64_t kScales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    if (decimals < 1 || decimals > 6)
        return std::nullopt;
    const std::int64_t scale = kScales[decimals];
    const double x = value * double(scale);
    if (!(std::fabs(x) < 0x1p40))
        return std::nullopt;
    const double whole = std::floor(x);
    if (std::fabs(x - whole - 0.5) < 1e-3)
        return std::nullopt;
    std::int64_t n = std::int64_t(whole) + (x - whole > 0.5 ? 1 : 0);
    if (n == 0)
        return std::string("0"); // "-0" is written as "0"
    char buffer[32];
    char* at = buffer + sizeof buffer;
    const bool negative = n < 0;
    if (negative)
        n = -n;
    std::int64_t fraction = n % scale, integer = n / scale;
    int digits = decimals;
    // Trailing zeros of the fraction are dropped, and the point with them.
    while (digits > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    for (int k = 0; k < digits; ++k) {
        *--at = char('0' + fraction % 10);
        fraction /= 10;
    }
    if (digits > 0)
        *--at = '.';
    do {
        *--at = char('0' + integer % 10);
        integer /= 10;
    } while (integer > 0);
    if (negative)
        *--at = '-';
    return std::string(at, buffer + sizeof buffer);
}

std::string format_with_decimals(double value, int decimals)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    if (std::optional<std::string> plain = format_plainly(value, decimals))
        return std::move(*plain);

    // The largest double has 309 integer digits; room for sign, point and decimals.
    char buffer[320];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                         std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return "0"; // cannot happen with this buffer size
    std::string text(buffer, end);

    // Fixed notation always writes a point, so integer zeros are never touched.
    const std::size_t last = text.find_last_not_of('0');
    text.erase(last + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (text == "-0")
        text = "0";
    return text;
}

} // namespace

std::string format_number(double value) { return format_with_decimals(value, 2); }

std::string format_fine_number(double value) { return format_with_decimals(value, 6); }

} // namespace tracer
