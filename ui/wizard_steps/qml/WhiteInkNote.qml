import QtQuick
import Kestraline.Common

// The panel that says the job prints white ink and how the preview shows it: a
// one-line title over a wrapped note, 14 px inside a bordered, rounded panel.
Rectangle {
    id: panel
    objectName: "white_ink_note"

    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    implicitHeight: title.implicitHeight + body.implicitHeight + 35
    implicitWidth: Math.max(title.implicitWidth, body.implicitWidth) + 28

    Text {
        id: title
        objectName: "white_ink_title"
        x: 14
        y: 14
        width: panel.width - 28
        text: "White ink is included"
        maximumLineCount: 1
        font.family: Theme.ui_font
        font.pointSize: Theme.points(Theme.ui_font_size)
        font.weight: 600
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    HintText {
        id: body
        objectName: "white_ink_body"
        x: 14
        y: title.y + title.height + 7
        width: panel.width - 28
        text: "Blue tint shows white ink coverage. It follows the artwork; choke and spread adjustments are not available."
    }
}
