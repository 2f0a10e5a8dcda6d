import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.SmartNest

// One figure of the savings card: a small heading, the figure ("—" while there is
// none) and a line under it, in the success green when the figure is a saving.
Item {
    id: tile

    property string title: ""
    property string value: ""
    property string caption: ""
    property bool highlight: false

    readonly property color figure_colour: highlight ? Theme.success : Theme.text
    readonly property color caption_colour: highlight ? Theme.success : Theme.text_secondary

    implicitHeight: column.implicitHeight
    implicitWidth: column.implicitWidth

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 5
        NestText {
            objectName: "tile_title"
            Layout.fillWidth: true
            text: tile.title
            pixel_size: 10
            font.weight: 600
            color: Theme.text_muted
            elide: Text.ElideRight
        }
        NestText {
            objectName: "tile_value"
            Layout.fillWidth: true
            text: NestRules.figure_text(tile.value)
            pixel_size: 20
            font.weight: 700
            color: tile.figure_colour
            elide: Text.ElideRight
        }
        NestText {
            objectName: "tile_caption"
            Layout.fillWidth: true
            text: tile.caption
            pixel_size: 11
            color: tile.caption_colour
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Item { Layout.fillHeight: true }
    }
}
