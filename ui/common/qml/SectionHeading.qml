import QtQuick
import Kestraline.Common

// The spaced-out caption over a group of controls. Users write it in capitals;
// the text is shown as given.
Text {
    color: Theme.text_muted
    font.pointSize: Theme.points(10.5)
    font.weight: 700
    font.letterSpacing: 1.2
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
