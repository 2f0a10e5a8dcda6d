import QtQuick
import QtQuick.Layouts
import Kestraline.Common

// The header's Varov Azar toggle: a push button that only flips `nest_open`; the
// main window then shows the Varov Azar workspace in place of the workflow.
Item {
    id: slot

    property QtObject main_window
    readonly property bool open: main_window ? main_window.nest_open : false
    readonly property string label: open ? "Close Varov Azar" : "Varov Azar"

    objectName: "SmartNestToggleButton"
    implicitWidth: button.implicitWidth
    implicitHeight: 58
    Layout.minimumWidth: button.implicitWidth
    Layout.preferredWidth: button.implicitWidth

    PushButton {
        id: button
        objectName: "smart_nest_toggle"
        y: 13
        width: Math.max(slot.width, implicitWidth)
        label: slot.label
        onClicked: {
            if (slot.main_window)
                slot.main_window.nest_open = !slot.main_window.nest_open
        }
    }
}
