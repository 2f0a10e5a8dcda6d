// String and interval operators: converting values to text, parts of strings and
// arrays, and searching in strings.
#include "operators.h"

#include <charconv>
#include <cstdio>

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;

std::string value_text(PsInterpreter& ps, const PsValue& v)
{
    char buf[64];
    switch (v.kind) {
    case PsKind::integer: {
        // The longest 64-bit integer takes 20 characters, so the buffer can't run out and the
        // error code can be ignored.
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.integer);
        (void)ec;
        return std::string(buf, p);
    }
    case PsKind::real: {
        // %g keeps six significant digits, so 1234567.0 comes out as 1.23457e+06.
        std::snprintf(buf, sizeof buf, "%g", v.real);
        std::string s = buf;
        // A whole real gets ".0" so that its text still reads as a real: 3 becomes "3.0". The
        // second test leaves inf and nan as they are, since they contain letters.
        if (s.find_first_of(".e") == std::string::npos && s.find_first_not_of("-0123456789") == std::string::npos)
            s += ".0";
        return s;
    }
    case PsKind::boolean: return v.boolean ? "true" : "false";
    case PsKind::name: return std::string(ps.arena.name_text(v.handle));
    case PsKind::string: return ps.arena.string(v.handle);
    case PsKind::operator_: return std::string(operator_table()[v.handle].name);
    default: return "--nostringval--";
    }
}

// Writes text into the start of a string operand and pushes that part of it.
O put_text(PsInterpreter& ps, PsValue target, const std::string& text, std::string_view op)
{
    // The text replaces the first bytes and the rest of the target stays as it was. Writing "42"
    // into a 10-byte string returns a 2-byte part of that same string. Text that is too long fails
    // before anything is written.
    PsString& bytes = ps.arena.string(target.handle);
    if (text.size() > bytes.size())
        return O::error(std::string(op) + ": the string is too short");
    bytes.replace(0, text.size(), text);
    ps.push(PsValue::make_string(ps.arena.new_substring(target.handle, 0, text.size())));
    return O::ok();
}

Result<PsValue> pop_string(PsInterpreter& ps, std::string_view op)
{
    const PsValue v = TRY(ps.pop_operand());
    if (v.kind != PsKind::string)
        return fail(std::string(op) + " needs a string, found " + std::string(type_name(v.kind)));
    return v;
}

O op_cvs(PsInterpreter& ps)
{
    // The target string is on top and the value below it. value_text returns its own copy, so the
    // value may be the very string that is written to.
    const PsValue target = PS_TRY(pop_string(ps, "cvs"));
    const PsValue v = PS_TRY(ps.pop_operand());
    return put_text(ps, target, value_text(ps, v), "cvs");
}

O op_cvrs(PsInterpreter& ps)
{
    const PsValue target = PS_TRY(pop_string(ps, "cvrs"));
    const std::int64_t radix = PS_TRY(ps.pop_integer());
    const PsValue v = PS_TRY(ps.pop_operand());
    // These are also the limits of std::to_chars; a base outside them breaks its precondition.
    if (radix < 2 || radix > 36)
        return O::error("cvrs needs a radix from 2 to 36");
    if (!v.is_number())
        return O::error("cvrs needs a number, found " + std::string(type_name(v.kind)));
    // Radix 10 keeps the sign and fraction, because it uses the same text as cvs.
    if (radix == 10)
        return put_text(ps, target, value_text(ps, v), "cvrs");
    // Other radixes show the two's-complement bits of a 32-bit integer.
    const auto bits = static_cast<std::uint32_t>(saturating_integer(v.as_double()));
    // Radix 2 needs the most room, 32 digits, so 40 characters are enough.
    char buf[40];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, bits, static_cast<int>(radix));
    (void)ec;
    std::string text(buf, p);
    // to_chars writes small letters and the result needs capitals: 255 in radix 16 gives FF, and
    // -1 gives FFFFFFFF.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return put_text(ps, target, text, "cvrs");
}

O op_getinterval(PsInterpreter& ps)
{
    const std::int64_t count = PS_TRY(ps.pop_integer());
    const std::int64_t index = PS_TRY(ps.pop_integer());
    const PsValue v = PS_TRY(ps.pop_operand());
    // Negative values are ruled out first. Two non-negative 64-bit integers then can't overflow an
    // unsigned sum, so the comparison with size holds for huge operands too.
    auto in_range = [&](std::size_t size) {
        return index >= 0 && count >= 0 && static_cast<std::uint64_t>(index) + static_cast<std::uint64_t>(count) <= size;
    };
    // These casts mean something only once in_range has passed, so neither i nor n is used before
    // that.
    const auto i = static_cast<std::size_t>(index), n = static_cast<std::size_t>(count);
    if (v.kind == PsKind::string) {
        if (!in_range(ps.arena.string(v.handle).size()))
            return O::error("getinterval out of range");
        // A view: writes through it change the string, and the other way round.
        ps.push(PsValue::make_string(ps.arena.new_substring(v.handle, i, n)));
        return O::ok();
    }
    if (v.kind == PsKind::array) {
        const auto& a = ps.arena.array(v.handle);
        if (!in_range(a.size()))
            return O::error("getinterval out of range");
        // Unlike the string case, the elements are copied into a new array. The executable flag is
        // carried over, so part of a procedure is still a procedure.
        std::vector<PsValue> part(a.begin() + static_cast<std::ptrdiff_t>(i),
                                  a.begin() + static_cast<std::ptrdiff_t>(i + n));
        ps.push(PsValue::make_array(ps.arena.new_array(std::move(part)), v.executable));
        return O::ok();
    }
    return O::error("getinterval needs a string or an array, found " + std::string(type_name(v.kind)));
}

