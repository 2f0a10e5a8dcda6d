/*
 * Connects the settings page to the stored settings. A browse button fills only its field and
 * refreshes the status beside it; the value is stored when the page is saved. Saving, the theme
 * switch and the EPS reader choice change the settings in memory first and then hand a copy to
 * save_settings_for_window, which writes it as preference work and reports the outcome in the
 * status line. So a failed write does not undo the change in the running program.
 */
#include "handlers/settings_handlers.h"

#include "app/settings.h"
#include "app/utf8.h"
#include "document/export.h"
#include "document/settings_status.h"
#include "document/tracing.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace kl {

namespace {

// Trimmed of Unicode white space at both ends.
std::string trimmed(const QString& text) { return utf8(text.trimmed()); }

// An empty field means "not set" and is stored as no value, not as an empty path.
std::optional<std::filesystem::path> optional_path(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    return std::filesystem::path(text);
}

QString path_qtext(const std::filesystem::path& path) { return qtext(utf8_lossy(path.native())); }

// With follow_links a link to a folder counts as a folder; without it the link itself is examined
// and the answer is false. A missing or unreadable path also gives false, since the error goes
// into ec instead of being thrown.
bool is_folder(const std::filesystem::path& path, bool follow_links)
{
    if (path.empty())
        return false;
    std::error_code ec;
    const auto status = follow_links ? std::filesystem::status(path, ec) : std::filesystem::symlink_status(path, ec);
    return !ec && status.type() == std::filesystem::file_type::directory;
}

// Programs on this system: Windows names them by their extension, elsewhere they
// have none, so the one filter lists every file.
FileFilter ghostscript_program_filter()
{
#ifdef _WIN32
    return FileFilter{"Programs", {"exe"}};
#else
    return FileFilter{"Programs", {"*"}};
#endif
}

// Copies the settings with one change, keeps the change in memory whatever the
// write says, and writes the file; a failure shows as "<failure_prefix><error>".
template <class Change>
void store_setting(const HandlerContext& ctx, Change change, std::string failure_prefix)
{
    // Filled inside the block and used after it, so that the exclusive borrow of the state has
    // ended before the save starts.
    Settings settings;
    {
        auto state = ctx.app().state->borrow_mut();
        change(state->settings);
        settings = state->settings;
    }
    save_settings_for_window(ctx, std::move(settings), std::move(failure_prefix));
}

// Checks the output folder, reads the form over a copy of the stored settings, puts the result
// into memory and the window, closes the page and only then starts the write.
void save_settings_from_window(const HandlerContext& ctx)
{
    // Comes before any change: with a refused folder the page stays open and the stored settings
    // stay as they were.
    if (!refresh_output_folder_status(ctx.app().ui_thread, ctx.app().window)) {
        status(ctx, "Choose a valid output folder.");
        return;
    }
    // The shared pointer keeps the window alive through all the reads and updates below.
    const std::shared_ptr<MainWindow> window = ctx.window();
    if (!window)
        return;
    const QString output_text = window->get_settings_output_dir().trimmed();
    // Starting from the stored settings carries along what this form does not set, such as the
    // theme. The borrow ends with this statement, which leaves the state free for the exclusive
    // borrow further down.
    Settings settings = ctx.app().state->borrow()->settings;
    settings.output_dir = std::filesystem::path(utf8(output_text));
    settings.ghostscript = optional_path(trimmed(window->get_settings_ghostscript()));
    settings.print_cut_dir = optional_path(trimmed(window->get_settings_print_cut_dir()));
    settings.print_cut_format = window->get_settings_print_cut_format();

    // The flag and the text travel separately: without a folder the flag is false and the text is
    // empty.
    window->set_print_cut_dir_set(settings.print_cut_dir.has_value());
    window->set_print_cut_dir(settings.print_cut_dir ? path_qtext(*settings.print_cut_dir) : QString());
    // The Wizard shows its own simplified options: the stored ones stay.
    if (!window->get_wizard_mode())
        read_trace_options(*window, settings);

    // Kept even when the file could not be written: the next successful save takes it along.
    ctx.app().state->borrow_mut()->settings = settings;
    window->set_output_dir(output_text);
    window->set_settings_open(false);
    save_settings_for_window(ctx, std::move(settings), "Could not save settings: ", "Settings saved.");
}

void browse_output_folder(const HandlerContext& ctx)
{
    // The lambda always returns a value, even for an empty field, so nullopt can only be the
    // fallback and ends the handler.
    const std::optional<QString> field = read_window(
        ctx, [](MainWindow& w) { return std::optional<QString>(w.get_settings_output_dir()); }, std::nullopt);
    if (!field)
        return;
    FileDialogRequest request;
    request.title = "Output folder";
    const std::filesystem::path start(utf8(*field));
    // A field that names no folder, or only a link to one, leaves the dialog without a start
    // folder. The hot folder dialog differs here: it trims the field and follows links.
    if (is_folder(start, false))
        request.start_folder = start;
    const auto picked = ctx.dialogs().choose_folder(request);
    if (!picked)
        return;
    // The window is looked up again here and not held while the dialog is open. If it cannot be
    // reached any more, the picked folder is dropped.
    if (!with_window(ctx, [&](MainWindow& w) { w.set_settings_output_dir(path_qtext(*picked)); }))
        return;
    refresh_output_folder_status(ctx.app().ui_thread, ctx.app().window);
}

void browse_hot_folder(const HandlerContext& ctx)
{
    const std::optional<std::string> field = read_window(
        ctx, [](MainWindow& w) { return std::optional<std::string>(trimmed(w.get_settings_print_cut_dir())); },
        std::nullopt);
    if (!field)
        return;
    FileDialogRequest request;
    request.title = "Print & Cut folder (the folder your RIP watches)";
    const std::filesystem::path start(*field);
    if (is_folder(start, true))
        request.start_folder = start;
    const auto picked = ctx.dialogs().choose_folder(request);
    if (!picked)
        return;
    if (!with_window(ctx, [&](MainWindow& w) { w.set_settings_print_cut_dir(path_qtext(*picked)); }))
        return;
    // Does for a picked folder what the hot_folder_edited handler does for a typed one.
    refresh_hot_folder_status(ctx.app().ui_thread, ctx.app().window);
}

void browse_ghostscript(const HandlerContext& ctx)
{
    if (!ctx.window())
        return;
    FileDialogRequest request;
    request.title = "Ghostscript console executable (gswin64c.exe)";
    request.filters = {ghostscript_program_filter()};
    // Opens the dialog in the gs folder below the program folder: "C:\Program Files" leads to
    // "C:\Program Files\gs". If the variable is not set or the folder does not exist, no start
    // folder is given.
    if (const auto programs = ctx.doc.environment().get("ProgramFiles")) {
        const std::filesystem::path gs = std::filesystem::path(*programs) / "gs";
        if (is_folder(gs, true))
            request.start_folder = gs;
    }
    const auto picked = ctx.dialogs().open_file(request);
    if (!picked)
        return;
    if (!with_window(ctx, [&](MainWindow& w) { w.set_settings_ghostscript(path_qtext(*picked)); }))
        return;
    refresh_ghostscript_status(ctx.app().ui_thread, ctx.app().window, ctx.doc.environment());
}

// The stored flag has the opposite sense of the argument: dark = true stores light_theme = false.
// The hook may be empty, in which case the choice is only stored.
void toggle_theme(const HandlerContext& ctx, const SettingsHandlerHooks& hooks, bool dark)
{
    if (ctx.window() && hooks.set_theme_dark)
        hooks.set_theme_dark(dark);
    // Written even when the theme already was this one.
    store_setting(ctx, [&](Settings& s) { s.light_theme = !dark; }, "Could not remember the theme: ");
}

void choose_eps_reader(const HandlerContext& ctx, bool native)
{
    // The result is not checked: the choice is stored even when there is no window to show it.
    with_window(ctx, [&](MainWindow& w) { w.set_native_eps(native); });
    store_setting(ctx, [&](Settings& s) { s.native_eps = native; }, "Could not remember the EPS reader: ");
}

} // namespace

