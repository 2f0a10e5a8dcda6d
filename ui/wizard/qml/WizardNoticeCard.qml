import QtQuick
import Kestraline.Common

// The dismissible notice of the canvas column: an amber card with the warning
// glyph, the notice wrapped over as many lines as it needs, and "Dismiss".
// Padding 14 left, 10 elsewhere, 12 between cells; never lower than 52 px.
Rectangle {
    id: card
    objectName: "notice_card"

    property string text: ""
    signal dismissed()

    readonly property real message_width: Math.max(0, width - 48 - glyph.implicitWidth - dismiss.width)
    readonly property real content_height: Math.max(glyph.implicitHeight, Math.ceil(message.implicitHeight), 32)
    // Its height for its width; the column gives it exactly this.
    readonly property real card_height: content_height + 20

    implicitHeight: card_height
    color: "#1af3b65c"
    border.width: 1
    border.color: "#40f3b65c"
    radius: 10

    IconGlyph {
        id: glyph
        objectName: "notice_glyph"
        x: 14
        y: 10
        width: implicitWidth
        height: card.height - 20
        text: "\ue7ba"
        font.pixelSize: 16
        color: Theme.warning
        accessible: true
    }

    Text {
        id: message
        objectName: "notice_message"
        x: 14 + glyph.implicitWidth + 12
        y: 10
        width: card.message_width
        height: card.height - 20
        text: card.text
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
        font.family: Theme.ui_font
        font.pointSize: Theme.points(12.5)
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    PushButton {
        id: dismiss
        objectName: "dismiss_button"
        x: card.width - 10 - width
        y: 10 + Math.max(card.height - 20 - 32, 0) / 2
        width: implicitWidth
        label: "Dismiss"
        variant: "quiet"
        onClicked: card.dismissed()
    }
}
