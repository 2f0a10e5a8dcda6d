// The settings record and the settings file "settings.json" in the roaming
// application-data folder: the strict reader, the tolerant start-up load that
// salvages what it can and keeps a copy of a damaged file aside, the exact writer,
// and the list of files that must not be overwritten during this run because they
// could not be read at start-up.
#pragma once

#include "app/json_text.h"
#include "platform/environment.h"
#include "tracer/error.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kl {

// The 33 fields in declaration order, which is also the order of the file's keys and
// of the array form. Values are kept as the file held them; the window applies its
// clamps when they are handed over.
struct Settings {
    bool wizard_mode = true;
    std::filesystem::path output_dir;
    std::int32_t backdrop = 0;
    std::optional<std::uint32_t> colors;
    std::optional<double> smoothing;
    std::optional<std::uint32_t> noise;
    float corners = 76.0f;
    std::optional<double> simplify;
    std::int32_t output_style = 0;
    bool pixel_output = false;
    double cut_offset_mm = 0.0;
    std::int32_t cut_corner = 0;
    std::int32_t cut_type = 0;
    bool ink_white = false;
    bool ink_gloss = false;
    std::int32_t ink_white_scope = 0;
    std::int32_t ink_gloss_scope = 0;
    bool cut_trim = false;
    double cut_bleed_mm = 0.0;
    std::int32_t cut_mode = 0;
    double cut_join_mm = 3.0;
    std::optional<std::filesystem::path> ghostscript;
    std::optional<std::filesystem::path> print_cut_dir;
    std::int32_t print_cut_format = 0;
    bool native_eps = false;
    bool light_theme = false;
    bool smart_select_ready = true;
    double cut_smooth_mm = 0.0;
    bool cut_holes = false;
    bool bg_remove = false;
    double ai_fill_pct = 0.05;
    double ai_feather_px = 1.0;
    double ai_cleanup_px = 4.0;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The keys, in declaration order.
const std::vector<std::string>& settings_keys();

// The defaults; output_dir is the default output folder, computed on each call.
Settings default_settings(const platform::Environment& env = platform::process_environment());

// The longest text a settings value may hold, in bytes: longer than any path a
// folder picker gives, far shorter than what would swell the file at every save.
inline constexpr std::size_t max_settings_text_bytes = 32'767;

// Strict reads. An object: known keys must have their field's JSON type (texts at
// most max_settings_text_bytes long), unknown keys
// are skipped, a repeated known key fails, absent keys keep the defaults. An array:
// up to 33 values in declaration order. Anything else fails.
std::expected<Settings, std::string> read_settings(const json::Value& value, const Settings& defaults);
std::expected<Settings, std::string> parse_settings_json(std::string_view text, const Settings& defaults);

// The exact text of the file: one key per line, two spaces of indent, no line break
// after the closing brace. Fails when a path is not valid UTF-8.
tracer::Result<std::string> settings_json_text(const Settings& settings);

struct SettingsBackup {
    bool kept = false;
    std::string file_name;         // when kept: the backup's name
    std::filesystem::path folder;  // when kept: the settings folder
    std::string error;             // when not kept: why the copy failed
};

struct SettingsLoadOutcome {
    enum class Kind { loaded, missing, unreadable, salvaged, damaged };
    Kind kind = Kind::loaded;
    std::string error;                     // unreadable: the read error's text
    std::vector<std::string> fallen_back;  // salvaged: keys back at their defaults, byte order
    std::vector<std::string> repeated;     // salvaged: known keys given more than once, byte order
    bool invalid_utf8 = false;             // salvaged: the text was not valid UTF-8
    std::optional<SettingsBackup> backup;  // salvaged and damaged
};

// The file operations of the load, so tests can make reads, moves and copies fail.
class SettingsFiles {
public:
    virtual ~SettingsFiles() = default;
    virtual std::expected<std::string, std::error_code> read(const std::filesystem::path& path) = 0;
    virtual bool exists(const std::filesystem::path& path) = 0;
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual std::error_code copy(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};
SettingsFiles& real_settings_files();

struct SettingsPlace {
    const platform::Environment* env = &platform::process_environment();
    SettingsFiles* files = &real_settings_files();
    // Waits between read attempts; the local time names backups.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::tm()> local_time;
};

struct LoadedSettings {
    Settings settings;
    SettingsLoadOutcome outcome;
};

// "settings.json" in app_data_dir("APPDATA").
std::filesystem::path settings_path(const platform::Environment& env = platform::process_environment());

// The start-up load. Never fails: every failure is an outcome.
LoadedSettings load_settings(const SettingsPlace& place = {});

// Writes the record to the path, unless the path is protected.
tracer::Result<void> write_settings_file(const Settings& settings, const std::filesystem::path& path);
// Creates the settings folder and writes the record there.
tracer::Result<void> save_settings(const Settings& settings,
                                   const platform::Environment& env = platform::process_environment());
// The same save, its place in line taken now and the writing left for later (on a
// helper, so the window's thread never waits for the disk). Saves run in any
// order on any thread, yet the file never goes back to a record older than one
// already written: a save asked for before the last one written is skipped, and
// reports success, since the newer record holds the window's state at a later time.
std::function<tracer::Result<void>()> settings_save(Settings settings,
                                                    const platform::Environment& env = platform::process_environment());

// Files that load_settings left untouched; never written during this run.
void protect_settings_path(const std::filesystem::path& path);
bool is_protected_settings_path(const std::filesystem::path& path);

} // namespace kl
