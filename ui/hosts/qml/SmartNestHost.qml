import QtQuick
import QtQuick.Layouts
import Kestraline.Hosts
import Kestraline.SmartNest

// The Varov Azar area of the main window, in place of the workflow: one Varov Azar
// panel wired to the main window. What the user types or chooses is linked two-way
// (the main window's value wins when the area opens), what the controller shows is
// bound one-way, and every panel action goes to the main-window callback of the
// same name with on_ in front.
Item {
    id: host

    property QtObject main_window
    property var return_focus: null

    readonly property alias panel: panel

    objectName: "SmartNestHost"
    Layout.minimumHeight: Math.max(0, panel.Layout.minimumHeight)
    Layout.preferredHeight: Math.max(0, panel.Layout.preferredHeight)

    function pass(call) {
        if (host.main_window)
            call(host.main_window)
    }

    SmartNestPanel {
        id: panel
        x: 0
        width: host.width
        height: host.height

        onNest_queue_add: host.pass(mw => mw.invoke_on_nest_queue_add())
        onNest_queue_change: host.pass(mw => mw.invoke_on_nest_queue_change())
        onNest_queue_remove: host.pass(mw => mw.invoke_on_nest_queue_remove())
        onNest_queue_refresh: host.pass(mw => mw.invoke_on_nest_stop_editing())
        onNest_apply_quantity: host.pass(mw => mw.invoke_on_nest_apply_copies())
        onNest_design_selected: host.pass(mw => mw.invoke_on_nest_selection_changed())
        onNest_new_job: host.pass(mw => mw.invoke_on_nest_new_job())
        onOpen_nest_pdf: host.pass(mw => mw.invoke_on_reopen_nest_design())
        onLoad_nest_samples: host.pass(mw => mw.invoke_on_load_nest_samples())
        onNest_cost_changed: host.pass(mw => mw.invoke_on_nest_cost_changed())
        onOptimise_nest: host.pass(mw => mw.invoke_on_optimise_nest())
        onStop_optimise: host.pass(mw => mw.invoke_on_stop_optimise())
        onNest_status_tick: host.pass(mw => mw.invoke_on_nest_redraw())
        onNest_layout_choice: host.pass(mw => mw.invoke_on_nest_layout_choice())
        onExport_nest_pdf: host.pass(mw => mw.invoke_on_export_nest_pdf())
        onSend_nest_to_hot_folder: host.pass(mw => mw.invoke_on_send_nest_to_hot_folder())
        onNest_media_changed: (kind) => host.pass(mw => mw.invoke_on_nest_media_changed(kind))
        onNest_adjust_copy: (dx, dy, rotate) => host.pass(mw => mw.invoke_on_nest_move_instance(dx, dy, rotate))
    }

    HostWiring {
        main_window: host.main_window
        view: panel
        two_way: [
            "nest_width_text", "nest_left_margin_text", "nest_right_margin_text",
            "nest_end_margin_text=nest_end_margins_text", "nest_spacing_text", "nest_units",
            "nest_media_preset", "nest_quarter_turns=nest_allow_rotation",
            "nest_free_angles=nest_free_rotation", "nest_show_footprints",
            "nest_search_budget=nest_quality", "nest_comparison_choice=nest_layout_choice",
            "currency_symbol=nest_currency", "nest_media_price_text",
            "nest_layouts_per_month_text=nest_monthly_quantity_text",
            "nest_selected_design=nest_selected_row", "nest_copies_text=nest_quantity_text",
            "nest_selected_copy=nest_selected_instance", "nest_sample_job=nest_sample_choice",
        ]
        // The design cards follow the row records the controller republishes on every
        // queue refresh, so that starting or ending an edit marks the right card.
        one_way: [
            "nest_message", "nest_queue_message", "nest_queue_summary=nest_queue_summary_text",
            "nest_queue_model=nest_summary_rows", "nest_editing_design_name=nest_editing_name_text",
            "nest_samples_enabled", "nest_optimising", "nest_optimiser_status",
            "nest_layout_ready=nest_has_comparison", "nest_layout_stale",
            "nest_layout_preview=nest_layout_image", "nest_layout_length_text=nest_comparison_text_2",
            "nest_comparison_name=nest_layout_name", "nest_comparison_preview=nest_comparison_image",
            "nest_comparison_length_text=nest_comparison_text_1",
            "nest_layout_lengths_text=nest_comparison_text_3", "nest_media_usage_text=nest_usage_text",
            "nest_usable_width_text", "nest_copy_choices=nest_layout_rows",
            "nest_rotation_step=nest_layout_rotation", "nest_vinyl_saved_text=nest_savings_text_1",
            "nest_saving_percent_text=nest_savings_text_2",
            "nest_comparison_cost_text=nest_savings_text_3", "nest_smart_cost_text=nest_savings_text_4",
            "nest_saving_per_layout_text=nest_savings_text_5",
            "nest_saving_per_month_text=nest_savings_text_6", "nest_cost_message=nest_savings_text_7",
        ]
    }
}
