import QtQuick
import Kestraline.Common

// A dialog drawn inside the main window: a scrim over the whole window that takes
// every press and move (wheel turns pass on), and a centred card of fixed width
// whose height is its content's. Nothing is clamped: a window smaller than the
// card cuts it off equally on both sides. While it shows, the keyboard stays in it:
// Tab goes round its controls and no key reaches what lies behind.
Item {
    id: overlay

    property real card_width: 600
    // The content's height; the card adds `card_padding` above and below.
    property real content_height: 0
    property real card_padding: 26
    property bool card_border: true
    property bool card_shadow: true
    default property alias content: card.data
    readonly property real card_height: content_height + 2 * card_padding
    readonly property Item card: card

    ModalFocus { scope: overlay }

    Rectangle {
        objectName: "scrim"
        anchors.fill: parent
        color: Theme.scrim
    }

    MouseArea {
        objectName: "input_blocker"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
    }

    // Blur 40, 0xAA000000, no offset.
    SoftShadow {
        objectName: "card_shadow"
        visible: overlay.card_shadow
        x: card.x
        y: card.y
        width: card.width
        height: card.height
        radius: 16
        blur: overlay.card_shadow ? 40 : 0
        color: "#aa000000"
    }

    Rectangle {
        id: card
        objectName: "card"
        x: (overlay.width - overlay.card_width) / 2
        y: (overlay.height - overlay.card_height) / 2
        width: overlay.card_width
        height: overlay.card_height
        radius: 16
        color: Theme.surface
        border.width: overlay.card_border ? 1 : 0
        border.color: Theme.border_strong
    }
}
