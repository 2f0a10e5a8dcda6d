import QtQuick
import Kestraline.Common

// The pane's name in its top-left corner: a translucent chip with the caption
// ("ORIGINAL", "VECTOR") and, while there is one, the pane's info text 8 px after
// it. The chip hugs its row: 10 px padding, caption, gap and info text. It takes
// no pointer input.
Rectangle {
    id: chip

    property string caption: ""
    property string info_text: ""

    readonly property bool has_info: info_text !== ""
    readonly property real caption_width: caption_text.implicitWidth
    readonly property real info_width: has_info && info_loader.item ? info_loader.item.implicitWidth : 0
    // 10 + caption + (8 + info, while shown) + 10.
    readonly property real row_width: 10 + caption_width + (has_info ? 8 + info_width : 0) + 10

    width: row_width
    height: 26
    radius: 7
    color: Theme.overlay
    border.width: 1
    border.color: Theme.border

    Text {
        id: caption_text
        objectName: "chip_caption"
        x: 10
        width: chip.caption_width
        height: 26
        text: chip.caption
        font.family: Theme.ui_font
        font.pointSize: Theme.points(10.5)
        font.weight: 700
        font.letterSpacing: 1
        color: Theme.text_secondary
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: chip.caption
    }

    Loader {
        id: info_loader
        objectName: "PaneInfoText"
        active: chip.has_info
        visible: active
        x: 10 + chip.caption_width + 8
        width: chip.info_width
        height: 26
        sourceComponent: Text {
            objectName: "chip_info"
            text: chip.info_text
            font.family: Theme.ui_font
            font.pixelSize: 11
            color: Theme.text_muted
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: chip.info_text
        }
    }
}
