import QtQuick
import Kestraline.SmartNest

// The Varov Azar panel at a usual window size, for the screenshots of its states.
// `demo_queue` picks a queue: 0 empty, 1 two designs, 2 one design being edited.
SmartNestPanel {
    id: scene
    width: 1280
    height: 860

    property int demo_queue: 0
    nest_queue_model: demo_queue === 1 ? two_designs : demo_queue === 2 ? editing : empty

    nest_width_text: "500"
    nest_left_margin_text: "10"
    nest_right_margin_text: "10"
    nest_end_margin_text: "10"
    nest_spacing_text: "2"
    nest_quarter_turns: true
    nest_show_footprints: true
    currency_symbol: "\u00a3"
    nest_media_price_text: "8.00"
    nest_layouts_per_month_text: "100"
    nest_comparison_name: "Conventional Nesting"
    nest_rotation_step: 90
    nest_usable_width_text: "Usable width: 480 mm"
    nest_message: "Prepare a design, then add it here. Source artwork stays unchanged."

    ListModel { id: empty }
    ListModel {
        id: two_designs
        ListElement { name: "sample-sticker"; copies: 5; editable: true; editing: false }
        ListElement { name: "sample-sticker"; copies: 3; editable: true; editing: false }
    }
    ListModel {
        id: editing
        ListElement { name: "sample-sticker"; copies: 5; editable: true; editing: true }
        ListElement { name: "Circle"; copies: 60; editable: false; editing: false }
    }
    ListModel {
        id: copies
        ListElement { text: "1 \u00b7 sample-sticker" }
        ListElement { text: "2 \u00b7 sample-sticker" }
    }
    nest_copy_choices: copies
}
