#include "unbuilt_handlers.h"

#include "app/log_status.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace kl {

namespace {

// A value of whatever type a callback returns: its empty value.
struct EmptyResult {
    // The type is deduced where the result is used, so a single handler type fits callbacks with
    // different return types. A type returned this way must be constructible from empty braces.
    template <class T>
    operator T() const
    {
        // The braces value-initialise: an int becomes 0, a bool false and a string empty.
        return T{};
    }
};

// Takes any arguments and writes one log line naming its action. The token lives
// as long as the handler does, which tells whether a real handler replaced it.
struct UnbuiltHandler {
    // Held by value, so the handler does not depend on the caller's context object staying alive
    // after the installation.
    AppContext context;
    // Built once at installation, so raising the callback only has to append it.
    std::string line;
    // Shared because a handler may be copied when it is stored: the copies hold the same token,
    // which expires only when the last of them is gone. The number it points to is not read.
    std::shared_ptr<const int> token;

    // The parameter pack accepts any argument list, so the handler can be stored for every
    // callback signature in the table. The arguments are ignored, and the operator is const
    // because a call changes nothing in the handler itself.
    template <class... Args>
    EmptyResult operator()(Args&&...) const
    {
        // The line goes through the context to the program's log, which is where the tests look
        // for it.
        append_log(context, line);
        return {};
    }
};

// One row of the table. The action is a string literal, so the views handed out by the functions
// below stay valid for the whole run. The installer is a plain function pointer, as each callback
// has a setter of its own and the setters cannot be reached by name at run time. The action must
// be the setter's name without "on_", since the tests look callbacks up by it: "open_file" goes
// with on_open_file.
struct Entry {
    const char* action;
    void (*install)(MainWindow&, UnbuiltHandler);
};

// Every program callback of the main window.
const Entry entries[] = {
    {"smart_select_apply", [](MainWindow& w, UnbuiltHandler h) { w.on_smart_select_apply(std::move(h)); }},
    {"ai_device_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_ai_device_changed(std::move(h)); }},
    {"smart_select_finish", [](MainWindow& w, UnbuiltHandler h) { w.on_smart_select_finish(std::move(h)); }},
    {"cancel_ai_package", [](MainWindow& w, UnbuiltHandler h) { w.on_cancel_ai_package(std::move(h)); }},
    {"install_ai_package", [](MainWindow& w, UnbuiltHandler h) { w.on_install_ai_package(std::move(h)); }},
    {"ai_model_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_ai_model_changed(std::move(h)); }},
    {"smart_select_object_add", [](MainWindow& w, UnbuiltHandler h) { w.on_smart_select_object_add(std::move(h)); }},
    {"analyse_photo", [](MainWindow& w, UnbuiltHandler h) { w.on_analyse_photo(std::move(h)); }},
    {"smart_select_overlay_toggled", [](MainWindow& w, UnbuiltHandler h) { w.on_smart_select_overlay_toggled(std::move(h)); }},
    {"remove_ai_package", [](MainWindow& w, UnbuiltHandler h) { w.on_remove_ai_package(std::move(h)); }},
    {"clear_smart_select_subject", [](MainWindow& w, UnbuiltHandler h) { w.on_clear_smart_select_subject(std::move(h)); }},
    {"smart_select_object_remove", [](MainWindow& w, UnbuiltHandler h) { w.on_smart_select_object_remove(std::move(h)); }},
    {"smart_select_object_reset", [](MainWindow& w, UnbuiltHandler h) { w.on_smart_select_object_reset(std::move(h)); }},
    {"test_ai_package", [](MainWindow& w, UnbuiltHandler h) { w.on_test_ai_package(std::move(h)); }},
    {"smart_select_object_selected", [](MainWindow& w, UnbuiltHandler h) { w.on_smart_select_object_selected(std::move(h)); }},
    {"smart_select_undo", [](MainWindow& w, UnbuiltHandler h) { w.on_smart_select_undo(std::move(h)); }},
    {"back_to_tracing", [](MainWindow& w, UnbuiltHandler h) { w.on_back_to_tracing(std::move(h)); }},
    {"reset_background_edit", [](MainWindow& w, UnbuiltHandler h) { w.on_reset_background_edit(std::move(h)); }},
    {"open_file", [](MainWindow& w, UnbuiltHandler h) { w.on_open_file(std::move(h)); }},
    {"preview_clicked", [](MainWindow& w, UnbuiltHandler h) { w.on_preview_clicked(std::move(h)); }},
    {"check_for_updates", [](MainWindow& w, UnbuiltHandler h) { w.on_check_for_updates(std::move(h)); }},
    {"close_document", [](MainWindow& w, UnbuiltHandler h) { w.on_close_document(std::move(h)); }},
    {"reset_region_picks", [](MainWindow& w, UnbuiltHandler h) { w.on_reset_region_picks(std::move(h)); }},
    {"trace_option_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_trace_option_changed(std::move(h)); }},
    {"cut_option_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_cut_option_changed(std::move(h)); }},
    {"delete_cut_section", [](MainWindow& w, UnbuiltHandler h) { w.on_delete_cut_section(std::move(h)); }},
    {"bleed_option_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_bleed_option_changed(std::move(h)); }},
    {"cancel_cut_tool", [](MainWindow& w, UnbuiltHandler h) { w.on_cancel_cut_tool(std::move(h)); }},
    {"cut_offset_entered", [](MainWindow& w, UnbuiltHandler h) { w.on_cut_offset_entered(std::move(h)); }},
    {"redo_cut_edit", [](MainWindow& w, UnbuiltHandler h) { w.on_redo_cut_edit(std::move(h)); }},
    {"remove_internal_cut_lines", [](MainWindow& w, UnbuiltHandler h) { w.on_remove_internal_cut_lines(std::move(h)); }},
    {"straighten_section", [](MainWindow& w, UnbuiltHandler h) { w.on_straighten_section(std::move(h)); }},
    {"toggle_cut_tool_option", [](MainWindow& w, UnbuiltHandler h) { w.on_toggle_cut_tool_option(std::move(h)); }},
    {"cut_type_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_cut_type_changed(std::move(h)); }},
    {"undo_cut_edit", [](MainWindow& w, UnbuiltHandler h) { w.on_undo_cut_edit(std::move(h)); }},
    {"edit_as_vector", [](MainWindow& w, UnbuiltHandler h) { w.on_edit_as_vector(std::move(h)); }},
    {"eps_reader_chosen", [](MainWindow& w, UnbuiltHandler h) { w.on_eps_reader_chosen(std::move(h)); }},
    {"export_eps", [](MainWindow& w, UnbuiltHandler h) { w.on_export_eps(std::move(h)); }},
    {"export_pdf", [](MainWindow& w, UnbuiltHandler h) { w.on_export_pdf(std::move(h)); }},
    {"export_png", [](MainWindow& w, UnbuiltHandler h) { w.on_export_png(std::move(h)); }},
    {"export_svg", [](MainWindow& w, UnbuiltHandler h) { w.on_export_svg(std::move(h)); }},
    {"clear_ink_picks", [](MainWindow& w, UnbuiltHandler h) { w.on_clear_ink_picks(std::move(h)); }},
    {"refresh_cut_preview", [](MainWindow& w, UnbuiltHandler h) { w.on_refresh_cut_preview(std::move(h)); }},
    {"nest_queue_add", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_queue_add(std::move(h)); }},
    {"nest_queue_change", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_queue_change(std::move(h)); }},
    {"nest_redraw", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_redraw(std::move(h)); }},
    {"optimise", [](MainWindow& w, UnbuiltHandler h) { w.on_optimise(std::move(h)); }},
    {"load_nest_samples", [](MainWindow& w, UnbuiltHandler h) { w.on_load_nest_samples(std::move(h)); }},
    {"reopen_nest_design", [](MainWindow& w, UnbuiltHandler h) { w.on_reopen_nest_design(std::move(h)); }},
    {"export_nest_pdf", [](MainWindow& w, UnbuiltHandler h) { w.on_export_nest_pdf(std::move(h)); }},
    {"optimise_nest", [](MainWindow& w, UnbuiltHandler h) { w.on_optimise_nest(std::move(h)); }},
    {"nest_media_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_media_changed(std::move(h)); }},
    {"nest_move_instance", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_move_instance(std::move(h)); }},
    {"nest_new_job", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_new_job(std::move(h)); }},
    {"nest_cost_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_cost_changed(std::move(h)); }},
    {"nest_add_current_design", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_add_current_design(std::move(h)); }},
    {"nest_queue_remove", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_queue_remove(std::move(h)); }},
    {"send_nest_to_hot_folder", [](MainWindow& w, UnbuiltHandler h) { w.on_send_nest_to_hot_folder(std::move(h)); }},
    {"nest_apply_copies", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_apply_copies(std::move(h)); }},
    {"nest_selection_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_selection_changed(std::move(h)); }},
    {"stop_optimise", [](MainWindow& w, UnbuiltHandler h) { w.on_stop_optimise(std::move(h)); }},
    {"nest_stop_editing", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_stop_editing(std::move(h)); }},
    {"nest_layout_choice", [](MainWindow& w, UnbuiltHandler h) { w.on_nest_layout_choice(std::move(h)); }},
    {"reveal_saved_file", [](MainWindow& w, UnbuiltHandler h) { w.on_reveal_saved_file(std::move(h)); }},
    {"save_log", [](MainWindow& w, UnbuiltHandler h) { w.on_save_log(std::move(h)); }},
    {"open_settings", [](MainWindow& w, UnbuiltHandler h) { w.on_open_settings(std::move(h)); }},
    {"save_prepared_design_as", [](MainWindow& w, UnbuiltHandler h) { w.on_save_prepared_design_as(std::move(h)); }},
    {"object_edit_done", [](MainWindow& w, UnbuiltHandler h) { w.on_object_edit_done(std::move(h)); }},
    {"send_to_hot_folder", [](MainWindow& w, UnbuiltHandler h) { w.on_send_to_hot_folder(std::move(h)); }},
    {"render_preview_a", [](MainWindow& w, UnbuiltHandler h) { w.on_render_preview_a(std::move(h)); }},
    {"render_preview_b", [](MainWindow& w, UnbuiltHandler h) { w.on_render_preview_b(std::move(h)); }},
    {"render_preview_c", [](MainWindow& w, UnbuiltHandler h) { w.on_render_preview_c(std::move(h)); }},
    {"reset_region_selection", [](MainWindow& w, UnbuiltHandler h) { w.on_reset_region_selection(std::move(h)); }},
    {"reset_trace_options", [](MainWindow& w, UnbuiltHandler h) { w.on_reset_trace_options(std::move(h)); }},
    {"trace", [](MainWindow& w, UnbuiltHandler h) { w.on_trace(std::move(h)); }},
    {"save_prepared_design", [](MainWindow& w, UnbuiltHandler h) { w.on_save_prepared_design(std::move(h)); }},
    {"browse_output_folder", [](MainWindow& w, UnbuiltHandler h) { w.on_browse_output_folder(std::move(h)); }},
    {"browse_ghostscript", [](MainWindow& w, UnbuiltHandler h) { w.on_browse_ghostscript(std::move(h)); }},
    {"browse_hot_folder", [](MainWindow& w, UnbuiltHandler h) { w.on_browse_hot_folder(std::move(h)); }},
    {"ghostscript_path_edited", [](MainWindow& w, UnbuiltHandler h) { w.on_ghostscript_path_edited(std::move(h)); }},
    {"hot_folder_edited", [](MainWindow& w, UnbuiltHandler h) { w.on_hot_folder_edited(std::move(h)); }},
    {"save_settings", [](MainWindow& w, UnbuiltHandler h) { w.on_save_settings(std::move(h)); }},
    {"smart_select_option_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_smart_select_option_changed(std::move(h)); }},
    {"window_setting_toggled", [](MainWindow& w, UnbuiltHandler h) { w.on_window_setting_toggled(std::move(h)); }},
    {"artwork_object_clicked", [](MainWindow& w, UnbuiltHandler h) { w.on_artwork_object_clicked(std::move(h)); }},
    {"stop", [](MainWindow& w, UnbuiltHandler h) { w.on_stop(std::move(h)); }},
    {"open_sample", [](MainWindow& w, UnbuiltHandler h) { w.on_open_sample(std::move(h)); }},
    {"install_update", [](MainWindow& w, UnbuiltHandler h) { w.on_install_update(std::move(h)); }},
    {"wizard_job_chosen", [](MainWindow& w, UnbuiltHandler h) { w.on_wizard_job_chosen(std::move(h)); }},
    {"wizard_export", [](MainWindow& w, UnbuiltHandler h) { w.on_wizard_export(std::move(h)); }},
    {"wizard_step_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_wizard_step_changed(std::move(h)); }},
    {"wizard_next", [](MainWindow& w, UnbuiltHandler h) { w.on_wizard_next(std::move(h)); }},
    {"pixel_output_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_pixel_output_changed(std::move(h)); }},
    {"wizard_send", [](MainWindow& w, UnbuiltHandler h) { w.on_wizard_send(std::move(h)); }},
    {"wizard_subject_mode", [](MainWindow& w, UnbuiltHandler h) { w.on_wizard_subject_mode(std::move(h)); }},
    {"wizard_mode_changed", [](MainWindow& w, UnbuiltHandler h) { w.on_wizard_mode_changed(std::move(h)); }},
    {"open_download_page", [](MainWindow& w, UnbuiltHandler h) { w.on_open_download_page(std::move(h)); }},
    {"file_drag_event", [](MainWindow& w, UnbuiltHandler h) { w.on_file_drag_event(std::move(h)); }},
};


} // namespace

std::string unbuilt_handler_line(std::string_view action)
{
    // The view is turned into a string first, since the concatenation needs one.
    return "[app] " + std::string(action) + " is not available yet";
}

// Lists the actions in the table's order. Right after the installation the remaining list is equal
// to this one, element by element, so the order has to be the same in both.
std::vector<std::string_view> program_callbacks()
{
    std::vector<std::string_view> actions;
    for (const Entry& e : entries)
        actions.emplace_back(e.action);
    return actions;
}

// The callbacks that no real handler group serves yet, in the table's order. The
// program logs what is still left at start-up; a test checks this list against
// what the installed groups actually replace.
std::vector<std::string_view> unbuilt_actions()
{
    // Written by hand and not derived from the table, so it has to be edited when a real handler
    // takes over one of these actions. The spelling must match the table's, as the names are
    // compared as text.
    return {
        "open_download_page",
    };
}

StandIns install_unbuilt_handlers(MainWindow& window, const AppContext& context)
{
    StandIns stand_ins;
    for (const Entry& e : entries) {
        // Every row gets a fresh token. With one token shared by all rows, replacing a single
        // handler would go unnoticed, because the others would keep it alive.
        auto token = std::make_shared<const int>(0);
        stand_ins.installed_.emplace_back(e.action, token);
        // Moving the token leaves the handler as its only owner, so its lifetime is exactly that
        // of the handler and its copies.
        e.install(window, UnbuiltHandler{context, unbuilt_handler_line(e.action), std::move(token)});
    }
    return stand_ins;
}

bool still_a_stand_in(const StandIns& stand_ins, std::string_view action)
{
    // Builds the whole list for a single answer. To ask about many actions, call remaining() once
    // and search its result.
    const auto left = stand_ins.remaining();
    return std::find(left.begin(), left.end(), action) != left.end();
}

// Works the answer out afresh on each call, so handlers set since the last call are taken into
// account. With "open_file" and "export_pdf" replaced, the list is two names shorter and the
// others keep their order. Once the window and its handlers are destroyed the tokens are gone too,
// so an empty list does not by itself prove that real handlers were set.
std::vector<std::string_view> StandIns::remaining() const
{
    std::vector<std::string_view> left;
    // The check only looks at the token and does not lock it, so asking never extends the life of
    // a handler.
    for (const auto& [action, token] : installed_)
        if (!token.expired())
            left.push_back(action);
    return left;
}

} // namespace kl