// Works in two steps: the outer lambda writes the file, and the landing it returns shows the
// result through the document context it is given. A failure shows the prefix followed by the
// error message. With an empty saved_text a success shows nothing, which is how the theme and EPS
// reader switches stay silent.
void save_settings_for_window(const HandlerContext& ctx, Settings settings, std::string failure_prefix,
                              std::string saved_text)
{
    run_preference_work(ctx.doc, [save = settings_save(std::move(settings), ctx.doc.environment()),
                              failure_prefix = std::move(failure_prefix),
                              saved_text = std::move(saved_text)]() -> ExportLanding {
        auto saved = save();
        return [saved = std::move(saved), failure_prefix, saved_text](const DocumentContext& doc) {
            if (!saved)
                show_status(doc.app, failure_prefix + saved.error().message);
            else if (!saved_text.empty())
                show_status(doc.app, saved_text);
        };
    });
}

// The hooks are moved into the theme handler, so the caller need not keep them.
void install_settings_handlers(MainWindow& window, const HandlerContext& ctx, SettingsHandlerHooks hooks)
{
    window.on_open_settings(
        handler(ctx, "open_settings", [](const HandlerContext& c) { refresh_settings_status(c.doc); }));
    window.on_ghostscript_path_edited(handler(ctx, "ghostscript_path_edited", [](const HandlerContext& c) {
        refresh_ghostscript_status(c.app().ui_thread, c.app().window, c.doc.environment());
    }));
    window.on_hot_folder_edited(handler(ctx, "hot_folder_edited", [](const HandlerContext& c) {
        refresh_hot_folder_status(c.app().ui_thread, c.app().window);
    }));
    window.on_save_settings(handler(ctx, "save_settings", save_settings_from_window));
    window.on_browse_output_folder(handler(ctx, "browse_output_folder", browse_output_folder));
    window.on_browse_hot_folder(handler(ctx, "browse_hot_folder", browse_hot_folder));
    window.on_browse_ghostscript(handler(ctx, "browse_ghostscript", browse_ghostscript));
    window.on_window_setting_toggled(handler(
        ctx, "window_setting_toggled",
        [hooks = std::move(hooks)](const HandlerContext& c, bool dark) { toggle_theme(c, hooks, dark); }));
    window.on_eps_reader_chosen(handler(ctx, "eps_reader_chosen", choose_eps_reader));
}

} // namespace kl