O op_putinterval(PsInterpreter& ps)
{
    const PsValue source = PS_TRY(ps.pop_operand());
    const std::int64_t index = PS_TRY(ps.pop_integer());
    const PsValue target = PS_TRY(ps.pop_operand());
    if (target.kind == PsKind::string && source.kind == PsKind::string) {
        // A copy first: the two may share storage and overlap.
        const std::string part = ps.arena.string(source.handle);
        PsString& s = ps.arena.string(target.handle);
        // The range is checked before writing, so a failure leaves the target unchanged. Replacing
        // as many bytes as are written keeps its length the same.
        if (index < 0 || static_cast<std::uint64_t>(index) + part.size() > s.size())
            return O::error("putinterval out of range");
        s.replace(static_cast<std::size_t>(index), part.size(), part);
        return O::ok();
    }
    if (target.kind == PsKind::array && source.kind == PsKind::array) {
        // Copied for the same reason as the string above: source and target may be the same array.
        const std::vector<PsValue> part = ps.arena.array(source.handle);
        auto& a = ps.arena.array(target.handle);
        if (index < 0 || static_cast<std::uint64_t>(index) + part.size() > a.size())
            return O::error("putinterval out of range");
        std::copy(part.begin(), part.end(), a.begin() + static_cast<std::ptrdiff_t>(index));
        return O::ok();
    }
    return O::error("putinterval needs two strings or two arrays");
}

O search_in(PsInterpreter& ps, bool anchored)
{
    // The sought string is on top and the searched one below it.
    const PsValue seek = PS_TRY(pop_string(ps, anchored ? "anchorsearch" : "search"));
    const PsValue text = PS_TRY(pop_string(ps, anchored ? "anchorsearch" : "search"));
    const std::string_view s = ps.arena.string(text.handle);
    const std::string_view k = ps.arena.string(seek.handle);
    // An empty sought string matches at 0 in both modes. An anchored search can succeed only at 0.
    const std::size_t at = anchored ? (s.starts_with(k) ? 0 : std::string::npos) : s.find(k);
    if (at == std::string::npos) {
        ps.push(text);
        ps.push(PsValue::make_boolean(false));
        return O::ok();
    }
    // The three parts are views of the searched string.
    const std::size_t after = at + k.size(), size = s.size();
    // Pushed as rest, match, part before: searching (abcdef) for (cd) finds at = 2 and after = 4,
    // giving (ef), (cd), (ab), true. From here on only the lengths stored in s and k are used, not
    // their bytes, so the arena may grow.
    ps.push(PsValue::make_string(ps.arena.new_substring(text.handle, after, size - after)));
    ps.push(PsValue::make_string(ps.arena.new_substring(text.handle, at, k.size())));
    // An anchored match begins at 0, so the part before it would be empty and is left out.
    if (!anchored)
        ps.push(PsValue::make_string(ps.arena.new_substring(text.handle, 0, at)));
    ps.push(PsValue::make_boolean(true));
    return O::ok();
}

// string token: the rest of the string after the object (and one white-space
// byte after it), the object, true; false alone when only white space is left.
// Printer-oriented prologs read numbers from the lines of data this way.
O op_token(PsInterpreter& ps)
{
    const PsValue text = PS_TRY(pop_string(ps, "token"));
    // A copy: reading a string object grows the arena.
    const std::string s = ps.arena.string(text.handle);
    std::size_t at = 0;
    PsScanned object;
    // scan_object moves `at` past what it has read. The outcome has two levels: a failed result is
    // a syntax error, while a false value means no object was left.
    auto found = ps.scan_object(s, at, object);
    if (!found)
        return O::error(std::move(found).error().message);
    if (!*found) {
        ps.push(PsValue::make_boolean(false));
        return O::ok();
    }
    // Only one white-space byte is dropped: (12 34) leaves (34), but with two spaces between the
    // numbers one of them stays in the rest.
    if (at < s.size() && kPsCharClass[static_cast<unsigned char>(s[at])] == kPsSpace)
        ++at;
    // The rest is a part of the original string, not of the local copy s, which is gone after the
    // return.
    ps.push(PsValue::make_string(ps.arena.new_substring(text.handle, at, s.size() - at)));
    ps.push(object.value);
    ps.push(PsValue::make_boolean(true));
    return O::ok();
}

O op_search(PsInterpreter& ps) { return search_in(ps, false); }
O op_anchorsearch(PsInterpreter& ps) { return search_in(ps, true); }

} // namespace

void add_string_operators(std::vector<PsOperator>& t)
{
    // The operators become known by name here, and an operator value later refers to its entry by
    // index in the finished table.
    t.insert(t.end(), {
        {"cvs", op_cvs}, {"cvrs", op_cvrs}, {"getinterval", op_getinterval}, {"token", op_token},
        {"putinterval", op_putinterval}, {"search", op_search}, {"anchorsearch", op_anchorsearch},
    });
}

} // namespace tracer::postscript
