// Stack, arithmetic, bitwise, logical and relational operators, and constants.
#include "operators.h"

#include <cmath>
#include <limits>
#include <utility>

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;
// The one integer whose negation doesn't fit in 64 bits; idiv, neg and abs treat it apart.
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

O op_exch(PsInterpreter& ps)
{
    // The usual case swaps in place without popping or pushing. With fewer than two operands
    // control falls through to the pops, which report the error.
    if (const std::size_t n = ps.operands.size(); n >= 2) [[likely]] {
        std::swap(ps.operands[n - 1], ps.operands[n - 2]);
        return O::ok();
    }
    const PsValue b = PS_TRY(ps.pop_operand());
    const PsValue a = PS_TRY(ps.pop_operand());
    ps.push(b);
    ps.push(a);
    return O::ok();
}

O op_dup(PsInterpreter& ps)
{
    if (ps.operands.empty())
        return O::error("stack underflow");
    // Only the PsValue is duplicated. A string or array is held by handle, so both copies refer to
    // the same storage.
    ps.push(ps.operands.back());
    return O::ok();
}

O op_index(PsInterpreter& ps)
{
    const std::int64_t n = PS_TRY(ps.pop_integer());
    // The size is compared after n has been popped, so n counts from the operand below it: 0 gives
    // the top one, and with a b c on the stack 2 gives a. The negative test must come first,
    // before the cast to unsigned.
    if (n < 0 || static_cast<std::uint64_t>(n) >= ps.operands.size())
        return O::error("index out of range");
    ps.push(ps.operands[ps.operands.size() - 1 - static_cast<std::size_t>(n)]);
    return O::ok();
}

O op_roll(PsInterpreter& ps)
{
    const std::int64_t j = PS_TRY(ps.pop_integer());
    const std::int64_t n = PS_TRY(ps.pop_integer());
    // n may equal the stack size, which rolls the whole stack.
    if (n < 0 || static_cast<std::uint64_t>(n) > ps.operands.size())
        return O::error("roll out of range");
    // Must return before the remainder below, which would divide by zero.
    if (n == 0)
        return O::ok();
    // Reduces j to 0..n-1. The C++ remainder keeps the sign of j, so for n = 3 and j = -1 it is
    // -1, and adding 3 gives 2.
    std::int64_t k = j % n;
    if (k < 0)
        k += n;
    auto first = ps.operands.end() - n;
    // The top k operands move below the other n - k. For a b c with n = 3 and k = 1 the result is
    // c a b; with k = 0 nothing moves.
    std::rotate(first, ps.operands.end() - k, ps.operands.end());
    return O::ok();
}

O op_clear(PsInterpreter& ps)
{
    ps.operands.clear();
    return O::ok();
}

O op_count(PsInterpreter& ps)
{
    // The size is read before the push, so the count doesn't include itself.
    ps.push(PsValue::make_integer(static_cast<std::int64_t>(ps.operands.size())));
    return O::ok();
}

O op_mark(PsInterpreter& ps)
{
    ps.push(PsValue::make_mark());
    return O::ok();
}

O op_end_array(PsInterpreter& ps)
{
    std::vector<PsValue> values = PS_TRY(ps.collect_to_mark());
    // The array is literal (not executable), so it is treated as data.
    ps.push(PsValue::make_array(ps.arena.new_array(std::move(values)), false));
    return O::ok();
}

O op_end_dict(PsInterpreter& ps)
{
    const std::vector<PsValue> values = PS_TRY(ps.collect_to_mark());
    // Keys and values must pair up, which the loop below relies on when it reads values[i + 1].
    if (values.size() % 2 != 0)
        return O::error("odd number of dictionary items");
    PsDictionary entries;
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const auto key = ps.dictionary_key(values[i]);
        if (!key)
            return O::error("bad dictionary key");
        // When a key occurs twice, the later value wins.
        entries.insert_or_assign(*key, values[i + 1]);
    }
    ps.push(PsValue::make_dictionary(ps.arena.new_dictionary(std::move(entries))));
    return O::ok();
}

