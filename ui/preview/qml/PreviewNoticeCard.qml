import QtQuick
import Kestraline.Common

// Why there is no new result: a card centred in the pane with the notice's icon
// badge, title, message and, when there is one, its detail line. It shows the main
// window's notice record as it is (kind 0 an error in red, otherwise a warning in
// amber). Information only: no buttons, no pointer input, no focus.
Item {
    id: root

    // The record: title, message, detail, kind.
    property var notice
    property real window_width: 0

    readonly property string title: notice ? notice.title : ""
    readonly property string message: notice ? notice.message : ""
    readonly property string detail: notice ? notice.detail : ""
    readonly property int kind: notice ? notice.kind : 0
    readonly property bool error: kind === 0

    // W = min(window width − 48, 460), whatever the pane's width.
    readonly property real card_width: Math.min(window_width - 48, 460)
    readonly property real text_width: card_width - 44
    readonly property real header_height: Math.max(34, title_text.implicitHeight)
    // The card with its 24 px margins, for a layout that asks.
    implicitWidth: card_width + 48
    implicitHeight: card_height + 48

    readonly property real card_height: 22 + header_height + 10 + message_text.implicitHeight
                                        + (detail !== "" && detail_loader.item
                                           ? 10 + detail_loader.item.implicitHeight : 0) + 22

    Item {
        id: centring
        objectName: "notice_centring"
        x: 24
        y: 24 + Math.max(0, root.height - 48 - root.card_height) / 2
        width: root.width - 48
        height: root.card_height

        SoftShadow {
            objectName: "notice_shadow"
            x: card.x
            y: card.y
            width: card.width
            height: card.height
            radius: 14
            blur: 24
            color: "#80000000"
        }

        Rectangle {
            id: card
            objectName: "notice_card"
            x: Math.max(0, centring.width - root.card_width) / 2
            y: 0
            width: root.card_width
            height: root.card_height
            radius: 14
            color: Theme.surface
            border.width: 1
            border.color: root.error ? "#40ff6f6f" : "#40f3b65c"

            Rectangle {
                id: badge
                objectName: "notice_badge"
                x: 22
                y: 22
                width: 34
                height: 34
                radius: 10
                color: root.error ? Theme.danger_tint : "#1af3b65c"

                IconGlyph {
                    objectName: "notice_icon"
                    x: (34 - width) / 2
                    y: (34 - height) / 2
                    width: implicitWidth
                    height: implicitHeight
                    text: root.kind === 1 ? "\ue7ba" : "\ue783"
                    font.pixelSize: 16
                    color: root.error ? Theme.danger : Theme.warning
                    accessible: true
                }
            }

            Text {
                id: title_text
                objectName: "notice_title"
                x: 22 + 46
                y: 22
                width: root.card_width - 90
                height: root.header_height
                text: root.title
                font.family: Theme.ui_font
                font.pixelSize: 15
                font.weight: 650
                color: Theme.text
                wrapMode: Text.WordWrap
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                id: message_text
                objectName: "notice_message"
                x: 22
                y: 22 + root.header_height + 10
                width: root.text_width
                height: implicitHeight
                text: root.message
                font.family: Theme.ui_font
                font.pixelSize: 13
                color: Theme.text
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Loader {
                id: detail_loader
                objectName: "PreviewNoticeDetail"
                active: root.detail !== ""
                visible: active
                x: 22
                y: message_text.y + message_text.height + 10
                width: root.text_width
                sourceComponent: Text {
                    objectName: "notice_detail"
                    width: root.text_width
                    text: root.detail
                    font.family: Theme.ui_font
                    font.pixelSize: 12
                    color: Theme.text_secondary
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
