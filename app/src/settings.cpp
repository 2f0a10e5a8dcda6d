#include "app/settings.h"

#include "app/atomic_write.h"
#include "app/program_folders.h"
#include "app/utf8.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace kl {

namespace {

using Kind = json::Value::Kind;

// Calls f(key, field) for every field in declaration order.
template <class S, class F>
void for_each_field(S& s, F&& f)
{
    f("wizard_mode", s.wizard_mode);
    f("output_dir", s.output_dir);
    f("backdrop", s.backdrop);
    f("colors", s.colors);
    f("smoothing", s.smoothing);
    f("noise", s.noise);
    f("corners", s.corners);
    f("simplify", s.simplify);
    f("output_style", s.output_style);
    f("pixel_output", s.pixel_output);
    f("cut_offset_mm", s.cut_offset_mm);
    f("cut_corner", s.cut_corner);
    f("cut_type", s.cut_type);
    f("ink_white", s.ink_white);
    f("ink_gloss", s.ink_gloss);
    f("ink_white_scope", s.ink_white_scope);
    f("ink_gloss_scope", s.ink_gloss_scope);
    f("cut_trim", s.cut_trim);
    f("cut_bleed_mm", s.cut_bleed_mm);
    f("cut_mode", s.cut_mode);
    f("cut_join_mm", s.cut_join_mm);
    f("ghostscript", s.ghostscript);
    f("print_cut_dir", s.print_cut_dir);
    f("print_cut_format", s.print_cut_format);
    f("native_eps", s.native_eps);
    f("light_theme", s.light_theme);
    f("smart_select_ready", s.smart_select_ready);
    f("cut_smooth_mm", s.cut_smooth_mm);
    f("cut_holes", s.cut_holes);
    f("bg_remove", s.bg_remove);
    f("ai_fill_pct", s.ai_fill_pct);
    f("ai_feather_px", s.ai_feather_px);
    f("ai_cleanup_px", s.ai_cleanup_px);
}

// Reading one field from its JSON value; false when the value has the wrong type.
bool read_field(const json::Value& v, bool& out)
{
    if (v.kind != Kind::boolean)
        return false;
    out = v.boolean;
    return true;
}
bool read_field(const json::Value& v, std::int32_t& out)
{
    const auto value = json::to_int32(v);
    if (value)
        out = *value;
    return value.has_value();
}
bool read_field(const json::Value& v, double& out)
{
    const auto value = json::to_double(v);
    if (value)
        out = *value;
    return value.has_value();
}
bool read_field(const json::Value& v, float& out)
{
    const auto value = json::to_float(v);
    if (value)
        out = *value;
    return value.has_value();
}
bool read_field(const json::Value& v, std::filesystem::path& out)
{
    if (v.kind != Kind::string || v.text.size() > max_settings_text_bytes)
        return false;
    out = std::filesystem::path(v.text);
    return true;
}
bool read_field(const json::Value& v, std::uint32_t& out)
{
    const auto value = json::to_uint32(v);
    if (value)
        out = *value;
    return value.has_value();
}
template <class T>
bool read_field(const json::Value& v, std::optional<T>& out)
{
    if (v.kind == Kind::null) {
        out.reset();
        return true;
    }
    T value{};
    if (!read_field(v, value))
        return false;
    out = std::move(value);
    return true;
}

// Writing one field's JSON value.
tracer::Result<std::string> write_field(bool v) { return std::string(v ? "true" : "false"); }
tracer::Result<std::string> write_field(std::int32_t v) { return std::to_string(v); }
tracer::Result<std::string> write_field(std::uint32_t v) { return std::to_string(v); }
tracer::Result<std::string> write_field(double v) { return json::number(v); }
tracer::Result<std::string> write_field(float v) { return json::number(v); }
tracer::Result<std::string> write_field(const std::filesystem::path& v)
{
    if (!is_valid_utf8(v.native()))
        return tracer::fail("path contains invalid UTF-8 characters");
    return json::quote(v.native());
}
template <class T>
tracer::Result<std::string> write_field(const std::optional<T>& v)
{
    if (!v)
        return std::string("null");
    return write_field(*v);
}

struct ProtectedPaths {
    std::mutex lock;
    std::vector<std::filesystem::path> paths;
};

ProtectedPaths& protected_paths()
{
    static ProtectedPaths list;
    return list;
}

class RealSettingsFiles final : public SettingsFiles {
public:
    std::expected<std::string, std::error_code> read(const std::filesystem::path& path) override
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file)
            return std::unexpected(std::error_code(errno, std::generic_category()));
        std::string bytes;
        char buffer[65536];
        while (true) {
            const auto n = std::fread(buffer, 1, sizeof buffer, file);
            bytes.append(buffer, n);
            if (n < sizeof buffer)
                break;
        }
        const bool failed = std::ferror(file);
        const int error = errno;
        std::fclose(file);
        if (failed)
            return std::unexpected(std::error_code(error, std::generic_category()));
        return bytes;
    }
    bool exists(const std::filesystem::path& path) override
    {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(path, error));
    }
    std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        std::error_code error;
        std::filesystem::rename(from, to, error);
        return error;
    }
    std::error_code copy(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        std::error_code error;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
        return error;
    }
};

