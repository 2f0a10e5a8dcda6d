/*
 * Handles the Smart Select buttons: the object list of a session, the photo analysis and mask
 * build, and the page of the AI package. A list edit borrows the session exclusively, changes it,
 * gives the borrow back and then refreshes the list and the overlay. Objects are known by their
 * index, which selected, pending and decoding all hold, so a removal has to correct all three.
 * Changes of the package settings go through preference work instead and do not touch the
 * session's objects.
 */
#include "handlers/smart_select_handlers.h"

#include "aipkg/package_folder.h"
#include "aipkg/package_settings.h"
#include "app/settings.h"
#include "document/export.h"
#include "document/scene_rebuild.h"
#include "handlers/settings_handlers.h"
#include "smartselect/smart_select.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

namespace kl {

namespace {

using smartselect::smart_select_cell;

// Where a decode answer goes when its object has left the list: nowhere.
constexpr std::size_t no_object = std::numeric_limits<std::size_t>::max();

// A session always holds at least one object and a selection inside the list.
[[noreturn]] void broken_selection(const char* action)
{
    // Stops the program, because going on would index or erase outside the vector. The message
    // goes to stderr first, naming the action that found the broken state.
    std::fprintf(stderr, "Smart Select: %s with the selected object outside the object list\n", action);
    std::abort();
}

void refresh_objects_and_overlay(const HandlerContext& ctx)
{
    smartselect::refresh_smart_select_objects(ctx.doc);
    smartselect::draw_smart_select_overlay(ctx.doc);
}

// Runs the change on the session under an exclusive borrow, then refreshes the list
// and the overlay; nothing at all without a session.
template <class Change>
void edit_objects(const HandlerContext& ctx, Change change)
{
    {
        // The inner block ends this borrow before the refresh functions run. They get the same
        // document and must not meet a session that is still borrowed exclusively.
        auto data = smart_select_cell(ctx.app())->borrow_mut();
        if (!data->session)
            return;
        change(*data->session);
    }
    refresh_objects_and_overlay(ctx);
}

// An index outside the list leaves the selection alone, but the list and overlay are still
// refreshed.
void select_object(const HandlerContext& ctx, int index)
{
    edit_objects(ctx, [&](aipkg::SmartSelectSession& s) {
        if (index >= 0 && std::size_t(index) < s.objects.size())
            s.selected = std::size_t(index);
    });
}

// Reuses the first object without clicks before it adds a new one, so repeated presses do not pile
// up empty objects. With object 1 clicked and object 2 empty, another press selects object 2
// again.
void add_object(const HandlerContext& ctx)
{
    // Copied out of the session so that the message below can name the object after the borrow has
    // ended.
    std::size_t selected = 0;
    {
        auto data = smart_select_cell(ctx.app())->borrow_mut();
        if (!data->session)
            return;
        auto& s = *data->session;
        const auto empty = std::find_if(s.objects.begin(), s.objects.end(),
                                        [](const aipkg::SmartSelectObject& o) { return o.clicks.empty(); });
        if (empty != s.objects.end()) {
            s.selected = std::size_t(empty - s.objects.begin());
        } else {
            // Taken before the list grows, so that undo returns to the list without the new
            // object. Reusing an empty object changes only the selection and takes no undo step.
            aipkg::push_smart_select_undo(s);
            s.objects.emplace_back();
            s.selected = s.objects.size() - 1;
        }
        selected = s.selected;
    }
    with_window(ctx, [](MainWindow& w) { w.set_smart_select_click_mode(0); });
    smartselect::refresh_smart_select_objects(ctx.doc);
    with_window(ctx, [&](MainWindow& w) {
        // The list counts from 0 and the user from 1: index 1 is shown as "Object 2".
        w.set_ai_status_text(qtext("Object " + std::to_string(selected + 1) +
                                   ": click the next thing to keep (e.g. a cup or bag). Other objects are not changed."));
    });
    smartselect::draw_smart_select_overlay(ctx.doc);
}

// Empties the selected object but keeps its place, so the other indices and the selection stay
// valid.
void reset_object(const HandlerContext& ctx)
{
    edit_objects(ctx, [](aipkg::SmartSelectSession& s) {
        if (s.selected >= s.objects.size())
            broken_selection("reset");
        aipkg::push_smart_select_undo(s);
        s.objects[s.selected] = aipkg::SmartSelectObject{};
        // A decode in flight was asked with the old clicks: its mask no longer fits.
        if (s.state == aipkg::SmartSelectState::Decoding && s.decoding == s.selected)
            s.decoding = no_object;
    });
}

// Removes the selected object and moves the selection to the one that takes its place, or to the
// new last one: removing index 2 of three gives min(1, 2) = 1, removing index 0 leaves 0.
void remove_object(const HandlerContext& ctx)
{
    edit_objects(ctx, [](aipkg::SmartSelectSession& s) {
        if (s.selected >= s.objects.size())
            broken_selection("delete");
        aipkg::push_smart_select_undo(s);
        const std::size_t removed = s.selected;
        s.objects.erase(s.objects.begin() + std::ptrdiff_t(removed));
        // Keeps at least one object in the session. With an empty list, size() - 1 below would
        // wrap around and the selection would point at an object that does not exist.
        if (s.objects.empty())
            s.objects.emplace_back();
        s.selected = std::min(s.objects.size() - 1, removed);
        s.pending = pending_after_removal(s.pending, removed);
        // A decode in flight answers for the object it was asked for, which moved up
        // by one or is gone.
        if (s.state == aipkg::SmartSelectState::Decoding && s.decoding != no_object) {
            if (s.decoding == removed)
                s.decoding = no_object;
            else if (s.decoding > removed)
                --s.decoding;
        }
    });
}

void finish(const HandlerContext& ctx)
{
    // A mask build still running delivers to nobody.
    smart_select_cell(ctx.app())->borrow_mut()->mask_task.reset();
    smartselect::end_smart_select_session(ctx.doc, true);
    refresh_cut_preview(ctx.doc);
}

// The session and the kept helper end before the package is deleted, so that neither goes on using
// it. The page is refreshed after a failure too.
void remove_package(const HandlerContext& ctx)
{
    smartselect::end_smart_select_session(ctx.doc, false);
    smartselect::release_kept_ai_helper(ctx.doc);
    const auto removed = aipkg::remove_ai_package();
    if (removed)
        status(ctx, "Smart Select removed.");
    else
        status(ctx, "Could not remove: " + removed.error());
    smartselect::refresh_ai_package_page(ctx.doc);
}

// Stores a change of the AI package settings; a helper loaded with the old choice
// is not reused and the background start may be tried again. Read, changed and
// written on the preferences' line, so that two quick changes both reach the file.
template <class Change>
void change_package_settings(const HandlerContext& ctx, Change change)
{
    run_preference_work(ctx.doc, [change = std::move(change)]() -> ExportLanding {
        // Loaded here and not before the work is queued: a device change right after a model
        // change then starts from the file that already holds the new model.
        aipkg::PkgSettings settings = aipkg::load_ai_package_settings();
        change(settings);
        // The page shows what is on disk, which tells a failed write by itself.
        (void)aipkg::save_ai_package_settings(settings);
        return [](const DocumentContext& doc) {
            smartselect::release_kept_ai_helper(doc);
            smartselect::clear_ai_preload_block(doc);
            smartselect::refresh_ai_package_page(doc);
        };
    });
}

// The choice counts in memory at once and is saved either way. The preload block is cleared only
// when the option is switched on, as only then is a background start wanted.
void keep_ready_changed(const HandlerContext& ctx, bool ready)
{
    Settings settings;
    {
        auto state = ctx.app().state->borrow_mut();
        state->settings.smart_select_ready = ready;
        settings = state->settings;
    }
    if (ready)
        smartselect::clear_ai_preload_block(ctx.doc);
    save_settings_for_window(ctx, std::move(settings), "Could not save the setting: ");
}

} // namespace

// The two ends differ: a negative index falls back to "tiny", while one above 3 gives no key, and
// ai_model_changed then stores a model without a value.
std::optional<std::string> ai_model_key_for_index(int index)
{
    static constexpr const char* keys[] = {"tiny", "small", "base-plus", "large"};
    // The bound is the last index of keys and has to grow with it.
    if (index > 3)
        return std::nullopt;
    return std::string(keys[std::max(index, 0)]);
}

// Clamped at both ends: -1 gives "auto" and 7 gives "cpu". The upper bound must follow the length
// of the array.
std::string ai_backend_for_index(int index)
{
    static constexpr const char* backends[] = {"auto", "gpu", "cpu"};
    return backends[std::clamp(index, 0, 2)];
}

// Drops the removed index and moves the higher ones down by one, keeping their order: {0, 2, 3}
// without 2 becomes {0, 2}, where the last entry is the former 3.
std::vector<std::size_t> pending_after_removal(const std::vector<std::size_t>& pending, std::size_t removed)
{
    std::vector<std::size_t> out;
    out.reserve(pending.size());
    for (const std::size_t index : pending)
        if (index != removed)
            out.push_back(index > removed ? index - 1 : index);
    return out;
}

// Installing and testing the package start the same task, told apart by its flag: false from the
// install button, true from the test button.
void install_smart_select_handlers(MainWindow& window, const HandlerContext& ctx)
{
    window.on_analyse_photo(
        handler(ctx, "analyse_photo", [](const HandlerContext& c) { smartselect::start_photo_analysis(c.doc); }));
    window.on_smart_select_apply(
        handler(ctx, "smart_select_apply", [](const HandlerContext& c) { smartselect::start_mask_build(c.doc); }));
    window.on_smart_select_overlay_toggled(handler(ctx, "smart_select_overlay_toggled", [](const HandlerContext& c) {
        smartselect::draw_smart_select_overlay(c.doc);
    }));
    window.on_smart_select_object_selected(handler(ctx, "smart_select_object_selected", select_object));
    window.on_smart_select_object_add(handler(ctx, "smart_select_object_add", add_object));
    window.on_smart_select_object_reset(handler(ctx, "smart_select_object_reset", reset_object));
    window.on_smart_select_object_remove(handler(ctx, "smart_select_object_remove", remove_object));
    window.on_smart_select_undo(handler(
        ctx, "smart_select_undo", [](const HandlerContext& c) { smartselect::undo_smart_select_objects(c.doc); }));
    window.on_smart_select_finish(handler(ctx, "smart_select_finish", finish));

    window.on_install_ai_package(handler(
        ctx, "install_ai_package", [](const HandlerContext& c) { smartselect::start_ai_package_task(c.doc, false); }));
    window.on_test_ai_package(handler(
        ctx, "test_ai_package", [](const HandlerContext& c) { smartselect::start_ai_package_task(c.doc, true); }));
    window.on_cancel_ai_package(handler(
        ctx, "cancel_ai_package", [](const HandlerContext& c) { smartselect::cancel_ai_package_task(c.doc); }));
    window.on_remove_ai_package(handler(ctx, "remove_ai_package", remove_package));
    window.on_ai_model_changed(handler(ctx, "ai_model_changed", [](const HandlerContext& c, int index) {
        change_package_settings(c, [index](aipkg::PkgSettings& s) { s.model = ai_model_key_for_index(index); });
    }));
    window.on_ai_device_changed(handler(ctx, "ai_device_changed", [](const HandlerContext& c, int index) {
        change_package_settings(c, [index](aipkg::PkgSettings& s) { s.backend = ai_backend_for_index(index); });
    }));
    window.on_smart_select_option_changed(handler(ctx, "smart_select_option_changed", keep_ready_changed));
}

} // namespace kl
