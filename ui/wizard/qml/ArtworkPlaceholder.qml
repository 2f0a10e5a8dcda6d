import QtQuick
import Kestraline.Common

// The empty canvas: a large photo glyph over two centred lines. It only draws;
// pointer events pass to the canvas below.
Item {
    id: placeholder
    objectName: "artwork_placeholder"

    Column {
        anchors.centerIn: parent
        width: placeholder.width
        spacing: 16

        IconGlyph {
            objectName: "placeholder_glyph"
            width: parent.width
            height: 54
            text: "\ue91b"
            font.pixelSize: 54
            color: Theme.border_strong
        }
        Text {
            objectName: "placeholder_title"
            width: parent.width
            text: "Your artwork will appear here"
            horizontalAlignment: Text.AlignHCenter
            font.family: Theme.ui_font
            font.pointSize: Theme.points(19)
            color: Theme.text_secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "placeholder_hint"
            width: parent.width
            text: "Drop a file anywhere to begin"
            horizontalAlignment: Text.AlignHCenter
            font.family: Theme.ui_font
            font.pointSize: Theme.points(13)
            color: Theme.text_muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
