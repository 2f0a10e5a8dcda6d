import QtQuick
import Kestraline.Common

// A note row of the left column: one word-wrapped 11.5 px text, 328 px wide, in
// the row's own colour (a palette entry, so it follows the theme). Absent, it takes no space.
Loader {
    id: row
    property string text: ""
    property color colour: Theme.text_muted
    visible: active
    width: 328
    sourceComponent: Text {
        objectName: "note_text"
        width: 328
        text: row.text
        wrapMode: Text.WordWrap
        font.family: Theme.ui_font
        font.pointSize: Theme.points(11.5)
        color: row.colour
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
