import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The Smart Select object editor and the original-pixels option as the Advanced
// sidebar stacks them, 291 px wide, over a stand-in window.
Column {
    spacing: 12
    width: 291

    property int objects: 1
    property int selected: 0
    property int object_points: 0
    property int total_points: 0
    property bool helper_busy: false
    property int click_mode: 0
    property bool pixels: false
    property bool preview: true
    property string status: "Click the thing to keep (e.g. a cup or bag)."
    property var object_names: ["Object 1", "Object 2", "Object 3", "Object 4"]
    property real fill: 0.25

    QtObject {
        id: window
        readonly property var names: object_names.slice(0, objects)
        property var smart_select_objects: ({ count: objects, value: (row, role) => names[row] })
        property int smart_select_object_index: selected
        property int smart_select_object_points: object_points
        property int smart_select_point_total: total_points
        property bool smart_select_busy: helper_busy
        property int smart_select_click_mode: click_mode
        property string ai_status_text: status
        property real ai_fill_pct: fill
        property real ai_feather_px: 2
        property real ai_cleanup_px: 4
        property bool pixel_output: pixels
        property bool result_ready: preview
        function invoke_on_smart_select_object_add() {}
        function invoke_on_smart_select_object_remove() {}
        function invoke_on_smart_select_object_reset() {}
        function invoke_on_smart_select_object_selected(index) {}
        function invoke_on_smart_select_undo() {}
        function invoke_on_smart_select_finish() {}
        function invoke_on_smart_select_apply() {}
        function invoke_on_smart_select_overlay_toggled() {}
        function invoke_on_object_edit_done() {}
    }

    SmartSelectPanelHost { width: 291; main_window: window }
    UseOriginalPixelsOption { main_window: window }
    Loader {
        active: pixels
        visible: active
        width: 291
        sourceComponent: OriginalPixelsHint {}
    }
}
