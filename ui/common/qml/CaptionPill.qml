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

    width: content.implicitWidth
    implicitWidth: content.implicitWidth
    implicitHeight: 22
    radius: height / 2
    color: Theme.overlay

    Row {
        id: content
        height: parent.height
        leftPadding: pill.padding_left
        rightPadding: pill.padding_right
        Text {
            id: caption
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
}
