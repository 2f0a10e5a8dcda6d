import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The region-selection elements as the Advanced sidebar stacks them, 291 px wide,
// over a stand-in window that carries the properties they read.
Column {
    spacing: 14
    width: 291

    property bool removed: false
    property bool marks: true
    property bool document: true
    property bool subject: false
    property string summary: "2 objects · 41% of the image · small holes filled · feather 2 px · clean-up 1 px · prints the subject only"

    QtObject {
        id: window
        property color picked_shape_color: "#ff2f8fd8"
        property bool picked_shape_removed: removed
        property bool document_open: document
        property bool smart_select_subject_set: subject
        property string smart_select_subject_text: summary
        function invoke_on_artwork_object_clicked() {}
        function invoke_on_reset_region_picks() {}
        function invoke_on_reset_region_selection() {}
        function invoke_on_analyse_photo() {}
        function invoke_on_clear_smart_select_subject() {}
    }

    SelectionPanel { objectName: "panel"; width: 291; height: 28; main_window: window }
    Loader {
        active: marks
        visible: active
        width: 291
        sourceComponent: SelectionResetButton { objectName: "reset"; main_window: window }
    }
    SmartSelectEntryButton { objectName: "entry"; width: 291; height: 32; main_window: window }
    Loader {
        active: subject
        visible: active
        width: 291
        sourceComponent: SelectionHint { width: 291; main_window: window }
    }
}
