import QtQuick
import QtQuick.Layouts
import Kestraline.Common

// The row under the cut options while the program makes its own cut line: "Edit cut
// lines" / "Done editing" switches hand editing (the window's `cut_editing`, which the
// program also clears), "Remove internal" drops the cut lines that lie inside other
// cut shapes. Both buttons are enabled while a prepared result exists (without one
// there are no cut lines to act on); the row shares its width beyond the buttons' own
// needs equally between them.
Item {
    id: bar

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property bool editing: linked && main_window.cut_editing === true
    readonly property bool has_result: linked && main_window.result_ready === true

    readonly property string edit_label: editing ? "Done editing" : "Edit cut lines"
    readonly property color edit_label_colour: editing ? "#ffffffff" : Theme.text
    readonly property real edit_button_width: edit_button.width
    readonly property real remove_button_width: remove_button.width

    readonly property var minimum_widths: [edit_button.implicitWidth, remove_button.implicitWidth]
    readonly property var cell_widths: BoxLayout.share(minimum_widths, width, 6, 0, 0)

    objectName: "cut_line_edit_bar"
    implicitWidth: BoxLayout.row_preferred(minimum_widths, 6, 0, 0)
    implicitHeight: 32
    Layout.minimumWidth: implicitWidth
    Layout.minimumHeight: 32
    Layout.maximumHeight: 32

    PushButton {
        id: edit_button
        objectName: "cut_edit_toggle"
        x: 0
        width: Math.max(implicitWidth, bar.cell_widths[0] ?? 0)
        label: bar.edit_label
        // Editing can always be left.
        enabled: bar.has_result || bar.editing
        // While editing: the accent face without a border, the label white.
        variant: bar.editing ? "primary" : "secondary"
        label_colour: bar.edit_label_colour
        onClicked: {
            if (!bar.linked)
                return
            PropertyLink.write(bar.main_window, "cut_editing", !bar.editing)
            bar.main_window.invoke_on_bleed_option_changed()  // the table's name of on_cut_edit_toggled
        }
    }
    PushButton {
        id: remove_button
        objectName: "remove_internal_cut_lines"
        x: edit_button.width + 6
        width: Math.max(implicitWidth, bar.cell_widths[1] ?? 0)
        label: "Remove internal"
        enabled: bar.has_result
        onClicked: if (bar.linked) bar.main_window.invoke_on_remove_internal_cut_lines()
    }
}
