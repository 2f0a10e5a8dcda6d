// The automation hooks: what each environment asks for, the scripts, and what the
// timed actions press and write.
#include "automation_hooks.h"

#include "main_window/recording_main_window.h"
#include "temp_folder.h"
#include "unbuilt_handlers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kl::HookAction;
using kl::TimedHook;
using kl::WindowWrite;
using platform::FixedEnvironment;

// Checks the three value readers by themselves. They take the whole text or give nullopt, which is
// how a hook tells a value of the wrong form from a real zero: "0" gives 0, while "" gives
// nothing.
TEST(HookValues, FormsOfTheVariables)
{
    using namespace kl::hook_value;
    EXPECT_EQ(milliseconds("1500"), 1500u);
    EXPECT_EQ(milliseconds("+20"), 20u);
    EXPECT_EQ(milliseconds("0"), 0u);
    // One leading plus is accepted, so "+20" reads as 20, but a second sign, a unit or a fraction
    // makes the whole value invalid. The last entry is 2^64, one more than 64 unsigned bits can
    // hold, and it must be refused rather than wrapped round to 0.
    for (const char* bad : {"", "+", "-5", "12ms", "1.5", "abc", "++3", "18446744073709551616"})
        EXPECT_EQ(milliseconds(bad), std::nullopt) << bad;

    EXPECT_EQ(integer("2"), 2);
    EXPECT_EQ(integer("-3"), -3);
    EXPECT_EQ(integer("+7"), 7);
    // 2147483648 is one above the largest 32-bit signed integer, so a value out of range is
    // refused in the same way as letters are.
    for (const char* bad : {"", "2.0", "x", "2147483648", "1 2"})
        EXPECT_EQ(integer(bad), std::nullopt) << bad;

    // Exact comparison of floats works here because 2.5, 0.5 and the whole numbers have exact
    // binary forms.
    EXPECT_EQ(decimal("2.5"), 2.5f);
    EXPECT_EQ(decimal("-1"), -1.0f);
    EXPECT_EQ(decimal(".5"), 0.5f);
    EXPECT_EQ(decimal("+3"), 3.0f);
    EXPECT_EQ(decimal("1e1"), 10.0f);
    // "inf" and "nan" are spellings that the standard number parsers accept, so the reader has to
    // turn them away itself. "1e999" has the right form but is too large for a float.
    for (const char* bad : {"", "inf", "-inf", "nan", "NaN", "2,5", "3mm", "1e999"})
        EXPECT_EQ(decimal(bad), std::nullopt) << bad;
}

// One row of the plan table: the variables that are set, and the exact plan expected from them.
// Both lists are compared by position, so their order is part of the expectation.
struct PlanCase {
    const char* name;
    FixedEnvironment::Variables env;
    // A property may appear twice. With the cut type at 0 and the cut switch set, cut_type is
    // written as 0 and then as 1, so comparing by property name alone would not be enough.
    std::vector<WindowWrite> writes;
    // These stand in the order the hooks are read, not by due time. The row of defaults expects
    // 6000, 5000, 2500, 1500 and 18000 ms in that sequence; sorting happens later, in
    // start_automation_hooks.
    std::vector<TimedHook> timers;
};

// Sets the three fields most hooks need and leaves the others at their defaults. Hooks that carry
// a number, such as the colour count or the scroll position, get it from the caller afterwards.
TimedHook at(std::chrono::milliseconds delay, HookAction action, std::string text = {})
{
    TimedHook h;
    h.delay = delay;
    h.action = action;
    h.text = std::move(text);
    return h;
}

// The C++ type of the argument becomes the type inside the QVariant, so write 1.5f for a float
// property, 1 for an int and true for a bool. A plain 1.5 would be a double and fail the type
// check in the plan test.
WindowWrite w(const char* name, QVariant value) { return {name, value}; }

