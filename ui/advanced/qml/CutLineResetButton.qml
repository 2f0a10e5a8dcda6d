import QtQuick
import QtQuick.Layouts
import Kestraline.Common

// "Reset" in the cut-line offset's header row: puts the offset back to 0 mm, then
// asks for the cut to be rebuilt. It lives only while the offset is not 0 (the
// host's condition), so a click also takes it away. While the file's own cut lines
// are in use it stays in view but ignores the pointer. No keyboard focus: the
// offset field and its double-clickable caption do the same from the keyboard.
Text {
    id: link

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property bool live: linked && main_window.own_cut_line_active === true
    readonly property bool hovered: touch.containsMouse

    objectName: "cut_line_reset"
    text: "Reset"
    font.family: Theme.ui_font
    font.pixelSize: 11
    verticalAlignment: Text.AlignVCenter
    color: hovered ? Theme.text : Theme.accent
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.focusable: false

    Layout.preferredWidth: Math.ceil(implicitWidth)
    Layout.fillHeight: true

    MouseArea {
        id: touch
        objectName: "reset_touch"
        anchors.fill: parent
        enabled: link.live
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (!link.linked)
                return
            PropertyLink.write(link.main_window, "cut_offset_mm", 0)
            link.main_window.invoke_on_cut_option_changed()
        }
    }
}
