import QtQuick
import Kestraline.Common

// A small caption over the canvas or a preview pane that hugs its text: its width
// is the preferred width of its row (text plus padding), followed live.
Rectangle {
    id: pill

    property string text: ""
    property alias font: caption.font
    property color text_colour: Theme.text_secondary
    property real padding_left: 8
    property real padding_right: 8

    // The row's preferred width: its one cell plus the paddings.
    readonly property real row_width: padding_left + caption.implicitWidth + padding_right

    width: row_width
    implicitWidth: row_width
    implicitHeight: 22
    radius: height / 2
    color: Theme.overlay

    Text {
        id: caption
        x: pill.padding_left
        height: parent.height
        text: pill.text
        color: pill.text_colour
        font.family: Theme.ui_font
        font.pixelSize: 11
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: pill.text
    }
}