std::vector<PlanCase> plan_cases()
{
    // These two rows need a field that at() does not take, so they are built before the table. The
    // text "1000,8,3000" becomes a retrace after 1000 ms with 8 colours, then an edit as vector
    // after 3000 ms.
    TimedHook retrace = at(1000ms, HookAction::roundtrip_retrace);
    retrace.colours = 8;
    TimedHook scroll = at(2500ms, HookAction::scroll);
    scroll.value = 120.5f;
    return {
        {"nothing set", {}, {}, {}},
        {"ink preview: empty turns inks on, only 0 turns them off",
         {{"TESSAVAL_TEST_INK_PREVIEW", ""}, {"TESSAVAL_TEST_PIXELS", "0"}},
         {w("show_inks_in_preview", true), w("pixel_output", false)},
         {}},
        {"cut type 0 turns the cut off",
         {{"TESSAVAL_TEST_CUT_TYPE", "0"}},
         {w("cut_type", 0), w("cut_enabled", false)},
         {}},
        {"cut type 2 turns it on, perforated, unclamped values pass",
         {{"TESSAVAL_TEST_CUT_TYPE", "2"}, {"TESSAVAL_TEST_CORNER", "9"}},
         {w("cut_type", 2), w("cut_enabled", true), w("cut_corner", 9)},
         {}},
        {"a value of the wrong form disables only its hook",
         {{"TESSAVAL_TEST_CUT_TYPE", "two"}, {"TESSAVAL_TEST_OFFSET", "3mm"}, {"TESSAVAL_TEST_BLEED", "1.5"}},
         {w("cut_bleed_mm", 1.5f)},
         {}},
        {"inks by the words in the value",
         {{"TESSAVAL_TEST_INKS", "white,gloss"}, {"TESSAVAL_TEST_INK_SCOPE", "gloss"}},
         {w("ink_white", true), w("ink_gloss", true), w("ink_white_scope", 0), w("ink_gloss_scope", 1)},
         {}},
        {"inks none turns both off",
         {{"TESSAVAL_TEST_INKS", "none"}},
         {w("ink_white", false), w("ink_gloss", false)},
         {}},
        {"the cut switch sets three properties after the offset of the table's earlier rows",
         {{"TESSAVAL_TEST_CUT_TYPE", "0"}, {"TESSAVAL_TEST_CUT", ""}, {"TESSAVAL_TEST_OFFSET", "2.5"}},
         {w("cut_type", 0), w("cut_enabled", false), w("cut_type", 1), w("cut_enabled", true), w("cut_holes", true),
          w("cut_offset_mm", 2.5f)},
         {}},
        {"cut mode with a join distance, converted toward zero",
         {{"TESSAVAL_TEST_CUT_MODE", "1.9,4.5"}},
         {w("cut_mode", 1), w("cut_join_mm", 4.5f)},
         {}},
        {"cut mode alone",
         {{"TESSAVAL_TEST_CUT_MODE", "-0.5"}},
         {w("cut_mode", 0)},
         {}},
        {"pane dump with letters in its delay uses the default",
         {{"TESSAVAL_TEST_PANE_DUMP", "/tmp/out"}, {"TESSAVAL_TEST_PANE_AFTER", "12s"}},
         {},
         {at(20000ms, HookAction::pane_dump, "/tmp/out")}},
        {"a delay without the hook it belongs to does nothing",
         {{"TESSAVAL_TEST_PANE_AFTER", "10"}, {"TESSAVAL_TEST_PRINT_CUT_AFTER", "10"}},
         {},
         {}},
        {"edit as vector with letters schedules nothing",
         {{"TESSAVAL_TEST_EDIT_VECTOR", "soon"}},
         {},
         {}},
        {"edit as vector after its value",
         {{"TESSAVAL_TEST_EDIT_VECTOR", "+700"}},
         {},
         {at(700ms, HookAction::edit_as_vector)}},
        {"round trip of three numbers",
         {{"TESSAVAL_TEST_ROUNDTRIP", "1000,8,3000"}},
         {},
         {retrace, at(3000ms, HookAction::edit_as_vector)}},
        {"round trip of two numbers schedules nothing",
         {{"TESSAVAL_TEST_ROUNDTRIP", "1000,8"}},
         {},
         {}},
        {"straighten opens the editor on the straighten tool; its delay is shared with the cut edit",
         {{"TESSAVAL_TEST_STRAIGHTEN", "10,10;apply"},
          {"TESSAVAL_TEST_CUT_EDIT", "5,5"},
          {"TESSAVAL_TEST_CUT_EDIT_AFTER", "900"}},
         {w("cut_editing", true), w("cut_edit_tool", 1), w("cut_editing", true)},
         {at(900ms, HookAction::straighten_script, "10,10;apply"), at(900ms, HookAction::cut_edit_script, "5,5")}},
        {"defaults of the delayed actions",
         {{"TESSAVAL_TEST_INK_PICKS", "w:1,1"},
          {"TESSAVAL_TEST_AI", ""},
          {"TESSAVAL_TEST_SETTINGS", ""},
          {"TESSAVAL_TEST_PRINT_CUT", "/tmp/hot"},
          {"TESSAVAL_TEST_STRAIGHTEN", "apply"}},
         {w("cut_editing", true), w("cut_edit_tool", 1)},
         {at(6000ms, HookAction::straighten_script, "apply"), at(5000ms, HookAction::ink_pick_script, "w:1,1"),
          at(2500ms, HookAction::photo_analysis), at(1500ms, HookAction::settings_check),
          at(18000ms, HookAction::print_cut_check, "/tmp/hot")}},
        {"export check only with its delay",
         {{"TESSAVAL_TEST_EXPORT_AFTER", "4000"}, {"TESSAVAL_TEST_SCROLL", "120.5"}},
         {},
         {scroll, at(4000ms, HookAction::export_check)}},
        {"text values must be valid UTF-8",
         {{"TESSAVAL_TEST_PRINT_CUT", "/tmp/\xff"}, {"TESSAVAL_TEST_INKS", "white\xfe"}},
         {},
         {}},
    };
}

