import QtQuick
import Kestraline.Common

// The "Check for updates" glyph, in the update button's foreground colour, which
// turns muted while a check runs.
IconGlyph {
    objectName: "CheckUpdatesIcon"
    property color foreground: Theme.text
    text: "\ue895"
    color: foreground
    font.pixelSize: 15
}
