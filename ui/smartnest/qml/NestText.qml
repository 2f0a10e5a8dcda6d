import QtQuick
import Kestraline.Common

// A text of the Varov Azar panel: the window's font, read out as what it shows.
Text {
    property real pixel_size: 13
    font.family: Theme.ui_font
    font.pointSize: Theme.points(pixel_size)
    color: Theme.text
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
