import QtQuick

// Stand-in for the Wizard page until it is built: the properties, inputs and
// callbacks through which its host wires it to the main window, with the view's
// own defaults, and nothing drawn.
Item {
    id: view
    objectName: "WizardView"

    // Linked two-way with the main window.
    property bool bg_remove: false
    property real cut_offset_mm: 0
    property real cut_bleed_mm: 0
    property real cut_join_mm: 0
    property real cut_smooth_mm: 0
    property int cut_mode: 0
    property bool cut_holes: false
    property bool cut_trim: false
    property bool pixel_output: false
    property bool use_own_cut_lines: false
    property int smart_select_click_mode: 0
    property string notice_card_text: ""
    property bool preview_show_artwork: true
    property bool preview_show_cut_line: true
    property bool preview_show_white_ink: true
    property bool preview_show_gloss: true
    property bool preview_show_bleed: true
    property real view_zoom: 1
    property real view_pan_x: 0
    property real view_pan_y: 0

    // Inputs from the main window.
    property int wizard_step: 0
    property int wizard_job_type: -1
    property string wizard_step_note: ""
    property bool job_has_cut_line: false
    property bool job_has_bleed: false
    property bool job_has_gloss: false
    property bool job_has_white_ink: false
    property bool cut_from_traced_pixels: false
    property bool job_ready_to_export: false
    property string job_note: ""
    property string notice_text: ""
    property bool document_loaded: false
    property bool preview_ready: false
    property bool file_has_cut_lines: false
    property bool vector_mode: false
    property bool edit_as_vector: false
    property string source_info_text: ""
    property string source_detail_text: ""
    property string scene_notice_text: ""
    property bool shape_picked: false
    property bool selected_shape_removed: false
    property string cut_note_text: ""
    property bool cut_note_flag: false
    property bool holes_found: false
    property string bleed_note_text: ""
    property bool bleed_available: false
    property bool drop_hover: false
    property bool smart_select_active: false
    property bool smart_select_subject_set: false
    property bool ai_busy: false
    property string ai_status_text: ""
    property real ai_fill_pct: 0
    property int smart_select_click_count: 0
    property string print_cut_dir: ""
    property bool print_cut_dir_set: false
    property string nest_editing_design_name: ""
    property string nest_queue_summary: ""
    // Computed by the host.
    property bool working: false
    property string activity_text: ""
    property int preview_key: 0

    // The view's own state.
    property bool back_enabled: wizard_step > 0
    readonly property real panel_width: 340
    property bool show_more_options: false

    // The two preview renderers: functions(request) that the host supplies; each
    // returns the image of the main window's renderer.
    property var render_preview_a: null
    property var render_preview_c: null

    signal switch_to_advanced()
    signal step_changed()
    signal next_step(int delta)
    signal job_chosen(int job)
    signal open_file()
    signal open_sample()
    signal stop()
    signal preview_clicked(real x, real y, real width, real height, real scale, bool mode, bool shift)
    signal artwork_object_clicked()
    signal reset_background_edit()
    signal cut_option_changed()
    signal toggle_vector_mode()
    signal subject_mode()
    signal smart_select_point()
    signal smart_select_undo()
    signal smart_select_finish()
    signal export_chosen(int format)
    signal send()
    signal add_to_nest_queue()
    signal refresh_nest_queue()
    signal open_smart_nest()

    // The Fit button's action.
    function fit_view() {
        view_zoom = 1
        view_pan_x = 0
        view_pan_y = 0
    }
}
