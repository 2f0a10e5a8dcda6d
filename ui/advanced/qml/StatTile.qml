import QtQuick
import Kestraline.Common

// One figure of the tracing result: an upper-case caption over the figure, 3 px
// apart, on whatever surface the host draws. The figure comes formatted; a tile
// narrower than it ends the figure in an ellipsis, while the caption is never
// shortened (the tile's minimum width already holds it).
Item {
    id: tile

    property string caption: ""
    property string value: ""

    // Size needs for the host's layout. The caption's minimum is its whole text;
    // the figure's is an ellipsis, or the whole figure when that is narrower.
    readonly property real minimum_width: Math.max(0, caption_text.implicitWidth,
                                                   Math.min(ellipsis.advanceWidth, value_text.implicitWidth))
    readonly property real preferred_width: Math.max(minimum_width, caption_text.implicitWidth,
                                                     value_text.implicitWidth)
    readonly property real preferred_height: caption_text.implicitHeight + 3 + value_text.implicitHeight

    implicitWidth: preferred_width
    implicitHeight: preferred_height

    // Height beyond the preferred one is shared by the two rows alike; each text
    // stays at the top of its row.
    readonly property real surplus_share: Math.max(0, height - preferred_height) / 2

    TextMetrics {
        id: ellipsis
        font: value_text.font
        text: "\u2026"
    }

    Text {
        id: caption_text
        objectName: tile.objectName !== "" ? tile.objectName + "_caption" : ""
        width: tile.width
        text: tile.caption
        clip: true
        wrapMode: Text.NoWrap
        font.pixelSize: 10
        font.weight: 600
        font.letterSpacing: 0.8
        color: Theme.text_muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: value_text
        objectName: tile.objectName !== "" ? tile.objectName + "_value" : ""
        y: caption_text.implicitHeight + tile.surplus_share + 3
        width: tile.width
        text: tile.value
        elide: Text.ElideRight
        wrapMode: Text.NoWrap
        font.pixelSize: 14
        font.weight: 600
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
