import QtQuick
import Kestraline.Common

// "Reset all" in the TRACING heading row: every tracing option back to automatic
// or its default, then a retrace (the handler's work). Pointer only.
Text {
    id: link

    property QtObject main_window: null

    objectName: "reset_all"
    text: "Reset all"
    color: touch.containsMouse ? Theme.text : Theme.text_muted
    font.family: Theme.ui_font
    font.pointSize: Theme.points(11)
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    MouseArea {
        id: touch
        objectName: "reset_all_touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: if (link.main_window) link.main_window.invoke_on_reset_trace_options()
    }
}
