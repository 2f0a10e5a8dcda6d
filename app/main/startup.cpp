/*
 * Turns start-up and exit state into values the caller can use: an opening already under way,
 * message texts, an icon and a settings record. The functions share no state and need no
 * particular order among themselves. Having nothing to report is an empty optional, and an icon
 * that cannot be built is an empty image. The icon takes the longest path, from SVG text through a
 * parsed tree and PNG bytes to plain RGBA rows.
 */
#include "startup.h"

#include "document/preview_render.h"
#include "document/tracing.h"
#include "handlers/task_threads.h"

#include <QByteArray>
#include <QImage>

namespace kl {

namespace {

std::string path_text(const std::filesystem::path& path)
{
    // In C++20 this text is made of char8_t and does not convert to std::string, so its bytes are
    // copied over unchanged.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The second sentence of a damaged or salvaged file: where the old file went.
std::string backup_sentence(const std::optional<SettingsBackup>& backup)
{
    // Empty when there is no backup to speak of, so callers can append the result without a check.
    // The other sentences start with a space because they follow a finished one.
    if (!backup)
        return {};
    if (backup->kept)
        return " The old file was kept as " + backup->file_name + " in " + path_text(backup->folder) + ".";
    return " The old file couldn't be copied (" + backup->error +
           "), so it is left untouched and settings won't be saved until Kestraline restarts.";
}

// The separator goes before each item but the first: "a" and "b" with ", " give "a, b", and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            text += separator;
        text += items[i];
    }
    return text;
}

} // namespace

EarlyOpening begin_command_line_file(int argc, const char* const* argv, const platform::Environment& env)
{
    // A file whose own name starts with a dash can still be named with a path in front, such as
    // "./-logo.png".
    if (argc < 2 || !argv[1] || argv[1][0] == '-')
        return {};
    return begin_opening(task_thread_runner(), std::filesystem::path(argv[1]), env);
}

std::optional<std::string> settings_notice(const SettingsLoadOutcome& outcome)
{
    using Kind = SettingsLoadOutcome::Kind;
    switch (outcome.kind) {
    case Kind::loaded:
    case Kind::missing:
        return std::nullopt;
    case Kind::unreadable:
        return "Kestraline couldn't open its settings file (" + outcome.error +
               "), so it is using default settings for now. Your saved settings are left untouched; restart "
               "Kestraline to use them.";
    case Kind::damaged:
        return "Kestraline's settings file was damaged, so it started with default settings." +
               backup_sentence(outcome.backup);
    case Kind::salvaged:
        // The first match wins, so the order matters: unreadable text may have touched any value
        // and is reported ahead of the lists. A file with both bad text and fallen-back settings
        // gets only this message.
        if (outcome.invalid_utf8)
            return "Kestraline's settings file had text it couldn't read, so some values may have changed." +
                   backup_sentence(outcome.backup);
        if (!outcome.fallen_back.empty())
            return "Some settings couldn't be read and are back to their defaults (" +
                   joined(outcome.fallen_back, ", ") + ")." + backup_sentence(outcome.backup);
        // Nothing fell back: the file only gave some settings twice, and the last of each counts.
        if (!outcome.repeated.empty())
            return "Some settings were given more than once in the settings file, so the last value of each is "
                   "used (" + joined(outcome.repeated, ", ") + ")." + backup_sentence(outcome.backup);
        // Reached when a salvaged file has neither bad text nor a name in either list, so the
        // notice stays general.
        return "Kestraline's settings file couldn't be read as a whole, so some values may have changed." +
               backup_sentence(outcome.backup);
    }
    // Each case above returns, so only a kind not listed there arrives here, and it gives no
    // notice.
    return std::nullopt;
}

std::string_view window_icon_svg()
{
    // A sticker on its backing sheet: the artwork, and the magenta cut line around it.
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
<rect x="8" y="8" width="240" height="240" rx="48" fill="#1f2a37"/>
<path d="M128 44 C170 44 212 78 212 124 C212 176 172 212 128 212 C84 212 44 176 44 124 C44 78 86 44 128 44 Z"
 fill="none" stroke="#ff2bd6" stroke-width="8" stroke-dasharray="16 10"/>
<path d="M128 66 L150 110 L198 116 L162 148 L172 194 L128 170 L84 194 L94 148 L58 116 L106 110 Z" fill="#f5b324"/>
</svg>)";
}

Image render_window_icon()
{
    const auto tree = parse_svg(window_icon_svg());
    if (!tree)
        return {};
    const auto png = render_export_raster(**tree, 128);
    if (!png)
        return {};
    // Decodes the PNG just produced in memory; no file is involved.
    QImage image = QImage::fromData(QByteArray(png->data(), qsizetype(png->size())), "PNG");
    if (image.isNull())
        return {};
    // The decoder chooses its own pixel format, so this fixes it at four bytes in the order R, G,
    // B, A, which the row copy below depends on.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    tracer::RgbaRaster raster;
    raster.width = std::uint32_t(image.width());
    raster.height = std::uint32_t(image.height());
    // The cast comes first so that the product is computed in size_t: 128 by 128 pixels need 65536
    // bytes.
    raster.data.resize(std::size_t(raster.width) * raster.height * 4);
    for (int y = 0; y < image.height(); ++y) {
        // Copied row by row because a QImage may pad its scan lines while the raster has no gaps.
        // At 128 pixels wide, row 2 starts at byte 1024.
        const uchar* row = image.constScanLine(y);
        std::copy(row, row + std::size_t(raster.width) * 4, raster.data.begin() + std::ptrdiff_t(y) * raster.width * 4);
    }
    return Image::from(std::move(raster));
}

std::optional<std::string> unbuilt_actions_line(const std::vector<std::string_view>& actions)
{
    if (actions.empty())
        return std::nullopt;
    // Two actions "print" and "share" give "[app] Not available yet (2): print, share".
    std::string line = "[app] Not available yet (" + std::to_string(actions.size()) + "): ";
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (i)
            line += ", ";
        line += actions[i];
    }
    return line;
}

// Works on its own copy of the record, so the caller has to use the returned one. In Wizard mode
// the trace options pass through as they came in.
Settings settings_at_exit(const MainWindow& window, Settings settings)
{
    if (!window.get_wizard_mode())
        read_trace_options(window, settings);
    settings.backdrop = window.get_backdrop();
    return settings;
}

} // namespace kl
