import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The cut-line editor of the Advanced sidebar: the Select / Straighten tool group,
// the hint for the next step, the straighten toolbar while straightening, and
// Delete, Undo and Redo. The chosen tool is the window's `cut_edit_tool`; every
// choice made here ends with `on_cancel_cut_tool`, so no half-picked straighten
// survives a change of tool. The host decides when it exists and its width.
Rectangle {
    id: editor

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined

    readonly property var tool_model: ["Select", "Straighten"]
    readonly property int tool_index: tools.current_index
    readonly property bool straightening: linked && main_window.cut_edit_tool === 1
    readonly property string hint_text: linked && main_window.cut_edit_tool !== 0
                                        ? main_window.cut_tool_hint
                                        : "Click a cut line to select it. Press Delete to remove. Ctrl+Z to undo."

    // The column's preferred height: 8 px padding, the present rows 6 px apart.
    implicitWidth: 291
    implicitHeight: column.implicitHeight + 16

    radius: 8
    color: Theme.accent_tint
    Accessible.ignored: true

    function tool_chosen(index) {
        if (editor.linked)
            editor.main_window.invoke_on_cancel_cut_tool()
    }

    Column {
        id: column
        x: 8
        y: 8
        width: editor.width - 16
        spacing: 6

        SegmentedChoice {
            id: tools
            objectName: "tool_group"
            width: column.width
            track_width: column.width
            options: editor.tool_model
            link: editor.main_window
            link_property: "cut_edit_tool"
            onOption_chosen: (index) => editor.tool_chosen(index)
        }

        Text {
            objectName: "line_editor_hint"
            width: column.width
            text: editor.hint_text
            color: Theme.text
            font.family: Theme.ui_font
            font.pointSize: Theme.points(11.5)
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            objectName: "straighten_cell"
            active: editor.straightening
            visible: active
            width: column.width
            height: 32
            sourceComponent: StraightenToolbar { main_window: editor.main_window }
        }

        CutEditActions {
            objectName: "cut_actions"
            width: column.width
            height: 32
            main_window: editor.main_window
        }
    }
}