O op_cleartomark(PsInterpreter& ps)
{
    (void)PS_TRY(ps.collect_to_mark());
    return O::ok();
}

O op_counttomark(PsInterpreter& ps)
{
    // Scans down from the top to the nearest mark and removes nothing. For mark 7 8 the size is 3
    // and the mark is at 0, so 3 - 0 - 1 = 2 is pushed.
    for (std::size_t i = ps.operands.size(); i-- > 0;) {
        if (ps.operands[i].kind == PsKind::mark) {
            ps.push(PsValue::make_integer(static_cast<std::int64_t>(ps.operands.size() - i - 1)));
            return O::ok();
        }
    }
    return O::error("no mark");
}

// add, sub, mul: exact integers while they fit, doubles otherwise.
template <typename IntOp, typename RealOp>
O arithmetic(PsInterpreter& ps, IntOp int_op, RealOp real_op)
{
    // The second operand is on top, so b comes off first; sub depends on this order.
    const PsValue b = PS_TRY(ps.pop_operand());
    const PsValue a = PS_TRY(ps.pop_operand());
    if (!a.is_number() || !b.is_number())
        return O::error("expected a number");
    if (a.kind == PsKind::integer && b.kind == PsKind::integer) {
        std::int64_t r = 0;
        // int_op returns true on overflow, as the __builtin_*_overflow functions do, and r is used
        // only when it returns false. On overflow control falls through to the real calculation,
        // so adding 1 to the largest integer gives a real near 9.22e18 and doesn't wrap.
        if (!int_op(a.integer, b.integer, &r)) {
            ps.push(PsValue::make_integer(r));
            return O::ok();
        }
    }
    // Also reached when either operand is real: 1 and 2.5 add up to the real 3.5.
    ps.push(PsValue::make_real(real_op(a.as_double(), b.as_double())));
    return O::ok();
}

O op_add(PsInterpreter& ps)
{
    return arithmetic(
        ps, [](std::int64_t x, std::int64_t y, std::int64_t* r) { return __builtin_add_overflow(x, y, r); },
        [](double x, double y) { return x + y; });
}

O op_sub(PsInterpreter& ps)
{
    return arithmetic(
        ps, [](std::int64_t x, std::int64_t y, std::int64_t* r) { return __builtin_sub_overflow(x, y, r); },
        [](double x, double y) { return x - y; });
}

O op_mul(PsInterpreter& ps)
{
    return arithmetic(
        ps, [](std::int64_t x, std::int64_t y, std::int64_t* r) { return __builtin_mul_overflow(x, y, r); },
        [](double x, double y) { return x * y; });
}

O op_div(PsInterpreter& ps)
{
    // The result is a real even for two integers: 6 3 div gives 2.0. Use idiv for an integer
    // quotient.
    const double b = PS_TRY(ps.pop_number());
    const double a = PS_TRY(ps.pop_number());
    if (b == 0.0)
        return O::error("division by zero");
    ps.push(PsValue::make_real(a / b));
    return O::ok();
}

O op_idiv(PsInterpreter& ps)
{
    const std::int64_t b = PS_TRY(ps.pop_integer());
    const std::int64_t a = PS_TRY(ps.pop_integer());
    // Zero must be refused before the division, which is undefined in C++ for integers.
    if (b == 0)
        return O::error("division by zero");
    // The one quotient that does not fit: like an overflowing sum, it becomes a real.
    if (a == kMinInt && b == -1)
        ps.push(PsValue::make_real(9223372036854775808.0));
    else
        ps.push(PsValue::make_integer(a / b));
    return O::ok();
}

O op_mod(PsInterpreter& ps)
{
    const std::int64_t b = PS_TRY(ps.pop_integer());
    const std::int64_t a = PS_TRY(ps.pop_integer());
    if (b == 0)
        return O::error("division by zero");
    // The result takes the sign of the dividend: -5 3 mod gives -2. A divisor of -1 gives 0
    // directly, because computing kMinInt % -1 overflows in C++.
    ps.push(PsValue::make_integer(b == -1 ? 0 : a % b));
    return O::ok();
}

