/*
 * Copies the loaded settings record field by field into the window's own record, then writes that
 * to the window: mode first, then two values from outside the copied record, then the rest in one
 * call.
 */
#include "window_settings_transfer.h"

#include "app/program_folders.h"

namespace kl {

namespace {

QString path_text(const std::filesystem::path& path)
{
    // UTF-8 avoids the narrow encoding of path.string(), which on Windows can lose characters
    // outside the code page. The cast is needed because char8_t is a distinct type.
    const std::u8string text = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), qsizetype(text.size()));
}

} // namespace

WindowSettings window_settings_from(const Settings& s)
{
    // A setting not copied here keeps its WindowSettings default without any error, so a new field
    // needs its own line.
    WindowSettings w;
    w.wizard_mode = s.wizard_mode;
    // With no folder set, the window's field keeps its default.
    if (s.print_cut_dir)
        w.print_cut_dir = path_text(*s.print_cut_dir);
    w.native_eps = s.native_eps;
    w.smart_select_ready = s.smart_select_ready;
    w.output_dir = path_text(s.output_dir);
    w.backdrop = s.backdrop;
    w.colors = s.colors;
    w.smoothing = s.smoothing;
    w.noise = s.noise;
    w.corners = s.corners;
    w.simplify = s.simplify;
    w.output_style = s.output_style;
    w.pixel_output = s.pixel_output;
    w.cut_offset_mm = s.cut_offset_mm;
    w.cut_corner = s.cut_corner;
    w.cut_type = s.cut_type;
    w.ink_white = s.ink_white;
    w.ink_gloss = s.ink_gloss;
    w.ink_white_scope = s.ink_white_scope;
    w.ink_gloss_scope = s.ink_gloss_scope;
    w.cut_trim = s.cut_trim;
    w.cut_bleed_mm = s.cut_bleed_mm;
    w.cut_mode = s.cut_mode;
    w.cut_join_mm = s.cut_join_mm;
    w.cut_smooth_mm = s.cut_smooth_mm;
    w.cut_holes = s.cut_holes;
    w.bg_remove = s.bg_remove;
    w.ai_fill_pct = s.ai_fill_pct;
    w.ai_feather_px = s.ai_feather_px;
    w.ai_cleanup_px = s.ai_cleanup_px;
    return w;
}

void hand_settings_to_window(MainWindow& window, const Settings& settings, const platform::Environment& env)
{
    const WindowSettings w = window_settings_from(settings);
    // wizard_mode goes first: the other writes may depend on the mode shown.
    window.set_wizard_mode(window_setting::wizard_mode(w.wizard_mode));
    // Only the variable's presence counts, so a value of "0" also turns the flag on.
    window.set_dev_tools(env.get("TESSAVAL_DEV_TOOLS").has_value());
    window.set_hot_folder_name(QString::fromStdString(folder_display_name(settings.print_cut_dir)));
    apply_window_settings(window, w);
}

} // namespace kl
