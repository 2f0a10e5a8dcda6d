// The Varov Azar media preferences: the roll and its margins in millimetres, the
// check that a set of values is usable, the length text used wherever a length is
// shown, the preferences file "smart-nest.json", and moving the values between the
// record and the panel's inputs.
#pragma once

#include "main_window/main_window.h"
#include "platform/environment.h"
#include "tracer/error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kl {

struct MediaPreferences {
    std::uint64_t preset = 0; // 0..3 the rolls 500, 762, 1370 and 1625 mm, 4 custom
    double width = 500;       // every length in millimetres, whatever unit is shown
    double left = 10;
    double right = 10;
    double margin = 10; // end margin, leading and trailing
    double gap = 2;     // minimum spacing between designs
    bool inches = false;

    friend bool operator==(const MediaPreferences&, const MediaPreferences&) = default;
};
using Media = MediaPreferences;

// All lengths finite and not negative, the gap at most 500, the end margin and the
// width at most 5000, the width greater than both side margins together, a preset
// below 5.
bool media_values_valid(const Media& media);

// Eight decimals (in inches: millimetres / 25.4), then trailing zeros and a
// trailing point removed: 1370, 19.68503937, 0.5.
std::string format_length(double millimetres, bool inches);

// "Usable width: 480 mm".
std::string usable_width_text(const Media& media);

// The file's text: the seven keys in the order inches, preset, width, left, right,
// margin, gap; two spaces of indent; no line break after the closing brace.
std::string media_preferences_json(const Media& media);
// An object with any of the keys (others skipped) or an array of up to seven values
// in the file's key order; missing values take the defaults.
std::expected<Media, std::string> parse_media_preferences(std::string_view text);

// "smart-nest.json" in app_data_dir("APPDATA").
std::filesystem::path media_preferences_path(const platform::Environment& env = platform::process_environment());
// The start-up load: the file's values when it reads, parses and passes the check,
// the defaults otherwise. Nothing is reported and nothing is written.
Media load_media_preferences(const platform::Environment& env = platform::process_environment());
// Creates the folder and writes the file atomically; the error is the system's text.
tracer::Result<void> save_media_preferences(const Media& media,
                                            const platform::Environment& env = platform::process_environment());
// The same at a path found beforehand: touches nothing else, so a worker may run it.
tracer::Result<void> write_media_preferences(const Media& media, const std::filesystem::path& path);

// A typed length in the shown unit, back to millimetres. The text, trimmed, equal to
// the current value's own text keeps that value exactly, so an untouched input
// never drifts. "Enter valid media dimensions." when it is no number.
std::expected<double, std::string> parse_length_input(std::string_view text, double current_mm, bool inches);

// The panel's five length inputs into the record, or the error; the record keeps
// its values on an error.
std::expected<void, std::string> read_media_inputs(Media& media, const MainWindow& window);
// The record into the panel: unit, preset, the five lengths and the usable width.
void show_media_preferences(const Media& media, MainWindow& window);

} // namespace kl