O op_neg(PsInterpreter& ps)
{
    const PsValue a = PS_TRY(ps.pop_operand());
    // Integers stay integers except for kMinInt, whose negation becomes the real 2^63.
    if (a.kind == PsKind::integer)
        ps.push(a.integer == kMinInt ? PsValue::make_real(9223372036854775808.0)
                                     : PsValue::make_integer(-a.integer));
    else if (a.kind == PsKind::real)
        ps.push(PsValue::make_real(-a.real));
    else
        return O::error("neg needs a number");
    return O::ok();
}

O op_abs(PsInterpreter& ps)
{
    const PsValue a = PS_TRY(ps.pop_operand());
    // Has the same exception as neg: the magnitude of kMinInt fits only in a real.
    if (a.kind == PsKind::integer)
        ps.push(a.integer == kMinInt ? PsValue::make_real(9223372036854775808.0)
                                     : PsValue::make_integer(a.integer < 0 ? -a.integer : a.integer));
    else if (a.kind == PsKind::real)
        ps.push(PsValue::make_real(std::fabs(a.real)));
    else
        return O::error("abs needs a number");
    return O::ok();
}

template <typename F>
O rounding(PsInterpreter& ps, F f)
{
    // The kind is preserved: an integer passes unchanged, and a real stays real, so 3.7 floor
    // gives 3.0. cvi is the operator that yields an integer.
    const PsValue a = PS_TRY(ps.pop_operand());
    if (a.kind == PsKind::integer)
        ps.push(a);
    else if (a.kind == PsKind::real)
        ps.push(PsValue::make_real(f(a.real)));
    else
        return O::error("expected a number");
    return O::ok();
}

// Halves go up, towards positive infinity: 2.5 gives 3 and -2.5 gives -2. std::round would give -3
// for the latter.
O op_round(PsInterpreter& ps) { return rounding(ps, [](double x) { return std::floor(x + 0.5); }); }
O op_floor(PsInterpreter& ps) { return rounding(ps, [](double x) { return std::floor(x); }); }
O op_ceiling(PsInterpreter& ps) { return rounding(ps, [](double x) { return std::ceil(x); }); }
O op_truncate(PsInterpreter& ps) { return rounding(ps, [](double x) { return std::trunc(x); }); }

template <typename F>
O real_function(PsInterpreter& ps, F f)
{
    // Accepts an integer or a real and always pushes a real. That is why cvr can pass the identity
    // function: 3 becomes 3.0.
    const double a = PS_TRY(ps.pop_number());
    ps.push(PsValue::make_real(f(a)));
    return O::ok();
}

// Pi / 180. The operators sin and cos take degrees, while the C++ functions take radians.
constexpr double kRadiansPerDegree = 0.017453292519943295;

O op_sqrt(PsInterpreter& ps)
{
    // The test x > 0 is false for NaN as well as for negative numbers, so both give 0.
    return real_function(ps, [](double x) { return x > 0 ? std::sqrt(x) : 0.0; });
}
O op_sin(PsInterpreter& ps) { return real_function(ps, [](double x) { return std::sin(x * kRadiansPerDegree); }); }
O op_cos(PsInterpreter& ps) { return real_function(ps, [](double x) { return std::cos(x * kRadiansPerDegree); }); }
O op_cvr(PsInterpreter& ps) { return real_function(ps, [](double x) { return x; }); }
// Out of their domain the logarithms give 0, as sqrt does, rather than a NaN that
// would spread into the page.
O op_ln(PsInterpreter& ps) { return real_function(ps, [](double x) { return x > 0 ? std::log(x) : 0.0; }); }
O op_log(PsInterpreter& ps) { return real_function(ps, [](double x) { return x > 0 ? std::log10(x) : 0.0; }); }

