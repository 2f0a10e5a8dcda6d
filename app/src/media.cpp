#include "app/media.h"

#include "app/atomic_write.h"
#include "app/json_text.h"
#include "app/program_folders.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace kl {

namespace {

bool usable_length(double value) { return std::isfinite(value) && value >= 0; }

// Calls f(key, field) for the seven values in the file's order.
template <class M, class F>
void for_each_value(M& m, F&& f)
{
    f("inches", m.inches);
    f("preset", m.preset);
    f("width", m.width);
    f("left", m.left);
    f("right", m.right);
    f("margin", m.margin);
    f("gap", m.gap);
}

bool read_value(const json::Value& v, bool& out)
{
    if (v.kind != json::Value::Kind::boolean)
        return false;
    out = v.boolean;
    return true;
}
bool read_value(const json::Value& v, std::uint64_t& out)
{
    const auto value = json::to_uint64(v);
    if (value)
        out = *value;
    return value.has_value();
}
bool read_value(const json::Value& v, double& out)
{
    const auto value = json::to_double(v);
    if (value)
        out = *value;
    return value.has_value();
}

std::string write_value(bool v) { return v ? "true" : "false"; }
std::string write_value(std::uint64_t v) { return std::to_string(v); }
std::string write_value(double v) { return json::number(v); }

std::string text_of(const QString& text) { return text.trimmed().toStdString(); }

} // namespace

bool media_values_valid(const Media& m)
{
    return usable_length(m.width) && usable_length(m.left) && usable_length(m.right) && usable_length(m.margin) &&
           usable_length(m.gap) && m.gap <= 500 && m.margin <= 5000 && m.width <= 5000 && m.width > m.left + m.right &&
           m.preset < 5;
}

std::string format_length(double millimetres, bool inches)
{
    const double value = inches ? millimetres / 25.4 : millimetres;
    char buffer[400]; // room for the largest double with eight decimals
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 8).ptr;
    std::string text(buffer, end);
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

std::string usable_width_text(const Media& m)
{
    return "Usable width: " + format_length(m.width - m.left - m.right, m.inches) + (m.inches ? " in" : " mm");
}

std::string media_preferences_json(const Media& media)
{
    std::string text = "{";
    bool first = true;
    for_each_value(media, [&](const char* key, const auto& value) {
        text += first ? "\n  " : ",\n  ";
        first = false;
        text += json::quote(key) + ": " + write_value(value);
    });
    return text + "\n}";
}

std::expected<Media, std::string> parse_media_preferences(std::string_view text)
{
    const auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error());
    Media media;
    std::string failed;
    if (value->kind == json::Value::Kind::array) {
        if (value->items.size() > 7)
            return std::unexpected(std::string("more than seven values"));
        std::size_t index = 0;
        for_each_value(media, [&](const char* key, auto& field) {
            if (index < value->items.size() && failed.empty() && !read_value(value->items[index], field))
                failed = key;
            ++index;
        });
    } else if (value->kind == json::Value::Kind::object) {
        for_each_value(media, [&](const char* key, auto& field) {
            int seen = 0;
            for (const auto& member : value->members)
                if (member.key == key && failed.empty() && (++seen > 1 || !read_value(member.value, field)))
                    failed = key;
        });
    } else {
        return std::unexpected(std::string("not an object or an array"));
    }
    if (!failed.empty())
        return std::unexpected("bad or repeated " + failed);
    return media;
}

std::filesystem::path media_preferences_path(const platform::Environment& env)
{
    return app_data_dir("APPDATA", env) / "smart-nest.json";
}

Media load_media_preferences(const platform::Environment& env)
{
    std::ifstream in(media_preferences_path(env), std::ios::binary);
    if (!in)
        return {};
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return {}; // a folder in the file's place opens, then throws on reading
    }
    if (in.bad())
        return {};
    const auto media = parse_media_preferences(text);
    if (!media || !media_values_valid(*media))
        return {};
    return *media;
}

tracer::Result<void> save_media_preferences(const Media& media, const platform::Environment& env)
{
    return write_media_preferences(media, media_preferences_path(env));
}

tracer::Result<void> write_media_preferences(const Media& media, const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return tracer::fail(error.message());
    if (const auto written = write_file_atomically(path, media_preferences_json(media)); !written)
        return tracer::fail(written.error().message());
    return {};
}

std::expected<double, std::string> parse_length_input(std::string_view text, double current_mm, bool inches)
{
    if (text == format_length(current_mm, inches))
        return current_mm;
    std::string_view number = text;
    if (number.starts_with('+'))
        number.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Out-of-range spellings become infinities, which the media check then refuses.
    const bool overflow = ec == std::errc::result_out_of_range;
    if (number.empty() || end != number.data() + number.size() || (ec != std::errc() && !overflow))
        return std::unexpected(std::string("Enter valid media dimensions."));
    if (overflow) {
        const bool tiny = number.find_first_of("eE") != std::string_view::npos &&
                          number.substr(number.find_first_of("eE") + 1).starts_with('-');
        value = tiny ? 0.0 : (number.starts_with('-') ? -HUGE_VAL : HUGE_VAL);
    }
    return inches ? value * 25.4 : value;
}

std::expected<void, std::string> read_media_inputs(Media& media, const MainWindow& window)
{
    Media copy = media;
    const QString inputs[] = {window.get_nest_width_text(), window.get_nest_left_margin_text(),
                              window.get_nest_right_margin_text(), window.get_nest_end_margins_text(),
                              window.get_nest_spacing_text()};
    double* fields[] = {&copy.width, &copy.left, &copy.right, &copy.margin, &copy.gap};
    for (int i = 0; i < 5; ++i) {
        const auto value = parse_length_input(text_of(inputs[i]), *fields[i], media.inches);
        if (!value)
            return std::unexpected(value.error());
        *fields[i] = *value;
    }
    if (!media_values_valid(copy))
        return std::unexpected(std::string("Check width, left/right margins, end margins and spacing."));
    media = copy;
    return {};
}

void show_media_preferences(const Media& media, MainWindow& window)
{
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    window.set_nest_units(media.inches ? 1 : 0);
    window.set_nest_media_preset(int(std::min<std::uint64_t>(media.preset, 4)));
    window.set_nest_width_text(text(format_length(media.width, media.inches)));
    window.set_nest_left_margin_text(text(format_length(media.left, media.inches)));
    window.set_nest_right_margin_text(text(format_length(media.right, media.inches)));
    window.set_nest_end_margins_text(text(format_length(media.margin, media.inches)));
    window.set_nest_spacing_text(text(format_length(media.gap, media.inches)));
    window.set_nest_usable_width_text(text(usable_width_text(media)));
}

} // namespace kl