std::string time_stamp(const std::tm& time)
{
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &time);
    return text;
}

std::tm local_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// The first free name "<prefix>-<time>.json", then "<prefix>-<time>-<n>.json".
std::string free_backup_name(SettingsFiles& files, const std::filesystem::path& folder, std::string_view prefix,
                             const std::tm& time)
{
    const auto stamp = time_stamp(time);
    const std::string base = std::string(prefix) + "-" + stamp;
    std::string name = base + ".json";
    for (int attempt = 2; files.exists(folder / name); ++attempt) {
        if (attempt > 999)
            return base + "-" + std::to_string(long(::getpid())) + ".json";
        name = base + "-" + std::to_string(attempt) + ".json";
    }
    return name;
}

// Picks the backup name, then moves the file there (or copies it when the move fails).
SettingsBackup back_up(SettingsFiles& files, const std::filesystem::path& path, const std::tm& time)
{
    const auto folder = path.parent_path();
    const std::string name = free_backup_name(files, folder, "settings.unreadable", time);
    SettingsBackup backup;
    if (!files.rename(path, folder / name)) {
        backup.kept = true;
    } else if (const auto copy_error = files.copy(path, folder / name); !copy_error) {
        backup.kept = true;
    } else {
        backup.error = copy_error.message();
        return backup;
    }
    backup.file_name = name;
    backup.folder = folder;
    return backup;
}

// A settings file that holds entries this version does not know (written by a
// newer one, or by hand) would lose them at the save: it is copied aside first,
// under "settings.backup-<time>.json". A failed copy stops the save.
tracer::Result<void> keep_entries_the_save_drops(const std::filesystem::path& path);

} // namespace

const std::vector<std::string>& settings_keys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        Settings s;
        for_each_field(s, [&](const char* key, auto&) { names.emplace_back(key); });
        return names;
    }();
    return keys;
}

Settings default_settings(const platform::Environment& env)
{
    Settings settings;
    settings.output_dir = default_output_dir(env);
    return settings;
}

std::expected<Settings, std::string> read_settings(const json::Value& value, const Settings& defaults)
{
    Settings settings = defaults;
    if (value.kind == Kind::array) {
        if (value.items.size() > settings_keys().size())
            return std::unexpected(std::string("more than 33 values"));
        std::size_t index = 0;
        std::string failed;
        for_each_field(settings, [&](const char* key, auto& field) {
            if (index < value.items.size() && failed.empty() && !read_field(value.items[index], field))
                failed = key;
            ++index;
        });
        if (!failed.empty())
            return std::unexpected("wrong type for " + failed);
        return settings;
    }
    if (value.kind != Kind::object)
        return std::unexpected(std::string("not an object or an array"));
    std::string failed;
    for_each_field(settings, [&](const char* key, auto& field) {
        int seen = 0;
        for (const auto& member : value.members) {
            if (member.key != key || !failed.empty())
                continue;
            if (++seen > 1 || !read_field(member.value, field))
                failed = key;
        }
    });
    if (!failed.empty())
        return std::unexpected("bad or repeated " + failed);
    return settings;
}

std::expected<Settings, std::string> parse_settings_json(std::string_view text, const Settings& defaults)
{
    const auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error());
    return read_settings(*value, defaults);
}

tracer::Result<std::string> settings_json_text(const Settings& settings)
{
    std::string text = "{";
    std::optional<tracer::Error> error;
    bool first = true;
    for_each_field(settings, [&](const char* key, const auto& field) {
        if (error)
            return;
        auto value = write_field(field);
        if (!value) {
            error = value.error();
            return;
        }
        text += first ? "\n  " : ",\n  ";
        first = false;
        text += json::quote(key) + ": " + *value;
    });
    if (error)
        return tracer::fail(*error);
    text += "\n}";
    return text;
}

SettingsFiles& real_settings_files()
{
    static RealSettingsFiles files;
    return files;
}

std::filesystem::path settings_path(const platform::Environment& env)
{
    return app_data_dir("APPDATA", env) / "settings.json";
}

