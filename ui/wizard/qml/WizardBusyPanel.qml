import QtQuick
import Kestraline.Common

// The left column's sign that the program works: the sliding bar, "Preparing
// your artwork…" below it and, unless the AI helper is the one working, a
// full-width Cancel that stops the work. Bar at 0, text at 11, button 8 below the
// text; the button's 32 px cell and its gap come and go with `smart_select_busy`.
Item {
    id: panel
    objectName: "busy_panel"

    property bool smart_select_busy: false
    signal stop_clicked()

    readonly property real text_height: Math.ceil(busy_text.implicitHeight)
    readonly property real natural_height: 11 + text_height + (cancel.active ? 40 : 0)

    width: 328
    implicitHeight: natural_height

    IndeterminateProgressBar {
        objectName: "busy_bar"
        x: 0
        y: 0
        width: panel.width
        height: 3
    }

    Text {
        id: busy_text
        objectName: "busy_text"
        x: 0
        y: 11
        width: panel.width
        // Extra height the column hands the panel goes to the text; the button
        // stays at the bottom edge.
        height: Math.max(panel.text_height, panel.height - 11 - (cancel.active ? 40 : 0))
        text: "Preparing your artwork\u2026"
        wrapMode: Text.WordWrap
        font.family: Theme.ui_font
        font.pointSize: Theme.points(11.5)
        color: Theme.text_muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Loader {
        id: cancel
        objectName: "WizardBusyCancelButton"
        active: !panel.smart_select_busy
        visible: active
        x: 0
        y: busy_text.y + busy_text.height + 8
        width: item ? Math.max(panel.width, item.implicitWidth) : 0
        height: 32
        sourceComponent: PushButton {
            objectName: "busy_cancel_button"
            label: "Cancel"
            variant: "secondary"
            onClicked: panel.stop_clicked()
        }
    }
}