O op_exp(PsInterpreter& ps)
{
    // The exponent is on top: 2 3 exp gives 8.
    const double e = PS_TRY(ps.pop_number());
    const double base = PS_TRY(ps.pop_number());
    const double r = std::pow(base, e);
    // Infinite and NaN results become 0, for example 0 to the power -1, or -1 to the power 0.5.
    ps.push(PsValue::make_real(std::isfinite(r) ? r : 0.0));
    return O::ok();
}

O op_bitshift(PsInterpreter& ps)
{
    const std::int64_t shift = PS_TRY(ps.pop_integer());
    const std::int64_t v = PS_TRY(ps.pop_integer());
    // Works on unsigned bits, so a right shift fills with zeros instead of copying the sign: -1
    // shifted by -1 gives the largest positive integer.
    const auto bits = static_cast<std::uint64_t>(v);
    std::uint64_t r = 0;
    // A shift by 64 or more is undefined in C++, so such shifts, in either direction, skip both
    // branches and leave r at 0. Otherwise 1 3 bitshift gives 8, and 8 -2 bitshift gives 2.
    if (shift >= 0 && shift < 64)
        r = bits << shift;
    else if (shift < 0 && shift > -64)
        r = bits >> (-shift);
    ps.push(PsValue::make_integer(static_cast<std::int64_t>(r)));
    return O::ok();
}

O op_atan(PsInterpreter& ps)
{
    const double den = PS_TRY(ps.pop_number());
    const double num = PS_TRY(ps.pop_number());
    // atan2 picks the quadrant from both signs and works when den is 0. Its negative half is moved
    // up by 360: num = -1 and den = 0 give -90, pushed as 270.
    double angle = std::fmod(std::atan2(num, den) * 57.29577951308232, 360.0);
    if (angle < 0)
        angle += 360.0;
    ps.push(PsValue::make_real(angle));
    return O::ok();
}

O op_cvi(PsInterpreter& ps)
{
    const double a = PS_TRY(ps.pop_number());
    // Cuts towards zero, so -3.9 gives -3. A plain cast of a double outside the integer range
    // would be undefined, hence saturating_integer.
    ps.push(PsValue::make_integer(saturating_integer(std::trunc(a))));
    return O::ok();
}

template <typename F>
O logical(PsInterpreter& ps, F f)
{
    // Both operands must be of the same kind. f is a generic lambda, so one operator serves
    // booleans as logic and integers bit by bit: 6 3 and gives 2.
    const PsValue b = PS_TRY(ps.pop_operand());
    const PsValue a = PS_TRY(ps.pop_operand());
    if (a.kind == PsKind::boolean && b.kind == PsKind::boolean)
        ps.push(PsValue::make_boolean(f(a.boolean, b.boolean)));
    else if (a.kind == PsKind::integer && b.kind == PsKind::integer)
        ps.push(PsValue::make_integer(f(a.integer, b.integer)));
    else
        return O::error("expected booleans");
    return O::ok();
}

O op_and(PsInterpreter& ps) { return logical(ps, [](auto x, auto y) { return x & y; }); }
O op_or(PsInterpreter& ps) { return logical(ps, [](auto x, auto y) { return x | y; }); }
O op_xor(PsInterpreter& ps) { return logical(ps, [](auto x, auto y) { return x ^ y; }); }

O op_not(PsInterpreter& ps)
{
    const PsValue a = PS_TRY(ps.pop_operand());
    if (a.kind == PsKind::boolean)
        ps.push(PsValue::make_boolean(!a.boolean));
    else if (a.kind == PsKind::integer)
        ps.push(PsValue::make_integer(~a.integer));
    else
        return O::error("not needs a boolean");
    return O::ok();
}

// Accepts operands of any kind and leaves the comparison to values_equal, so eq and ne are exact
// opposites.
O equality(PsInterpreter& ps, bool want_equal)
{
    const PsValue b = PS_TRY(ps.pop_operand());
    const PsValue a = PS_TRY(ps.pop_operand());
    ps.push(PsValue::make_boolean(ps.values_equal(a, b) == want_equal));
    return O::ok();
}

