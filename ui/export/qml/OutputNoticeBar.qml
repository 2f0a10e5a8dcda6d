import QtQuick
import Kestraline.Common

// The Advanced view's notice bar: an amber box with the warning glyph, the
// document's notice wrapped, and a quiet "Dismiss" that empties the notice (the
// view then removes the bar). Its implicit height is the box's height plus 10.
Item {
    id: bar
    objectName: "OutputNoticeBar"

    property QtObject main_window: null
    readonly property QtObject mw: main_window
    readonly property string notice: mw ? mw.document_notice : ""

    // The row's fixed cells: 14 + 10 padding, two 12 px gaps, the glyph and the button.
    readonly property real row_fixed_width: 48 + glyph.implicitWidth + dismiss.implicitWidth
    readonly property real box_width: Math.max(width - 36, row_fixed_width)
    readonly property real message_width: Math.max(0, box_width - row_fixed_width)
    readonly property real row_height: Math.max(Math.ceil(glyph.implicitHeight), Math.ceil(message.implicitHeight), 32)
    readonly property real box_height: row_height + 20

    function dismiss_notice() {
        if (bar.mw)
            bar.mw.document_notice = ""
    }

    implicitWidth: row_fixed_width + 36
    implicitHeight: box_height + 10

    Rectangle {
        objectName: "notice_box"
        x: 18
        width: bar.box_width
        height: bar.box_height
        radius: 10
        color: "#1af3b65c"
        border.width: 1
        border.color: "#40f3b65c"

        IconGlyph {
            id: glyph
            objectName: "notice_glyph"
            x: 14
            y: 10
            height: bar.row_height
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
            width: bar.message_width
            height: bar.row_height
            text: bar.notice
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignVCenter
            color: Theme.text
            font.family: Theme.ui_font
            font.pointSize: Theme.points(12.5)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PanelButton {
            id: dismiss
            objectName: "notice_dismiss_button"
            x: message.x + message.width + 12
            y: 10 + Math.max(bar.row_height - 32, 0) / 2
            refuse_modifiers: true
            quiet: true
            label: "Dismiss"
            onClicked: bar.dismiss_notice()
        }
    }
}