// Reads each environment of the table into a plan and compares the plan with the row. Nothing is
// applied or timed here, so no window is needed.
TEST(HookPlan, WhatEachEnvironmentAsksFor)
{
    for (const PlanCase& c : plan_cases()) {
        SCOPED_TRACE(c.name);
        const kl::HookPlan plan = kl::read_automation_hooks(FixedEnvironment::of(c.env));
        // The sizes must agree before the loop indexes both lists. On a mismatch ASSERT leaves the
        // test function, so the rows after the failing one are not run.
        ASSERT_EQ(plan.writes.size(), c.writes.size());
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            EXPECT_EQ(plan.writes[i].property, c.writes[i].property) << i;
            EXPECT_EQ(plan.writes[i].value, c.writes[i].value) << c.writes[i].property;
            // QVariant compares numbers across types, so an int 1 equals a float 1.0 and the line
            // above would pass. Checking the type as well catches a write that carries the right
            // number in the wrong type.
            EXPECT_EQ(plan.writes[i].value.metaType(), c.writes[i].value.metaType()) << c.writes[i].property;
        }
        EXPECT_EQ(plan.timers, c.timers);
        // No row sets a selection; points and their removal have their own test below.
        EXPECT_FALSE(plan.selected_point);
    }
}

// The update actions come from a separate reader. The install variable counts only together with
// the check, and the install is planned for 4000 ms, 2500 ms after the check at 1500 ms.
TEST(HookPlan, UpdateHooksAreTheirOwnAndInstallNeedsTheCheck)
{
    EXPECT_TRUE(kl::read_update_hooks(FixedEnvironment{}).empty());
    EXPECT_TRUE(kl::read_update_hooks(FixedEnvironment{{"TESSAVAL_TEST_UPDATE_INSTALL", ""}}).empty());
    const auto both =
        kl::read_update_hooks(FixedEnvironment{{"TESSAVAL_TEST_UPDATE_CHECK", ""}, {"TESSAVAL_TEST_UPDATE_INSTALL", ""}});
    EXPECT_EQ(both.timers,
              (std::vector<TimedHook>{at(1500ms, HookAction::check_for_updates), at(4000ms, HookAction::install_update)}));
    // The others never schedule the update actions.
    EXPECT_TRUE(kl::read_automation_hooks(FixedEnvironment{{"TESSAVAL_TEST_UPDATE_CHECK", ""}}).empty());
}

TEST(HookPlan, SelectionAndItsRemoval)
{
    // The space after the comma is accepted in a point, although the integer reader refuses a text
    // like "1 2".
    const auto plain = kl::read_automation_hooks(FixedEnvironment{{"TESSAVAL_TEST_SELECT", "12.5, 40"}});
    EXPECT_EQ(plain.selected_point, (kl::ScenePoint{12.5, 40}));
    EXPECT_FALSE(plain.remove_selected);
    const auto removed = kl::read_automation_hooks(
        FixedEnvironment{{"TESSAVAL_TEST_SELECT", "3,4"}, {"TESSAVAL_TEST_REMOVE_SELECTED", ""}});
    EXPECT_TRUE(removed.remove_selected);
    // Removal without a selection, or with one that does not parse, does nothing.
    for (const char* bad : {"3", "3,x", ""}) {
        const auto none = kl::read_automation_hooks(
            FixedEnvironment{{"TESSAVAL_TEST_SELECT", bad}, {"TESSAVAL_TEST_REMOVE_SELECTED", ""}});
        // A bad point must leave the plan entirely empty. If remove_selected stayed set without a
        // point, the plan would ask for a removal that has nothing to remove.
        EXPECT_TRUE(none.empty()) << bad;
        EXPECT_FALSE(none.remove_selected) << bad;
    }
}

