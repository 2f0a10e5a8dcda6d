/*
 * Builds the JSON text of the lines the helper writes. Each value function returns a Raw, text
 * that is already JSON; Object::set files it under a key and Object::raw joins the members without
 * looking inside. That is why a nested object goes in through raw(), and why plain text must pass
 * through string() first. Floats all go through f64, except the large arrays, which travel as
 * base64.
 */
#include "json_out.h"

#include "tracer/json_string.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tessaval::json {

Raw string(std::string_view s) { return {tracer::json_string(s)}; }

Raw uint(std::uint64_t v) { return {std::to_string(v)}; }
Raw boolean(bool v) { return {v ? "true" : "false"}; }
Raw null() { return {"null"}; }

Raw f64(double v)
{
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(v))
        return null();
    // Zero compares equal to negative zero, so the sign has to be read from its bit.
    if (v == 0)
        return {std::signbit(v) ? "-0.0" : "0.0"};
    // The shortest round-trip digits and their exponent, laid out as a decimal or
    // with an exponent the way the readers of these lines expect.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out += '-';
        pos = 1;
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    int exp10 = 0;
    // from_chars does not accept a leading plus, which to_chars writes in "e+03"; a minus it reads
    // itself.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int point = exp10 + 1; // digits d1..dn stand for 0.d1..dn x 10^point
    const int k = point - length; // value = digits x 10^k
    // 1500 arrives as 1.5e+03: digits "15", point 4, k 2, written as "1500.0".
    if (k >= 0 && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        // The point falls among the digits: "125" with point 2 becomes "12.5".
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // 0.05 has digits "5" and point -1, so one zero goes in between. The smallest power of ten
        // written this way is 0.00001.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // The exponent gets neither a plus nor padding: 1e16 has point 17 and becomes "1e16", and
        // 0.000001 becomes "1e-6".
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return {std::move(out)};
}

// Widening is exact, but the shortest digits are then those of the double: 0.1f is written as
// 0.10000000149011612.
Raw f32(float v) { return f64(static_cast<double>(v)); }

Raw f32_array(std::span<const float> values)
{
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        out += f32(values[i]).text;
    }
    out += ']';
    return {std::move(out)};
}

Raw string_array(const std::vector<std::string>& values)
{
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        out += string(values[i]).text;
    }
    out += ']';
    return {std::move(out)};
}

Object& Object::set(std::string key, Raw value)
{
    // Setting a key again replaces its value.
    members_[std::move(key)] = std::move(value.text);
    return *this;
}

Raw Object::raw() const
{
    std::size_t size = 2;
    // Four more for two quotes, a colon and a comma. Escapes in a key can need more; the string
    // then simply grows.
    for (const auto& [key, value] : members_)
        size += key.size() + value.size() + 4;
    std::string out;
    out.reserve(size);
    out += '{';
    bool first = true;
    for (const auto& [key, value] : members_) {
        if (!first)
            out += ',';
        first = false;
        out += string(key).text;
        out += ':';
        out += value;
    }
    out += '}';
    return {std::move(out)};
}

std::string base64(std::span<const std::uint8_t> bytes)
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Filling with '=' puts the padding in place beforehand: 4 bytes make 8 characters, and the
    // tail code below overwrites all but the last two.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    std::size_t i = 0;
    std::size_t o = 0;
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                                bytes[i + 2];
        out[o] = alphabet[(n >> 18) & 63];
        out[o + 1] = alphabet[(n >> 12) & 63];
        out[o + 2] = alphabet[(n >> 6) & 63];
        out[o + 3] = alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2)
            n |= std::uint32_t{bytes[i + 1]} << 8;
        out[o] = alphabet[(n >> 18) & 63];
        out[o + 1] = alphabet[(n >> 12) & 63];
        if (rest == 2)
            out[o + 2] = alphabet[(n >> 6) & 63];
    }
    return out;
}

std::string base64_floats(std::span<const float> values)
{
    std::vector<std::uint8_t> bytes(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Shifting puts the low byte first on any machine: 1.0f is 0x3F800000 and gives 00 00 80
        // 3F.
        const auto bits = std::bit_cast<std::uint32_t>(values[i]);
        bytes[i * 4] = static_cast<std::uint8_t>(bits);
        bytes[i * 4 + 1] = static_cast<std::uint8_t>(bits >> 8);
        bytes[i * 4 + 2] = static_cast<std::uint8_t>(bits >> 16);
        bytes[i * 4 + 3] = static_cast<std::uint8_t>(bits >> 24);
    }
    return base64(bytes);
}

Raw base64_floats_string(std::span<const float> values)
{
    std::string text;
    const std::string b64 = base64_floats(values);
    text.reserve(b64.size() + 2);
    // The base64 alphabet has no quote, backslash or control character, so bare quotes suffice and
    // the long text skips the escaping pass.
    text += '"';
    text += b64;
    text += '"';
    return {std::move(text)};
}

} // namespace tessaval::json