O op_eq(PsInterpreter& ps) { return equality(ps, true); }
O op_ne(PsInterpreter& ps) { return equality(ps, false); }

O op_gt(PsInterpreter& ps) { const int r = PS_TRY(ps.compare_values()); ps.push(PsValue::make_boolean(r == 1)); return O::ok(); }
// The test is "not less", so every result other than -1 counts; le mirrors this with "not
// greater".
O op_ge(PsInterpreter& ps) { const int r = PS_TRY(ps.compare_values()); ps.push(PsValue::make_boolean(r != -1)); return O::ok(); }
O op_lt(PsInterpreter& ps) { const int r = PS_TRY(ps.compare_values()); ps.push(PsValue::make_boolean(r == -1)); return O::ok(); }
O op_le(PsInterpreter& ps) { const int r = PS_TRY(ps.compare_values()); ps.push(PsValue::make_boolean(r != 1)); return O::ok(); }

O op_true(PsInterpreter& ps) { ps.push(PsValue::make_boolean(true)); return O::ok(); }
O op_false(PsInterpreter& ps) { ps.push(PsValue::make_boolean(false)); return O::ok(); }
O op_null(PsInterpreter& ps) { ps.push(PsValue::make_null()); return O::ok(); }
// Access is never restricted here.
O op_access_check(PsInterpreter& ps)
{
    (void)PS_TRY(ps.pop_operand());
    return op_true(ps);
}
// Composite values all live in local memory here; simple values count as global.
O op_gcheck(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    switch (v.kind) {
    case PsKind::string:
    case PsKind::array:
    case PsKind::dictionary:
    case PsKind::font:
    case PsKind::file:
    case PsKind::pattern: return op_false(ps);
    default: return op_true(ps);
    }
}

} // namespace

// Lies outside the unnamed namespace because op_path_rez in ops_procset.cpp calls it as well.
OperatorOutcome op_pop(PsInterpreter& ps)
{
    (void)PS_TRY(ps.pop_operand());
    return O::ok();
}

void add_stack_operators(std::vector<PsOperator>& t)
{
    // Several names may share a routine: "[", "<<" and "mark" push the same mark, so "]" and ">>"
    // can each close a group opened by any of them.
    t.insert(t.end(), {
        {"pop", op_pop}, {"exch", op_exch}, {"dup", op_dup}, {"index", op_index}, {"roll", op_roll},
        {"clear", op_clear}, {"count", op_count}, {"mark", op_mark}, {"[", op_mark}, {"<<", op_mark},
        {"]", op_end_array}, {">>", op_end_dict}, {"cleartomark", op_cleartomark},
        {"counttomark", op_counttomark},
        {"add", op_add}, {"sub", op_sub}, {"mul", op_mul}, {"div", op_div}, {"idiv", op_idiv},
        {"mod", op_mod}, {"neg", op_neg}, {"abs", op_abs}, {"round", op_round}, {"floor", op_floor},
        {"ceiling", op_ceiling}, {"truncate", op_truncate}, {"sqrt", op_sqrt}, {"sin", op_sin},
        {"cos", op_cos}, {"atan", op_atan}, {"cvi", op_cvi}, {"cvr", op_cvr},
        {"ln", op_ln}, {"log", op_log}, {"exp", op_exp}, {"bitshift", op_bitshift},
        {"and", op_and}, {"or", op_or}, {"xor", op_xor}, {"not", op_not}, {"eq", op_eq}, {"ne", op_ne},
        {"gt", op_gt}, {"ge", op_ge}, {"lt", op_lt}, {"le", op_le},
        {"true", op_true}, {"level3", op_true}, {"false", op_false}, {"currentglobal", op_false},
        {"currentpacking", op_false}, {"null", op_null}, {"gcheck", op_gcheck},
        {"wcheck", op_access_check}, {"rcheck", op_access_check},
    });
}

} // namespace tracer::postscript
