/*
 * Fills the settings page and judges the three paths shown on it. refresh_settings_status copies
 * the stored settings into the window's fields, and the status functions then read those fields
 * back, so the verdict is about the text on screen and not the stored value. Each of the three
 * writes a status sentence and an ok flag, and does nothing off the UI thread or once the window
 * is gone.
 */
#include "document/settings_status.h"

#include "app/utf8.h"
#include "document/export.h"

#include <sys/stat.h>

namespace kl {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Null covers both a wrong thread and a destroyed window, so callers need one check. The shared
// pointer they get keeps the window alive while they use it.
std::shared_ptr<MainWindow> window_on(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window)
{
    return std::this_thread::get_id() == ui_thread ? window.lock() : nullptr;
}

std::filesystem::path field_path(const QString& text) { return std::filesystem::path(text.trimmed().toStdString()); }

// The file system's answer about a path, links followed: none when the query fails.
std::optional<bool> is_folder(const std::filesystem::path& path)
{
    struct stat st{};
    // A path that cannot be reached, such as one behind an unreadable folder, gives the same empty
    // answer as one that does not exist.
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return S_ISDIR(st.st_mode);
}

std::string path_text(const std::optional<std::filesystem::path>& path)
{
    return path ? utf8_lossy(path->native()) : std::string();
}

} // namespace

// Prefers the folder two levels up, which tells installations apart: /opt/gs10/bin/gs gives
// "gs10". A bare "gs" or "bin/gs" has no such folder and falls back to the file name.
std::string ghostscript_found_name(const std::filesystem::path& program)
{
    const auto version_folder = program.parent_path().parent_path().filename();
    if (!version_folder.empty() && version_folder != "." && version_folder != "..")
        return utf8_lossy(version_folder.native());
    return utf8_lossy(program.filename().native());
}

bool refresh_output_folder_status(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window)
{
    const auto w = window_on(ui_thread, window);
    if (!w)
        return false;
    const QString text = w->get_settings_output_dir().trimmed();
    const char* status = "Required";
    bool good = false;
    if (!text.isEmpty()) {
        const auto folder = is_folder(field_path(text));
        // No answer counts as good here, because a folder still to be made is acceptable. An
        // existing path that is not a folder fails.
        good = !folder || *folder;
        status = !folder ? "Will be created" : *folder ? "Exists" : "Not a folder";
    }
    w->set_settings_output_dir_status(QString::fromUtf8(status));
    w->set_settings_output_dir_ok(good);
    return good;
}

void refresh_hot_folder_status(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window)
{
    const auto w = window_on(ui_thread, window);
    if (!w)
        return;
    const QString text = w->get_settings_print_cut_dir().trimmed();
    const char* status = "Not set (optional)";
    bool good = false;
    if (!text.isEmpty()) {
        // Stricter than the output folder: this one must already exist, so a failed query counts
        // as bad.
        good = is_folder(field_path(text)).value_or(false);
        status = good ? "OK" : "Not found. Choose the folder VersaWorks watches";
    }
    w->set_settings_print_cut_status(QString::fromUtf8(status));
    w->set_settings_print_cut_ok(good);
}

void refresh_ghostscript_status(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window,
                                const platform::Environment& env)
{
    const auto w = window_on(ui_thread, window);
    if (!w)
        return;
    const QString text = w->get_settings_ghostscript().trimmed();
    std::string status;
    bool good = false;
    // Typed text wins over the search. A wrong path is reported as such and not covered up by a
    // program found elsewhere.
    if (!text.isEmpty()) {
        const auto folder = is_folder(field_path(text));
        good = folder && !*folder;
        status = good ? "OK" : "File not found";
    } else if (const auto found = tracer::import::find_ghostscript(std::nullopt, ghostscript_search(env))) {
        good = true;
        status = "Found " + ghostscript_found_name(*found);
    } else {
        status = "Not installed (optional)";
    }
    w->set_settings_ghostscript_status(q(status));
    w->set_settings_ghostscript_ok(good);
}

void refresh_settings_status(const DocumentContext& ctx)
{
    std::filesystem::path output_dir;
    std::optional<std::filesystem::path> ghostscript, print_cut_dir;
    int print_cut_format = 0;
    {
        // The values are copied out so that the borrow ends before any window setter runs.
        const auto state = ctx.app.state->borrow();
        output_dir = state->settings.output_dir;
        ghostscript = state->settings.ghostscript;
        print_cut_dir = state->settings.print_cut_dir;
        print_cut_format = state->settings.print_cut_format;
    }
    if (const auto window = ctx.window_here()) {
        window->set_settings_output_dir(q(utf8_lossy(output_dir.native())));
        window->set_settings_ghostscript(q(path_text(ghostscript)));
        window->set_settings_print_cut_dir(q(path_text(print_cut_dir)));
        window->set_settings_print_cut_format(print_cut_format);
    }
    // These must follow the setters above, since they judge what the fields now hold.
    refresh_hot_folder_status(ctx.app.ui_thread, ctx.app.window);
    refresh_output_folder_status(ctx.app.ui_thread, ctx.app.window);
    refresh_ghostscript_status(ctx.app.ui_thread, ctx.app.window, ctx.environment());
    refresh_ai_package_page(ctx);
    // Opened last, so the page appears with its statuses already filled in.
    if (const auto window = ctx.window_here())
        window->set_settings_open(true);
}

} // namespace kl
