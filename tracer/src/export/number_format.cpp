// to_chars in fixed notation rounds the exact binary value correctly (ties to
// even), never uses exponent notation and ignores the locale.
#include "tracer/number_format.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tracer {

namespace {

std::string format_with_decimals(double value, int decimals)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";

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
