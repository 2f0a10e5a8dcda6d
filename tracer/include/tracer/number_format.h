// Short, exact-looking decimals for vector output: fixed point with at most 2
// (format_number) or 6 (format_fine_number) decimals, rounded from the exact binary
// value with ties to even, trailing zeros and point removed, "-0" written as "0".
// Locale-independent: never printf.
#pragma once

#include <string>

namespace tracer {

// Coordinates, sizes and line widths.
std::string format_number(double value);

// Matrices, colour components and gradient values.
std::string format_fine_number(double value);

} // namespace tracer
