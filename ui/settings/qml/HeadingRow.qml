import QtQuick
import Kestraline.Common

// A section's heading row: the heading takes what the status text leaves, the
// status keeps its own width at the right end; as high as the taller text.
Item {
    id: row

    property string heading: ""
    property string status: ""
    property color status_colour: Theme.text_muted

    width: 548
    implicitHeight: Math.max(heading_text.implicitHeight, status_text.implicitHeight)
    height: implicitHeight

    Text {
        id: heading_text
        objectName: "heading"
        width: row.width - status_text.width
        height: row.height
        text: row.heading
        elide: Text.ElideRight
        color: Theme.text_secondary
        font.family: Theme.ui_font
        font.pixelSize: 12
        font.weight: 600
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: status_text
        objectName: "status"
        x: row.width - width
        width: Math.ceil(implicitWidth)
        height: row.height
        text: row.status
        maximumLineCount: 1
        color: row.status_colour
        font.family: Theme.ui_font
        font.pixelSize: 11
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
