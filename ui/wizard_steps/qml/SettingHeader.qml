import QtQuick
import Kestraline.Common

// The header line of a numeric cut-line setting: the caption, three spaces and
// the value text, on one line.
Text {
    property string caption: ""
    property string value_text: ""

    text: caption + "   " + value_text
    maximumLineCount: 1
    font.family: Theme.ui_font
    font.pointSize: Theme.points(Theme.ui_font_size)
    font.weight: 600
    color: Theme.text
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
