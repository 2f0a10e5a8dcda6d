import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The line editor's last row: "Delete" (or "Delete N" for several selected cut
// lines, enabled while any is selected), "Undo" and "Redo", which stay enabled:
// with nothing to undo or redo the program changes nothing.
Item {
    id: row

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property int selected: linked ? main_window.cut_selected_count : 0

    readonly property var preferred_widths: [remove.implicitWidth, undo.implicitWidth,
                                             redo.implicitWidth]
    readonly property var cell_widths: BoxLayout.share(preferred_widths, width, 6, 0, 0)

    implicitWidth: BoxLayout.row_preferred(preferred_widths, 6, 0, 0)
    implicitHeight: 32

    PushButton {
        id: remove
        objectName: "cut_delete"
        x: 0
        width: row.cell_widths[0] ?? implicitWidth
        label: PanelRules.delete_cut_lines_text(row.selected)
        enabled: row.selected > 0
        onClicked: if (row.linked) row.main_window.invoke_on_delete_cut_section()
    }
    PushButton {
        id: undo
        objectName: "cut_undo"
        x: remove.width + 6
        width: row.cell_widths[1] ?? implicitWidth
        label: "Undo"
        onClicked: if (row.linked) row.main_window.invoke_on_undo_cut_edit()
    }
    PushButton {
        id: redo
        objectName: "cut_redo"
        x: undo.x + undo.width + 6
        width: row.cell_widths[2] ?? implicitWidth
        label: "Redo"
        onClicked: if (row.linked) row.main_window.invoke_on_redo_cut_edit()
    }
}