LoadedSettings load_settings(const SettingsPlace& place)
{
    const auto& env = *place.env;
    auto& files = *place.files;
    const auto sleep = place.sleep ? place.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    const auto path = settings_path(env);
    const Settings defaults = default_settings(env);

    LoadedSettings result{defaults, {}};
    std::expected<std::string, std::error_code> bytes = files.read(path);
    if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) {
        result.outcome.kind = SettingsLoadOutcome::Kind::missing;
        return result;
    }
    for (int retry = 0; !bytes && retry < 3; ++retry) {
        sleep(std::chrono::milliseconds(150));
        bytes = files.read(path);
    }
    if (!bytes) {
        protect_settings_path(path);
        result.outcome.kind = SettingsLoadOutcome::Kind::unreadable;
        result.outcome.error = bytes.error().message();
        return result;
    }

    const bool valid = is_valid_utf8(*bytes);
    std::string text = valid ? std::move(*bytes) : utf8_lossy(*bytes);
    std::string_view body = text;
    while (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);

    if (valid) {
        if (auto settings = parse_settings_json(body, defaults)) {
            result.settings = std::move(*settings);
            return result;
        }
    }

    // Salvage entry by entry; the last of repeated keys counts.
    result.outcome.kind = SettingsLoadOutcome::Kind::damaged;
    if (const auto parsed = json::parse(body); parsed && parsed->kind == Kind::object) {
        std::map<std::string, const json::Value*> last; // ascending byte order of the key
        std::map<std::string, int> seen;
        for (const auto& member : parsed->members) {
            last[member.key] = &member.value;
            ++seen[member.key];
        }
        const auto& known = settings_keys();
        for (const auto& [key, count] : seen)
            if (count > 1 && std::find(known.begin(), known.end(), key) != known.end())
                result.outcome.repeated.push_back(key);
        json::Value kept;
        kept.kind = Kind::object;
        std::vector<std::string> fallen;
        for (const auto& [key, value] : last) {
            json::Value single;
            single.kind = Kind::object;
            single.members.push_back({key, *value});
            if (read_settings(single, defaults))
                kept.members.push_back({key, *value});
            else
                fallen.push_back(key);
        }
        if (auto settings = read_settings(kept, defaults)) {
            result.settings = std::move(*settings);
            result.outcome.kind = SettingsLoadOutcome::Kind::salvaged;
            result.outcome.fallen_back = std::move(fallen);
            result.outcome.invalid_utf8 = !valid;
        }
    }
    if (result.outcome.kind == SettingsLoadOutcome::Kind::damaged)
        result.settings = defaults;

    auto backup = back_up(files, path, place.local_time ? place.local_time() : local_now());
    if (!backup.kept)
        protect_settings_path(path);
    else
        (void)write_settings_file(result.settings, path); // its failure is not the start-up's concern
    result.outcome.backup = std::move(backup);
    return result;
}

tracer::Result<void> write_settings_file(const Settings& settings, const std::filesystem::path& path)
{
    if (is_protected_settings_path(path))
        return tracer::fail("the settings file couldn't be read when Kestraline started, so it is left untouched. "
                            "Restart Kestraline to use and save your settings");
    const auto text = TRY(settings_json_text(settings));
    TRY(keep_entries_the_save_drops(path));
    if (const auto written = write_file_atomically(path, text); !written)
        return tracer::fail(written.error().message());
    return {};
}

namespace {

// The order in which saves were asked for, and the last one that reached the file.
struct SaveOrder {
    std::mutex lock;
    std::uint64_t asked = 0;
    std::uint64_t written = 0;
};

SaveOrder& save_order()
{
    static SaveOrder order;
    return order;
}

} // namespace

std::function<tracer::Result<void>()> settings_save(Settings settings, const platform::Environment& env)
{
    const std::uint64_t ticket = [] {
        SaveOrder& order = save_order();
        const std::lock_guard held(order.lock);
        return ++order.asked;
    }();
    return [settings = std::move(settings), folder = app_data_dir("APPDATA", env), ticket]() -> tracer::Result<void> {
        SaveOrder& order = save_order();
        const std::lock_guard held(order.lock);
        if (ticket < order.written)
            return {};
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return tracer::fail(error.message());
        TRY(write_settings_file(settings, folder / "settings.json"));
        order.written = ticket;
        return {};
    };
}

tracer::Result<void> save_settings(const Settings& settings, const platform::Environment& env)
{
    return settings_save(settings, env)();
}

namespace {

tracer::Result<void> keep_entries_the_save_drops(const std::filesystem::path& path)
{
    auto& files = real_settings_files();
    const auto bytes = files.read(path);
    if (!bytes)
        return {};
    std::string_view body = *bytes;
    while (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    const auto parsed = json::parse(body);
    if (!parsed || parsed->kind != Kind::object)
        return {};
    const auto& known = settings_keys();
    const bool drops = std::any_of(parsed->members.begin(), parsed->members.end(), [&](const auto& member) {
        return std::find(known.begin(), known.end(), member.key) == known.end();
    });
    if (!drops)
        return {};
    const auto folder = path.parent_path();
    const auto name = free_backup_name(files, folder, "settings.backup", local_now());
    if (const auto error = files.copy(path, folder / name))
        return tracer::fail("the settings file holds entries this version doesn't know, and they couldn't be "
                            "kept aside (" + error.message() + ")");
    return {};
}

} // namespace

void protect_settings_path(const std::filesystem::path& path)
{
    auto& list = protected_paths();
    std::lock_guard guard(list.lock);
    if (std::find(list.paths.begin(), list.paths.end(), path) == list.paths.end())
        list.paths.push_back(path);
}

bool is_protected_settings_path(const std::filesystem::path& path)
{
    auto& list = protected_paths();
    std::lock_guard guard(list.lock);
    return std::find(list.paths.begin(), list.paths.end(), path) != list.paths.end();
}

} // namespace kl
