import QtQuick
import QtQuick.Layouts
import Kestraline.Export
import Kestraline.Hosts
import Kestraline.Wizard
import Kestraline.WizardSteps
import Kestraline.SmartSelect

// The Wizard area of the main window: one Wizard view, wired to the main window.
// What the user sets is linked two-way (the main window's value wins when the host
// is made, so a re-entered Wizard shows what was left), what the logic shows is
// bound one-way, and every action goes to a main-window callback. Nine actions give
// the keyboard focus back to the window's shortcuts.
Item {
    id: host

    property QtObject main_window
    // The main window's way of giving the focus back to its shortcuts.
    property var return_focus: null

    readonly property alias view: view

    objectName: "WizardHost"
    // The view's own constraints, clamped before the window's layout sees them: no
    // size below 0 and no maximum above the largest float. A view's preferred size
    // of -1 means its implicit size. Qt 6.4 layouts stretch by fill flags only, so
    // the horizontal stretch (at most 1) is the view's fill flag and the vertical one
    // is always set.
    readonly property real largest_float: 3.4028234663852886e38
    function at_least_zero(value) { return Math.max(0, value) }
    function at_most_largest(value) { return Math.min(host.largest_float, value) }
    function preferred(layout_value, implicit_value) {
        return host.at_least_zero(layout_value === -1 ? implicit_value : layout_value)
    }
    Layout.minimumWidth: at_least_zero(view.Layout.minimumWidth)
    Layout.minimumHeight: at_least_zero(view.Layout.minimumHeight)
    Layout.preferredWidth: preferred(view.Layout.preferredWidth, view.implicitWidth)
    Layout.preferredHeight: preferred(view.Layout.preferredHeight, view.implicitHeight)
    Layout.maximumWidth: at_most_largest(view.Layout.maximumWidth)
    Layout.maximumHeight: at_most_largest(view.Layout.maximumHeight)
    Layout.fillWidth: view.Layout.fillWidth
    Layout.fillHeight: true

    function focus_back() {
        if (host.return_focus)
            host.return_focus()
    }
    // A request that returns the focus: the callback first, then the focus.
    function forward(call) {
        if (!host.main_window)
            return
        call(host.main_window)
        host.focus_back()
    }
    function pass(call) {
        if (host.main_window)
            call(host.main_window)
    }
    // The image of the main window's renderer `which` ("a" or "c"), or nothing once
    // the main window is gone.
    function render(which, request) {
        const mw = host.main_window
        if (!mw || !request)
            return undefined
        const args = [request.width, request.height, request.scale, request.zoom,
                      request.pan_x, request.pan_y, request.backdrop]
        return which === "a" ? mw.invoke_on_render_preview_a(...args)
                             : mw.invoke_on_render_preview_c(...args)
    }

    WizardView {
        id: view
        x: 0
        width: host.width
        height: host.height

        // `busy` decides first; `ai_busy` is read only when it is false.
        working: host.main_window ? (host.main_window.busy || host.main_window.smart_select_busy) : false
        // Note row 4: the failure notice while it is shown, else the check message.
        wizard_alert_text: {
            if (!host.main_window)
                return ""
            const card = host.main_window.notice_card
            return card.shown ? card.title + "\n" + card.message : host.main_window.wizard_check_text
        }
        preview_key: host.main_window
                     ? HostMath.saturating_sum(host.main_window.render_revision,
                                               host.main_window.wizard_preview_revision)
                     : 0
        render_preview_a: (request) => host.render("a", request)
        render_preview_c: (request) => host.render("c", request)
        prepare_step: Component { PrepareStep { wizard: view } }
        preview_step: Component { PreviewStep { wizard: view } }
        smart_select_step: Component { WizardSmartSelectStep { wizard: view } }
        export_step: Component { ExportSidePanel { wizard: view } }

        onSwitch_to_advanced: host.pass(mw => mw.invoke_on_wizard_mode_changed(false))
        onStep_changed: host.pass(mw => mw.invoke_on_wizard_step_changed())
        onNext_step: (delta) => host.forward(mw => mw.invoke_on_wizard_next(delta))
        onJob_chosen: (job) => host.forward(mw => mw.invoke_on_wizard_job_chosen(job))
        onOpen_file: host.forward(mw => mw.invoke_on_open_file())
        onOpen_sample: host.forward(mw => mw.invoke_on_open_sample())
        onStop: host.forward(mw => mw.invoke_on_stop())
        onPreview_clicked: (x, y, width, height, scale, mode, shift) => {
            if (!host.main_window)
                return
            // The shortcuts already work inside the click's handler.
            host.focus_back()
            host.main_window.invoke_on_preview_clicked(x, y, width, height, scale, mode, shift)
        }
        onArtwork_object_clicked: host.pass(mw => mw.invoke_on_artwork_object_clicked())
        onReset_background_edit: host.pass(mw => mw.invoke_on_reset_background_edit())
        onCut_option_changed: host.pass(mw => mw.invoke_on_cut_option_changed())
        onToggle_vector_mode: host.pass(mw => mw.invoke_on_pixel_output_changed())
        onSubject_mode: host.pass(mw => mw.invoke_on_wizard_subject_mode())
        onSmart_select_point: host.forward(mw => mw.invoke_on_smart_select_apply())
        onSmart_select_undo: host.forward(mw => mw.invoke_on_smart_select_undo())
        onSmart_select_finish: host.forward(mw => mw.invoke_on_smart_select_finish())
        onExport_chosen: (format) => host.pass(mw => mw.invoke_on_wizard_export(format))
        onSend: host.pass(mw => mw.invoke_on_wizard_send())
        onAdd_to_nest_queue: host.pass(mw => mw.invoke_on_nest_add_current_design())
        onRefresh_nest_queue: host.pass(mw => mw.invoke_on_nest_stop_editing())
        onOpen_smart_nest: host.pass(mw => { mw.nest_open = true })
    }

    HostWiring {
        main_window: host.main_window
        view: view
        two_way: [
            "bg_remove", "cut_offset_mm", "cut_bleed_mm", "cut_join_mm", "cut_smooth_mm",
            "cut_mode", "cut_holes", "cut_trim", "pixel_output",
            "use_own_cut_lines=use_file_cut_lines", "smart_select_click_mode",
            "document_notice",
            "preview_show_artwork=show_printed_layer", "preview_show_cut_line=show_cut_layer",
            "preview_show_white_ink=show_white_layer", "preview_show_gloss=show_gloss_layer",
            "preview_show_bleed=show_bleed_layer",
            "view_zoom", "view_pan_x", "view_pan_y",
        ]
        one_way: [
            "wizard_step", "wizard_job_type",
            "wizard_job_summary=wizard_notes_text", "busy",
            "job_has_cut_line=wizard_has_cut", "job_has_bleed=wizard_has_bleed",
            "job_has_gloss=wizard_has_gloss", "job_has_white_ink=wizard_has_white",
            "cut_from_traced_pixels=wizard_traced_design", "job_ready_to_export=wizard_step_ready",
            "document_loaded=document_open",
            "preview_ready=result_ready", "file_has_cut_lines=file_cut_lines_found",
            "vector_mode", "edit_as_vector", "source_info_text",
            "scene_notice_text=bg_notice_text", "shape_picked=has_picked_shape",
            "selected_shape_removed=picked_shape_removed", "cut_note_text",
            "cut_note_flag=cut_hint_warning", "bleed_note_text",
            "bleed_available", "background_kept", "drop_hover", "smart_select_active", "smart_select_subject_set",
            "ai_busy=smart_select_busy", "ai_status_text", "ai_fill_pct",
            "smart_select_click_count=smart_select_point_total", "print_cut_dir",
            "print_cut_dir_set", "nest_editing_design_name=nest_editing_name_text",
            "nest_queue_summary=nest_queue_summary_text",
            "canvas_badge_source_text=source_name_text",
            "document_ready=result_ready", "last_saved_path=saved_file_text",
        ]
    }
}
