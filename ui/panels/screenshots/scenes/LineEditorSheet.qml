import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The line editor and the hand-edit note as the Advanced sidebar stacks them,
// 291 px wide, over a stand-in window carrying the properties they read.
Column {
    spacing: 10
    width: 291

    property int tool: 0
    property int selected: 0
    property bool lock: false
    property bool ready: false
    property string prompt: "Click the first point on a cut line (zoom in for precision)."
    property string edits: ""

    QtObject {
        id: window
        property int cut_edit_tool: tool
        property int cut_selected_count: selected
        property bool straighten_hv_lock: lock
        property bool cut_section_ready: ready
        property string cut_tool_hint: prompt
        property string cut_edits_text: edits
        function invoke_on_cancel_cut_tool() {}
        function invoke_on_delete_cut_section() {}
        function invoke_on_undo_cut_edit() {}
        function invoke_on_redo_cut_edit() {}
        function invoke_on_straighten_section() {}
        function invoke_on_toggle_cut_tool_option() {}
    }

    LineEditor { width: 291; main_window: window }
    Loader {
        active: edits !== ""
        visible: active
        width: 291
        sourceComponent: LineEditorHint { main_window: window }
    }
}
