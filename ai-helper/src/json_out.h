// The exact text of the helper's answer lines: compact JSON with keys in ascending
// byte order, numbers in their shortest round-trip form, and base64 for the logits.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaval::json {

// Already-encoded JSON text of one value.
struct Raw {
    std::string text;
};

Raw string(std::string_view s);
Raw uint(std::uint64_t v);
Raw boolean(bool v);
Raw null();
// A 64-bit float in the shortest form that reads back as the same value: "1.0",
// "0.949999988079071", "1e-7"; null when not finite.
Raw f64(double v);
// A 32-bit float widened to 64 bits, then as f64.
Raw f32(float v);
Raw f32_array(std::span<const float> values);
Raw string_array(const std::vector<std::string>& values);

// An object: keys are written in ascending byte order whatever the insertion order.
class Object {
public:
    Object& set(std::string key, Raw value);
    Raw raw() const;
    std::string text() const { return raw().text; }

private:
    std::map<std::string, std::string> members_;
};

// Standard base64 with "=" padding and no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);
// The little-endian bytes of each float, in order, as base64.
std::string base64_floats(std::span<const float> values);
// The same as a JSON string; base64 needs no escapes, so it is not scanned for them.
Raw base64_floats_string(std::span<const float> values);

} // namespace tessaval::json
