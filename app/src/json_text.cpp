#include "app/json_text.h"

#include "tracer/json_string.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kl::json {

namespace {

constexpr int max_depth = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<Value, std::string> document()
    {
        skip_space();
        auto value = parse_value(0);
        if (!value)
            return value;
        skip_space();
        if (pos_ != text_.size())
            return error("text after the value");
        return value;
    }

private:
    std::unexpected<std::string> error(std::string what) const
    {
        return std::unexpected(what + " at byte " + std::to_string(pos_));
    }

    void skip_space()
    {
        while (pos_ < text_.size() && is_space(text_[pos_]))
            ++pos_;
    }

    bool take(std::string_view word)
    {
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    std::expected<Value, std::string> parse_value(int depth)
    {
        if (depth > max_depth)
            return error("nesting too deep");
        if (pos_ >= text_.size())
            return error("missing value");
        Value value;
        const char c = text_[pos_];
        if (c == '{')
            return parse_object(depth);
        if (c == '[')
            return parse_array(depth);
        if (c == '"') {
            value.kind = Value::Kind::string;
            auto text = parse_string();
            if (!text)
                return std::unexpected(text.error());
            value.text = std::move(*text);
            return value;
        }
        if (take("true")) {
            value.kind = Value::Kind::boolean;
            value.boolean = true;
            return value;
        }
        if (take("false")) {
            value.kind = Value::Kind::boolean;
            return value;
        }
        if (take("null"))
            return value;
        if (c == '-' || (c >= '0' && c <= '9'))
            return parse_number();
        return error("unexpected character");
    }

    std::expected<Value, std::string> parse_number()
    {
        const std::size_t start = pos_;
        const auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                ++pos_;
            return pos_ - from;
        };
        if (text_[pos_] == '-')
            ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '0') {
            ++pos_;
        } else if (digits() == 0) {
            return error("bad number");
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (digits() == 0)
                return error("bad number");
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                ++pos_;
            if (digits() == 0)
                return error("bad number");
        }
        Value value;
        value.kind = Value::Kind::number;
        value.text = std::string(text_.substr(start, pos_ - start));
        return value;
    }

    std::expected<unsigned, std::string> hex4()
    {
        if (pos_ + 4 > text_.size())
            return error("short escape");
        unsigned code = 0;
        const auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
        if (ec != std::errc() || end != text_.data() + pos_ + 4)
            return error("bad escape");
        pos_ += 4;
        return code;
    }

    static void append_utf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    std::expected<std::string, std::string> parse_string()
    {
        ++pos_; // opening quote
        std::string out;
        while (true) {
            if (pos_ >= text_.size())
                return error("unterminated string");
            const char c = text_[pos_++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                return error("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return error("unterminated string");
            const char e = text_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto code = hex4();
                if (!code)
                    return std::unexpected(code.error());
                if (*code >= 0xDC00 && *code <= 0xDFFF)
                    return error("lone low surrogate");
                if (*code >= 0xD800 && *code <= 0xDBFF) {
                    if (!take("\\u"))
                        return error("lone high surrogate");
                    auto low = hex4();
                    if (!low)
                        return std::unexpected(low.error());
                    if (*low < 0xDC00 || *low > 0xDFFF)
                        return error("lone high surrogate");
                    *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                }
                append_utf8(out, *code);
                break;
            }
            default:
                return error("bad escape");
            }
        }
    }

    std::expected<Value, std::string> parse_array(int depth)
    {
        ++pos_;
        Value value;
        value.kind = Value::Kind::array;
        skip_space();
        if (take("]"))
            return value;
        while (true) {
            skip_space();
            auto item = parse_value(depth + 1);
            if (!item)
                return item;
            value.items.push_back(std::move(*item));
            skip_space();
            if (take("]"))
                return value;
            if (!take(","))
                return error("expected , or ]");
        }
    }

    std::expected<Value, std::string> parse_object(int depth)
    {
        ++pos_;
        Value value;
        value.kind = Value::Kind::object;
        skip_space();
        if (take("}"))
            return value;
        while (true) {
            skip_space();
            if (pos_ >= text_.size() || text_[pos_] != '"')
                return error("expected a key");
            auto key = parse_string();
            if (!key)
                return std::unexpected(key.error());
            skip_space();
            if (!take(":"))
                return error("expected :");
            skip_space();
            auto item = parse_value(depth + 1);
            if (!item)
                return item;
            value.members.push_back({std::move(*key), std::move(*item)});
            skip_space();
            if (take("}"))
                return value;
            if (!take(","))
                return error("expected , or }");
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

template <class T>
std::optional<T> integer_of(const Value& value)
{
    if (value.kind != Value::Kind::number || !value.is_integer_spelling())
        return std::nullopt;
    const char* first = value.text.data();
    const char* last = first + value.text.size();
    if constexpr (std::is_unsigned_v<T>) {
        if (*first == '-') {
            // "-0" is zero; any other negative value is out of range.
            if (value.text.find_first_not_of('0', 1) != std::string::npos)
                return std::nullopt;
            return T(0);
        }
    }
    T result{};
    const auto [end, ec] = std::from_chars(first, last, result);
    if (ec != std::errc() || end != last)
        return std::nullopt;
    return result;
}

template <class T>
std::optional<T> floating_of(const Value& value)
{
    if (value.kind != Value::Kind::number)
        return std::nullopt;
    const char* first = value.text.data();
    const char* last = first + value.text.size();
    T result{};
    const auto [end, ec] = std::from_chars(first, last, result);
    if (ec != std::errc() || end != last || !std::isfinite(result))
        return std::nullopt;
    return result;
}

template <class T>
std::string shortest(T value)
{
    if (!std::isfinite(value))
        return "null";
    char buffer[64];
    const T magnitude = std::fabs(value);
    if (magnitude != 0 && (magnitude >= T(1e16) || magnitude < T(1e-5))) {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
        std::string text(buffer, end); // "1.5e-07", "1e+16"
        const auto e = text.find('e');
        std::string mantissa = text.substr(0, e);
        std::string exponent = text.substr(e + 1);
        const bool negative = exponent.front() == '-';
        exponent.erase(0, 1);
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        return mantissa + "e" + (negative ? "-" : "") + exponent;
    }
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

bool Value::is_integer_spelling() const
{
    return kind == Kind::number && text.find_first_of(".eE") == std::string::npos;
}

std::expected<Value, std::string> parse(std::string_view text) { return Parser(text).document(); }

std::optional<std::int32_t> to_int32(const Value& value) { return integer_of<std::int32_t>(value); }
std::optional<std::uint32_t> to_uint32(const Value& value) { return integer_of<std::uint32_t>(value); }
std::optional<std::uint64_t> to_uint64(const Value& value) { return integer_of<std::uint64_t>(value); }
std::optional<double> to_double(const Value& value) { return floating_of<double>(value); }
std::optional<float> to_float(const Value& value) { return floating_of<float>(value); }

std::string quote(std::string_view utf8) { return tracer::json_string(utf8); }

std::string number(double value) { return shortest(value); }
std::string number(float value) { return shortest(value); }

} // namespace kl::json