// Tests the script parsers on text alone. Items are separated by semicolons, and what a parser
// does with an item it doesn't recognise differs between the scripts.
TEST(HookScripts, StraightenCutEditAndInkPicks)
{
    // Two points become clicks in their order, "hv" sets the lock and "apply" sets the apply flag.
    // The words are collected as flags, so they don't appear among the clicks.
    const auto straighten = kl::parse_straighten_script("10,10;200,10;hv;apply");
    EXPECT_EQ(straighten.clicks, (std::vector<kl::ScenePoint>{{10, 10}, {200, 10}}));
    EXPECT_TRUE(straighten.lock);
    EXPECT_TRUE(straighten.apply);
    EXPECT_FALSE(straighten.other);
    // A three-number item is a word, not a point.
    const auto other = kl::parse_straighten_script("1,2,3;other;4,5");
    EXPECT_EQ(other.clicks, (std::vector<kl::ScenePoint>{{4, 5}}));
    EXPECT_TRUE(other.other);
    EXPECT_FALSE(other.lock);

    // The first item selects whether or not it is a point; every later one adds.
    EXPECT_EQ(kl::parse_cut_edit_script("word;5,6;7,8"),
              (std::vector<kl::CutEditClick>{{{5, 6}, true}, {{7, 8}, true}}));
    EXPECT_EQ(kl::parse_cut_edit_script("5,6;7,8"),
              (std::vector<kl::CutEditClick>{{{5, 6}, false}, {{7, 8}, true}}));

    // "g" selects ink 1 and "w" ink 0, and an unknown letter such as "q" also falls to ink 0.
    // "x:1" has no second coordinate and "nocolon" has no colon, so both are dropped. A third
    // field sets the flag when it is "s"; the 9 in "q:3,4,9" leaves it false.
    EXPECT_EQ(kl::parse_ink_pick_script("g:120,80;w:40,40,s;x:1;nocolon;q:3,4,9"),
              (std::vector<kl::InkPick>{{1, {120, 80}, false}, {0, {40, 40}, true}, {0, {3, 4}, false}}));
}

// Fake operations that write what is pressed into one transcript.
struct Recorder {
    std::vector<std::string> calls;
    // Shared by undo and redo: what both report back to the hook about whether something changed.
    bool undo_result = true;
    // The same report for deleting the selected section and for removing the internal lines.
    bool change_result = true;

    // Builds a new set of operations on each call, but all of them append to this recorder's
    // calls. The lambdas hold a plain pointer to the recorder, so it must stay in place and
    // outlive the services.
    std::shared_ptr<kl::HookServices> services()
    {
        auto s = std::make_shared<kl::HookServices>();
        auto say = [this](std::string text) { calls.push_back(std::move(text)); };
        s->check_for_updates = [say] { say("check_for_updates"); };
        s->edit_as_vector = [say] { say("edit_as_vector"); };
        s->back_to_tracing = [say] { say("back_to_tracing"); };
        s->start_trace = [say] { say("start_trace"); };
        s->pick_straighten_point = [say](double x, double y, double tol, bool lock) {
            // A stream prints a double in its short form, so 30.0 reads "30" in the transcript.
            // std::to_string would give "30.000000" and break the expected lines.
            std::ostringstream o;
            o << "pick_straighten_point " << x << "," << y << " tol " << tol << (lock ? " lock" : "");
            say(o.str());
        };
        s->toggle_straighten_direction = [say] { say("toggle_straighten_direction"); };
        s->straighten_selected_section = [say] { say("straighten_selected_section"); };
        // The press is recorded before the result is returned, so the transcript also shows an
        // undo that reports no change.
        s->undo_cut_edit = [this, say] { say("undo"); return undo_result; };
        s->redo_cut_edit = [this, say] { say("redo"); return undo_result; };
        s->edit_cut_at_point = [say](double x, double y, double tol, bool add) {
            std::ostringstream o;
            o << "edit_cut_at_point " << x << "," << y << " tol " << tol << (add ? " add" : "");
            say(o.str());
        };
        s->delete_selected_cut_section = [this, say] { say("delete_selected_cut_section"); return change_result; };
        s->remove_internal_cut_lines = [this, say] { say("remove_internal_cut_lines"); return change_result; };
        s->set_straighten_idle = [say] { say("idle"); };
        s->refresh_cut_preview = [say] { say("refresh_cut_preview"); };
        s->rebuild_scene = [say] { say("rebuild_scene"); };
        s->pick_ink_shape_at_point = [say](std::uint32_t ink, double x, double y, bool same) {
            std::ostringstream o;
            o << "pick_ink " << ink << " " << x << "," << y << (same ? " same" : "");
            say(o.str());
        };
        s->refresh_settings_status = [say] { say("refresh_settings_status"); };
        s->start_ai_package_retry = [say] { say("start_ai_package_retry"); };
        s->export_and_send = [say](kl::HookServices::Format f) {
            say(f == kl::HookServices::Format::pdf ? "export pdf" : f == kl::HookServices::Format::eps ? "export eps"
                                                                                                    : "export svg");
        };
        s->send_to_hot_folder = [say] { say("send_to_hot_folder"); };
        return s;
    }
};

