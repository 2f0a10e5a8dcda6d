import QtQuick
import Kestraline.Common

// The sync arrows of the "Check for updates" button, muted while a check runs.
IconGlyph {
    objectName: "UpdateButtonIcon"
    property color foreground: Theme.text
    text: "\ue895"
    color: foreground
    font.pixelSize: 13
    accessible: true
}
