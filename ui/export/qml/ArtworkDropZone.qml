import QtQuick
import Kestraline.Common

// What the Advanced sidebar's source card shows while nothing is open: the upload
// glyph in an accent badge, the invitation to drop artwork ("Release to open"
// while a file hovers over the window) and the accepted formats. Display only:
// the card around it opens a file on a click.
Item {
    id: zone
    objectName: "ArtworkDropZone"

    property QtObject main_window: null
    readonly property bool drag_over: !!main_window && main_window.drop_hover === true

    width: 319
    height: 160
    implicitWidth: 319
    implicitHeight: 160

    Column {
        width: zone.width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Item {
            width: parent.width
            height: 44
            Rectangle {
                objectName: "drop_zone_badge"
                x: Math.max(parent.width - 44, 0) / 2
                width: 44
                height: 44
                radius: 13
                color: Theme.accent_tint
                IconGlyph {
                    anchors.centerIn: parent
                    text: "\ue898"
                    font.pixelSize: 19
                    color: Theme.accent
                    accessible: true
                }
            }
        }
        Text {
            objectName: "drop_zone_heading"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: zone.drag_over ? "Release to open" : "Drop an image, PDF, EPS or SVG"
            color: Theme.text
            font.family: Theme.ui_font
            font.pointSize: Theme.points(13.5)
            font.weight: 600
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "drop_zone_formats"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "or click to browse \u00b7 PNG, JPG, WebP, TIFF \u00b7 PDF, AI, EPS, SVG"
            color: Theme.text_muted
            font.family: Theme.ui_font
            font.pointSize: Theme.points(11.5)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