// A recording window, an app context and recorded operations for one test. Members are initialised
// in the order they are declared, so window must stay above app, whose initialiser uses it.
struct HookFixture {
    std::shared_ptr<kl::RecordingMainWindow> window = std::make_shared<kl::RecordingMainWindow>();
    kl::AppContext app = kl::make_app_context(window, kl::Settings{});
    Recorder recorder;
    FixedEnvironment env;

    // Without an argument the context gets the recorder's operations; a test passes its own set to
    // leave some out. The context points at env and does not copy it, so the fixture has to
    // outlive the context and whatever actions are made from it.
    kl::HookContext context(std::shared_ptr<const kl::HookServices> services = nullptr)
    {
        return {app, services ? std::move(services) : recorder.services(), &env};
    }
    // Runs one hook at once, ignoring its delay. Tests can assign a new env between two runs and
    // the next run reads the new variables.
    void run(const TimedHook& hook) { kl::run_timed_hook(context(), hook); }
    // Returns a copy, so the borrow of the state ends here and the caller can run further hooks
    // while it holds the lines.
    std::vector<std::string> log() const { return app.state->borrow()->log_lines; }
};

// One row of the script table: a hook, the variables it reads when it runs, and the full
// transcript expected. Changes to window properties are not part of it and are tested separately.
struct ScriptCase {
    const char* name;
    TimedHook hook;
    FixedEnvironment::Variables env;
    std::vector<std::string> calls;
};

