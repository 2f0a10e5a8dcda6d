// Smart Select on a recording window: a fresh AI package folder with the runtime
// and the tiny model marked installed and run on the processor, a document
// context whose clock stands still at start-up, a photo in the preview, timers
// that are only recorded, and a pump that runs until a condition holds.
#pragma once

#include "smartselect/smart_select.h"

#include "aipkg/package_folder.h"
#include "aipkg/package_settings.h"
#include "app/settings.h"
#include "fake_helper.h"
#include "main_window/recording_main_window.h"
#include "package_home.h"
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kl::smartselect::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using aipkg::testing::say;

inline void mark_installed(const aipkg::testing::PackageHome& home, const std::string& id)
{
    aipkg::testing::write_text(home.package() / "components" / id / "component.json",
                               aipkg::install_marker_to_json({id, {}}));
}

// A decode answer with one candidate whose every logit is `logit`.
inline std::string decode_answer(float logit = 3.0f)
{
    const std::vector<float> logits(aipkg::kMaskCells, logit);
    return Json{{"ok", true}, {"cmd", "decode"}, {"ms", 7}, {"logits", aipkg::testing::base64_of(logits)}, {"iou", {0.9}}}
        .dump();
}

// A helper that reports ready, writes every request line to `requests` and
// answers "encode" and "decode".
inline std::string answering_helper(const fs::path& requests, const std::string& decode = decode_answer())
{
    return say(aipkg::testing::kReadyLine) + "\nwhile IFS= read -r line; do printf '%s\\n' \"$line\" >> '" +
           requests.string() + "'; case \"$line\" in *'\"encode\"'*) " + say(R"({"ok":true,"cmd":"encode","ms":5})") +
           ";; *'\"decode\"'*) " + say(decode) + ";; esac; done";
}

struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> action;
};

class SmartSelectFixture : public ::testing::Test {
protected:
    SmartSelectFixture()
    {
        mark_installed(home, aipkg::ai_runtime_package().id);
        mark_installed(home, aipkg::find_ai_model("tiny")->id);
        EXPECT_TRUE(aipkg::save_ai_package_settings({"tiny", "cpu", {}}));
        window = std::make_shared<RecordingMainWindow>();
        ctx = make_document_context(make_app_context(window, default_settings(env)));
        ctx.env = &env;
        now = ctx.app.state->borrow()->start_time;
        ctx.clock = [this] { return now; };
        ctx.steps->rebuild_scene = [this](const DocumentContext&) { ++rebuilds; };
        ctx.steps->refresh_view = [this](const DocumentContext&) { ++view_refreshes; };
        install_smart_select_steps(*ctx.steps);
        cell = smart_select_cell(ctx.app);
        auto data = cell->borrow_mut();
        data->run_survey = [] { return aipkg::SystemSurvey{}; };
        data->schedule = [this](std::chrono::milliseconds delay, std::function<void()> action) {
            timers.push_back({delay, std::move(action)});
        };
        set_keep_ready(false);
    }

    void set_keep_ready(bool on) { ctx.app.state->borrow_mut()->settings.smart_select_ready = on; }

    // A grey photo of w x h pixels as an opened image leaves it.
    void give_photo(std::uint32_t w = 400, std::uint32_t h = 200, std::uint64_t id = 1)
    {
        SourceImage source;
        source.source_image = std::make_shared<const tracer::RgbaRaster>(
            tracer::RgbaRaster{w, h, tracer::FreshBytes(std::size_t(w) * h * 4, 200)});
        source.width = w;
        source.height = h;
        source.image_id = id;
        ctx.drawings->borrow_mut()->source_image = std::move(source);
    }

    // Pumps every 20 ms until `done` holds, for at most about ten seconds.
    bool pump_until(const std::function<bool()>& done)
    {
        for (int i = 0; i < 500; ++i) {
            if (done())
                return true;
            pump_ai_results(ctx);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

    bool has_session() const { return cell->borrow()->session.has_value(); }
    aipkg::SmartSelectState session_state() const { return cell->borrow()->session->state; }
    bool has_kept_helper() const { return cell->borrow()->keep_ready.record().has_value(); }
    std::string status() const { return window->get_ai_status_text().toStdString(); }
    std::string status_line() const { return window->get_status_text().toStdString(); }
    std::vector<std::string> log() const { return ctx.app.state->borrow()->log_lines; }
    bool logged(const std::string& line) const
    {
        const auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string overlay_text() const { return ctx.app.state->borrow()->smart_select_overlay_svg; }
    fs::path encoder_file() const { return *aipkg::encoder_file_path(); }

    void click(double x, double y) { ASSERT_TRUE(add_smart_select_click(ctx, x, y)); }

    aipkg::testing::PackageHome home; // first: the package folder must exist before the cell
    platform::FixedEnvironment env;
    std::shared_ptr<RecordingMainWindow> window;
    DocumentContext ctx;
    MonotonicTime now;
    std::shared_ptr<SmartSelectCell> cell;
    std::vector<Timer> timers;
    int rebuilds = 0;
    int view_refreshes = 0;
};

} // namespace kl::smartselect::testing
