import QtQuick

// Stand-in for the Varov Azar workspace until it is built: the properties and
// callbacks through which its host wires it to the main window, the panel's two
// shared rules (when a placed copy can be adjusted, and zooming out), and nothing
// drawn.
Item {
    id: panel
    objectName: "SmartNestPanel"

    // Linked two-way with the main window.
    property string nest_width_text: ""
    property string nest_left_margin_text: ""
    property string nest_right_margin_text: ""
    property string nest_end_margin_text: ""
    property string nest_spacing_text: ""
    property int nest_units: 0
    property int nest_media_preset: 0
    property bool nest_quarter_turns: false
    property bool nest_free_angles: false
    property bool nest_show_footprints: false
    property int nest_search_budget: 0
    property int nest_comparison_choice: 0
    property string currency_symbol: ""
    property string nest_media_price_text: ""
    property string nest_layouts_per_month_text: ""
    property int nest_selected_design: 0
    property string nest_copies_text: ""
    property int nest_selected_copy: 0
    property int nest_sample_job: 0

    // Inputs from the main window.
    property string nest_message: ""
    property string nest_queue_message: ""
    property string nest_queue_summary: ""
    property var nest_queue_model: null
    property string nest_editing_design_name: ""
    property bool nest_samples_enabled: false
    property bool nest_optimising: false
    property string nest_optimiser_status: ""
    property bool nest_layout_ready: false
    property bool nest_layout_stale: false
    property var nest_layout_preview: null
    property string nest_layout_length_text: ""
    property string nest_comparison_name: ""
    property var nest_comparison_preview: null
    property string nest_comparison_length_text: ""
    property string nest_layout_lengths_text: ""
    property string nest_media_usage_text: ""
    property string nest_usable_width_text: ""
    property var nest_copy_choices: null
    property int nest_rotation_step: 0
    property string nest_vinyl_saved_text: ""
    property string nest_saving_percent_text: ""
    property string nest_comparison_cost_text: ""
    property string nest_smart_cost_text: ""
    property string nest_saving_per_layout_text: ""
    property string nest_saving_per_month_text: ""
    property string nest_cost_message: ""

    readonly property real queue_column_width: 300

    // The selected-copy list and the four move buttons: a copy can be chosen or
    // moved only on a validated layout while no optimisation runs.
    readonly property bool copy_adjust_enabled: nest_layout_ready && !nest_optimising

    // The layout view's zoom; "Zoom out" and the view's own request both come here.
    property real layout_zoom: 1
    function zoom_out() {
        layout_zoom = Math.max(layout_zoom / 1.25, 1)
    }

    signal nest_queue_add()
    signal nest_queue_change()
    signal nest_queue_remove()
    signal nest_queue_refresh()
    signal nest_apply_quantity()
    signal nest_design_selected()
    signal nest_new_job()
    signal open_nest_pdf()
    signal load_nest_samples()
    signal nest_cost_changed()
    signal optimise_nest()
    signal stop_optimise()
    signal nest_status_tick()
    signal nest_layout_choice()
    signal export_nest_pdf()
    signal send_nest_to_hot_folder()
    signal nest_media_changed(int kind)
    signal nest_adjust_copy(real dx, real dy, bool rotate)
}
