/*
 * Turns TESSAVAL_TEST_ environment variables into scripted actions on the running program. The two
 * read functions only build a HookPlan: window properties to write at once, timed actions, and an
 * optional selected point. start_automation_hooks applies the immediate part, then starts the
 * timers in order of delay; each one ends in run_timed_hook, which calls the handlers in
 * HookServices through press. Some variables are read only when their timer fires, so the
 * environment is consulted twice: while planning and while running. Unreadable values are dropped
 * without a message, while a handler that is not there leaves a line in the log.
 */
#include "automation_hooks.h"

#include "app/log_status.h"
#include "app/utf8.h"
#include "unbuilt_handlers.h"

#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>

namespace kl {

namespace {

using namespace std::chrono_literals;

// Strips only these four ASCII characters. The result is a view into the caller's text, so it
// lives no longer than that text does.
std::string_view trim(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// One leading "+" before a digit or a point is allowed; from_chars takes none.
std::string_view without_plus(std::string_view text)
{
    // "+5" becomes "5", while "+-5" and "++5" stay as they are and then fail in from_chars. A lone
    // "+" stays too and fails the same way.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    return text;
}

// "Whole" refers to the text, not the number: T may be float as well. The parse must use up every
// character, so "12x" gives nothing, and neither does a value outside T's range, such as
// 2147483648 for a 32-bit signed integer.
template <class T>
std::optional<T> whole_number(std::string_view text)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

template <class T>
std::optional<T> finite_number(std::string_view text)
{
    text = without_plus(trim(text));
    // from_chars reads "inf" and "nan" too; a hook value that is not a plain number
    // leaves its property alone.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.back())) || text.back() == '.'))
        return std::nullopt;
    // The last-character test has already refused "inf" and "nan", yet lets exponents such as
    // "1e5" through.
    const auto value = whole_number<T>(text);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// Always returns at least one part, so callers may read parts[0] unchecked: "" gives one empty
// part and "a;;b" gives "a", "" and "b". The parts are views into the text, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        // With no separator left, `at` is npos and substr takes the whole remainder as the last
        // part.
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// "x,y": exactly two numbers.
std::optional<ScenePoint> point_item(std::string_view item)
{
    // "1,2,3" and "1," both give nothing: the first has three parts, the second an empty number.
    // The script parsers rely on this to tell points from words.
    const auto parts = split(item, ',');
    if (parts.size() != 2)
        return std::nullopt;
    const auto x = hook_value::coordinate(parts[0]);
    const auto y = hook_value::coordinate(parts[1]);
    if (!x || !y)
        return std::nullopt;
    return ScenePoint{*x, *y};
}

// Only presence counts, not the content: a variable set to "0" still switches its hook on.
bool is_set(const platform::Environment& env, std::string_view name) { return env.get(name).has_value(); }

// A value that is not valid UTF-8 is treated like a variable that is not set, so the texts carried
// in a plan are valid UTF-8.
std::optional<std::string> text_value(const platform::Environment& env, std::string_view name)
{
    auto value = env.get(name);
    if (!value || !is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> ms_value(const platform::Environment& env, std::string_view name)
{
    const auto value = env.get(name);
    return value ? hook_value::milliseconds(*value) : std::nullopt;
}

// The fallback covers both a missing variable and one that does not parse, so a mistyped delay
// still runs the hook, at its default time. Hooks that use ms_value directly are skipped instead.
std::chrono::milliseconds ms_or(const platform::Environment& env, std::string_view name, std::uint64_t fallback)
{
    return std::chrono::milliseconds(ms_value(env, name).value_or(fallback));
}

std::optional<std::int32_t> integer_value(const platform::Environment& env, std::string_view name)
{
    const auto value = env.get(name);
    return value ? hook_value::integer(*value) : std::nullopt;
}

std::optional<float> decimal_value(const platform::Environment& env, std::string_view name)
{
    const auto value = env.get(name);
    return value ? hook_value::decimal(*value) : std::nullopt;
}

// Toward zero, saturating; not-a-number gives 0.
std::int32_t to_int32(float value)
{
    if (std::isnan(value))
        return 0;
    // A float cannot hold 2147483647; the literal rounds up to 2147483648. The comparison
    // therefore catches the first float that does not fit, and each value that reaches the cast
    // below is in range, which matters because an out-of-range cast is undefined.
    if (value >= 2147483647.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Writes are kept in call order and applied in that order, so a later write to the same property
// wins.
void write(HookPlan& plan, std::string property, QVariant value)
{
    plan.writes.push_back({std::move(property), std::move(value)});
}

// Fills only the fields shared by the hooks; a caller that needs `value` or `colours` sets it on
// the returned hook.
TimedHook timed(std::chrono::milliseconds delay, HookAction action, std::string text = {})
{
    TimedHook hook;
    hook.delay = delay;
    hook.action = action;
    hook.text = std::move(text);
    return hook;
}

// The five delays are milliseconds, used by ms_or when the matching variable is missing or
// unreadable.
constexpr std::uint64_t pane_after_default = 20000;
constexpr std::uint64_t cut_edit_after_default = 6000;
constexpr std::uint64_t ink_picks_after_default = 5000;
constexpr std::uint64_t ai_after_default = 2500;
constexpr std::uint64_t print_cut_after_default = 18000;
constexpr double straighten_tolerance = 30.0;
constexpr double cut_edit_tolerance = 3.0;

} // namespace

namespace hook_value {

// Digits only after one optional "+": " +250 " gives 250, while "-1", "2.5" and "++5" give
// nothing. A number too large for 64 bits also gives nothing rather than wrapping. The roundtrip
// hook uses this reader for its colour count too.
std::optional<std::uint64_t> milliseconds(std::string_view text)
{
    text = trim(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return whole_number<std::uint64_t>(text);
}

// A minus sign is accepted, a fraction is not: "-3" reads as -3, "1.5" gives nothing.
std::optional<std::int32_t> integer(std::string_view text)
{
    return whole_number<std::int32_t>(without_plus(trim(text)));
}

std::optional<float> decimal(std::string_view text) { return finite_number<float>(text); }

// Parsed as float and then widened, so a coordinate has single precision: "0.1" becomes about
// 0.100000001. A number beyond the float range, such as "1e39", gives nothing.
std::optional<double> coordinate(std::string_view text)
{
    const auto value = finite_number<float>(text);
    return value ? std::optional<double>(*value) : std::nullopt;
}

} // namespace hook_value

// Items are split at ";" and may come in any order, since the words only set flags.
// "10,20;hv;30,40;apply" gives two clicks with `lock` and `apply` set, and the lock then holds for
// both clicks, including the one written before "hv". An item that is neither a point nor a known
// word is ignored.
StraightenScript parse_straighten_script(std::string_view script)
{
    StraightenScript parsed;
    for (std::string_view item : split(script, ';')) {
        if (const auto point = point_item(item)) {
            parsed.clicks.push_back(*point);
            continue;
        }
        const std::string_view word = trim(item);
        parsed.lock = parsed.lock || word == "hv";
        parsed.other = parsed.other || word == "other";
        parsed.apply = parsed.apply || word == "apply";
    }
    return parsed;
}

// The first item gives a click with `add` false and later ones have it true: "1,2;3,4" gives
// false, then true. The position in the script decides, not the number of clicks so far, so in
// "x;5,6" the only click has `add` true.
std::vector<CutEditClick> parse_cut_edit_script(std::string_view script)
{
    std::vector<CutEditClick> clicks;
    bool first = true;
    for (std::string_view item : split(script, ';')) {
        if (const auto point = point_item(item))
            clicks.push_back({*point, !first});
        first = false;
    }
    return clicks;
}

// Items look like "w:10,20" or "g:30,40,s". Only "g" before the colon gives ink 1, and other
// prefixes give 0. An item without a colon or without two readable numbers is skipped, and the
// rest of the script still counts.
std::vector<InkPick> parse_ink_pick_script(std::string_view script)
{
    std::vector<InkPick> picks;
    for (std::string_view item : split(script, ';')) {
        const std::size_t colon = item.find(':');
        if (colon == std::string_view::npos)
            continue;
        const auto numbers = split(item.substr(colon + 1), ',');
        if (numbers.size() < 2)
            continue;
        const auto x = hook_value::coordinate(numbers[0]);
        const auto y = hook_value::coordinate(numbers[1]);
        if (!x || !y)
            continue;
        InkPick pick;
        pick.ink = trim(item.substr(0, colon)) == "g" ? 1 : 0;
        pick.point = {*x, *y};
        // The "s" must be the last part and come after both numbers, so "g:1,2,s" sets the flag
        // and "g:1,2,s,x" does not.
        pick.same_colour = numbers.size() > 2 && trim(numbers.back()) == "s";
        picks.push_back(pick);
    }
    return picks;
}

// There is no default case, so a compiler that warns about incomplete switches points at a new
// action that has no name here. "unknown" is reached only by a value outside the cases.
std::string_view hook_action_name(HookAction action)
{
    switch (action) {
    case HookAction::check_for_updates: return "check_for_updates";
    case HookAction::install_update: return "install_update";
    case HookAction::pane_dump: return "run_pane_dump";
    case HookAction::straighten_script: return "run_straighten_script";
    case HookAction::edit_as_vector: return "edit_as_vector";
    case HookAction::roundtrip_retrace: return "run_roundtrip_retrace";
    case HookAction::ink_pick_script: return "run_ink_pick_script";
    case HookAction::cut_edit_script: return "run_cut_edit_script";
    case HookAction::scroll: return "run_scroll";
    case HookAction::photo_analysis: return "start_photo_analysis";
    case HookAction::settings_check: return "run_settings_check";
    case HookAction::export_check: return "run_export_check";
    case HookAction::print_cut_check: return "run_print_cut_check";
    }
    return "unknown";
}

HookPlan read_update_hooks(const platform::Environment& env)
{
    HookPlan plan;
    if (is_set(env, "TESSAVAL_TEST_UPDATE_CHECK")) {
        plan.timers.push_back(timed(1500ms, HookAction::check_for_updates));
        // The install is planned only together with the check, 2.5 seconds after it; its variable
        // alone does nothing.
        if (is_set(env, "TESSAVAL_TEST_UPDATE_INSTALL"))
            plan.timers.push_back(timed(4000ms, HookAction::install_update));
    }
    return plan;
}

// The order of the blocks is part of the behaviour. Property writes are replayed in this order, so
// a later block overrides an earlier one, and timers with equal delays run in the order they are
// added here.
HookPlan read_automation_hooks(const platform::Environment& env)
{
    HookPlan plan;
    if (const auto folder = text_value(env, "TESSAVAL_TEST_PANE_DUMP"))
        plan.timers.push_back(timed(ms_or(env, "TESSAVAL_TEST_PANE_AFTER", pane_after_default), HookAction::pane_dump,
                                    *folder));
    if (is_set(env, "TESSAVAL_TEST_BG"))
        write(plan, "bg_remove", true);
    if (const auto v = text_value(env, "TESSAVAL_TEST_INK_PREVIEW"))
        write(plan, "show_inks_in_preview", *v != "0");
    if (const auto v = text_value(env, "TESSAVAL_TEST_PIXELS"))
        write(plan, "pixel_output", *v != "0");
    // The type and the on/off switch are written as a pair: 0 or a negative type turns cutting
    // off, a positive one turns it on.
    if (const auto v = integer_value(env, "TESSAVAL_TEST_CUT_TYPE")) {
        write(plan, "cut_type", int(*v));
        write(plan, "cut_enabled", *v > 0);
    }
    if (const auto v = decimal_value(env, "TESSAVAL_TEST_CUT_SMOOTH"))
        write(plan, "cut_smooth_mm", *v);
    if (const auto script = text_value(env, "TESSAVAL_TEST_STRAIGHTEN")) {
        write(plan, "cut_editing", true);
        write(plan, "cut_edit_tool", 1);
        // Shares its delay variable with the cut edit script below. When both scripts are set they
        // fall due together, and this one runs first because it is added first.
        plan.timers.push_back(timed(ms_or(env, "TESSAVAL_TEST_CUT_EDIT_AFTER", cut_edit_after_default),
                                    HookAction::straighten_script, *script));
    }
    if (is_set(env, "TESSAVAL_TEST_CUT_HOLES"))
        write(plan, "cut_holes", true);
    // Both inks are written whichever is named: "white" alone turns white on and gloss off, and a
    // text naming neither turns both off. The search is for substrings, so the separator does not
    // matter.
    if (const auto v = text_value(env, "TESSAVAL_TEST_INKS")) {
        write(plan, "ink_white", v->find("white") != std::string::npos);
        write(plan, "ink_gloss", v->find("gloss") != std::string::npos);
    }
    if (const auto v = text_value(env, "TESSAVAL_TEST_INK_SCOPE")) {
        write(plan, "ink_white_scope", v->find("white") != std::string::npos ? 1 : 0);
        write(plan, "ink_gloss_scope", v->find("gloss") != std::string::npos ? 1 : 0);
    }
    // There is no default delay: the value is the delay itself, so an unreadable one means no
    // timer.
    if (const auto after = ms_value(env, "TESSAVAL_TEST_EDIT_VECTOR"))
        plan.timers.push_back(timed(std::chrono::milliseconds(*after), HookAction::edit_as_vector));
    // Three values, "a,b,c": retrace after a milliseconds with b colours, then edit as vector
    // after c milliseconds. "3000,8,9000" retraces with 8 colours at 3 s and edits at 9 s. Both
    // times count from the start of the timers, not from each other.
    if (const auto v = env.get("TESSAVAL_TEST_ROUNDTRIP")) {
        const auto parts = split(*v, ',');
        if (parts.size() == 3) {
            const auto a = hook_value::milliseconds(parts[0]);
            const auto b = hook_value::milliseconds(parts[1]);
            const auto c = hook_value::milliseconds(parts[2]);
            // All or nothing: one bad part drops both timers. The limit on b keeps the 32-bit cast
            // below from losing digits.
            if (a && b && c && *b <= std::numeric_limits<std::uint32_t>::max()) {
                TimedHook retrace = timed(std::chrono::milliseconds(*a), HookAction::roundtrip_retrace);
                retrace.colours = static_cast<std::uint32_t>(*b);
                plan.timers.push_back(retrace);
                plan.timers.push_back(timed(std::chrono::milliseconds(*c), HookAction::edit_as_vector));
            }
        }
    }
    if (const auto script = text_value(env, "TESSAVAL_TEST_INK_PICKS"))
        plan.timers.push_back(timed(ms_or(env, "TESSAVAL_TEST_INK_PICKS_AFTER", ink_picks_after_default),
                                    HookAction::ink_pick_script, *script));
    if (const auto script = text_value(env, "TESSAVAL_TEST_CUT_EDIT")) {
        write(plan, "cut_editing", true);
        plan.timers.push_back(timed(ms_or(env, "TESSAVAL_TEST_CUT_EDIT_AFTER", cut_edit_after_default),
                                    HookAction::cut_edit_script, *script));
    }
    if (const auto v = decimal_value(env, "TESSAVAL_TEST_BLEED"))
        write(plan, "cut_bleed_mm", *v);
    // "2,1.5" writes mode 2 and a join of 1.5. The mode is read as a decimal and cut toward zero,
    // so "2.9" is also 2. A bad join leaves the mode written, but a bad mode drops the join as
    // well.
    if (const auto v = env.get("TESSAVAL_TEST_CUT_MODE")) {
        const auto parts = split(*v, ',');
        if (const auto mode = hook_value::decimal(parts[0])) {
            write(plan, "cut_mode", int(to_int32(*mode)));
            if (parts.size() > 1)
                if (const auto join = hook_value::decimal(parts[1]))
                    write(plan, "cut_join_mm", *join);
        }
    }
    if (is_set(env, "TESSAVAL_TEST_CUT_TRIM"))
        write(plan, "cut_trim", true);
    // Comes after the cut type block on purpose of order: with both variables set, these writes
    // win and the type ends as 1 with cutting on.
    if (is_set(env, "TESSAVAL_TEST_CUT")) {
        write(plan, "cut_type", 1);
        write(plan, "cut_enabled", true);
        write(plan, "cut_holes", true);
    }
    if (const auto v = decimal_value(env, "TESSAVAL_TEST_OFFSET"))
        write(plan, "cut_offset_mm", *v);
    if (const auto v = integer_value(env, "TESSAVAL_TEST_CORNER"))
        write(plan, "cut_corner", int(*v));
    if (const auto v = decimal_value(env, "TESSAVAL_TEST_SCROLL")) {
        TimedHook scroll = timed(2500ms, HookAction::scroll);
        scroll.value = *v;
        plan.timers.push_back(scroll);
    }
    if (const auto v = text_value(env, "TESSAVAL_TEST_SELECT")) {
        // Splits at the first comma only; in "5,6,7" the second half is "6,7", which is no number,
        // so no point is set.
        const std::size_t comma = v->find(',');
        if (comma != std::string::npos) {
            const auto x = hook_value::coordinate(std::string_view(*v).substr(0, comma));
            const auto y = hook_value::coordinate(std::string_view(*v).substr(comma + 1));
            if (x && y) {
                plan.selected_point = ScenePoint{*x, *y};
                // Read only once a valid point exists, because the removal has nothing to act on
                // without one.
                plan.remove_selected = is_set(env, "TESSAVAL_TEST_REMOVE_SELECTED");
            }
        }
    }
    if (is_set(env, "TESSAVAL_TEST_AI"))
        plan.timers.push_back(timed(ms_or(env, "TESSAVAL_TEST_AI_AFTER", ai_after_default), HookAction::photo_analysis));
    if (is_set(env, "TESSAVAL_TEST_SETTINGS"))
        plan.timers.push_back(timed(1500ms, HookAction::settings_check));
    if (const auto after = ms_value(env, "TESSAVAL_TEST_EXPORT_AFTER"))
        plan.timers.push_back(timed(std::chrono::milliseconds(*after), HookAction::export_check));
    if (const auto folder = text_value(env, "TESSAVAL_TEST_PRINT_CUT"))
        plan.timers.push_back(timed(ms_or(env, "TESSAVAL_TEST_PRINT_CUT_AFTER", print_cut_after_default),
                                    HookAction::print_cut_check, *folder));
    return plan;
}

namespace {

// Runs a service, or says in the log that it is not there yet.
template <class F, class... Args>
auto press(const HookContext& context, const F& service, std::string_view name, Args&&... args)
{
    using Result = decltype(service(std::forward<Args>(args)...));
    // For a missing service the result is a value-initialised Result, which is false for a bool.
    // Callers chain with &&, so the follow-up steps of a missing service are skipped as if it had
    // reported no change.
    if (!service) {
        append_log(context.app, unbuilt_handler_line(name), *context.env);
        if constexpr (!std::is_void_v<Result>)
            return Result{};
        else
            return;
    } else {
        return service(std::forward<Args>(args)...);
    }
}

void refresh_cut_preview(const HookContext& c) { press(c, c.services->refresh_cut_preview, "refresh_cut_preview"); }

// Does nothing when window_here gives no window, so a timer that fires without one passes quietly.
template <class Set>
void with_window(const HookContext& context, Set&& set)
{
    if (const auto window = context.app.window_here())
        set(*window);
}

// Step 5 of both scripts: undo once, and redo at once when the value says so.
void scripted_undo(const HookContext& c, bool refresh_after_each)
{
    // Any value asks for the undo; only exactly "redo" asks for the redo, which is tried even when
    // the undo returned false. The straighten script passes false for the refreshes because it
    // refreshes at its end anyway.
    const auto undo = text_value(*c.env, "TESSAVAL_TEST_CUT_UNDO");
    if (!undo)
        return;
    if (press(c, c.services->undo_cut_edit, "undo_cut_edit") && refresh_after_each)
        refresh_cut_preview(c);
    if (*undo == "redo" && press(c, c.services->redo_cut_edit, "redo_cut_edit") && refresh_after_each)
        refresh_cut_preview(c);
}

// The clicks come first, since the direction toggle and the straightening work on what they
// picked. Then follow the undo and the change of cut type, both steered by variables read now
// rather than at planning time.
void run_straighten_script(const HookContext& c, std::string_view script)
{
    const StraightenScript parsed = parse_straighten_script(script);
    for (const ScenePoint& p : parsed.clicks)
        press(c, c.services->pick_straighten_point, "pick_straighten_point", p.x, p.y, straighten_tolerance,
              parsed.lock);
    if (parsed.other)
        press(c, c.services->toggle_straighten_direction, "toggle_straighten_direction");
    if (parsed.apply)
        press(c, c.services->straighten_selected_section, "straighten_selected_section");
    scripted_undo(c, false);
    if (const auto type = integer_value(*c.env, "TESSAVAL_TEST_SWITCH_CUT_TYPE")) {
        with_window(c, [&](MainWindow& w) {
            w.set_cut_type(*type);
            w.set_cut_enabled(*type > 0);
        });
        refresh_cut_preview(c);
    }
    // Runs even when the script was empty or no step succeeded.
    refresh_cut_preview(c);
}

// Runs the clicks, then the optional steps in a fixed order: delete, remove internal lines, new
// offset, undo and redo, background switch. The deletion and the removal refresh the preview only
// if the service returned true; the new offset refreshes it regardless.
void run_cut_edit_script(const HookContext& c, std::string_view script)
{
    for (const CutEditClick& click : parse_cut_edit_script(script))
        press(c, c.services->edit_cut_at_point, "edit_cut_at_point", click.point.x, click.point.y,
              cut_edit_tolerance, click.add);
    if (is_set(*c.env, "TESSAVAL_TEST_CUT_DELETE") &&
        press(c, c.services->delete_selected_cut_section, "delete_selected_cut_section")) {
        press(c, c.services->set_straighten_idle, "set_straighten_idle");
        refresh_cut_preview(c);
    }
    if (is_set(*c.env, "TESSAVAL_TEST_CUT_REMOVE_INTERNAL") &&
        press(c, c.services->remove_internal_cut_lines, "remove_internal_cut_lines")) {
        press(c, c.services->set_straighten_idle, "set_straighten_idle");
        refresh_cut_preview(c);
    }
    if (const auto offset = decimal_value(*c.env, "TESSAVAL_TEST_REGEN_OFFSET")) {
        with_window(c, [&](MainWindow& w) { w.set_cut_offset_mm(*offset); });
        refresh_cut_preview(c);
    }
    scripted_undo(c, true);
    if (const auto bg = text_value(*c.env, "TESSAVAL_TEST_BG_SWITCH")) {
        // Only "1" turns background removal on; any other text turns it off.
        with_window(c, [&](MainWindow& w) { w.set_bg_remove(*bg == "1"); });
        // The write borrow is a temporary that ends with this statement. It must be gone before
        // rebuild_scene runs, because SharedCell ends the program if the state is borrowed again
        // while a writer holds it.
        c.app.state->borrow_mut()->selected_point.reset();
        press(c, c.services->rebuild_scene, "rebuild_scene");
    }
}

// The in-app log joined by LF, with no final LF; a failed write is dropped.
void write_log_copy(const HookContext& c, const std::filesystem::path& file)
{
    std::string text;
    {
        // The inner block gives the borrow back before the slower file work starts; the text is
        // already copied by then.
        const auto state = c.app.state->borrow();
        for (std::size_t i = 0; i < state->log_lines.size(); ++i) {
            if (i)
                text += '\n';
            text += state->log_lines[i];
        }
    }
    // Binary mode keeps each LF as one byte on every platform, and trunc replaces an earlier copy.
    // If the file cannot be opened, the write below has no effect.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void run_export_check(const HookContext& c)
{
    for (const auto format : {HookServices::Format::pdf, HookServices::Format::eps, HookServices::Format::svg})
        press(c, c.services->export_and_send, "export_and_send", format);
    // The log is copied as it stands when the three calls have returned. With the label "a" the
    // file is "a.log" in the given folder, which is not created here.
    if (const auto dir = text_value(*c.env, "TESSAVAL_TEST_EXPORT_DIR")) {
        const std::string label = text_value(*c.env, "TESSAVAL_TEST_EXPORT_LABEL").value_or("");
        write_log_copy(c, std::filesystem::path(*dir) / (label + ".log"));
    }
}

void run_print_cut_check(const HookContext& c, const std::filesystem::path& folder)
{
    std::error_code ignored;
    // A failure is ignored here, and the jobs are still sent.
    std::filesystem::create_directories(folder, ignored);
    {
        // The block ends the write borrow before send_to_hot_folder is called, so the service can
        // borrow the state itself. The two settings change in memory only; nothing here saves
        // them.
        auto state = c.app.state->borrow_mut();
        state->settings.print_cut_dir = folder;
        state->settings.print_cut_format = integer_value(*c.env, "TESSAVAL_TEST_PRINT_CUT_FORMAT").value_or(0);
    }
    // Twice, so that the second job has to find a free name beside the first.
    press(c, c.services->send_to_hot_folder, "send_to_hot_folder");
    press(c, c.services->send_to_hot_folder, "send_to_hot_folder");
    write_log_copy(c, folder / "printcut-test.log");
}

} // namespace

// The properties are written before the state is borrowed, so a handler that reacts to a property
// change can borrow it freely. The point is stored even when there is no window to write to.
void apply_hook_plan_now(const HookContext& context, const HookPlan& plan)
{
    with_window(context, [&](MainWindow& w) {
        for (const WindowWrite& write : plan.writes)
            w.write_property(QString::fromStdString(write.property), write.value);
    });
    if (plan.selected_point) {
        auto state = context.app.state->borrow_mut();
        state->selected_point = plan.selected_point;
        if (plan.remove_selected)
            state->background_picks.push_back({*plan.selected_point, false});
    }
}

// Runs when a timer fires. The hook's text is interpreted by action: a folder for the pane dump
// and the print-cut check, a script for the three script actions.
void run_timed_hook(const HookContext& c, const TimedHook& hook)
{
    const HookServices& s = *c.services;
    switch (hook.action) {
    case HookAction::check_for_updates: press(c, s.check_for_updates, "check_for_updates"); break;
    case HookAction::install_update: press(c, s.install_update, "install_update"); break;
    case HookAction::pane_dump: press(c, s.pane_dump, "run_pane_dump", std::filesystem::path(hook.text)); break;
    case HookAction::straighten_script: run_straighten_script(c, hook.text); break;
    case HookAction::edit_as_vector: press(c, s.edit_as_vector, "edit_as_vector"); break;
    case HookAction::roundtrip_retrace:
        press(c, s.back_to_tracing, "back_to_tracing");
        // The colour count goes in between the two calls, so the window already holds it when
        // start_trace runs.
        with_window(c, [&](MainWindow& w) {
            w.set_colors_auto(false);
            w.set_colors(static_cast<float>(hook.colours));
        });
        press(c, s.start_trace, "start_trace");
        break;
    case HookAction::ink_pick_script:
        for (const InkPick& pick : parse_ink_pick_script(hook.text))
            press(c, s.pick_ink_shape_at_point, "pick_ink_shape_at_point", pick.ink, pick.point.x, pick.point.y,
                  pick.same_colour);
        break;
    case HookAction::cut_edit_script: run_cut_edit_script(c, hook.text); break;
    case HookAction::scroll: with_window(c, [&](MainWindow& w) { w.set_advanced_scroll_y(hook.value); }); break;
    case HookAction::photo_analysis: press(c, s.start_photo_analysis, "start_photo_analysis"); break;
    case HookAction::settings_check:
        press(c, s.refresh_settings_status, "refresh_settings_status");
        // Read when the timer fires, and only as an addition to the settings check.
        if (is_set(*c.env, "TESSAVAL_TEST_AI_SELFTEST"))
            press(c, s.start_ai_package_retry, "start_ai_package_task");
        break;
    case HookAction::export_check: run_export_check(c); break;
    case HookAction::print_cut_check: run_print_cut_check(c, hook.text); break;
    }
}

HookTimerStart qt_hook_timers()
{
    return [](std::chrono::milliseconds delay, std::function<void()> action) {
        // A coarse Qt timer may be off by about 5 percent, a full second on the 20000 ms default,
        // enough to swap two neighbouring hooks; hence the precise type. The action runs from the
        // event loop of the thread that started the timer.
        QTimer::singleShot(delay, Qt::PreciseTimer, std::move(action));
    };
}

// The immediate writes are done before any timer starts, so the timed actions find them in place.
// `start` is a parameter so that a caller can supply a clock other than Qt's.
void start_automation_hooks(const HookContext& context, const HookPlan& plan, const HookTimerStart& start)
{
    apply_hook_plan_now(context, plan);
    std::vector<TimedHook> timers = plan.timers;
    // Timers of equal delay fire in the order they were started.
    std::stable_sort(timers.begin(), timers.end(),
                     [](const TimedHook& a, const TimedHook& b) { return a.delay < b.delay; });
    // Each action owns its copy of the context and its hook, so the plan may go away after this
    // call. The environment and services are reached through pointers in that context and must
    // still exist when the last timer fires.
    for (TimedHook& hook : timers)
        start(hook.delay, [context, hook = std::move(hook)] { run_timed_hook(context, hook); });
}

} // namespace kl