std::vector<ScriptCase> script_cases()
{
    TimedHook retrace = at(0ms, HookAction::roundtrip_retrace);
    retrace.colours = 8;
    // The two editors differ. A straighten click has a tolerance of 30 and a cut edit click 3. The
    // straighten script undoes and redoes back to back and ends with one refresh, and a cut type
    // switch adds a second. The cut edit script refreshes after each change: delete, idle,
    // refresh, and later undo, refresh, redo, refresh.
    return {
        {"straighten: two locked clicks, then apply, then the final refresh",
         at(0ms, HookAction::straighten_script, "10,10;200,10;hv;apply"),
         {},
         {"pick_straighten_point 10,10 tol 30 lock", "pick_straighten_point 200,10 tol 30 lock",
          "straighten_selected_section", "refresh_cut_preview"}},
        {"straighten: other, undo then redo at once, a cut type switch",
         at(0ms, HookAction::straighten_script, "5,5;other"),
         {{"TESSAVAL_TEST_CUT_UNDO", "redo"}, {"TESSAVAL_TEST_SWITCH_CUT_TYPE", "2"}},
         {"pick_straighten_point 5,5 tol 30", "toggle_straighten_direction", "undo", "redo", "refresh_cut_preview",
          "refresh_cut_preview"}},
        {"straighten: any other undo value only undoes",
         at(0ms, HookAction::straighten_script, ""),
         {{"TESSAVAL_TEST_CUT_UNDO", "yes"}},
         {"undo", "refresh_cut_preview"}},
        {"cut edit: select, add, delete, remove internal, offset, undo, background switch",
         at(0ms, HookAction::cut_edit_script, "1,2;3,4"),
         {{"TESSAVAL_TEST_CUT_DELETE", ""},
          {"TESSAVAL_TEST_CUT_REMOVE_INTERNAL", ""},
          {"TESSAVAL_TEST_REGEN_OFFSET", "2"},
          {"TESSAVAL_TEST_CUT_UNDO", "redo"},
          {"TESSAVAL_TEST_BG_SWITCH", "1"}},
         {"edit_cut_at_point 1,2 tol 3", "edit_cut_at_point 3,4 tol 3 add", "delete_selected_cut_section", "idle",
          "refresh_cut_preview", "remove_internal_cut_lines", "idle", "refresh_cut_preview", "refresh_cut_preview",
          "undo", "refresh_cut_preview", "redo", "refresh_cut_preview", "rebuild_scene"}},
        {"ink picks in order",
         at(0ms, HookAction::ink_pick_script, "g:120,80;w:40,40,s"),
         {},
         {"pick_ink 1 120,80", "pick_ink 0 40,40 same"}},
        {"round trip retrace", retrace, {}, {"back_to_tracing", "start_trace"}},
        {"settings check with the self-test",
         at(0ms, HookAction::settings_check),
         {{"TESSAVAL_TEST_AI_SELFTEST", ""}},
         {"refresh_settings_status", "start_ai_package_retry"}},
        {"settings check alone", at(0ms, HookAction::settings_check), {}, {"refresh_settings_status"}},
        {"export check: PDF, EPS, SVG", at(0ms, HookAction::export_check), {}, {"export pdf", "export eps", "export svg"}},
    };
}

TEST(TimedHooks, WhatTheScriptsPress)
{
    for (const ScriptCase& c : script_cases()) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, so neither the transcript nor window values carry over from
        // the row before.
        HookFixture f;
        f.env = FixedEnvironment::of(c.env);
        f.run(c.hook);
        EXPECT_EQ(f.recorder.calls, c.calls);
    }
}

// The counterpart of the cut edit row above: when the operations report false, the idle and
// refresh steps disappear from the transcript. The redo is still pressed after an undo that
// changed nothing.
TEST(TimedHooks, EditsThatChangeNothingAreNotFollowedByARefresh)
{
    HookFixture f;
    f.recorder.undo_result = false;
    f.recorder.change_result = false;
    f.env = FixedEnvironment{{"TESSAVAL_TEST_CUT_DELETE", ""}, {"TESSAVAL_TEST_CUT_UNDO", "redo"}};
    // The empty script contains no points, so what is recorded comes from the two variables alone.
    f.run(at(0ms, HookAction::cut_edit_script, ""));
    EXPECT_EQ(f.recorder.calls, (std::vector<std::string>{"delete_selected_cut_section", "undo", "redo"}));
}

// Checks what the actions write to the window and the state. One fixture serves all the runs, so a
// value set by an earlier run is still there when the next one starts.
TEST(TimedHooks, WindowValuesOfTheActions)
{
    HookFixture f;
    f.env = FixedEnvironment{{"TESSAVAL_TEST_SWITCH_CUT_TYPE", "2"}};
    f.run(at(0ms, HookAction::straighten_script, ""));
    EXPECT_EQ(f.window->get_cut_type(), 2);
    EXPECT_TRUE(f.window->get_cut_enabled());
    // Type 0 must switch off the cut that the run before switched on, so this also shows that
    // cut_enabled is written in both directions.
    f.env = FixedEnvironment{{"TESSAVAL_TEST_SWITCH_CUT_TYPE", "0"}};
    f.run(at(0ms, HookAction::straighten_script, ""));
    EXPECT_EQ(f.window->get_cut_type(), 0);
    EXPECT_FALSE(f.window->get_cut_enabled());

    // The offset is a negative number and arrives unchanged.
    f.env = FixedEnvironment{{"TESSAVAL_TEST_REGEN_OFFSET", "-2.5"}, {"TESSAVAL_TEST_BG_SWITCH", "yes"}};
    // Set to the opposite of the expected result first; otherwise the check below would pass even
    // if the hook wrote nothing.
    f.window->set_bg_remove(true);
    // A selection made beforehand must be gone once the background has been switched. The mutable
    // borrow ends with this statement, before the hook needs the state.
    f.app.state->borrow_mut()->selected_point = kl::ScenePoint{1, 1};
    f.run(at(0ms, HookAction::cut_edit_script, ""));
    EXPECT_EQ(f.window->get_cut_offset_mm(), -2.5f);
    EXPECT_FALSE(f.window->get_bg_remove()); // only "1" turns it on
    EXPECT_FALSE(f.app.state->borrow()->selected_point);

    TimedHook retrace = at(0ms, HookAction::roundtrip_retrace);
    retrace.colours = 8;
    f.run(retrace);
    // The automatic colour count has to be off as well, as the hook asks for exactly 8 colours.
    EXPECT_FALSE(f.window->get_colors_auto());
    EXPECT_EQ(f.window->get_colors(), 8.0f);

    TimedHook scroll = at(0ms, HookAction::scroll);
    scroll.value = 340;
    f.run(scroll);
    EXPECT_EQ(f.window->get_advanced_scroll_y(), 340.0f);
}

