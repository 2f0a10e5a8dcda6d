import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The vector editing rows as the Advanced sidebar stacks them, 291 px wide: the
// TRACING heading with "Reset all", the shape modes and their note, Edit as
// Vector with its hint, the banner and the background note, each under its
// condition, over a stand-in window.
Column {
    spacing: 12
    width: 291

    property bool vector: false
    property bool from_trace: false
    property bool traced: true
    property bool running: false
    property bool pixels: false
    property bool subject: false
    property int style: 0
    property bool removal: false
    property string note: ""

    QtObject {
        id: window
        property bool vector_mode: vector
        property bool edit_as_vector: from_trace
        property bool result_ready: traced
        property bool busy: running
        property bool pixel_output: pixels
        property bool smart_select_subject_set: subject
        property bool smart_select_active: false
        property int output_style: style
        property bool bg_remove: removal
        property string bg_notice_text: note
        function invoke_on_reset_trace_options() {}
        function invoke_on_trace_option_changed() {}
        function invoke_on_edit_as_vector() {}
        function invoke_on_back_to_tracing() {}
    }

    Item {
        width: 291
        height: 16
        SectionHeading { text: "TRACING" }
        Loader {
            active: !vector
            visible: active
            anchors.right: parent.right
            sourceComponent: VectorResetAllButton { main_window: window }
        }
    }
    ShapeModeChoice { width: 291; track_width: 291; main_window: window }
    Loader {
        active: !vector
        visible: active
        width: 291
        sourceComponent: ShapeModeHint { main_window: window }
    }
    Loader {
        active: vector && !from_trace
        visible: active
        width: 291
        sourceComponent: VectorArtworkNote {}
    }
    Loader {
        active: !vector
        visible: active
        width: 291
        height: 32
        sourceComponent: EditAsVectorSection { main_window: window }
    }
    Loader {
        active: !vector
        visible: active
        width: 291
        sourceComponent: EditAsVectorHint { main_window: window }
    }
    Loader {
        active: from_trace
        visible: active
        width: 291
        sourceComponent: VectorEditingBanner { main_window: window }
    }
    Loader {
        active: removal && note !== ""
        visible: active
        width: 291
        sourceComponent: BackgroundNoteHint { main_window: window }
    }
}
