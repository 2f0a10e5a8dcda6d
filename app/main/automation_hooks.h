// The automation hooks: environment variables named TESSAVAL_TEST_... that drive
// the program without a person. They are read once at start-up; each either sets a
// main-window property at once or schedules one single-shot timer whose action
// presses the same operations the user's actions reach (edits, exports, sends,
// update checks) and may write result files. Unset variables change nothing.
//
// Reading gives a plan (values, not closures), so what a given environment asks
// for can be checked without a window or an event loop; running a timed hook goes
// through HookServices, the operations the program supplies.
#pragma once

#include "app/app_state.h"
#include "platform/environment.h"

#include <QVariant>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

// The value forms of the variables. Each gives nothing when the text does not have
// the form.
namespace hook_value {
// An unsigned decimal integer with an optional leading "+".
std::optional<std::uint64_t> milliseconds(std::string_view text);
// A signed 32-bit decimal integer.
std::optional<std::int32_t> integer(std::string_view text);
// A finite 32-bit floating-point number in plain decimal form (an exponent is
// accepted, infinities and not-a-number are not).
std::optional<float> decimal(std::string_view text);
// A decimal widened to the scene's double coordinates (scripts, the selection).
std::optional<double> coordinate(std::string_view text);
} // namespace hook_value

// One point or word of a script.
struct StraightenScript {
    std::vector<ScenePoint> clicks;
    bool lock = false;  // "hv" somewhere in the script
    bool other = false; // "other"
    bool apply = false; // "apply"
    friend bool operator==(const StraightenScript&, const StraightenScript&) = default;
};
StraightenScript parse_straighten_script(std::string_view script);

struct CutEditClick {
    ScenePoint point;
    bool add = false; // every item after the script's first adds to the selection
    friend bool operator==(const CutEditClick&, const CutEditClick&) = default;
};
std::vector<CutEditClick> parse_cut_edit_script(std::string_view script);

struct InkPick {
    std::uint32_t ink = 0; // 0 white, 1 gloss
    ScenePoint point;
    bool same_colour = false;
    friend bool operator==(const InkPick&, const InkPick&) = default;
};
std::vector<InkPick> parse_ink_pick_script(std::string_view script);

// The timed actions.
enum class HookAction {
    check_for_updates,
    install_update,
    pane_dump,         // text: the folder
    straighten_script, // text: the script
    edit_as_vector,
    roundtrip_retrace, // colours
    ink_pick_script,   // text: the script
    cut_edit_script,   // text: the script
    scroll,            // value
    photo_analysis,
    settings_check,
    export_check,
    print_cut_check, // text: the folder
};

// The operation's name as the log and the tests spell it ("run_export_check").
std::string_view hook_action_name(HookAction action);

struct TimedHook {
    std::chrono::milliseconds delay{0};
    HookAction action = HookAction::check_for_updates;
    std::string text;
    float value = 0;
    std::uint32_t colours = 0;
    friend bool operator==(const TimedHook&, const TimedHook&) = default;
};

// A main-window property set at once, by its name in the window's interface.
struct WindowWrite {
    std::string property;
    QVariant value;
    friend bool operator==(const WindowWrite&, const WindowWrite&) = default;
};

struct HookPlan {
    std::vector<WindowWrite> writes; // in the order the variables are read
    std::optional<ScenePoint> selected_point;
    bool remove_selected = false; // adds (x, y, remove) to the background picks
    std::vector<TimedHook> timers; // in the order the variables are read

    bool empty() const { return writes.empty() && !selected_point && timers.empty(); }
};

// The two update hooks, read before the command-line file is opened.
HookPlan read_update_hooks(const platform::Environment& env);
// All the others, read after it.
HookPlan read_automation_hooks(const platform::Environment& env);

// The document operations the actions press; the program fills them in. One left
// empty makes its step log that it is not available yet.
struct HookServices {
    std::function<void()> check_for_updates;
    std::function<void()> install_update;
    std::function<void()> edit_as_vector;
    std::function<void()> back_to_tracing;
    std::function<void()> start_trace;
    std::function<void(double x, double y, double tolerance, bool lock)> pick_straighten_point;
    // Toggles the straighten direction unless the straighten tool is idle.
    std::function<void()> toggle_straighten_direction;
    std::function<void()> straighten_selected_section;
    // The cut editor's history; true when a snapshot was taken off the list.
    std::function<bool()> undo_cut_edit;
    std::function<bool()> redo_cut_edit;
    std::function<void(double x, double y, double tolerance, bool add)> edit_cut_at_point;
    // Each pushes an undo snapshot first; true when anything changed.
    std::function<bool()> delete_selected_cut_section;
    std::function<bool()> remove_internal_cut_lines;
    std::function<void()> set_straighten_idle;
    std::function<void()> refresh_cut_preview;
    std::function<void()> rebuild_scene;
    std::function<void(std::uint32_t ink, double x, double y, bool same_colour)> pick_ink_shape_at_point;
    std::function<void(const std::filesystem::path& folder)> pane_dump;
    std::function<void()> refresh_settings_status;
    std::function<void()> start_ai_package_retry;
    std::function<void()> start_photo_analysis;
    enum class Format { pdf, eps, svg };
    std::function<void(Format format)> export_and_send; // cut_only false
    std::function<void()> send_to_hot_folder;           // cut_only false
};

struct HookContext {
    AppContext app;
    std::shared_ptr<const HookServices> services;
    const platform::Environment* env = &platform::process_environment();
};

// The writes and the picks of a plan, at once. Nothing when the window is gone.
void apply_hook_plan_now(const HookContext& context, const HookPlan& plan);

// The action of one timer, on the UI thread.
void run_timed_hook(const HookContext& context, const TimedHook& hook);

// Starts a single-shot timer on the UI thread.
using HookTimerStart = std::function<void(std::chrono::milliseconds delay, std::function<void()> action)>;
// The toolkit's precise single-shot timers.
HookTimerStart qt_hook_timers();

// Applies the plan's writes and schedules its timers, delays counted from now; hooks
// due at the same time run in the plan's order.
void start_automation_hooks(const HookContext& context, const HookPlan& plan, const HookTimerStart& start);

} // namespace kl
