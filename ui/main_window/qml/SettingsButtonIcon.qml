import QtQuick
import Kestraline.Common

// The gear of the "Settings" button.
IconGlyph {
    objectName: "SettingsButtonIcon"
    text: "\ue713"
    color: Theme.text
    font.pixelSize: 13
    accessible: true
}
