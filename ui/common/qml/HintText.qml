import QtQuick
import Kestraline.Common

// The small explanatory note under options and in empty states. It wraps between
// words and grows in height; it never elides.
Text {
    color: Theme.text_muted
    font.pointSize: Theme.points(11.5)
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