using kl::testing::read_file;
using kl::testing::TempDir;

TEST(TimedHooks, ExportCheckWritesTheLogCopyNamedByItsLabel)
{
    TempDir dir;
    HookFixture f;
    f.app.state->borrow_mut()->log_lines = {"[load] a.png", "[export] Saved a-trace.pdf"};
    f.env = FixedEnvironment{{"TESSAVAL_TEST_EXPORT_DIR", dir.path.string()}, {"TESSAVAL_TEST_EXPORT_LABEL", "png"}};
    f.run(at(0ms, HookAction::export_check));
    // The lines are joined with a newline between them and none at the end.
    EXPECT_EQ(read_file(dir.path / "png.log"), "[load] a.png\n[export] Saved a-trace.pdf");

    // Without a label the file is ".log"; an unwritable folder is no failure.
    f.env = FixedEnvironment{{"TESSAVAL_TEST_EXPORT_DIR", dir.path.string()}};
    f.run(at(0ms, HookAction::export_check));
    EXPECT_TRUE(std::filesystem::exists(dir.path / ".log"));
    f.env = FixedEnvironment{{"TESSAVAL_TEST_EXPORT_DIR", (dir.path / "missing").string()}};
    f.run(at(0ms, HookAction::export_check));
    // The export check does not create its folder, unlike the print and cut check, which creates
    // the one it is given.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));
}

TEST(TimedHooks, PrintCutCheckPointsTheSettingsAtTheFolderAndSendsTwice)
{
    TempDir dir;
    // Two levels below the temporary folder. The recorded send operation writes no files, so
    // reading the log back from here shows that the hook itself created the folders.
    const std::filesystem::path hot = dir.path / "a" / "hot";
    HookFixture f;
    f.app.state->borrow_mut()->log_lines = {"one", "two"};
    f.env = FixedEnvironment{{"TESSAVAL_TEST_PRINT_CUT_FORMAT", "2"}};
    f.run(at(0ms, HookAction::print_cut_check, hot.string()));
    // Compared before the second run, which would add two more presses to the same transcript.
    EXPECT_EQ(f.recorder.calls, (std::vector<std::string>{"send_to_hot_folder", "send_to_hot_folder"}));
    EXPECT_EQ(f.app.state->borrow()->settings.print_cut_dir, hot);
    EXPECT_EQ(f.app.state->borrow()->settings.print_cut_format, 2);
    EXPECT_EQ(read_file(hot / "printcut-test.log"), "one\ntwo");

    f.env = FixedEnvironment{{"TESSAVAL_TEST_PRINT_CUT_FORMAT", "pdf"}};
    f.run(at(0ms, HookAction::print_cut_check, hot.string()));
    // A format that is not a number is written as 0. It does not leave the 2 from the run before
    // in place.
    EXPECT_EQ(f.app.state->borrow()->settings.print_cut_format, 0);
}

TEST(TimedHooks, AMissingOperationSaysSoInTheLog)
{
    HookFixture f;
    f.run(at(0ms, HookAction::export_check)); // with all operations: no line
    EXPECT_TRUE(f.log().empty());
    // A fresh HookServices has none of its functions set. The export check asks for three formats,
    // so the same line is logged three times and no empty function is called.
    kl::run_timed_hook(f.context(std::make_shared<kl::HookServices>()), at(0ms, HookAction::export_check));
    EXPECT_EQ(f.log(), (std::vector<std::string>(3, kl::unbuilt_handler_line("export_and_send"))));
}

