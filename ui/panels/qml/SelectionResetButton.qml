import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels

// "Reset to automatic": a one-line text link that hands the background back to the
// automatic detection. The whole line is the touch area; a click is its only action
// (no keyboard focus, no accessible action).
Text {
    id: link

    property QtObject main_window: null
    readonly property bool hovered: touch.containsMouse

    text: "Reset to automatic"
    font.family: Theme.ui_font
    font.pixelSize: 11
    color: hovered ? Theme.text : Theme.accent
    wrapMode: Text.NoWrap
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignTop
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    // A static text: assistive technology finds no action on it, not even focusing.
    Accessible.focusable: false

    Layout.minimumHeight: Math.ceil(implicitHeight)
    Layout.preferredHeight: Math.ceil(implicitHeight)
    Layout.minimumWidth: Math.ceil(implicitWidth)

    MouseArea {
        id: touch
        objectName: "reset_touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: if (link.main_window) link.main_window.invoke_on_reset_region_selection()
    }
}
