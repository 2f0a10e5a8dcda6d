import QtQuick
import Kestraline.Common

// The chip naming the open document in the canvas's top-left corner. It only
// draws; the frame's clipping cuts a name longer than the canvas.
Rectangle {
    id: chip
    property string text: ""

    objectName: "canvas_badge"
    x: 12
    y: 12
    height: 26
    width: Math.ceil(caption.implicitWidth) + 20
    radius: 7
    border.width: 1
    border.color: Theme.border
    color: Theme.overlay
    Accessible.ignored: true

    Text {
        id: caption
        objectName: "canvas_badge_text"
        x: 10
        height: 26
        text: chip.text
        verticalAlignment: Text.AlignVCenter
        font.family: Theme.ui_font
        font.pointSize: Theme.points(10.5)
        font.weight: 700
        font.letterSpacing: 1
        color: Theme.text_secondary
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: chip.text
    }
}