TEST(StartHooks, WritesAtOnceAndTimersInOrderOfTheirDueTimes)
{
    HookFixture f;
    // The settings check has a default delay of 1500 ms, so setting the edit as vector to 1500
    // makes the two fall due together. The export at 200 ms must move ahead of both.
    f.env = FixedEnvironment{{"TESSAVAL_TEST_SETTINGS", ""},
                             {"TESSAVAL_TEST_EDIT_VECTOR", "1500"},
                             {"TESSAVAL_TEST_EXPORT_AFTER", "200"},
                             {"TESSAVAL_TEST_OFFSET", "1.5"},
                             {"TESSAVAL_TEST_SELECT", "5,6"},
                             {"TESSAVAL_TEST_REMOVE_SELECTED", ""}};
    // Stands in for the timers: it keeps each delay and action, so the test needs no event loop
    // and no waiting.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> started;
    kl::start_automation_hooks(f.context(), kl::read_automation_hooks(f.env),
                               [&](std::chrono::milliseconds d, std::function<void()> a) {
                                   started.emplace_back(d, std::move(a));
                               });
    EXPECT_EQ(f.window->get_cut_offset_mm(), 1.5f);
    EXPECT_EQ(f.app.state->borrow()->selected_point, (kl::ScenePoint{5, 6}));
    // The removal is recorded as one background pick at the selected point, next to the selection
    // itself.
    EXPECT_EQ(f.app.state->borrow()->background_picks, (std::vector<kl::ShapePick>{{{5, 6}, false}}));
    // Writes and the selection take effect during the start, while the timed operations must not
    // have been pressed yet.
    EXPECT_TRUE(f.recorder.calls.empty());

    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0].first, 200ms);
    EXPECT_EQ(started[1].first, 1500ms);
    EXPECT_EQ(started[2].first, 1500ms);
    // Runs the actions in the order they were handed over. They still refer to the fixture's
    // environment and recorder, which are alive until the test ends.
    for (auto& [delay, action] : started)
        action();
    // Of the two due at 1.5 s, the one read first (the edit as vector) runs first.
    EXPECT_EQ(f.recorder.calls, (std::vector<std::string>{"export pdf", "export eps", "export svg", "edit_as_vector",
                                                          "refresh_settings_status"}));
}

// The plan is read and the context made while the window exists, then the window goes away. Parts
// that live in the app state must still work, and parts that need the window must do nothing.
TEST(StartHooks, WithTheWindowGoneTheWindowPartsAreSkipped)
{
    HookFixture f;
    f.env = FixedEnvironment{{"TESSAVAL_TEST_OFFSET", "1.5"}, {"TESSAVAL_TEST_SELECT", "5,6"}};
    const kl::HookPlan plan = kl::read_automation_hooks(f.env);
    const kl::HookContext context = f.context();
    std::weak_ptr<kl::RecordingMainWindow> gone = f.window;
    f.window.reset();
    // Proves that neither the app nor the context keeps the window alive. If one held a strong
    // reference, the rest of the test would run against a living window.
    ASSERT_TRUE(gone.expired());
    kl::apply_hook_plan_now(context, plan);
    // The selection is kept in the app state, so it is applied even though the offset had no
    // window to go to.
    EXPECT_EQ(f.app.state->borrow()->selected_point, (kl::ScenePoint{5, 6}));
    TimedHook scroll = at(0ms, HookAction::scroll);
    scroll.value = 10;
    kl::run_timed_hook(context, scroll); // nothing to scroll, nothing fails
    f.run(at(0ms, HookAction::roundtrip_retrace));
    // The retrace can't set the colours any more, but it still presses its two operations.
    EXPECT_EQ(f.recorder.calls, (std::vector<std::string>{"back_to_tracing", "start_trace"}));
}

// With an empty environment both readers give plans that start no timer, and the recording window
// must not have seen a single event.
TEST(StartHooks, NoVariableNoTimerNoWrite)
{
    HookFixture f;
    int started = 0;
    kl::start_automation_hooks(f.context(), kl::read_automation_hooks(f.env),
                               [&](std::chrono::milliseconds, std::function<void()>) { ++started; });
    kl::start_automation_hooks(f.context(), kl::read_update_hooks(f.env),
                               [&](std::chrono::milliseconds, std::function<void()>) { ++started; });
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(f.window->events().empty());
}

} // namespace
