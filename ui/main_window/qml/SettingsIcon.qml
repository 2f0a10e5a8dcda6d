import QtQuick
import Kestraline.Common

// The "Settings" glyph.
IconGlyph {
    objectName: "SettingsIcon"
    text: "\ue713"
    color: Theme.text
    font.pixelSize: 15
}
