import QtQuick
import Kestraline.Common

// The Output row's shape modes, "Seamless" and "Editable shapes", linked two-way
// with the window's `output_style`. A choice (click, arrow key or accessible
// action, also of the mode already chosen) writes the style first and then asks
// for a retrace. While the document is vector artwork the segments stay in view
// but are inert: no hover, no keys, no actions, no dimming.
SegmentedChoice {
    id: choice

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property var shape_mode_model: ["Seamless", "Editable shapes"]

    objectName: "shape_mode"
    options: shape_mode_model
    link: main_window
    link_property: "output_style"
    enabled: !(linked && main_window.vector_mode === true)
    disabled_opacity: 1.0

    // The view's `shape_mode_chosen`: the index itself does not matter to the handler.
    onOption_chosen: (index) => { if (choice.linked) choice.main_window.invoke_on_trace_option_changed() }
}
