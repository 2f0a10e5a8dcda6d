import QtQuick
import Kestraline.Common

// While a shown result is being recomputed: a 150 x 26 pill in the pane's top-right
// corner with "Updating…" and a small Cancel. Only Cancel takes pointer input
// (click: `cancel`); presses, drags and wheel turns elsewhere on the badge reach
// the pane below, so the result stays usable. No keyboard focus, no ring.
Rectangle {
    id: badge

    signal cancel()

    width: 150
    height: 26
    radius: 7
    color: Theme.overlay
    border.width: 1
    border.color: Theme.border

    Text {
        objectName: "updating_text"
        x: 10
        width: 80
        height: 26
        text: "Updating…"
        font.family: Theme.ui_font
        font.pixelSize: 11
        color: Theme.accent
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        id: pill
        objectName: "updating_cancel"
        x: 90
        width: 56
        height: 26
        radius: 5
        color: cancel_touch.containsMouse ? Theme.border : "transparent"

        Text {
            objectName: "updating_cancel_label"
            x: (56 - implicitWidth) / 2
            y: (26 - implicitHeight) / 2
            text: "Cancel"
            font.family: Theme.ui_font
            font.pixelSize: 11
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        MouseArea {
            id: cancel_touch
            objectName: "updating_cancel_touch"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            Accessible.ignored: true
            onClicked: badge.cancel()
        }
    }
}
