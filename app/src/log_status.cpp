#include "app/log_status.h"

#include "app/atomic_write.h"
#include "app/program_folders.h"
#include "app/utf8.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace kl {

namespace {

QString qt_text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

void copy_to_test_log(std::string_view text, const platform::Environment& env, MonotonicTime start)
{
    const auto target = env.get("TESSAVAL_TEST_LOG_FILE");
    if (!target)
        return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char number[32];
    const auto end = std::to_chars(number, number + sizeof number, seconds, std::chars_format::fixed, 1).ptr;
    std::string line(number, end);
    line += "s ";
    line += text;
    line += '\n';
    // Failures of the copy are ignored: it serves automation, never the user.
    if (std::FILE* file = std::fopen(target->c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

} // namespace

void append_log(const AppContext& context, std::string_view text, const platform::Environment& env)
{
    append_log_owned(context, std::string(text), env);
}

void append_log_owned(const AppContext& context, std::string text, const platform::Environment& env)
{
    std::string joined;
    std::size_t count = 0;
    {
        auto state = context.state->borrow_mut();
        copy_to_test_log(text, env, state->start_time);
        auto& lines = state->log_lines;
        lines.push_back(std::move(text));
        if (lines.size() > log_line_limit)
            lines.erase(lines.begin(), lines.end() - std::ptrdiff_t(log_line_limit));
        std::size_t size = 0;
        for (const auto& line : lines)
            size += line.size() + 1;
        joined.reserve(size);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i)
                joined += '\n';
            joined += lines[i];
        }
        count = lines.size();
    }
    // The borrow ends before the window runs its bindings.
    if (const auto window = context.window_here()) {
        window->set_log_text(qt_text(joined));
        window->set_log_line_count(int(count));
    }
}

std::chrono::milliseconds status_display_time(std::string_view text)
{
    const auto n = static_cast<long long>(utf8_length(text));
    return std::chrono::milliseconds(std::clamp(1200 + 65 * n, 3200LL, 12000LL));
}

void show_status(const AppContext& context, std::string_view text) { show_status_owned(context, std::string(text)); }

void show_status_owned(const AppContext& context, std::string text)
{
    {
        auto state = context.state->borrow_mut();
        state->status_expiry = std::chrono::steady_clock::now() + status_display_time(text);
    }
    if (const auto window = context.window_here())
        window->set_status_text(qt_text(text));
}

void set_notice_text(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window, std::string_view text)
{
    if (std::this_thread::get_id() != ui_thread)
        return;
    if (const auto w = window.lock())
        w->set_notice_text(qt_text(text));
}

void set_saved_file_text(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window,
                         const std::filesystem::path& path)
{
    if (std::this_thread::get_id() != ui_thread)
        return;
    if (const auto w = window.lock())
        w->set_saved_file_text(qt_text(utf8_lossy(path.native())));
}

void set_ai_status_text(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window, const json::Value& answer)
{
    if (std::this_thread::get_id() != ui_thread)
        return;
    const auto w = window.lock();
    if (!w)
        return;
    w->set_smart_select_busy(false);
    json::Value ms;
    if (answer.kind == json::Value::Kind::object)
        for (const auto& member : answer.members)
            if (member.key == "ms")
                ms = member.value;
    w->set_ai_status_text(
        qt_text("Mask updated in " + compact_json(ms) + " ms. Keep clicking to refine, then Apply."));
}

void open_with_system(const AppContext& context, const std::filesystem::path& path, platform::SystemShell& shell)
{
    const auto opened = shell.open(path);
    if (opened)
        return;
    auto name = path.filename().native();
    if (name.empty())
        name = path.native();
    show_status_owned(context, "Could not open " + utf8_lossy(name) + ": " + opened.error());
}

tracer::Result<std::filesystem::path> write_session_log(const std::vector<std::string>& lines, const std::tm& local_time,
                                                        const platform::Environment& env)
{
    return write_session_log_in(session_log_folder(env), lines, local_time);
}

std::filesystem::path session_log_folder(const platform::Environment& env)
{
    return app_data_dir("LOCALAPPDATA", env) / "logs";
}

tracer::Result<std::filesystem::path> write_session_log_in(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& lines,
                                                           const std::tm& local_time)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return tracer::fail(error.message());
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local_time);
    const auto path = folder / ("session-" + std::string(stamp) + ".log");
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text += "\r\n";
        text += lines[i];
    }
    if (const auto written = write_file_atomically(path, text); !written)
        return tracer::fail(written.error().message());
    return path;
}

std::string compact_json(const json::Value& value)
{
    using Kind = json::Value::Kind;
    switch (value.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return value.boolean ? "true" : "false";
    case Kind::number: return value.text;
    case Kind::string: return json::quote(value.text);
    case Kind::array: {
        std::string text = "[";
        for (std::size_t i = 0; i < value.items.size(); ++i)
            text += (i ? "," : "") + compact_json(value.items[i]);
        return text + "]";
    }
    case Kind::object: {
        std::string text = "{";
        for (std::size_t i = 0; i < value.members.size(); ++i)
            text += (i ? "," : "") + json::quote(value.members[i].key) + ":" + compact_json(value.members[i].value);
        return text + "}";
    }
    }
    return "null";
}

} // namespace kl
